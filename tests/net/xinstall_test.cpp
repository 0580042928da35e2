// xinstall describe, run as a program against the real setup server.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "net/programs.h"

namespace {

using nettest::RunProgram;
using nettest::TProgramResult;
using nettest::TSetupServer;

// The description all three test servers serve: en and hr texts for msg and title, a subtitle with
// #13#10 and a link ending in CR LF, a semicolon-separated file list, and an acts block with
// nested tags.
const char kDescription[] =
    "<msg><en>Hello</en><hr>Bok</hr></msg>\n"
    "<title><en>Tervik Calendar</en><hr>Tervik kalendar \xC4\x86</hr></title>\n"
    "<subtitle>First line#13#10Second line</subtitle>\n"
    "<link>https://example.invalid/thanks\r\n</link>\n"
    "<version>5.3.0.17</version>\n"
    "<base_search>https://127.0.0.1/search.xml</base_search>\n"
    "<base_files>https://127.0.0.1/base.pkg</base_files>\n"
    "<files>https://127.0.0.1/a.pkg;https://127.0.0.1/b.pkg;</files>\n"
    "<release>https://127.0.0.1/release.json</release>\n"
    "<acts><aid>Seen</aid>\n<adata>1</adata></acts>\n";

// Expected standard output in English: one "key: value" line per field in a fixed order, with
// setup_link first and empty. Both line-break forms come out as a literal backslash-n, so each
// value stays on one line. acts is printed raw, then aid and adata get lines of their own.
const char kEnglish[] =
    "setup_link: \n"
    "msg: Hello\n"
    "title: Tervik Calendar\n"
    "subtitle: First line\\nSecond line\n"
    "link: https://example.invalid/thanks\\n\n"
    "version: 5.3.0.17\n"
    "base_search: https://127.0.0.1/search.xml\n"
    "base_files: https://127.0.0.1/base.pkg\n"
    "files: https://127.0.0.1/a.pkg;https://127.0.0.1/b.pkg;\n"
    "release: https://127.0.0.1/release.json\n"
    "acts: <aid>Seen</aid>\\n<adata>1</adata>\n"
    "aid: Seen\n"
    "adata: 1\n";

// Identical to kEnglish except msg and title, which take the hr texts; every field without
// language tags is unchanged.
const char kCroatian[] =
    "setup_link: \n"
    "msg: Bok\n"
    "title: Tervik kalendar \xC4\x86\n"
    "subtitle: First line\\nSecond line\n"
    "link: https://example.invalid/thanks\\n\n"
    "version: 5.3.0.17\n"
    "base_search: https://127.0.0.1/search.xml\n"
    "base_files: https://127.0.0.1/base.pkg\n"
    "files: https://127.0.0.1/a.pkg;https://127.0.0.1/b.pkg;\n"
    "release: https://127.0.0.1/release.json\n"
    "acts: <aid>Seen</aid>\\n<adata>1</adata>\n"
    "aid: Seen\n"
    "adata: 1\n";

// Output for the server started with code 2: every key of kEnglish in the same order, each with an
// empty value, and still exit status 0.
const char kEmpty[] =
    "setup_link: \nmsg: \ntitle: \nsubtitle: \nlink: \nversion: \nbase_search: \n"
    "base_files: \nfiles: \nrelease: \nacts: \naid: \nadata: \n";

// The environment of every run: no CA from the caller's environment, no proxy for loopback.
const std::vector<std::string> kEnv = {"TERVIK_CA_FILE", "no_proxy=127.0.0.1,localhost",
                                       "NO_PROXY=127.0.0.1,localhost"};

// Args and env are taken by value, so inserting the program path and the fixed environment leaves
// the caller's vectors untouched.
TProgramResult Xinstall(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), XINSTALL_PATH);
  // The fixed entries come first, so any entry the caller passes, such as a TERVIK_CA_FILE=...
  // assignment, follows them.
  env.insert(env.begin(), kEnv.begin(), kEnv.end());
  return RunProgram(args, env);
}

TEST(XinstallDescribeTest, PrintsTheDescription) {
  // The three servers share one description and differ only in their start options; each case
  // picks one through its URL and CA file.
  TSetupServer server, noData, failing;
  for (TSetupServer* s : {&server, &noData, &failing})
    s->WriteFile("description.txt", kDescription);
  ASSERT_TRUE(server.Start({"--format", "1"})) << server.Failure();
  ASSERT_TRUE(noData.Start({"--code", "2"})) << noData.Failure();
  ASSERT_TRUE(failing.Start({"--code", "3"})) << failing.Failure();
  // A port with nothing listening, for the unreachable-server case.
  nettest::TClosedPort closed;
  const std::string url = server.DescriptionUrl();
  // The CA of the first server only; the untrusted case leaves it out, so certificate checking
  // fails.
  const std::string ca = server.CAFile().string();

  // One run: arguments, extra environment, expected exit status and exact stdout. err lists
  // substrings stderr must contain, and an empty list means stderr must be empty.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* out;
    std::vector<const char*> err;  // texts standard error must hold
  } cases[] = {
      {"default language", {"describe", url, "--ca", ca}, {}, 0, kEnglish, {}},
      {"the server's address as Install takes it",
       {"describe", "https://127.0.0.1:" + std::to_string(server.Port()), "--ca", ca},
       {},
       0,
       kEnglish,
       {}},
      {"Croatian", {"describe", "--lang", "1050", url, "--ca", ca}, {}, 0, kCroatian, {}},
      {"German gets English", {"describe", url, "--lang=7", "--ca=" + ca}, {}, 0, kEnglish, {}},
      {"CA from the variable", {"describe", url}, {"TERVIK_CA_FILE=" + ca}, 0, kEnglish, {}},
      {"code 2: empty description",
       {"describe", noData.DescriptionUrl(), "--ca", noData.CAFile().string()},
       {},
       0,
       kEmpty,
       {}},
      {"code 3",
       {"describe", failing.DescriptionUrl(), "--ca", failing.CAFile().string()},
       {},
       1,
       "",
       {"HTTP", "envelope"}},
      {"untrusted server", {"describe", url}, {}, 1, "", {"HTTP", "certificate"}},
      {"unreachable server",
       {"describe", "https://127.0.0.1:" + std::to_string(closed.Port()) + "/", "--ca", ca},
       {},
       1,
       "",
       {"HTTP"}},
  };
  for (const Case& c : cases) {
    // Tags every failure from this iteration with the case name, since all cases share one test.
    SCOPED_TRACE(c.name);
    TProgramResult r = Xinstall(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // Each text is only searched for, so other diagnostics around it do not fail the case.
    for (const char* text : c.err) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
  }
}

TEST(XinstallDescribeTest, UsageErrors) {
  // A wrong switch or command is one line naming the nearest known one; the other mistakes
  // show the usage of the command once.
  enum TForm { kUsage, kOneLine };
  // Every case expects status 2 and empty stdout; form selects how stderr is checked beyond the
  // message.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
    TForm form;
  } cases[] = {
      {{}, 2, "no command given", kUsage},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\" (see xinstall --help)", kOneLine},
      {{"describ"}, 2, "unknown command \"describ\"; did you mean describe?", kOneLine},
      {{"describe"}, 2, "the server's address is missing", kUsage},
      {{"describe", "https://a/", "https://b/"}, 2, "one server only", kUsage},
      {{"describe", "https://a/", "--lang", "abc"}, 2, "--lang needs a language id", kUsage},
      {{"describe", "https://a/", "--lang", "-1"}, 2, "--lang needs a language id", kUsage},
      {{"describe", "https://a/", "--lang"}, 2, "--lang needs a value", kUsage},
      {{"describe", "https://a/", "--ca="}, 2, "--ca needs a file", kUsage},
      {{"describe", "http://a/"}, 2, "is https://HOST or https://HOST:PORT", kUsage},
      {{"describe", "https://a/", "--bogus"}, 2, "unknown option \"--bogus\" (see", kOneLine},
      {{"describe", "https://a/", "--lnag=7"},
       2,
       "xinstall: describe: unknown option \"--lnag\"; did you mean --lang? (see xinstall "
       "--help)",
       kOneLine},
      {{"run", "a.pkg", "--componets", "1"}, 2, "did you mean --components?", kOneLine},
  };
  for (const Case& c : cases) {
    // The cases carry no name, so the argument list itself identifies a failing case.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TProgramResult r = Xinstall(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.form == kOneLine) {
      // The whole of stderr must be exactly one newline-terminated line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      // The usage form must show the describe synopsis, whichever mistake was made.
      EXPECT_NE(r.err.find("xinstall describe https://HOST[:PORT]"), std::string::npos) << r.err;
      // "usage:" once.
      size_t first = r.err.find("usage:");
      ASSERT_NE(first, std::string::npos) << r.err;
      // Searching again from first + 1 finds a second "usage:" if the usage text was printed
      // twice.
      EXPECT_EQ(r.err.find("usage:", first + 1), std::string::npos) << r.err;
    }
  }
  // help is a command, not a mistake: exit 0, and the text goes to stdout rather than stderr.
  TProgramResult help = Xinstall({"help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("xinstall describe https://HOST[:PORT] [--ca FILE] [--lang ID]"),
            std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0 success, 1 a failure"), std::string::npos) << help.out;
}

}  // namespace

namespace {

// "xinstall version": a stamped program reads its version, a file without one gives 0.0.0.0
// and a note, a missing file fails.
TEST(XinstallVersionTest, ReadsTheVersionNote) {
  // The four build-time version numbers joined by dots, in the form the version command prints.
  const std::string expected = std::to_string(TERVIK_TEST_VERSION_MAJOR) + "." +
                               std::to_string(TERVIK_TEST_VERSION_MINOR) + "." +
                               std::to_string(TERVIK_TEST_VERSION_RELEASE) + "." +
                               std::to_string(TERVIK_TEST_VERSION_BUILD);
  // xinstall is pointed at its own binary, which the build stamps, so the output must equal
  // expected exactly.
  TProgramResult stamped = RunProgram({XINSTALL_PATH, "version", XINSTALL_PATH});
  EXPECT_EQ(stamped.exitCode, 0) << stamped.err;
  EXPECT_EQ(stamped.out, expected + "\n");
  EXPECT_EQ(stamped.err, "");

  testsupport::TempDir dir;
  std::string plain = (dir.Path() / "readme.txt").string();
  testsupport::WriteFileBytes(plain, "not a program");
  TProgramResult none = RunProgram({XINSTALL_PATH, "version", plain});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out, "0.0.0.0\n");
  EXPECT_NE(none.err.find("no version found"), std::string::npos);

  // A path that does not exist gives status 1, while leaving the path out is a usage error with
  // status 2.
  TProgramResult missing = RunProgram({XINSTALL_PATH, "version", plain + ".gone"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(RunProgram({XINSTALL_PATH, "version"}).exitCode, 2);
}

}  // namespace
