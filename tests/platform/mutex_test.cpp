// Named mutexes: file names that cannot leave the mutex folder, holding and releasing within
// the process and across processes (a child that ends, a child that is killed), probes that
// neither disturb each other nor a creator, and the product stand-in program that later
// end-to-end tests use.
#include "platform/mutex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/pump.h"
#include "support/child.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::NamedMutex;
using platform::NamedMutexExists;
using platformtest::WaitFor;

std::string UniqueName(const std::string& what) {
  static std::atomic<int> counter{0};
  return "Tervik.Test." + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

fs::path MutexFolder() {
  return fs::path(platform::SessionDirectory()) / "mutex";
}

// Child: holds the mutex args[0] until the file args[1] exists (at most 30 s).
// Exit codes: 0 released on request, 2 the mutex was not available, 3 never asked to release.
int HoldMutex(const std::vector<std::string>& args) {
  if (args.size() != 2) return 4;
  auto mutex = NamedMutex::Create(args[0]);
  if (!mutex) return 2;
  return WaitFor([&] { return fs::exists(args[1]); }, 30000) ? 0 : 3;
}
TERVIK_CHILD_ENTRY("hold-mutex", HoldMutex);

TEST(NamedMutexTest, FileNamesStayInsideTheFolderAndNeverCollide) {
  struct TCase {
    std::string name, file;
  };
  const TCase cases[] = {
      {"Tervik.Calendar_2-x", "Tervik.Calendar_2-x"},
      {"a/b", "a%2Fb"},
      {"../../escape", "%2E.%2F..%2Fescape"},
      {".", "%2E"},
      {"..", "%2E."},
      {".hidden", "%2Ehidden"},
      {"Global\\Tervik", "Global%5CTervik"},
      {"100%", "100%25"},
      {"a%2Fb", "a%252Fb"},  // differs from "a/b"
      {"two words", "two%20words"},
      {"\xC3\xBC", "%C3%BC"},
      {std::string("nul\0byte", 8), "nul%00byte"},
      {"", ""},
      {std::string(85, '/'), Repeat("%2F", 85)},  // 255 bytes: the longest file name
      {std::string(86, '/'), ""},
      {std::string(255, 'x'), std::string(255, 'x')},
      {std::string(256, 'x'), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::MutexFileName(c.name), c.file);
  }
}

TEST(NamedMutexTest, HeldUntilDestroyedAndComparedCaseSensitively) {
  const std::string name = UniqueName("Held");
  EXPECT_FALSE(NamedMutexExists(name));
  {
    auto held = NamedMutex::Create(name);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Name(), name);
    EXPECT_TRUE(NamedMutexExists(name));
    EXPECT_TRUE(fs::exists(MutexFolder() / platform::MutexFileName(name)));
    // A second holder in the same process is refused like one in another process.
    EXPECT_EQ(NamedMutex::Create(name), nullptr);
    // Names differing only in case are different mutexes.
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_FALSE(NamedMutexExists(upper));
    auto other = NamedMutex::Create(upper);
    EXPECT_NE(other, nullptr);
    EXPECT_TRUE(NamedMutexExists(name));
  }
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_FALSE(fs::exists(MutexFolder() / platform::MutexFileName(name)));
  auto again = NamedMutex::Create(name);
  EXPECT_NE(again, nullptr);
}

TEST(NamedMutexTest, NamesThatCannotBeUsedNeverExist) {
  EXPECT_EQ(NamedMutex::Create(""), nullptr);
  EXPECT_FALSE(NamedMutexExists(""));
  const std::string tooLong(200, '/');
  EXPECT_EQ(NamedMutex::Create(tooLong), nullptr);
  EXPECT_FALSE(NamedMutexExists(tooLong));
}

TEST(NamedMutexTest, AHostileNameLeavesNothingOutsideTheFolder) {
  const std::string tail = UniqueName("escape");
  const std::string name = "../../" + tail;
  auto held = NamedMutex::Create(name);
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(NamedMutexExists(name));
  EXPECT_FALSE(fs::exists(MutexFolder().parent_path().parent_path() / tail));
  EXPECT_FALSE(fs::exists(MutexFolder().parent_path() / tail));
  EXPECT_TRUE(fs::exists(MutexFolder() / platform::MutexFileName(name)));
}

TEST(NamedMutexTest, ProbesNeitherSeeEachOtherNorStopACreator) {
  const std::string name = UniqueName("Probed");
  NamedMutex::Create(name).reset();  // makes the folder; the file goes with the holder
  const fs::path file = MutexFolder() / platform::MutexFileName(name);
  EXPECT_FALSE(fs::exists(file));
  std::ofstream(file).flush();  // an unlocked file, as a holder that was killed leaves it
  EXPECT_FALSE(NamedMutexExists(name));
  // What a probe in progress holds: a shared lock on the file.
  const int probe = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ASSERT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
  // Another probe at the same moment does not take it for a holder.
  EXPECT_FALSE(NamedMutexExists(name));
  // A creator waits out the probe's moment.
  std::thread release([probe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::close(probe);
  });
  auto held = NamedMutex::Create(name);
  release.join();
  EXPECT_NE(held, nullptr);
  EXPECT_TRUE(NamedMutexExists(name));
}

TEST(NamedMutexTest, AChildHoldsItUntilItEnds) {
  testsupport::TempDir dir;
  const std::string name = UniqueName("Child");
  const fs::path release = dir.Path() / "release";
  const pid_t child = testsupport::SpawnChild("hold-mutex", {name, release.string()});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitFor([&] { return NamedMutexExists(name); }, 10000));
  EXPECT_EQ(NamedMutex::Create(name), nullptr);
  std::ofstream(release).put('x');
  EXPECT_EQ(testsupport::WaitChild(child, 10000), 0);
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_NE(NamedMutex::Create(name), nullptr);
}

TEST(NamedMutexTest, AKilledChildReleasesIt) {
  testsupport::TempDir dir;
  const std::string name = UniqueName("Killed");
  const pid_t child =
      testsupport::SpawnChild("hold-mutex", {name, (dir.Path() / "never").string()});
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WaitFor([&] { return NamedMutexExists(name); }, 10000));
  ::kill(child, SIGKILL);
  EXPECT_EQ(testsupport::WaitChild(child, 10000), 128 + SIGKILL);
  // Its file stays behind, unlocked: the mutex no longer exists and can be made again.
  EXPECT_TRUE(fs::exists(MutexFolder() / platform::MutexFileName(name)));
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_NE(NamedMutex::Create(name), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The product stand-in.

class StandinTest : public ::testing::Test {
 protected:
  // Starts the stand-in with its output going nowhere.
  pid_t Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {TERVIK_STANDIN_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid =
        testsupport::Spawn(argv, testsupport::ChangedEnvironment({}), devNull, devNull);
    ::close(devNull);
    return pid;
  }
  static int Reap(pid_t pid) {
    return testsupport::Reap(pid, std::chrono::steady_clock::now() + std::chrono::seconds(20));
  }
};

TEST_F(StandinTest, EndsWhenItsWindowIsAskedToEnd) {
  const std::string name = UniqueName("Standin");
  const std::string title = "Stand-in " + name;
  const pid_t pid = Start({"--mutex", name, "--window", title, "--seconds", "60"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return NamedMutexExists(name); }, 10000));
  ASSERT_TRUE(
      WaitFor([&] { return !platform::FindWindows("TPUtilWindow", title).empty(); }, 10000));
  const std::vector<platform::HWND> windows = platform::FindWindows("TPUtilWindow", title);
  ASSERT_EQ(windows.size(), 1u);

  // Another message (wParam 0) does not end it.
  const std::uint32_t activate = platform::RegisterWindowMessage("APMActivateApplication");
  ASSERT_NE(activate, 0u);
  std::intptr_t result = -1;
  EXPECT_TRUE(platform::SendMessageTimeout(windows[0], activate, 0, 0, platform::SMTO_NORMAL, 5000,
                                           &result));
  EXPECT_TRUE(NamedMutexExists(name));

  EXPECT_TRUE(platform::SendMessageTimeout(windows[0], activate, 2, 0, platform::SMTO_NORMAL, 5000,
                                           &result));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_TRUE(platform::FindWindows("TPUtilWindow", title).empty());
}

TEST_F(StandinTest, EndsAfterItsSecondsAndRefusesAHeldMutex) {
  const std::string name = UniqueName("Timed");
  const pid_t pid = Start({"--mutex", name, "--seconds", "1"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return NamedMutexExists(name); }, 10000));
  // A second copy finds the mutex taken.
  EXPECT_EQ(
      testsupport::RunProgram({TERVIK_STANDIN_PATH, "--mutex", name, "--seconds", "1"}).exitCode,
      2);
  EXPECT_EQ(Reap(pid), 0);
  EXPECT_FALSE(NamedMutexExists(name));
  EXPECT_EQ(testsupport::RunProgram({TERVIK_STANDIN_PATH, "--seconds", "1"}).exitCode, 1);
}

}  // namespace
