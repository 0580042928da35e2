// The component family: boxes, message windows, timers, and the close request between processes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/engine.h"
#include "framework/gears.h"
#include "support/child.h"

namespace {

void PumpFor(int ms) {
  // Pumps for the whole time, however little arrives; tests use it to show that nothing fires
  // late.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int code = 0;
  while (std::chrono::steady_clock::now() < end) {
    platform::PumpMessages(&code);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Returns false on timeout; the predicate is checked before each pump, so a condition that already
// holds returns at once without pumping.
template <class Pred>
bool PumpUntil(Pred done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int code = 0;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::PumpMessages(&code);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Counts Prepare calls and returns a settable answer; HotKeyCommand gives a command only for hot
// key id 5, and 0 for any other id.
class TPrepGear : public comp::TXGear {
 public:
  explicit TPrepGear(TComponent* owner = nullptr) : comp::TXGear(owner) {}
  bool answer = true;
  int prepared = 0;
  int hotKeyAnswer = 0;
  bool Prepare() override {
    ++prepared;
    return answer;
  }
  int HotKeyCommand(int id) override { return id == 5 ? hotKeyAnswer : 0; }
};

TEST(GearBoxTest, PrepareAsksEveryChild) {
  auto box = New<comp::TXGearBox>();
  TPrepGear* g[3];
  for (auto*& gear : g) {
    gear = CreateInstance<TPrepGear>();
    box->Gears().Add(gear);
  }
  g[1]->answer = false;
  // One false answer makes the box's Prepare false, yet every gear is still asked exactly once, so
  // the box does not stop at the first refusal.
  EXPECT_FALSE(box->Prepare());
  for (auto* gear : g) EXPECT_EQ(gear->prepared, 1);
  EXPECT_EQ(box->ComponentCount(), 3);  // the box owns its gears
  // Freeing a gear directly also removes it from the box's list, leaving two.
  FreeObject(g[0]);                     // a gear freed early leaves the list
  EXPECT_EQ(box->Gears().Count(), 2);
}

TEST(GearBoxTest, EngineBoxesBindTheirOwnWindows) {
  auto outer = New<comp::TXEngineBox>();
  auto* plain = CreateInstance<TPrepGear>();
  auto* inner = CreateInstance<comp::TXEngineBox>();
  outer->Gears().Add(plain);
  outer->Gears().Add(inner);
  EXPECT_TRUE(outer->Prepare());
  EXPECT_EQ(outer->WindowHandle(), outer->Window());
  // A plain gear takes its box's window, while a nested engine box keeps a window of its own,
  // separate from the outer one.
  EXPECT_EQ(plain->WindowHandle(), outer->Window());
  EXPECT_EQ(inner->WindowHandle(), inner->Window());
  EXPECT_NE(inner->Window(), outer->Window());
}

TEST(GearBoxTest, HotKeysRunTheAnsweringChildsCommand) {
  auto box = New<comp::TXEngineBox>();
  auto* g = CreateInstance<TPrepGear>();
  g->Name = "keys";
  g->hotKeyAnswer = 77;
  box->Gears().Add(g);
  std::vector<std::string> runs;
  box->OnIntCommand = [&](TObject*, int, TXHitType hit, const std::string& name, int cmd,
                          const std::string&) {
    runs.push_back(name + "/" + std::to_string(cmd) + "/" + std::to_string(hit));
  };
  // Id 5 gets 77 from the child, so OnIntCommand runs with the child's name, that command and the
  // hit value the test expects; id 6 gets 0 from the child, and nothing runs.
  platform::SendMessage(box->Window(), platform::WM_HOTKEY, 5, 0);
  platform::SendMessage(box->Window(), platform::WM_HOTKEY, 6, 0);
  EXPECT_EQ(runs, (std::vector<std::string>{"keys/77/30"}));
}

class MsgWindowTest : public ::testing::Test {
 protected:
  // The application title becomes the message window's text; TearDown frees the application so its
  // handlers and components do not carry into the next test.
  void SetUp() override { Application()->Title = "Unit"; }
  void TearDown() override { FreeApplication(); }
};

TEST_F(MsgWindowTest, CopyDataBringsTheApplicationBackFirst) {
  auto w = New<comp::TXCoreMsgWindow>();
  EXPECT_EQ(platform::GetWindowText(w->Window()), "Unit");
  std::vector<std::string> events;
  Application()->OnRestoreRequest = [&] { events.push_back("restore"); };
  Application()->OnBringToFrontRequest = [&] { events.push_back("front"); };
  w->OnWMCopyData = [&](TObject*, uintptr_t from, int type, const std::string& data) {
    events.push_back("data " + std::to_string(type) + " " + data + " " + std::to_string(from));
  };
  std::u16string text = u"čaša";
  // cbData counts bytes, two per UTF-16 unit, so the four characters give 8; the handler receives
  // them as a UTF-8 string.
  platform::COPYDATASTRUCT cds{1, static_cast<uint32_t>(text.size() * 2), text.data()};
  Application()->Minimize();
  // With the application minimized, the window first raises a restore request, then delivers the
  // data and answers 1; once restored, the same message raises a bring-to-front request instead.
  // The wParam 9 arrives as the sender, and a zero cbData delivers empty data.
  EXPECT_EQ(platform::SendMessage(w->Window(), platform::WM_COPYDATA, 9,
                                  reinterpret_cast<intptr_t>(&cds)),
            1);
  EXPECT_FALSE(Application()->Minimized());
  cds.dwData = 1;
  platform::SendMessage(w->Window(), platform::WM_COPYDATA, 9, reinterpret_cast<intptr_t>(&cds));
  cds.dwData = 4;
  cds.cbData = 0;
  platform::SendMessage(w->Window(), platform::WM_COPYDATA, 9, reinterpret_cast<intptr_t>(&cds));
  EXPECT_EQ(events, (std::vector<std::string>{"restore", "data 1 čaša 9", "front", "data 1 čaša 9",
                                              "data 4  9"}));
}

TEST_F(MsgWindowTest, TerminateRequestAndOtherMessages) {
  auto w = New<comp::TXCoreMsgWindow>();
  int terminated = 0;
  std::vector<uint32_t> others;
  w->OnTerminate = [&](TObject*) { ++terminated; };
  w->OnXMessage = [&](platform::TMessage& m, bool& handled) {
    others.push_back(m.Msg);
    handled = m.Msg == platform::WM_USER + 1;
    if (handled) m.Result = 55;
  };
  // The activate message with wParam 2 ends up in OnTerminate and answers 1, and it never reaches
  // OnXMessage; other messages go to OnXMessage, which decides what is handled and what the answer
  // is, and an unhandled one answers 0.
  EXPECT_EQ(platform::SendMessage(w->Window(), APMActivateApplication(), 2, 0), 1);
  EXPECT_EQ(platform::SendMessage(w->Window(), platform::WM_USER + 1, 0, 0), 55);
  EXPECT_EQ(platform::SendMessage(w->Window(), platform::WM_USER + 2, 0, 0), 0);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(others, (std::vector<uint32_t>{platform::WM_USER + 1, platform::WM_USER + 2}));
}

TEST_F(MsgWindowTest, MsgWindowForwardsApplicationEventsWhileItLives) {
  auto w = New<comp::TXMsgWindow>();
  int minimized = 0, restored = 0, exceptions = 0;
  w->OnMinimize = [&](TObject*) { ++minimized; };
  w->OnRestore = [&](TObject*) { ++restored; };
  w->OnException = [&](TObject*, const std::exception&) { ++exceptions; };
  Application()->Minimize();
  Application()->Restore();
  Application()->HandleException(nullptr, std::runtime_error("x"));
  // An abort-type exception is not forwarded, so only the runtime_error counts.
  Application()->HandleException(nullptr, EAbort());  // abort-type: ignored
  EXPECT_EQ(minimized, 1);
  EXPECT_EQ(restored, 1);
  EXPECT_EQ(exceptions, 1);
  // Destroying the window clears the application's handlers it had taken over.
  w.reset();
  EXPECT_FALSE(Application()->OnRestore);
  EXPECT_FALSE(Application()->OnException);
}

TEST_F(MsgWindowTest, StartOnceFiresOnceAndFreesItself) {
  int fired = 0;
  StartOnce(10, [&](TObject*) { ++fired; });
  // StartOnce leaves one component owned by the application; after the timer fires, pumping on for
  // 60 ms shows it neither fires again nor stays behind.
  EXPECT_EQ(Application()->ComponentCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return fired > 0; }, 2000));
  PumpFor(60);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(Application()->ComponentCount(), 0);
}

class TCommandGear : public comp::TXGear {
 public:
  std::vector<std::string>* log = nullptr;
  // The virtual records name, command, arguments and monitor in that order, so the expected
  // "virtual n12a3" reads as name "n", command 12, arguments "a" and monitor 3.
  void IntCommand(TObject*, int monitor, TXHitType, const std::string& name, int cmd,
                  const std::string& args) override {
    log->push_back("virtual " + name + std::to_string(cmd) + args + std::to_string(monitor));
  }
};

TEST_F(MsgWindowTest, PostIntCommandRunsTheVirtualThenTheEvent) {
  std::vector<std::string> log;
  auto g = New<TCommandGear>();
  g->log = &log;
  g->OnIntCommand = [&](TObject*, int, TXHitType, const std::string& name, int cmd,
                        const std::string&) {
    log.push_back("event " + name + std::to_string(cmd));
  };
  PostIntCommand(g.get(), 3, xhtWeb, "n", 12, "a");
  // PostIntCommand only queues the command; nothing runs until messages are pumped, and then the
  // virtual override runs before the OnIntCommand event.
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(PumpUntil([&] { return log.size() == 2; }, 2000));
  EXPECT_EQ(log, (std::vector<std::string>{"virtual n12a3", "event n12"}));

  log.clear();
  PostIntCommand(g.get(), 3, xhtWeb, "n", 13, "a");
  // Freeing the gear before any pumping drops its pending command, so nothing is logged
  // afterwards.
  g.reset();  // the owner goes first: its timers go with it
  PumpFor(100);
  EXPECT_TRUE(log.empty());
}

// ---------------------------------------------------------------------------------------------
// Two processes: the child shows a hidden message window with a title; the parent asks every
// window of that title to end.

int MessageWindowChild(const std::vector<std::string>& args) {
  // The title must come as the first argument; without it the child exits with 2.
  if (args.empty()) return 2;
  Application()->Title = args[0];
  auto w = New<comp::TXCoreMsgWindow>();
  // A close request ends the loop with 42, which the parent waits for.
  w->OnTerminate = [](TObject*) { platform::PostQuitMessage(42); };
  // Quits with 99 after 10 seconds, so the child never hangs if no request arrives, and the parent
  // can tell that exit from a real close.
  auto* safety = CreateInstance<TTimer>(Application());
  safety->OnTimer = [](TObject*) { platform::PostQuitMessage(99); };
  safety->SetInterval(10000);
  int code = platform::RunMessageLoop();
  // The window goes before the application is freed.
  w.reset();
  FreeApplication();
  return code;
}
// SpawnChild finds this entry by the name "msgwindow".
TERVIK_CHILD_ENTRY("msgwindow", MessageWindowChild);

TEST(CloseRequestTest, AChildProcessEndsWhenAskedByClassAndTitle) {
  // The process id makes the title unique to this run, so windows of other runs are never asked to
  // end.
  std::string title = "Tervik Calendar " + std::to_string(::getpid());
  pid_t child = testsupport::SpawnChild("msgwindow", {title});
  ASSERT_GT(child, 0);
  bool found = false;
  // Polls for up to 500 times 10 ms for the child's hidden window of that class and title to
  // appear.
  for (int i = 0; i < 500 && !found; ++i) {
    found = !platform::FindWindows("TPUtilWindow", title).empty();
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(found);
  // A title that only contains the real one matches no window, so the request reports false.
  EXPECT_FALSE(RequestAppsToEnd(title + " (other)", 5000, 0));
  // Several titles can be given, separated by CRLF; the second one matches the child's window.
  EXPECT_TRUE(RequestAppsToEnd("unrelated\r\n" + title, 5000, 100));
  // Exit code 42 shows the child ended through OnTerminate rather than its safety timer.
  EXPECT_EQ(testsupport::WaitChild(child, 5000), 42);
  EXPECT_TRUE(platform::FindWindows("TPUtilWindow", title).empty());
}

}  // namespace
