// Windows of another process: the test starts itself as a child (tests/support/child.h) that
// opens a window, and talks to it the way a second copy of the program would.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/messages.h"
#include "platform/pump.h"
#include "platform/session.h"
#include "support/child.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;
using platformtest::WaitFor;

// Both processes register these names on their own, so a test passes only if the session hands
// every process the same number for the same name.
constexpr const char* kAskName = "TervikTest.Ask";
constexpr const char* kCallBackName = "TervikTest.CallBack";
// These two are plain numbers above WM_APP and are never registered; both sides know them only
// because the child runs this same code.
constexpr std::uint32_t kSetTitle = WM_APP + 1;  // posted: title becomes "<title> got <wParam>"
constexpr std::uint32_t kQuit = WM_APP + 2;      // posted: the child ends with exit code wParam

// ChildWindow finds a window by its exact title, so the title joins the process id and a
// per-process counter (for example "served-4711-1"); tests in this run, or in other runs sharing
// the session, then never pick each other's windows.
std::string UniqueTitle(const char* what) {
  static std::atomic<int> counter{0};
  return std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, which the
// size assertion after it then reports.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---------------------------------------------------------------------------------------------
// Child side.

// args: title, output folder, [parent window class, parent window title]
// Opens a "TPUtilWindow" with the title and serves:
//   kAskName(w)          -> 2w + 1
//   WM_COPYDATA          -> writes the block to <folder>/copydata.bin; answers dwData + cbData
//   kCallBackName(w)     -> sends WM_APP+7(w) to the parent's window and answers its result + 1
//   kSetTitle(w), kQuit(w) as above
int HostWindow(const std::vector<std::string>& args) {
  // Each setup failure ends the child with its own exit code: 2 for missing arguments, 3 for a
  // failed registration, 4 for the window.
  if (args.size() < 2) return 2;
  const std::string title = args[0];
  const fs::path folder = args[1];
  const std::uint32_t ask = RegisterWindowMessage(kAskName);
  const std::uint32_t callBack = RegisterWindowMessage(kCallBackName);
  if (ask == 0 || callBack == 0) return 3;
  // The procedure captures wnd by reference, so the kSetTitle branch uses the handle only after
  // AllocateHWnd has returned and stored it.
  HWND wnd = 0;
  wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == ask) {
      // The answer depends on wParam so the parent can tell a real reply from a default one: 20
      // gives 41 and 50 gives 101.
      m.Result = static_cast<std::intptr_t>(m.WParam * 2 + 1);
    } else if (m.Msg == WM_COPYDATA) {
      // The procedure reads the structure and its block directly, so LParam must point to memory
      // of this process holding the copied data.
      const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(m.LParam);
      std::ofstream out(folder / "copydata.bin", std::ios::binary);
      out.write(static_cast<const char*>(copy->lpData), copy->cbData);
      // The reply adds both fields so the parent checks each one: dwData 1000 and 40000 bytes give
      // 41000.
      m.Result = static_cast<std::intptr_t>(copy->dwData + copy->cbData);
    } else if (m.Msg == callBack && args.size() >= 4) {
      std::vector<HWND> parents = FindWindows(args[2], args[3]);
      std::intptr_t answer = 0;
      bool ok = parents.size() == 1 &&
                SendMessageTimeout(parents[0], WM_APP + 7, m.WParam, 0, SMTO_NORMAL, 3000, &answer);
      // -1 reports that no single parent window was found or that it did not answer. A parent that
      // answers 4 * 10 makes the reply 41.
      m.Result = ok ? answer + 1 : -1;
    } else if (m.Msg == kSetTitle) {
      SetWindowText(wnd, title + " got " + std::to_string(m.WParam));
    } else if (m.Msg == kQuit) {
      PostQuitMessage(static_cast<int>(m.WParam));
    } else if (m.Msg == WM_TIMER) {
      PostQuitMessage(99);  // nobody told us to end
    }
  });
  // The parent searches by title, so the window can be found only once this title is set.
  if (wnd == 0 || !SetWindowText(wnd, title)) return 4;
  // Timer 1 fires after 15 s and ends a child that nobody quit with code 99.
  SetTimer(wnd, 1, 15000);
  // The loop's return value, which is the code given to PostQuitMessage, becomes the child's exit
  // code, for example 42.
  return RunMessageLoop();
}
// Makes HostWindow reachable under "host-window", the entry name the parent passes to SpawnChild.
TERVIK_CHILD_ENTRY("host-window", HostWindow);

// args: title. Opens a window and never reads its queue (ends after 10 s or when killed).
int DeafWindow(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  // The procedure would answer 1, but it never runs because this thread sleeps instead of reading
  // its queue.
  HWND wnd = AllocateHWnd([](TMessage& m) { m.Result = 1; });
  if (wnd == 0 || !SetWindowText(wnd, args[0])) return 4;
  // Sleeping without pumping leaves every sent message unanswered. The 10 s limit ends the child
  // if nobody kills it.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  return 0;
}
TERVIK_CHILD_ENTRY("deaf-window", DeafWindow);

// args: output file, names... Registers the names in the order given and writes
// "name number" lines.
int RegisterNames(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  std::ofstream out(args[0]);
  // The arguments are registered in the order given, so the order decides which names this child
  // registers first while the other child races it.
  for (std::size_t i = 1; i < args.size(); ++i) {
    out << args[i] << ' ' << RegisterWindowMessage(args[i]) << '\n';
  }
  // good() covers every write above, so a lost line fails the child with 3.
  return out.good() ? 0 : 3;
}
TERVIK_CHILD_ENTRY("register-names", RegisterNames);

// args: runtime folder whose session directory is unusable. Everything in-process must work.
int WithoutSession(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  ::setenv("XDG_RUNTIME_DIR", args[0].c_str(), 1);
  // The parent made <runtime>/tervik open to others, so SessionDirectory must answer empty. This
  // runs in a child so the changed environment never reaches the test process.
  if (!SessionDirectory().empty()) return 10;
  int posted = 0;
  int timers = 0;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == WM_APP) ++posted;
    if (m.Msg == WM_TIMER) ++timers;
    // Every message is answered with 5, so a SendMessage result of 5 proves delivery inside this
    // process.
    m.Result = 5;
  });
  if (wnd == 0 || !SetWindowText(wnd, "offline")) return 11;
  std::uint32_t a = RegisterWindowMessage("TervikTest.Offline");
  if (a < kFirstRegisteredMessage || RegisterWindowMessage("terviktest.offline") != a) return 12;
  if (RegisterWindowMessage("TervikTest.Other") == a) return 13;
  // The window list must hold exactly this process's own window.
  if (FindWindows("TPUtilWindow", "offline") != std::vector<HWND>{wnd}) return 14;
  if (!PostMessage(wnd, WM_APP, 0, 0) || SendMessage(wnd, WM_APP + 1, 0, 0) != 5) return 15;
  if (SetTimer(wnd, 1, 10) == 0) return 16;
  // Waits up to 3000 ms, pumping meanwhile, for the one posted WM_APP and at least two ticks of
  // the 10 ms timer.
  if (!platformtest::PumpUntil([&] { return posted == 1 && timers >= 2; }, 3000)) return 17;
  DeallocateHWnd(wnd);
  // Codes 10 to 17 name the check that failed; the parent expects 0.
  return 0;
}
TERVIK_CHILD_ENTRY("without-session", WithoutSession);

// ---------------------------------------------------------------------------------------------
// Parent side.

// Starts a child and finds its window by title; the child is killed when this goes.
class ChildWindow {
 public:
  // The first argument is the title for both window entries, and at() throws when args is empty.
  // If spawning fails or WaitFor gives up, wnd_ stays 0, which each test asserts on.
  ChildWindow(const char* entry, std::vector<std::string> args) : title_(args.at(0)) {
    pid_ = testsupport::SpawnChild(entry, args);
    if (pid_ <= 0) return;
    WaitFor([&] {
      std::vector<HWND> found = FindWindows("TPUtilWindow", title_);
      // Only a single match is taken, so a duplicate title leaves the handle 0 and the poll keeps
      // going.
      if (found.size() == 1) wnd_ = found[0];
      return wnd_ != 0;
    });
  }
  // The child is killed and reaped only while pid_ is still set. After Wait it is -1, so an exited
  // child's id is not signalled again.
  ~ChildWindow() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      testsupport::WaitChild(pid_, 5000);
    }
  }
  ChildWindow(const ChildWindow&) = delete;
  ChildWindow& operator=(const ChildWindow&) = delete;

  int Wait(int timeoutMs) {
    int code = testsupport::WaitChild(pid_, timeoutMs);
    // Clearing the id hands the child over as reaped; the destructor then does nothing.
    pid_ = -1;
    return code;
  }
  // SIGKILL gives the child no chance to remove its session files, which the killed-process test
  // relies on.
  void Kill() {
    ::kill(pid_, SIGKILL);
    Wait(5000);
  }
  pid_t Pid() const { return pid_; }
  HWND Wnd() const { return wnd_; }
  const std::string& Title() const { return title_; }

 private:
  std::string title_;
  pid_t pid_ = -1;
  HWND wnd_ = 0;
};

TEST(CrossProcess, ChildWindowIsFoundAndDescribed) {
  testsupport::TempDir folder;
  ChildWindow child("host-window", {UniqueTitle("described"), folder.Path().string()});
  ASSERT_GT(child.Pid(), 0);
  ASSERT_NE(child.Wnd(), 0u) << "child window not found";
  EXPECT_TRUE(IsWindow(child.Wnd()));
  EXPECT_EQ(GetClassName(child.Wnd()), "TPUtilWindow");
  EXPECT_EQ(GetWindowText(child.Wnd()), child.Title());
  ThreadId thread = 0;
  int pid = 0;
  ASSERT_TRUE(GetWindowThreadProcessId(child.Wnd(), &thread, &pid));
  EXPECT_EQ(pid, child.Pid());
  // The check treats a thread id equal to the process id as the main thread's, which is how Linux
  // numbers it.
  EXPECT_EQ(thread, static_cast<ThreadId>(child.Pid()))
      << "the child's window is on its main thread";
  // The same window keeps its handle in this process.
  EXPECT_EQ(FindWindows("", child.Title()), std::vector<HWND>{child.Wnd()});
  // The listing must hold the window once, and a class filter that does not match must hide it.
  std::vector<HWND> all = EnumWindows();
  EXPECT_EQ(std::count(all.begin(), all.end(), child.Wnd()), 1);
  EXPECT_TRUE(FindWindows("OtherClass", child.Title()).empty());
}

TEST(CrossProcess, SendPostAndCopyDataReachTheChild) {
  testsupport::TempDir folder;
  ChildWindow child("host-window", {UniqueTitle("served"), folder.Path().string()});
  ASSERT_NE(child.Wnd(), 0u) << "child window not found";

  // A registered message: the child registered the name on its own and must agree on the number.
  std::intptr_t result = 0;
  // The parent registers kAskName separately from the child, so the reply 41 for wParam 20 shows
  // both got the same number.
  ASSERT_TRUE(SendMessageTimeout(child.Wnd(), RegisterWindowMessage(kAskName), 20, 0, SMTO_NORMAL,
                                 5000, &result));
  EXPECT_EQ(result, 41);
  // SendMessage without a timeout returns the result itself: 50 gives 101.
  EXPECT_EQ(SendMessage(child.Wnd(), RegisterWindowMessage(kAskName), 50, 0), 101);

  std::vector<unsigned char> block(40000);
  // Each byte is i * 31 + (i >> 8) taken mod 256, so neighbouring and far-apart offsets differ.
  // For example i = 256 gives 7937, stored as 1; a dropped or shifted byte then shows.
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  // The aggregate follows the field order dwData, cbData, lpData.
  COPYDATASTRUCT copy{1000, static_cast<std::uint32_t>(block.size()), block.data()};
  ASSERT_TRUE(SendMessageTimeout(child.Wnd(), WM_COPYDATA, 0,
                                 reinterpret_cast<std::intptr_t>(&copy), SMTO_NORMAL, 5000,
                                 &result));
  EXPECT_EQ(result, 1000 + 40000);
  std::string arrived = ReadFile(folder.Path() / "copydata.bin");
  ASSERT_EQ(arrived.size(), block.size());
  EXPECT_TRUE(std::equal(block.begin(), block.end(),
                         reinterpret_cast<const unsigned char*>(arrived.data())));
  // Larger than a datagram may carry: refused by the sender, the child is not bothered.
  std::vector<unsigned char> tooBig(64 * 1024 + 1);
  // 65537 bytes, one past 64 KiB: the sender must refuse this send.
  COPYDATASTRUCT big{1, static_cast<std::uint32_t>(tooBig.size()), tooBig.data()};
  EXPECT_FALSE(SendMessageTimeout(child.Wnd(), WM_COPYDATA, 0,
                                  reinterpret_cast<std::intptr_t>(&big), SMTO_NORMAL, 2000,
                                  &result));

  // Posted messages arrive in order: the last title wins.
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(PostMessage(child.Wnd(), kSetTitle, i, 0));
  // Twenty posts end in "got 20" only if they arrive in the order they were posted.
  std::string expected = child.Title() + " got 20";
  EXPECT_TRUE(WaitFor([&] { return GetWindowText(child.Wnd()) == expected; }))
      << GetWindowText(child.Wnd());

  ASSERT_TRUE(PostMessage(child.Wnd(), kQuit, 42, 0));
  // kQuit's wParam 42 passes through PostQuitMessage and RunMessageLoop to become the exit code.
  // Wait also clears the id, so the destructor kills nothing.
  EXPECT_EQ(child.Wait(5000), 42);
  // Gone with its process: not listed, and nothing reaches it any more.
  EXPECT_TRUE(FindWindows("TPUtilWindow", expected).empty());
  // After the process has exited, the old handle must fail IsWindow, PostMessage and
  // SendMessageTimeout.
  EXPECT_FALSE(IsWindow(child.Wnd()));
  EXPECT_FALSE(PostMessage(child.Wnd(), kSetTitle, 1, 0));
  EXPECT_FALSE(SendMessageTimeout(child.Wnd(), RegisterWindowMessage(kAskName), 1, 0, SMTO_NORMAL,
                                  1000, &result));
}

TEST(CrossProcess, ChildAnswersWhileTheParentWaitsForIt) {
  // The parent sends to the child; the child's procedure sends back to a parent window before
  // answering. The parent must serve that while it waits.
  platformtest::OnFreshThread([] {
    std::string parentTitle = UniqueTitle("parent");
    std::vector<ThreadId> servedOn;
    // The class "TervikParent" and the title are what the child passes to FindWindows to reach
    // this window.
    HWND mine = AllocateHWnd(
        [&](TMessage& m) {
          if (m.Msg != WM_APP + 7) return;
          // Records which thread ran the procedure; it must be the one blocked in
          // SendMessageTimeout, with no other thread serving.
          servedOn.push_back(GetCurrentThreadId());
          m.Result = static_cast<std::intptr_t>(m.WParam * 10);
        },
        "TervikParent");
    ASSERT_TRUE(SetWindowText(mine, parentTitle));
    testsupport::TempDir folder;
    {
      ChildWindow child("host-window", {UniqueTitle("caller"), folder.Path().string(),
                                        "TervikParent", parentTitle});
      ASSERT_NE(child.Wnd(), 0u) << "child window not found";
      std::intptr_t result = 0;
      ASSERT_TRUE(SendMessageTimeout(child.Wnd(), RegisterWindowMessage(kCallBackName), 4, 0,
                                     SMTO_NORMAL, 5000, &result));
      // Traced: the parent sends 4, the child calls back with 4, the parent answers 40, and the
      // child adds 1 to reply 41.
      EXPECT_EQ(result, 41);
      // Exactly one callback, served on this thread.
      EXPECT_EQ(servedOn, std::vector<ThreadId>{GetCurrentThreadId()});
    }
    // The inner scope kills the child first, so its callback can no longer target this window when
    // it goes.
    DeallocateHWnd(mine);
  });
}

TEST(CrossProcess, SendToAChildThatNeverReadsTimesOut) {
  ChildWindow child("deaf-window", {UniqueTitle("deaf")});
  ASSERT_NE(child.Wnd(), 0u) << "child window not found";
  // The result starts at 5 so the test can see that a timed-out send resets it to 0.
  std::intptr_t result = 5;
  // 100 ms is the whole wait; the deaf child never answers.
  EXPECT_FALSE(SendMessageTimeout(child.Wnd(), WM_APP, 0, 0, SMTO_NORMAL, 100, &result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(IsWindow(child.Wnd())) << "a slow window is still a window";
}

TEST(CrossProcess, WindowOfAKilledProcessIsNotListedAndItsFilesGo) {
  testsupport::TempDir folder;
  ChildWindow child("host-window", {UniqueTitle("killed"), folder.Path().string()});
  ASSERT_NE(child.Wnd(), 0u) << "child window not found";
  pid_t pid = child.Pid();
  std::string session = SessionDirectory();
  // The child's files are found among the session's window files by its process id. Their info and
  // socket paths derive from the session, the id and the window number.
  std::vector<detail::WindowFileId> files = detail::ListWindowFiles(session);
  auto ofChild = [&](const detail::WindowFileId& id) { return id.Pid == pid; };
  auto it = std::find_if(files.begin(), files.end(), ofChild);
  ASSERT_NE(it, files.end());
  std::string info = detail::WindowInfoPath(session, pid, it->Window);
  std::string socket = detail::WindowSocketPath(session, pid, it->Window);

  child.Kill();  // no chance to clean up
  // If the kill had somehow left no file behind, the removal checks below would pass without
  // testing anything.
  ASSERT_EQ(::access(info.c_str(), F_OK), 0) << "the killed child left no file: nothing to prove";
  // Listing and finding windows must notice the dead process; the checks after them expect its
  // info and socket files to be removed as a result.
  std::vector<HWND> all = EnumWindows();
  EXPECT_EQ(std::find(all.begin(), all.end(), child.Wnd()), all.end());
  EXPECT_TRUE(FindWindows("TPUtilWindow", child.Title()).empty());
  EXPECT_NE(::access(info.c_str(), F_OK), 0) << "stale description not removed";
  EXPECT_NE(::access(socket.c_str(), F_OK), 0) << "stale socket not removed";
  EXPECT_FALSE(IsWindow(child.Wnd()));
  std::intptr_t result = 0;
  EXPECT_FALSE(SendMessageTimeout(child.Wnd(), WM_APP, 0, 0, SMTO_NORMAL, 1000, &result));
}

TEST(CrossProcess, RegisteredMessagesAgreeBetweenProcesses) {
  testsupport::TempDir folder;
  std::vector<std::string> names;
  // Thirty fresh names. The process id and counter in each keep other runs' registrations out.
  for (int i = 0; i < 30; ++i) names.push_back(UniqueTitle("TervikTest.Shared"));
  // This process registers a few first; two children race for the rest, in opposite orders
  // and different letter case.
  std::map<std::string, std::uint32_t> ours;
  // The first five are registered here before either child starts, so the children must reuse
  // those numbers.
  for (int i = 0; i < 5; ++i) ours[names[i]] = RegisterWindowMessage(names[i]);
  std::vector<std::string> forward = {(folder.Path() / "a.txt").string()};
  std::vector<std::string> backward = {(folder.Path() / "b.txt").string()};
  for (const auto& n : names) forward.push_back(n);
  for (auto n = names.rbegin(); n != names.rend(); ++n) {
    std::string upper = *n;
    // The second child gets the names in reverse and in upper case, so it must meet the first on
    // each name from the other end and in other letters.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    backward.push_back(upper);
  }
  // Both children are spawned before either is awaited, so their registrations can interleave.
  pid_t a = testsupport::SpawnChild("register-names", forward);
  pid_t b = testsupport::SpawnChild("register-names", backward);
  ASSERT_EQ(testsupport::WaitChild(a, 10000), 0);
  ASSERT_EQ(testsupport::WaitChild(b, 10000), 0);

  // Keys are lower-cased so the two files, written in different letter case, match name for name.
  auto load = [](const fs::path& path) {
    std::map<std::string, std::uint32_t> numbers;
    std::ifstream in(path);
    std::string name;
    std::uint32_t number = 0;
    while (in >> name >> number) {
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      numbers[name] = number;
    }
    return numbers;
  };
  auto fromA = load(folder.Path() / "a.txt");
  auto fromB = load(folder.Path() / "b.txt");
  // Thirty entries each: a lost line or a missing name shrinks a map.
  ASSERT_EQ(fromA.size(), names.size());
  ASSERT_EQ(fromB.size(), names.size());
  std::set<std::uint32_t> distinct;
  for (const std::string& name : names) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // operator[] yields 0 for an absent key, which the next check then reports.
    std::uint32_t n = fromA[key];
    EXPECT_GE(n, kFirstRegisteredMessage) << name;
    EXPECT_EQ(fromB[key], n) << name;
    EXPECT_EQ(RegisterWindowMessage(name), n) << name << " (this process)";
    if (ours.count(name) != 0) {
      EXPECT_EQ(ours[name], n) << name;
    }
    distinct.insert(n);
  }
  // Thirty names must give thirty different numbers.
  EXPECT_EQ(distinct.size(), names.size());
}

TEST(CrossProcess, WithoutAUsableSessionEverythingStaysInProcess) {
  testsupport::TempDir runtime;
  fs::create_directory(runtime.Path() / "tervik");
  ::chmod((runtime.Path() / "tervik").c_str(), 0755);  // open to others: refused
  // The child points XDG_RUNTIME_DIR at this folder itself, so the test process keeps its own
  // session.
  pid_t pid = testsupport::SpawnChild("without-session", {runtime.Path().string()});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(testsupport::WaitChild(pid, 10000), 0);
  // The refused directory must stay empty: no window file and no socket.
  EXPECT_EQ(fs::directory_iterator(runtime.Path() / "tervik"), fs::directory_iterator())
      << "nothing may be written into a refused session directory";
}

}  // namespace
