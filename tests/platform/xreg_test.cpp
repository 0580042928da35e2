// xreg run as a program on a registry store in a fresh data folder per test.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using testsupport::RunProgram;
using testsupport::TProgramResult;

// Each test gets a fresh temporary folder as XDG_DATA_HOME, set before any xreg run and put back
// afterwards. The program inherits it, and the checks read back what it wrote through TRegistry in
// this process, so both must see the same store.
class XregTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable is saved as an empty string, and TearDown then sets it to that value.
    const char* old = ::getenv("XDG_DATA_HOME");
    saved_ = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir_.Path().c_str(), 1);  // inherited by the program
  }
  void TearDown() override { ::setenv("XDG_DATA_HOME", saved_.c_str(), 1); }

  // The vector is taken by value so inserting XREG_PATH in front leaves the caller's list alone.
  // Callers pass only the subcommand and its options, and read exitCode, out and err from the
  // result.
  static TProgramResult Xreg(std::vector<std::string> args) {
    args.insert(args.begin(), XREG_PATH);
    return RunProgram(args);
  }

  // Its path becomes the data home in SetUp, so every test starts with an empty store.
  testsupport::TempDir dir_;
  std::string saved_;
};

// Reads one value's type and exact bytes under the default root, which the tests use for keys
// added under HKCU. OpenKey with false does not create the key. A missing key or value returns
// false, and *type is left untouched then.
bool Raw(const std::string& key, const std::string& name, uint32_t* type, std::string* bytes) {
  TRegistry reg(RegAccess::Read);
  RegDataType t;
  if (!reg.OpenKey(key, false) || !reg.ReadRaw(name, &t, bytes)) return false;
  *type = t;
  return true;
}

TEST_F(XregTest, AddWritesEachTypeFromItsText) {
  // The args follow the key, name is the value name as stored, and stored holds the exact bytes
  // expected, including the NULs.
  struct Case {
    std::vector<std::string> args;
    std::string name;
    uint32_t type;
    std::string stored;
  };
  // Worked cases: "42" is stored as 0x2a in four little-endian bytes, and 0xFFFFFFFE as FE FF FF
  // FF. "a\\0b c" splits at the literal \0 into "a" and "b c", each NUL-ended plus a closing NUL,
  // which is 7 bytes. "/s ;" makes ';' the separator instead. "00fF10" takes hex pairs in either
  // case and gives 3 bytes. With no /d, a DWORD is zero and a string is empty. Strings holding
  // NULs need an explicit length.
  const Case cases[] = {
      {{"/v", "Plain", "/d", "hello world"}, "Plain", REG_SZ, "hello world"},
      {{"/v", "Sz", "/t", "reg_sz", "/d", "x"}, "Sz", REG_SZ, "x"},
      {{"/v", "NoData"}, "NoData", REG_SZ, ""},
      {{"/ve", "/d", "default"}, "", REG_SZ, "default"},
      {{"/v", "Exp", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\bin"},
       "Exp",
       REG_EXPAND_SZ,
       "%HOME%\\bin"},
      {{"/v", "Multi", "/t", "REG_MULTI_SZ", "/d", "a\\0b c"},
       "Multi",
       REG_MULTI_SZ,
       std::string("a\0b c\0\0", 7)},
      {{"/v", "Sep", "/t", "REG_MULTI_SZ", "/s", ";", "/d", "x;y"},
       "Sep",
       REG_MULTI_SZ,
       std::string("x\0y\0\0", 5)},
      {{"/v", "Dec", "/t", "REG_DWORD", "/d", "42"},
       "Dec",
       REG_DWORD,
       std::string("\x2a\0\0\0", 4)},
      {{"-v", "Hex", "-t", "REG_DWORD", "-d", "0xFFFFFFFE"}, "Hex", REG_DWORD, "\xFE\xFF\xFF\xFF"},
      {{"/v", "Zero", "/t", "REG_DWORD"}, "Zero", REG_DWORD, std::string(4, '\0')},
      {{"/v", "Q", "/t", "REG_QWORD", "/d", "0x0102030405060708"},
       "Q",
       REG_QWORD,
       "\x08\x07\x06\x05\x04\x03\x02\x01"},
      {{"/v", "Bin", "/t", "REG_BINARY", "/d", "00fF10"},
       "Bin",
       REG_BINARY,
       std::string("\0\xFF\x10", 3)},
  };
  // Both spellings must reach Software\Xreg: the long root name, any letter case and a trailing
  // backslash. The second pass therefore overwrites every value from the first.
  for (const char* key : {"HKCU\\Software\\Xreg", "hkey_current_user\\software\\XREG\\"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"add", key};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // Without /f and with no terminal to ask, the second pass would be refused.
      args.push_back("/f");
      TProgramResult r = Xreg(args);
      // Set after the run, so it labels the assertions that follow.
      SCOPED_TRACE(key + std::string(" ") + c.name);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      uint32_t type = 0;
      std::string stored;
      ASSERT_TRUE(Raw("Software\\Xreg", c.name, &type, &stored));
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(stored, c.stored);
    }
  }
  // A key alone.
  ASSERT_EQ(Xreg({"add", "HKLM\\Software\\Only Key"}).exitCode, 0);
  // The default root is not HKLM, so RootKey is switched to find the key added there with no
  // values.
  TRegistry machine(RegAccess::Read);
  machine.RootKey = HKEY_LOCAL_MACHINE;
  EXPECT_TRUE(machine.KeyExists("Software\\Only Key"));
}

TEST_F(XregTest, AddRefusesWhatItCannotWrite) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // 4294967296 is 2^32, one past the DWORD range, and "-1" is refused too. "123" has an odd count
  // of hex digits and "0g" is not hex. "a\\0\\0b" yields an empty item between the separators.
  // Each case must exit 1 and print the given text on stderr.
  const Case cases[] = {
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"}, "not a number"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_DWORD", "/d", "-1"}, "not a number"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_QWORD", "/d", "12ab"}, "not a number"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_BINARY", "/d", "0g"}, "REG_BINARY"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_BINARY", "/d", "123"}, "REG_BINARY"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, "empty string"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/t", "REG_WORD"}, "unknown type"},
      {{"HKCU\\Software\\Bad", "/d", "no name"}, "/v NAME or /ve"},
      {{"HKCU\\Software\\Bad", "/v"}, "/v needs"},
      {{"HKCU\\Software\\Bad", "/v", "N", "/ve"}, "one of /v and /ve"},
      {{"HKCU\\Software\\Bad", "/x"}, "unknown option"},
      {{"HKU\\Software\\Bad"}, "not supported"},
      {{"Software\\Bad"}, "does not start with a root"},
      {{"HKCU\\Software\\\\Bad"}, "empty key name"},
      {{}, "KEY is missing"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    TProgramResult r = Xreg(args);
    EXPECT_EQ(r.exitCode, 1) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // Because of the short circuit this also passes when the key was never made. No refused add may
  // have left N behind.
  TRegistry reg(RegAccess::Read);
  EXPECT_FALSE(reg.OpenKey("Software\\Bad", false) && reg.ValueExists("N"));
  // Unknown or missing subcommands fail, while help succeeds and prints its usage on stdout.
  EXPECT_EQ(Xreg({"frobnicate"}).exitCode, 1);
  EXPECT_EQ(Xreg({}).exitCode, 1);
  TProgramResult help = Xreg({"help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("xreg export KEY FILE"), std::string::npos);
}

TEST_F(XregTest, AddOverwritesOnlyWithForceWithoutATerminal) {
  ASSERT_EQ(Xreg({"add", "HKCU\\Software\\Keep", "/v", "V", "/d", "first"}).exitCode, 0);
  // With no terminal to confirm, an existing value is kept and the error points to /f.
  TProgramResult r = Xreg({"add", "HKCU\\Software\\Keep", "/v", "V", "/d", "second"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("/f"), std::string::npos) << r.err;
  uint32_t type;
  std::string stored;
  ASSERT_TRUE(Raw("Software\\Keep", "V", &type, &stored));
  EXPECT_EQ(stored, "first");
  ASSERT_EQ(Xreg({"add", "HKCU\\Software\\Keep", "/v", "V", "/d", "second", "/f"}).exitCode, 0);
  ASSERT_TRUE(Raw("Software\\Keep", "V", &type, &stored));
  EXPECT_EQ(stored, "second");
}

// A key with values of several kinds and two subkeys, written through the store.
void WriteSample() {
  // ASSERT failures here only return from this helper, so the calling test goes on and fails in
  // its own checks.
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Sample", true));
  // The empty name is the default value, shown as (Default) by query and as @ by export.
  ASSERT_TRUE(reg.WriteString("", "dflt"));
  // The quotes and backslash exercise the escaping in export.
  ASSERT_TRUE(reg.WriteString("Name", "Tervik \"Calendar\" \\ x"));
  ASSERT_TRUE(reg.WriteInteger("Count", 42));
  // This needs more than 32 bits. Query shows 0x100000000, and export writes the bytes
  // little-endian: 00,00,00,00,01,00,00,00.
  ASSERT_TRUE(reg.WriteInt64("Big", 0x100000000LL));
  ASSERT_TRUE(reg.WriteBinaryData("Bytes", std::string("\x01\xAB", 2)));
  ASSERT_TRUE(reg.WriteMultiString("List", {"a", "b"}));
  ASSERT_TRUE(reg.WriteExpandString("Path", "%HOME%"));
  // Query prints the newline as it is, while export writes this string as hex(1).
  ASSERT_TRUE(reg.WriteString("Lines", "1\n2"));
  // Creates the subkey beta, and the following writes go into it.
  ASSERT_TRUE(reg.OpenKey("Software\\Sample\\beta", true));
  ASSERT_TRUE(reg.WriteInteger("N", 1));
  std::string longBytes;
  // Bytes 0 to 39 make a line long enough that export must wrap it.
  for (int i = 0; i < 40; ++i) longBytes += static_cast<char>(i);
  ASSERT_TRUE(reg.WriteBinaryData("Long", longBytes));
  // Alpha has no values, so query and export show only its key line.
  ASSERT_TRUE(reg.CreateKey("Software\\Sample\\Alpha"));
}

TEST_F(XregTest, QueryListsValuesAndSubkeys) {
  WriteSample();
  // The key is typed in lower case. The header echoes it as typed with the root expanded, lists
  // values in write order, shows DWORDs in hex and binary in upper-case hex, and joins
  // multi-string items with \0.
  TProgramResult r = Xreg({"query", "HKCU\\software\\sample"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\n"
            "HKEY_CURRENT_USER\\software\\sample\n"
            "    (Default)    REG_SZ    dflt\n"
            "    Name    REG_SZ    Tervik \"Calendar\" \\ x\n"
            "    Count    REG_DWORD    0x2a\n"
            "    Big    REG_QWORD    0x100000000\n"
            "    Bytes    REG_BINARY    01AB\n"
            "    List    REG_MULTI_SZ    a\\0b\n"
            "    Path    REG_EXPAND_SZ    %HOME%\n"
            "    Lines    REG_SZ    1\n2\n"
            "\n"
            "HKEY_CURRENT_USER\\software\\sample\\Alpha\n"
            "HKEY_CURRENT_USER\\software\\sample\\beta\n");

  // The name matches in any case and is echoed as typed.
  r = Xreg({"query", "HKCU\\Software\\Sample", "/v", "count"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Sample\n    count    REG_DWORD    0x2a\n");
  r = Xreg({"query", "HKCU\\Software\\Sample", "/ve"});
  EXPECT_EQ(r.out, "\nHKEY_CURRENT_USER\\Software\\Sample\n    (Default)    REG_SZ    dflt\n");

  // /s searches subkeys as well, and only beta's exact name N matches, not Name.
  r = Xreg({"query", "HKCU\\Software\\Sample", "/v", "N", "/s"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "\nHKEY_CURRENT_USER\\Software\\Sample\\beta\n    N    REG_DWORD    0x1\n"
            "\nEnd of search: 1 match(es) found.\n");
  r = Xreg({"query", "HKCU\\Software\\Sample", "/s"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A key without values still prints its header followed by a blank line.
  EXPECT_NE(r.out.find("\nHKEY_CURRENT_USER\\Software\\Sample\\Alpha\n\n"
                       "HKEY_CURRENT_USER\\Software\\Sample\\beta\n    N    REG_DWORD    0x1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("End of search: 3 match(es) found."), std::string::npos);

  // A missing key or value exits 1, and the error names the full key or the value.
  r = Xreg({"query", "HKCU\\Software\\Missing"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("HKEY_CURRENT_USER\\Software\\Missing"), std::string::npos) << r.err;
  r = Xreg({"query", "HKCU\\Software\\Sample", "/v", "Nope"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Nope"), std::string::npos) << r.err;
}

TEST_F(XregTest, DeleteAsksAndRefusesWithoutATerminal) {
  WriteSample();
  // With no terminal to confirm, neither the key nor a value is deleted.
  TProgramResult r = Xreg({"delete", "HKCU\\Software\\Sample"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a terminal"), std::string::npos) << r.err;
  TRegistry reg(RegAccess::Read);
  EXPECT_TRUE(reg.KeyExists("Software\\Sample"));
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample", "/v", "Name"}).exitCode, 1);
  ASSERT_TRUE(reg.OpenKey("Software\\Sample", false));
  EXPECT_TRUE(reg.ValueExists("Name"));

  // Names match in any case, and only the named value goes.
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample", "/v", "name", "/f"}).exitCode, 0);
  EXPECT_FALSE(reg.ValueExists("Name"));
  EXPECT_TRUE(reg.ValueExists("Count"));
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample", "/ve", "/f"}).exitCode, 0);
  EXPECT_FALSE(reg.ValueExists(""));
  // Deleting a value that is already gone exits 1.
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample", "/v", "Name", "/f"}).exitCode, 1);

  // /va clears every value but keeps the key, which OpenKey then still finds.
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample\\beta", "/va", "/f"}).exitCode, 0);
  ASSERT_TRUE(reg.OpenKey("Software\\Sample\\beta", false));
  std::vector<std::string> names;
  EXPECT_TRUE(reg.GetValueNames(&names));
  EXPECT_TRUE(names.empty());

  // A bare root cannot be deleted. Deleting Sample removes its subkeys too and leaves Software,
  // and deleting it a second time exits 1.
  EXPECT_EQ(Xreg({"delete", "HKCU", "/f"}).exitCode, 1);  // a root stays
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample", "/f"}).exitCode, 0);
  EXPECT_FALSE(reg.KeyExists("Software\\Sample"));
  EXPECT_TRUE(reg.KeyExists("Software"));
  EXPECT_EQ(Xreg({"delete", "HKCU\\Software\\Sample", "/f"}).exitCode, 1);
}

TEST_F(XregTest, ExportWritesRegText) {
  WriteSample();
  const fs::path file = dir_.Path() / "sample.reg";
  TProgramResult r = Xreg({"export", "HKCU\\Software\\Sample", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Lines end in CRLF, and every key block ends with a blank line. Strings escape \" and \\, and
  // DWORDs take 8 hex digits. QWORD, multi-string, expand and newline strings become hex(b),
  // hex(7), hex(2) and hex(1) of the stored bytes. The long binary value wraps after 22 bytes with
  // ",\\" and a two-space indent.
  EXPECT_EQ(testsupport::ReadFileBytes(file),
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Sample]\r\n"
            "@=\"dflt\"\r\n"
            "\"Name\"=\"Tervik \\\"Calendar\\\" \\\\ x\"\r\n"
            "\"Count\"=dword:0000002a\r\n"
            "\"Big\"=hex(b):00,00,00,00,01,00,00,00\r\n"
            "\"Bytes\"=hex:01,ab\r\n"
            "\"List\"=hex(7):61,00,62,00,00\r\n"
            "\"Path\"=hex(2):25,48,4f,4d,45,25,00\r\n"
            "\"Lines\"=hex(1):31,0a,32,00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Sample\\Alpha]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Sample\\beta]\r\n"
            "\"N\"=dword:00000001\r\n"
            "\"Long\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\r\n"
            "  16,17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27\r\n"
            "\r\n");

  // An existing file is kept without a terminal to ask, replaced with /y.
  testsupport::WriteFileBytes(file, "old");
  // Without /y and a terminal, the file is left as it was. With /y, a key with no values writes
  // only its header and key line.
  EXPECT_EQ(Xreg({"export", "HKCU\\Software\\Sample\\Alpha", file.string()}).exitCode, 1);
  EXPECT_EQ(testsupport::ReadFileBytes(file), "old");
  ASSERT_EQ(Xreg({"export", "HKCU\\Software\\Sample\\Alpha", file.string(), "/y"}).exitCode, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(file),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Sample\\Alpha]\r\n\r\n");

  const fs::path missing = dir_.Path() / "missing.reg";
  // Exporting a missing key fails before any file is created.
  EXPECT_EQ(Xreg({"export", "HKCU\\Software\\Nothing", missing.string()}).exitCode, 1);
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
