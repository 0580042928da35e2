// The run's journal: the undo operations worked out before each kind of item undo exactly what
// the item made and keep what was there before; a journal left behind by a run cut off at any
// item is rolled back, or completed into a registered and removable installation, by recovery;
// recovery leaves a live run's journal and another product's alone and reads a journal whose last
// record was cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/errors.h"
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
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "listing.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

constexpr char kTestKey[] = "Software\\TervikJournal";

// What the tests compare: every file below a folder with its bytes, every folder, the values
// below the test key and below the uninstall key, and the system profile. The menu folder's
// mimeinfo.cache is the desktop's (update-desktop-database writes it whenever menu entries
// change), not ours: it is left out.
using TState = std::map<std::string, std::string>;

TState Snapshot(const fs::path& Folder) {
  TState state;
  const fs::path menu = SpecialFolderPath(platform::CSIDL_PROGRAMS);
  for (const fs::path& root : {Folder, menu}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != end(it);
         it.increment(ec)) {
      if (it->path() == menu / "mimeinfo.cache") continue;
      if (it->is_directory())
        state["dir " + it->path().string()] = "";
      else
        state["file " + it->path().string()] = ReadFileBytes(it->path());
    }
  }
  platform::TRegistry registry(platform::RegAccess::Read);
  for (const char* key : {kTestKey, kUninstallKey, kSystemParametersKey})
    testsupport::AddRegistryListing(registry, key, true, state);
  state["profile"] = platform::FileExists(platform::SystemProfilePath())
                         ? ReadFileBytes(platform::SystemProfilePath())
                         : "<none>";
  return state;
}

// The state without registry keys: an uninstall removes the values the product wrote but, as
// the undo records of value items say, not the keys above them.
TState WithoutKeys(TState State) {
  std::erase_if(State, [](const auto& entry) { return entry.first.rfind("key ", 0) == 0; });
  return State;
}

std::vector<std::string> JournalFiles() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(JournalFolder(), ec)) out.push_back(e.path());
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterInstallClasses();
    InitMacroProviders();
    InstallSession().Reset();
    InstallSession().InstallFolder = (dir_.Path() / "app").string() + "/";
    InstallSession().GroupName = "Tervik Journal";
    FreeLanguageTable();
    Lg()->AddWord(kWordUninstallComments, "Installed in");
    TQvRegistry().DeleteKey(kTestKey);
    TQvRegistry().DeleteKey(kUninstallKey);
    TQvRegistry().DeleteKey(kSystemParametersKey);
    fs::remove_all(JournalFolder());
    fs::remove(platform::SystemProfilePath());
  }
  void TearDown() override {
    InstallSession().Reset();
    FreeLanguageTable();
  }
  testsupport::TempDir dir_;
};

template <class T>
T* Add(TXInstall& Script) {
  TXOwn<T> item = New<T>();
  T* raw = item.get();
  raw->SaveUndo = true;
  Script.Items->Add(item.release());
  return raw;
}

TXUIFileItem* AddPayload(TXInstall& Script, const std::string& Name, const std::string& Bytes) {
  auto* file = Add<TXUIFileItem>(Script);
  file->FileName = Name;
  file->Data->DataStream->Write(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  return file;
}

TXUIRegValItem* AddValue(TXInstall& Script, const std::string& Key, const std::string& Name,
                         const std::string& Value) {
  auto* item = Add<TXUIRegValItem>(Script);
  item->KeyName = Key;
  item->ValueName = Name;
  item->Value = Value;
  item->ValueType = optrString;
  return item;
}

// Every kind the journal undoes: the state after the item ran and its undo operations were
// carried out is the state before, whatever existed already.
TEST_F(JournalTest, UndoOperationsRestoreTheStateBeforeTheItem) {
  const std::string base = dir_.Path().string() + "/";
  struct Case {
    const char* name;
    std::function<void()> before;  // what exists before the item
    std::function<void(TXInstall&)> item;
  };
  const Case cases[] = {
      {"folder with missing parents", [] {},
       [&](TXInstall& s) { Add<TXUIFolderItem>(s)->FolderName = base + "a/b/c/"; }},
      {"file in a missing folder", [] {},
       [&](TXInstall& s) { AddPayload(s, base + "new/sub/f.txt", "payload"); }},
      {"text file", [] {},
       [&](TXInstall& s) {
         auto* text = Add<TXUITextFileItem>(s);
         text->FileName = base + "t.txt";
         text->Contents = "text";
       }},
      {"group and shortcut", [] {},
       [&](TXInstall& s) {
         Add<TXUIGroupItem>(s)->GroupName = "Tervik Journal";
         auto* icon = Add<TXUIIconItem>(s);
         icon->LinkName = "Tervik Journal/Calendar";
         icon->FileName = base + "tervik";
       }},
      {"value in a missing key", [] {},
       [&](TXInstall& s) { AddValue(s, std::string(kTestKey) + "\\A\\B", "V", "new"); }},
      {"value that existed",
       [] {
         TQvRegistry registry;
         registry.OpenKey(kTestKey, true);
         registry.WriteInteger("V", 7);
         registry.WriteString("Other", "stays");
       },
       [&](TXInstall& s) { AddValue(s, kTestKey, "V", "replaced"); }},
      {"new value in an existing key", [] { TQvRegistry().CreateKey(kTestKey); },
       [&](TXInstall& s) { AddValue(s, kTestKey, "Fresh", "x"); }},
      {"key", [] {},
       [&](TXInstall& s) { Add<TXUIRegKeyItem>(s)->KeyName = std::string(kTestKey) + "\\K"; }},
      {"system parameter", [] { TQvRegistry().CreateKey(kTestKey); },
       [&](TXInstall& s) {
         auto* parameter = Add<TXUISysParametersItem>(s);
         parameter->Options = optsUpdateIniFile;
         parameter->Action = 4242;
         parameter->uiParam = 3;
       }},
      {"profile entry in a new file", [] {},
       [&](TXInstall& s) {
         auto* profile = Add<TXUISysProfilesItem>(s);
         profile->SectionName = "Tervik";
         profile->KeyName = "Folder";
         profile->Value = "<install>";
       }},
      {"profile entry in a file with others",
       [&] { WriteFileBytes(platform::SystemProfilePath(), "; mine\r\n[Tervik]\r\nA=1\r\n"); },
       [&](TXInstall& s) {
         auto* profile = Add<TXUISysProfilesItem>(s);
         profile->SectionName = "Tervik";
         profile->KeyName = "A";
         profile->Value = "2";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQvRegistry().DeleteKey(kTestKey);
    fs::remove(platform::SystemProfilePath());
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    c.before();
    const TState before = Snapshot(dir_.Path());
    TXOwn<TXInstall> script = New<TXInstall>();
    c.item(*script);
    std::vector<std::vector<TXJournalOp>> ops;
    for (int i = 0; i < script->Items->Count(); ++i) {
      TXUICustomItem* item = script->Items->Items(i);
      item->ExpandMacros();
      bool costly = true;
      ops.push_back(UndoOpsFor(*item, &costly));
      EXPECT_FALSE(costly);
      TXOwn<TXUICustomItem> undo;
      ASSERT_TRUE(item->Execute(undo)) << i;
    }
    ASSERT_NE(Snapshot(dir_.Path()), before) << "the item changed nothing";
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) CarryOutUndoOps(*it);
    EXPECT_EQ(Snapshot(dir_.Path()), before);
  }
}

// A file that existed is not the run's to remove: a rollback keeps it (its old log names it).
TEST_F(JournalTest, AFileThatExistedIsKeptAndCostlyKindsAreMarked) {
  const std::string file = (dir_.Path() / "old.txt").string();
  WriteFileBytes(file, "old");
  TXOwn<TXInstall> script = New<TXInstall>();
  TXUIFileItem* item = AddPayload(*script, file, "new");
  std::vector<TXJournalOp> ops = UndoOpsFor(*item);
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  CarryOutUndoOps(ops);
  EXPECT_EQ(ReadFileBytes(file), "new");

  for (TXUICustomItem* costly : std::initializer_list<TXUICustomItem*>{
           Add<TXUIDelFileItem>(*script), Add<TXUIRenameFileItem>(*script),
           Add<TXUIExecuteItem>(*script), Add<TXUICopyFilesItem>(*script)}) {
    bool marked = false;
    EXPECT_TRUE(UndoOpsFor(*costly, &marked).empty()) << costly->ClassName();
    EXPECT_TRUE(marked) << costly->ClassName();
  }
}

// A run of a logging application, carried out item by item with its journal as RunInstall does,
// cut off after Cut items (the journal object dropped without Finish, as a killed process leaves
// it). Answers the keys of the journal.
std::vector<std::string> CutRun(const fs::path& Folder, int Cut, bool ItemsDone,
                                TXOwn<TXInstall>& Script) {
  Script = New<TXInstall>();
  Script->Title = "Tervik Journal";
  TXUIAppItem* app = Script->AppItems->Add();
  app->optSaveLog = true;
  app->Title = "Tervik Journal";
  app->LogTitle = "TervikJournal";
  app->UIExe = "/opt/tervik/tervik-uninstall";
  app->UILog = "<install>uninstall.log";
  const std::string install = "<install>";
  Add<TXUIFolderItem>(*Script)->FolderName = install;
  for (int i = 0; i < 3; ++i) AddPayload(*Script, install + "f" + std::to_string(i), "bytes");
  AddValue(*Script, kTestKey, "Folder", install);
  auto* temp = AddPayload(*Script, install + "setup.tmp", "temporary");
  temp->Section = isTemp;

  app->ExpandAppMacros();
  TXOwn<TXUndoList> logs = New<TXUndoList>();
  TXOwn<TXUndo> log = New<TXUndo>();
  GetPrimaryApp(log->AppItems.get())->Assign(app);
  TXUndo& registered = *log;
  logs->Add(log.release());
  const int first = Script->Items->Count();
  RegisterUninstall(*Script, *app, registered, ListUninstallKeys(platform::HKEY_CURRENT_USER),
                    platform::HKEY_CURRENT_USER);
  std::vector<std::string> keys = ProductKeys(*Script);
  TXRunJournal journal;
  EXPECT_TRUE(journal.Begin(keys, *logs, *Script, first));
  for (int i = 0; i < Cut && i < Script->Items->Count(); ++i) {
    TXUICustomItem* item = Script->Items->Items(i);
    item->ExpandMacros();
    EXPECT_TRUE(journal.BeforeItem(i, *item));
    TXOwn<TXUICustomItem> undo;
    if (item->IsUndo) {
      undo.reset(static_cast<TXUICustomItem*>(item->ClassType().Create()));
      undo->Assign(item);
    } else {
      item->Execute(undo);
    }
    const int where = !undo ? kFiledNowhere : item->Section == isTemp ? kFiledTemporary : 0;
    EXPECT_TRUE(journal.AfterItem(i, undo.get(), where));
  }
  if (ItemsDone) {
    EXPECT_TRUE(journal.ItemsDone());
  }
  return keys;
}

// Cut off anywhere: a rollback leaves the machine as it was; a completed registration leaves a
// registered installation whose log removes everything it made; after the commit point both
// complete the run. No journal and no temporary file is left.
TEST_F(JournalTest, ARunCutOffAnywhereIsRolledBackOrCompletedIntoARemovableInstallation) {
  const std::string log = InstallSession().InstallFolder + "uninstall.log";
  const std::string entry = std::string(kUninstallKey) + "\\TervikJournal";
  struct Case {
    int cut;
    bool itemsDone;
    TXRecoverMode mode;
    bool registered;  // afterwards the product is installed and registered
  };
  // Items: folder, 3 files, value, temporary file (6), then the 12 of the registration.
  const Case cases[] = {
      {0, false, TXRecoverMode::Rollback, false},
      {3, false, TXRecoverMode::Rollback, false},
      {6, false, TXRecoverMode::Rollback, false},
      {9, false, TXRecoverMode::Rollback, false},
      {18, false, TXRecoverMode::Rollback, false},
      {18, true, TXRecoverMode::Rollback, true},
      {0, false, TXRecoverMode::CompleteRegistration, true},
      {4, false, TXRecoverMode::CompleteRegistration, true},
      {8, false, TXRecoverMode::CompleteRegistration, true},
      {18, true, TXRecoverMode::CompleteRegistration, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("cut after " + std::to_string(c.cut) + (c.itemsDone ? ", items done" : "") +
                 (c.mode == TXRecoverMode::Rollback ? ", rollback" : ", complete"));
    TQvRegistry().DeleteKey(kUninstallKey);
    TQvRegistry().DeleteKey(kTestKey);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    const TState before = Snapshot(dir_.Path());
    TXOwn<TXInstall> script;
    std::vector<std::string> keys = CutRun(dir_.Path(), c.cut, c.itemsDone, script);
    ASSERT_EQ(JournalFiles().size(), 1u);

    TXRecoveryReport report = RecoverInterrupted({"app:TERVIKJOURNAL"}, c.mode, nullptr);
    EXPECT_EQ(report.Journals, 1);
    EXPECT_FALSE(report.Failed);
    EXPECT_TRUE(JournalFiles().empty()) << "the journal was left";
    EXPECT_FALSE(fs::exists(InstallSession().InstallFolder + "setup.tmp"));
    if (!c.registered) {
      EXPECT_EQ(Snapshot(dir_.Path()), before);
      continue;
    }
    TQvRegistry registry(platform::RegAccess::Read);
    ASSERT_TRUE(registry.OpenKeyReadOnly(entry));
    EXPECT_EQ(registry.ReadStringDef("UninstallString", ""),
              "\"/opt/tervik/tervik-uninstall\" /file:\"" + log + "\"");
    TXOwn<TXUndo> saved = New<TXUndo>();
    ASSERT_TRUE(LoadUndoLog(log, saved.get()));
    for (int left = saved->Items->Count(); left > 0;) {
      ReplayUndo(*saved, {});
      if (saved->Items->Count() == left) break;
      left = saved->Items->Count();
    }
    EXPECT_EQ(saved->Items->Count(), 0);
    EXPECT_EQ(WithoutKeys(Snapshot(dir_.Path())), before) << "the uninstall left something";
  }
}

// A live run's journal is left alone, so is another product's; a record cut short at the end
// (a crash mid-write) does not keep the rest from being recovered.
TEST_F(JournalTest, RecoveryLeavesLiveAndForeignJournalsAndReadsACutTail) {
  const TState before = Snapshot(dir_.Path());
  {
    TXOwn<TXInstall> script;
    CutRun(dir_.Path(), 4, false, script);
  }
  ASSERT_EQ(JournalFiles().size(), 1u);
  std::ofstream(JournalFiles().front(), std::ios::app | std::ios::binary) << "\x40\x00\x00";

  // A journal cut off before its first record was whole holds nothing done: it goes.
  WriteFileBytes(JournalFolder() + "run-cut.journal", std::string("TVJRNL01\x10\x00", 10));

  TXRecoveryReport foreign = RecoverInterrupted({"app:Another"}, TXRecoverMode::Rollback, {});
  EXPECT_EQ(foreign.Journals, 0);
  EXPECT_EQ(JournalFiles().size(), 1u);

  {
    TXRunJournal live;
    TXOwn<TXUndoList> none = New<TXUndoList>();
    TXOwn<TXInstall> empty = New<TXInstall>();
    ASSERT_TRUE(live.Begin({"app:TervikJournal"}, *none, *empty, 0));
    TXRecoveryReport busy = RecoverInterrupted({}, TXRecoverMode::Rollback, {});
    EXPECT_EQ(busy.Busy, 1);
    EXPECT_EQ(busy.Journals, 1);  // the one left behind
    EXPECT_TRUE(fs::exists(live.Path()));
    live.Finish();
  }
  EXPECT_TRUE(JournalFiles().empty());
  EXPECT_EQ(Snapshot(dir_.Path()), before);
}

}  // namespace
