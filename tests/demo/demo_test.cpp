// The demo setup's packages as the build packed them: the header both packages share, the
// components each interface language selects, and a real installation in the sandboxed HOME
// (xinstall run) that the base package's version search finds at the description's version,
// whose Desktop Entries pass desktop-file-validate and carry the theme's icon, the categories,
// the window class and the names in three languages, that the product package alone installs
// over, and that the command of the uninstall entry removes again, the desktop's database with
// it, leaving no folder or registry key that the installation made; and the uninstaller's
// windows in each language (a tour, saved into the ui tests' gallery).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/qvregistry.h"
#include "install/fileitems.h"
#include "net/reply.h"
#include "persistence/streams.h"
#include "platform/registry.h"
#include "support/run.h"
#include "wizard/fakes.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using wizardtest::TWizardRig;

const fs::path kDemo = DEMO_DIR;
constexpr char kEntry[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TervikCalendar";

TXOwn<TMemoryStream> Package(const std::string& name) {
  const std::string bytes = ReadFileBytes(kDemo / name);
  TXOwn<TMemoryStream> stream = New<TMemoryStream>();
  stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return stream;
}

std::string SelectedComponents() {
  std::string out;
  const auto& set = InstallSession().SelectedComponents;
  for (size_t i = 0; i < set.size(); ++i)
    if (set.test(i)) out += (out.empty() ? "" : ",") + std::to_string(i);
  return out;
}

std::string UninstallString() {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(kEntry)) return "";
  return registry.ReadStringDef("UninstallString", "");
}

// The value of Key in the text of a Desktop Entry.
std::string EntryValue(const std::string& text, const std::string& key) {
  const size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// The full path of a program of the desktop's tools (desktop-file-utils) found on PATH; "" when
// it is not installed.
std::string DesktopTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= list.size();) {
    size_t colon = list.find(':', start);
    if (colon == std::string::npos) colon = list.size();
    const fs::path candidate = fs::path(list.substr(start, colon - start)) / name;
    std::error_code ec;
    if (!candidate.parent_path().empty() && fs::is_regular_file(candidate, ec)) return candidate;
    start = colon + 1;
  }
  return "";
}

// The desktop's MIME cache of the user's menu folder (update-desktop-database writes it).
std::string MimeCache() {
  const fs::path cache = fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "mimeinfo.cache";
  return fs::exists(cache) ? ReadFileBytes(cache) : "";
}

// Every folder below Root (Root itself left out), sorted.
std::vector<std::string> Folders(const fs::path& Root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(Root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) out.push_back(it->path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether a key exists under HKEY_CURRENT_USER.
bool UserKeyExists(const std::string& Key) {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  return registry.OpenKeyReadOnly(Key);
}

// Whether the base product is installed at Version, as the setup asks its version search.
bool BaseFoundAt(const std::string& version) {
  TWizardRig rig(false);
  TXOwn<TMemoryStream> search = Package("base-search.pkg");
  return rig.engine->IsInstalledVersion(search.get(), version);
}

TEST(DemoPackages, EitherPackageFirstGivesTheSameApplication) {
  for (const char* first : {"base.pkg", "calendar.pkg"}) {
    SCOPED_TRACE(first);
    TWizardRig rig(false);
    TXOwn<TMemoryStream> package = Package(first);
    ASSERT_TRUE(rig.engine->LoadInstall(package.get()));
    TXInstall& script = *rig.engine->Install;
    EXPECT_EQ(script.Title, "Tervik Calendar");
    EXPECT_EQ(script.DefaultFolderName, "<wpf>Tervik Calendar");
    EXPECT_EQ(script.DefaultGroupName, "Tervik Calendar");
    EXPECT_TRUE(script.optShowCreateDesktopShortcut);
    ASSERT_EQ(script.AppItems->Count(), 1);
    const TXUIAppItem& app = *script.AppItems->Items(0);
    EXPECT_TRUE(app.optSaveLog);
    EXPECT_EQ(app.LogTitle, "TervikCalendar");
    EXPECT_EQ(app.Launch, "<install>tervik-calendar");
    EXPECT_EQ(app.UIExe, "<install>tervik-uninstall");
    EXPECT_EQ(app.UILog, "<install>uninstall.log");
    EXPECT_EQ(app.Mutex, "TervikCalendar.Running");
  }
}

// The programs travel without debugging information or symbol tables: the uninstaller is about
// 2 MB, not the 30 MB and more of the build's copy.
TEST(DemoPackages, TheProgramsShipStripped) {
  struct Case {
    const char* package;
    const char* file;
  };
  for (const Case& c : {Case{"base.pkg", "<install>tervik-uninstall"},
                        Case{"calendar.pkg", "<install>tervik-calendar"}}) {
    SCOPED_TRACE(c.file);
    TWizardRig rig(false);
    TXOwn<TMemoryStream> package = Package(c.package);
    ASSERT_TRUE(rig.engine->LoadInstall(package.get()));
    std::string bytes;
    for (int i = 0; i < rig.engine->Install->Items->Count(); ++i)
      if (auto* file = dynamic_cast<TXUIFileItem*>(rig.engine->Install->Items->Items(i)))
        if (file->FileName == c.file) bytes = file->Data->DataStream->ToString();
    ASSERT_EQ(bytes.rfind("\x7f" "ELF", 0), 0u) << "no program " << c.file;
    EXPECT_EQ(bytes.find(".debug_info"), std::string::npos);
    EXPECT_EQ(bytes.find(".symtab"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // instrumented programs are many times larger, stripped or not
    EXPECT_LT(bytes.size(), 4u << 20);
#endif
  }
}

TEST(DemoPackages, TheInterfaceLanguageSelectsItsHolidays) {
  struct Case {
    int32_t language;
    const char* selected;  // 1 German holidays, 2 Croatian holidays, 3 seasons
  };
  for (const Case& c : {Case{9, "0,3"}, Case{7, "0,1,3"}, Case{1050, "0,2,3"}}) {
    SCOPED_TRACE(c.language);
    TWizardRig rig(false);
    InstallSession().LanguageID = c.language;
    TXOwn<TMemoryStream> base = Package("base.pkg"), calendar = Package("calendar.pkg");
    ASSERT_TRUE(rig.engine->LoadInstall(base.get()));
    ASSERT_TRUE(rig.engine->MergeInstall(calendar.get()));
    EXPECT_EQ(SelectedComponents(), c.selected);
    EXPECT_TRUE(rig.engine->HasComponentChoice());
    EXPECT_EQ(rig.engine->Install->ComponentItems->Count(), 3);
  }
}

TEST(DemoPackages, InstalledFoundAndRemoved) {
  // The description names the packages the build made, and the version of the base.
  const std::string description = ReadFileBytes(kDemo / "description.txt");
  EXPECT_EQ(ExtractTag(description, "base_search"), "{server}/base-search.pkg");
  EXPECT_EQ(ExtractTag(description, "base_files"), "{server}/base.pkg");
  EXPECT_EQ(ExtractTag(description, "files"), "{server}/calendar.pkg");
  const std::string version = ExtractTag(description, "version");
  ASSERT_FALSE(version.empty());
  EXPECT_FALSE(BaseFoundAt(version));
  const fs::path home = std::getenv("HOME");
  const fs::path dataHome = std::getenv("XDG_DATA_HOME");
  const std::vector<std::string> foldersBefore = Folders(home);

  auto run = testsupport::RunProgram({XINSTALL_PATH, "run", (kDemo / "base.pkg").string(),
                                      (kDemo / "calendar.pkg").string(), "--lang", "1050",
                                      "--components", "2", "--yes"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const fs::path folder = fs::path(std::getenv("HOME")) / "Programs" / "Tervik Calendar";
  for (const char* file : {"tervik-calendar", "tervik-uninstall"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(fs::status(folder / file).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
  }
  EXPECT_TRUE(fs::is_regular_file(folder / "holidays" / "hr.txt"));
  EXPECT_FALSE(fs::exists(folder / "holidays" / "de.txt"));  // not chosen
  EXPECT_TRUE(fs::is_regular_file(folder / "icons" / "tervik-calendar-256.png"));
  const std::string entry = ReadFileBytes(folder / "tervik-calendar.desktop");
  EXPECT_EQ(EntryValue(entry, "Exec"), "\"" + (folder / "tervik-calendar").string() + "\"");
  EXPECT_EQ(EntryValue(entry, "Icon"), (folder / "icons" / "tervik-calendar-256.png").string());
  EXPECT_EQ(EntryValue(entry, "Name[hr]"), "Tervik kalendar");
  const fs::path menu =
      fs::path(std::getenv("XDG_DATA_HOME")) / "applications" / "Tervik Calendar";
  const std::string shortcut = ReadFileBytes(menu / "Tervik Calendar.desktop");
  EXPECT_EQ(EntryValue(shortcut, "Exec"), "\"" + (folder / "tervik-calendar").string() + "\"");
  // What a desktop's menu shows: the theme's icon (installed by the package), the category, the
  // translations, and the window class the product's windows carry.
  struct Field {
    const char* Key;
    const char* Value;
  };
  for (const Field& f : {Field{"Name", "Tervik Calendar"}, Field{"Name[de]", "Tervik Kalender"},
                         Field{"Name[hr]", "Tervik kalendar"},
                         Field{"Comment", "A month calendar with a note per day"},
                         Field{"Comment[de]", "Ein Monatskalender mit einer Notiz je Tag"},
                         Field{"Comment[hr]", "Mjesečni kalendar s bilješkom za svaki dan"},
                         Field{"Icon", "tervik-calendar"}, Field{"Categories", "Office;Calendar;"},
                         Field{"StartupWMClass", "tervik-calendar"}}) {
    SCOPED_TRACE(f.Key);
    EXPECT_EQ(EntryValue(shortcut, f.Key), f.Value) << shortcut;
  }
  for (int size : {16, 32, 48, 64, 128, 256}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_TRUE(fs::is_regular_file(dataHome / "icons" / "hicolor" / dir / "apps" /
                                    "tervik-calendar.png"))
        << dir;
  }
  // The uninstaller's own entry in the group: started from the menu it shows its windows.
  const std::string uninstallEntry = ReadFileBytes(menu / "Uninstall Tervik Calendar.desktop");
  EXPECT_EQ(EntryValue(uninstallEntry, "Exec"),
            "\"" + (folder / "tervik-uninstall").string() + "\" \"/file:" +
                (folder / "uninstall.log").string() + "\"");
  EXPECT_EQ(EntryValue(uninstallEntry, "Name[de]"), "Tervik Kalender deinstallieren");
  EXPECT_EQ(EntryValue(uninstallEntry, "Name[hr]"), "Deinstaliraj Tervik kalendar");
  EXPECT_EQ(EntryValue(uninstallEntry, "Icon"), "tervik-calendar");

  EXPECT_TRUE(BaseFoundAt(version));
  EXPECT_FALSE(BaseFoundAt("9.9.9.9"));

  // Every Desktop Entry the demo installs passes the desktop's own check: the product's entry
  // in its folder, the Start-menu shortcut and the desktop shortcut.
  // Without the tool (desktop-file-utils) the check fails under CI=1 and is left out, with the
  // reason, elsewhere.
  const std::string validate = DesktopTool("desktop-file-validate");
  const char* ci = std::getenv("CI");
  if (validate.empty() && ci && std::string(ci) == "1")
    ADD_FAILURE() << "desktop-file-validate is missing: scripts/install-deps.sh installs "
                     "desktop-file-utils";
  else if (validate.empty())
    std::fprintf(stderr, "desktop-file-validate is missing (desktop-file-utils): the Desktop "
                         "Entries are not validated\n");
  const fs::path desktop = fs::path(std::getenv("HOME")) / "Desktop" / "Tervik Calendar.desktop";
  for (const fs::path& entryFile :
       {folder / "tervik-calendar.desktop", menu / "Tervik Calendar.desktop",
        menu / "Uninstall Tervik Calendar.desktop", desktop}) {
    SCOPED_TRACE(entryFile.string());
    ASSERT_TRUE(fs::is_regular_file(entryFile));
    if (validate.empty()) continue;
    auto checked = testsupport::RunProgram({validate, entryFile.string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out.find("error:"), std::string::npos) << checked.out;
    EXPECT_EQ(checked.out.find("warning:"), std::string::npos) << checked.out;
  }
  EXPECT_EQ(ReadFileBytes(desktop), shortcut);

  // With the base found, a Typical setup installs the product package alone, over the first
  // installation; the one uninstall entry still removes both.
  auto again = testsupport::RunProgram(
      {XINSTALL_PATH, "run", (kDemo / "calendar.pkg").string(), "--lang", "7", "--yes"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("Installed into " + folder.string() + "/"), std::string::npos)
      << again.err;

  // The desktop's database lists the product while its entry names a type (as an entry that
  // opens documents does); after the uninstall it no longer does, because the uninstaller
  // refreshes the database once the entries are gone, as the run does once they are made.
  const std::string updateDatabase = DesktopTool("update-desktop-database");
  ASSERT_FALSE(updateDatabase.empty())
      << "update-desktop-database is missing: scripts/install-deps.sh installs "
         "desktop-file-utils";
  {
    std::ofstream entryFile(menu / "Tervik Calendar.desktop", std::ios::app);
    entryFile << "MimeType=text/calendar;\n";
  }
  auto refreshed = testsupport::RunProgram(
      {updateDatabase, (fs::path(std::getenv("XDG_DATA_HOME")) / "applications").string()});
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed.err;
  ASSERT_NE(MimeCache().find("Tervik Calendar"), std::string::npos) << MimeCache();

  const std::string uninstall = UninstallString();
  const std::string log = (folder / "uninstall.log").string();
  ASSERT_EQ(uninstall,
            "\"" + (folder / "tervik-uninstall").string() + "\" /file:\"" + log + "\"");
  auto removal = testsupport::RunProgram(
      {(folder / "tervik-uninstall").string(), "/file:\"" + log + "\"", "--yes"});
  ASSERT_EQ(removal.exitCode, 0) << removal.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_FALSE(fs::exists(desktop));
  EXPECT_EQ(MimeCache().find("Tervik"), std::string::npos) << MimeCache();
  EXPECT_EQ(UninstallString(), "");
  EXPECT_FALSE(BaseFoundAt(version));

  // Nothing the installation made is left, empty or not: no folder (~/Programs, ~/Desktop, the
  // icon theme's folders) but those of the engine's own store (registry hive, journal), and no
  // registry key above the values it removed, although a second installation's log was merged
  // into the first one's (the removal of a folder may take a second pass).
  // (The menu folder keeps the desktop's own mimeinfo.cache, which the test made it write.)
  std::vector<std::string> left;
  for (const std::string& f : Folders(home))
    if (!std::binary_search(foldersBefore.begin(), foldersBefore.end(), f) &&
        f.rfind((dataHome / "tervik").string(), 0) != 0 &&
        !(f == (dataHome / "applications").string() &&
          std::distance(fs::directory_iterator(f), fs::directory_iterator()) == 1 &&
          fs::exists(dataHome / "applications" / "mimeinfo.cache")))
      left.push_back(f);
  EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  EXPECT_FALSE(fs::exists(home / "Programs"));
  EXPECT_FALSE(fs::exists(home / "Desktop"));
  EXPECT_FALSE(fs::exists(dataHome / "icons"));
  for (const char* key : {"Software\\Tervik", "Software\\Microsoft", "Software"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(UserKeyExists(key));
  }
}

// The uninstaller started from the menu (the window) in each language of the installation: its
// question, its progress and its report, saved as a reviewer sees them (a tour, offscreen), into
// the ui tests' gallery.
TEST(DemoPackages, UninstallerWindowInEachLanguage) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "Programs" / "Tervik Calendar";
  struct Case {
    const char* language;
    const char* name;
    const char* question;  // a part of the confirmation in that language
    const char* removed;   // a part of the report
  };
  for (const Case& c :
       {Case{"9", "en", "Do you want to remove Tervik Calendar", "was removed from this computer"},
        Case{"7", "de", "Möchten Sie Tervik Calendar", "wurde von diesem Computer entfernt"},
        Case{"1050", "hr", "Želite li ukloniti Tervik Calendar", "je uklonjen s ovog računala"}}) {
    SCOPED_TRACE(c.name);
    auto run = testsupport::RunProgram({XINSTALL_PATH, "run", (kDemo / "base.pkg").string(),
                                        (kDemo / "calendar.pkg").string(), "--lang", c.language,
                                        "--yes"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path tour = fs::path(UI_GALLERY_DIR) / (std::string("uninstall-") + c.name);
    fs::remove_all(tour);
    auto removal = testsupport::RunProgram(
        {(folder / "tervik-uninstall").string(), "/file:\"" + (folder / "uninstall.log").string() + "\"",
         "--tour", tour.string()},
        {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=1"});
    ASSERT_EQ(removal.exitCode, 0) << removal.err;
    EXPECT_FALSE(fs::exists(folder));
    for (const char* picture : {"01-question.png", "02-progress.png", "03-report.png"}) {
      SCOPED_TRACE(picture);
      EXPECT_TRUE(fs::is_regular_file(tour / picture)) << removal.err;
    }
    // The report is also on standard error, in English, as in a terminal.
    EXPECT_NE(removal.err.find("Tervik Calendar was removed."), std::string::npos) << removal.err;
    // What the dialogs said (the tour logs each), in the installation's language.
    EXPECT_NE(removal.err.find(std::string("tour: question \"") + c.question), std::string::npos)
        << removal.err;
    EXPECT_NE(removal.err.find(c.removed), std::string::npos) << removal.err;
  }
}

}  // namespace
