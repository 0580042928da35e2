// The folder, file, group and shortcut items on real files in the sandboxed HOME: overwrite
// rules and their questions (answered by scripted answers through the message hooks), safe
// writes, the pattern walks, groups and shortcuts in the shell folders, undo records and the
// stored form of the kinds.
#include "install/fileitems.h"
#include "framework/qvregistry.h"
#include "locale/aplocale.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/datetime.h"
#include "framework/errors.h"
#include "install/script.h"
#include "install/session.h"
#include "install/undoops.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "persistence/xmldoc.h"
#include "platform/files.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// ---------------------------------------------------------------------------------------------
// Helpers.

// A minimal ELF64 file carrying our version note, so that FileVersionOf reads v.
std::string ElfWithVersion(const FileVersion& v) {
  std::string b(0x68 + 2 * 64, '\0');
  auto put = [&](size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
  };
  b.replace(0, 7,
            std::string("\x7f"
                        "ELF\x02\x01\x01",
                        7));
  put(0x10, 2, 2);               // executable
  put(0x12, 62, 2);              // machine
  put(0x14, 1, 4);               // version
  put(0x28, 0x68, 8);            // section table
  put(0x34, 64, 2);              // header size
  put(0x3A, 64, 2);              // section entry size
  put(0x3C, 2, 2);               // two sections: null and the note
  put(0x40, 7, 4);               // name size ("Tervik" and its zero)
  put(0x44, 16, 4);              // four numbers
  put(0x48, 1, 4);               // type
  b.replace(0x4C, 6, "Tervik");  // name, padded to 0x54
  put(0x54, v.Major, 4);
  put(0x58, v.Minor, 4);
  put(0x5C, v.Release, 4);
  put(0x60, v.Build, 4);
  const size_t entry = 0x68 + 64;
  put(entry + 4, 7, 4);        // SHT_NOTE
  put(entry + 0x18, 0x40, 8);  // offset
  put(entry + 0x20, 0x24, 8);  // size
  put(entry + 0x30, 4, 8);     // alignment
  return b;
}

// A local date-time from its fields.
TDateTime Local(int y, int mo, int d, int h, int mi, int s) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return DateTimeFromTm(t);
}

constexpr double kSecond = 1.0 / 86400.0;
const TDateTime kNoon = Local(2021, 6, 15, 12, 34, 56);

std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

struct TAsked {
  std::string Text, Caption;
  const TXClass* Row = nullptr;
  int32_t DefaultTag = 0;
  int32_t Icon = 0;
};

struct TQueried {
  std::string Caption, Prompt, Initial;
};

// Every test: a fresh folder, a fresh session, test words for the questions and hooks that
// record each question before the console handler takes the next scripted answer.
class FileItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSession() = TXInstallSession{};
    ClearError();
    Lg()->Clear();
    Lg()->AddWord(fileword::ConfirmCaption, "Replace");
    Lg()->AddWord(fileword::ConfirmText, "replace [%s] v[%s] d[%s]");
    Lg()->AddWord(fileword::NewFileText, "new v[%s] d[%s]");
    Lg()->AddWord(fileword::ExistsCaption, "Exists");
    Lg()->AddWord(fileword::ExistsText, "exists [%s] v[%s] d[%s]|");
    Lg()->AddWord(fileword::RenameCaption, "Rename file");
    Lg()->AddWord(fileword::RenamePrompt, "New name:");
    SetMessageConsole(
        {[] { return false; }, [](std::string&) { return false; }, [](std::string_view) {}});
    SetMessageBoxHandler([this](TXMessageRequest& r) {
      asked_.push_back({r.Text, r.Caption, r.ButtonRow, r.DefaultTag, r.Icon.Id});
      return ConsoleMessageBox(r);
    });
    SetInputQueryHandler([this](const std::string& c, const std::string& p, std::string& v) {
      queried_.push_back({c, p, v});
      return ConsoleInputQuery(c, p, v);
    });
  }
  void TearDown() override {
    EXPECT_EQ(ScriptedAnswersLeft(), 0u) << "a scripted answer was not asked for";
    SetScriptedAnswers({});
    SetMessageBoxHandler({});
    SetInputQueryHandler({});
    SetMessageConsole({});
    FreeLanguageTable();
    InstallSession() = TXInstallSession{};
  }

  std::string P(const std::string& rel) const { return (dir_.Path() / rel).string(); }
  // Writes a file dated at a local date-time (0: now).
  std::string Put(const std::string& rel, const std::string& bytes, TDateTime date = 0) {
    fs::create_directories((dir_.Path() / rel).parent_path());
    WriteFileBytes(dir_.Path() / rel, bytes);
    if (date != 0) {
      EXPECT_TRUE(platform::SetFileTime(P(rel), LocalDateTimeToUnix(date)));
    }
    return P(rel);
  }
  std::string Read(const std::string& rel) const { return ReadFileBytes(dir_.Path() / rel); }

  testsupport::TempDir dir_;
  std::vector<TAsked> asked_;
  std::vector<TQueried> queried_;
};

// The fields every undo record carries, and its class.
void ExpectUndoRecord(const TXUICustomItem* undo, const TXUICustomItem& creator,
                      const TXClass& cls) {
  ASSERT_NE(undo, nullptr);
  EXPECT_EQ(&undo->ClassType(), &cls);
  EXPECT_EQ(undo->ErrorOptions, eoIgnore);
  EXPECT_EQ(undo->Section, creator.Section);
  EXPECT_EQ(undo->Component, creator.Component);
  EXPECT_EQ(undo->GetLgID(), creator.GetLgID());
  EXPECT_EQ(undo->Condition, TXUIConditions{cdAlways});
  EXPECT_TRUE(undo->IsUndo);
  EXPECT_FALSE(undo->SaveUndo);
  EXPECT_EQ(undo->LogIdx, 0);
}

// A creator whose copied fields differ from the record's own defaults.
template <class T>
TXOwn<T> Creator() {
  TXOwn<T> item = New<T>();
  item->SaveUndo = true;
  item->ErrorOptions = eoAbort;
  item->Component = 3;
  item->SetLgID(1050);
  item->LogIdx = 2;
  item->Condition = TXUIConditions{cdNotReinstall};
  return item;
}

// The records of one Execute in filing order: the one handed back, then the others.
std::vector<TXOwn<TXUICustomItem>> AllRecords(TXUICustomItem& item, TXOwn<TXUICustomItem>& undo) {
  std::vector<TXOwn<TXUICustomItem>> records;
  if (undo) records.push_back(std::move(undo));
  for (TXOwn<TXUICustomItem>& more : item.TakeMoreUndo()) records.push_back(std::move(more));
  return records;
}

// "Class:Path" of each record (folders and files).
std::vector<std::string> Describe(const std::vector<TXOwn<TXUICustomItem>>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    std::string path;
    if (auto* folder = dynamic_cast<const TXUIFolderItem*>(r.get())) path = folder->FolderName;
    if (auto* file = dynamic_cast<const TXUICustomFileItem*>(r.get())) path = file->FileName;
    out.push_back(std::string(r->ClassName()) + ":" + path);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// IsNewerRelease and MayOverwrite.

TEST(FileRulesTest, IsNewerReleaseTable) {
  struct Case {
    const char *e, *p, *n;
    bool newer;
  };
  const Case cases[] = {
      {"5.3.1.100", "", "5.3.2.90", false},  // same major.minor, higher release, lower build
      {"5.3.1.100", "", "5.3.2.100", true},  // higher release, same build
      {"5.3.1.100", "", "5.4.0.0", true},    // higher minor
      {"5.3.1.100", "", "6.0.0.0", true},    // higher major
      {"5.3.1.100", "", "5.2.9.999", false},
      {"5.3.1.100", "", "5.3.1.101", true},  // same release: a higher build
      {"5.3.1.100", "", "5.3.1.100", false},
      {"5.3.2.10", "", "5.3.3.5", false},
      // E above the protected release: releases decide.
      {"5.3.2.10", "5.3.0.0", "5.3.3.5", true},
      {"5.3.1.5", "5.3.0.0", "5.3.2.1", true},
      {"5.3.2.10", "5.3.0.0", "5.3.1.50", false},
      {"5.3.1.5", "5.3.0.0", "5.3.1.5", true},  // same release: N >= E
      {"5.3.1.5", "5.3.0.0", "5.3.1.4", false},
      // E not above P (build compared first): the plain rule.
      {"5.3.2.10", "5.3.0.20", "5.3.3.5", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsNewerRelease(FileVersion::FromText(c.e), FileVersion::FromText(c.p),
                             FileVersion::FromText(c.n)),
              c.newer)
        << c.e << " / " << c.p << " / " << c.n;
}

TEST_F(FileItemsTest, MayOverwriteByOptions) {
  struct Case {
    const char* what;
    TXUIFileOptions options;
    const char* existing;  // version of the existing file; "" for none
    TDateTime existingDate;
    const char* protect;  // nullptr: none
    const char* incoming;
    TDateTime newDate;
    std::vector<std::string> answers;
    bool overwrite;
    size_t questions;
  };
  const Case cases[] = {
      {"none", optfNone, "", kNoon, nullptr, "", kNoon, {}, true, 0},
      {"fail if exists", optfFailIfExists, "", kNoon, nullptr, "", kNoon, {}, false, 0},
      {"confirm: yes", optfConfirmOverwrite, "", kNoon, nullptr, "", kNoon, {"Yes"}, true, 1},
      {"confirm: no", optfConfirmOverwrite, "", kNoon, nullptr, "", kNoon, {"No"}, false, 1},
      {"newer: dates equal", optfIfNewer, "", kNoon, nullptr, "", kNoon, {}, true, 0},
      {"newer: new one second earlier",
       optfIfNewer,
       "",
       kNoon,
       nullptr,
       "",
       kNoon - kSecond,
       {},
       false,
       0},
      {"newer: new one second later",
       optfIfNewer,
       "",
       kNoon,
       nullptr,
       "",
       kNoon + kSecond,
       {},
       true,
       0},
      {"newer: no new date", optfIfNewer, "", kNoon, nullptr, "", 0, {}, true, 0},
      {"newer: only one version, dates decide",
       optfIfNewer,
       "5.3.1.100",
       kNoon,
       nullptr,
       "",
       kNoon - kSecond,
       {},
       false,
       0},
      {"newer: lower build",
       optfIfNewer,
       "5.3.1.100",
       kNoon,
       nullptr,
       "5.3.2.90",
       kNoon,
       {},
       false,
       0},
      {"newer: same build, higher release",
       optfIfNewer,
       "5.3.1.100",
       kNoon,
       nullptr,
       "5.3.2.100",
       kNoon - kSecond,
       {},
       true,
       0},
      {"newer: higher minor",
       optfIfNewer,
       "5.3.1.100",
       kNoon,
       nullptr,
       "5.4.0.0",
       kNoon,
       {},
       true,
       0},
      {"newer: protected release",
       optfIfNewer,
       "5.3.1.5",
       kNoon,
       "5.3.0.0",
       "5.3.2.1",
       kNoon,
       {},
       true,
       0},
      {"newer: protected release changes the answer",
       optfIfNewer,
       "5.3.2.10",
       kNoon,
       "5.3.0.0",
       "5.3.3.5",
       kNoon,
       {},
       true,
       0},
      {"newer: without it", optfIfNewer, "5.3.2.10", kNoon, "", "5.3.3.5", kNoon, {}, false, 0},
      {"confirm if older: newer", optfConfirmIfOlder, "", kNoon, nullptr, "", kNoon, {}, true, 0},
      {"confirm if older: older, yes",
       optfConfirmIfOlder,
       "5.3.1.100",
       kNoon,
       nullptr,
       "5.3.2.90",
       kNoon,
       {"Yes"},
       true,
       1},
      {"confirm if older: older, no",
       optfConfirmIfOlder,
       "",
       kNoon,
       nullptr,
       "",
       kNoon - kSecond,
       {"No"},
       false,
       1},
      {"rename: overwrite", optfRename, "", kNoon, nullptr, "", kNoon, {"Overwrite"}, true, 1},
      {"rename: cancel", optfRename, "", kNoon, nullptr, "", kNoon, {"Cancel"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asked_.clear();
    const std::string old =
        *c.existing ? ElfWithVersion(FileVersion::FromText(c.existing)) : std::string("old");
    std::string path = Put("target.bin", old, c.existingDate);
    const std::string original = path;
    std::string incoming = c.incoming, protect = c.protect ? c.protect : "";
    SetScriptedAnswers(c.answers);
    EXPECT_EQ(MayOverwrite(c.options, path, c.protect ? &protect : nullptr, &incoming, c.newDate),
              c.overwrite);
    EXPECT_EQ(asked_.size(), c.questions);
    EXPECT_EQ(path, original);
    EXPECT_EQ(Read("target.bin"), old);  // only asked, never written
  }
  // A missing target: yes, without a question, whatever the options.
  asked_.clear();
  for (TXUIFileOptions o : {optfFailIfExists, optfConfirmOverwrite, optfRename}) {
    std::string path = P("missing.bin");
    EXPECT_TRUE(MayOverwrite(o, path, nullptr, nullptr, 0));
  }
  EXPECT_EQ(asked_.size(), 0u);
}

TEST_F(FileItemsTest, QuestionsNameTheFilesAndTheirVersions) {
  const std::string path =
      Put("app.bin", ElfWithVersion(FileVersion::FromText("5.3.1.100")), kNoon);
  const std::string version = "5.3.0";
  SetScriptedAnswers({"No", "Cancel"});
  std::string target = path;
  EXPECT_FALSE(MayOverwrite(optfConfirmIfOlder, target, nullptr, &version, kNoon + kSecond));
  EXPECT_FALSE(MayOverwrite(optfRename, target, nullptr, &version, kNoon + kSecond));
  ASSERT_EQ(asked_.size(), 2u);

  const std::string existingDate = FormatLocalDateTime(kNoon);
  const std::string newDate = FormatLocalDateTime(kNoon + kSecond);
  EXPECT_NE(existingDate.find("12:34:56"), std::string::npos) << existingDate;
  EXPECT_NE(existingDate, newDate);

  EXPECT_EQ(asked_[0].Text, "replace [" + path + "] v[5.3.1.100] d[" + existingDate +
                                "]\r\nnew v[5.3.0.0] d[" + newDate + "]");
  EXPECT_EQ(asked_[0].Caption, "Replace");
  EXPECT_EQ(asked_[0].Row, &TXCmdYesNo::StaticClass());
  EXPECT_EQ(asked_[0].DefaultTag, kTagYes);
  EXPECT_EQ(asked_[0].Icon, kIconQuestion);

  EXPECT_EQ(asked_[1].Text, "exists [" + path + "] v[5.3.1.100] d[" + existingDate +
                                "]|new v[5.3.0.0] d[" + newDate + "]");
  EXPECT_EQ(asked_[1].Caption, "Exists");
  EXPECT_EQ(asked_[1].Row, &TXCmdRenameOverwriteCancel::StaticClass());
  EXPECT_EQ(asked_[1].DefaultTag, kTagOK);
  EXPECT_TRUE(queried_.empty());
}

TEST_F(FileItemsTest, RenameAsksUntilTheNameIsFreeOrCancelled) {
  const std::string path = Put("a.txt", "a");
  Put("taken.txt", "t");

  // A taken name, then a free one: the target moves to the free name in the same folder.
  SetScriptedAnswers({"Rename", "=taken.txt", "=free.txt"});
  std::string target = path;
  EXPECT_TRUE(MayOverwrite(optfRename, target, nullptr, nullptr, 0));
  EXPECT_EQ(target, P("free.txt"));
  ASSERT_EQ(queried_.size(), 2u);
  EXPECT_EQ(queried_[0].Caption, "Rename file");
  EXPECT_EQ(queried_[0].Prompt, "New name:");
  EXPECT_EQ(queried_[0].Initial, "a.txt");
  EXPECT_EQ(queried_[1].Initial, "taken.txt");

  // A taken name, then cancel: false, and the item writes nothing.
  queried_.clear();
  TXOwn<TXUITextFileItem> item = New<TXUITextFileItem>();
  item->FileName = path;
  item->Options = optfRename;
  item->Contents = "new";
  item->SaveUndo = true;
  SetScriptedAnswers({"Rename", "=taken.txt", "cancel"});
  TXOwn<TXUICustomItem> undo;
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(undo, nullptr);
  EXPECT_EQ(queried_.size(), 2u);
  EXPECT_EQ(FilesBelow(dir_.Path()), (std::vector<std::string>{"a.txt", "taken.txt"}));
  EXPECT_EQ(Read("a.txt"), "a");
  EXPECT_EQ(Read("taken.txt"), "t");
}

TEST_F(FileItemsTest, OverwritingClearsReadOnly) {
  std::string path = Put("ro.txt", "old");
  ASSERT_TRUE(platform::SetReadOnly(path, true));
  std::string refused = path;
  EXPECT_FALSE(MayOverwrite(optfFailIfExists, refused, nullptr, nullptr, 0));
  EXPECT_TRUE(platform::IsReadOnly(path));
  EXPECT_TRUE(MayOverwrite(optfNone, path, nullptr, nullptr, 0));
  EXPECT_FALSE(platform::IsReadOnly(path));
}

// ---------------------------------------------------------------------------------------------
// Payload and text files.

TEST_F(FileItemsTest, PayloadIsWrittenDatedAndUndone) {
  TXOwn<TXUIFileItem> item = Creator<TXUIFileItem>();
  item->FileName = P("sub/dir/app");
  item->Data->DataStream->Assign(
      "\x7f"
      "ELF payload",
      11);
  item->Data->TimeStamp = kNoon;
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(Read("sub/dir/app"), std::string("\x7f"
                                             "ELF payload",
                                             11));
  EXPECT_EQ(FileDateOf(P("sub/dir/app")), kNoon);
  EXPECT_EQ(fs::status(P("sub/dir/app")).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);  // a program
  // The folders the write made go first (removed when empty), then the file.
  {
    std::vector<TXOwn<TXUICustomItem>> records = AllRecords(*item, undo);
    EXPECT_EQ(Describe(records),
              (std::vector<std::string>{"TXUIDelEmptyFolderItem:" + P("sub"),
                                        "TXUIDelEmptyFolderItem:" + P("sub/dir"),
                                        "TXUIDelFileItem:" + P("sub/dir/app")}));
    for (const auto& r : records) ExpectUndoRecord(r.get(), *item, r->ClassType());
  }

  // Without SaveUndo no record; a plain payload is not executable.
  item->SaveUndo = false;
  item->FileName = P("data.txt");
  item->Data->DataStream->Assign("text", 4);
  item->Data->TimeStamp = 0;
  undo.reset();
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(undo, nullptr);
  EXPECT_EQ(fs::status(P("data.txt")).permissions() & fs::perms::owner_exec, fs::perms::none);

  // The undo record removes the file.
  TXOwn<TXUICustomItem> none;
  EXPECT_TRUE(MakeDelFileUndo(*item, P("sub/dir/app"))->Execute(none));
  EXPECT_FALSE(fs::exists(P("sub/dir/app")));
}

TEST_F(FileItemsTest, PayloadUnderTheUsersNewNameIsWhatTheUndoRecordNames) {
  Put("app.dat", "existing");
  TXOwn<TXUIFileItem> item = Creator<TXUIFileItem>();
  item->FileName = P("app.dat");
  item->Options = optfRename;
  item->Data->DataStream->Assign("payload", 7);
  SetScriptedAnswers({"Rename", "=app-new.dat"});
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(Read("app.dat"), "existing");
  EXPECT_EQ(Read("app-new.dat"), "payload");
  ExpectUndoRecord(undo.get(), *item, TXUIDelFileItem::StaticClass());
  EXPECT_EQ(static_cast<TXUIDelFileItem*>(undo.get())->FileName, P("app-new.dat"));
}

TEST_F(FileItemsTest, FailedPayloadWriteLeavesNoPartialFile) {
  TXOwn<TXUIFileItem> item = New<TXUIFileItem>();
  item->Data->DataStream->Assign("payload", 7);
  TXOwn<TXUICustomItem> undo;

  // The target is a folder with something in it: nothing can take its place.
  Put("busy/inside.txt", "inside");
  item->FileName = P("busy");
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(GetErrorCode(), XErr::WriteFile);
  EXPECT_EQ(GetErrorText(), P("busy"));

  // An existing file whose temporary sibling cannot be made (its name would be too long): the
  // old file stays whole.
  const std::string longName(250, 'n');
  Put(longName, "old contents");
  item->FileName = P(longName);
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(GetErrorCode(), XErr::WriteFile);
  EXPECT_EQ(Read(longName), "old contents");

  EXPECT_EQ(undo, nullptr);
  EXPECT_EQ(FilesBelow(dir_.Path()), (std::vector<std::string>{"busy/inside.txt", longName}));
}

TEST_F(FileItemsTest, TextFileIsWrittenAsItIs) {
  // optfIfNewer has nothing to compare for a text: an existing, newer file is overwritten.
  Put("readme.txt", "old", Local(2099, 1, 1, 0, 0, 0));
  TXOwn<TXUITextFileItem> item = Creator<TXUITextFileItem>();
  item->FileName = P("readme.txt");
  item->Options = optfIfNewer;
  item->Contents = "Grüße\r\nline 2";
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(Read("readme.txt"), "Grüße\r\nline 2");  // no byte-order mark
  ExpectUndoRecord(undo.get(), *item, TXUIDelFileItem::StaticClass());
  EXPECT_EQ(static_cast<TXUIDelFileItem*>(undo.get())->FileName, P("readme.txt"));

  // A failed write records error 30 with the path.
  Put("dir/x", "x");
  item->FileName = P("dir");
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(GetErrorCode(), XErr::WriteFile);
  EXPECT_EQ(GetErrorText(), P("dir"));
}

// ---------------------------------------------------------------------------------------------
// Single-file copy, rename, delete.

TEST_F(FileItemsTest, CopyFileKeepsTheDateAndFollowsARename) {
  Put("src/a.txt", "A", kNoon);
  TXOwn<TXUICopyFileItem> item = Creator<TXUICopyFileItem>();
  item->SourceName = P("src/a.txt");
  item->FileName = P("dst/deep/a.txt");
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(Read("dst/deep/a.txt"), "A");
  EXPECT_EQ(FileDateOf(P("dst/deep/a.txt")), kNoon);
  EXPECT_EQ(Describe(AllRecords(*item, undo)),
            (std::vector<std::string>{"TXUIDelEmptyFolderItem:" + P("dst"),
                                      "TXUIDelEmptyFolderItem:" + P("dst/deep"),
                                      "TXUIDelFileItem:" + P("dst/deep/a.txt")}));

  // optfIfNewer: the copy's date equals the source's, so the same copy goes again; an older
  // source does not replace it.
  item->Options = optfIfNewer;
  EXPECT_TRUE(item->Execute(undo));
  Put("src/a.txt", "older", kNoon - kSecond);
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(Read("dst/deep/a.txt"), "A");

  // After the user's rename FileName is the new name.
  item->Options = optfRename;
  SetScriptedAnswers({"Rename", "=b.txt"});
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(item->FileName, P("dst/deep/b.txt"));
  EXPECT_EQ(Read("dst/deep/b.txt"), "older");
  EXPECT_EQ(static_cast<TXUIDelFileItem*>(undo.get())->FileName, P("dst/deep/b.txt"));

  // A missing source: false, no error code.
  item->SourceName = P("src/none.txt");
  item->FileName = P("dst/none.txt");
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(GetErrorCode(), 0);
}

TEST_F(FileItemsTest, RenameFileReplacesTheTarget) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  TXOwn<TXUIRenameFileItem> item = New<TXUIRenameFileItem>();
  item->SaveUndo = true;
  item->SourceName = P("a.txt");
  item->FileName = P("b.txt");
  item->Options = optfFailIfExists;
  TXOwn<TXUICustomItem> undo;
  EXPECT_FALSE(item->Execute(undo));
  item->Options = optfNone;
  EXPECT_TRUE(item->Execute(undo));
  EXPECT_EQ(undo, nullptr);  // a rename leaves no undo record
  EXPECT_EQ(FilesBelow(dir_.Path()), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(Read("b.txt"), "A");
  // Onto itself: nothing is lost.
  item->SourceName = P("b.txt");
  EXPECT_TRUE(item->Execute(undo));
  EXPECT_EQ(Read("b.txt"), "A");
}

TEST_F(FileItemsTest, DeleteFileEx) {
  Put("help/x.HLP", "h");
  Put("help/x.GID", "g");
  Put("help/x.FTS", "f");
  Put("help/y.txt", "y");
  Put("help/y.GID", "g");
  EXPECT_TRUE(DeleteFileEx(P("help/x.HLP")));
  EXPECT_EQ(FilesBelow(P("help")), (std::vector<std::string>{"y.GID", "y.txt"}));
  // Lower-case extension too; a missing help file still takes its companions along.
  Put("help/z.gid", "g");
  EXPECT_TRUE(DeleteFileEx(P("help/z.hlp")));
  EXPECT_FALSE(fs::exists(P("help/z.gid")));
  // Only help files have companions.
  EXPECT_TRUE(DeleteFileEx(P("help/y.txt")));
  EXPECT_TRUE(fs::exists(P("help/y.GID")));
  // Missing: true. Read-only: deleted. A folder: false.
  EXPECT_TRUE(DeleteFileEx(P("help/missing.txt")));
  std::string ro = Put("ro.txt", "r");
  platform::SetReadOnly(ro, true);
  EXPECT_TRUE(DeleteFileEx(ro));
  EXPECT_FALSE(fs::exists(ro));
  EXPECT_FALSE(DeleteFileEx(P("help")));
  EXPECT_TRUE(fs::is_directory(P("help")));

  TXOwn<TXUIDelFileItem> item = New<TXUIDelFileItem>();
  item->FileName = P("help/y.GID");
  TXOwn<TXUICustomItem> undo;
  EXPECT_TRUE(item->Execute(undo));
  EXPECT_FALSE(fs::exists(P("help/y.GID")));
}

// ---------------------------------------------------------------------------------------------
// Files by patterns.

TEST_F(FileItemsTest, CopyFilesWithTwoPatterns) {
  Put("src/a.txt", "a");
  Put("src/b.dat", "b");
  Put("src/c.bin", "c");
  Put("src/sub/d.txt", "d");
  Put("src/sub/e.bin", "e");
  Put("src/sub/deeper/f.dat", "f");

  struct Case {
    bool subFolders;
    std::vector<std::string> copied;
    std::vector<std::string> created;  // in the order made: subfolders first
  };
  const Case cases[] = {
      {false, {"a.txt", "b.dat"}, {"a.txt", "b.dat"}},
      {true,
       {"a.txt", "b.dat", "sub/d.txt", "sub/deeper/f.dat"},
       {"sub/deeper/f.dat", "sub/d.txt", "a.txt", "b.dat"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subFolders);
    fs::remove_all(P("dst"));
    TXOwn<TXUICopyFilesItem> item = Creator<TXUICopyFilesItem>();
    item->SourceFolder = P("src");
    item->FolderName = P("dst");
    item->Filter = "*.txt;*.dat";
    item->IncludeSubFolders = c.subFolders;
    TXOwn<TXUICustomItem> undo;
    ASSERT_TRUE(item->Execute(undo));
    EXPECT_EQ(FilesBelow(P("dst")), c.copied);
    EXPECT_EQ(Read("dst/a.txt"), "a");
    EXPECT_EQ(item->GetDisplayText(), P("dst") + "*.txt;*.dat");

    // One record per folder made (outermost first), then one per file created.
    std::vector<TXOwn<TXUICustomItem>> records;
    records.push_back(std::move(undo));
    for (TXOwn<TXUICustomItem>& more : item->TakeMoreUndo()) records.push_back(std::move(more));
    std::vector<std::string> named;
    for (const TXOwn<TXUICustomItem>& record : records) {
      ExpectUndoRecord(record.get(), *item,
                       record->InheritsFrom(TXUIDelFolderItem::StaticClass())
                           ? TXUIDelFolderItem::StaticClass()
                           : TXUIDelFileItem::StaticClass());
      named.push_back(record->GetDisplayText());
    }
    std::vector<std::string> expected = {P("dst")};
    if (c.subFolders) {
      expected.push_back(P("dst/sub"));
      expected.push_back(P("dst/sub/deeper"));
    }
    for (const std::string& file : c.created) expected.push_back(P("dst/" + file));
    EXPECT_EQ(named, expected);
    // Replayed last first, the records remove the copies and then the folders.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      TXOwn<TXUICustomItem> none;
      EXPECT_TRUE((*it)->Execute(none)) << (*it)->GetDisplayText();
    }
    EXPECT_FALSE(fs::exists(P("dst")));
  }
  EXPECT_EQ(FilesBelow(P("src")).size(), 6u);  // the sources stay

  // Into a folder that holds one of the names and a file of the user's: records only for what
  // the copy created, so that its undo leaves both.
  fs::remove_all(P("dst"));
  Put("dst/a.txt", "there before");
  Put("dst/mine.txt", "the user's");
  TXOwn<TXUICopyFilesItem> item = Creator<TXUICopyFilesItem>();
  item->SourceFolder = P("src");
  item->FolderName = P("dst");
  item->Filter = "*.txt;*.dat";
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->GetDisplayText(), P("dst/b.dat"));
  EXPECT_TRUE(item->TakeMoreUndo().empty());
  TXOwn<TXUICustomItem> none;
  EXPECT_TRUE(undo->Execute(none));
  EXPECT_EQ(FilesBelow(P("dst")), (std::vector<std::string>{"a.txt", "mine.txt"}));
  EXPECT_EQ(Read("dst/a.txt"), "a");  // overwritten by the copy; not the undo's to remove
  EXPECT_EQ(FilesBelow(P("src")).size(), 6u);  // the sources stay
}

TEST_F(FileItemsTest, CopyFilesHandlesSubfoldersFirst) {
  Put("src/a.txt", "new a");
  Put("src/sub/b.txt", "new b");
  Put("dst/a.txt", "old a");
  Put("dst/sub/b.txt", "old b");
  TXOwn<TXUICopyFilesItem> item = New<TXUICopyFilesItem>();
  item->SourceFolder = P("src") + "/";
  item->FolderName = P("dst") + "/";
  item->Filter = "*.*";
  item->IncludeSubFolders = true;
  item->Options = optfConfirmOverwrite;
  SetScriptedAnswers({"Yes", "No"});
  TXOwn<TXUICustomItem> undo;
  EXPECT_FALSE(item->Execute(undo));  // one refusal makes the walk false
  EXPECT_EQ(undo, nullptr);
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_NE(asked_[0].Text.find(P("dst/sub/b.txt")), std::string::npos) << asked_[0].Text;
  EXPECT_NE(asked_[1].Text.find(P("dst/a.txt")), std::string::npos) << asked_[1].Text;
  EXPECT_EQ(Read("dst/sub/b.txt"), "new b");
  EXPECT_EQ(Read("dst/a.txt"), "old a");
}

TEST_F(FileItemsTest, RenameFilesChangesExtensions) {
  Put("f/a.txt", "a");
  Put("f/b.TXT", "b");
  Put("f/c.log", "c");
  Put("f/readme", "r");
  Put("f/sub/d.txt", "d");
  Put("f/sub/e.log", "e");

  TXOwn<TXUIRenameFilesItem> item = Creator<TXUIRenameFilesItem>();
  item->FolderName = P("f");
  item->SourceFilter = "*.txt;*.log";
  item->Filter = "*.bak;*.old";
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(undo, nullptr);
  EXPECT_EQ(FilesBelow(P("f")), (std::vector<std::string>{"a.bak", "b.bak", "c.old", "readme",
                                                          "sub/d.txt", "sub/e.log"}));
  EXPECT_EQ(Read("f/a.bak"), "a");

  item->IncludeSubFolders = true;
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_EQ(FilesBelow(P("f")), (std::vector<std::string>{"a.bak", "b.bak", "c.old", "readme",
                                                          "sub/d.bak", "sub/e.old"}));

  // A target pattern without an extension drops it.
  item->SourceFilter = "*.old";
  item->Filter = "*";
  ASSERT_TRUE(item->Execute(undo));
  EXPECT_TRUE(fs::exists(P("f/c")));
  EXPECT_TRUE(fs::exists(P("f/sub/e")));
}

TEST_F(FileItemsTest, RenameFilesWithoutATargetPatternThrowsOnAMatch) {
  Put("f/a.txt", "a");
  TXOwn<TXUIRenameFilesItem> item = New<TXUIRenameFilesItem>();
  item->FolderName = P("f");
  item->Filter = "*.bak";
  TXOwn<TXUICustomItem> undo;
  // The second source pattern matches nothing: no target needed.
  item->SourceFilter = "*.txt;*.none";
  EXPECT_TRUE(item->Execute(undo));
  EXPECT_TRUE(fs::exists(P("f/a.bak")));
  item->SourceFilter = "*.none;*.bak";
  EXPECT_THROW(item->Execute(undo), std::out_of_range);
  EXPECT_TRUE(fs::exists(P("f/a.bak")));
}

// ---------------------------------------------------------------------------------------------
// Folders, groups and shortcuts.

TEST_F(FileItemsTest, FolderItems) {
  TXOwn<TXUIFolderItem> item = Creator<TXUIFolderItem>();
  item->FolderName = P("a/b/c");
  TXOwn<TXUICustomItem> made;
  ASSERT_TRUE(item->Execute(made));
  EXPECT_TRUE(fs::is_directory(P("a/b/c")));
  // The folders made above it are recorded first (outermost first), so that the replay, last
  // filed first, removes the folder, then each of them that is empty.
  std::vector<TXOwn<TXUICustomItem>> records = AllRecords(*item, made);
  EXPECT_EQ(Describe(records),
            (std::vector<std::string>{"TXUIDelEmptyFolderItem:" + P("a"),
                                      "TXUIDelEmptyFolderItem:" + P("a/b"),
                                      "TXUIDelFolderItem:" + P("a/b/c")}));
  for (const auto& r : records) ExpectUndoRecord(r.get(), *item, r->ClassType());
  TXOwn<TXUICustomItem> undo = std::move(records.back());

  // The folder of an item that made nothing else has one record, as always.
  TXOwn<TXUICustomItem> again;
  ASSERT_TRUE(item->Execute(again));
  EXPECT_EQ(Describe(AllRecords(*item, again)),
            (std::vector<std::string>{"TXUIDelFolderItem:" + P("a/b/c")}));

  // Removal only of an empty folder.
  Put("a/b/c/keep.txt", "k");
  TXOwn<TXUICustomItem> none;
  EXPECT_FALSE(undo->Execute(none));
  EXPECT_TRUE(fs::exists(P("a/b/c/keep.txt")));
  fs::remove(P("a/b/c/keep.txt"));
  EXPECT_TRUE(undo->Execute(none));
  EXPECT_FALSE(fs::exists(P("a/b/c")));
  EXPECT_TRUE(undo->Execute(none)) << "a folder that is gone already counts as removed";
  // A file where the folder was is not the folder: it stays, and the removal fails.
  Put("a/b/c", "not a folder");
  EXPECT_FALSE(undo->Execute(none));
  EXPECT_TRUE(fs::is_regular_file(P("a/b/c")));
  fs::remove(P("a/b/c"));

  // A folder made above the item's own is removed when empty; one that holds something
  // (another product's files) stays and answers false, for a later pass of the uninstall.
  TXOwn<TXUICustomItem> parent = std::move(records[1]);  // a/b
  Put("a/b/other/file.txt", "x");
  EXPECT_FALSE(parent->Execute(none));
  EXPECT_TRUE(fs::exists(P("a/b/other/file.txt")));
  fs::remove_all(P("a/b/other"));
  EXPECT_TRUE(parent->Execute(none));
  EXPECT_FALSE(fs::exists(P("a/b")));
  EXPECT_TRUE(parent->Execute(none)) << "gone already";
  EXPECT_TRUE(records[0]->Execute(none));
  EXPECT_FALSE(fs::exists(P("a")));

  // A folder below a file cannot be made: error 20 with the folder.
  Put("file", "f");
  item->FolderName = P("file/sub");
  undo.reset();
  EXPECT_FALSE(item->Execute(undo));
  EXPECT_EQ(undo, nullptr);
  EXPECT_EQ(GetErrorCode(), XErr::CreateFolder);
  EXPECT_EQ(GetErrorText(), P("file/sub"));
}

TEST_F(FileItemsTest, GroupWithAShortcut) {
  const std::string programs = SpecialFolderPath(2);
  ASSERT_FALSE(programs.empty());
  EXPECT_EQ(programs.back(), '/');

  TXOwn<TXUIGroupItem> group = Creator<TXUIGroupItem>();
  group->GroupName = "Tervik Test Group";
  TXOwn<TXUICustomItem> groupUndo;
  ASSERT_TRUE(group->Execute(groupUndo));
  const std::string groupPath = programs + "Tervik Test Group";
  EXPECT_TRUE(fs::is_directory(groupPath));
  // The group's own record comes last (after one for the menu folder when it made that).
  std::vector<TXOwn<TXUICustomItem>> groupRecords = AllRecords(*group, groupUndo);
  groupUndo = std::move(groupRecords.back());
  ExpectUndoRecord(groupUndo.get(), *group, TXUIDelFolderItem::StaticClass());
  EXPECT_EQ(static_cast<TXUIDelFolderItem*>(groupUndo.get())->FolderName, groupPath);

  TXOwn<TXUIIconItem> icon = Creator<TXUIIconItem>();
  icon->LinkName = "Tervik Test Group/Tervik";
  icon->FileName = "/usr/bin/env";
  icon->Parameters = "--version";
  icon->Description = "A calendar";
  TXOwn<TXUICustomItem> iconUndo;
  ASSERT_TRUE(icon->Execute(iconUndo));
  const std::string link = groupPath + "/Tervik.desktop";
  const std::string entry = ReadFileBytes(link);
  EXPECT_NE(entry.find("Exec=/usr/bin/env --version"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Comment=A calendar"), std::string::npos) << entry;
  ExpectUndoRecord(iconUndo.get(), *icon, TXUIDelFileItem::StaticClass());
  EXPECT_EQ(static_cast<TXUIDelFileItem*>(iconUndo.get())->FileName, link);

  // The group still holds the shortcut: it stays.
  TXOwn<TXUIDelGroupItem> delGroup = New<TXUIDelGroupItem>();
  delGroup->GroupName = "Tervik Test Group";
  TXOwn<TXUICustomItem> none;
  EXPECT_FALSE(delGroup->Execute(none));
  EXPECT_TRUE(fs::exists(link));

  TXOwn<TXUIDelIconItem> delIcon = New<TXUIDelIconItem>();
  delIcon->LinkName = "Tervik Test Group/Tervik";
  EXPECT_TRUE(delIcon->Execute(none));
  EXPECT_FALSE(fs::exists(link));
  EXPECT_TRUE(delIcon->Execute(none));  // gone already
  EXPECT_TRUE(delGroup->Execute(none));
  EXPECT_FALSE(fs::exists(groupPath));
  EXPECT_TRUE(delGroup->Execute(none));  // gone already

  // A shortcut into a missing group: error 30 with the link path.
  iconUndo.reset();
  EXPECT_FALSE(icon->Execute(iconUndo));
  EXPECT_EQ(iconUndo, nullptr);
  EXPECT_EQ(GetErrorCode(), XErr::WriteFile);
  EXPECT_EQ(GetErrorText(), link);
}

// The desktop's check of Desktop Entries (desktop-file-utils); "" when it is not installed, which
// fails the test under CI=1 (scripts/install-deps.sh installs it there).
std::string DesktopValidator() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/desktop-file-validate";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  const char* ci = std::getenv("CI");
  if (ci && std::string(ci) == "1")
    ADD_FAILURE() << "desktop-file-validate is missing: scripts/install-deps.sh installs "
                     "desktop-file-utils";
  else
    std::fprintf(stderr, "desktop-file-validate is missing: the entry is not validated\n");
  return "";
}

// What a desktop's menu shows of a shortcut: the icon, the categories, the window class and the
// translations; the entry passes the desktop's own check.
TEST_F(FileItemsTest, ShortcutLooksLikeAnApplication) {
  TXOwn<TXUIIconItem> icon = Creator<TXUIIconItem>();
  icon->LinkName = "Tervik";
  icon->FileName = "/usr/bin/env";
  icon->Description = "A calendar";
  icon->IconFile = "tervik-calendar";
  icon->Categories = " Office ;Calendar";
  icon->StartupWMClass = "tervik-calendar";
  icon->Names = "de=Tervik Kalender\r\n  hr = Tervik kalendar\nno equals sign\nbad locale!=x\nfr=";
  icon->Descriptions = "hr=Kalendar; s bilješkama";
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(icon->Execute(undo));
  const std::string link = SpecialFolderPath(2) + "Tervik.desktop";
  EXPECT_EQ(ReadFileBytes(link),
            "[Desktop Entry]\nType=Application\nName=Tervik\nName[de]=Tervik Kalender\n"
            "Name[hr]=Tervik kalendar\nComment=A calendar\nComment[hr]=Kalendar; s bilješkama\n"
            "Exec=/usr/bin/env\nIcon=tervik-calendar\nCategories=Office;Calendar;\n"
            "StartupWMClass=tervik-calendar\n");
  const std::string validate = DesktopValidator();
  if (!validate.empty()) {
    auto checked = testsupport::RunProgram({validate, link});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "") << checked.out;
  }

  // A file of the install as the icon; it takes the place of the file class's icon.
  icon->IconFile = "<install>icons/t.png";
  icon->IconIndex = -1;
  InstallSession().InstallFolder = P("inst/");
  icon->ExpandMacros();
  EXPECT_EQ(icon->IconFile, P("inst/icons/t.png"));
  EXPECT_EQ(icon->DesktopEntry().Icon, P("inst/icons/t.png"));
}

// A shortcut on a desktop that is not there makes the desktop, and records that it did: the
// uninstall removes the desktop again once it is empty.
TEST_F(FileItemsTest, DesktopMadeForAShortcutGoesWithIt) {
  const std::string desktop = SpecialFolderPath(0);
  fs::remove_all(desktop);
  TXOwn<TXUIIconItem> icon = Creator<TXUIIconItem>();
  icon->FolderID = 0;
  icon->IsDesktop = true;
  icon->LinkName = "Tervik";
  icon->FileName = "/usr/bin/env";
  InstallSession().CreateDesktopIcons = true;
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(icon->Execute(undo));
  std::vector<TXOwn<TXUICustomItem>> records = AllRecords(*icon, undo);
  std::string folder = desktop;
  folder.pop_back();
  EXPECT_EQ(Describe(records), (std::vector<std::string>{"TXUIDelEmptyFolderItem:" + folder,
                                                         "TXUIDelFileItem:" + desktop +
                                                             "Tervik.desktop"}));
  TXOwn<TXUICustomItem> none;
  for (auto it = records.rbegin(); it != records.rend(); ++it) EXPECT_TRUE((*it)->Execute(none));
  EXPECT_FALSE(fs::exists(folder));

  // Planning the shortcut (the journal does, before it runs) makes nothing either.
  TXUndoPlan plan;
  icon->PlanUndo(plan);
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FileItemsTest, DesktopShortcutOnlyWhenChosen) {
  const std::string desktop = SpecialFolderPath(0);
  TXOwn<TXUIIconItem> icon = Creator<TXUIIconItem>();
  icon->FolderID = 0;
  icon->IsDesktop = true;
  icon->LinkName = "Tervik Desktop";
  icon->FileName = "/usr/bin/env";
  TXOwn<TXUICustomItem> undo;

  InstallSession().CreateDesktopIcons = false;
  EXPECT_TRUE(icon->Execute(undo));
  EXPECT_EQ(undo, nullptr);
  EXPECT_FALSE(fs::exists(desktop + "Tervik Desktop.desktop"));

  InstallSession().CreateDesktopIcons = true;
  EXPECT_TRUE(icon->Execute(undo));
  EXPECT_TRUE(fs::exists(desktop + "Tervik Desktop.desktop"));
  ASSERT_NE(undo, nullptr);
  // The link's record comes last (after the desktop's, when the shortcut made the desktop).
  std::vector<TXOwn<TXUICustomItem>> records = AllRecords(*icon, undo);
  TXOwn<TXUICustomItem> none;
  for (auto it = records.rbegin(); it != records.rend(); ++it) EXPECT_TRUE((*it)->Execute(none));
  EXPECT_FALSE(fs::exists(desktop + "Tervik Desktop.desktop"));
}

TEST(FileRulesTest, LinkFilePathEndsInDesktop) {
  const std::string programs = SpecialFolderPath(2);
  EXPECT_EQ(LinkFilePath(2, "G/Tervik 5.3"), programs + "G/Tervik 5.3.desktop");
  EXPECT_EQ(LinkFilePath(2, "Tervik.lnk"), programs + "Tervik.desktop");
  EXPECT_EQ(LinkFilePath(2, "Tervik.desktop"), programs + "Tervik.desktop");
  EXPECT_EQ(LinkFilePath(0x7777, "Tervik"), "");  // no such shell folder
  EXPECT_EQ(SpecialFolderPath(0x7777), "");
}

// ---------------------------------------------------------------------------------------------
// Macros and the stored form.

TEST_F(FileItemsTest, ExpandMacrosTouchesThePathFields) {
  InstallSession().InstallFolder = "/inst/";
  TXOwn<TXUIIconItem> icon = New<TXUIIconItem>();
  icon->LinkName = "<install>l";
  icon->Description = "<install>d";
  icon->FileName = "<install>f";
  icon->Parameters = "<install>p";
  icon->WorkingFolder = "<install>w";
  icon->ExpandMacros();
  EXPECT_EQ(icon->LinkName + icon->FileName + icon->Parameters + icon->WorkingFolder,
            "/inst/l/inst/f/inst/p/inst/w");
  EXPECT_EQ(icon->Description, "<install>d");

  TXOwn<TXUICopyFilesItem> copy = New<TXUICopyFilesItem>();
  copy->FolderName = "<install>a";
  copy->SourceFolder = "<install>b";
  copy->Filter = "<install>";
  copy->ExpandMacros();
  EXPECT_EQ(copy->FolderName + copy->SourceFolder + copy->Filter, "/inst/a/inst/b<install>");

  TXOwn<TXUIRenameFilesItem> rename = New<TXUIRenameFilesItem>();
  rename->SourceFilter = "<install>";
  rename->FolderName = "<install>";
  rename->ExpandMacros();
  EXPECT_EQ(rename->FolderName + rename->SourceFilter, "/inst/<install>");

  TXOwn<TXUICopyFileItem> file = New<TXUICopyFileItem>();
  file->FileName = "<install>x";
  file->SourceName = "<install>y";
  file->ExpandMacros();
  EXPECT_EQ(file->FileName + file->SourceName, "/inst/x/inst/y");
}

std::vector<std::string> OwnStoredNames(const TXClass& cls) {
  std::vector<std::string> out;
  TXOwn<TObject> obj(cls.Create());
  for (const TXPropInfo* p : cls.Properties())
    if (p->IsStored(obj.get())) out.push_back(p->Name);
  // Skip the base item's ten.
  return std::vector<std::string>(out.begin() + 10, out.end());
}

TEST(FileItemsFormatTest, PublishedPropertiesAndDefaults) {
  using V = std::vector<std::string>;
  EXPECT_EQ(OwnStoredNames(TXUIFileItem::StaticClass()),
            (V{"FileName", "Options", "ProtectedRelease", "Data"}));
  EXPECT_EQ(OwnStoredNames(TXUIIconItem::StaticClass()),
            (V{"FolderID", "IconIndex", "IsDesktop", "LinkName", "Description", "FileName",
               "Parameters", "WorkingFolder", "IconFile", "Categories", "StartupWMClass", "Names",
               "Descriptions"}));
  EXPECT_EQ(OwnStoredNames(TXUICopyFilesItem::StaticClass()),
            (V{"IncludeSubFolders", "FolderName", "Filter", "SourceFolder", "Options"}));
  EXPECT_EQ(OwnStoredNames(TXUIRenameFilesItem::StaticClass()),
            (V{"IncludeSubFolders", "FolderName", "Filter", "SourceFilter", "Options"}));
  EXPECT_EQ(OwnStoredNames(TXUIDelGroupItem::StaticClass()), (V{"FolderID", "GroupName"}));

  // FolderID: no default in the base, 2 in the kinds.
  EXPECT_FALSE(TXUICustomGroupItem::StaticClass().FindProperty("FolderID")->Default.has_value());
  for (const TXClass* cls : {&TXUIGroupItem::StaticClass(), &TXUIDelGroupItem::StaticClass(),
                             &TXUIIconItem::StaticClass(), &TXUIDelIconItem::StaticClass()}) {
    const TXPropInfo* p = cls->FindProperty("FolderID");
    ASSERT_TRUE(p->Default.has_value()) << cls->Name();
    EXPECT_EQ(*p->Default, TXPropValue(int64_t{2})) << cls->Name();
    TXOwn<TObject> fresh(cls->Create());
    EXPECT_TRUE(p->IsDefault(fresh.get())) << cls->Name();
  }

  // Sections by kind.
  struct SectionCase {
    const TXClass* cls;
    TXUISection section;
  };
  for (const SectionCase& c : {SectionCase{&TXUIFolderItem::StaticClass(), isFolder},
                               {&TXUIDelFolderItem::StaticClass(), isFolder},
                               {&TXUIFileItem::StaticClass(), isFile},
                               {&TXUITextFileItem::StaticClass(), isFile},
                               {&TXUIDelFilesItem::StaticClass(), isFile},
                               {&TXUIGroupItem::StaticClass(), isGroup},
                               {&TXUIIconItem::StaticClass(), isIcon},
                               {&TXUIDelIconItem::StaticClass(), isIcon}}) {
    TXOwn<TObject> fresh(c.cls->Create());
    EXPECT_EQ(static_cast<TXUICustomItem*>(fresh.get())->Section, c.section) << c.cls->Name();
  }

  // A fresh item writes only what is not at its default.
  TXOwn<TXUIIconItem> icon = New<TXUIIconItem>();
  const std::string doc = SaveWrapped(icon.get());
  for (const char* name : {"FolderID", "IconIndex", "IsDesktop", "IconFile", "Categories",
                           "StartupWMClass", "Names", "Descriptions"})
    EXPECT_EQ(doc.find("name=\"" + std::string(name) + "\""), std::string::npos) << name;

  // The shortcut's new fields travel with it, line breaks and all.
  icon->IconFile = "tervik-calendar";
  icon->Categories = "Office;Calendar;";
  icon->StartupWMClass = "tervik-calendar";
  icon->Names = "de=Tervik Kalender\nhr=Tervik kalendar";
  icon->Descriptions = "hr=Mjesečni kalendar";
  TXOwn<TXUIIconItem> back = New<TXUIIconItem>();
  ASSERT_TRUE(LoadWrappedInto(back.get(), SaveWrapped(icon.get())));
  EXPECT_TRUE(ItemsEqual(icon.get(), back.get()));
  EXPECT_EQ(back->Names, icon->Names);
}

TEST(FileItemsFormatTest, PayloadTravelsWithTheItemUnlessSwitchedOff) {
  TXOwn<TXUIFileItem> item = New<TXUIFileItem>();
  item->FileName = "<install>app";
  item->Options = optfIfNewer;
  item->ProtectedRelease = "5.3.0.0";
  item->PayloadIdx = 4;
  item->Data->DataStream->Assign("bytes", 5);
  item->Data->Version = "5.3.1.2";
  item->Data->TimeStamp = kNoon;

  TXOwn<TXUIFileItem> back = New<TXUIFileItem>();
  ASSERT_TRUE(LoadWrappedInto(back.get(), SaveWrapped(item.get())));
  EXPECT_EQ(back->FileName, "<install>app");
  EXPECT_EQ(back->Options, optfIfNewer);
  EXPECT_EQ(back->ProtectedRelease, "5.3.0.0");
  EXPECT_EQ(back->Data->DataStream->ToString(), "bytes");
  EXPECT_EQ(back->Data->Version, "5.3.1.2");
  EXPECT_EQ(back->PayloadIdx, 0);  // not a property

  item->SetStorePayload(false);
  TXOwn<TXUIFileItem> bare = New<TXUIFileItem>();
  ASSERT_TRUE(LoadWrappedInto(bare.get(), SaveWrapped(item.get())));
  EXPECT_EQ(bare->Data->DataStream->Size(), 0);
  EXPECT_EQ(bare->Data->Version, "5.3.1.2");

  // A copy takes the whole payload and the index.
  TXOwn<TXUIFileItem> copy = New<TXUIFileItem>();
  copy->Assign(item.get());
  EXPECT_EQ(copy->Data->DataStream->ToString(), "bytes");
  EXPECT_EQ(copy->Data->TimeStamp, kNoon);
  EXPECT_EQ(copy->PayloadIdx, 4);
  EXPECT_EQ(copy->ProtectedRelease, "5.3.0.0");
}

TEST(FileRulesTest, LocalTimesRoundTrip) {
  for (TDateTime t : {kNoon, Local(2020, 1, 1, 0, 0, 0), Local(2019, 12, 31, 23, 59, 59)}) {
    EXPECT_EQ(UnixToLocalDateTime(LocalDateTimeToUnix(t)), t);
  }
  EXPECT_EQ(LocalDateTimeToUnix(kNoon + kSecond) - LocalDateTimeToUnix(kNoon), 1);
}

}  // namespace

// A copy between two kinds takes what their common classes declare and nothing of the rest.
TEST(FileItemsCopyTest, AssignFromAnotherKindCopiesOnlyTheSharedClasses) {
  TXOwn<TXUICopyFileItem> copy = New<TXUICopyFileItem>();
  copy->FileName = "/opt/tervik/app.bin";
  copy->SourceName = "/media/app.bin";
  copy->Options = optfIfNewer;
  copy->LogIdx = 3;
  TXOwn<TXUIRenameFileItem> rename = New<TXUIRenameFileItem>();
  rename->SourceName = "kept";
  rename->Assign(copy.get());
  EXPECT_EQ(rename->FileName, "/opt/tervik/app.bin");  // TXUICustomFileItem
  EXPECT_EQ(rename->LogIdx, 3);                        // TXUICustomItem
  EXPECT_EQ(rename->SourceName, "kept");               // its own class: not a copy's field
  EXPECT_EQ(rename->Options, optfNone);
}

// Icon index -1: the default icon of the target's file class, from the registry's class keys.
TEST_F(FileItemsTest, ShortcutTakesTheDefaultIconOfTheTargetsFileClass) {
  auto write = [](const std::string& key, const std::string& value) {
    TQvRegistry registry;
    registry.RootKey = platform::HKEY_CLASSES_ROOT;
    ASSERT_TRUE(registry.OpenKey(key, true));
    ASSERT_TRUE(registry.WriteString("", value));
  };
  write(".tcal", "Tervik.Calendar");
  write("Tervik.Calendar\\CLSID", "{6E066971-2DB9-417E-8103-C34F3C16B65D}");
  write("CLSID\\{6E066971-2DB9-417E-8103-C34F3C16B65D}\\DefaultIcon", "/opt/tervik/cal.png,2");
  EXPECT_EQ(FileClassIcon("/home/u/plan.TCAL"), "/opt/tervik/cal.png");
  EXPECT_EQ(FileClassIcon("/home/u/plan.other"), "");
  EXPECT_EQ(FileClassIcon("/home/u/plan"), "");

  TXOwn<TXUIIconItem> icon = Creator<TXUIIconItem>();
  icon->LinkName = "Plan";
  icon->FileName = "/home/u/plan.tcal";
  icon->IconIndex = -1;
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(icon->Execute(undo));
  const std::string entry = ReadFileBytes(SpecialFolderPath(2) + "Plan.desktop");
  EXPECT_NE(entry.find("Icon=/opt/tervik/cal.png\n"), std::string::npos) << entry;
  icon->IconIndex = 0;  // no icon file, no class lookup
  ASSERT_TRUE(icon->Execute(undo));
  EXPECT_EQ(ReadFileBytes(SpecialFolderPath(2) + "Plan.desktop").find("Icon="), std::string::npos);
}
