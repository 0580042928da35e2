// The install run and the undo logs: progress, errors by ErrorOptions, aborts, temporary and
// IsUndo items, running applications, the uninstall registration (key names, values, card mode),
// merging a log with the one on disk and replaying a log.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/errors.h"
#include "framework/mainthread.h"
#include "framework/qvregistry.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "install/uninstall.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "persistence/filer.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "listing.h"
#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Collects every message box and answers with a fixed tag.
struct Questions {
  struct Asked {
    std::string Text, Caption;
    int32_t Icon;
  };
  std::vector<Asked> Seen;
  int32_t Answer = kTagOK;
  Questions() {
    SetMessageBoxHandler([this](TXMessageRequest& r) {
      Seen.push_back({r.Text, r.Caption, r.Icon.Id});
      return Answer;
    });
  }
  ~Questions() { SetMessageBoxHandler({}); }
};

template <class T>
T* AddItem(TXInstall& Script) {
  TXOwn<T> item = New<T>();
  T* raw = item.get();
  Script.Items->Add(item.release());
  return raw;
}

TXUIFolderItem* AddFolder(TXInstall& Script, const fs::path& Path,
                          TXUIErrorOptions Options = eoIgnore) {
  auto* item = AddItem<TXUIFolderItem>(Script);
  item->FolderName = Path.string();
  item->ErrorOptions = Options;
  item->SaveUndo = true;
  return item;
}

TXUIAppItem* AddLoggingApp(TXInstall& Script, const fs::path& Log) {
  TXUIAppItem* app = Script.AppItems->Add();
  app->optSaveLog = true;
  app->Title = "Tervik Calendar";
  app->LogTitle = "TervikCalendar";
  app->UIExe = "/opt/tervik/tervik-uninstall";
  app->UILog = Log.string();
  return app;
}

std::vector<int> RunWithPercents(TXInstall& Script) {
  std::vector<int> percents;
  EXPECT_TRUE(RunInstall(Script, [&](TObject*, TXUISection, const std::string&, int percent) {
    percents.push_back(percent);
  }));
  return percents;
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterInstallClasses();
    InitMacroProviders();
    InstallSession().Reset();
    InstallSession().InstallFolder = (dir_.Path() / "app").string() + "/";
    FreeLanguageTable();
    Lg()->AddWord(runword::FolderNotCreated, "No folder:\n%s");
    Lg()->AddWord(runword::ItemFailed, "Failed:\n%s");
    Lg()->AddWord(runword::Aborted, "Stopped.");
    Lg()->AddWord(runword::StillRunning, "%s runs. Close %s.");
    Lg()->AddWord(kWordUninstallComments, "Installed in");
    script_ = New<TXInstall>();
    TQvRegistry().DeleteKey(kUninstallKey);  // every test starts without uninstall entries
  }
  void TearDown() override {
    InstallSession().Reset();
    FreeLanguageTable();
  }

  // A path below a regular file: no folder can be made there.
  fs::path Impossible() {
    std::ofstream(dir_.Path() / "plain") << "x";
    return dir_.Path() / "plain" / "sub";
  }

  testsupport::TempDir dir_;
  TXOwn<TXInstall> script_;
};

// ---------------------------------------------------------------------------------------------
// The run.

TEST_F(RunTest, ProgressGivesEachItemItsShareAndAtLeastOne) {
  for (int i = 0; i < 10; ++i) AddFolder(*script_, dir_.Path() / ("f" + std::to_string(i)));
  EXPECT_EQ(RunWithPercents(*script_), (std::vector<int>{1, 10, 20, 30, 40, 50, 60, 70, 80, 90}));

  TXOwn<TXInstall> three = New<TXInstall>();
  for (int i = 0; i < 3; ++i) AddFolder(*three, dir_.Path() / ("g" + std::to_string(i)));
  EXPECT_EQ(RunWithPercents(*three), (std::vector<int>{1, 33, 67}));
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "g2"));
}

// Exact halves round to even: 109 of 200 is 54.5 (54), 115 of 200 is 57.5 (58), where floating
// point makes 54.500000000000007 and 57.499999999999993 of them; the replay counts the same way.
TEST_F(RunTest, PercentsRoundExactHalvesToEven) {
  const struct {
    int64_t done, total, floor;
    int percent;
  } cases[] = {{23, 40, 1, 58}, {109, 200, 1, 54}, {115, 200, 1, 58}, {1, 8, 2, 12},
               {3, 8, 2, 38},   {0, 10, 1, 1},     {0, 10, 2, 2},     {5, 0, 1, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(ProgressPercent(c.done, c.total, c.floor), c.percent) << c.done << " of " << c.total;

  for (int i = 0; i < 200; ++i) AddFolder(*script_, dir_.Path() / ("f" + std::to_string(i)));
  std::vector<int> percents = RunWithPercents(*script_);
  ASSERT_EQ(percents.size(), 200u);
  EXPECT_EQ(percents[109], 54);
  EXPECT_EQ(percents[115], 58);

  // 40 records that all fail (their folders still hold a file): record 17 is the 23rd of 40.
  TXOwn<TXUndo> log = New<TXUndo>();
  for (int i = 0; i < 40; ++i) {
    TXOwn<TXUIDelFolderItem> record = New<TXUIDelFolderItem>();
    const fs::path folder = dir_.Path() / ("full" + std::to_string(i));
    fs::create_directories(folder);
    testsupport::WriteFileBytes(folder / "kept", "k");
    record->FolderName = folder.string();
    log->Items->Add(record.release());
  }
  std::vector<int> replayed;
  ReplayUndo(*log, [&](TObject*, TXUISection, const std::string&, int percent) {
    replayed.push_back(percent);
  });
  ASSERT_EQ(replayed.size(), 40u);
  EXPECT_EQ(replayed[22], 58);
}

TEST_F(RunTest, ShownErrorsLetTheRunGoOnAndFailuresWithoutCodeShowNothing) {
  Questions questions;
  AddFolder(*script_, Impossible(), eoShow);
  fs::create_directories(dir_.Path() / "full" / "inner");
  auto* remove = AddItem<TXUIDelFolderItem>(*script_);  // fails without an error code
  remove->FolderName = (dir_.Path() / "full").string();
  remove->ErrorOptions = eoShow;
  AddFolder(*script_, dir_.Path() / "next");

  EXPECT_TRUE(RunInstall(*script_, {}));
  ASSERT_EQ(questions.Seen.size(), 1u);
  EXPECT_EQ(questions.Seen[0].Text, "No folder:\n" + Impossible().string());
  EXPECT_EQ(questions.Seen[0].Icon, kIconError);
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "next"));
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "full"));
}

// An abort stops the run and rolls back what it made: the folder made before the failing item
// goes too, and the run's report says so.
TEST_F(RunTest, AnAbortStopsTheItemsSavesNoLogAndRollsBackWhatTheRunMade) {
  Questions questions;
  fs::path log = dir_.Path() / "app.log";
  AddLoggingApp(*script_, log);
  auto* temp = AddItem<TXUITextFileItem>(*script_);  // a file for the run only
  temp->FileName = (dir_.Path() / "run.tmp").string();
  temp->Section = isTemp;
  temp->SaveUndo = true;
  AddFolder(*script_, dir_.Path() / "two");
  AddFolder(*script_, Impossible(), eoAbort);
  for (int i = 4; i <= 10; ++i) AddFolder(*script_, dir_.Path() / ("f" + std::to_string(i)));

  bool writtenDuringRun = false, madeDuringRun = false;
  TXRunReport report;
  EXPECT_FALSE(RunInstall(
      *script_,
      [&](TObject*, TXUISection, const std::string&, int) {
        writtenDuringRun = writtenDuringRun || fs::exists(dir_.Path() / "run.tmp");
        madeDuringRun = madeDuringRun || fs::exists(dir_.Path() / "two");
      },
      TXRunOptions{}, &report));
  ASSERT_EQ(questions.Seen.size(), 1u);
  EXPECT_EQ(questions.Seen[0].Text, "No folder:\n" + Impossible().string() + "\nStopped.");
  EXPECT_EQ(report.End, TXRunEnd::Aborted);
  EXPECT_GE(report.RolledBack, 1);
  EXPECT_TRUE(writtenDuringRun);
  EXPECT_TRUE(madeDuringRun);
  EXPECT_FALSE(fs::exists(dir_.Path() / "run.tmp"));
  EXPECT_FALSE(fs::exists(dir_.Path() / "two"));
  for (int i = 4; i <= 10; ++i) EXPECT_FALSE(fs::exists(dir_.Path() / ("f" + std::to_string(i))));
  EXPECT_FALSE(fs::exists(log));
}

// An install never makes the user's desktop (or documents, music, pictures) unless it puts
// something there: naming the folders (macros) and planning a desktop shortcut the user did not
// choose make nothing, and a run that stops leaves none behind.
TEST_F(RunTest, AFailedInstallLeavesNoDesktopOrOtherUserFolder) {
  Questions questions;
  const fs::path home = std::getenv("HOME");
  const char* folders[] = {"Desktop", "Documents", "Music", "Pictures"};
  for (const char* f : folders) fs::remove_all(home / f);
  AddLoggingApp(*script_, dir_.Path() / "app.log");
  auto* named = AddItem<TXUIRegValItem>(*script_);
  named->KeyName = "Software\\TervikRun";
  named->ValueName = "Folders";
  named->Value = "<desk>|<mydoc>|<mymusic>|<mypictures>|<appdata>";
  named->ValueType = optrString;
  named->SaveUndo = true;
  auto* shortcut = AddItem<TXUIIconItem>(*script_);
  shortcut->FolderID = 16;
  shortcut->IsDesktop = true;
  shortcut->LinkName = "Tervik";
  shortcut->FileName = "/usr/bin/env";
  shortcut->SaveUndo = true;
  InstallSession().CreateDesktopIcons = false;
  AddFolder(*script_, Impossible(), eoAbort);

  TXRunReport report;
  EXPECT_FALSE(RunInstall(*script_, nullptr, TXRunOptions{}, &report));
  EXPECT_EQ(report.End, TXRunEnd::Aborted);
  for (const char* f : folders) EXPECT_FALSE(fs::exists(home / f)) << f;
  EXPECT_NE(ExpandMacros("<desk>"), "<desk>");  // named all the same
}

// The machine as the stopped-run test compares it: every file below a folder with its bytes,
// permission bits and last-write time, every folder, and the registry values of the user.
std::map<std::string, std::string> MachineState(const fs::path& Folder) {
  std::map<std::string, std::string> state;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Folder, ec); !ec && it != end(it);
       it.increment(ec)) {
    if (it->is_directory()) {
      state["dir " + it->path().string()] = "";
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    state["file " + it->path().string()] = testsupport::ReadFileBytes(it->path()) + " | mode " +
                                           std::to_string(st.st_mode & 07777) + " | mtime " +
                                           std::to_string(st.st_mtim.tv_sec) + "." +
                                           std::to_string(st.st_mtim.tv_nsec);
  }
  platform::TRegistry registry(platform::RegAccess::Read);
  testsupport::AddRegistryListing(registry, "", true, state);
  return state;
}

TXUIFileItem* AddPayload(TXInstall& Script, const fs::path& Path, const std::string& Bytes) {
  auto* file = AddItem<TXUIFileItem>(Script);
  file->FileName = Path.string();
  file->SaveUndo = true;
  file->Data->DataStream->Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return file;
}

TXUIRegValItem* AddVersionValue(TXInstall& Script, const std::string& Version) {
  auto* value = AddItem<TXUIRegValItem>(Script);
  value->KeyName = "Software\\TervikRun";
  value->ValueName = "Version";
  value->Value = Version;
  value->ValueType = optrString;
  value->SaveUndo = true;
  return value;
}

// An upgrade that stops midway (an item with eoAbort, a running copy of the product that is not
// closed) leaves the previous version exactly as it was: the files it overwrote, deleted or
// renamed are back byte for byte with their modes and times, what it made is gone, the registry
// and the undo log are the old ones, and no journal is left.
TEST_F(RunTest, AStoppedUpgradeLeavesThePreviousVersionAsItWas) {
  Questions questions;
  const fs::path app = dir_.Path() / "app";
  const fs::path log = dir_.Path() / "app.log";
  const fs::path impossible = Impossible();
  testsupport::WriteFileBytes(dir_.Path() / "v2" / "help.txt", "help 2");
  testsupport::WriteFileBytes(dir_.Path() / "v2" / "readme.txt", "readme 2");

  TXOwn<TXInstall> v1 = New<TXInstall>();
  AddLoggingApp(*v1, log);
  AddFolder(*v1, app);
  AddPayload(*v1, app / "calendar", "#!/bin/sh\necho 1\n");
  AddPayload(*v1, app / "data.txt", "data 1");
  AddPayload(*v1, app / "old.txt", "only in 1");
  AddPayload(*v1, app / "name.txt", "renamed by 2");
  AddPayload(*v1, app / "help.txt", "help 1");
  AddVersionValue(*v1, "1");
  ASSERT_TRUE(RunInstall(*v1, {}));
  // What the user changed since: a mode and a time of their own.
  ::chmod((app / "data.txt").c_str(), 0600);
  const struct timespec times[2] = {{1500000000, 5}, {1600000000, 7}};
  ::utimensat(AT_FDCWD, (app / "help.txt").c_str(), times, 0);
  const auto installed = MachineState(dir_.Path());

  const struct {
    const char* name;
    bool running;  // a copy of the product runs and is not closed
    TXRunEnd end;
  } cases[] = {{"an item with eoAbort", false, TXRunEnd::Aborted},
               {"a declined close", true, TXRunEnd::AppRunning}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TXOwn<TXInstall> v2 = New<TXInstall>();
    TXUIAppItem* product = AddLoggingApp(*v2, log);
    product->Mutex = "TervikCalendarUpgrade";
    product->MutexTitle = "Tervik Calendar";
    AddPayload(*v2, app / "calendar", "#!/bin/sh\necho 2\n");
    AddPayload(*v2, app / "data.txt", "data 2, longer");
    AddItem<TXUIDelFileItem>(*v2)->FileName = (app / "old.txt").string();
    auto* rename = AddItem<TXUIRenameFileItem>(*v2);
    rename->SourceName = (app / "name.txt").string();
    rename->FileName = (app / "renamed.txt").string();
    auto* copy = AddItem<TXUICopyFilesItem>(*v2);
    copy->SourceFolder = (dir_.Path() / "v2").string();
    copy->FolderName = app.string();
    copy->Filter = "*.txt";
    copy->SaveUndo = true;
    AddFolder(*v2, app / "plugins");
    AddPayload(*v2, app / "plugins" / "week.so", "plugin");
    AddVersionValue(*v2, "2");
    AddFolder(*v2, impossible, eoAbort);
    AddPayload(*v2, app / "never.txt", "after the stop");

    std::unique_ptr<platform::NamedMutex> held;
    if (c.running) {
      held = platform::NamedMutex::Create("TervikCalendarUpgrade");
      ASSERT_TRUE(held);
      questions.Answer = kTagCancel;
    }
    TXRunReport report;
    EXPECT_FALSE(RunInstall(*v2, {}, TXRunOptions{}, &report));
    held.reset();
    questions.Answer = kTagOK;
    EXPECT_EQ(report.End, c.end);
    EXPECT_EQ(MachineState(dir_.Path()), installed);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(JournalFolder(), ec) || ec) << "a journal was left";
  }
}

TEST_F(RunTest, IsUndoItemsAreFiledNotRunAndTheLogHoldsTheRegistration) {
  fs::path log = dir_.Path() / "app.log";
  AddLoggingApp(*script_, log);
  std::ofstream(dir_.Path() / "keep.txt") << "x";
  auto* undoOnly = AddItem<TXUIDelFileItem>(*script_);
  undoOnly->FileName = (dir_.Path() / "keep.txt").string();
  undoOnly->IsUndo = true;
  AddFolder(*script_, dir_.Path() / "made");

  ASSERT_TRUE(RunInstall(*script_, {}));
  EXPECT_TRUE(fs::exists(dir_.Path() / "keep.txt"));

  TXOwn<TXUndo> saved = New<TXUndo>();
  ASSERT_TRUE(LoadObjectFromFile(log.string(), TXUninstallFiler::StaticClass(), saved.get()));
  std::vector<std::string> records;
  std::string key = std::string(kUninstallKey) + "\\TervikCalendar";
  for (int i = 0; i < saved->Items->Count(); ++i) {
    TXUICustomItem* record = saved->Items->Items(i);
    // The keys the registration made above its entry (those missing before the run) go when
    // empty; they name parts of the entry's key.
    if (auto* above = dynamic_cast<TXUIDelEmptyRegKeyItem*>(record)) {
      EXPECT_EQ(key.rfind(above->KeyName + "\\", 0), 0u) << above->KeyName;
      continue;
    }
    records.push_back(std::string(record->ClassName()) + " " + record->GetDisplayText());
  }
  std::vector<std::string> expected{
      "TXUIDelFileItem " + (dir_.Path() / "keep.txt").string(),
      "TXUIDelFolderItem " + (dir_.Path() / "made").string(),
      "TXUIDelRegKeyItem " + key,
  };
  for (int i = 0; i < 10; ++i) expected.push_back("TXUIDelRegValItem " + key);
  expected.push_back("TXUIDelFileItem " + log.string());
  EXPECT_EQ(records, expected);
  EXPECT_EQ(GetPrimaryApp(saved->AppItems.get())->UILog, log.string());

  TQvRegistry registry(platform::RegAccess::Read);
  ASSERT_TRUE(registry.OpenKeyReadOnly(key));
  EXPECT_EQ(registry.ReadStringDef("UninstallString", ""),
            "\"/opt/tervik/tervik-uninstall\" /file:\"" + log.string() + "\"");
}

TEST_F(RunTest, ARunningApplicationThatIsNotClosedEndsTheRunBeforeAnyChange) {
  Questions questions;
  questions.Answer = kTagCancel;
  auto held = platform::NamedMutex::Create("TervikCalendarRunning");
  ASSERT_TRUE(held);
  TXUIAppItem* app = script_->AppItems->Add();
  app->Mutex = "\r\nTervikCalendarRunning";
  app->MutexTitle = "Tervik Calendar";
  AddFolder(*script_, dir_.Path() / "never");

  EXPECT_FALSE(RunInstall(*script_, {}));
  ASSERT_EQ(questions.Seen.size(), 1u);
  EXPECT_EQ(questions.Seen[0].Text, "Tervik Calendar runs. Close Tervik Calendar.");
  EXPECT_EQ(questions.Seen[0].Icon, kIconWarning);
  EXPECT_FALSE(fs::exists(dir_.Path() / "never"));

  held.reset();
  EXPECT_FALSE(MutexExists("TervikCalendarRunning\nother"));
  EXPECT_TRUE(RunInstall(*script_, {}));
  EXPECT_TRUE(fs::is_directory(dir_.Path() / "never"));
}

TEST_F(RunTest, UninstallInformationGoesBelowTheProgramsFolderOfTheInstallKind) {
  script_->UIExt = "Tervik";
  ASSERT_TRUE(RunInstall(*script_, {}));
  EXPECT_EQ(InstallSession().UninstallInfoFolder,
            ExpandMacros("<wpf>") + "Uninstall Information/Tervik/");
  TXOwn<TXInstall> admin = New<TXInstall>();
  admin->UIExt = "Tervik";
  admin->optAdminRequired = true;
  ASSERT_TRUE(RunInstall(*admin, {}));
  EXPECT_EQ(InstallSession().UninstallInfoFolder,
            ExpandMacros("<pf>") + "Uninstall Information/Tervik/");
}

// ---------------------------------------------------------------------------------------------
// The uninstall registration.

void WriteEntry(const std::string& Name, const std::string& Command) {
  TQvRegistry registry;
  ASSERT_TRUE(registry.OpenKey(std::string(kUninstallKey) + "\\" + Name, true));
  ASSERT_TRUE(registry.WriteString("UninstallString", Command));
}

TEST_F(RunTest, TheKeyNameIsReusedForTheSameLogElseTheNextFreeNumber) {
  TXUIAppItem* app = AddLoggingApp(*script_, "/home/u/Tervik/app.log");
  auto root = platform::HKEY_CURRENT_USER;
  EXPECT_EQ(ChooseUninstallKeyName(*app, app->UILog, ListUninstallKeys(root), root),
            "TervikCalendar");

  WriteEntry("TervikCalendar", "\"x\" /file:\"/other/a.log\"");
  WriteEntry("TervikCalendar_i1", "\"x\" /file:\"/other/b.log\"");
  WriteEntry("Unrelated", "\"x\" /file:\"/home/u/Tervik/app.log\"");
  auto keys = ListUninstallKeys(root);
  EXPECT_EQ(keys, (std::vector<std::string>{"TervikCalendar", "TervikCalendar_i1", "Unrelated"}));
  EXPECT_EQ(ChooseUninstallKeyName(*app, app->UILog, keys, root), "TervikCalendar_i2");

  WriteEntry("TervikCalendar_i1", "\"x\" /file:\"/HOME/U/Tervik/APP.LOG\"");
  EXPECT_EQ(ChooseUninstallKeyName(*app, app->UILog, keys, root), "TervikCalendar_i1");
}

TEST_F(RunTest, TheRegistrationWritesEveryValueAndNothingInCardMode) {
  InstallSession().LanguageID = 1050;
  TXUIAppItem* app = AddLoggingApp(*script_, "/home/u/app.log");
  app->Folder = "<install>";
  app->Version = "5.3";
  auto addInfo = [&](const char* name, uint32_t lgID, const char* text) {
    TXStringItem* info = app->UIInfo->Add();
    info->Name = name;
    info->SetLgID(lgID);
    info->s = text;
  };
  addInfo("Publisher", 9, "Tervik Ltd");
  addInfo("Publisher", 1050, "Tervik d.o.o.");
  addInfo("Comments", 0, "Calendar");
  TXOwn<TXUndo> log = New<TXUndo>();
  GetPrimaryApp(log->AppItems.get())->Assign(app);

  InstallSession().ConditionState.Include(cdCardMode);
  RegisterUninstall(*script_, *app, *log, {}, platform::HKEY_LOCAL_MACHINE);
  EXPECT_EQ(script_->Items->Count(), 0);
  InstallSession().ConditionState = {};

  RegisterUninstall(*script_, *app, *log, {}, platform::HKEY_LOCAL_MACHINE);
  ASSERT_EQ(script_->Items->Count(), 12);
  auto* key = dynamic_cast<TXUIRegKeyItem*>(script_->Items->Items(0));
  ASSERT_TRUE(key);
  EXPECT_EQ(key->KeyName, std::string(kUninstallKey) + "\\TervikCalendar");
  EXPECT_EQ(key->ErrorOptions, eoShow);
  std::vector<std::pair<std::string, std::string>> values;
  for (int i = 1; i <= 10; ++i) {
    auto* value = dynamic_cast<TXUIRegValItem*>(script_->Items->Items(i));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->ValueType, optrString);
    EXPECT_TRUE(value->SaveUndo);
    values.emplace_back(value->ValueName, value->Value);
  }
  std::string install = InstallSession().InstallFolder;
  EXPECT_EQ(values,
            (std::vector<std::pair<std::string, std::string>>{
                {"DisplayName", "Tervik Calendar"},
                {"DisplayIcon", ""},
                {"DisplayVersion", "5.3"},
                {"Publisher", "Tervik d.o.o."},
                {"URLInfoAbout", ""},
                {"URLUpdateInfo", ""},
                {"HelpLink", ""},
                {"Contact", ""},
                {"Comments", "Installed in: " + install + "\r\nCalendar"},
                {"UninstallString", "\"/opt/tervik/tervik-uninstall\" /file:\"/home/u/app.log\""},
            }));
  auto* logFile = dynamic_cast<TXUIDelFileItem*>(script_->Items->Items(11));
  ASSERT_TRUE(logFile);
  EXPECT_TRUE(logFile->IsUndo);
  EXPECT_EQ(logFile->FileName, "/home/u/app.log");
}

// ---------------------------------------------------------------------------------------------
// Saving and replaying logs.

TXOwn<TXUndo> LogOf(const fs::path& File, std::initializer_list<std::string> Deletions) {
  TXOwn<TXUndo> log = New<TXUndo>();
  GetPrimaryApp(log->AppItems.get())->UILog = File.string();
  for (const std::string& name : Deletions) {
    TXOwn<TXUIDelFileItem> record = New<TXUIDelFileItem>();
    record->FileName = name;
    record->IsUndo = true;
    log->Items->Add(record.release());
  }
  return log;
}

std::vector<std::string> FileNames(const TXUndo& Log) {
  std::vector<std::string> names;
  for (int i = 0; i < Log.Items->Count(); ++i)
    names.push_back(Log.Items->Items(i)->GetDisplayText());
  return names;
}

TEST_F(RunTest, SavingMergesTheOldLogWithoutRepeatingRecords) {
  struct Case {
    std::initializer_list<std::string> old, now;
    std::vector<std::string> saved;
  };
  const Case cases[] = {
      {{"A", "B"}, {"B", "C"}, {"A", "B", "C"}},
      // Two old records survive: they keep their order and come before the new ones.
      {{"A", "X", "B"}, {"B", "C"}, {"A", "X", "B", "C"}},
  };
  fs::create_directories(dir_.Path() / "logs");
  fs::path file = dir_.Path() / "logs" / "app.log";
  for (const Case& c : cases) {
    fs::remove(file);
    ASSERT_TRUE(SaveUndoLog(*LogOf(file, c.old)));
    ASSERT_TRUE(SaveUndoLog(*LogOf(file, c.now)));
    TXOwn<TXUndo> saved = New<TXUndo>();
    ASSERT_TRUE(LoadObjectFromFile(file.string(), TXUninstallFiler::StaticClass(), saved.get()));
    EXPECT_EQ(FileNames(*saved), c.saved);
  }

  // A damaged old log is left out; the new one is still saved whole.
  std::ofstream(file, std::ios::trunc) << "not a log";
  ASSERT_TRUE(SaveUndoLog(*LogOf(file, {"D"})));
  TXOwn<TXUndo> saved = New<TXUndo>();
  ASSERT_TRUE(LoadObjectFromFile(file.string(), TXUninstallFiler::StaticClass(), saved.get()));
  EXPECT_EQ(FileNames(*saved), (std::vector<std::string>{"D"}));
}

// Records of folders made above an entry ("made:" here), or of a key an earlier run made
// ("key:"), that the old log holds and a later run does not file again (it finds them made) go
// back right before their entry's record, as one uninterrupted run files them; without that
// record they join the other old records.
TEST_F(RunTest, SavingPutsTheOldRecordsOfFoldersMadeAboveAnEntryBeforeItsRecord) {
  const auto logOf = [](const fs::path& File, const std::vector<std::string>& Names) {
    TXOwn<TXUndo> log = LogOf(File, {});
    TXOwn<TXUIFileItem> creator = New<TXUIFileItem>();
    for (const std::string& name : Names) {
      if (name.rfind("made:", 0) == 0) {
        log->Items->Add(MakeDelEmptyFolderUndo(*creator, name.substr(5)).release());
      } else if (name.rfind("madekey:", 0) == 0) {
        TXOwn<TXUIDelEmptyRegKeyItem> record = New<TXUIDelEmptyRegKeyItem>();
        record->KeyName = name.substr(8);
        record->IsUndo = true;
        log->Items->Add(record.release());
      } else if (name.rfind("key:", 0) == 0 || name.rfind("val:", 0) == 0) {
        // The deletion of a key the run made, and of a value it wrote there.
        TXOwn<TXUICustomRegItem> record;
        if (name[0] == 'k') {
          record.reset(New<TXUIDelRegKeyItem>().release());
        } else {
          auto value = New<TXUIDelRegValItem>();
          value->ValueName = "v";
          record.reset(value.release());
        }
        record->KeyName = name.substr(4);
        record->IsUndo = true;
        log->Items->Add(record.release());
      } else {
        TXOwn<TXUIDelFileItem> record = New<TXUIDelFileItem>();
        record->FileName = name;
        record->IsUndo = true;
        log->Items->Add(record.release());
      }
    }
    return log;
  };
  const auto names = [](const TXUndo& Log) {
    std::vector<std::string> out;
    for (int i = 0; i < Log.Items->Count(); ++i) {
      const TXUICustomItem* item = Log.Items->Items(i);
      if (auto* made = dynamic_cast<const TXUIDelEmptyFolderItem*>(item))
        out.push_back("made:" + made->FolderName);
      else if (auto* made = dynamic_cast<const TXUIDelEmptyRegKeyItem*>(item))
        out.push_back("madekey:" + made->KeyName);
      else if (auto* key = dynamic_cast<const TXUIDelRegKeyItem*>(item))
        out.push_back("key:" + key->KeyName);
      else if (auto* value = dynamic_cast<const TXUIDelRegValItem*>(item))
        out.push_back("val:" + value->KeyName);
      else
        out.push_back(dynamic_cast<const TXUIDelFileItem*>(item)->FileName);
    }
    return out;
  };
  struct Case {
    std::vector<std::string> old, now, saved;
  };
  const Case cases[] = {
      // The second run finds both folders made: the same log as a single run's.
      {{"A", "made:/p/", "made:/p/q/", "F", "G"},
       {"A", "F", "G"},
       {"A", "made:/p/", "made:/p/q/", "F", "G"}},
      // It made the inner folder again: the outer one goes before it.
      {{"made:/p/", "made:/p/q/", "F"}, {"A", "made:/p/q/", "F"}, {"A", "made:/p/", "made:/p/q/", "F"}},
      // The entry is gone from the new run: its folders stay with the old records in front.
      {{"X", "made:/p/", "F", "A"}, {"A", "G"}, {"X", "made:/p/", "F", "A", "G"}},
      // A key the first run made: the second finds it and files only its value; the key's
      // record goes back before the value's, as a single run files them.
      {{"A", "key:K", "val:K", "F"}, {"A", "val:K", "F"}, {"A", "key:K", "val:K", "F"}},
      // The old log made the folder (the key) for its entry, the new one puts something else in
      // it first: a single run files the folder's (the key's) record before that.
      {{"A", "made:/p/", "/p/E"}, {"A", "/p/F", "/p/E"}, {"A", "made:/p/", "/p/F", "/p/E"}},
      {{"A", "madekey:S", "madekey:S\\U", "key:S\\U\\E", "val:S\\U\\E"},
       {"A", "key:S\\P", "val:S\\P", "key:S\\U\\E", "val:S\\U\\E"},
       {"A", "madekey:S", "key:S\\P", "val:S\\P", "madekey:S\\U", "key:S\\U\\E",
        "val:S\\U\\E"}},
  };
  fs::create_directories(dir_.Path() / "logs");
  const fs::path file = dir_.Path() / "logs" / "app.log";
  for (const Case& c : cases) {
    fs::remove(file);
    ASSERT_TRUE(SaveUndoLog(*logOf(file, c.old)));
    ASSERT_TRUE(SaveUndoLog(*logOf(file, c.now)));
    TXOwn<TXUndo> saved = New<TXUndo>();
    ASSERT_TRUE(LoadUndoLog(file.string(), saved.get()));
    EXPECT_EQ(names(*saved), c.saved);
  }
}

// The folders a save has to make are recorded first in the log, so the replay removes them
// after the log itself, innermost first; a second save makes none and records none again.
TEST_F(RunTest, SavingRecordsTheFoldersItMakesSoThatTheUninstallRemovesThem) {
  const fs::path file = dir_.Path() / "a" / "b" / "app.log";
  const std::string a = (dir_.Path() / "a").string() + "/", b = a + "b/";
  ASSERT_TRUE(SaveUndoLog(*LogOf(file, {file.string()})));
  ASSERT_TRUE(SaveUndoLog(*LogOf(file, {file.string()})));
  TXOwn<TXUndo> saved = New<TXUndo>();
  ASSERT_TRUE(LoadUndoLog(file.string(), saved.get()));
  EXPECT_EQ(FileNames(*saved), (std::vector<std::string>{a, b, file.string()}));
  ReplayUndo(*saved, {});
  EXPECT_EQ(saved->Items->Count(), 0);
  EXPECT_FALSE(fs::exists(dir_.Path() / "a"));
}

// An install that writes into a key that was there before, then its uninstall (the saved log
// replayed): the key stays with the values others wrote, the install's own values and the key it
// made below go.
TEST_F(RunTest, TheUninstallLeavesAKeyThatWasThereBeforeWithItsOtherValues) {
  const std::string shared = "Software\\TervikTest\\Shared";
  TQvRegistry().DeleteKey("Software\\TervikTest");
  {
    TQvRegistry reg;
    ASSERT_TRUE(reg.OpenKey(shared, true));
    ASSERT_TRUE(reg.WriteString("theirs", "kept"));
    ASSERT_TRUE(reg.WriteString("Version", "1.0"));
  }
  const fs::path log = dir_.Path() / "app.log";
  AddLoggingApp(*script_, log);
  for (const std::string& keyName : {shared, shared + "\\Ours"}) {
    auto* key = AddItem<TXUIRegKeyItem>(*script_);
    key->KeyName = keyName;
    key->SaveUndo = true;
    auto* value = AddItem<TXUIRegValItem>(*script_);
    value->KeyName = keyName;
    value->ValueName = "Version";
    value->Value = "2.0";
    value->ValueType = optrString;
    value->SaveUndo = true;
  }
  ASSERT_TRUE(RunInstall(*script_, {}));

  TXOwn<TXUndo> saved = New<TXUndo>();
  ASSERT_TRUE(LoadObjectFromFile(log.string(), TXUninstallFiler::StaticClass(), saved.get()));
  EXPECT_TRUE(ReplayUndo(*saved, {}));

  TQvRegistry reg(platform::RegAccess::Read);
  ASSERT_TRUE(reg.OpenKeyReadOnly(shared));
  EXPECT_EQ(reg.ReadStringDef("theirs", ""), "kept");
  EXPECT_FALSE(reg.ValueExists("Version"));  // written by the install: its record takes it
  reg.CloseKey();
  EXPECT_FALSE(reg.KeyExists(shared + "\\Ours"));
  EXPECT_FALSE(reg.KeyExists(std::string(kUninstallKey) + "\\TervikCalendar"));
  TQvRegistry().DeleteKey("Software\\TervikTest");
}

TEST_F(RunTest, AReplayKeepsTheRecordsThatFailAndAnswersTheFirstFiled) {
  fs::create_directories(dir_.Path() / "empty1");
  fs::create_directories(dir_.Path() / "empty2");
  fs::create_directories(dir_.Path() / "full" / "inner");
  TXOwn<TXUndo> log = New<TXUndo>();
  for (const char* name : {"empty1", "empty2", "full"}) {
    TXOwn<TXUIDelFolderItem> record = New<TXUIDelFolderItem>();
    record->FolderName = (dir_.Path() / name).string();
    log->Items->Add(record.release());
  }
  std::vector<int> percents;
  EXPECT_TRUE(ReplayUndo(*log, [&](TObject*, TXUISection, const std::string&, int percent) {
    percents.push_back(percent);
  }));
  EXPECT_EQ(percents, (std::vector<int>{33, 67, 100}));
  EXPECT_EQ(FileNames(*log), (std::vector<std::string>{(dir_.Path() / "full").string()}));
  EXPECT_FALSE(fs::exists(dir_.Path() / "empty1"));
  EXPECT_TRUE(fs::exists(dir_.Path() / "full"));

  // Now the first filed record fails: that is the answer.
  TXOwn<TXUndo> second = New<TXUndo>();
  for (const char* name : {"full", "gone"}) {
    TXOwn<TXUIDelFolderItem> record = New<TXUIDelFolderItem>();
    record->FolderName = (dir_.Path() / name).string();
    second->Items->Add(record.release());
  }
  fs::create_directories(dir_.Path() / "gone");
  EXPECT_FALSE(ReplayUndo(*second, {}));
  EXPECT_EQ(second->Items->Count(), 1);
}

}  // namespace

namespace {

// A run on a background thread: its overwrite question is shown by the main thread, which keeps
// pumping while the run waits for the answer.
TEST_F(RunTest, ARunOnABackgroundThreadAsksThroughTheMainThread) {
  std::ofstream(dir_.Path() / "app.ini") << "old";
  auto* words = AddItem<TXUITextItem>(*script_);  // the run fills the file's text from it
  words->TextName = "ini";
  words->Text = "new";
  auto* text = AddItem<TXUITextFileItem>(*script_);
  text->FileName = (dir_.Path() / "app.ini").string();
  text->TextName = "ini";
  text->Options = optfConfirmOverwrite;
  bool askedOnMain = false;
  SetMessageBoxHandler([&](TXMessageRequest&) {
    askedOnMain = IsMainThread();
    return int32_t{kTagYes};
  });
  std::atomic<bool> done{false};
  bool result = false;
  std::thread run([&] {
    result = RunInstall(*script_, {});
    done = true;
  });
  for (int i = 0; i < 10000 && !done; ++i) {
    int code = 0;
    platform::PumpMessages(&code);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.join();
  SetMessageBoxHandler({});
  EXPECT_TRUE(result);
  EXPECT_TRUE(askedOnMain);
  std::ifstream in(dir_.Path() / "app.ini");
  std::string contents((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(contents, "new");
}

}  // namespace
