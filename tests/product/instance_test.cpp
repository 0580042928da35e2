// One running copy: real processes of the real program, the real close request of the setup.
#include "product/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "install/run.h"
#include "install/script.h"
#include "locale/msgbox.h"
#include "platform/fileversion.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "product/calendar_fixture.h"
#include "product/calendarwindow.h"
#include "product/identity.h"
#include "product/notesstore.h"
#include "product/termination.h"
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

// The calendar's window in a helper process, ended as the desktop ends it: termination is
// watched as the program's main() watches it; the note is typed a letter every 150 ms (the
// save waits for 700 ms of rest, so a change is always pending); after the first letter the
// file args[1] is made. When the loop has ended, args[2] receives the text typed and whether a
// change was pending then; the window's end saves it into the database args[0].
int TypeUntilTerminated(const std::vector<std::string>& args) {
  const int fd = BlockTerminationSignals();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "calendar";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  WatchTermination(fd, app);
  TCalendarOptions options;
  options.Today = kToday;
  options.DatabasePath = args.at(0);
  std::string typed;
  bool pending = false;
  int code = 0;
  {
    TCalendarWindow window(options);
    window.show();
    auto* editor = window.findChild<QPlainTextEdit*>();
    if (!editor) return 5;
    QTimer typist;
    typist.setInterval(150);
    QObject::connect(&typist, &QTimer::timeout, [&] {
      const char letter = static_cast<char>('a' + typed.size() % 26);
      QTest::keyClick(editor, letter);
      typed += letter;
      if (typed.size() == 1) testsupport::WriteFileBytes(args.at(1), "typing");
    });
    typist.start();
    code = app.exec();
    typist.stop();
    pending = window.HasPendingChange();
  }
  testsupport::WriteFileBytes(args.at(2), typed + "\n" + (pending ? "pending" : "saved"));
  return code;
}
TERVIK_CHILD_ENTRY("type-until-terminated", TypeUntilTerminated);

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

TEST(CalendarProgram, SavesTheNoteBeingTypedWhenTheDesktopEndsIt) {
  testsupport::TempDir dir;
  const std::string db = (dir.Path() / "calendar.db").string();
  const std::string typing = (dir.Path() / "typing").string();
  const std::string result = (dir.Path() / "result").string();
  const pid_t child = testsupport::SpawnChild("type-until-terminated", {db, typing, result});
  ASSERT_GT(child, 0);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(typing) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(std::filesystem::exists(typing)) << "the helper did not start typing";
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  EXPECT_EQ(testsupport::WaitChild(child, 20000), 0) << "ended by its loop, not by the signal";

  const std::string report = testsupport::ReadFileBytes(result);
  const std::string typed = report.substr(0, report.find('\n'));
  ASSERT_FALSE(typed.empty());
  EXPECT_EQ(report.substr(report.find('\n') + 1), "pending") << "a change was waiting to rest";
  QString error;
  std::unique_ptr<TNotesStore> store = TNotesStore::Open(db, &error);
  ASSERT_NE(store, nullptr) << error.toStdString();
  EXPECT_EQ(store->Note(kToday).toStdString(), typed) << "every letter typed was saved";
}

TEST(CalendarProgram, RefusesAWrongCommandLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--date", "2026-13-40"}, {"--date"}, {"--colour", "red"},
        {"--date", "0999-01-01"}}) {
    std::vector<std::string> argv = {CALENDAR_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = testsupport::RunProgram(argv, {"QT_QPA_PLATFORM=offscreen"});
    EXPECT_EQ(result.exitCode, 2) << args.back();
    EXPECT_NE(result.err.find("(see tervik-calendar --help)"), std::string::npos) << result.err;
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
