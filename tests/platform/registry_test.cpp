// The registry store on real SQLite files in a fresh data folder per test.
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/child.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using Names = std::vector<std::string>;

// How long WaitChild waits for each writer process in TwoProcessesWritingAtOnceLoseNothing.
constexpr int kChildTimeoutMs = 60000;

// Points XDG_DATA_HOME (and so the store) into a fresh folder for one test.
class RegistryTest : public ::testing::Test {
 protected:
  // An unset XDG_DATA_HOME is saved as an empty string, so TearDown sets it to "" rather than
  // unsetting it.
  void SetUp() override {
    const char* old = ::getenv("XDG_DATA_HOME");
    saved_ = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);
  }
  void TearDown() override { ::setenv("XDG_DATA_HOME", saved_.c_str(), 1); }

  // Where the user hive, and a sandboxed machine hive, are expected: <data
  // folder>/tervik/registry.
  fs::path Store() const { return dir_.Path() / "tervik" / "registry"; }
  // The machine hive is this test's only when the system folder is not in use.
  bool MachineHiveIsSandboxed() const {
    // RegistryHivePath answers either this file or the system path;
    // ClassesRootMergesUserOverMachine skips itself unless it is this file.
    return RegistryHivePath(HKEY_LOCAL_MACHINE) == (Store() / "machine.db").string();
  }

  testsupport::TempDir dir_;
  std::string saved_;
};

// Records a failed listing without ending the test and answers whatever names were filled in.
Names KeyNames(TRegistry& reg) {
  Names names;
  EXPECT_TRUE(reg.GetKeyNames(&names));
  return names;
}

Names ValueNames(TRegistry& reg) {
  Names names;
  EXPECT_TRUE(reg.GetValueNames(&names));
  return names;
}

// Reads through a fresh read-only object, so it shows what the store holds rather than the tested
// object's state; "<missing>" covers an absent key and an absent or unreadable value alike.
std::string StringAt(HKEY root, const std::string& key, const std::string& name) {
  TRegistry reg(RegAccess::Read);
  reg.RootKey = root;
  std::string value;
  if (!reg.OpenKey(key, false) || !reg.ReadString(name, &value)) return "<missing>";
  return value;
}

// Only HKEY_CURRENT_USER and HKEY_CLASSES_ROOT share user.db; HKEY_USERS has no file at all.
TEST_F(RegistryTest, HivesLiveInTheDataFolderAndAppearOnTheFirstWrite) {
  EXPECT_EQ(RegistryHivePath(HKEY_CURRENT_USER), (Store() / "user.db").string());
  EXPECT_EQ(RegistryHivePath(HKEY_CLASSES_ROOT), (Store() / "user.db").string());
  EXPECT_EQ(RegistryHivePath(HKEY_USERS), "");
  const std::string machine = RegistryHivePath(HKEY_LOCAL_MACHINE);
  EXPECT_TRUE(machine == (Store() / "machine.db").string() ||
              machine == "/var/lib/tervik/registry/machine.db")
      << machine;

  // Reading an empty store answers "missing" and creates nothing.
  TRegistry reader;
  EXPECT_FALSE(reader.OpenKey("Software", false));
  EXPECT_EQ(reader.LastError(), ENOENT);
  EXPECT_TRUE(reader.OpenKey("", false));  // a root always exists
  EXPECT_TRUE(KeyNames(reader).empty());
  EXPECT_FALSE(reader.ValueExists("x"));
  // Failed opens, listings and ValueExists on an empty store must not create the folder.
  EXPECT_FALSE(fs::exists(Store()));

  TRegistry writer;
  ASSERT_TRUE(writer.CreateKey("Software"));
  EXPECT_TRUE(fs::exists(Store() / "user.db"));
  EXPECT_FALSE(fs::exists(Store() / "machine.db"));
  // The reader existed before user.db did, yet it finds the key, so a reader must not keep
  // answering from a store it once found missing.
  EXPECT_TRUE(reader.KeyExists("Software"));  // the reader sees the new file
}

TEST_F(RegistryTest, KeyAndValueNamesIgnoreAsciiCase) {
  TRegistry reg;
  ASSERT_TRUE(reg.CreateKey("Software\\Tervik Calendar"));
  EXPECT_TRUE(reg.CreateKey("SOFTWARE\\tervik CALENDAR"));  // the same key
  EXPECT_TRUE(reg.KeyExists("software\\TERVIK calendar"));
  ASSERT_TRUE(reg.OpenKey("sOfTwArE", false));
  // CreateKey with another spelling finds the existing key and leaves its name as first written.
  EXPECT_EQ(KeyNames(reg), Names{"Tervik Calendar"});  // the first spelling is kept

  ASSERT_TRUE(reg.OpenKey("SOFTWARE\\TERVIK CALENDAR", false));
  ASSERT_TRUE(reg.WriteString("Version", "1"));
  // A write under a case-folded name replaces the stored type and data but keeps the name
  // "Version".
  ASSERT_TRUE(reg.WriteInteger("VERSION", 2));  // replaces value and type
  EXPECT_EQ(ValueNames(reg), Names{"Version"});
  int32_t n = 0;
  EXPECT_TRUE(reg.ReadInteger("version", &n));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(reg.DeleteValue("vErSiOn"));
  EXPECT_TRUE(ValueNames(reg).empty());

  // Only ASCII letters fold: other characters must be equal.
  ASSERT_TRUE(reg.CreateKey("Software\\\xC3\x84rger"));   // "Ä"
  EXPECT_FALSE(reg.KeyExists("Software\\\xC3\xA4rger"));  // "ä"
}

// One row per writer: what is written, how it reads back, and the bytes it is stored as.
struct TTypeCase {
  const char* name;
  // write answers the writer's result; check reads through the typed reader; type and stored are
  // what ReadRaw must answer for the same name.
  std::function<bool(TRegistry&, const std::string&)> write;
  std::function<void(TRegistry&, const std::string&)> check;
  uint32_t type;
  std::string stored;
};

TEST_F(RegistryTest, EveryValueTypeRoundTripsInItsStoredForm) {
  // Holds a NUL and a 0xFF byte, so a round trip that stopped at NUL or reshaped bytes as text
  // would not compare equal.
  const std::string binary("\0\x01\xFF", 3);
  const std::vector<TTypeCase> cases = {
      {"Text",
       [](TRegistry& r, const std::string& n) { return r.WriteString(n, "a \"b\" \xC3\xBC"); },
       [](TRegistry& r, const std::string& n) {
         std::string v;
         EXPECT_TRUE(r.ReadString(n, &v));
         EXPECT_EQ(v, "a \"b\" \xC3\xBC");
       },
       REG_SZ, "a \"b\" \xC3\xBC"},
      {"EmptyText", [](TRegistry& r, const std::string& n) { return r.WriteString(n, ""); },
       [](TRegistry& r, const std::string& n) {
         // v starts non-empty so the check proves an empty value overwrites the output instead of
         // leaving it.
         std::string v = "x";
         EXPECT_TRUE(r.ReadString(n, &v));
         EXPECT_EQ(v, "");
       },
       REG_SZ, ""},
      {"Expand",
       [](TRegistry& r, const std::string& n) { return r.WriteExpandString(n, "%HOME%/x"); },
       [](TRegistry& r, const std::string& n) {
         std::string v;
         EXPECT_TRUE(r.ReadString(n, &v));
         EXPECT_EQ(v, "%HOME%/x");
       },
       REG_EXPAND_SZ, "%HOME%/x"},
      {"Dword", [](TRegistry& r, const std::string& n) { return r.WriteInteger(n, -2); },
       [](TRegistry& r, const std::string& n) {
         // Stored little-endian: -2 is 0xFFFFFFFE, low byte first FE FF FF FF; INT32_MIN is
         // 0x80000000, stored 00 00 00 80.
         int32_t v = 0;
         EXPECT_TRUE(r.ReadInteger(n, &v));
         EXPECT_EQ(v, -2);
       },
       REG_DWORD, "\xFE\xFF\xFF\xFF"},
      {"DwordMin", [](TRegistry& r, const std::string& n) { return r.WriteInteger(n, INT32_MIN); },
       [](TRegistry& r, const std::string& n) {
         int32_t v = 0;
         EXPECT_TRUE(r.ReadInteger(n, &v));
         EXPECT_EQ(v, INT32_MIN);
       },
       REG_DWORD, std::string("\0\0\0\x80", 4)},
      {"Qword",
       [](TRegistry& r, const std::string& n) { return r.WriteInt64(n, 0x0102030405060708LL); },
       [](TRegistry& r, const std::string& n) {
         // 0x0102030405060708 is stored low byte first, 08 down to 01.
         int64_t v = 0;
         EXPECT_TRUE(r.ReadInt64(n, &v));
         EXPECT_EQ(v, 0x0102030405060708LL);
       },
       REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {"Binary", [&](TRegistry& r, const std::string& n) { return r.WriteBinaryData(n, binary); },
       [&](TRegistry& r, const std::string& n) {
         std::string v;
         EXPECT_TRUE(r.ReadBinaryData(n, &v));
         EXPECT_EQ(v, binary);
       },
       REG_BINARY, binary},
      {"Float", [](TRegistry& r, const std::string& n) { return r.WriteFloat(n, 3.25); },
       [](TRegistry& r, const std::string& n) {
         // 3.25 is 1.625 × 2^1, the IEEE-754 double 0x400A000000000000, stored low byte first as
         // six zero bytes then 0A 40, with type REG_BINARY.
         double v = 0;
         EXPECT_TRUE(r.ReadFloat(n, &v));
         EXPECT_EQ(v, 3.25);
       },
       REG_BINARY, std::string("\0\0\0\0\0\0\x0A\x40", 8)},
      {"Multi",
       [](TRegistry& r, const std::string& n) {
         return r.WriteMultiString(n, {"a", "bc"});
       },
       [](TRegistry& r, const std::string& n) {
         // Each entry is followed by a NUL and the list by one more: {"a", "bc"} becomes
         // "a\0bc\0\0", six bytes.
         Names v;
         EXPECT_TRUE(r.ReadMultiString(n, &v));
         EXPECT_EQ(v, (Names{"a", "bc"}));
       },
       REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
      {"EmptyMulti", [](TRegistry& r, const std::string& n) { return r.WriteMultiString(n, {}); },
       [](TRegistry& r, const std::string& n) {
         // An empty list is stored as one NUL, and reading it must clear the {"x"} put here first.
         Names v = {"x"};
         EXPECT_TRUE(r.ReadMultiString(n, &v));
         EXPECT_TRUE(v.empty());
       },
       REG_MULTI_SZ, std::string("\0", 1)},
      {"Raw",
       [](TRegistry& r, const std::string& n) {
         // WriteRaw stores this type code and the bytes as given; ReadBinaryData refuses it with
         // EINVAL while ReadRaw answers it unchanged.
         return r.WriteRaw(n, static_cast<RegDataType>(0x1234), "xyz");
       },
       [](TRegistry& r, const std::string& n) {
         std::string v;
         EXPECT_FALSE(r.ReadBinaryData(n, &v));
         EXPECT_EQ(r.LastError(), EINVAL);
       },
       0x1234, "xyz"},
  };
  {
    // This writer is destroyed at the end of its block, before the reader is made.
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("Software\\Types", true));
    for (const TTypeCase& c : cases) EXPECT_TRUE(c.write(writer, c.name)) << c.name;
  }
  TRegistry reader(RegAccess::Read);  // a new object: what the file holds
  ASSERT_TRUE(reader.OpenKey("Software\\Types", false));
  for (const TTypeCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(reader, c.name);
    RegDataType type;
    std::string stored;
    ASSERT_TRUE(reader.ReadRaw(c.name, &type, &stored));
    EXPECT_EQ(static_cast<uint32_t>(type), c.type);
    EXPECT_EQ(stored, c.stored);
  }

  // A reader of another type refuses the value.
  struct TWrongType {
    const char* name;
    std::function<bool()> read;
  };
  // Outputs shared by the wrong-type reads; their contents after a refusal are not checked.
  std::string s;
  int32_t i32;
  int64_t i64;
  double d;
  Names list;
  // Each read names a value written above with another type or size; Binary has 3 bytes, not the 8
  // of a double, so ReadFloat refuses it although both are REG_BINARY.
  const TWrongType wrong[] = {
      {"string of a dword", [&] { return reader.ReadString("Dword", &s); }},
      {"dword of a string", [&] { return reader.ReadInteger("Text", &i32); }},
      {"qword of a dword", [&] { return reader.ReadInt64("Dword", &i64); }},
      {"dword of a qword", [&] { return reader.ReadInteger("Qword", &i32); }},
      {"float of 3 bytes", [&] { return reader.ReadFloat("Binary", &d); }},
      {"binary of a multi", [&] { return reader.ReadBinaryData("Multi", &s); }},
      {"multi of a string", [&] { return reader.ReadMultiString("Text", &list); }},
  };
  // A type mismatch sets EINVAL, apart from ENOENT for a name that does not exist.
  for (const TWrongType& w : wrong) {
    EXPECT_FALSE(w.read()) << w.name;
    EXPECT_EQ(reader.LastError(), EINVAL) << w.name;
  }
  EXPECT_FALSE(reader.ReadString("Missing", &s));
  EXPECT_EQ(reader.LastError(), ENOENT);

  // A list the stored form cannot hold is refused and nothing is written.
  TRegistry writer;
  ASSERT_TRUE(writer.OpenKey("Software\\Types", false));
  // In the stored form an empty entry would end the list early ({"a", "", "b"} gives "a\0\0b\0\0",
  // which reads back as {"a"}) and an embedded NUL would split one entry into two; both are
  // refused with EINVAL before anything is stored.
  EXPECT_FALSE(writer.WriteMultiString("Bad", {"a", "", "b"}));
  EXPECT_EQ(writer.LastError(), EINVAL);
  EXPECT_FALSE(writer.WriteMultiString("Bad", {std::string("a\0b", 3)}));
  EXPECT_FALSE(writer.ValueExists("Bad"));
}

TEST_F(RegistryTest, TheEmptyNameIsTheDefaultValue) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Default", true));
  ASSERT_TRUE(reg.WriteString("Other", "o"));
  EXPECT_FALSE(reg.ValueExists(""));
  ASSERT_TRUE(reg.WriteString("", "default"));
  EXPECT_TRUE(reg.ValueExists(""));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Default", ""), "default");
  // The default value is listed as "", here after "Other".
  EXPECT_EQ(ValueNames(reg), (Names{"Other", ""}));
  ASSERT_TRUE(reg.DeleteValue(""));
  EXPECT_FALSE(reg.ValueExists(""));
  // Deleting the default leaves the other value, found by its case-folded name.
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Default", "other"), "o");
  EXPECT_FALSE(reg.DeleteValue(""));
  EXPECT_EQ(reg.LastError(), ENOENT);
}

TEST_F(RegistryTest, DeleteKeyTakesTheWholeSubtree) {
  TRegistry reg;
  for (const char* key : {"App", "App\\Sub", "App\\Sub\\Deep", "App Two"}) {
    ASSERT_TRUE(reg.OpenKey(key, true)) << key;
    ASSERT_TRUE(reg.WriteString("v", key));
  }
  reg.CloseKey();
  // Deleting "app" takes App and everything under it but not "App Two", whose name only begins the
  // same way.
  ASSERT_TRUE(reg.DeleteKey("app"));
  for (const char* gone : {"App", "App\\Sub", "App\\Sub\\Deep"}) EXPECT_FALSE(reg.KeyExists(gone));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "App Two", "v"), "App Two");

  // A key made again under the old name starts empty: nothing of the old tree comes back.
  ASSERT_TRUE(reg.OpenKey("App\\Sub", true));
  EXPECT_TRUE(ValueNames(reg).empty());
  EXPECT_TRUE(KeyNames(reg).empty());

  EXPECT_FALSE(reg.DeleteKey("App\\Missing"));
  EXPECT_EQ(reg.LastError(), ENOENT);
  // The empty path is the root, which is refused with EINVAL rather than emptied.
  EXPECT_FALSE(reg.DeleteKey(""));  // a root stays
  EXPECT_EQ(reg.LastError(), EINVAL);
}

// The holder's open key is tied to that one key, not to its path: after another object deletes it,
// writes fail with ENOENT, and once the same path is created again the holder still writes nothing
// there.
TEST_F(RegistryTest, AKeyDeletedWhileOpenTakesNoMoreWrites) {
  TRegistry holder, other;
  ASSERT_TRUE(holder.OpenKey("Software\\Doomed", true));
  ASSERT_TRUE(other.DeleteKey("Software\\Doomed"));
  EXPECT_FALSE(holder.WriteString("v", "x"));
  EXPECT_EQ(holder.LastError(), ENOENT);
  EXPECT_FALSE(other.KeyExists("Software\\Doomed"));

  // Also not into a new key of the same name.
  ASSERT_TRUE(other.CreateKey("Software\\Doomed"));
  EXPECT_FALSE(holder.WriteString("v", "x"));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Doomed", "v"), "<missing>");
}

TEST_F(RegistryTest, ReadOnlyAccessRefusesEveryChange) {
  {
    TRegistry setup;
    ASSERT_TRUE(setup.OpenKey("Software\\Locked", true));
    ASSERT_TRUE(setup.WriteString("V", "1"));
  }
  TRegistry ro(RegAccess::Read);
  ASSERT_TRUE(ro.OpenKey("Software\\Locked", true));  // it exists: opening is reading
  std::string value;
  EXPECT_TRUE(ro.ReadString("V", &value));
  EXPECT_EQ(value, "1");

  struct TChange {
    const char* name;
    std::function<bool()> run;
  };
  const TChange changes[] = {
      {"WriteString", [&] { return ro.WriteString("V", "2"); }},
      {"WriteInteger", [&] { return ro.WriteInteger("N", 1); }},
      {"WriteRaw", [&] { return ro.WriteRaw("R", REG_BINARY, "x"); }},
      {"DeleteValue", [&] { return ro.DeleteValue("V"); }},
      {"CreateKey", [&] { return ro.CreateKey("Software\\Locked\\New"); }},
      {"DeleteKey", [&] { return ro.DeleteKey("Software\\Locked"); }},
      {"OpenKey creating", [&] { return ro.OpenKey("Software\\Made", true); }},
  };
  // Every change fails with EACCES, also OpenKey with create on a missing key, while the same call
  // on an existing key succeeds.
  for (const TChange& c : changes) {
    EXPECT_FALSE(c.run()) << c.name;
    EXPECT_EQ(ro.LastError(), EACCES) << c.name;
  }
  // A separate object lists what the file holds, showing none of the refused changes landed.
  TRegistry check;
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Locked", "V"), "1");
  ASSERT_TRUE(check.OpenKey("Software\\Locked", false));
  EXPECT_EQ(ValueNames(check), Names{"V"});
  EXPECT_TRUE(KeyNames(check).empty());
  EXPECT_FALSE(check.KeyExists("Software\\Made"));
}

// Through HKEY_CLASSES_ROOT a key's values and subkeys join the user's and the machine's
// Software\Classes; where both have a name, the user's entry and spelling win.
TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
  if (!MachineHiveIsSandboxed()) GTEST_SKIP() << "the machine hive is the system's";
  TRegistry machine, user;
  machine.RootKey = HKEY_LOCAL_MACHINE;
  ASSERT_TRUE(machine.OpenKey("Software\\Classes\\.txt", true));
  ASSERT_TRUE(machine.WriteString("", "machine"));
  ASSERT_TRUE(machine.WriteString("Content Type", "text/plain"));
  ASSERT_TRUE(machine.CreateKey("Software\\Classes\\.txt\\ShellNew"));
  ASSERT_TRUE(machine.CreateKey("Software\\Classes\\.txt\\OpenWithList"));
  ASSERT_TRUE(machine.OpenKey("Software\\Classes\\.pdf", true));
  ASSERT_TRUE(machine.WriteString("", "m-pdf"));
  ASSERT_TRUE(user.OpenKey("Software\\Classes\\.TXT", true));
  ASSERT_TRUE(user.WriteString("", "user"));
  ASSERT_TRUE(user.CreateKey("Software\\Classes\\.txt\\shellnew"));
  ASSERT_TRUE(user.CreateKey("Software\\Classes\\.txt\\UserOnly"));

  TRegistry classes;
  classes.RootKey = HKEY_CLASSES_ROOT;
  ASSERT_TRUE(classes.OpenKey(".txt", false));
  std::string value;
  EXPECT_TRUE(classes.ReadString("", &value));
  EXPECT_EQ(value, "user");  // the user's entry wins
  EXPECT_TRUE(classes.ReadString("content type", &value));
  EXPECT_EQ(value, "text/plain");  // the machine's shows through
  EXPECT_EQ(ValueNames(classes), (Names{"", "Content Type"}));
  // The expected listings are in case-insensitive alphabetical order, with the user's spellings
  // shellnew and .TXT.
  EXPECT_EQ(KeyNames(classes), (Names{"OpenWithList", "shellnew", "UserOnly"}));
  ASSERT_TRUE(classes.OpenKey("", false));
  EXPECT_EQ(KeyNames(classes), (Names{".pdf", ".TXT"}));

  // Writes go to the user's classes, also over a key only the machine has.
  ASSERT_TRUE(classes.OpenKey(".PDF", false));
  ASSERT_TRUE(classes.WriteString("Added", "u"));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\Classes\\.pdf", "Added"), "u");
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Classes\\.pdf", "Added"), "<missing>");
  EXPECT_TRUE(classes.ReadString("", &value));
  EXPECT_EQ(value, "m-pdf");
  // A value only the machine has cannot be deleted through HKEY_CLASSES_ROOT; the refusal is
  // EACCES and the machine's value stays.
  EXPECT_FALSE(classes.DeleteValue(""));  // the machine's value is not deleted through HKCR
  EXPECT_EQ(classes.LastError(), EACCES);
  EXPECT_EQ(StringAt(HKEY_LOCAL_MACHINE, "Software\\Classes\\.pdf", ""), "m-pdf");

  // Deleting through HKEY_CLASSES_ROOT takes only the user's part; a second delete finds only the
  // machine's key and is refused with EACCES.
  ASSERT_TRUE(classes.DeleteKey(".pdf"));  // the user's part
  EXPECT_FALSE(user.KeyExists("Software\\Classes\\.pdf"));
  EXPECT_TRUE(classes.KeyExists(".pdf"));  // the machine's stays
  EXPECT_FALSE(classes.DeleteKey(".pdf"));
  EXPECT_EQ(classes.LastError(), EACCES);

  ASSERT_TRUE(classes.CreateKey("Tervik.Calendar\\shell"));
  EXPECT_TRUE(user.KeyExists("Software\\Classes\\Tervik.Calendar\\shell"));
  EXPECT_FALSE(machine.KeyExists("Software\\Classes\\Tervik.Calendar"));
}

// Spaces are part of a key name and are kept untrimmed, so three spaces, two spaces, " a b " and
// "a b" are four different names.
TEST_F(RegistryTest, KeyNamesMayBeSpaces) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\   \\ a b ", true));
  ASSERT_TRUE(reg.WriteString("v", "spaces"));
  ASSERT_TRUE(reg.OpenKey("Software", false));
  EXPECT_EQ(KeyNames(reg), Names{"   "});
  ASSERT_TRUE(reg.OpenKey("Software\\   ", false));
  EXPECT_EQ(KeyNames(reg), Names{" a b "});
  EXPECT_FALSE(reg.KeyExists("Software\\  "));  // two spaces are another name
  EXPECT_FALSE(reg.KeyExists("Software\\   \\a b"));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\   \\ a b ", "v"), "spaces");
}

TEST_F(RegistryTest, KeyPathsAndRoots) {
  TRegistry reg;
  // An empty path part, from two backslashes anywhere, is refused with EINVAL by OpenKey and
  // CreateKey alike.
  for (const char* bad : {"a\\\\b", "\\\\a", "a\\\\", "a\\\\\\b"}) {
    EXPECT_FALSE(reg.OpenKey(bad, true)) << bad;
    EXPECT_EQ(reg.LastError(), EINVAL) << bad;
    EXPECT_FALSE(reg.CreateKey(bad)) << bad;
  }
  // The refused opens left no key current.
  EXPECT_FALSE(reg.HasCurrentKey());

  ASSERT_TRUE(reg.OpenKey("\\Software\\Paths\\", true));  // one leading and trailing "\" go
  EXPECT_TRUE(reg.HasCurrentKey());
  EXPECT_EQ(reg.CurrentPath(), "Software\\Paths");
  EXPECT_TRUE(reg.KeyExists("Software\\Paths"));
  EXPECT_FALSE(reg.OpenKey("Software\\Nowhere", false));
  EXPECT_EQ(reg.CurrentPath(), "Software\\Paths");  // a failed open keeps the open key
  ASSERT_TRUE(reg.WriteString("here", "1"));

  // Without an open key the values are the root's.
  reg.CloseKey();
  EXPECT_FALSE(reg.HasCurrentKey());
  EXPECT_EQ(reg.CurrentPath(), "");
  ASSERT_TRUE(reg.WriteString("AtRoot", "r"));
  EXPECT_FALSE(reg.ValueExists("here"));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "", "AtRoot"), "r");

  // HKEY_USERS, which has no hive, and an arbitrary handle value both refuse opening and writing
  // with ENOTSUP.
  for (HKEY root : {HKEY_USERS, static_cast<HKEY>(0x12345678)}) {
    TRegistry other;
    other.RootKey = root;
    EXPECT_FALSE(other.OpenKey("Software", true));
    EXPECT_EQ(other.LastError(), ENOTSUP);
    EXPECT_FALSE(other.WriteString("x", "y"));
    EXPECT_EQ(other.LastError(), ENOTSUP);
  }
}

// After the store folder is removed under it, a new object must find nothing of the old data and
// create user.db again on its first write.
TEST_F(RegistryTest, AReplacedStoreIsOpenedAfresh) {
  {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Old", true));
    ASSERT_TRUE(reg.WriteString("v", "old"));
  }
  fs::remove_all(Store());
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists("Software\\Old"));
  ASSERT_TRUE(reg.OpenKey("Software\\New", true));
  ASSERT_TRUE(reg.WriteString("v", "new"));
  EXPECT_TRUE(fs::exists(Store() / "user.db"));
  EXPECT_EQ(StringAt(HKEY_CURRENT_USER, "Software\\New", "v"), "new");
}

// Child: writes args[1] DWORD values named "<args[0]>-<i>" = i into one key.
int WriteMany(const std::vector<std::string>& args) {
  if (args.size() != 2) return 2;
  const int count = std::stoi(args[1]);
  TRegistry reg;
  if (!reg.OpenKey("Software\\Concurrent", true)) {
    std::fprintf(stderr, "open: %s\n", std::strerror(reg.LastError()));
    return 3;
  }
  for (int i = 0; i < count; ++i) {
    if (!reg.WriteInteger(args[0] + "-" + std::to_string(i), i)) {
      std::fprintf(stderr, "write %d: %s\n", i, std::strerror(reg.LastError()));
      return 4;
    }
  }
  return 0;
}
TERVIK_CHILD_ENTRY("registry-write-many", WriteMany);

// The total count also catches extra values: two tags of 400 must give exactly 800 names.
void ExpectAllWritten(const std::vector<std::string>& tags, int count) {
  TRegistry reg(RegAccess::Read);
  ASSERT_TRUE(reg.OpenKey("Software\\Concurrent", false));
  EXPECT_EQ(ValueNames(reg).size(), tags.size() * static_cast<size_t>(count));
  for (const std::string& tag : tags) {
    for (int i = 0; i < count; ++i) {
      int32_t v = -1;
      ASSERT_TRUE(reg.ReadInteger(tag + "-" + std::to_string(i), &v)) << tag << " " << i;
      EXPECT_EQ(v, i);
    }
  }
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 400;
  // Both start on a store that does not exist yet: they also race to create it.
  pid_t a = testsupport::SpawnChild("registry-write-many", {"a", std::to_string(kCount)});
  pid_t b = testsupport::SpawnChild("registry-write-many", {"b", std::to_string(kCount)});
  // A child that did not start answers no positive process number.
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(testsupport::WaitChild(a, kChildTimeoutMs), 0);
  EXPECT_EQ(testsupport::WaitChild(b, kChildTimeoutMs), 0);
  ExpectAllWritten({"a", "b"}, kCount);
}

// Each thread writes through its own TRegistry in one process; results start at -1, so a thread
// that never set its result fails the check.
TEST_F(RegistryTest, TwoThreadsWritingAtOnceLoseNothing) {
  constexpr int kCount = 400;
  int results[2] = {-1, -1};
  std::thread t1([&] { results[0] = WriteMany({"t1", std::to_string(kCount)}); });
  std::thread t2([&] { results[1] = WriteMany({"t2", std::to_string(kCount)}); });
  t1.join();
  t2.join();
  EXPECT_EQ(results[0], 0);
  EXPECT_EQ(results[1], 0);
  ExpectAllWritten({"t1", "t2"}, kCount);
}

}  // namespace
