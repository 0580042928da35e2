// The install wizard engine on real scripts, real files and the real filer: the run's state,
// loading and merging, components, the version check, the command line, finish actions and the
// end of background work.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "install/macros.h"
#include "install/fileitems.h"
#include "install/journal.h"
#include "install/sysitems.h"
#include "install/uninstall.h"
#include "locale/msgbox.h"
#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "tasks/future.h"
#include "wizard/fakes.h"

namespace {

using namespace wizardtest;
namespace fs = std::filesystem;

// Lists the session's selected component numbers in ascending order, comma-separated: bits 0, 1
// and 4 give "0,1,4", and no bits give "".
std::string Components() {
  std::string out;
  const auto& set = InstallSession().SelectedComponents;
  for (size_t i = 0; i < set.size(); ++i)
    if (set.test(i)) out += (out.empty() ? "" : ",") + std::to_string(i);
  return out;
}

// Reset must notify init observers once and clear the script, the selection, the finish state and
// the folders, but keep the session's language, leaving component 0 selected.
TEST(WizardEngine, InitAndResetStartARunKeepingTheLanguage) {
  TWizardRig rig(false);
  TXInstallWizardEngine& e = *rig.engine;
  EXPECT_TRUE(e.Typical);
  EXPECT_TRUE(e.CancelAllowed);
  EXPECT_EQ(e.TitleFontSize, 16);
  EXPECT_EQ(e.TitleColor, 0);

  ASSERT_TRUE(rig.Load({2, 1, "<wpf>Tervik", "Tervik"}));
  e.SelectedItems->Add("App 1");
  e.AppTitle = e.AppSubtitle = e.FinishLink = "x";
  e.CancelAllowed = false;
  e.FinishReached = e.LaunchApp = true;
  e.LastInstall = TXInstallOutcome{TXInstallEnd::Installed, {}, {}};
  InstallSession().LanguageID = 1050;
  InstallSession().ReinstallFolder = "/old/";
  int inits = 0;
  // A local TObject subclass so XHandler can bind its On member; each notification increments the
  // counter that n points to.
  struct TCounter : TObject {
    int* n;
    void On(IXNotification*) { ++*n; }
  } counter;
  counter.n = &inits;
  e.Subscribe(TXInstallInitAspect::StaticClass(), XHandler<&TCounter::On>(&counter));

  e.Reset();
  EXPECT_EQ(inits, 1);
  EXPECT_EQ(e.Install->AppItems->Count(), 0);
  EXPECT_EQ(e.SelectedItems->Count(), 0);
  EXPECT_TRUE(e.CancelAllowed);
  EXPECT_FALSE(e.FinishReached || e.LaunchApp || e.Installed());
  EXPECT_FALSE(e.LastInstall);
  EXPECT_EQ(e.AppTitle + e.AppSubtitle + e.FinishLink, "");
  EXPECT_EQ(InstallSession().LanguageID, 1050);
  EXPECT_EQ(InstallSession().InstallFolder + InstallSession().ReinstallFolder, "");
  EXPECT_EQ(Components(), "0");
  // counter is destroyed before rig, so it is taken off the engine's observers first.
  e.RemoveObserver(static_cast<TObject*>(&counter));
}

TEST(WizardEngine, LoadInstallSetsTheFoldersFromTheScript) {
  struct Case {
    const char* name;
    TScriptSpec script;
    std::string reinstall;
    std::string folder, group;
    bool desktop;
  };
  const std::string home = testsupport::SandboxRoot().string();
  // Each TScriptSpec is apps, components, default folder and group; the expected group is the
  // expanded form.
  const Case cases[] = {
      // The script makes no desktop shortcut: none is proposed (choices_test has one that does).
      {"default folder expanded",
       {1, 0, "<home>Tervik", "Tervik <low>"},
       "",
       std::string(std::getenv("HOME")) + "/Tervik/",
       ExpandMacros("Tervik <low>"),
       false},
      {"an earlier installation wins",
       {1, 0, "<home>Tervik", ""},
       "/opt/old/",
       "/opt/old/",
       "",
       false},
      {"no default folder: no folder at all, not the root", {1, 0, "", ""}, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWizardRig rig(false);
    // Set before Load, so the second case shows that an earlier installation's folder overrides
    // the script's default.
    InstallSession().ReinstallFolder = c.reinstall;
    ASSERT_TRUE(rig.Load(c.script));
    EXPECT_EQ(InstallSession().InstallFolder, c.folder);
    // Expanded, as the Icons page proposes it (wizard/choices.h: one proposal for every mode).
    EXPECT_EQ(InstallSession().GroupName, c.group);
    EXPECT_EQ(InstallSession().CreateDesktopIcons, c.desktop);
  }

  TWizardRig rig(false);
  TXOwn<TMemoryStream> junk = New<TMemoryStream>();
  junk->Assign("not a script", 12);
  // Bytes that are not a script, and a null stream, both make LoadInstall fail.
  EXPECT_FALSE(rig.engine->LoadInstall(junk.get()));
  EXPECT_FALSE(rig.engine->LoadInstall(nullptr));
}

TEST(WizardEngine, MergeInstallMovesTheItemsOfFurtherPackages) {
  TWizardRig rig(false);
  ASSERT_TRUE(rig.Load({1, 1, "", ""}));
  TXOwn<TXInstall> second = MakeScript({1, 2, "", "", {0, 7}});
  auto* text = CreateInstance<TXUITextItem>();
  text->TextName = "readme";
  second->Items->Add(text);
  // The second script brings two components (languages 0 and 7) and a text item; only its items
  // are moved into the loaded script.
  ASSERT_TRUE(rig.engine->MergeInstall(Package(*second).get()));

  TXInstall& s = *rig.engine->Install;
  // 1 component item from the first script, plus 2 components and 1 text item from the second,
  // gives 4 items.
  ASSERT_EQ(s.Items->Count(), 4);
  EXPECT_EQ(s.ComponentItems->Count(), 3);
  EXPECT_EQ(s.TextItems->Count(), 1);
  EXPECT_EQ(s.AppItems->Count(), 1);  // only items are merged
  EXPECT_EQ(static_cast<TXUIComponentItem*>(s.Items->Items(1))->Title, "Component 1");
  EXPECT_EQ(Components(), "0,1");  // the language-7 component is not English

  TXOwn<TMemoryStream> junk = New<TMemoryStream>();
  junk->Assign("junk", 4);
  EXPECT_FALSE(rig.engine->MergeInstall(junk.get()));
  // A failed merge adds nothing; the item count stays 4.
  EXPECT_EQ(s.Items->Count(), 4);
}

// Four components with languages 0, 7, 1050 and 9. Component 1 (language 0) is in every default,
// and each language adds only its own: 7 gives 2, 1050 gives 3 and 9 gives 4.
TEST(WizardEngine, DefaultComponentsFollowTheLanguage) {
  struct Case {
    int32_t language;
    const char* selected;
  };
  for (const Case& c : {Case{7, "0,1,2"}, Case{9, "0,1,4"}, Case{1050, "0,1,3"}}) {
    SCOPED_TRACE(c.language);
    TWizardRig rig(false);
    InstallSession().LanguageID = c.language;
    ASSERT_TRUE(rig.Load({1, 4, "", "", {0, 7, 1050, 9}}));
    EXPECT_EQ(Components(), c.selected);
  }
}

// NextOptionPage skips option pages without content and ends at spStart. For example, {0, 2, "",
// "G"} has no component choice and no folder, so every step leads to spIcons. {2, 0} offers a
// component choice with two applications and no components.
TEST(WizardEngine, PagesWithContent) {
  struct Case {
    TScriptSpec script;
    bool components, folder, group;
    // The Advanced walk's next page after Download, Components and Folder.
    TSetupPageID afterDownload, afterComponents, afterFolder;
  };
  const Case cases[] = {
      {{1, 0, "", ""}, false, false, false, spStart, spStart, spStart},
      {{2, 0, "", ""}, true, false, false, spComponents, spStart, spStart},
      {{1, 1, "<pf>x", ""}, true, true, false, spComponents, spFolder, spStart},
      {{0, 2, "", "G"}, false, false, true, spIcons, spIcons, spIcons},
      {{1, 0, "<pf>x", "G"}, false, true, true, spFolder, spFolder, spIcons},
  };
  for (const Case& c : cases) {
    TWizardRig rig(false);
    ASSERT_TRUE(rig.Load(c.script));
    SCOPED_TRACE(std::to_string(c.script.apps) + " apps, " + std::to_string(c.script.components));
    EXPECT_EQ(rig.engine->HasComponentChoice(), c.components);
    EXPECT_EQ(rig.engine->HasFolderPage(), c.folder);
    EXPECT_EQ(rig.engine->HasGroupPage(), c.group);
    EXPECT_EQ(rig.engine->NextOptionPage(spDownload), c.afterDownload);
    EXPECT_EQ(rig.engine->NextOptionPage(spComponents), c.afterComponents);
    EXPECT_EQ(rig.engine->NextOptionPage(spFolder), c.afterFolder);
  }
}

// The value comes from the tag of the run's language: hr for 1050, en otherwise. Language 7 has no
// tag of its own and 1050 without hr both fall back to en. #13#10 becomes CR LF, and a missing tag
// gives "".
TEST(WizardEngine, LocalizedValueTakesTheRunsLanguage) {
  struct Case {
    int32_t language;
    const char* reply;
    const char* value;
  };
  const Case cases[] = {
      {1050, "<msg><en>Hello</en><hr>Bok</hr></msg>", "Bok"},
      {9, "<msg><en>Hello</en><hr>Bok</hr></msg>", "Hello"},
      {7, "<msg><en>Hello</en><hr>Bok</hr></msg>", "Hello"},
      {1050, "<msg><en>Hello</en></msg>", "Hello"},
      {9, "<msg>Plain#13#10text</msg>", "Plain\r\ntext"},
      {9, "<other>x</other>", ""},
  };
  TWizardRig rig(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // SetLgID on the engine picks the language each case reads in; one rig serves all cases.
    rig.engine->SetLgID(c.language);
    EXPECT_EQ(rig.engine->LocalizedValue(c.reply, "msg"), c.value);
  }
}

// Only -mode marks a restart; without it -lg is ignored too. "a" and any unknown mode such as "x"
// leave Typical off, and "t" keeps it. -lg is taken only as a valid positive number; letters,
// overflow, negatives and 0 leave language 9.
TEST(WizardEngine, ReadCommandLineTakesTheRestartChoices) {
  struct Case {
    const char* line;
    bool restarted, typical;
    int32_t language;
  };
  const Case cases[] = {
      {"setup", false, true, 9},
      {"setup -lg=7", false, true, 9},  // without -mode nothing is taken over
      {"setup -mode=a", true, false, 9},
      {"setup -mode=t -lg=7", true, true, 7},
      {"setup -mode=x -lg=1050", true, false, 1050},
      {"setup -mode=t -lg=abc", true, true, 9},
      {"setup -mode=t -lg=99999999999", true, true, 9},
      {"setup -mode=t -lg=-3", true, true, 9},
      {"setup -mode=t -lg=0", true, true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TWizardRig rig(false);
    rig.engine->Params->Parse(c.line);
    rig.engine->ReadCommandLine();
    EXPECT_EQ(rig.engine->IsRestarted(), c.restarted);
    rig.engine->Params->Clear();
    // The restart flag is stored on the engine, so clearing the parsed parameters does not change
    // IsRestarted.
    EXPECT_EQ(rig.engine->IsRestarted(), c.restarted) << "kept apart from the command line";
    EXPECT_EQ(rig.engine->Typical, c.typical);
    EXPECT_EQ(InstallSession().LanguageID, c.language);
  }
}

// -d deletes a file only when it is a regular file in the program's own folder, named like the
// program plus _bkp and optional digits. Links, folders, other names, non-numeric suffixes, other
// folders and paths through .. are all left alone.
TEST(WizardEngine, TheDSwitchDeletesOnlyThisProgramsOwnBackup) {
  testsupport::TempDir dir;
  const fs::path bin = dir.Path() / "bin";
  const fs::path elsewhere = dir.Path() / "elsewhere";
  fs::create_directories(bin);
  fs::create_directories(elsewhere);
  const std::string exe = (bin / "setup").string();
  testsupport::WriteFileBytes(exe, "program");
  testsupport::WriteFileBytes(elsewhere / "target", "keep me");

  struct Case {
    const char* name;
    std::function<std::string()> make;  // makes the file, answers its path
    bool deleted;
  };
  const Case cases[] = {
      {"the backup",
       [&] {
         testsupport::WriteFileBytes(bin / "setup_bkp", "old");
         return (bin / "setup_bkp").string();
       },
       true},
      {"a numbered backup",
       [&] {
         testsupport::WriteFileBytes(bin / "setup_bkp12", "old");
         return (bin / "setup_bkp12").string();
       },
       true},
      {"another name",
       [&] {
         testsupport::WriteFileBytes(bin / "notes", "mine");
         return (bin / "notes").string();
       },
       false},
      {"another program's backup",
       [&] {
         testsupport::WriteFileBytes(bin / "other_bkp", "x");
         return (bin / "other_bkp").string();
       },
       false},
      {"a suffix that is not a number",
       [&] {
         testsupport::WriteFileBytes(bin / "setup_bkpx", "x");
         return (bin / "setup_bkpx").string();
       },
       false},
      {"a backup name in another folder",
       [&] {
         testsupport::WriteFileBytes(elsewhere / "setup_bkp", "x");
         return (elsewhere / "setup_bkp").string();
       },
       false},
      {"the program's folder reached through ..",
       [&] {
         testsupport::WriteFileBytes(elsewhere / "setup_bkp2", "x");
         return (bin / ".." / "elsewhere" / "setup_bkp2").string();
       },
       false},
      {"a link named like the backup",
       [&] {
         fs::create_symlink(elsewhere / "target", bin / "setup_bkp3");
         return (bin / "setup_bkp3").string();
       },
       false},
      {"a folder named like the backup",
       [&] {
         fs::create_directory(bin / "setup_bkp4");
         return (bin / "setup_bkp4").string();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWizardRig rig(false);
    // The engine is told its program is bin/setup, which defines both the folder and the backup
    // name it accepts.
    rig.engine->System.ProgramPath = [&] { return exe; };
    const std::string path = c.make();
    // The path is quoted so parsing keeps it as a single value.
    rig.engine->Params->Parse("setup -mode=t -d=\"" + path + "\"");
    rig.engine->ReadCommandLine();
    std::error_code ec;
    // symlink_status does not follow links, so a remaining link counts as not deleted; the
    // error_code form avoids throwing when the path is gone.
    EXPECT_EQ(!fs::exists(fs::symlink_status(path, ec)), c.deleted);
  }
  // The link's target and the program itself must survive every case.
  EXPECT_EQ(testsupport::ReadFileBytes(elsewhere / "target"), "keep me");
  EXPECT_EQ(testsupport::ReadFileBytes(exe), "program");
}

// The installed program for the version check: a copy of this test program, whose version note
// the build stamps.
class InstalledVersionTest : public ::testing::Test {
 protected:
  // The installed program is a copy of this test executable, so its version note is
  // TERVIK_TEST_VERSION.
  void SetUp() override {
    folder_ = (dir_.Path() / "Tervik").string() + "/";
    fs::create_directories(folder_);
    fs::copy_file(testsupport::SelfExecutable(), folder_ + "tervikcal");
  }
  // A search script: a folder search for the product, and the application it launches.
  TXOwn<TMemoryStream> SearchScript(const std::string& launch, bool withApp = true) {
    // withApp false builds the search script without an application, which makes the check fail.
    return VersionSearchScript(folder_ + "tervikcal", launch, withApp);
  }
  testsupport::TempDir dir_;
  std::string folder_;
};

TEST_F(InstalledVersionTest, ComparesTheLaunchedProgramsVersionExactly) {
  TWizardRig rig(false);
  struct Case {
    const char* name;
    std::string launch;
    std::string version;
    bool withApp;
    bool installed;
  };
  const Case cases[] = {
      {"the same version", "<install>tervikcal", TERVIK_TEST_VERSION, true, true},
      {"another version", "<install>tervikcal", "1.2.3.4", true, false},
      {"a file that is not there", "<install>missing", TERVIK_TEST_VERSION, true, false},
      {"no launch", "", TERVIK_TEST_VERSION, true, false},
      {"no application", "", TERVIK_TEST_VERSION, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.engine->IsInstalledVersion(SearchScript(c.launch, c.withApp).get(), c.version),
              c.installed);
    // In every case, the folder search fills the reinstall folder and group, and the selection
    // stays component 0, even when the version comparison fails.
    EXPECT_EQ(InstallSession().ReinstallFolder, folder_);
    EXPECT_EQ(InstallSession().GroupName, "Tervik");
    EXPECT_EQ(Components(), "0");
  }
  TXOwn<TMemoryStream> junk = New<TMemoryStream>();
  junk->Assign("junk", 4);
  // Junk and null scripts are never an installed version.
  EXPECT_FALSE(rig.engine->IsInstalledVersion(junk.get(), TERVIK_TEST_VERSION));
  EXPECT_FALSE(rig.engine->IsInstalledVersion(nullptr, TERVIK_TEST_VERSION));
}

// A link is opened only when it is an http or https address with a host and no white space; the
// scheme is case-insensitive. A launch needs a completed run and an absolute, expanded path.
// Executables are started with their parameters split by quotes, and other files are opened
// through the desktop with the parameters dropped.
TEST(WizardEngine, FinishActionsOpenOnlyWebAddressesAndLaunchOnlyAfterARunThatWentThrough) {
  testsupport::TempDir dir;
  const std::string program = (dir.Path() / "tervikcal").string();
  testsupport::WriteFileBytes(program, "#!/bin/sh\n");
  // owner_all makes the script executable, which is what separates it from readme.txt, the
  // document that is opened rather than started.
  fs::permissions(program, fs::perms::owner_all);
  const std::string document = (dir.Path() / "readme.txt").string();
  testsupport::WriteFileBytes(document, "hello");

  struct Case {
    const char* name;
    std::string link;
    std::string launch;
    std::string params;
    bool succeeded;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> started;
  };
  const Case cases[] = {
      {"https link and program",
       "https://tervik.example/thanks",
       program,
       "-x \"a b\"",
       true,
       {"address https://tervik.example/thanks"},
       {{program, "-x", "a b"}}},
      {"upper-case scheme",
       "HTTP://tervik.example/",
       "",
       "",
       true,
       {"address HTTP://tervik.example/"},
       {}},
      {"a local file is no link", "file:///etc/passwd", "", "", true, {}, {}},
      {"a script address", "javascript:alert(1)", "", "", true, {}, {}},
      {"a path", "/usr/bin/xterm", "", "", true, {}, {}},
      {"no host", "https:///x", "", "", true, {}, {}},
      {"white space that could split it", "https://tervik.example/ --help", "", "", true, {}, {}},
      {"a run that did not go through", "", program, "", false, {}, {}},
      {"an unexpanded macro", "", "<install>tervikcal", "", true, {}, {}},
      {"a relative launch", "", "tervikcal", "", true, {}, {}},
      {"a document opens through the desktop",
       "",
       document,
       "--ignored",
       true,
       {"open " + document},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWizardRig rig(false);
    TXUIAppItem* app = rig.engine->Install->AppItems->Add();
    app->Launch = c.launch;
    app->LaunchParams = c.params;
    rig.engine->FinishLink = c.link;
    rig.engine->FinishReached = rig.engine->LaunchApp = true;
    // Without LastInstall the run did not go through, so nothing is launched even though LaunchApp
    // is set.
    if (c.succeeded) rig.engine->LastInstall = TXInstallOutcome{TXInstallEnd::Installed, {}, {}};
    rig.engine->RunFinishActions();
    // rig.opened records "address ..." for links and "open ..." for documents; rig.started records
    // program and arguments.
    EXPECT_EQ(rig.opened, c.opened);
    EXPECT_EQ(rig.started, c.started);
    rig.engine->FinishReached = false;  // the rig's own end runs them again otherwise
  }
}

// The offered setup is accepted only when its version note is strictly newer than the running
// version. Equal, older or missing notes are refused with a reason in why.
TEST(WizardEngine, AnOfferedSetupIsTakenOnlyWhenItIsNewerThanThisOne) {
  // This test program carries the version note TERVIK_TEST_VERSION; it plays the offered setup.
  const std::string program = testsupport::ReadFileBytes(testsupport::SelfExecutable());
  const FileVersion own = FileVersion::FromText(TERVIK_TEST_VERSION);
  const std::string ownText = VersionText(own);
  struct Case {
    const char* name;
    std::string bytes, running;
    std::string why;  // "": accepted
  };
  const Case cases[] = {
      {"newer than an old setup", program, "0.9", ""},
      {"newer by its major version", program, std::to_string(own.Major - 1) + ".99", ""},
      {"equal", program, ownText, "the offered setup " + ownText + " is not newer"},
      {"older", program, std::to_string(own.Major + 1) + ".0",
       "the offered setup " + ownText + " is not newer than this one, " +
           std::to_string(own.Major + 1) + ".0"},
      {"a program without a version note", "\x7f" "ELF not really", "1.0", "carries no version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const bool accepted = AcceptOfferedSetup(c.bytes, c.running, &why);
    EXPECT_EQ(accepted, c.why.empty()) << why;
    if (!c.why.empty()) {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
  EXPECT_EQ(VersionText(FileVersion::FromText("5.4.0.0")), "5.4");
  EXPECT_EQ(VersionText(FileVersion::FromText("5.4.0.7")), "5.4.0.7");
  EXPECT_LT(CompareVersions(FileVersion::FromText("5.3.0.9"), FileVersion::FromText("5.4")), 0)
      << "major first, unlike the version searches' build-first order";
}

// A product registered as installed at a newer version than the script's is replaced only as
// the policy says, and nothing of the run happens before that is decided.
TEST(WizardEngine, RunInstallationMeetsANewerInstalledProductAsItsPolicySays) {
  testsupport::TempDir dir;
  const fs::path folder = dir.Path() / "made by the run";
  auto registerAt = [](const std::string& key, const std::string& version) {
    platform::TRegistry r;
    r.RootKey = platform::HKEY_CURRENT_USER;
    ASSERT_TRUE(r.OpenKey(std::string(kUninstallKey) + "\\" + key, true));
    ASSERT_TRUE(r.WriteString("DisplayVersion", version));
    r.CloseKey();
  };
  auto unregister = [](const std::string& key) {
    platform::TRegistry r;
    r.RootKey = platform::HKEY_CURRENT_USER;
    r.DeleteKey(std::string(kUninstallKey) + "\\" + key);
  };
  struct Case {
    const char* name;
    std::string key, installed;
    TXDowngradePolicy policy;
    int32_t answer;  // for Ask: the tag chosen; 0: nobody answers, the default button
    bool runs;
    size_t questions;
  };
  const Case cases[] = {
      {"refused", "TervikDown", "5.4", TXDowngradePolicy::Refuse, 0, false, 0},
      {"asked, answered No", "TervikDown", "5.4", TXDowngradePolicy::Ask, kTagNo, false, 1},
      {"asked, nobody answers: No", "TervikDown", "5.4", TXDowngradePolicy::Ask, 0, false, 1},
      {"asked, answered Yes", "TervikDown", "5.4", TXDowngradePolicy::Ask, kTagYes, true, 1},
      {"allowed", "TervikDown", "5.4", TXDowngradePolicy::Allow, 0, true, 0},
      {"an equal version reinstalls", "TervikDown", "5.3.0", TXDowngradePolicy::Refuse, 0, true,
       0},
      {"an older version is upgraded", "TervikDown", "5.2.9", TXDowngradePolicy::Refuse, 0,
       true, 0},
      {"a second entry of the product", "TervikDown_i1", "5.3.0.1", TXDowngradePolicy::Refuse,
       0, false, 0},
      {"another product", "TervikDownloader", "9.0", TXDowngradePolicy::Refuse, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    registerAt(c.key, c.installed);
    // The folder is removed first, so its existence afterwards shows only whether this case's run
    // happened.
    fs::remove_all(folder);
    std::vector<std::string> questions;
    SetMessageBoxHandler([&](TXMessageRequest& r) {
      questions.push_back(r.Text);
      // An answer of 0 returns the request's default tag, which stands for nobody answering; the
      // expectations show that default declines.
      return c.answer ? c.answer : r.DefaultTag;
    });
    TWizardRig rig(false);
    TXUIAppItem* app = rig.engine->Install->AppItems->Add();
    app->Title = "Tervik Calendar";
    app->LogTitle = "TervikDown";
    app->Version = "5.3";
    TXOwn<TXUIFolderItem> item = New<TXUIFolderItem>();
    item->FolderName = folder.string();
    // release hands ownership of the folder item to the script's item list.
    rig.engine->Install->Items->Add(item.release());
    rig.engine->Downgrade = c.policy;

    EXPECT_EQ(rig.engine->RunInstallation({}), c.runs);
    ASSERT_TRUE(rig.engine->LastInstall);
    EXPECT_EQ(rig.engine->LastInstall->End,
              c.runs ? TXInstallEnd::Installed : TXInstallEnd::DowngradeDeclined);
    EXPECT_EQ(fs::exists(folder), c.runs) << "the run changes nothing when it is declined";
    ASSERT_EQ(questions.size(), c.questions);
    if (c.questions) {
      EXPECT_NE(questions[0].find("Tervik Calendar " + c.installed +
                                  " is installed, newer than the version 5.3"),
                std::string::npos)
          << questions[0];
    }
    // The handler and the registry entry are reset, so the next case starts with neither.
    SetMessageBoxHandler({});
    unregister(c.key);
  }
}

// A run of the product cut off midway (its journal left behind) is rolled back before the
// downgrade rule is met: a refused older package does not leave it behind.
TEST(WizardEngine, ACutOffRunIsRolledBackEvenWhenTheDowngradeIsRefused) {
  testsupport::TempDir dir;
  const fs::path cut = dir.Path() / "made by the cut-off run";
  {
    platform::TRegistry r;
    r.RootKey = platform::HKEY_CURRENT_USER;
    ASSERT_TRUE(r.OpenKey(std::string(kUninstallKey) + "\\TervikCut", true));
    ASSERT_TRUE(r.WriteString("DisplayVersion", "5.4"));
  }
  TWizardRig rig(false);
  TXUIAppItem* app = rig.engine->Install->AppItems->Add();
  app->Title = "Tervik Calendar";
  app->LogTitle = "TervikCut";
  app->Version = "5.3";
  {
    // The earlier run: its journal names the folder it was making when it was killed.
    TXOwn<TXUIFolderItem> item = New<TXUIFolderItem>();
    item->FolderName = cut.string();
    TXOwn<TXUndoList> logs = New<TXUndoList>();
    TXRunJournal journal;
    ASSERT_TRUE(journal.Begin(ProductKeys(*rig.engine->Install), *logs, *rig.engine->Install, 0));
    ASSERT_TRUE(journal.BeforeItem(0, *item));
    fs::create_directories(cut);
  }
  // The journal folder must hold that entry before the run, or the rollback below would prove
  // nothing.
  ASSERT_FALSE(fs::is_empty(JournalFolder()));
  rig.engine->Downgrade = TXDowngradePolicy::Refuse;

  // The registered 5.4 is newer than 5.3 and the policy refuses, so the run is declined; but the
  // leftover journal is rolled back first, removing its folder and its entry.
  EXPECT_FALSE(rig.engine->RunInstallation({}));
  ASSERT_TRUE(rig.engine->LastInstall);
  EXPECT_EQ(rig.engine->LastInstall->End, TXInstallEnd::DowngradeDeclined);
  EXPECT_FALSE(fs::exists(cut)) << "the cut-off run was rolled back";
  EXPECT_TRUE(fs::is_empty(JournalFolder())) << "no journal is left";
  platform::TRegistry r;
  r.RootKey = platform::HKEY_CURRENT_USER;
  // The uninstall entry is deleted so later tests see no installed product.
  r.DeleteKey(std::string(kUninstallKey) + "\\TervikCut");
}

// When the script has a default folder, an empty or relative install folder throws EXWizardError
// and nothing is installed. A script without a default folder runs with an empty one.
TEST(WizardEngine, RunInstallationRefusesAFolderItCannotUse) {
  struct Case {
    const char* name;
    std::string defaultFolder, folder;
    bool refused;
  };
  testsupport::TempDir dir;
  const Case cases[] = {
      {"relative", "<wpf>Tervik", "Tervik/", true},
      {"emptied by the user", "<wpf>Tervik", "", true},
      {"absolute", "<wpf>Tervik", dir.Path().string() + "/Tervik/", false},
      {"a script without a folder", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWizardRig rig(false);
    rig.engine->Install->DefaultFolderName = c.defaultFolder;
    InstallSession().InstallFolder = c.folder;
    if (c.refused) {
      EXPECT_THROW(rig.engine->RunInstallation({}), EXWizardError);
      EXPECT_FALSE(rig.engine->Installed());
    } else {
      EXPECT_TRUE(rig.engine->RunInstallation({}));
      EXPECT_TRUE(rig.engine->Installed());
    }
  }
}

TEST(WizardEngine, EndBackgroundWorkStopsTasksThatWatchTheAbort) {
  std::atomic<bool> sawAbort{false};
  // The task spins until an abort is requested, so it can only end through EndBackgroundWork.
  auto task = QvFuture::Async([&sawAbort](IQvPromise* p) {
    while (!QvFuture::AbortRequested()) std::this_thread::yield();
    sawAbort = true;
    p->SetValue(1);
  });
  // EndBackgroundWork must request the abort and return true only after the task has seen it and
  // no tasks remain.
  EXPECT_TRUE(EndBackgroundWork(10000));
  EXPECT_TRUE(sawAbort);
  EXPECT_EQ(QvFuture::RunningTasks(), 0);
  // The abort request is cleared so tasks started by later tests are not stopped at once.
  QvFuture::ClearAbort();
}

}  // namespace
