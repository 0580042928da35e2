// The language compiler, run as a program: compiling, decoding, the alphabet, and the messages
// for bad sources.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lgfixtures.h"
#include "locale/lgfile.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

using namespace lgtest;
namespace fs = std::filesystem;

using TRun = testsupport::TProgramResult;
const auto& ReadFile = testsupport::ReadFileBytes;
const auto& WriteFile = testsupport::WriteFileBytes;

const std::string kHeader =
    "# a test language\n"
    "Name = Hrvatski\n"
    "LgID = 1050\n"
    "AppID = 111\n"
    "AppVer = 510\n";

class XlgcTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  fs::path P(const std::string& name) const { return dir.Path() / name; }

  // Runs the tool with arguments, without a shell.
  TRun Run(const std::vector<std::string>& args) {
    // The tool's path becomes argv[0] and the test's arguments follow it unchanged.
    std::vector<std::string> argv = {XLGC_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram(argv);
  }

  // Compiles source text; answers the run.
  TRun Compile(const std::string& source, const std::string& name = "src.lang") {
    WriteFile(P(name), source);
    // The old output is removed first, so a failed compile cannot leave a previous file behind;
    // the error cases check that none exists.
    fs::remove(P("out.xlg"));
    return Run({P(name).string(), P("out.xlg").string()});
  }

  // Reads a compiled file into a word table as the program does.
  bool LoadTable(const std::string& file, TXLg* table, TXLgProject* project) {
    // These values are set to the AppID and AppVer that kHeader declares before the compiled file
    // is read.
    project->AppID = 111;
    project->AppVer = 510;
    TXOwn<TMemoryStream> s = Stream(ReadFile(P(file)));
    if (!LoadObject(s.get(), TXLgFiler::StaticClass(), project)) return false;
    // The loaded project holds the words text as a stream, which the table then reads from its
    // start.
    return table->LoadWords(project->Words.get(), true);
  }
};

TEST_F(XlgcTest, AlphabetIsTheProgramsAlphabet) {
  TRun r = Run({"--alphabet"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, std::string(kWordAlphabet) + "\n");
}

TEST_F(XlgcTest, SourceToFileToGetWordRoundTrip) {
  TRun r = Compile(kHeader +
                   "Author = Ana Kovač\n"
                   "Comments = first line\\nsecond line\n"
                   "\n"
                   "00000001 = 1050\n"
                   "00000002 = hr\n"
                   "  81004792   =   U redu   \n"
                   "86003E97 = Program %s još je pokrenut.\\nZatvorite program %s.\n"
                   "8600e411 = Želite li zamijeniti datoteku?\\n%s\\nPostojeća: %s od %s\\n\n"
                   "06003E97 = bez bita 31:\\ndrugi red\n"
                   "8100000A = \\sRazmaci\\s, kosa crta \\\\, tab\\tkraj\n"
                   "8100000B =\n"
                   "8100000C = # nije komentar = ni znak jednakosti\n"
                   "# čćđšž ČĆĐŠŽ in a comment\n"
                   "8100000D = čćđšž ČĆĐŠŽ\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An empty error output shows that a valid source produces no warnings.
  EXPECT_TRUE(r.err.empty());

  TXOwn<TXLg> lg = New<TXLg>();
  TXOwn<TXLgProject> project = New<TXLgProject>();
  ASSERT_TRUE(LoadTable("out.xlg", lg.get(), project.get()));
  EXPECT_EQ(project->Name, "Hrvatski");
  EXPECT_EQ(project->LgID, 1050u);
  EXPECT_EQ(project->Author, "Ana Kovač");
  EXPECT_EQ(project->Comments, "first line\r\nsecond line");
  EXPECT_EQ(lg->GetLgID(), 1050);
  EXPECT_EQ(lg->GetLgCode(), "041a");
  EXPECT_EQ(lg->GetWord(2), "hr");
  EXPECT_EQ(lg->GetWord(0x81004792), "U redu");
  EXPECT_EQ(lg->GetWord(0x86003E97), "Program %s još je pokrenut.\r\nZatvorite program %s.");
  EXPECT_EQ(lg->GetWord(0x8600E411),
            "Želite li zamijeniti datoteku?\r\n%s\r\nPostojeća: %s od %s\r\n");
  EXPECT_EQ(lg->GetWord(0x06003E97), "bez bita 31:\r\ndrugi red");
  EXPECT_EQ(lg->GetWord(0x8100000A), " Razmaci , kosa crta \\, tab\tkraj");
  EXPECT_EQ(lg->GetWord(0x8100000C), "# nije komentar = ni znak jednakosti");
  EXPECT_EQ(lg->GetWord(0x8100000D), "čćđšž ČĆĐŠŽ");
  std::string empty;
  // FindWord tells an empty text apart from an absent id, which GetWord alone cannot.
  EXPECT_TRUE(lg->FindWord(0x8100000B, empty));
  EXPECT_EQ(empty, "");

  // The stored forms: CR LF bytes under bit 31, "#13#10" without it.
  std::string bytes;
  ASSERT_TRUE(DecodeStoredBytes(*lg->Words.Find(0x86003E97), bytes));
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  ASSERT_TRUE(DecodeStoredBytes(*lg->Words.Find(0x06003E97), bytes));
  EXPECT_EQ(bytes, "bez bita 31:#13#10drugi red");
  // The words keep the source's order.
  EXPECT_EQ(lg->Words[2].Key, 0x81004792u);
  EXPECT_EQ(lg->Words[lg->Words.Count() - 1].Key, 0x8100000Du);
}

TEST_F(XlgcTest, DecodePrintsSourceThatCompilesToTheSameFile) {
  TRun r = Compile(kHeader + "Contact = ana@example.org\n" +
                   "00000001 = 1050\n"
                   "81004792 = U redu\n"
                   "86003E97 = Dva\\nreda \\\\ i \\x01\n"
                   "06003E97 = \\sbez bita 31\\nkraj\\s\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string first = ReadFile(P("out.xlg"));
  // The first output is renamed aside so that decoding reads a file the second compile cannot
  // remove or overwrite.
  fs::rename(P("out.xlg"), P("first.xlg"));
  TRun d = Run({"--decode", P("first.xlg").string()});
  ASSERT_EQ(d.exitCode, 0) << d.err;
  EXPECT_NE(d.out.find("Name = Hrvatski\n"), std::string::npos);
  EXPECT_NE(d.out.find("Contact = ana@example.org\n"), std::string::npos);
  // The decoder writes control bytes as \x escapes and doubles backslashes.
  EXPECT_NE(d.out.find("86003E97 = Dva\\nreda \\\\ i \\x01\n"), std::string::npos);
  // Leading and trailing spaces come out as \s, because the compiler would otherwise trim them
  // away.
  EXPECT_NE(d.out.find("06003E97 = \\sbez bita 31\\nkraj\\s\n"), std::string::npos);
  r = Compile(d.out, "decoded.lang");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Byte-for-byte equality shows that decoding loses nothing and that compiling the same words
  // gives the same file.
  EXPECT_EQ(ReadFile(P("out.xlg")), first);
}

TEST_F(XlgcTest, BadSourcesNameTheLine) {
  struct Case {
    const char* what;
    std::string source;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"short id", kHeader + "8100479 = OK\n", 6, "bad word id \"8100479\""},
      {"not hexadecimal", kHeader + "8100479G = OK\n", 6, "bad word id"},
      {"nine digits", kHeader + "081004792 = OK\n", 6, "bad word id"},
      {"id zero", kHeader + "00000000 = x\n", 6, "00000000 is not allowed"},
      {"duplicate", kHeader + "81004792 = OK\n\n81004792 = Okay\n", 8,
       "duplicate word id 81004792 (first on line 6)"},
      {"same id in other case", kHeader + "8100beef = a\n8100BEEF = b\n", 7, "duplicate"},
      {"missing AppVer", "Name = English\nLgID = 9\nAppID = 111\n81004792 = OK\n", 4,
       "header field AppVer missing"},
      {"missing Name, no words", "LgID = 9\nAppID = 111\nAppVer = 510\n", 3,
       "header field Name missing"},
      {"field after words", kHeader + "81004792 = OK\nAuthor = me\n", 7, "after the words"},
      {"field twice", kHeader + "AppID = 112\n", 6, "given twice"},
      {"bad number", "Name = x\nLgID = nine\n", 2, "LgID must be a decimal number"},
      {"invalid UTF-8", kHeader + "81004792 = ok\n81004793 = \xC3\x28\n", 7, "invalid UTF-8"},
      {"overlong UTF-8", kHeader + "81004792 = \xC0\xAF\n", 6, "invalid UTF-8"},
      {"cut UTF-8", kHeader + "81004792 = \xE2\x82\n", 6, "invalid UTF-8"},
      {"no separator", kHeader + "81004792 OK\n", 6, "expected"},
      {"unknown escape", kHeader + "81004792 = a\\qb\n", 6, "unknown escape \\q"},
      {"trailing backslash", kHeader + "81004792 = a\\\n", 6, "backslash ends the line"},
      {"\\x not a control", kHeader + "81004792 = \\x41\n", 6, "control characters"},
      {"literal #13#10 under bit 31 clear", kHeader + "01004792 = a#13#10b\n", 6, "bit 31 clear"},
      {"word 1 not the LgID", kHeader + "00000001 = 9\n", 6, "word 00000001 must be"},
      {"UTF-16", "\xFF\xFEN\0a\0", 1, "UTF-16"},
      {"empty name", "Name =\nLgID = 9\nAppID = 1\nAppVer = 1\n", 1, "Name is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TRun r = Compile(c.source);
    EXPECT_EQ(r.exitCode, 1);
    // Each message starts with "source path:line: ", so the expected text is built from the case's
    // line number.
    std::string where = P("src.lang").string() + ":" + std::to_string(c.line) + ": ";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // No output file may be left after any error.
    EXPECT_FALSE(fs::exists(P("out.xlg")));
  }
}

TEST_F(XlgcTest, UsageAndUnreadableFiles) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // This file is plain text and not a container, so decoding it must fail as unreadable.
  WriteFile(P("not.xlg"), "hello");
  WriteFile(P("ok.lang"), kHeader);
  // A usage error exits with 2, a file that cannot be read exits with 1, and --help exits with 0.
  const Case cases[] = {
      {{}, 2, "nothing to do"},
      {{"--frobnicate"}, 2, "unknown option"},
      {{"--decode"}, 2, "--decode takes one"},
      {{"--alphabet", "x"}, 2, "takes no argument"},
      {{P("ok.lang").string()}, 2, "a source and an output"},
      {{P("missing.lang").string(), P("x.xlg").string()}, 1, "cannot read"},
      {{"--decode", P("missing.xlg").string()}, 1, "cannot read"},
      {{"--decode", P("not.xlg").string()}, 1, "not a readable container"},
  };
  for (const Case& c : cases) {
    TRun r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  TRun help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--decode"), std::string::npos);
}

TEST_F(XlgcTest, DecodeRefusesContainersThatAreNotLanguageFiles) {
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  TXOwn<TXQStream> c = New<TXQStream>();
  // This builds a valid container whose identity and group are not those of a language file.
  c->SetIdentity({7, 111, 510, 0, 0, "Install", false});
  ASSERT_TRUE(c->Open(xofCreate | xofWrite, mem.get()));
  ASSERT_TRUE(c->AddGroup("Language"));
  // Closing the container finishes it before its bytes are taken from the memory stream.
  c->Close();
  WriteFile(P("other.xlg"), mem->ToString());
  TRun r = Run({"--decode", P("other.xlg").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("not a language file"), std::string::npos) << r.err;
  // A language file whose words entry is damaged.
  TRun ok = Compile(kHeader + "81004792 = U redu\n");
  ASSERT_EQ(ok.exitCode, 0);
  // Here the container still opens, so the failure must be reported as an unreadable language, not
  // an unreadable container.
  WriteFile(P("damaged.xlg"), DamageEntry(ReadFile(P("out.xlg")), 2));
  r = Run({"--decode", P("damaged.xlg").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot read the language"), std::string::npos) << r.err;
}

}  // namespace
