// Our programs side by side, run as child processes: --version prints the version note the
// build stamped into the program, --help shows "usage:" once and the exit statuses, and a
// switch a program does not know is one line that names the nearest known switch and the help.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/fileversion.h"
#include "support/run.h"

namespace {

using testsupport::RunProgram;
using testsupport::TProgramResult;

// Maps each program's name to the path of its built file. TOOL_PROGRAMS is expanded inside the
// braces, so the entries come from the build; the version test below expects exactly ten of them.
const std::map<std::string, std::string> kPrograms = {TOOL_PROGRAMS};

// The path from kPrograms goes in front as the first argument, which is why args is taken by
// value. kPrograms.at throws std::out_of_range for an unknown name, so a mistyped program fails
// its own case. The offscreen Qt platform lets programs that start Qt run without a display.
TProgramResult RunTool(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), kPrograms.at(program));
  return RunProgram(args, {"QT_QPA_PLATFORM=offscreen"});
}

// Counts overlapping occurrences too, because each search starts one character after the last hit.
// For example, "aaa" holds "aa" twice. An empty text gives 0.
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A stamp that is missing or wrong shows up here, because the expected line is built from the
// version resource of the very file that is run.
TEST(ProgramsTest, VersionIsTheStampedNote) {
  ASSERT_EQ(kPrograms.size(), 10u);
  for (const auto& [name, path] : kPrograms) {
    SCOPED_TRACE(name);
    uint32_t major = 0, minor = 0, release = 0, build = 0;
    ASSERT_TRUE(platform::ReadFileVersion(path, &major, &minor, &release, &build));
    const std::string expected = name + " " + std::to_string(major) + "." +
                                 std::to_string(minor) + "." + std::to_string(release) + "." +
                                 std::to_string(build) + "\n";
    // All four parts being zero means the program carries no real stamp, even if it prints the
    // zero note consistently.
    EXPECT_NE(major + minor + release + build, 0u);
    TProgramResult r = RunTool(name, {"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProgramsTest, HelpShowsTheUsageOnceAndTheExitStatuses) {
  for (const auto& [name, path] : kPrograms) {
    SCOPED_TRACE(name);
    TProgramResult r = RunTool(name, {"--help"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Exactly one "usage:" line, so a second usage block printed by some other path also fails.
    EXPECT_EQ(Count(r.out, "usage:"), 1u) << r.out;
    // The trailing space keeps a status such as "Exit status: 0x" or "10" from counting.
    EXPECT_EQ(Count(r.out, "Exit status: 0 "), 1u) << r.out;
    EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(ProgramsTest, AWrongSwitchIsOneLineNamingTheNearest) {
  struct Case {
    const char* program;
    std::vector<std::string> args;
    int status;
    // This is the whole of standard error, so any extra line fails the case. The xreg case expects
    // status 1, where every other case expects 2.
    const char* line;  // all of standard error
  } cases[] = {
      {"Install", {"--slient"}, 2,
       "Install: unknown option \"--slient\"; did you mean --silent? (see Install --help)"},
      {"Install", {"--lang=7", "--foldr=/tmp/x"}, 2,
       "Install: unknown option \"--foldr\"; did you mean --folder? (see Install --help)"},
      {"Install", {"--frobnicate"}, 2,
       "Install: unknown option \"--frobnicate\" (see Install --help)"},
      {"xinstall", {"run", "a.pkg", "--yse"}, 2,
       "xinstall: run: unknown option \"--yse\"; did you mean --yes? (see xinstall --help)"},
      {"xpack", {"build", "a.xml", "-o", "a.pkg", "--strcit"}, 2,
       "xpack: build: unknown option \"--strcit\"; did you mean --strict? (see xpack --help)"},
      {"xpack", {"biuld"}, 2,
       "xpack: unknown command \"biuld\"; did you mean build? (see xpack --help)"},
      {"xsetup-server", {"--roof", "/tmp"}, 2,
       "xsetup-server: unknown option \"--roof\"; did you mean --root? (see xsetup-server "
       "--help)"},
      {"tervik-uninstall", {"--yse"}, 2,
       "tervik-uninstall: unknown option \"--yse\"; did you mean --yes? (see tervik-uninstall "
       "--help)"},
      {"xlgc", {"--decod", "a.xlg"}, 2,
       "xlgc: unknown option \"--decod\"; did you mean --decode? (see xlgc --help)"},
      {"xcontainer", {"dump", "--jsno", "a"}, 2,
       "xcontainer: unknown option \"--jsno\"; did you mean --json? (see xcontainer --help)"},
      {"ximage", {"weights", "4", "2", "--sise", "2"}, 2,
       "ximage: weights: unknown option \"--sise\"; did you mean --size? (see ximage --help)"},
      {"xreg", {"query", "HKCU\\Software", "/ss"}, 1,
       "xreg: query: unknown option \"/ss\"; did you mean /s? (see xreg --help)"},
      {"tervik-calendar", {"--dat", "2026-01-01"}, 2,
       "tervik-calendar: unknown option \"--dat\"; did you mean --date? (see tervik-calendar "
       "--help)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + ::testing::PrintToString(c.args));
    TProgramResult r = RunTool(c.program, c.args);
    EXPECT_EQ(r.exitCode, c.status);
    // Exactly one line, ended by a single newline.
    EXPECT_EQ(r.err, std::string(c.line) + "\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
