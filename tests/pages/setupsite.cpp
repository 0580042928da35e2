/*
 * Builds the test product's packages with xpack from one XML script, signs each one with the
 * site's own key, and serves them from the test server together with their signatures and a setup
 * description. Start does all of this once: it writes the public key file, builds and publishes
 * the packages, starts the server with its faults and describes the product. The static helpers
 * work only on the sandboxed home and registry: they list what the product installed, read its
 * uninstall entry and remove all of it again. SiteTest keeps one started site for the whole suite
 * and, before each test, removes the product and restores the product's description.
 */
#include "pages/setupsite.h"

#include <stdlib.h>

#include <algorithm>
#include <system_error>

#include "framework/qvregistry.h"
#include "install/macros.h"
#include "install/uninstall.h"
#include "platform/folders.h"
#include "net/download.h"
#include "net/signature.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace pagestest {

namespace {

// The product: header, components, folders, files, the group with its shortcut and the desktop
// shortcut. FOLDER is the default folder.
std::string ProductScript(const std::string& folder, const std::string& extraItems = "") {
  // FOLDER and EXTRAITEMS are pasted into the XML as they are, so macros must already be escaped
  // ("&lt;home&gt;…"). Extra items come before every other item. Each file's Component value (1,
  // 2, 3) names a component's Idx.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Tervik Calendar</p>
      <p name="DefaultFolderName">)" + folder + R"(</p>
      <p name="DefaultGroupName">Tervik Calendar</p>
      <p name="optShowCreateDesktopShortcut">True</p>
      <o name="AppItems">
        <i name="TXUIAppItem">
          <p name="optSaveLog">True</p>
          <p name="optRequired">True</p>
          <p name="Title">Tervik Calendar</p>
          <p name="LogTitle">)" + std::string(kLogTitle) + R"(</p>
          <p name="Version">5.3.0.1</p>
          <p name="Folder">&lt;install&gt;</p>
          <p name="Launch">&lt;install&gt;tervik-calendar</p>
          <p name="UIExe">&lt;install&gt;tervik-uninstall</p>
          <p name="UILog">&lt;install&gt;uninstall.log</p>
        </i>
      </o>
      <o name="Items">)" + extraItems + R"(
        <i type="TXUIComponentItem">
          <p name="LgID">7</p><p name="AppIdx">0</p><p name="Idx">1</p>
          <p name="Title">German holidays</p>
        </i>
        <i type="TXUIComponentItem">
          <p name="LgID">1050</p><p name="AppIdx">0</p><p name="Idx">2</p>
          <p name="Title">Croatian holidays</p>
        </i>
        <i type="TXUIComponentItem">
          <p name="LgID">0</p><p name="AppIdx">0</p><p name="Idx">3</p>
          <p name="Title">Seasons</p>
        </i>
        <i type="TXUIFolderItem">
          <p name="SaveUndo">True</p>
          <p name="FolderName">&lt;install&gt;</p>
        </i>
        <i type="TXUIFolderItem">
          <p name="SaveUndo">True</p>
          <p name="FolderName">&lt;install&gt;holidays</p>
        </i>
        <i type="TXUIFileItem">
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;tervik-calendar</p>
          <o name="Data"><p name="FileName">tervik-calendar</p></o>
        </i>
        <i type="TXUIFileItem">
          <p name="Component">1</p>
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;holidays/de.txt</p>
          <o name="Data"><p name="FileName">de.txt</p></o>
        </i>
        <i type="TXUIFileItem">
          <p name="Component">2</p>
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;holidays/hr.txt</p>
          <o name="Data"><p name="FileName">hr.txt</p></o>
        </i>
        <i type="TXUIFileItem">
          <p name="Component">3</p>
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;holidays/seasons.txt</p>
          <o name="Data"><p name="FileName">seasons.txt</p></o>
        </i>
        <i type="TXUIGroupItem">
          <p name="SaveUndo">True</p>
          <p name="GroupName">&lt;group&gt;</p>
        </i>
        <i type="TXUIIconItem">
          <p name="SaveUndo">True</p>
          <p name="LinkName">&lt;group&gt;/Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;tervik-calendar</p>
          <p name="WorkingFolder">&lt;install&gt;</p>
        </i>
        <i type="TXUIIconItem">
          <p name="SaveUndo">True</p>
          <p name="IsDesktop">True</p>
          <p name="FolderID">16</p>
          <p name="LinkName">Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;tervik-calendar</p>
        </i>
      </o>
    </o>
  </o>
</objects>
)";
}

}  // namespace

// keyFile_ can use dir_ here only because dir_ is declared before keyFile_ in the class.
TSetupSite::TSetupSite() : keyFile_(dir_.Path() / "trusted.pub") {}

// Each package gets its own work folder "build-NAME". The payload file names match the Data
// FileName entries of ProductScript. On failure, failure_ holds xpack's stderr and nothing is
// published.
bool TSetupSite::BuildPackage(const std::string& Name, const std::string& Script) {
  const fs::path work = dir_.Path() / ("build-" + Name);
  fs::create_directories(work / "payload");
  testsupport::WriteFileBytes(work / "payload" / "tervik-calendar", "#!/bin/false\n");
  // Without this the installed tervik-calendar would not be executable. fs::permissions replaces
  // the bits, which leaves rwx for the owner only.
  fs::permissions(work / "payload" / "tervik-calendar", fs::perms::owner_all);
  testsupport::WriteFileBytes(work / "payload" / "de.txt", "2026-10-03 Tag der Deutschen Einheit\n");
  testsupport::WriteFileBytes(work / "payload" / "hr.txt", "2026-05-30 Dan državnosti\n");
  testsupport::WriteFileBytes(work / "payload" / "seasons.txt", "2026-03-20 Spring\n");
  testsupport::WriteFileBytes(work / "script.xml", Script);
  const fs::path package = work / (Name + ".pkg");
  auto r = testsupport::RunProgram({XPACK_PATH, "build", (work / "script.xml").string(), "-o",
                                    package.string(), "--payload", (work / "payload").string()});
  if (r.exitCode != 0) {
    failure_ = "xpack build " + Name + ": " + r.err;
    return false;
  }
  // The package goes into the server's root as NAME.pkg. The signature beside it is made over the
  // bytes and that file name.
  const std::string bytes = testsupport::ReadFileBytes(package);
  server_.WriteFile(Name + ".pkg", bytes);
  server_.WriteFile(Name + ".pkg" + kSignatureSuffix, key_.SignFile(bytes, Name + ".pkg"));
  return true;
}

bool TSetupSite::Start() {
  // The public key is written first, for clients given --trust-key KeyFile().
  testsupport::WriteFileBytes(keyFile_, FormatPublicKey(key_.Public));
  // "stopped": an item that cannot be carried out stops the run before anything is written.
  const std::string stop = R"(
        <i type="TXUIFolderItem"><p name="ErrorOptions">eoAbort</p>
          <p name="FolderName">/proc/tervik-pages/cannot</p></i>)";
  // Stops at the first build that fails, whose failure_ is already set. "broken" has no <home>
  // macro, so its folder is relative. "slow" and "product" share a script but are separate builds.
  if (!BuildPackage("product", ProductScript("&lt;home&gt;Tervik Calendar")) ||
      !BuildPackage("broken", ProductScript("Tervik Broken")) ||
      !BuildPackage("stopped", ProductScript("&lt;home&gt;Tervik Calendar", stop)) ||
      !BuildPackage("slow", ProductScript("&lt;home&gt;Tervik Calendar")))
    return false;
  // "busy" is the product again, first answered 503 with "Retry-After: 1" (once).
  server_.WriteFile("busy.pkg", testsupport::ReadFileBytes(server_.Root() / "product.pkg"));
  // busy.pkg has the product's bytes but needs its own signature, because signatures are made for
  // a file name.
  server_.WriteFile("busy.pkg" + std::string(kSignatureSuffix),
                    key_.SignFile(testsupport::ReadFileBytes(server_.Root() / "product.pkg"),
                                  "busy.pkg"));
  // "slow" arrives at about 1 KiB/s.
  if (!server_.Start({"--fault", "/slow.pkg=slow", "--fault", "/busy.pkg=busy:1"})) {
    failure_ = server_.Failure();
    return false;
  }
  // By default the site offers product.pkg.
  Describe(Description("product.pkg"));
  return true;
}

// The signature is made for NAME, so a file published under another name needs its own call.
void TSetupSite::Publish(const std::string& Name, const std::string& Bytes) {
  server_.WriteFile(Name, Bytes);
  server_.WriteFile(Name + kSignatureSuffix, key_.SignFile(Bytes, Name));
}

std::string TSetupSite::Description(const std::string& Package) const {
  return "<title>Tervik Calendar</title><subtitle>" + std::string(kSubtitle) +
         "</subtitle><link>https://tervik.example/calendar/welcome</link><files>" +
         server_.Url("/" + Package) + "</files>";
}

// The trailing slash lets callers append file names, as in InstallFolder() + "tervik-calendar".
std::string TSetupSite::InstallFolder() {
  return ExpandMacros("<home>Tervik Calendar") + "/";
}

std::vector<std::string> TSetupSite::Installed() {
  std::vector<std::string> names;
  std::error_code ec;
  // When the folder is missing, the iterator sets ec, the loop never runs and the result is empty.
  // An error during the walk ends it early.
  const fs::path root = InstallFolder();
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) names.push_back(fs::relative(it->path(), root).string());
  // The paths are sorted so tests can compare them with fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

void TSetupSite::RemoveInstalled() {
  std::error_code ec;
  // The error_code overload makes an absent folder no error.
  fs::remove_all(InstallFolder(), ec);
  // The Start-menu group, so the programs menu is as the test found it.
  fs::remove_all(fs::path(platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, false)) /
                     "Tervik Calendar",
                 ec);
  // The key path matches the application's LogTitle in ProductScript, under HKEY_CURRENT_USER.
  TQvRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  registry.DeleteKey(std::string(kUninstallKey) + "\\" + kLogTitle);
}

std::string TSetupSite::UninstallString() {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  // There is no entry when the key cannot be opened, and "" is returned then.
  if (!registry.OpenKeyReadOnly(std::string(kUninstallKey) + "\\" + kLogTitle)) return "";
  return registry.ReadStringDef("UninstallString", "");
}

TSetupSite* SiteTest::site_ = nullptr;

void SiteTest::SetUpTestSuite() {
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  // The site signs its files one by one, without a release manifest.
  ::setenv("TERVIK_PER_FILE_SIGNATURES", "1", 1);
  // The site is created and started once for every test of the suite.
  site_ = new TSetupSite();
  ASSERT_TRUE(site_->Start()) << site_->Failure();
}

void SiteTest::TearDownTestSuite() {
  ::unsetenv("TERVIK_PER_FILE_SIGNATURES");
  delete site_;
  site_ = nullptr;
}

void SiteTest::SetUp() {
  ASSERT_NE(site_, nullptr);
  // Tests install the product and switch the description to other packages, so each test begins
  // without the product and with the product's description.
  TSetupSite::RemoveInstalled();
  site_->Describe(site_->Description("product.pkg"));
}

}  // namespace pagestest
