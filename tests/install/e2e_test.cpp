// End to end, through the real programs: a package that xpack builds from a hand-written script
// is installed by `xinstall run`, installed again over itself, and removed by the command that
// its uninstall registration names (tervik-uninstall); a running copy of the product
// (xproduct-standin) is closed by the run, and a run whose question is cancelled installs
// nothing. Everything happens inside the sandboxed HOME.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "locale/appwizard.h"
#include "app/languages.h"
#include "framework/component.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/script.h"
#include "install/uninstall.h"
#include "locale/lgtable.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::TProgramResult;
using testsupport::WriteFileBytes;

constexpr char kLogTitle[] = "TervikE2E";
constexpr char kMutex[] = "Tervik.E2E.Running";
constexpr char kWindow[] = "Tervik E2E Window";
constexpr char kGroup[] = "Tervik E2E";
constexpr char kLinkName[] = "Tervik Calendar";
constexpr char kDataKey[] = "Software\\Tervik\\E2E";
constexpr char kProfileSection[] = "TervikE2E";
constexpr char kLicense[] = "Licence: use it well.";
// The address space that `xinstall run` is given when it installs a file larger than it.
constexpr int64_t kAddressSpaceMiB = 256;

// The payload files, relative to the payload folder and to the install folder.
const std::map<std::string, std::string> kPayload = {
    {"tervik", "#!/bin/sh\necho tervik\n"},
    {"data/readme.txt", "Read me.\n"},
    {"data/keep.txt", "Settings as shipped.\n"},
    {"setup.tmp", "for the run only\n"},
};

// The script: folders, payload files with their overwrite options (tervik newer-only with a
// version and an old date, readme always, keep.txt never over an existing file), a text file,
// marker files for a first install and a reinstall, a group with a shortcut and a desktop
// shortcut, a registry key and value, a profile entry with the IsUndo item that removes it
// again, a temporary file, and the version search that finds an installed copy through the
// uninstall entry.
const char kScript[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Tervik Calendar</p>
      <p name="DefaultFolderName">&lt;wpf&gt;Tervik E2E</p>
      <p name="DefaultGroupName">Tervik E2E</p>
      <o name="AppItems">
        <i name="TXUIAppItem">
          <p name="optSaveLog">True</p>
          <p name="Title">Tervik Calendar</p>
          <p name="LogTitle">TervikE2E</p>
          <p name="Icon">&lt;install&gt;tervik</p>
          <p name="Version">5.3.0.17</p>
          <p name="Mutex">@MUTEX@</p>
          <p name="MutexTitle">Tervik Calendar</p>
          <p name="WndTitle">@WINDOW@</p>
          <p name="Folder">&lt;install&gt;</p>
          <p name="UIExe">@UNINSTALLER@</p>
          <p name="UILog">&lt;install&gt;uninstall.log</p>
          <o name="UIInfo">
            <i name="Publisher"><p name="Name">Publisher</p><p name="s">Tervik Ltd</p></i>
            <i name="URLInfoAbout"><p name="Name">URLInfoAbout</p><p name="s">https://tervik.example/about</p></i>
            <i name="URLUpdateInfo"><p name="Name">URLUpdateInfo</p><p name="s">https://tervik.example/update</p></i>
            <i name="HelpLink"><p name="Name">HelpLink</p><p name="s">https://tervik.example/help</p></i>
            <i name="Contact"><p name="Name">Contact</p><p name="s">help@tervik.example</p></i>
            <i name="Comments"><p name="Name">Comments</p><p name="s">The calendar.</p></i>
          </o>
        </i>
      </o>
      <o name="Items">
        <i type="TXUIRegSearchVersionItem">
          <p name="Find">optfReinstall</p>
          <p name="KeyName">Software\Microsoft\Windows\CurrentVersion\Uninstall\TervikE2E</p>
          <p name="ValueName">UninstallString</p>
          <p name="FileName">tervik</p>
          <p name="FromVersion">0.0.0.0</p>
          <p name="ToVersion">9.0.0.0</p>
        </i>
        <i type="TXUITextItem">
          <p name="TextName">licence</p>
          <p name="Text">Licence: use it well.</p>
        </i>
        <i type="TXUIFolderItem">
          <p name="SaveUndo">True</p>
          <p name="FolderName">&lt;install&gt;</p>
        </i>
        <i type="TXUIFolderItem">
          <p name="SaveUndo">True</p>
          <p name="FolderName">&lt;install&gt;data</p>
        </i>
        <i type="TXUIFileItem">
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;tervik</p>
          <p name="Options">optfIfNewer</p>
          <o name="Data">
            <p name="FileName">tervik</p>
            <p name="Version">5.3.0.17</p>
            <p name="TimeStamp">45000.5</p>
          </o>
        </i>
        <i type="TXUIFileItem">
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;data/readme.txt</p>
          <p name="Options">optfNone</p>
          <o name="Data"><p name="FileName">data/readme.txt</p></o>
        </i>
        <i type="TXUIFileItem">
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;data/keep.txt</p>
          <p name="Options">optfFailIfExists</p>
          <o name="Data"><p name="FileName">data/keep.txt</p></o>
        </i>
        <i type="TXUITextFileItem">
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;licence.txt</p>
          <p name="TextName">licence</p>
        </i>
        <i type="TXUITextFileItem">
          <p name="SaveUndo">True</p>
          <p name="Condition">[cdNotReinstall]</p>
          <p name="FileName">&lt;install&gt;first.txt</p>
          <p name="TextName">licence</p>
        </i>
        <i type="TXUITextFileItem">
          <p name="SaveUndo">True</p>
          <p name="Condition">[cdReinstall]</p>
          <p name="FileName">&lt;install&gt;reinstalled.txt</p>
          <p name="TextName">licence</p>
        </i>
        <i type="TXUIGroupItem">
          <p name="SaveUndo">True</p>
          <p name="GroupName">&lt;group&gt;</p>
        </i>
        <i type="TXUIIconItem">
          <p name="SaveUndo">True</p>
          <p name="LinkName">&lt;group&gt;/Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;tervik</p>
        </i>
        <i type="TXUIIconItem">
          <p name="SaveUndo">True</p>
          <p name="IsDesktop">True</p>
          <p name="FolderID">16</p>
          <p name="LinkName">Tervik Calendar</p>
          <p name="FileName">&lt;install&gt;tervik</p>
        </i>
        <i type="TXUIRegKeyItem">
          <p name="SaveUndo">True</p>
          <p name="KeyName">Software\Tervik\E2E</p>
        </i>
        <i type="TXUIRegValItem">
          <p name="SaveUndo">True</p>
          <p name="KeyName">Software\Tervik\E2E</p>
          <p name="ValueName">Folder</p>
          <p name="ValueType">optrString</p>
          <p name="Value">&lt;install&gt;</p>
        </i>
        <i type="TXUISysProfilesItem">
          <p name="ProfileType">optProfileString</p>
          <p name="SectionName">TervikE2E</p>
          <p name="KeyName">Folder</p>
          <p name="Value">&lt;install&gt;</p>
        </i>
        <i type="TXUISysProfilesItem">
          <p name="IsUndo">True</p>
          <p name="ProfileType">optProfileString</p>
          <p name="SectionName">TervikE2E</p>
        </i>
        <i type="TXUIFileItem">
          <p name="Section">isTemp</p>
          <p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;setup.tmp</p>
          <o name="Data"><p name="FileName">setup.tmp</p></o>
        </i>
      </o>
    </o>
  </o>
</objects>
)";

std::string Replaced(std::string Text, const std::string& From, const std::string& To) {
  for (size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
    Text.replace(at, From.size(), To);
  return Text;
}

// A path without a trailing "/" and without doubled ones, for comparing paths the items built.
std::string Normal(std::string Path) {
  for (size_t at = Path.find("//"); at != std::string::npos; at = Path.find("//"))
    Path.erase(at, 1);
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

std::string EntryKey(const std::string& Name) {
  return std::string(kUninstallKey) + "\\" + Name;
}

bool KeyExists(const std::string& Key) {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  return registry.OpenKeyReadOnly(Key);
}

std::string ReadValue(const std::string& Key, const std::string& Name) {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(Key)) return "<no key>";
  return registry.ReadStringDef(Name, "<no value>");
}

// The uninstall entries whose name begins with the log title.
std::vector<std::string> ProductEntries() {
  std::vector<std::string> out;
  for (const std::string& name : ListUninstallKeys(platform::HKEY_CURRENT_USER))
    if (LowerCase(name).rfind(LowerCase(kLogTitle), 0) == 0) out.push_back(name);
  return out;
}

// The records of a log as (class, normalized display text), sorted.
using TRecords = std::multiset<std::pair<std::string, std::string>>;
TRecords RecordsOf(const TXUndo& Log) {
  TRecords out;
  for (int i = 0; i < Log.Items->Count(); ++i) {
    const TXUICustomItem* r = Log.Items->Items(i);
    out.emplace(std::string(r->ClassName()), Normal(r->GetDisplayText()));
  }
  return out;
}

// The English word the "Comments" value begins with, read from the program's English file.
std::string EnglishWord(uint32_t Id) {
  TXOwn<TComponent> owner = New<TComponent>();
  TXOwn<TXAppWizard> wizard = New<TXAppWizard>();
  wizard->AppID = kSetupAppID;
  wizard->AppVer = kSetupAppVer;
  AddEmbeddedLanguages(*wizard, owner.get());
  int index = wizard->ShownLanguages->IndexOfLgID(9);
  std::string word = index >= 0 && wizard->SelectLanguage(index) ? LgWord(Id) : std::string();
  wizard.reset();
  FreeLanguageTable();
  return word;
}

using testsupport::WaitFor;

class InstallEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterInstallClasses(); }

  // Writes the payload and the script (with the given mutex and window title) and builds the
  // package with xpack.
  void BuildPackage(const std::string& Mutex, const std::string& Window) {
    for (const auto& [name, bytes] : kPayload) {
      fs::create_directories((work.Path() / "payload" / name).parent_path());
      WriteFileBytes(work.Path() / "payload" / name, bytes);
    }
    std::string script = Replaced(kScript, "@UNINSTALLER@", UNINSTALL_PATH);
    script = Replaced(script, "@MUTEX@", Mutex);
    script = Replaced(script, "@WINDOW@", Window);
    WriteFileBytes(work.Path() / "script.xml", script);
    TProgramResult built =
        RunProgram({XPACK_PATH, "build", (work.Path() / "script.xml").string(), "-o",
                    package.string(), "--payload", (work.Path() / "payload").string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
  }

  // Removes what earlier tests of the program left installed outside their folders: the
  // uninstall entries, the data key, the profile section, the group and the desktop shortcut.
  static void RemoveLeftovers() {
    for (const std::string& name : ProductEntries()) TQvRegistry().DeleteKey(EntryKey(name));
    TQvRegistry().DeleteKey(kDataKey);
    platform::WriteProfileString(kProfileSection, std::nullopt, std::nullopt);
    std::error_code ec;
    fs::remove_all(SpecialFolderPath(platform::CSIDL_PROGRAMS) + kGroup, ec);
    fs::remove(LinkFilePath(platform::CSIDL_DESKTOPDIRECTORY, kLinkName), ec);
  }

  TProgramResult Install(std::vector<std::string> Args, std::vector<std::string> Env = {}) {
    Args.insert(Args.begin(), {XINSTALL_PATH, "run", package.string()});
    return RunProgram(Args, Env);
  }

  TempDir work;
  fs::path package = work.Path() / "tervik.pkg";
};

// Install, reinstall over it, and uninstall by the registered command.
TEST_F(InstallEndToEndTest, InstallsReinstallsAndUninstallsWithoutLeavingAnything) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  const std::string home = std::getenv("HOME");
  const std::string folder = home + "/Programs/Tervik E2E/";
  const std::string log = folder + "uninstall.log";
  const std::string groupFolder = SpecialFolderPath(platform::CSIDL_PROGRAMS) + kGroup;
  const std::string groupLink =
      LinkFilePath(platform::CSIDL_PROGRAMS, std::string(kGroup) + "/" + kLinkName);
  const std::string desktopLink = LinkFilePath(platform::CSIDL_DESKTOPDIRECTORY, kLinkName);
  ASSERT_EQ(folder.rfind(testsupport::SandboxRoot().string(), 0), 0u) << folder;

  // The folders and keys above what the install writes that are not there yet: the install
  // makes them and records that it did (removed again when empty).
  TRecords madeAbove;
  std::string menu = SpecialFolderPath(platform::CSIDL_PROGRAMS);
  menu.pop_back();
  for (const std::string& f : {menu, home + "/Desktop", home + "/Programs"})
    if (!fs::exists(f)) madeAbove.emplace("TXUIDelEmptyFolderItem", Normal(f));
  for (const std::string& k :
       {std::string("Software"), std::string("Software\\Microsoft"),
        std::string("Software\\Microsoft\\Windows"),
        std::string("Software\\Microsoft\\Windows\\CurrentVersion"), std::string(kUninstallKey),
        std::string("Software\\Tervik")})
    if (!KeyExists(k)) madeAbove.emplace("TXUIDelEmptyRegKeyItem", Normal(k));

  // 1. The first install: the default folder below the user's programs folder.
  TProgramResult first = Install({"--yes"});
  ASSERT_EQ(first.exitCode, 0) << first.err;

  for (const auto& [name, bytes] : kPayload) {
    if (name == "setup.tmp") continue;
    EXPECT_EQ(ReadFileBytes(folder + name), bytes) << name;
  }
  EXPECT_FALSE(fs::exists(folder + "setup.tmp")) << "the temporary file outlived the run";
  EXPECT_EQ(ReadFileBytes(folder + "licence.txt"), kLicense);
  EXPECT_TRUE(fs::exists(folder + "first.txt"));
  EXPECT_FALSE(fs::exists(folder + "reinstalled.txt")) << "cdReinstall held on a first install";

  ASSERT_TRUE(fs::is_directory(groupFolder));
  for (const std::string& link : {groupLink, desktopLink}) {
    std::string entry = ReadFileBytes(link);
    EXPECT_NE(entry.find("[Desktop Entry]"), std::string::npos) << link;
    EXPECT_NE(entry.find(folder + "tervik"), std::string::npos) << link << "\n" << entry;
  }

  EXPECT_EQ(ReadValue(kDataKey, "Folder"), folder);
  EXPECT_EQ(platform::GetProfileString(kProfileSection, "Folder").value_or("<none>"), folder);

  ASSERT_EQ(ProductEntries(), std::vector<std::string>{kLogTitle});
  const std::string entry = EntryKey(kLogTitle);
  const std::string uninstallCommand =
      std::string("\"") + UNINSTALL_PATH + "\" /file:\"" + log + "\"";
  const std::map<std::string, std::string> expectedValues = {
      {"DisplayName", "Tervik Calendar"},
      {"DisplayIcon", folder + "tervik"},
      {"DisplayVersion", "5.3.0.17"},
      {"Publisher", "Tervik Ltd"},
      {"URLInfoAbout", "https://tervik.example/about"},
      {"URLUpdateInfo", "https://tervik.example/update"},
      {"HelpLink", "https://tervik.example/help"},
      {"Contact", "help@tervik.example"},
      {"Comments", EnglishWord(kWordUninstallComments) + ": " + folder + "\r\nThe calendar."},
      {"UninstallString", uninstallCommand},
  };
  for (const auto& [name, value] : expectedValues) EXPECT_EQ(ReadValue(entry, name), value) << name;

  // The log: the application with its paths expanded, and one record for everything made.
  TXOwn<TXUndo> firstLog = New<TXUndo>();
  ASSERT_TRUE(LoadUndoLog(log, firstLog.get())) << GetErrorCode();
  EXPECT_EQ(firstLog->GetLgID(), 9u);
  const TXUIAppItem& app = *GetPrimaryApp(firstLog->AppItems.get());
  EXPECT_EQ(app.UILog, log);
  EXPECT_EQ(app.UIExe, UNINSTALL_PATH);
  TRecords expected = {
      {"TXUIDelFolderItem", Normal(folder)},
      {"TXUIDelFolderItem", Normal(folder + "data")},
      {"TXUIDelFileItem", folder + "tervik"},
      {"TXUIDelFileItem", folder + "data/readme.txt"},
      {"TXUIDelFileItem", folder + "data/keep.txt"},
      {"TXUIDelFileItem", folder + "licence.txt"},
      {"TXUIDelFileItem", folder + "first.txt"},
      {"TXUIDelFolderItem", groupFolder},
      {"TXUIDelFileItem", groupLink},
      {"TXUIDelFileItem", desktopLink},
      {"TXUIDelRegKeyItem", kDataKey},
      {"TXUIDelRegValItem", kDataKey},
      {"TXUISysProfilesItem", ""},
      {"TXUIDelRegKeyItem", entry},
      {"TXUIDelFileItem", log},
  };
  for (size_t i = 0; i < expectedValues.size(); ++i) expected.emplace("TXUIDelRegValItem", entry);
  expected.insert(madeAbove.begin(), madeAbove.end());
  EXPECT_EQ(RecordsOf(*firstLog), expected);

  // 2. The reinstall: the folder is found through the uninstall entry; the user's newer
  // tervik and keep.txt stay, readme.txt is replaced.
  WriteFileBytes(folder + "tervik", "the user's build\n");
  WriteFileBytes(folder + "data/keep.txt", "the user's settings\n");
  WriteFileBytes(folder + "data/readme.txt", "scribbled over\n");
  TProgramResult second = Install({"--yes"});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(ReadFileBytes(folder + "tervik"), "the user's build\n");
  EXPECT_EQ(ReadFileBytes(folder + "data/keep.txt"), "the user's settings\n");
  EXPECT_EQ(ReadFileBytes(folder + "data/readme.txt"), kPayload.at("data/readme.txt"));
  EXPECT_TRUE(fs::exists(folder + "reinstalled.txt")) << "cdReinstall did not hold";
  EXPECT_EQ(ProductEntries(), std::vector<std::string>{kLogTitle}) << "the entry was not reused";
  EXPECT_EQ(ReadValue(entry, "UninstallString"), uninstallCommand);

  TXOwn<TXUndo> merged = New<TXUndo>();
  ASSERT_TRUE(LoadUndoLog(log, merged.get()));
  TRecords afterReinstall = expected;
  afterReinstall.emplace("TXUIDelFileItem", folder + "reinstalled.txt");
  EXPECT_EQ(RecordsOf(*merged), afterReinstall);
  for (int i = 0; i < merged->Items->Count(); ++i)
    for (int j = i + 1; j < merged->Items->Count(); ++j)
      EXPECT_FALSE(ItemsEqual(merged->Items->Items(i), merged->Items->Items(j)))
          << "records " << i << " and " << j << " repeat each other";

  // 3. The uninstall, started as the list of installed programs starts it.
  std::vector<std::string> argv = platform::SplitCommandLine(ReadValue(entry, "UninstallString"));
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(argv[0], UNINSTALL_PATH);
  argv.push_back("--yes");
  TProgramResult removed = RunProgram(argv);
  ASSERT_EQ(removed.exitCode, 0) << removed.err;

  EXPECT_FALSE(fs::exists(folder)) << "the install folder is left";
  EXPECT_FALSE(fs::exists(groupFolder));
  EXPECT_FALSE(fs::exists(groupLink));
  EXPECT_FALSE(fs::exists(desktopLink));
  EXPECT_FALSE(KeyExists(kDataKey));
  EXPECT_FALSE(KeyExists(entry));
  EXPECT_TRUE(ProductEntries().empty());
  EXPECT_FALSE(platform::GetProfileString(kProfileSection, "Folder").has_value());
  EXPECT_FALSE(fs::exists(log));
}

// The uninstaller removes nothing unasked and fails clearly on a log it cannot read; what it
// cannot remove stays in the log, which is written back and serves a later run.
TEST_F(InstallEndToEndTest, UninstallerAsksKeepsWhatFailsAndRefusesABadLog) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  const std::string folder = (work.Path() / "product").string() + "/";
  TProgramResult installed = Install({"--folder", folder, "--yes"});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const std::string log = folder + "uninstall.log";

  TProgramResult refused = RunProgram({UNINSTALL_PATH, "/file:" + log}, {"TERVIK_ANSWERS=No"});
  EXPECT_EQ(refused.exitCode, 3) << "declined: cancelled, as the setup says it" << refused.err;
  EXPECT_NE(refused.err.find("Do you want to remove"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::exists(folder + "tervik"));
  EXPECT_TRUE(fs::exists(log));
  EXPECT_TRUE(KeyExists(EntryKey(kLogTitle)));

  // Without a terminal and with a display the window would ask; --no-window keeps the
  // terminal's form, where nobody answering means No.
  TProgramResult terminal = RunProgram({UNINSTALL_PATH, "/file:" + log, "--no-window"},
                                       {"DISPLAY=:97", "TERVIK_ANSWERS"});
  EXPECT_EQ(terminal.exitCode, 3) << terminal.err;
  EXPECT_NE(terminal.err.find("cancelled; nothing was changed"), std::string::npos)
      << terminal.err;
  EXPECT_TRUE(fs::exists(log));
  TProgramResult both = RunProgram({UNINSTALL_PATH, "/file:" + log, "--no-window", "--tour",
                                    (work.Path() / "tour").string()});
  EXPECT_EQ(both.exitCode, 2) << both.err;

  WriteFileBytes(work.Path() / "damaged.log", "not a log");
  TProgramResult damaged =
      RunProgram({UNINSTALL_PATH, "--file", (work.Path() / "damaged.log").string(), "--yes"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_NE(damaged.err.find("damaged.log"), std::string::npos) << damaged.err;

  // A file of the user's keeps the install folder: that folder's record stays, with the one
  // that removes the log again.
  WriteFileBytes(folder + "notes.txt", "mine");
  TProgramResult partly =
      RunProgram({UNINSTALL_PATH, "/file:\"" + log + "\""}, {"TERVIK_ANSWERS=Yes"});
  EXPECT_EQ(partly.exitCode, 1) << partly.err;
  EXPECT_NE(partly.err.find(folder), std::string::npos) << partly.err;
  EXPECT_FALSE(fs::exists(folder + "tervik"));
  EXPECT_FALSE(KeyExists(EntryKey(kLogTitle)));
  TXOwn<TXUndo> left = New<TXUndo>();
  ASSERT_TRUE(LoadUndoLog(log, left.get())) << "the log was not written back";
  EXPECT_EQ(RecordsOf(*left),
            (TRecords{{"TXUIDelFolderItem", Normal(folder)}, {"TXUIDelFileItem", log}}));

  fs::remove(folder + "notes.txt");
  TProgramResult rest = RunProgram({UNINSTALL_PATH, "--file", log, "--yes"});
  EXPECT_EQ(rest.exitCode, 0) << rest.err;
  EXPECT_FALSE(fs::exists(folder));
}

// The uninstaller carries out only a log that is ours, and asks before anything, the recovery of
// a cut-off run included: No leaves the machine and the journal as they were.
TEST_F(InstallEndToEndTest, UninstallerRefusesALogThatIsNotOursAndAsksBeforeAnyRecovery) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  const std::string folder = (work.Path() / "product").string() + "/";
  TProgramResult installed = Install({"--folder", folder, "--yes"});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  const std::string log = folder + "uninstall.log";

  ::chmod(log.c_str(), 0666);
  TProgramResult forged = RunProgram({UNINSTALL_PATH, "/file:" + log, "--yes"});
  EXPECT_EQ(forged.exitCode, 1) << forged.err;
  EXPECT_NE(forged.err.find(log + " is not trusted"), std::string::npos) << forged.err;
  EXPECT_NE(forged.err.find("mode 0666"), std::string::npos) << forged.err;
  EXPECT_EQ(forged.err.find("Do you want to remove"), std::string::npos) << forged.err;
  EXPECT_TRUE(fs::exists(folder + "tervik"));
  EXPECT_TRUE(KeyExists(EntryKey(kLogTitle)));
  ::chmod(log.c_str(), 0644);

  // A run of the product cut off after it made a folder: its journal is left behind.
  const std::string leftover = (work.Path() / "left by a cut-off run").string();
  {
    TXOwn<TXInstall> none = New<TXInstall>();
    TXOwn<TXUndoList> logs = New<TXUndoList>();
    TXRunJournal journal;
    ASSERT_TRUE(journal.Begin({"log:" + log}, *logs, *none, 0));
    TXOwn<TXUIFolderItem> made = New<TXUIFolderItem>();
    made->FolderName = leftover;
    ASSERT_TRUE(journal.BeforeItem(0, *made));
    TXOwn<TXUICustomItem> undo;
    ASSERT_TRUE(made->Execute(undo));
  }
  auto journals = [] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(JournalFolder(), ec)) out.push_back(e.path());
    return out;
  };
  ASSERT_EQ(journals().size(), 1u);

  TProgramResult no = RunProgram({UNINSTALL_PATH, "/file:" + log}, {"TERVIK_ANSWERS=No"});
  EXPECT_EQ(no.exitCode, 3) << no.err;
  EXPECT_NE(no.err.find("nothing was changed"), std::string::npos) << no.err;
  EXPECT_TRUE(fs::is_directory(leftover)) << "the recovery ran before the question";
  EXPECT_EQ(journals().size(), 1u);
  EXPECT_TRUE(fs::exists(folder + "tervik"));

  TProgramResult yes = RunProgram({UNINSTALL_PATH, "/file:" + log, "--yes"});
  EXPECT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(journals().empty());
}

// A running copy of the product: with its window it is asked to end and the run goes on; without
// a window that answers, the question comes at once and Cancel leaves everything as it was.
TEST_F(InstallEndToEndTest, ClosesTheRunningProductOrStopsBeforeChangingAnything) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  struct Case {
    const char* name;
    bool window;  // the stand-in owns the window the script names
    std::vector<std::string> args, env;
    int exitCode;
    bool productEnds;
  };
  const Case cases[] = {
      {"cancelled", false, {}, {"TERVIK_ANSWERS=Cancel"}, 1, false},
      {"closed by the request", true, {"--yes"}, {}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = (work.Path() / ("into-" + std::to_string(&c - cases))).string();
    std::vector<std::string> standin = {STANDIN_PATH, "--mutex", kMutex, "--seconds", "60"};
    if (c.window) standin.insert(standin.end(), {"--window", kWindow});
    pid_t pid = testsupport::Spawn(standin, testsupport::ChangedEnvironment({}), 2, 2);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor(
        [&] {
          return platform::NamedMutexExists(kMutex) &&
                 (!c.window || !platform::FindWindows("TPUtilWindow", kWindow).empty());
        },
        std::chrono::seconds(10)))
        << "the stand-in did not start";

    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--folder", folder});
    TProgramResult run = Install(args, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const int standinExit = testsupport::Reap(
        pid, std::chrono::steady_clock::now() + std::chrono::seconds(c.productEnds ? 10 : 0));
    if (c.productEnds) {
      EXPECT_EQ(standinExit, 0) << "the product was not asked to end";
      EXPECT_EQ(ReadFileBytes(folder + "/tervik"), kPayload.at("tervik"));
    } else {
      EXPECT_NE(standinExit, 0) << "the product ended by itself";
      EXPECT_FALSE(fs::exists(folder)) << "something was installed";
      EXPECT_TRUE(ProductEntries().empty()) << "the product was registered";
    }
  }
}

// A newer installed version of the product is replaced only with --allow-downgrade; without it
// the run changes nothing and ends with 3. An equal version reinstalls.
TEST_F(InstallEndToEndTest, ANewerInstalledProductIsReplacedOnlyWhenAllowed) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  struct Case {
    const char* name;
    std::string installed;
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {"newer: declined", "5.4", {"--yes"}, 3},
      {"newer, --allow-downgrade", "5.4", {"--yes", "--allow-downgrade"}, 0},
      {"equal: reinstalled", "5.3.0.17", {"--yes"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = (work.Path() / ("down-" + std::to_string(&c - cases))).string();
    const std::string key = std::string(kUninstallKey) + "\\" + kLogTitle;
    {
      platform::TRegistry registry;
      registry.RootKey = platform::HKEY_CURRENT_USER;
      ASSERT_TRUE(registry.OpenKey(key, true));
      ASSERT_TRUE(registry.WriteString("DisplayVersion", c.installed));
      registry.CloseKey();
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--folder", folder});
    TProgramResult run = Install(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(fs::exists(folder), c.exitCode == 0);
    if (c.exitCode == 3) {
      EXPECT_NE(run.err.find("Tervik Calendar 5.4 is installed, newer than the version 5.3.0.17"),
                std::string::npos)
          << run.err;
    }
    // Removed for the next case, with whatever the run registered.
    if (c.exitCode == 0) {
      TProgramResult removed =
          RunProgram({UNINSTALL_PATH, "/file:" + folder + "/uninstall.log", "--yes"});
      EXPECT_EQ(removed.exitCode, 0) << removed.err;
    }
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    registry.DeleteKey(key);
  }
}

// The same product installed into two folders: each uninstall removes its own installation and
// counts what the other one already removed (the shared group and shortcuts, the data key and
// value, the profile section) as done, in either order, and both end with exit status 0.
TEST_F(InstallEndToEndTest, TheSameProductInTwoFoldersIsRemovedCleanlyFromEach) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  RemoveLeftovers();
  const std::string groupFolder = SpecialFolderPath(platform::CSIDL_PROGRAMS) + kGroup;
  const std::string groupLink =
      LinkFilePath(platform::CSIDL_PROGRAMS, std::string(kGroup) + "/" + kLinkName);
  const std::string desktopLink = LinkFilePath(platform::CSIDL_DESKTOPDIRECTORY, kLinkName);
  const std::string first = (work.Path() / "first").string() + "/";
  const std::string second = (work.Path() / "second").string() + "/";
  for (bool firstGoesFirst : {true, false}) {
    SCOPED_TRACE(firstGoesFirst ? "the first installation removed first"
                                : "the second installation removed first");
    for (const std::string& folder : {first, second}) {
      TProgramResult run = Install({"--folder", folder, "--yes"});
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    ASSERT_EQ(ProductEntries(),
              (std::vector<std::string>{kLogTitle, std::string(kLogTitle) + "_i1"}));
    ASSERT_TRUE(fs::exists(groupLink));
    ASSERT_TRUE(fs::exists(desktopLink));

    for (const std::string& folder : firstGoesFirst ? std::vector<std::string>{first, second}
                                                    : std::vector<std::string>{second, first}) {
      TProgramResult removed =
          RunProgram({UNINSTALL_PATH, "/file:\"" + folder + "uninstall.log\"", "--yes"});
      EXPECT_EQ(removed.exitCode, 0) << folder << "\n" << removed.err;
      EXPECT_EQ(removed.err.find("could not be removed"), std::string::npos) << removed.err;
      EXPECT_FALSE(fs::exists(folder)) << "the install folder is left";
    }
    EXPECT_FALSE(fs::exists(groupFolder));
    EXPECT_FALSE(fs::exists(desktopLink));
    EXPECT_FALSE(KeyExists(kDataKey));
    EXPECT_TRUE(ProductEntries().empty());
    EXPECT_FALSE(platform::GetProfileString(kProfileSection, "Folder").has_value());
    if (HasFailure()) return;
  }
}

// A folder that the window's Folder page refuses is refused by `xinstall run` too, with the
// reason in the run's language and exit status 2, before anything is changed.
TEST_F(InstallEndToEndTest, AFolderTheWindowRefusesIsRefusedBeforeAnythingChanges) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  RemoveLeftovers();
  const std::string home = std::getenv("HOME");
  const fs::path shared = work.Path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0777));
  struct Case {
    std::string folder, language, says;
  } cases[] = {
      {"/", "9", "Setup cannot install into the root folder /."},
      {home, "7", "Direkt in Ihren persönlichen Ordner " + home + " kann nicht installiert"},
      {"/usr/local/Tervik E2E", "1050",
       "Mapa /usr/local/Tervik E2E dio je operacijskog sustava (/usr)."},
      {"/opt", "9", "The folder /opt is part of the operating system (/opt)."},
      {shared.string(), "9", "Other users can change the folder " + shared.string() + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    TProgramResult run = Install({"--folder", c.folder, "--lang", c.language, "--yes"});
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find("xinstall: run: --folder: " + c.says), std::string::npos) << run.err;
    EXPECT_TRUE(ProductEntries().empty()) << "the product was registered";
    EXPECT_FALSE(KeyExists(kDataKey));
  }
  EXPECT_TRUE(fs::is_empty(shared));
  EXPECT_FALSE(fs::exists(SpecialFolderPath(platform::CSIDL_PROGRAMS) + kGroup));
}

// The payloads stay in the package until the run writes them, and are written in pieces: a
// file larger than the whole address space the program may use installs, byte for byte.
TEST_F(InstallEndToEndTest, AFileLargerThanTheProgramsAddressSpaceInstalls) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a program built with AddressSanitizer cannot start under a limit on its "
                  "address space (its shadow memory alone is larger); the normal build runs this";
#endif
  constexpr int64_t kMiB = 1024 * 1024;
  constexpr int64_t kAddressSpace = kAddressSpaceMiB * kMiB;  // the program's limit
  constexpr int64_t kSize = kAddressSpace + 64 * kMiB;        // the file
  const fs::path payload = work.Path() / "big-payload";
  fs::create_directories(payload);
  {
    // Zeros with a marked first and last piece: quick to pack, and a wrong piece shows.
    std::ofstream out(payload / "big.bin", std::ios::binary);
    std::string piece(kMiB, '\0');
    for (int64_t i = 0; i < kSize / kMiB; ++i) {
      piece[0] = static_cast<char>(i & 0x7F);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
  WriteFileBytes(work.Path() / "big.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Tervik Big</p>
      <p name="DefaultFolderName">&lt;home&gt;Tervik Big</p>
      <o name="AppItems"><i name="TXUIAppItem"><p name="Title">Tervik Big</p></i></o>
      <o name="Items">
        <i type="TXUIFolderItem"><p name="FolderName">&lt;install&gt;</p></i>
        <i type="TXUIFileItem">
          <p name="FileName">&lt;install&gt;big.bin</p>
          <o name="Data"><p name="FileName">big.bin</p></o>
        </i>
      </o>
    </o>
  </o>
</objects>
)");
  const fs::path big = work.Path() / "big.pkg";
  TProgramResult built = RunProgram({XPACK_PATH, "build", (work.Path() / "big.xml").string(), "-o",
                                     big.string(), "--payload", payload.string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  const fs::path folder = work.Path() / "Big";

  std::string prlimit;  // of util-linux
  for (const char* dir : {"/usr/bin", "/bin"})
    if (fs::exists(std::string(dir) + "/prlimit")) prlimit = std::string(dir) + "/prlimit";
  ASSERT_FALSE(prlimit.empty()) << "the prlimit command is missing";
  TProgramResult run = RunProgram({prlimit, "--as=" + std::to_string(kAddressSpace), "--",
                                   XINSTALL_PATH, "run", big.string(), "--folder", folder.string(),
                                   "--yes"});

  ASSERT_EQ(run.exitCode, 0) << run.err;
  ASSERT_EQ(fs::file_size(folder / "big.bin"), static_cast<uintmax_t>(kSize));
  std::ifstream in(folder / "big.bin", std::ios::binary);
  std::string piece(kMiB, '\0');
  for (int64_t i = 0; i < kSize / kMiB; ++i) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    ASSERT_EQ(piece[0], static_cast<char>(i & 0x7F)) << "piece " << i;
  }
  fs::remove_all(folder);
  fs::remove_all(payload);
}

// A package that does not load ends the run with the reason.
TEST_F(InstallEndToEndTest, APackageThatDoesNotLoadFailsWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(BuildPackage(kMutex, kWindow));
  std::string bytes = ReadFileBytes(package);
  WriteFileBytes(package, bytes.substr(0, bytes.size() / 2));
  TProgramResult cut = Install({"--folder", (work.Path() / "x").string(), "--yes"});
  EXPECT_EQ(cut.exitCode, 1);
  EXPECT_NE(cut.err.find(package.string()), std::string::npos) << cut.err;
  EXPECT_FALSE(fs::exists(work.Path() / "x"));

  TProgramResult missing = RunProgram({XINSTALL_PATH, "run", (work.Path() / "none.pkg").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none.pkg"), std::string::npos) << missing.err;
}

}  // namespace
