// The registry, INI, program, system, profile and message items against the real parts: the
// registry store in the sandboxed HOME, real INI files, real child processes and real hidden
// windows of this thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/qvregistry.h"
#include "install/items.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "install/uninstall.h"
#include "platform/messages.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "support/child.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::HKEY_CURRENT_USER;
using platform::HKEY_LOCAL_MACHINE;

// Every registry test writes below this key. SetUp and TearDown delete its parent
// "Software\TervikTest", so each test starts without any of it and leaves none behind.
constexpr char kTestKey[] = "Software\\TervikTest\\SysItems";

// Creates an item of T with the given fields set by the caller.
template <class T>
TXOwn<T> Make(const std::function<void(T&)>& setup) {
  // The setup callback runs on the new item before anyone executes it, so every field the test
  // needs is already set when Execute reads it.
  TXOwn<T> item = New<T>();
  setup(*item);
  return item;
}

// Runs the item and answers what Execute answered. Any undo record Execute filled in goes to the
// caller only when undo is given; otherwise it is dropped along with the local when the function
// returns.
bool ExecuteItem(TXUICustomItem& item, TXOwn<TXUICustomItem>* undo = nullptr) {
  TXOwn<TXUICustomItem> record;
  bool ok = item.Execute(record);
  // Moving unconditionally means a failed run hands back whatever Execute left in the record,
  // often null. The undo tests check for exactly that.
  if (undo) *undo = std::move(record);
  return ok;
}

// Carries the item out; answers every undo record it made, in filing order.
std::vector<TXOwn<TXUICustomItem>> ExecuteRecords(TXUICustomItem& item) {
  TXOwn<TXUICustomItem> first;
  std::vector<TXOwn<TXUICustomItem>> records;
  // On failure the answer is empty and TakeMoreUndo is never called. The tests only look at the
  // records of successful runs.
  if (!item.Execute(first)) return records;
  if (first) records.push_back(std::move(first));
  // The record Execute answered comes first, then whatever TakeMoreUndo hands over. The registry
  // tests below expect this combined order to be the filing order, with the item's own record
  // last.
  for (TXOwn<TXUICustomItem>& more : item.TakeMoreUndo()) records.push_back(std::move(more));
  return records;
}

// "Class:Key" of each record.
std::vector<std::string> Describe(const std::vector<TXOwn<TXUICustomItem>>& records) {
  std::vector<std::string> out;
  // Only registry records are described. Records of any other class are skipped silently, so they
  // never show up in the compared list.
  for (const auto& r : records)
    if (auto* reg = dynamic_cast<const TXUICustomRegItem*>(r.get()))
      out.push_back(std::string(r->ClassName()) + ":" + reg->KeyName);
  return out;
}

// A read-only registry object with the key open; open is false when the key is missing.
struct TReader {
  // Opening with read access via OpenKeyReadOnly lets a check report a missing key through open =
  // false. The tests use this instead of making the key appear.
  explicit TReader(uint32_t root, const std::string& key) : reg(platform::RegAccess::Read) {
    reg.RootKey = root;
    open = reg.OpenKeyReadOnly(key);
  }
  TQvRegistry reg;
  bool open = false;
};

bool KeyExists(uint32_t root, const std::string& key) {
  // Read access is enough here: the check only asks whether the key is there.
  TQvRegistry reg(platform::RegAccess::Read);
  reg.RootKey = root;
  return reg.KeyExists(key);
}

bool ValueExists(uint32_t root, const std::string& key, const std::string& name) {
  // The && short-circuits when the key could not be opened, so ValueExists is only asked of an
  // open key. A value under a missing key counts as absent.
  TReader r(root, key);
  return r.open && r.reg.ValueExists(name);
}

// Every test in this fixture runs between two deletions of the test tree and of the
// system-parameters key. Values from an earlier test or an aborted run therefore cannot make a
// later check pass.
class SysItemsTest : public ::testing::Test {
 protected:
  void SetUp() override { DeleteTestKeys(); }
  void TearDown() override { DeleteTestKeys(); }
  static void DeleteTestKeys() {
    TQvRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    reg.DeleteKey("Software\\TervikTest");
    // The system-parameters test reads the values it expects to be recorded from this key under
    // HKEY_CURRENT_USER. Clearing it keeps earlier runs from counting as recorded.
    reg.DeleteKey(kSystemParametersKey);
  }
};

// ---------------------------------------------------------------------------------------------
// Registry values: every type and its conversion, read back from the store.

struct ValueCase {
  TXUIRegValues type;
  const char* text;
  // The data type expected in the store: REG_DWORD for the boolean and integer kinds, REG_BINARY
  // for float, date, time and date-time.
  platform::RegDataType stored;
  double number;  // the number read back (not for strings)
};

TEST_F(SysItemsTest, RegistryValueTypesAreConvertedAndStoredByType) {
  // Booleans take "True"/"t" as 1 and "False"/"f" as 0. Any nonzero number ("12", "-3") counts as
  // 1. An empty text or an unknown word ("yes") gives 0. An integer text with trailing junk ("4x")
  // stores 0. A time text is read as the fraction after an implied point: "5" gives 0.5, "25"
  // gives 0.25, "10" gives 0.1.
  const ValueCase cases[] = {
      {optrBoolean, "True", platform::REG_DWORD, 1},
      {optrBoolean, "t", platform::REG_DWORD, 1},
      {optrBoolean, "f", platform::REG_DWORD, 0},
      {optrBoolean, "False", platform::REG_DWORD, 0},
      {optrBoolean, "0", platform::REG_DWORD, 0},
      {optrBoolean, "12", platform::REG_DWORD, 1},
      {optrBoolean, "-3", platform::REG_DWORD, 1},
      {optrBoolean, "", platform::REG_DWORD, 0},
      {optrBoolean, "yes", platform::REG_DWORD, 0},
      {optrInteger, "42", platform::REG_DWORD, 42},
      {optrInteger, "-7", platform::REG_DWORD, -7},
      {optrInteger, "4x", platform::REG_DWORD, 0},
      {optrFloat, "3.25", platform::REG_BINARY, 3.25},
      {optrFloat, "7", platform::REG_BINARY, 7.0},
      {optrFloat, "2.05", platform::REG_BINARY, 2.5},
      {optrFloat, "x.5", platform::REG_BINARY, 0.5},
      {optrDate, "45000", platform::REG_BINARY, 45000},
      {optrDate, "45000.5", platform::REG_BINARY, 0},
      {optrTime, "5", platform::REG_BINARY, 0.5},
      {optrTime, "25", platform::REG_BINARY, 0.25},
      {optrTime, "10", platform::REG_BINARY, 0.1},
      {optrDateTime, "45000.75", platform::REG_BINARY, 45000.75},
      {optrDateTime, "45000.05", platform::REG_BINARY, 45000.5},
  };
  // The counter gives each case its own value name (v0, v1, …). Otherwise a later case would
  // overwrite an earlier one in the shared key.
  int n = 0;
  for (const ValueCase& c : cases) {
    const std::string name = "v" + std::to_string(n++);
    // The trace names the value, the enum name of its type and the text, so a failing row can be
    // found among the many cases.
    SCOPED_TRACE(name + " " + std::string(TXEnumTraits<TXUIRegValues>::Info().NameOf(c.type)) +
                 " \"" + c.text + "\"");
    auto item = Make<TXUIRegValItem>([&](TXUIRegValItem& i) {
      i.KeyName = kTestKey;
      i.ValueName = name;
      i.Value = c.text;
      i.ValueType = c.type;
    });
    ASSERT_TRUE(ExecuteItem(*item));
    TReader r(HKEY_CURRENT_USER, kTestKey);
    ASSERT_TRUE(r.open);
    platform::RegDataType type = platform::REG_NONE;
    ASSERT_TRUE(r.reg.GetDataType(name, &type));
    EXPECT_EQ(type, c.stored);
    if (c.stored == platform::REG_DWORD) {
      // -99 marks a value that was never read. Reading into int32_t keeps the sign of "-7" from
      // the DWORD.
      int32_t v = -99;
      ASSERT_TRUE(r.reg.ReadInteger(name, &v));
      EXPECT_EQ(v, static_cast<int32_t>(c.number));
    } else {
      double v = -99;
      // Values stored as binary are read back as doubles, so they are compared with
      // EXPECT_DOUBLE_EQ rather than exactly.
      ASSERT_TRUE(r.reg.ReadFloat(name, &v));
      EXPECT_DOUBLE_EQ(v, c.number);
    }
  }

  // Strings are stored as given, with surrounding spaces and non-numeric words. The "missing"
  // default would show up if the value had not been written at all.
  auto text = Make<TXUIRegValItem>([](TXUIRegValItem& i) {
    i.KeyName = kTestKey;
    i.ValueName = "text";
    i.Value = " 2.05 words ";
    i.ValueType = optrString;
  });
  ASSERT_TRUE(ExecuteItem(*text));
  TReader r(HKEY_CURRENT_USER, kTestKey);
  EXPECT_EQ(r.reg.ReadStringDef("text", "missing"), " 2.05 words ");
}

TEST_F(SysItemsTest, LocalMachineIsRedirectedToTheUserAndTheUndoRecordsNameIt) {
  // Many fields are set away from their defaults so the checks on the undo record can tell copied
  // fields from reset ones. Root, key, options, section, component and language id are copied.
  // LogIdx, ErrorOptions, Condition and SaveUndo go back to fixed values, and IsUndo is set.
  auto key = Make<TXUIRegKeyItem>([](TXUIRegKeyItem& i) {
    i.RootID = HKEY_LOCAL_MACHINE;
    i.KeyName = std::string(kTestKey) + "\\Machine";
    i.Options = optrFailIfExists;
    i.SaveUndo = true;
    i.Section = isReg;
    i.Component = 3;
    i.SetLgID(1031);
    i.LogIdx = 2;
    i.ErrorOptions = eoAbort;
    i.Condition = TXUIConditions{cdReinstall};
  });
  std::vector<TXOwn<TXUICustomItem>> keyRecords = ExecuteRecords(*key);
  ASSERT_FALSE(keyRecords.empty());
  // The item's own record is the last one. Records for the keys created above it are filed before
  // it.
  TXOwn<TXUICustomItem> keyUndo = std::move(keyRecords.back());  // after the keys made above
  // Execute rewrites the item's own RootID in place, so the item itself now names
  // HKEY_CURRENT_USER, not only its undo record.
  EXPECT_EQ(key->RootID, HKEY_CURRENT_USER);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, key->KeyName));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key->KeyName));

  auto* delKey = dynamic_cast<TXUIDelRegKeyItem*>(keyUndo.get());
  ASSERT_NE(delKey, nullptr);
  EXPECT_EQ(delKey->RootID, HKEY_CURRENT_USER);
  EXPECT_EQ(delKey->KeyName, key->KeyName);
  EXPECT_EQ(delKey->Options, optrFailIfExists);
  EXPECT_EQ(delKey->Section, isReg);
  EXPECT_EQ(delKey->Component, 3);
  EXPECT_EQ(delKey->GetLgID(), 1031u);
  // The undo record drops the log index, gets eoIgnore and cdAlways, and has SaveUndo cleared.
  // Replaying it therefore never files a record of its own.
  EXPECT_EQ(delKey->LogIdx, 0);
  EXPECT_EQ(delKey->ErrorOptions, eoIgnore);
  EXPECT_EQ(delKey->Condition, TXUIConditions{cdAlways});
  EXPECT_TRUE(delKey->IsUndo);
  EXPECT_FALSE(delKey->SaveUndo);

  // The key name copied here already belongs to the redirected key. The value goes one level below
  // it, into Sub.
  auto value = Make<TXUIRegValItem>([&](TXUIRegValItem& i) {
    i.RootID = HKEY_LOCAL_MACHINE;
    i.KeyName = key->KeyName + "\\Sub";
    i.ValueName = "Answer";
    i.Value = "42";
    i.ValueType = optrInteger;
    i.SaveUndo = true;
  });
  std::vector<TXOwn<TXUICustomItem>> valueRecords = ExecuteRecords(*value);
  ASSERT_FALSE(valueRecords.empty());
  TXOwn<TXUICustomItem> valueUndo = std::move(valueRecords.back());
  EXPECT_EQ(value->RootID, HKEY_CURRENT_USER);
  EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, value->KeyName, "Answer"));
  auto* delValue = dynamic_cast<TXUIDelRegValItem*>(valueUndo.get());
  ASSERT_NE(delValue, nullptr);
  EXPECT_EQ(delValue->RootID, HKEY_CURRENT_USER);
  EXPECT_EQ(delValue->KeyName, value->KeyName);
  EXPECT_EQ(delValue->ValueName, "Answer");
  EXPECT_TRUE(delValue->IsUndo);

  // The records remove what was written: first the value, then the key with what is below it.
  ASSERT_TRUE(ExecuteItem(*delValue));
  EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, value->KeyName, "Answer"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, value->KeyName));
  ASSERT_TRUE(ExecuteItem(*delKey));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key->KeyName));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, value->KeyName));
}

// The keys an item makes above what it writes are recorded (outermost first, before the item's
// own record) and removed by the replay once nothing is in them; a key that holds something
// else stays, and that is no failure.
TEST_F(SysItemsTest, KeysMadeAboveWhatWasWrittenGoWhenEmpty) {
  // The class registration comes first: this test names records through ClassName and later files
  // them into an undo log.
  RegisterInstallClasses();
  const std::string base = "Software\\TervikTest";
  {
    TQvRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    // The base key exists before anything is "installed". The records must therefore stop at A,
    // and the base must survive every replay.
    ASSERT_TRUE(reg.OpenKey(base, true));
  }
  auto value = Make<TXUIRegValItem>([&](TXUIRegValItem& i) {
    i.KeyName = base + "\\A\\B";
    i.ValueName = "v";
    i.Value = "x";
    i.ValueType = optrString;
    i.SaveUndo = true;
  });
  // Writing into A\B creates both A and A\B. This gives one empty-key record per created key,
  // outermost first, then the record for the value itself.
  std::vector<TXOwn<TXUICustomItem>> records = ExecuteRecords(*value);
  EXPECT_EQ(Describe(records),
            (std::vector<std::string>{"TXUIDelEmptyRegKeyItem:" + base + "\\A",
                                      "TXUIDelEmptyRegKeyItem:" + base + "\\A\\B",
                                      "TXUIDelRegValItem:" + base + "\\A\\B"}));
  // A now exists, so only C gets an empty-key record. D, the key the item names, gets an ordinary
  // key-deletion record.
  auto key = Make<TXUIRegKeyItem>([&](TXUIRegKeyItem& i) {
    i.KeyName = base + "\\A\\C\\D";
    i.SaveUndo = true;
  });
  std::vector<TXOwn<TXUICustomItem>> keyRecords = ExecuteRecords(*key);
  EXPECT_EQ(Describe(keyRecords),
            (std::vector<std::string>{"TXUIDelEmptyRegKeyItem:" + base + "\\A\\C",
                                      "TXUIDelRegKeyItem:" + base + "\\A\\C\\D"}));
  // All five records end up in one list in filing order. The replays below run it backwards, the
  // way an undo log is unwound.
  for (auto& r : keyRecords) records.push_back(std::move(r));

  // Someone else's value below A\C: C stays, and A above it; their records answer false (a
  // later pass may find them empty), the others true.
  {
    TQvRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(reg.OpenKey(base + "\\A\\C", true));
    ASSERT_TRUE(reg.WriteString("theirs", "1"));
  }
  std::vector<std::string> failed;
  // Reverse replay: D goes; C fails because it holds "theirs"; the value and B go; A fails because
  // C is still in it. The failures therefore come in the order C, A.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (!ExecuteItem(**it)) failed.push_back(static_cast<TXUICustomRegItem&>(**it).KeyName);
  EXPECT_EQ(failed, (std::vector<std::string>{base + "\\A\\C", base + "\\A"}));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + "\\A\\B"));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + "\\A\\C\\D"));
  EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, base + "\\A\\C", "theirs"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base + "\\A"));

  // Once that is gone too, the same records take C and A; the key that was there before stays.
  {
    TQvRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    ASSERT_TRUE(reg.OpenKey(base + "\\A\\C", false));
    ASSERT_TRUE(reg.DeleteValue("theirs"));
  }
  // Second replay: the pieces already gone (D, the value, B) still answer true. C and A are empty
  // now and go.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    EXPECT_TRUE(ExecuteItem(**it)) << (*it)->ClassName();
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, base + "\\A"));

  // What is still in use at the end of an uninstall is no failure: those records are dropped.
  TXOwn<TXUndo> log = New<TXUndo>();
  for (auto& r : records) log->Items->Add(r.release());
  // Five records go in; three are dropped and two remain. That is as many dropped as
  // TXUIDelEmptyRegKeyItem records were filed above.
  EXPECT_EQ(DropTidyRecords(*log), 3);
  EXPECT_EQ(log->Items->Count(), 2);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, base));
}

// A key item over a key that was there before files no record for it: the undo takes only the
// values the install wrote, and the key keeps the values others put there.
TEST_F(SysItemsTest, AKeyThatExistedBeforeIsNotDeletedByTheUndo) {
  RegisterInstallClasses();
  // The shared key and the foreign value "theirs" exist before the install runs. This is the
  // situation where the undo must not remove the key.
  const std::string shared = std::string(kTestKey) + "\\Shared";
  {
    TQvRegistry reg;
    ASSERT_TRUE(reg.OpenKey(shared, true));
    ASSERT_TRUE(reg.WriteString("theirs", "kept"));
  }
  auto key = Make<TXUIRegKeyItem>([&](TXUIRegKeyItem& i) {
    i.KeyName = shared;
    i.SaveUndo = true;
  });
  // An existing key gives the key item nothing to record, so the list is empty.
  EXPECT_TRUE(Describe(ExecuteRecords(*key)).empty());
  auto value = Make<TXUIRegValItem>([&](TXUIRegValItem& i) {
    i.KeyName = shared;
    i.ValueName = "ours";
    i.Value = "1";
    i.ValueType = optrString;
    i.SaveUndo = true;
  });
  std::vector<TXOwn<TXUICustomItem>> records = ExecuteRecords(*value);
  EXPECT_EQ(Describe(records), std::vector<std::string>{"TXUIDelRegValItem:" + shared});
  // Replaying the single value record removes only "ours", while the key and "theirs" stay.
  for (auto it = records.rbegin(); it != records.rend(); ++it) EXPECT_TRUE(ExecuteItem(**it));
  EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, shared, "ours"));
  EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, shared, "theirs"));
}

TEST_F(SysItemsTest, UndoRecordsOnlyWhenAskedAndOnlyOnSuccess) {
  // SaveUndo stays false and ValueType at its default. The write succeeds, yet no record may come
  // back.
  auto value = Make<TXUIRegValItem>([](TXUIRegValItem& i) {
    i.KeyName = kTestKey;
    i.ValueName = "v";
    i.Value = "1";
  });
  TXOwn<TXUICustomItem> undo;
  ASSERT_TRUE(ExecuteItem(*value, &undo));
  EXPECT_EQ(undo, nullptr);

  value->SaveUndo = true;
  // The value v written just above now exists, so FailIfExists makes the run fail. A failed run
  // files no record even though SaveUndo is set.
  value->Options = optrFailIfExists;
  EXPECT_FALSE(ExecuteItem(*value, &undo));
  EXPECT_EQ(undo, nullptr);
}

TEST_F(SysItemsTest, FailIfExistsKeepsAnExistingValueAndWritesAMissingOne) {
  {
    TQvRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kTestKey, true));
    ASSERT_TRUE(reg.WriteString("Kept", "old"));
  }
  auto item = Make<TXUIRegValItem>([](TXUIRegValItem& i) {
    i.KeyName = kTestKey;
    i.ValueName = "Kept";
    i.Value = "new";
    i.ValueType = optrString;
    i.Options = optrFailIfExists;
  });
  // The existing value makes the item fail, and the old text must still be there afterwards:
  // nothing is overwritten.
  EXPECT_FALSE(ExecuteItem(*item));
  TReader kept(HKEY_CURRENT_USER, kTestKey);
  EXPECT_EQ(kept.reg.ReadStringDef("Kept", ""), "old");

  // Same item with a name that is not yet present: FailIfExists only blocks existing values, so
  // this one is written.
  item->ValueName = "Fresh";
  EXPECT_TRUE(ExecuteItem(*item));
  TReader fresh(HKEY_CURRENT_USER, kTestKey);
  EXPECT_EQ(fresh.reg.ReadStringDef("Fresh", ""), "new");
}

TEST_F(SysItemsTest, KeyNamesOfSpacesOnlyAnswerFalseAndTouchNothing) {
  auto key = Make<TXUIRegKeyItem>([](TXUIRegKeyItem& i) { i.KeyName = "   "; });
  auto delKey = Make<TXUIDelRegKeyItem>([](TXUIDelRegKeyItem& i) { i.KeyName = "   "; });
  auto value = Make<TXUIRegValItem>([](TXUIRegValItem& i) {
    i.KeyName = "   ";
    i.ValueName = "v";
    i.Value = "1";
    i.SaveUndo = true;
  });
  // This key name is a single space rather than three. Names made of spaces only are refused
  // whatever their length.
  auto delValue = Make<TXUIDelRegValItem>([](TXUIDelRegValItem& i) { i.KeyName = " "; });
  TXOwn<TXUICustomItem> undo;
  EXPECT_FALSE(ExecuteItem(*key, &undo));
  EXPECT_FALSE(ExecuteItem(*value, &undo));
  // The value item has SaveUndo set but fails, so no record arrives.
  EXPECT_EQ(undo, nullptr);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "   "));
  EXPECT_FALSE(ExecuteItem(*delKey));
  EXPECT_FALSE(ExecuteItem(*delValue));

  // Spaces around a real name are kept: the key is created as named.
  key->KeyName = std::string(kTestKey) + "\\ padded ";
  EXPECT_TRUE(ExecuteItem(*key));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, std::string(kTestKey) + "\\ padded "));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, std::string(kTestKey) + "\\padded"));
}

// What is already gone (another uninstall removed it) counts as deleted: a value of a missing
// key, a missing value of an existing key, a missing key. The deletions run twice: the second
// time everything is gone.
TEST_F(SysItemsTest, DeletingWhatIsAlreadyGoneAnswersTrue) {
  const std::string key = std::string(kTestKey) + "\\Gone";
  auto write = Make<TXUIRegValItem>([&](TXUIRegValItem& i) {
    i.KeyName = key;
    i.ValueName = "kept";
    i.ValueType = optrString;
    i.Value = "x";
  });
  // The key Gone exists with one value, so the deletions below meet a missing value in an existing
  // key, a value in a missing key and a missing key.
  ASSERT_TRUE(ExecuteItem(*write));
  auto missingValue = Make<TXUIDelRegValItem>([&](TXUIDelRegValItem& i) {
    i.KeyName = key;
    i.ValueName = "never written";
  });
  auto valueOfMissingKey = Make<TXUIDelRegValItem>([&](TXUIDelRegValItem& i) {
    i.KeyName = key + "\\Nowhere";
    i.ValueName = "v";
  });
  auto value = Make<TXUIDelRegValItem>([&](TXUIDelRegValItem& i) {
    i.KeyName = key;
    i.ValueName = "kept";
  });
  auto wholeKey = Make<TXUIDelRegKeyItem>([&](TXUIDelRegKeyItem& i) { i.KeyName = key; });
  auto missingKey =
      Make<TXUIDelRegKeyItem>([&](TXUIDelRegKeyItem& i) { i.KeyName = key + "\\Nowhere"; });
  // On the second pass the value and the key deleted on the first are also gone. Every item must
  // still answer true.
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    EXPECT_TRUE(ExecuteItem(*missingValue));
    EXPECT_TRUE(ExecuteItem(*valueOfMissingKey));
    EXPECT_TRUE(ExecuteItem(*missingKey));
    EXPECT_TRUE(ExecuteItem(*value));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, key, "kept"));
    EXPECT_TRUE(ExecuteItem(*wholeKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));
  }
}

// ---------------------------------------------------------------------------------------------
// Extended INI entries.

TEST_F(SysItemsTest, ExtendedIniWritesNothingAndItsDeleteAnswersTrue) {
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "x.ini").string();
  auto item = Make<TXUIXIniItem>([&](TXUIXIniItem& i) {
    i.FileName = file;
    i.ObjectName = "Object";
    i.ValueName = "Name";
    i.Value = "value";
    i.SaveUndo = true;
  });
  TXOwn<TXUICustomItem> undo;
  // The extended INI item answers false, files no record even with SaveUndo, and creates no file.
  EXPECT_FALSE(ExecuteItem(*item, &undo));
  EXPECT_EQ(undo, nullptr);
  EXPECT_FALSE(fs::exists(file));

  auto del = Make<TXUIDelXIniItem>([&](TXUIDelXIniItem& i) { i.FileName = file; });
  // Deleting an extended INI entry answers true even though the file was never created.
  EXPECT_TRUE(ExecuteItem(*del));
}

// ---------------------------------------------------------------------------------------------
// Profiles.

TEST_F(SysItemsTest, PrivateProfileItemsChangeOnlyTheirEntries) {
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "app.ini").string();
  const std::string before =
      "; written by hand\n"
      "[First]\n"
      "a=1\n"
      "b=2\n"
      "\n"
      "[Second]\n"
      "c=3\n";
  // The hand-written comment line and the two sections let the test check that only the addressed
  // entry changes.
  testsupport::WriteFileBytes(file, before);

  auto item = Make<TXUISysProfilesItem>([&](TXUISysProfilesItem& i) {
    i.ProfileType = optPrivateProfileString;
    i.FileName = file;
    i.SectionName = "First";
    i.KeyName = "b";
    i.Value = "two";
  });
  ASSERT_TRUE(ExecuteItem(*item));
  EXPECT_EQ(platform::GetPrivateProfileString("First", "b", file), "two");
  EXPECT_EQ(platform::GetPrivateProfileString("First", "a", file), "1");
  EXPECT_EQ(platform::GetPrivateProfileString("Second", "c", file), "3");
  const std::string after = testsupport::ReadFileBytes(file);
  // The comment line survives the rewrite: the file is edited, not regenerated from the parsed
  // entries.
  EXPECT_NE(after.find("; written by hand"), std::string::npos) << after;

  // An empty value removes the key, an empty key the whole section.
  item->Value.clear();
  ASSERT_TRUE(ExecuteItem(*item));
  EXPECT_EQ(platform::GetPrivateProfileString("First", "b", file), std::nullopt);
  EXPECT_EQ(platform::GetPrivateProfileString("First", "a", file), "1");
  item->SectionName = "Second";
  // With the key name cleared, the whole section Second is removed while First is untouched.
  item->KeyName.clear();
  ASSERT_TRUE(ExecuteItem(*item));
  EXPECT_EQ(platform::GetPrivateProfileString("Second", "c", file), std::nullopt);
  EXPECT_EQ(platform::GetPrivateProfileString("First", "a", file), "1");

  auto section = Make<TXUISysProfilesItem>([&](TXUISysProfilesItem& i) {
    i.ProfileType = optPrivateProfileSection;
    i.FileName = file;
    i.SectionName = "Third";
    // A section item takes newline-separated key=value lines and creates section Third from them.
    i.Value = "x=9\ny=8";
  });
  ASSERT_TRUE(ExecuteItem(*section));
  EXPECT_EQ(platform::GetPrivateProfileString("Third", "x", file), "9");
  EXPECT_EQ(platform::GetPrivateProfileString("Third", "y", file), "8");
  EXPECT_EQ(platform::GetPrivateProfileString("First", "a", file), "1");
}

TEST_F(SysItemsTest, ProfileItemsWithoutTheirNeededTextsAnswerFalse) {
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "none.ini").string();
  struct Case {
    TXUISysProfileType type;
    const char *section, *value, *file;
  };
  // Each row lacks something its type needs: a section, a value, or, for the private kinds, a file
  // name. Every one must answer false.
  const Case cases[] = {
      {optProfileSection, "", "k=v", ""},
      {optProfileSection, "S", "", ""},
      {optProfileString, "", "v", ""},
      {optPrivateProfileSection, "S", "k=v", ""},
      {optPrivateProfileSection, "", "k=v", file.c_str()},
      {optPrivateProfileSection, "S", "", file.c_str()},
      {optPrivateProfileString, "S", "v", ""},
      {optPrivateProfileString, "", "v", file.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " [" + c.section + "] " + c.value + " " + c.file);
    auto item = Make<TXUISysProfilesItem>([&](TXUISysProfilesItem& i) {
      i.ProfileType = c.type;
      i.SectionName = c.section;
      i.KeyName = "k";
      i.Value = c.value;
      i.FileName = c.file;
    });
    EXPECT_FALSE(ExecuteItem(*item));
  }
  // No row created the file, including the rows that named it but lacked a section or a value.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SysItemsTest, SystemProfileItemsWriteTheSystemProfile) {
  auto item = Make<TXUISysProfilesItem>([](TXUISysProfilesItem& i) {
    i.ProfileType = optProfileString;
    i.SectionName = "TervikTest";
    i.KeyName = "Key";
    i.Value = "Value";
  });
  ASSERT_TRUE(ExecuteItem(*item));
  // The string also appears in the file at SystemProfilePath, so both lookups must agree.
  EXPECT_EQ(platform::GetProfileString("TervikTest", "Key"), "Value");
  EXPECT_EQ(platform::GetPrivateProfileString("TervikTest", "Key", platform::SystemProfilePath()),
            "Value");

  auto section = Make<TXUISysProfilesItem>([](TXUISysProfilesItem& i) {
    i.ProfileType = optProfileSection;
    i.SectionName = "TervikTest";
    i.Value = "Other=1";
  });
  // Writing the section replaces its whole content: Other appears and the earlier Key is gone.
  ASSERT_TRUE(ExecuteItem(*section));
  EXPECT_EQ(platform::GetProfileString("TervikTest", "Other"), "1");
  EXPECT_EQ(platform::GetProfileString("TervikTest", "Key"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Windows and messages.

// A hidden window of this thread that records what it receives.
class TRecordingWindow {
 public:
  TRecordingWindow(const std::string& className, const std::string& title) {
    // Every message the window receives is appended to received, which Of filters by number. Two
    // recorders may share a class name and differ only in title.
    wnd_ =
        platform::AllocateHWnd([this](platform::TMessage& m) { received.push_back(m); }, className);
    platform::SetWindowText(wnd_, title);
  }
  // The window is released together with the recorder its callback appends to.
  ~TRecordingWindow() { platform::DeallocateHWnd(wnd_); }
  platform::HWND Handle() const { return wnd_; }
  // The messages with number msg received so far.
  std::vector<platform::TMessage> Of(uint32_t msg) const {
    std::vector<platform::TMessage> out;
    for (const auto& m : received)
      if (m.Msg == msg) out.push_back(m);
    return out;
  }
  // Public, so tests can clear it between cases and start counting from zero.
  std::vector<platform::TMessage> received;

 private:
  platform::HWND wnd_ = 0;
};

// Dispatches this thread's messages until done() holds or timeoutMs passed.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A false done() keeps pumping until the deadline. The 5 ms sleep keeps the loop from spinning.
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    int code = 0;
    // When PumpMessages answers false, the code it reported is posted back as a quit message. The
    // quit then stays queued for whoever pumps next.
    if (!platform::PumpMessages(&code)) platform::PostQuitMessage(code);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asking once more after the loop lets a condition met right at the deadline count.
  return done();
}

TEST_F(SysItemsTest, MessagesReachTheMatchingWindowsByNameOrNumber) {
  TRecordingWindow target("TXSysItemsTarget", "Target");
  // Same class as the target but another title. It must receive nothing, which shows that both
  // class and title are matched.
  TRecordingWindow other("TXSysItemsTarget", "Other");
  const uint32_t named = platform::RegisterWindowMessage("TervikSysItemsTest");
  ASSERT_NE(named, 0u);

  struct Case {
    const char* what;
    const char* msgName;
    uint32_t wndMsg;
    TXUIMessageOptions options;
    uint32_t expected;
  };
  // With a message name set, the named message is used and WndMsg is ignored, as the first row
  // shows. Without a name, WndMsg is the number that is sent.
  const Case cases[] = {
      {"posted by name, WndMsg ignored", "TervikSysItemsTest", platform::WM_USER + 1, optmPost,
       named},
      {"sent by number", "", platform::WM_USER + 2, optmSend, platform::WM_USER + 2},
      {"sent with a time-out by name", "TervikSysItemsTest", 0, optmSendTimeout, named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    target.received.clear();
    other.received.clear();
    auto item = Make<TXUIMessageItem>([&](TXUIMessageItem& i) {
      i.WndClass = "TXSysItemsTarget";
      i.WndTitle = "Target";
      i.MsgName = c.msgName;
      i.WndMsg = c.wndMsg;
      i.Options = c.options;
      i.Timeout = 1000;
      // A negative wParam checks that the sign survives the trip, read back through intptr_t
      // below.
      i.wParam = -5;
      i.lParam = 77;
    });
    ASSERT_TRUE(ExecuteItem(*item));
    ASSERT_TRUE(PumpUntil([&] { return !target.Of(c.expected).empty(); }));
    const platform::TMessage got = target.Of(c.expected).front();
    EXPECT_EQ(static_cast<std::intptr_t>(got.WParam), -5);
    EXPECT_EQ(got.LParam, 77);
    // Exactly one delivery: the target matched once, even though two windows share its class.
    EXPECT_EQ(target.Of(c.expected).size(), 1u);
    EXPECT_TRUE(other.Of(c.expected).empty());
  }
}

TEST_F(SysItemsTest, BroadcastReachesEveryWindowWhateverItsClassAndTitle) {
  TRecordingWindow a("TXSysItemsA", "A");
  TRecordingWindow b("TXSysItemsB", "B");
  auto item = Make<TXUIMessageItem>([](TXUIMessageItem& i) {
    // A broadcast ignores the class filter. Neither window has this class, yet both must receive
    // the message.
    i.WndClass = "NoSuchClass";
    i.WndMsg = platform::WM_USER + 9;
    i.Broadcast = true;
    i.Options = optmPost;
  });
  ASSERT_TRUE(ExecuteItem(*item));
  EXPECT_TRUE(PumpUntil([&] {
    return !a.Of(platform::WM_USER + 9).empty() && !b.Of(platform::WM_USER + 9).empty();
  }));
}

TEST_F(SysItemsTest, MessageWithoutANumberFailsAndWithoutAWindowSucceeds) {
  TRecordingWindow target("TXSysItemsLonely", "Lonely");
  auto noNumber = Make<TXUIMessageItem>([](TXUIMessageItem& i) {
    i.WndClass = "TXSysItemsLonely";
    // Neither WndMsg nor MsgName is set, so there is no number to send and the item answers false.
    i.Options = optmSend;
  });
  EXPECT_FALSE(ExecuteItem(*noNumber));

  auto noWindow = Make<TXUIMessageItem>([](TXUIMessageItem& i) {
    i.WndClass = "TXSysItemsLonely";
    i.WndTitle = "Somebody else";
    i.WndMsg = platform::WM_USER + 3;
    i.Options = optmSend;
  });
  // No window has this title. Finding no window is not a failure, and nothing is delivered.
  EXPECT_TRUE(ExecuteItem(*noWindow));
  PumpUntil([] { return false; }, 200);  // what was posted is there by now
  EXPECT_TRUE(target.received.empty());
}

TEST_F(SysItemsTest, SystemParametersAreRecordedAndAnnouncedAsAsked) {
  TRecordingWindow listener("TXSysItemsListener", "Listener");
  struct Case {
    uint32_t action;
    TXUISysParametersOptions options;
    bool recorded, announced;
  };
  // UpdateIniFile records uiParam under the action number; SendChange announces WM_SETTINGCHANGE
  // with the action as wParam. The wallpaper action is both recorded and announced with no options
  // at all.
  const Case cases[] = {
      {97, optsNone, false, false},
      {98, optsUpdateIniFile, true, false},
      {99, optsSendChange, false, true},
      {kActionSetDeskWallpaper, optsNone, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    listener.received.clear();
    auto item = Make<TXUISysParametersItem>([&](TXUISysParametersItem& i) {
      i.Action = c.action;
      i.uiParam = 1234;
      i.Options = c.options;
    });
    EXPECT_TRUE(ExecuteItem(*item));
    TReader r(HKEY_CURRENT_USER, kSystemParametersKey);
    int32_t v = 0;
    // When the key cannot be opened, && skips the read and v stays 0. The result compares directly
    // with whether the case expects a record.
    EXPECT_EQ(r.open && r.reg.ReadInteger(std::to_string(c.action), &v), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(v, 1234);
    }
    if (c.announced) {
      ASSERT_TRUE(PumpUntil([&] { return !listener.Of(platform::WM_SETTINGCHANGE).empty(); }));
      EXPECT_EQ(listener.Of(platform::WM_SETTINGCHANGE).front().WParam, c.action);
    } else {
      PumpUntil([] { return false; }, 200);  // what was posted is there by now
      EXPECT_TRUE(listener.Of(platform::WM_SETTINGCHANGE).empty());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Programs.

// Writes its working folder and its arguments (one a line) to the file named by the first,
// after sleeping the milliseconds of the second.
int RecordRun(const std::vector<std::string>& args) {
  // At least two arguments are needed: the record file and the sleep in milliseconds. With fewer,
  // nothing is written and 2 is returned.
  if (args.size() < 2) return 2;
  // The sleep makes the run last a while. If the file holds the expected text when Execute
  // returns, Execute waited for the end.
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
  std::ofstream out(args[0], std::ios::trunc);
  // The first line is the working folder the child ran in. The remaining lines are the arguments
  // after the first two.
  out << fs::current_path().string() << "\n";
  for (size_t i = 2; i < args.size(); ++i) out << args[i] << "\n";
  return 3;  // not looked at
}
// Registered under "record-run", so "--child record-run …" on the test binary's command line runs
// RecordRun in a child process.
TERVIK_CHILD_ENTRY("record-run", RecordRun);

TEST_F(SysItemsTest, ExecuteRunsTheProgramAndWaitsForItsEnd) {
  testsupport::TempDir dir;
  const std::string record = (dir.Path() / "record.txt").string();
  const std::string self = testsupport::SelfExecutable();
  TRecordingWindow window("TXSysItemsExec", "Exec");
  // The message is posted before Execute. It can only have been handled if Execute processed the
  // thread's messages while waiting.
  ASSERT_TRUE(platform::PostMessage(window.Handle(), platform::WM_USER + 4, 0, 0));

  auto item = Make<TXUIExecuteItem>([&](TXUIExecuteItem& i) {
    i.FileName = self;
    i.Parameters = "--child record-run \"" + record + "\" 300 \"two words\" plain";
  });
  ASSERT_TRUE(ExecuteItem(*item));
  // Ended before Execute answered, in the program's own folder, with its arguments.
  EXPECT_EQ(testsupport::ReadFileBytes(record),
            fs::path(self).parent_path().string() + "\ntwo words\nplain\n");
  // The thread's messages were processed while it waited.
  EXPECT_EQ(window.Of(platform::WM_USER + 4).size(), 1u);

  // With a WorkingFolder set the child runs there. Only the record path and a zero sleep are
  // passed, so the file holds just the folder line.
  item->WorkingFolder = dir.Path().string();
  item->Parameters = "--child record-run \"" + record + "\" 0";
  ASSERT_TRUE(ExecuteItem(*item));
  EXPECT_EQ(testsupport::ReadFileBytes(record), dir.Path().string() + "\n");
}

// The program's name is taken as it is: a double quote in the freely typed install folder (or a
// space, or something that reads like a switch) neither splits it nor adds arguments.
TEST_F(SysItemsTest, ExecuteRunsTheNamedProgramWhateverItsFolderHolds) {
  testsupport::TempDir dir;
  const std::string record = (dir.Path() / "record.txt").string();
  // Folder names with quotes, spaces, a tab, a backslash before a quote, and text that reads like
  // another --child switch.
  const char* folders[] = {"a\" b", "\"", "x\" --child record-run \"", "c:\\x\\\" y", "tab\tq\""};
  for (const char* name : folders) {
    SCOPED_TRACE(name);
    const fs::path folder = dir.Path() / name;
    fs::create_directories(folder);
    // The symlink makes the test binary runnable as "tool" inside each odd folder.
    fs::create_symlink(testsupport::SelfExecutable(), folder / "tool");
    // Removing the record first keeps a file left by the previous folder from satisfying the
    // check.
    fs::remove(record);
    auto item = Make<TXUIExecuteItem>([&](TXUIExecuteItem& i) {
      i.FileName = (folder / "tool").string();
      i.Parameters = "--child record-run \"" + record + "\" 0 \"two words\"";
    });
    ASSERT_TRUE(ExecuteItem(*item));
    // The first line is the symlink's own folder, not the real binary's, and only "two words"
    // follows. So the folder name neither split the program name nor added arguments.
    EXPECT_EQ(testsupport::ReadFileBytes(record), folder.string() + "\ntwo words\n");
  }
}

TEST_F(SysItemsTest, ExecuteOfAMissingProgramAnswersFalse) {
  testsupport::TempDir dir;
  // /bin/true exits normally, so a successful run answers true. The exit code is not what the
  // result depends on (RecordRun's 3 is not looked at either).
  auto ok = Make<TXUIExecuteItem>([](TXUIExecuteItem& i) { i.FileName = "/bin/true"; });
  EXPECT_TRUE(ExecuteItem(*ok));
  auto missing = Make<TXUIExecuteItem>(
      [&](TXUIExecuteItem& i) { i.FileName = (dir.Path() / "no-such-program").string(); });
  EXPECT_FALSE(ExecuteItem(*missing));
}

// ---------------------------------------------------------------------------------------------
// Copies and the text helper.

// Every kind copies all of its stored properties: each simple property is set to a value other
// than its default, then a fresh object of the class is assigned from it and compared.
TEST_F(SysItemsTest, AssignCopiesEveryStoredPropertyOfEachKind) {
  const TXClass* kinds[] = {
      &TXUIXIniItem::StaticClass(),
      &TXUIDelXIniItem::StaticClass(),
      &TXUIRegKeyItem::StaticClass(),
      &TXUIDelRegKeyItem::StaticClass(),
      &TXUIRegValItem::StaticClass(),
      &TXUIDelRegValItem::StaticClass(),
      &TXUIExecuteItem::StaticClass(),
      &TXUISysParametersItem::StaticClass(),
      &TXUISysProfilesItem::StaticClass(),
      &TXUIMessageItem::StaticClass(),
      &TXUIFolderSearchVersionItem::StaticClass(),
      &TXUIRegSearchVersionItem::StaticClass(),
  };
  for (const TXClass* cls : kinds) {
    SCOPED_TRACE(std::string(cls->Name()));
    TXOwn<TObject> source(cls->Create());
    TXOwn<TObject> copy(cls->Create());
    ASSERT_TRUE(source && copy);
    for (const TXPropInfo* p : cls->Properties()) {
      // Only simple, writable, stored properties are set. Others would not be copied by Assign or
      // could not be set here.
      if (!p->IsSimple() || !p->Set || !p->IsStored(source.get())) continue;
      switch (p->Kind) {
        case TXPropKind::pkString:
          // Each string gets a text carrying its property name, so two string properties never
          // hold the same value by chance.
          p->Set(source.get(), std::string("v-") + p->Name);
          break;
        case TXPropKind::pkInteger:
          p->Set(source.get(), int64_t{7});
          break;
        case TXPropKind::pkEnumeration:
          p->Set(source.get(), int64_t{1});
          break;
        case TXPropKind::pkSet:
          // 0b1100 sets the elements at positions 2 and 3, away from an empty default.
          p->Set(source.get(), int64_t{0b1100});
          break;
        default:
          break;
      }
    }
    auto* s = dynamic_cast<TXUICustomItem*>(source.get());
    auto* c = dynamic_cast<TXUICustomItem*>(copy.get());
    ASSERT_TRUE(s && c);
    // Before Assign the objects must differ. This proves at least one property was moved off its
    // default, so the equality after Assign means something.
    EXPECT_FALSE(ItemsEqual(s, c));
    c->Assign(s);
    EXPECT_TRUE(ItemsEqual(s, c));
  }
}

TEST(ExtractBetweenTest, TakesTheTextBetweenTheFirstMarkers) {
  struct Case {
    const char *open, *close, *text, *expected;
  };
  const Case cases[] = {
      {"/file:\"", "\"", "\"/opt/u\" /file:\"/var/log.x\" more", "/var/log.x"},
      {"\"", "\"", "a \"b\" \"c\"", "b"},
      {"[", "]", "x]y[z]w]", "z"},  // the closing marker after the opening one
      {"[", "]", "no markers", ""},
      {"[", "]", "open [only", ""},
      {"[", "]", "[]", ""},
      {"ab", "ab", "xabYab", "Y"},
      {"[", "]", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtractBetween(c.open, c.close, c.text), c.expected) << c.text;
}

}  // namespace
