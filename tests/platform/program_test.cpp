// Starting programs and waiting for them, and shell execute: the test executable starts itself
// as the program (tests/support/child.h), so the child can report what it received (arguments,
// working folder, open files) and end with a chosen exit code.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/messages.h"
#include "platform/process.h"
#include "platform/pump.h"
#include "platform/shellexec.h"
#include "support/child.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::StartProgram;
using platform::WaitProgram;
using platformtest::WaitFor;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The command line that runs this executable as the child entry name.
std::string ChildLine(const std::string& name, const std::string& rest = "") {
  return Quoted(testsupport::SelfExecutable()) + " --child " + name + (rest.empty() ? "" : " ") +
         rest;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Splits "a\0b\0" into {"a", "b"}.
std::vector<std::string> SplitNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  return parts;
}

// ---------------------------------------------------------------------------------------------
// Child side.

// args: code. Ends with that exit code.
int ExitWith(const std::vector<std::string>& args) {
  return args.empty() ? 100 : std::stoi(args[0]);
}
TERVIK_CHILD_ENTRY("exit-with", ExitWith);

// args: output file, then any. Writes, each followed by NUL: the working folder, the number of
// arguments after the output file, those arguments, then the numbers of its open descriptors
// (but the one that lists them).
int Report(const std::vector<std::string>& args) {
  if (args.empty()) return 100;
  std::string out = fs::current_path().string() + '\0' + std::to_string(args.size() - 1) + '\0';
  for (size_t i = 1; i < args.size(); ++i) out += args[i] + '\0';
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 101;
  while (dirent* e = ::readdir(fds)) {
    const std::string n = e->d_name;
    if (n != "." && n != ".." && std::stoi(n) != ::dirfd(fds)) out += n + '\0';
  }
  ::closedir(fds);
  std::ofstream(args[0], std::ios::binary) << out;
  return 0;
}
TERVIK_CHILD_ENTRY("report", Report);

// args: file. Ends with 0 once the file exists, 3 when it did not appear within 30 s.
int AwaitFile(const std::vector<std::string>& args) {
  if (args.empty()) return 100;
  return WaitFor([&] { return fs::exists(args[0]); }, 30000) ? 0 : 3;
}
TERVIK_CHILD_ENTRY("await-file", AwaitFile);

// args: file. Creates the file (relative to the working folder) with the text "ran".
int Touch(const std::vector<std::string>& args) {
  if (args.empty()) return 100;
  std::ofstream(args[0]) << "ran";
  return 0;
}
TERVIK_CHILD_ENTRY("touch", Touch);

// Starts the command line and waits for it; answers the exit code (-1 when it did not start).
int RunLine(const std::string& line, const std::string& folder = "") {
  int pid = 0, code = -1;
  if (!StartProgram(line, folder, false, &pid)) return -1;
  EXPECT_TRUE(WaitProgram(pid, &code, nullptr));
  return code;
}

// ---------------------------------------------------------------------------------------------

TEST(StartProgramTest, GivesTheExitCode) {
  for (int code : {0, 1, 42, 255}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(RunLine(ChildLine("exit-with", std::to_string(code))), code);
  }
}

TEST(StartProgramTest, QuotedArgumentsReachTheProgramExactly) {
  struct TCase {
    std::string line;
    std::vector<std::string> args;
  };
  const TCase cases[] = {
      {"a b  c", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"trailing\\\\\" x", {"trailing\\", "x"}},
      {"\"\" empty", {"", "empty"}},
      {"C:\\path\\file.txt \t'single'", {"C:\\path\\file.txt", "'single'"}},
      {"-d=\"/home/a b\"", {"-d=/home/a b"}},
      {"$HOME;|&>*", {"$HOME;|&>*"}},
  };
  testsupport::TempDir dir;
  const std::string out = (dir.Path() / "report").string();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_EQ(RunLine(ChildLine("report", Quoted(out) + " " + c.line)), 0);
    std::vector<std::string> parts = SplitNul(ReadText(out));
    ASSERT_GE(parts.size(), 2u);
    const size_t count = std::stoul(parts[1]);
    ASSERT_GE(parts.size(), 2 + count);
    EXPECT_EQ(std::vector<std::string>(parts.begin() + 2, parts.begin() + 2 + count), c.args);
  }
}

TEST(StartProgramTest, RunsInTheWorkingFolderWithNoInheritedFiles) {
  testsupport::TempDir dir, work;
  const std::string out = (dir.Path() / "report").string();
  // A descriptor the parent leaves open across exec must still not reach the child.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  ASSERT_EQ(RunLine(ChildLine("report", Quoted(out)), work.Path().string()), 0);
  std::vector<std::string> parts = SplitNul(ReadText(out));
  ::close(leaked);
  ASSERT_GE(parts.size(), 2u);
  EXPECT_EQ(fs::canonical(parts[0]), fs::canonical(work.Path()));
  const std::vector<std::string> fds(parts.begin() + 2, parts.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));

  // Without a working folder the child starts in ours.
  ASSERT_EQ(RunLine(ChildLine("report", Quoted(out))), 0);
  EXPECT_EQ(fs::canonical(SplitNul(ReadText(out)).at(0)), fs::canonical(fs::current_path()));
}

TEST(StartProgramTest, ARelativeProgramIsOursAndANameIsLookedForOnThePath) {
  testsupport::TempDir work, bin;
  const fs::path self = testsupport::SelfExecutable();
  std::string relative = fs::relative(self, fs::current_path()).string();
  if (relative.find('/') == std::string::npos) relative = "./" + relative;
  EXPECT_EQ(RunLine(Quoted(relative) + " --child exit-with 5", work.Path().string()), 5);

  fs::create_symlink(self, bin.Path() / "tervik-test-self");
  const std::string oldPath = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", (bin.Path().string() + ":" + oldPath).c_str(), 1);
  const int found = RunLine("tervik-test-self --child exit-with 6");
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(found, 6);
}

TEST(StartProgramTest, ProgramsThatCannotStartAnswerFalse) {
  testsupport::TempDir dir;
  const fs::path plain = dir.Path() / "plain.txt";
  std::ofstream(plain) << "not a program";
  const std::string self = testsupport::SelfExecutable();
  struct TCase {
    const char* name;
    std::string line, folder;
  };
  const TCase cases[] = {
      {"missing program", Quoted((dir.Path() / "missing").string()), ""},
      {"name on no path", "tervik-no-such-program-anywhere", ""},
      {"a folder", Quoted(dir.Path().string()), ""},
      {"not executable", Quoted(plain.string()), ""},
      {"missing working folder", Quoted(self) + " --child exit-with 0",
       (dir.Path() / "nowhere").string()},
      {"empty line", "", ""},
      {"blank line", "  \t ", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    int pid = -7;
    EXPECT_FALSE(StartProgram(c.line, c.folder, false, &pid));
    EXPECT_EQ(pid, -7);
  }
}

TEST(WaitProgramTest, KeepsTheCallersMessagesMoving) {
  testsupport::TempDir dir;
  const fs::path release = dir.Path() / "release";
  int pid = 0;
  ASSERT_TRUE(StartProgram(ChildLine("await-file", Quoted(release.string())), "", false, &pid));
  // The child ends only after WhileWaiting has taken the posted message and then run twice more.
  constexpr std::uint32_t kPing = platform::WM_APP + 11;
  ASSERT_TRUE(platform::PostThreadMessage(platform::GetCurrentThreadId(), kPing, 7, 0));
  int calls = 0, afterMessage = -1;
  int code = -1;
  ASSERT_TRUE(WaitProgram(pid, &code, [&] {
    ++calls;
    platform::TMsg msg;
    while (platform::PeekMessage(msg, 0, 0, 0, platform::PM_REMOVE))
      if (msg.Message == kPing && msg.WParam == 7) afterMessage = 0;
    // Counting stops at the release: the child may take a while to notice it.
    if (afterMessage >= 0 && afterMessage < 3 && ++afterMessage == 3)
      std::ofstream(release).put('x');
  }));
  EXPECT_EQ(code, 0);
  EXPECT_GE(calls, 3);
  EXPECT_EQ(afterMessage, 3);
}

TEST(WaitProgramTest, ASignalGivesItsNumberAbove128AndStrangersAnswerFalse) {
  testsupport::TempDir dir;
  int pid = 0, code = -1;
  ASSERT_TRUE(StartProgram(ChildLine("await-file", Quoted((dir.Path() / "never").string())), "",
                           false, &pid));
  ::kill(pid, SIGKILL);
  ASSERT_TRUE(WaitProgram(pid, &code, nullptr));
  EXPECT_EQ(code, 128 + SIGKILL);
  // Already reaped, not a child at all, no process.
  EXPECT_FALSE(WaitProgram(pid, &code, nullptr));
  EXPECT_FALSE(WaitProgram(1, &code, nullptr));
  EXPECT_FALSE(WaitProgram(0, &code, nullptr));
}

TEST(WaitProgramTest, AnExceptionFromWhileWaitingLeavesTheChildWaitable) {
  int pid = 0, code = -1;
  testsupport::TempDir dir;
  const fs::path release = dir.Path() / "release";
  ASSERT_TRUE(StartProgram(ChildLine("await-file", Quoted(release.string())), "", false, &pid));
  EXPECT_THROW(WaitProgram(pid, &code, [] { throw std::runtime_error("stop"); }),
               std::runtime_error);
  std::ofstream(release).put('x');
  EXPECT_TRUE(WaitProgram(pid, &code, nullptr));
  EXPECT_EQ(code, 0);
}

// ---------------------------------------------------------------------------------------------
// Shell execute.

// Children of this process that have ended and were not reaped.
int Zombies() {
  int count = 0;
  const std::string parent = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string stat = ReadText(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == parent) ++count;
  }
  return count;
}

class ShellExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override { oldPath_ = ::getenv("PATH") ? ::getenv("PATH") : ""; }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("TERVIK_FAKE_OPENER_LOG");
  }
  // Puts the fake opener first on PATH as "xdg-open"; answers its log file.
  fs::path InstallOpener() {
    fs::create_symlink(TERVIK_FAKE_OPENER_PATH, bin_.Path() / "xdg-open");
    ::setenv("PATH", (bin_.Path().string() + ":" + oldPath_).c_str(), 1);
    const fs::path log = bin_.Path() / "opened.log";
    ::setenv("TERVIK_FAKE_OPENER_LOG", log.c_str(), 1);
    return log;
  }
  // What the opener was given, once one call has been logged.
  std::string Opened(const fs::path& log) {
    EXPECT_TRUE(WaitFor([&] { return ReadText(log).find("\n\n") != std::string::npos; }, 10000));
    return ReadText(log);
  }
  testsupport::TempDir bin_, dir_;
  std::string oldPath_;
};

TEST_F(ShellExecuteTest, OpenStartsAProgramWithItsParametersInTheFolder) {
  const fs::path folder = dir_.Path() / "a folder";
  fs::create_directory(folder);
  const std::string self = testsupport::SelfExecutable();
  struct TCase {
    const char* name;
    std::string verb, file;
  };
  const TCase cases[] = {
      {"open", "open", self},
      {"empty verb", "", self},
      {"OPEN in quotes", "OPEN", Quoted(self)},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = "ran " + std::to_string(n++);
    ASSERT_TRUE(
        platform::ShellExecute(c.verb, c.file, "--child touch " + Quoted(out), folder.string()));
    EXPECT_TRUE(WaitFor([&] { return ReadText(folder / out) == "ran"; }, 10000));
  }
  EXPECT_TRUE(WaitFor([] { return Zombies() == 0; }, 10000));
}

TEST_F(ShellExecuteTest, DocumentsFoldersAndAddressesGoToTheOpener) {
  const fs::path log = InstallOpener();
  const fs::path doc = dir_.Path() / "read me.txt";
  std::ofstream(doc) << "text";
  struct TCase {
    const char* name;
    std::string verb, file, folder, opened;
  };
  const TCase cases[] = {
      {"document", "open", doc.string(), "", doc.string()},
      {"relative document", "open", "read me.txt", dir_.Path().string(), doc.string()},
      {"folder", "open", dir_.Path().string(), "", dir_.Path().string()},
      {"explore", "explore", Quoted(dir_.Path().string()), "", dir_.Path().string()},
      {"address", "", "https://example.invalid/a?b=c", "", "https://example.invalid/a?b=c"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    ASSERT_TRUE(platform::ShellExecute(c.verb, c.file, "ignored", c.folder));
    EXPECT_EQ(Opened(log), c.opened + "\n\n");
  }
  EXPECT_TRUE(WaitFor([] { return Zombies() == 0; }, 10000));
}

// An address goes to the opener as it is, even when the current folder holds an executable
// file whose relative path spells the address.
TEST_F(ShellExecuteTest, AnAddressIsOpenedAsAnAddressNeverRunAsAFile) {
  const fs::path log = InstallOpener();
  const fs::path trap = dir_.Path() / "https:" / "tervik.example" / "thanks";
  fs::create_directories(trap.parent_path());
  const fs::path ran = dir_.Path() / "ran";
  std::ofstream(trap) << "#!/bin/sh\ntouch '" << ran.string() << "'\n";
  fs::permissions(trap, fs::perms::owner_all);
  const fs::path before = fs::current_path();
  fs::current_path(dir_.Path());
  const bool opened = platform::OpenAddress("https://tervik.example/thanks");
  fs::current_path(before);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Opened(log), "https://tervik.example/thanks\n\n");
  EXPECT_FALSE(fs::exists(ran));

  for (const std::string& text :
       {std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
        std::string("/usr/bin/xterm"), std::string("https:///x"),
        std::string("https://tervik.example/a b"), std::string("https://tervik.example/\n-x"),
        std::string("")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(platform::OpenAddress(text));
  }
  EXPECT_TRUE(WaitFor([] { return Zombies() == 0; }, 10000));
}

TEST_F(ShellExecuteTest, WhatHasNoEquivalentOrIsMissingAnswersFalse) {
  const fs::path doc = dir_.Path() / "doc.txt";
  std::ofstream(doc) << "text";
  const std::string self = testsupport::SelfExecutable();
  struct TCase {
    const char* name;
    std::string verb, file;
  };
  const TCase cases[] = {
      {"print", "print", doc.string()},
      {"install", "install", doc.string()},
      {"unknown verb", "runas", self},
      {"explore a file", "explore", doc.string()},
      {"missing file", "open", (dir_.Path() / "missing.txt").string()},
      {"empty file", "open", ""},
      {"drive letter is no address", "open", "c:missing"},
  };
  InstallOpener();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(platform::ShellExecute(c.verb, c.file, "", ""));
  }
  // Without an opener on PATH documents cannot be opened.
  ::setenv("PATH", bin_.Path().string().c_str(), 1);
  fs::remove(bin_.Path() / "xdg-open");
  EXPECT_FALSE(platform::ShellExecute("open", doc.string(), "", ""));
}

}  // namespace
