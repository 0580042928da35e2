// Command-line tokens and switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "install/params.h"
#include "platform/process.h"
#include "support/sandbox.h"

namespace {

using Tokens = std::vector<std::string>;

TEST(ParamsTest, TokensAndSwitches) {
  struct Case {
    const char* line;
    Tokens tokens;
    std::vector<std::pair<const char*, const char*>> found;  // name asked -> value
    std::vector<const char*> missing;
  } cases[] = {
      {"/opt/setup -lg=1050 /MODE=t",
       {"/opt/setup", "-lg=1050", "/MODE=t"},
       {{"lg", "1050"}, {"mode", "t"}, {"-LG", "1050"}},
       {"/opt/setup"}},
      {"setup -d=\"/home/a b/old setup\"",
       {"setup", "-d=\"/home/a b/old setup\""},
       {{"d", "/home/a b/old setup"}},
       {}},
      // The whole switch quoted: its name keeps the quote.
      {"setup \"-d=/home/a b\"", {"setup", "-d=/home/a b"}, {{"\"-d", "/home/a b\""}}, {"d"}},
      {"setup --silent", {"setup", "--silent"}, {{"silent", ""}}, {}},
      {"setup -a=1  -b=2", {"setup", "-a=1", "", "-b=2"}, {{"a", "1"}, {"", ""}, {"b", "2"}}, {}},
      {"setup -lg=7 -lg=1050", {"setup", "-lg=7", "-lg=1050"}, {{"lg", "1050"}}, {}},
      // The first token is never a switch.
      {"-lg=7 x", {"-lg=7", "x"}, {{"x", ""}}, {"lg"}},
      // Minus then slash is found bare; slash then minus keeps the minus.
      {"p -/x=1 /-y=2", {"p", "-/x=1", "/-y=2"}, {{"x", "1"}, {"/-y", "2"}}, {"y", "-y"}},
      {"p\t-a=\"q\"\"uote\"", {"p", "-a=\"q\"\"uote\""}, {{"a", "q\"uote"}}, {}},
      {"  ", {}, {}, {"lg"}},
  };
  for (const Case& c : cases) {
    TQvParams params(c.line);
    EXPECT_EQ(params.Tokens(), c.tokens) << c.line;
    for (auto [name, value] : c.found) {
      EXPECT_TRUE(params.Exists(name)) << c.line << " / " << name;
      EXPECT_EQ(params.Value(name), value) << c.line << " / " << name;
    }
    for (const char* name : c.missing) EXPECT_FALSE(params.Exists(name)) << c.line << " / " << name;
  }
}

TEST(ParamsTest, DequotingRules) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"\"a b\"", "a b"}, {"\"a\"\"b\"", "a\"b"}, {"\"a\"b\"", "ab"},          {"\"", "\""},
      {"\"\"", ""},       {"a\"b", "a\"b"},       {"\"unclosed", "\"unclosed"}};
  for (const Case& c : cases) EXPECT_EQ(TQvParams::Dequote(c.in), c.out) << c.in;
}

TEST(ParamsTest, TheRestartCommandIsFoundByName) {
  // What a restarted setup is started with, joined by the quoting this reader reads back.
  std::string line =
      TQvParams::JoinTokens({"/tmp/new setup", "-mode=t", "-lg=1050", "-d=/tmp/a b"});
  EXPECT_EQ(line, "\"/tmp/new setup\" -mode=t -lg=1050 -d=\"/tmp/a b\"");
  TQvParams params(line);
  EXPECT_EQ(params.Tokens()[0], "/tmp/new setup");
  EXPECT_EQ(params.Value("mode"), "t");
  EXPECT_EQ(params.Value("lg"), "1050");
  EXPECT_EQ(params.Value("d"), "/tmp/a b");
}

// Whatever the program path and the backup name hold, the joined text reads back into the same
// program token and switch values, and no switch appears that was not given.
TEST(ParamsTest, JoinedTokensReadBackUnchanged) {
  const std::vector<std::string> paths = {
      "/opt/Install",
      "/tmp/a b/Install",
      "/tmp/x\" -mode=t \"y/Install",
      "/tmp/\"\"/In stall",
      "/tmp/back\\slash\\\" -lg=7/Install",
      "-mode=a",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    TQvParams alone(TQvParams::JoinTokens({path}));
    ASSERT_EQ(alone.Tokens().size(), 1u) << TQvParams::JoinTokens({path});
    EXPECT_EQ(alone.Tokens()[0], path);
    EXPECT_FALSE(alone.Exists("mode"));
    EXPECT_FALSE(alone.Exists("lg"));

    TQvParams restart(TQvParams::JoinTokens({path, "-mode=a", "-lg=7", "-d=" + path + "_bkp"}));
    EXPECT_EQ(restart.Tokens()[0], path);
    EXPECT_EQ(restart.Value("mode"), "a");
    EXPECT_EQ(restart.Value("lg"), "7");
    EXPECT_EQ(restart.Value("d"), path + "_bkp");
  }
}

TEST(ParamsTest, TheProcessCommandLineStartsWithTheProgram) {
  TQvParams params;
  ASSERT_FALSE(params.Tokens().empty());
  // argv[0] as the program was started (relative or absolute).
  EXPECT_EQ(std::filesystem::path(params.Tokens()[0]).filename(),
            std::filesystem::path(testsupport::SelfExecutable()).filename());
}

}  // namespace
