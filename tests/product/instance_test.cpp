// One running copy: real processes of the real program, the real close request of the setup.
#include "product/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

#include "install/run.h"
#include "install/script.h"
#include "locale/msgbox.h"
#include "platform/fileversion.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "product/calendar_fixture.h"
#include "product/calendarwindow.h"
#include "product/identity.h"
#include "ui/controls/qtloop.h"
#include "support/child.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace calendar {
namespace {

using producttest::kToday;
using Clock = std::chrono::steady_clock;

// A helper process that asks the running copy to end exactly as the install run does.
int SendCloseRequest(const std::vector<std::string>&) {
  RequestClose(kWindowTitle);
  return 0;
}
TERVIK_CHILD_ENTRY("send-close-request", SendCloseRequest);

// Runs the Qt loop (which pumps the platform queue) until the child ends; answers its status.
int WaitWhileServing(pid_t pid) {
  int status = -1;
  const bool ended = producttest::ProcessEventsUntil([&] {
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return status;
}

pid_t StartCalendar(std::vector<std::string> args) {
  args.insert(args.begin(), CALENDAR_PATH);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = testsupport::Spawn(args, testsupport::ChangedEnvironment({"QT_QPA_PLATFORM=offscreen"}),
                                       null, STDERR_FILENO);
  ::close(null);
  return pid;
}

// The running copy inside this test process: the mutex, the hidden window, the real window.
class RunningCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    producttest::EnsureApplication();
    InstallQtMessagePump();
    instance_ = TRunningInstance::Claim();
    ASSERT_NE(instance_, nullptr);
    TCalendarOptions options;
    options.Today = kToday;
    options.DatabasePath = (dir_.Path() / "calendar.db").string();
    window_ = std::make_unique<TCalendarWindow>(options);
    window_->show();
    ConnectInstance(*instance_, *window_);
  }
  void TearDown() override {
    if (instance_) DisconnectInstance(*instance_);
    window_.reset();
    instance_.reset();
    RemoveQtMessagePump();
    EXPECT_FALSE(platform::NamedMutexExists(kMutexName));
  }

  testsupport::TempDir dir_;
  std::unique_ptr<TRunningInstance> instance_;
  std::unique_ptr<TCalendarWindow> window_;
};

TEST_F(RunningCopyTest, OnlyOneCopyHoldsTheName) {
  EXPECT_TRUE(QtMessagePumpInstalled());
  EXPECT_TRUE(platform::NamedMutexExists(kMutexName));
  EXPECT_EQ(TRunningInstance::Claim(), nullptr);
  EXPECT_EQ(platform::FindWindows("TPUtilWindow", kWindowTitle).size(), 1u);
}

TEST_F(RunningCopyTest, ASecondStartHandsOverToTheFirstAndEnds) {
  const struct {
    std::vector<std::string> args;
    QDate expected;
  } cases[] = {
      {{}, QDate(2026, 12, 5)},  // comes to the front, the day stays
      {{"--date", "2027-03-15"}, QDate(2027, 3, 15)},
  };
  for (const auto& c : cases) {
    window_->SelectDate(QDate(2026, 12, 5));
    window_->showMinimized();
    ASSERT_TRUE(window_->isMinimized());
    const pid_t second = StartCalendar(c.args);
    ASSERT_GT(second, 0);
    EXPECT_EQ(WaitWhileServing(second), 0);
    EXPECT_EQ(window_->SelectedDate(), c.expected);
    EXPECT_FALSE(window_->isMinimized());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(platform::FindWindows("TPUtilWindow", kWindowTitle).size(), 1u);
  }
}

TEST_F(RunningCopyTest, TheSetupsCloseRequestSavesTheNoteAndClosesTheWindow) {
  QTest::keyClicks(window_->Editor(), "Call the plumber");
  ASSERT_TRUE(window_->HasPendingChange());
  const pid_t setup = testsupport::SpawnChild("send-close-request", {});
  ASSERT_GT(setup, 0);
  EXPECT_EQ(WaitWhileServing(setup), 0);
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(window_->HasPendingChange());
  EXPECT_EQ(window_->Store()->Note(kToday), "Call the plumber");
}

// The install run's own step: a running copy named by an application entry is asked to end,
// and it ends before the run would have to ask the user.
TEST(CalendarProgram, TheInstallRunClosesARunningProgram) {
  ASSERT_FALSE(platform::NamedMutexExists(kMutexName));
  const pid_t program = StartCalendar({});
  ASSERT_GT(program, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (platform::FindWindows("TPUtilWindow", kWindowTitle).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(platform::NamedMutexExists(kMutexName));
  ASSERT_EQ(platform::FindWindows("TPUtilWindow", kWindowTitle).size(), 1u);

  auto apps = New<TXUIAppCollection>();
  TXUIAppItem* app = apps->Add();
  app->Mutex = kMutexName;
  app->MutexTitle = "Tervik Calendar";
  app->WndTitle = kWindowTitle;
  int questions = 0;
  SetMessageBoxHandler([&](TXMessageRequest&) {
    ++questions;  // the program is still running: the run would have to ask
    return int32_t{kTagCancel};
  });
  const bool closed = CloseRunningApps(*apps, {});
  SetMessageBoxHandler({});
  EXPECT_TRUE(closed);
  EXPECT_EQ(questions, 0);
  EXPECT_EQ(testsupport::Reap(program, Clock::now() + std::chrono::seconds(20)), 0);
  EXPECT_FALSE(platform::NamedMutexExists(kMutexName));
  EXPECT_TRUE(platform::FindWindows("TPUtilWindow", kWindowTitle).empty());
}

TEST(CalendarProgram, RefusesAWrongCommandLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--date", "2026-13-40"}, {"--date"}, {"--colour", "red"},
        {"--date", "0999-01-01"}}) {
    std::vector<std::string> argv = {CALENDAR_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testsupport::RunProgram(argv, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(result.exitCode, 2) << args.back();
    EXPECT_NE(result.err.find("usage"), std::string::npos);
  }
  EXPECT_FALSE(platform::NamedMutexExists(kMutexName));
}

TEST(CalendarProgram, CarriesTheProjectsVersionNote) {
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  ASSERT_TRUE(platform::ReadFileVersion(CALENDAR_PATH, &major, &minor, &release, &build));
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) +
                "." + std::to_string(build),
            EXPECTED_VERSION);
}

}  // namespace
}  // namespace calendar
