// The queue descriptor inside a Qt event loop: a QSocketNotifier on MessageQueueFd() pumps the
// main thread's messages, as the program's GUI loop does.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <thread>
#include <vector>

#include "platform/messages.h"
#include "platform/pump.h"

namespace {

using namespace platform;

// The Qt loop ends only through the window callback: once it has all 500 worker posts and at least
// two ticks of timer 5, it posts WM_QUIT with code 3, PumpMessages then answers false with that
// code, and the notifier hands it to app.exit. The 10 s single-shot timer ends the loop with -1
// instead, which the rc check reports.
TEST(QtLoop, PostsFromAWorkerAndTimersAreDispatchedInsideTheQtLoop) {
  ASSERT_EQ(GetCurrentThreadId(), MainThreadId());
  (void)platformtest::TakeAll();  // whatever earlier tests left on the main thread

  int argc = 1;
  char name[] = "tests_platform";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  constexpr int kPosts = 500;
  std::vector<std::uintptr_t> order;
  int timerFires = 0;
  bool onMainThread = true;
  bool quitRequested = false;
  HWND wnd = AllocateHWnd([&](TMessage& m) {
    onMainThread = onMainThread && GetCurrentThreadId() == MainThreadId();
    if (m.Msg == WM_APP + 1) order.push_back(m.WParam);
    if (m.Msg == WM_TIMER && m.WParam == 5) ++timerFires;
    // quitRequested limits this to one PostQuitMessage, since timer ticks keep arriving after both
    // counts are met.
    if (!quitRequested && order.size() == kPosts && timerFires >= 2) {
      quitRequested = true;
      PostQuitMessage(3);
    }
  });
  ASSERT_NE(wnd, 0u);

  QSocketNotifier notifier(MessageQueueFd(), QSocketNotifier::Read);
  int pumps = 0;
  QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
    ++pumps;
    int code = 0;
    if (!PumpMessages(&code)) app.exit(code);
  });
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [&] { app.exit(-1); });
  safety.start(10000);

  ASSERT_NE(SetTimer(wnd, 5, 20), 0u);
  std::thread worker([&] {
    for (int i = 0; i < kPosts; ++i)
      PostMessage(wnd, WM_APP + 1, static_cast<std::uintptr_t>(i), 0);
  });
  int rc = app.exec();
  worker.join();
  KillTimer(wnd, 5);
  DeallocateHWnd(wnd);
  (void)platformtest::TakeAll();

  EXPECT_EQ(rc, 3) << "the Qt loop did not end through WM_QUIT (safety time-out?)";
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kPosts));
  // Posts from the one worker thread must arrive in the order they were sent.
  for (int i = 0; i < kPosts; ++i) ASSERT_EQ(order[i], static_cast<std::uintptr_t>(i));
  EXPECT_GE(timerFires, 2);
  EXPECT_TRUE(onMainThread);
  EXPECT_GT(pumps, 0);
}

}  // namespace
