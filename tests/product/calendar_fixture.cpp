/*
 * Keeps the test process's single QApplication, which EnsureApplication creates on first call and
 * a gtest global environment deletes after all tests have run. ProcessEventsUntil polls a
 * condition while pumping the Qt loop in short slices. Tests must call EnsureApplication before
 * making any widget.
 */
#include "product/calendar_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QStyleFactory>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>

namespace producttest {

namespace {

QApplication* gApplication = nullptr;

// The application goes when the tests are done, while Qt's own globals still exist.
class TApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete gApplication;
    gApplication = nullptr;
  }
};
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new TApplicationEnvironment);

}  // namespace

void EnsureApplication() {
  if (gApplication) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  // argc and argv are static because QApplication keeps referring to them for its whole life, long
  // after this function returns.
  static int argc = 1;
  static char name[] = "tests_product";
  static char* argv[] = {name, nullptr};
  gApplication = new QApplication(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setFont(QFont("DejaVu Sans", 9));
}

bool ProcessEventsUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!Done()) {
    // On timeout the condition is checked once more, so a success in the last slice still counts.
    if (timer.elapsed() > TimeoutMs) return Done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

}  // namespace producttest
