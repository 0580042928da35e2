// INI profiles: reads with the original system's trimming and matching, a table of edits of a
// hand-written file that must keep every other byte, refused texts, and the files and folders
// that edits create.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileSection;
using platform::WritePrivateProfileString;
using std::nullopt;

// CR LF lines with two LF lines in [Colors], comments of both kinds, an entry before the first
// section, a second section named like the first, an empty section and a last line without an
// end.
const std::string kIni =
    "; written by hand\r\n"
    "orphan=1\r\n"
    "\r\n"
    "[General]\r\n"
    "Name = Tervik \r\n"
    "# a hash comment\r\n"
    "Path=\"C:\\Program Files\"\r\n"
    "\r\n"
    "  [ Colors ]  ; trailing words\n"
    "  Back=blue\n"
    "Fore = 'red'\r\n"
    "; about the next one\r\n"
    "\r\n"
    "[general]\r\n"
    "Name=Second\r\n"
    "[Empty]\r\n"
    "[Last]\r\n"
    "key=last";

// Only the first occurrence is replaced. If the fragment is absent, the EXPECT fails and the text
// comes back unchanged, so a mistyped expectation shows up as a failed test rather than a wrong
// pass.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Each test gets its own temporary folder, with test.ini inside it. The file is written and read
// as raw bytes, so CR LF and LF line ends are compared exactly.
class ProfileTest : public ::testing::Test {
 protected:
  std::string File() const { return (dir_.Path() / "test.ini").string(); }
  void WriteIni(const std::string& text) { testsupport::WriteFileBytes(File(), text); }
  std::string ReadIni() const { return testsupport::ReadFileBytes(File()); }
  testsupport::TempDir dir_;
};

// Names are trimmed and matched without regard to case. Name reads "Tervik" rather than the later
// "Second", and Path is found under "general", so a lookup uses the first section of a name. A
// comment line is never a key, and an entry above the first header cannot be reached even with an
// empty section name.
TEST_F(ProfileTest, ReadsTrimmedValuesByCaseInsensitiveNames) {
  WriteIni(kIni);
  struct TCase {
    std::string section, key;
    std::optional<std::string> value;
  };
  const TCase cases[] = {
      {"General", "Name", "Tervik"},
      {"GENERAL", "name", "Tervik"},
      {" General ", " Name ", "Tervik"},
      {"general", "Path", "C:\\Program Files"},  // quotes removed
      {"Colors", "back", "blue"},
      {"colors", "FORE", "red"},
      {"Last", "key", "last"},
      {"General", "Missing", nullopt},
      {"Missing", "Name", nullopt},
      {"General", "# a hash comment", nullopt},
      {"Empty", "x", nullopt},
      {"", "orphan", nullopt},  // entries before the first section belong to none
      {"General", "", nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.section + "/" + c.key);
    // nullopt means not found. It is kept apart from an empty value, which the next test reads
    // from "g=".
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, File()), c.value);
  }
  EXPECT_EQ(GetPrivateProfileString("General", "Name", (dir_.Path() / "none.ini").string()),
            nullopt);
}

// After trimming, one matching pair of outer quotes is removed. A mismatched pair or a lone quote
// stays. Spaces inside the quotes survive, as case e shows, and for f only the outer pair goes,
// leaving the inner quote.
TEST_F(ProfileTest, QuotesAreRemovedOnlyInMatchingPairs) {
  WriteIni("[Q]\na=\"x\"\nb='y'\nc=\"z'\nd=\"\ne=  \" padded \"  \nf=\"in\"side\"\ng=\n");
  EXPECT_EQ(GetPrivateProfileString("Q", "a", File()), "x");
  EXPECT_EQ(GetPrivateProfileString("Q", "b", File()), "y");
  EXPECT_EQ(GetPrivateProfileString("Q", "c", File()), "\"z'");
  EXPECT_EQ(GetPrivateProfileString("Q", "d", File()), "\"");
  EXPECT_EQ(GetPrivateProfileString("Q", "e", File()), " padded ");
  EXPECT_EQ(GetPrivateProfileString("Q", "f", File()), "in\"side");
  EXPECT_EQ(GetPrivateProfileString("Q", "g", File()), "");
}

// Setting rewrites only that line, as key=value without indent, and keeps the key's spelling in
// the file and that line's own end (LF in Colors). An added key goes after the section's last
// entry, ahead of trailing comments and blank lines, and takes CR LF here. A last line without an
// end gets one before anything is added after it.
TEST_F(ProfileTest, EditsChangeOnlyWhatTheyNameByteForByte) {
  struct TCase {
    const char* name;
    std::function<bool(const std::string&)> edit;
    std::string expected;
  };
  const TCase cases[] = {
      {"set an existing key (its spelling kept)",
       [](const std::string& f) { return WritePrivateProfileString("general", "NAME", "New", f); },
       Replace(kIni, "Name = Tervik \r\n", "Name=New\r\n")},
      {"set a key in an LF section",
       [](const std::string& f) { return WritePrivateProfileString("colors", "back", "green", f); },
       Replace(kIni, "  Back=blue\n", "Back=green\n")},
      {"add a key after the section's last entry",
       [](const std::string& f) { return WritePrivateProfileString("General", "Added", "x y", f); },
       Replace(kIni, "Files\"\r\n", "Files\"\r\nAdded=x y\r\n")},
      {"add a key before trailing comments",
       [](const std::string& f) { return WritePrivateProfileString("Colors", "Mid", "1", f); },
       Replace(kIni, "'red'\r\n", "'red'\r\nMid=1\r\n")},
      {"add a key to an empty section",
       [](const std::string& f) { return WritePrivateProfileString("EMPTY", "k", "v", f); },
       Replace(kIni, "[Empty]\r\n", "[Empty]\r\nk=v\r\n")},
      {"add a key after a last line without an end",
       [](const std::string& f) { return WritePrivateProfileString("Last", "k2", "v2", f); },
       kIni + "\r\nk2=v2\r\n"},
      {"add a section",
       [](const std::string& f) { return WritePrivateProfileString("New Part", "k", "v", f); },
       kIni + "\r\n[New Part]\r\nk=v\r\n"},
      {"remove a key",
       [](const std::string& f) {
         // A nullopt value removes the key's line. Removing a key that is not there still returns
         // true and leaves the file as it was.
         return WritePrivateProfileString("General", "path", nullopt, f);
       },
       Replace(kIni, "Path=\"C:\\Program Files\"\r\n", "")},
      {"remove a missing key",
       [](const std::string& f) {
         return WritePrivateProfileString("General", "gone", nullopt, f);
       },
       kIni},
      {"remove a section (the first of its name)",
       [](const std::string& f) {
         // A nullopt key removes the header, its entries, comments and blank lines up to the next
         // header. Only the first section matching case-insensitively is removed, so [general]
         // remains.
         return WritePrivateProfileString("GENERAL", nullopt, nullopt, f);
       },
       Replace(kIni,
               "[General]\r\nName = Tervik \r\n# a hash comment\r\nPath=\"C:\\Program "
               "Files\"\r\n\r\n",
               "")},
      {"remove a section with its comments and blank lines",
       [](const std::string& f) { return WritePrivateProfileString("Colors", nullopt, "x", f); },
       Replace(kIni,
               "  [ Colors ]  ; trailing words\n  Back=blue\nFore = 'red'\r\n; about the next "
               "one\r\n\r\n",
               "")},
      {"remove a missing section",
       [](const std::string& f) {
         return WritePrivateProfileString("Nowhere", nullopt, nullopt, f);
       },
       kIni},
      {"replace a section, keeping the blank line before the next",
       [](const std::string& f) {
         // Entries are separated by NULs and end with a double NUL, 11 bytes in all. They replace
         // the section's entries and comments but keep the blank line before the next header.
         // Entries are written as given, so "b = 2" keeps its spaces.
         return WritePrivateProfileSection("Colors", std::string_view("a=1\0b = 2\0\0", 11), f);
       },
       Replace(kIni, "  Back=blue\nFore = 'red'\r\n; about the next one\r\n", "a=1\r\nb = 2\r\n")},
      {"fill an empty section from lines",
       [](const std::string& f) { return WritePrivateProfileSection("Empty", "x=1\r\ny=2\n", f); },
       Replace(kIni, "[Empty]\r\n", "[Empty]\r\nx=1\r\ny=2\r\n")},
      {"empty a section",
       [](const std::string& f) { return WritePrivateProfileSection("General", "", f); },
       Replace(kIni, "Name = Tervik \r\n# a hash comment\r\nPath=\"C:\\Program Files\"\r\n", "")},
      {"replace the last section",
       [](const std::string& f) { return WritePrivateProfileSection("Last", "key=new", f); },
       Replace(kIni, "key=last", "key=new\r\n")},
      {"add a section from lines",
       [](const std::string& f) { return WritePrivateProfileSection("Added", "p=q", f); },
       kIni + "\r\n[Added]\r\np=q\r\n"},
  };
  // kIni is restored before each case so the cases cannot affect one another. Every edit, the
  // no-op removals included, must report success.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(kIni);
    EXPECT_TRUE(c.edit(File()));
    EXPECT_EQ(ReadIni(), c.expected);
  }
}

// The last line ends with a bare carriage return, which is part of its text; a line end added
// after it must not join that CR into a CR LF, and a second write changes nothing.
TEST_F(ProfileTest, ALastLineEndingInACarriageReturnKeepsItWhenLinesAreAddedAfterIt) {
  // Each case starts with a file whose last line ends in a bare CR.
  struct TCase {
    std::string before, after;
  } cases[] = {
      {"[A]\nk=b\r", "[A]\nk=b\r\r\n[B]\nx=1\n"},
      {"[A]\r", "[A]\r\r\n[B]\r\nx=1\r\n"},  // the only line: its CR LF is the file's
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.before);
    WriteIni(c.before);
    // Whatever the CR-ended line reads as before the write, it must read the same after it. This
    // shows the added CR LF did not absorb that CR.
    const auto value = GetPrivateProfileString("A", "k", File());
    ASSERT_TRUE(WritePrivateProfileString("B", "x", "1", File()));
    EXPECT_EQ(ReadIni(), c.after);
    EXPECT_EQ(GetPrivateProfileString("A", "k", File()), value);
    EXPECT_EQ(GetPrivateProfileString("B", "x", File()), "1");
    // Writing the same value again must leave every byte as it was.
    ASSERT_TRUE(WritePrivateProfileString("B", "x", "1", File()));
    EXPECT_EQ(ReadIni(), c.after);
  }
}

// Leading and trailing spaces of a written value are lost when it is read back. An empty value is
// still present and reads as "", not nullopt.
TEST_F(ProfileTest, AWrittenValueReadsBack) {
  WriteIni(kIni);
  ASSERT_TRUE(WritePrivateProfileString("General", "Name", "  spaced  ", File()));
  EXPECT_EQ(GetPrivateProfileString("General", "Name", File()), "spaced");
  ASSERT_TRUE(WritePrivateProfileString("General", "Name", "", File()));
  EXPECT_EQ(GetPrivateProfileString("General", "Name", File()), "");
  // The duplicate section stays unreachable and untouched.
  EXPECT_NE(ReadIni().find("[general]\r\nName=Second\r\n"), std::string::npos);
}

// Each text could add a header or line, be read as a comment or header, or hide the key behind an
// '='. The call must fail and leave the file byte-for-byte unchanged.
TEST_F(ProfileTest, TextsThatWouldBreakTheFileAreRefused) {
  struct TCase {
    const char* name;
    std::function<bool(const std::string&)> edit;
  };
  const TCase cases[] = {
      {"empty section", [](auto& f) { return WritePrivateProfileString("", "k", "v", f); }},
      {"blank section", [](auto& f) { return WritePrivateProfileString("  ", "k", "v", f); }},
      {"section with ]", [](auto& f) { return WritePrivateProfileString("a]b", "k", "v", f); }},
      {"section with a line break",
       [](auto& f) { return WritePrivateProfileString("a\nb", "k", "v", f); }},
      {"empty key", [](auto& f) { return WritePrivateProfileString("S", "", "v", f); }},
      {"key with =", [](auto& f) { return WritePrivateProfileString("S", "a=b", "v", f); }},
      {"key like a header", [](auto& f) { return WritePrivateProfileString("S", "[x]", "v", f); }},
      {"key like a comment", [](auto& f) { return WritePrivateProfileString("S", ";c", "v", f); }},
      {"key with CR", [](auto& f) { return WritePrivateProfileString("S", "a\rb", "v", f); }},
      {"value with a line break",
       [](auto& f) { return WritePrivateProfileString("General", "Name", "a\n[Evil]", f); }},
      {"section entry like a header",
       [](auto& f) { return WritePrivateProfileSection("S", "a=1\n [Evil]\n", f); }},
      {"section name for a section write",
       [](auto& f) { return WritePrivateProfileSection("x]", "a=1", f); }},
      {"no file", [](auto&) { return WritePrivateProfileString("S", "k", "v", ""); }},
  };
  // kIni is rewritten before each case, so each refusal is checked against the same bytes.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(kIni);
    EXPECT_FALSE(c.edit(File()));
    EXPECT_EQ(ReadIni(), kIni);
  }
}

// A removal from a missing file succeeds and creates neither file nor folders. The first real
// write creates the parent folders and the file with LF ends and mode 0644.
TEST_F(ProfileTest, EditsCreateFilesAndFoldersAndKeepPermissions) {
  const fs::path nested = dir_.Path() / "a" / "b" / "new.ini";
  // Removing from a missing file creates nothing.
  EXPECT_TRUE(WritePrivateProfileString("S", "k", nullopt, nested.string()));
  EXPECT_TRUE(WritePrivateProfileString("S", nullopt, nullopt, nested.string()));
  EXPECT_FALSE(fs::exists(dir_.Path() / "a"));

  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", nested.string()));
  EXPECT_EQ(testsupport::ReadFileBytes(nested), "[S]\nk=v\n");
  struct stat st;
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // The mode is set to 0600 first, so the check after the section write shows that an edit keeps
  // an existing file's permissions rather than resetting them to 0644.
  ASSERT_EQ(::chmod(nested.c_str(), 0600), 0);
  ASSERT_TRUE(WritePrivateProfileSection("T", "x=1", nested.string()));
  EXPECT_EQ(testsupport::ReadFileBytes(nested), "[S]\nk=v\n[T]\nx=1\n");
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // A file without line ends gets LF ends.
  WriteIni("[S]");
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", File()));
  EXPECT_EQ(ReadIni(), "[S]\nk=v\n");
  // A folder where the file should be cannot be read or written.
  fs::create_directory(dir_.Path() / "folder.ini");
  // A folder at the file's path makes the write fail and the read return nullopt.
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", (dir_.Path() / "folder.ini").string()));
  EXPECT_EQ(GetPrivateProfileString("S", "k", (dir_.Path() / "folder.ini").string()), nullopt);
}

// The system profile lives at $XDG_CONFIG_HOME/tervik/win.ini, so the variable must be set. The
// exact byte checks need that file to hold only what this test writes. WriteProfileSection takes
// LF-separated entries here, and removing [Windows] leaves [Ports] intact.
TEST(SystemProfileTest, LivesInTheConfigFolder) {
  const char* config = ::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(platform::SystemProfilePath(), std::string(config) + "/tervik/win.ini");
  ASSERT_TRUE(platform::WriteProfileString("Windows", "Device", "none"));
  EXPECT_EQ(platform::GetProfileString("windows", "device"), "none");
  ASSERT_TRUE(platform::WriteProfileSection("Ports", "LPT1:=\nCOM1:=9600"));
  EXPECT_EQ(platform::GetProfileString("Ports", "COM1:"), "9600");
  EXPECT_EQ(testsupport::ReadFileBytes(platform::SystemProfilePath()),
            "[Windows]\nDevice=none\n[Ports]\nLPT1:=\nCOM1:=9600\n");
  ASSERT_TRUE(platform::WriteProfileString("Windows", nullopt, nullopt));
  EXPECT_EQ(testsupport::ReadFileBytes(platform::SystemProfilePath()),
            "[Ports]\nLPT1:=\nCOM1:=9600\n");
}

}  // namespace
