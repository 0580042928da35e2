// The run's journal: the undo operations each kind of item plans before it runs undo exactly what
// the item changed, putting back byte for byte (with modes and times) what it overwrote, deleted
// or renamed; a kind that plans nothing is flushed before; a journal left behind by a run cut off
// at any item is rolled back, or completed into a registered and removable installation, by
// recovery; recovery leaves a live run's journal and another product's alone, reads a journal
// whose last record was cut short, and refuses a journal that is not ours.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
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

// What the tests compare: every file below a folder with its bytes, permission bits and
// last-write time, every folder, the values below the test key and below the uninstall key, and
// the system profile. The menu folder's mimeinfo.cache is the desktop's (update-desktop-database
// writes it whenever menu entries change), not ours: it is left out.
using TState = std::map<std::string, std::string>;

TState Snapshot(const fs::path& Folder) {
  TState state;
  const fs::path menu = SpecialFolderPath(platform::CSIDL_PROGRAMS);
  for (const fs::path& root : {Folder, menu}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != end(it);
         it.increment(ec)) {
      if (it->is_directory()) {
        state["dir " + it->path().string()] = "";
      } else {
        // The menu's cache is the desktop's, made by the first refresh of the desktop.
        if (it->path().filename() == "mimeinfo.cache") continue;
        std::string& entry = state["file " + it->path().string()];
        entry = ReadFileBytes(it->path());
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) == 0)
          entry += " | mode " + std::to_string(st.st_mode & 07777) + " | mtime " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      }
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

// A file of the state before: given bytes, permission bits and a last-write time with
// nanoseconds, so that a restore that loses any of them shows.
void PutOld(const std::string& Path, const std::string& Bytes, unsigned Mode) {
  fs::create_directories(fs::path(Path).parent_path());
  WriteFileBytes(Path, Bytes);
  ::chmod(Path.c_str(), Mode);
  const struct timespec times[2] = {{1500000000, 111111111}, {1600000000, 222222222}};
  ::utimensat(AT_FDCWD, Path.c_str(), times, 0);
}

// An item kind the journal undoes, with what exists before it.
struct TRollbackCase {
  const char* name;
  std::function<void()> before;  // what exists before the item
  std::function<void(TXInstall&)> item;
  bool flushBefore = false;  // the journal must reach the disk before the item
};

// One case per way each kind the journal undoes can meet the machine; Base is a folder of the
// test's own.
std::vector<TRollbackCase> RollbackCases(const std::string base) {
  return {
      {"folder with missing parents", [] {},
       [base](TXInstall& s) { Add<TXUIFolderItem>(s)->FolderName = base + "a/b/c/"; }},
      {"file in a missing folder", [] {},
       [base](TXInstall& s) { AddPayload(s, base + "new/sub/f.txt", "payload"); }},
      {"file overwritten", [base] { PutOld(base + "old.bin", "version 1", 0640); },
       [base](TXInstall& s) { AddPayload(s, base + "old.bin", "version 2, longer"); }},
      {"read-only program overwritten", [base] { PutOld(base + "prog", "#!/bin/sh\necho 1\n", 0555); },
       [base](TXInstall& s) { AddPayload(s, base + "prog", "#!/bin/sh\necho 2\n"); }},
      {"text file", [] {},
       [base](TXInstall& s) {
         auto* text = Add<TXUITextFileItem>(s);
         text->FileName = base + "t.txt";
         text->Contents = "text";
       }},
      {"copy over an existing file",
       [base] {
         PutOld(base + "src.txt", "new bytes", 0644);
         PutOld(base + "dst.txt", "old bytes", 0600);
       },
       [base](TXInstall& s) {
         auto* copy = Add<TXUICopyFileItem>(s);
         copy->SourceName = base + "src.txt";
         copy->FileName = base + "dst.txt";
       }},
      {"file deleted", [base] { PutOld(base + "gone.txt", "keep me", 0604); },
       [base](TXInstall& s) { Add<TXUIDelFileItem>(s)->FileName = base + "gone.txt"; }, true},
      {"file renamed over another",
       [base] {
         PutOld(base + "a.txt", "A", 0644);
         PutOld(base + "b.txt", "B", 0600);
       },
       [base](TXInstall& s) {
         auto* rename = Add<TXUIRenameFileItem>(s);
         rename->SourceName = base + "a.txt";
         rename->FileName = base + "b.txt";
       },
       true},
      {"copy by patterns into a folder that holds one of the names",
       [base] {
         PutOld(base + "src/x.txt", "x new", 0644);
         PutOld(base + "src/y.txt", "y new", 0644);
         PutOld(base + "src/sub/z.txt", "z new", 0644);
         PutOld(base + "dst/x.txt", "x old", 0640);
       },
       [base](TXInstall& s) {
         auto* copy = Add<TXUICopyFilesItem>(s);
         copy->SourceFolder = base + "src";
         copy->FolderName = base + "dst";
         copy->Filter = "*.txt";
         copy->IncludeSubFolders = true;
       }},
      {"files deleted by pattern",
       [base] {
         PutOld(base + "d/a.log", "a", 0644);
         PutOld(base + "d/sub/b.log", "b", 0600);
         PutOld(base + "d/keep.txt", "k", 0644);
       },
       [base](TXInstall& s) {
         auto* del = Add<TXUIDelFilesItem>(s);
         del->FolderName = base + "d";
         del->Filter = "*.log";
         del->IncludeSubFolders = true;
       },
       true},
      {"files renamed by pattern",
       [base] {
         PutOld(base + "r/a.txt", "a", 0644);
         PutOld(base + "r/b.txt", "b", 0600);
         PutOld(base + "r/b.bak", "older b", 0644);
       },
       [base](TXInstall& s) {
         auto* rename = Add<TXUIRenameFilesItem>(s);
         rename->FolderName = base + "r";
         rename->SourceFilter = "*.txt";
         rename->Filter = "*.bak";
       },
       true},
      {"group and shortcut", [] {},
       [base](TXInstall& s) {
         Add<TXUIGroupItem>(s)->GroupName = "Tervik Journal";
         auto* icon = Add<TXUIIconItem>(s);
         icon->LinkName = "Tervik Journal/Calendar";
         icon->FileName = base + "tervik";
       }},
      {"shortcut deleted",
       [base] {
         fs::create_directories(SpecialFolderPath(platform::CSIDL_PROGRAMS) + "Tervik Journal");
         PutOld(LinkFilePath(platform::CSIDL_PROGRAMS, "Tervik Journal/Old"),
                "[Desktop Entry]\nType=Application\nName=Old\nExec=old\n", 0644);
       },
       [base](TXInstall& s) {
         Add<TXUIDelIconItem>(s)->LinkName = "Tervik Journal/Old";
       },
       true},
      {"value in a missing key", [] {},
       [base](TXInstall& s) { AddValue(s, std::string(kTestKey) + "\\A\\B", "V", "new"); }},
      {"value that existed",
       [] {
         TQvRegistry registry;
         registry.OpenKey(kTestKey, true);
         registry.WriteInteger("V", 7);
         registry.WriteString("Other", "stays");
       },
       [base](TXInstall& s) { AddValue(s, kTestKey, "V", "replaced"); }},
      {"value deleted",
       [] {
         TQvRegistry registry;
         registry.OpenKey(kTestKey, true);
         registry.WriteInteger("V", 7);
       },
       [base](TXInstall& s) {
         auto* del = Add<TXUIDelRegValItem>(s);
         del->KeyName = kTestKey;
         del->ValueName = "V";
       }},
      {"new value in an existing key", [] { TQvRegistry().CreateKey(kTestKey); },
       [base](TXInstall& s) { AddValue(s, kTestKey, "Fresh", "x"); }},
      {"key", [] {},
       [base](TXInstall& s) { Add<TXUIRegKeyItem>(s)->KeyName = std::string(kTestKey) + "\\K"; }},
      {"system parameter", [] { TQvRegistry().CreateKey(kTestKey); },
       [base](TXInstall& s) {
         auto* parameter = Add<TXUISysParametersItem>(s);
         parameter->Options = optsUpdateIniFile;
         parameter->Action = 4242;
         parameter->uiParam = 3;
       }},
      {"profile entry in a new file", [] {},
       [base](TXInstall& s) {
         auto* profile = Add<TXUISysProfilesItem>(s);
         profile->SectionName = "Tervik";
         profile->KeyName = "Folder";
         profile->Value = "<install>";
       }},
      {"profile entry in a file with others",
       [base] { WriteFileBytes(platform::SystemProfilePath(), "; mine\r\n[Tervik]\r\nA=1\r\n"); },
       [base](TXInstall& s) {
         auto* profile = Add<TXUISysProfilesItem>(s);
         profile->SectionName = "Tervik";
         profile->KeyName = "A";
         profile->Value = "2";
       }},
  };
}

// Kinds that change nothing the journal would have to undo: no operations, no flush.
const char* const kKindsThatChangeNothing[] = {
    "TXUITextItem",        "TXUIComponentItem",           "TXUICustomXIniItem",
    "TXUIXIniItem",        "TXUIDelXIniItem",             "TXUICustomSearchVersionItem",
    "TXUIFolderSearchVersionItem", "TXUIRegSearchVersionItem"};

// Every kind the journal undoes: the state after the item ran and its undo operations were
// carried out is the state before, whatever existed already: what the item made is gone, what
// it overwrote, deleted or renamed is back byte for byte with its mode and times.
TEST_F(JournalTest, UndoOperationsRestoreTheStateBeforeTheItem) {
  const std::string base = dir_.Path().string() + "/";
  const std::string kept = JournalFolder() + "test.kept/";
  for (const TRollbackCase& c : RollbackCases(base)) {
    SCOPED_TRACE(c.name);
    TQvRegistry().DeleteKey(kTestKey);
    fs::remove(platform::SystemProfilePath());
    fs::remove_all(dir_.Path());
    fs::remove_all(SpecialFolderPath(platform::CSIDL_PROGRAMS) + "Tervik Journal");
    fs::remove_all(kept);
    fs::create_directories(dir_.Path());
    c.before();
    const TState before = Snapshot(dir_.Path());
    TXOwn<TXInstall> script = New<TXInstall>();
    c.item(*script);
    std::vector<std::vector<TXJournalOp>> ops;
    int serial = 0;
    for (int i = 0; i < script->Items->Count(); ++i) {
      TXUICustomItem* item = script->Items->Items(i);
      item->ExpandMacros();
      TXUndoPlan plan = UndoPlanFor(*item);
      EXPECT_EQ(plan.FlushBefore, c.flushBefore);
      int error = 0;
      ASSERT_TRUE(KeepOldFiles(plan.Ops, kept, &serial, &error)) << error;
      ops.push_back(std::move(plan.Ops));
      TXOwn<TXUICustomItem> undo;
      ASSERT_TRUE(item->Execute(undo)) << i;
    }
    ASSERT_NE(Snapshot(dir_.Path()), before) << "the item changed nothing";
    for (auto it = ops.rbegin(); it != ops.rend(); ++it) CarryOutUndoOps(*it);
    EXPECT_EQ(Snapshot(dir_.Path()), before);
  }
  fs::remove_all(kept);
}

// A run cut off after an item's old files were kept but before the item ran: the rollback puts
// back what is still there (the kept name and the file are one file) and leaves nothing beside it.
TEST_F(JournalTest, AKeptFileWhoseItemNeverRanStaysAsItWas) {
  const std::string base = dir_.Path().string() + "/";
  PutOld(base + "old.txt", "version 1", 0640);
  PutOld(base + "source.txt", "moved", 0600);
  const TState before = Snapshot(dir_.Path());
  TXOwn<TXInstall> script = New<TXInstall>();
  Add<TXUIDelFileItem>(*script)->FileName = base + "old.txt";
  auto* rename = Add<TXUIRenameFileItem>(*script);
  rename->SourceName = base + "source.txt";
  rename->FileName = base + "old.txt";
  int serial = 0, error = 0;
  std::vector<std::vector<TXJournalOp>> ops;
  for (int i = 0; i < script->Items->Count(); ++i) {
    TXUndoPlan plan = UndoPlanFor(*script->Items->Items(i));
    ASSERT_TRUE(KeepOldFiles(plan.Ops, JournalFolder() + "never.kept/", &serial, &error));
    ops.push_back(std::move(plan.Ops));
  }
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) CarryOutUndoOps(*it);
  EXPECT_EQ(Snapshot(dir_.Path()), before);
  fs::remove_all(JournalFolder() + "never.kept/");
}

// Every item kind there is either plans operations that the rollback cases above prove exact,
// or changes nothing, or plans nothing and has the journal flushed before it (what it changed is
// then on the disk before it runs): a kind added without its rollback is caught here.
TEST_F(JournalTest, EveryItemKindIsUndoneExactlyOrFlushedFirst) {
  std::set<std::string> proven(std::begin(kKindsThatChangeNothing),
                               std::end(kKindsThatChangeNothing));
  for (const TRollbackCase& c : RollbackCases(dir_.Path().string() + "/")) {
    TXOwn<TXInstall> script = New<TXInstall>();
    c.item(*script);
    for (int i = 0; i < script->Items->Count(); ++i)
      proven.insert(std::string(script->Items->Items(i)->ClassName()));
  }
  int kinds = 0;
  for (const TXClass* kind : RegisteredClasses(TXUICustomItem::StaticClass())) {
    if (!kind->CanCreate()) continue;
    ++kinds;
    TXOwn<TXUICustomItem> item(static_cast<TXUICustomItem*>(kind->Create()));
    const TXUndoPlan plan = UndoPlanFor(*item);
    const bool flushedFirst = plan.FlushBefore && plan.Ops.empty();
    EXPECT_TRUE(flushedFirst || proven.count(std::string(kind->Name())))
        << kind->Name() << " plans a rollback that no case proves";
  }
  EXPECT_GT(kinds, 20) << "the item kinds are registered";
}

// A kind whose changes the operations do not cover plans nothing and has the journal flushed
// before it, and so does a kind that says nothing about its changes (the base); kinds that change
// nothing and items that the run only copies need no flush.
TEST_F(JournalTest, KindsThatPlanNothingAreFlushedFirst) {
  TXOwn<TXInstall> script = New<TXInstall>();
  for (TXUICustomItem* item : std::initializer_list<TXUICustomItem*>{
           Add<TXUIExecuteItem>(*script), Add<TXUIMessageItem>(*script),
           Add<TXUIDelRegKeyItem>(*script), Add<TXUIDelFolderItem>(*script),
           Add<TXUIDelGroupItem>(*script), Add<TXUICustomItem>(*script)}) {
    TXUndoPlan plan = UndoPlanFor(*item);
    EXPECT_TRUE(plan.Ops.empty()) << item->ClassName();
    EXPECT_TRUE(plan.FlushBefore) << item->ClassName();
  }
  TXUIExecuteItem* copied = Add<TXUIExecuteItem>(*script);
  copied->IsUndo = true;
  for (TXUICustomItem* item : std::initializer_list<TXUICustomItem*>{
           Add<TXUITextItem>(*script), Add<TXUIXIniItem>(*script),
           Add<TXUIFolderSearchVersionItem>(*script), copied}) {
    TXUndoPlan plan = UndoPlanFor(*item);
    EXPECT_TRUE(plan.Ops.empty()) << item->ClassName();
    EXPECT_FALSE(plan.FlushBefore) << item->ClassName();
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
    // Every record the item made, as the run files them (a write into a folder it made, a
    // value below a key it made, hands back more than one).
    std::vector<TXOwn<TXUICustomItem>> records;
    if (undo) records.push_back(std::move(undo));
    for (TXOwn<TXUICustomItem>& more : item->TakeMoreUndo()) records.push_back(std::move(more));
    std::vector<const TXUICustomItem*> filed;
    for (const auto& r : records) filed.push_back(r.get());
    const int where =
        records.empty() ? kFiledNowhere : item->Section == isTemp ? kFiledTemporary : 0;
    EXPECT_TRUE(journal.AfterItem(i, filed, where));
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
    EXPECT_EQ(RemoveRecorded(*saved, {}), TXRemoval::Complete);
    EXPECT_EQ(saved->Items->Count(), 0);
    EXPECT_EQ(WithoutKeys(Snapshot(dir_.Path())), before) << "the uninstall left something";
  }
}

// The same installation removed by the uninstaller and, after a removal cut off right after its
// journal began, by recovery: both end the same way and leave the same machine and the same log.
// A folder made above the product's files that others use now stays without being a failure; a
// folder the installation made that holds another's file stays and is kept in the log by both.
TEST_F(JournalTest, TheUninstallerAndTheRecoveryOfACutRemovalEndAlike) {
  const std::string install = InstallSession().InstallFolder;
  const std::string log = install + "uninstall.log";
  struct Outcome {
    bool removed = false;
    std::vector<std::string> kept;  // the records left in the log, "" when it is gone
    TState state;
  };
  // The state without times: each case makes its files anew.
  const auto timeless = [](TState State) {
    for (auto& [name, entry] : State) entry = entry.substr(0, entry.find(" | mtime "));
    return State;
  };
  const auto keptRecords = [&] {
    std::vector<std::string> out;
    if (!fs::exists(log)) return out;
    TXOwn<TXUndo> left = New<TXUndo>();
    EXPECT_TRUE(LoadUndoLog(log, left.get()));
    for (int i = 0; i < left->Items->Count(); ++i)
      out.push_back(std::string(left->Items->Items(i)->ClassName()) + " " +
                    left->Items->Items(i)->GetDisplayText());
    return out;
  };
  // A logging application with files in folders the run makes (<install>, <install>data/).
  const auto installed = [&](const std::function<void()>& Change) {
    TQvRegistry().DeleteKey(kUninstallKey);
    fs::remove_all(dir_.Path());
    fs::create_directories(dir_.Path());
    TXOwn<TXInstall> script = New<TXInstall>();
    TXUIAppItem* app = script->AppItems->Add();
    app->optSaveLog = true;
    app->Title = "Tervik Journal";
    app->LogTitle = "TervikJournal";
    app->UIExe = "/opt/tervik/tervik-uninstall";
    app->UILog = "<install>uninstall.log";
    AddPayload(*script, "<install>data/a.txt", "a");
    AddPayload(*script, "<install>b.txt", "b");
    Add<TXUIFolderItem>(*script)->FolderName = "<install>cache";
    ASSERT_TRUE(RunInstall(*script, {}));
    ASSERT_TRUE(fs::exists(log));
    Change();
  };
  const struct {
    const char* name;
    std::function<void()> change;
    bool removed;
  } cases[] = {
      {"as installed", [] {}, true},
      {"another's file in the install folder",
       [&] { WriteFileBytes(install + "notes-of-another.txt", "theirs"); }, true},
      {"another's file in a folder the installation made",
       [&] { WriteFileBytes(install + "cache/notes-of-another.txt", "theirs"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome tool, recovery;
    ASSERT_NO_FATAL_FAILURE(installed(c.change));
    const testsupport::TProgramResult run =
        testsupport::RunProgram({UNINSTALL_PATH, "/file:" + log, "--yes"});
    tool.removed = run.exitCode == 0;
    tool.kept = keptRecords();
    tool.state = timeless(Snapshot(dir_.Path()));
    EXPECT_TRUE(JournalFiles().empty()) << run.err;

    ASSERT_NO_FATAL_FAILURE(installed(c.change));
    {
      TXOwn<TXUndo> loaded = New<TXUndo>();
      ASSERT_TRUE(LoadUndoLog(log, loaded.get()));
      TXUninstallJournal cut;  // dropped without Finish, as a killed uninstaller leaves it
      ASSERT_TRUE(cut.BeginPass(UndoLogKeys(*loaded, log), log, *loaded));
    }
    const TXRecoveryReport report = RecoverInterrupted({}, TXRecoverMode::Rollback, {});
    EXPECT_EQ(report.Journals, 1);
    recovery.removed = !report.Failed;
    recovery.kept = keptRecords();
    recovery.state = timeless(Snapshot(dir_.Path()));
    EXPECT_TRUE(JournalFiles().empty());

    EXPECT_EQ(tool.removed, c.removed) << run.err;
    EXPECT_EQ(recovery.removed, tool.removed);
    EXPECT_EQ(recovery.kept, tool.kept);
    EXPECT_EQ(recovery.state, tool.state);
    EXPECT_EQ(tool.kept.empty(), c.removed) << "a log is kept exactly when something is left";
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

// Journals are private: the folder 0700, each journal 0600, whatever the umask. A journal that is
// not ours (writable by the group or by others, a symbolic link, another user's) is refused with
// a line that names it, its owner and its mode, and nothing it says is carried out; once it is
// ours again it is recovered.
TEST_F(JournalTest, AJournalThatIsNotOursIsRefusedAndRunsNothing) {
  const TState before = Snapshot(dir_.Path());
  const mode_t umask = ::umask(0);
  {
    TXOwn<TXInstall> script;
    CutRun(dir_.Path(), 4, false, script);
  }
  ::umask(umask);
  ASSERT_EQ(JournalFiles().size(), 1u);
  const std::string journal = JournalFiles().front();
  struct stat st {};
  ASSERT_EQ(::stat(JournalFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const TState cutOff = Snapshot(dir_.Path());
  ASSERT_NE(cutOff, before);

  testsupport::TempDir elsewhere;
  const std::string moved = (elsewhere.Path() / "real.journal").string();
  struct Forgery {
    const char* name;
    const char* shown;  // what the refusal line says
    std::function<void()> forge, undo;
  };
  std::vector<Forgery> forgeries = {
      {"group-writable", "mode 0660", [&] { ::chmod(journal.c_str(), 0660); },
       [&] { ::chmod(journal.c_str(), 0600); }},
      {"writable by others", "mode 0602", [&] { ::chmod(journal.c_str(), 0602); },
       [&] { ::chmod(journal.c_str(), 0600); }},
      {"a symbolic link to a journal of ours", "a symbolic link",
       [&] {
         fs::rename(journal, moved);
         fs::create_symlink(moved, journal);
       },
       [&] {
         fs::remove(journal);
         fs::rename(moved, journal);
       }},
  };
  if (::geteuid() == 0) {
    forgeries.push_back({"another user's", "(uid 4242)",
                         [&] { ASSERT_EQ(::chown(journal.c_str(), 4242, 4242), 0); },
                         [&] { ASSERT_EQ(::chown(journal.c_str(), 0, 0), 0); }});
  }
  for (const Forgery& f : forgeries) {
    SCOPED_TRACE(f.name);
    f.forge();
    TXRecoveryReport report = RecoverInterrupted({}, TXRecoverMode::Rollback, {});
    EXPECT_EQ(report.Refused, 1);
    EXPECT_EQ(report.Journals, 0);
    ASSERT_EQ(report.Lines.size(), 1u);
    EXPECT_NE(report.Lines[0].find(journal), std::string::npos) << report.Lines[0];
    EXPECT_NE(report.Lines[0].find(f.shown), std::string::npos) << report.Lines[0];
    EXPECT_NE(report.Lines[0].find("owner"), std::string::npos) << report.Lines[0];
    EXPECT_EQ(Snapshot(dir_.Path()), cutOff) << "a refused journal was carried out";
    EXPECT_TRUE(fs::exists(fs::symlink_status(journal))) << "a refused journal was removed";
    f.undo();
  }

  TXRecoveryReport report = RecoverInterrupted({}, TXRecoverMode::Rollback, {});
  EXPECT_EQ(report.Journals, 1);
  EXPECT_EQ(report.Refused, 0);
  EXPECT_EQ(Snapshot(dir_.Path()), before);
  EXPECT_TRUE(JournalFiles().empty());
}

// An undo log is carried out like a script: one that is not ours is not even read. The refusal
// names the file, its owner and its mode.
TEST_F(JournalTest, AnUndoLogThatIsNotOursIsRefused) {
  const std::string victim = (dir_.Path() / "victim.txt").string();
  WriteFileBytes(victim, "mine");
  const std::string log = (dir_.Path() / "forged.log").string();
  TXOwn<TXUndo> forged = New<TXUndo>();
  TXOwn<TXUIDelFileItem> record = New<TXUIDelFileItem>();
  record->FileName = victim;
  forged->Items->Add(record.release());
  ASSERT_TRUE(SaveUndoLogFile(log, forged.get()));

  const std::string link = (dir_.Path() / "link.log").string();
  fs::create_symlink(log, link);
  const struct {
    const char* name;
    std::string file;
    unsigned mode;
    const char* shown;
  } cases[] = {
      {"group-writable", log, 0664, "mode 0664"},
      {"writable by others", log, 0646, "mode 0646"},
      {"a symbolic link", link, 0644, "a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(log.c_str(), c.mode);
    TXOwn<TXUndo> loaded = New<TXUndo>();
    EXPECT_FALSE(LoadUndoLog(c.file, loaded.get()));
    EXPECT_EQ(GetErrorCode(), XErr::FileOpen);
    EXPECT_NE(GetErrorText().find(c.file), std::string::npos) << GetErrorText();
    EXPECT_NE(GetErrorText().find(c.shown), std::string::npos) << GetErrorText();
    EXPECT_EQ(loaded->Items->Count(), 0);
  }
  ::chmod(log.c_str(), 0644);
  TXOwn<TXUndo> loaded = New<TXUndo>();
  ASSERT_TRUE(LoadUndoLog(log, loaded.get()));
  EXPECT_EQ(loaded->Items->Count(), 1);
  EXPECT_EQ(ReadFileBytes(victim), "mine");
}

}  // namespace
