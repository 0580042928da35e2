// bench_minimal_window: the baseline of bench_startup, the least a Qt program can do to show
// what the setup's first page shows: a fixed 624x410 window with one picture (the setup's
// background picture, embedded as a PNG and decoded at start, as the setup does).
//
//   bench_minimal_window [--report-startup] [--report-startup-exit]
//
// With --report-startup it prints, once the window has been painted for the first time, the
// same two lines as `Install --report-startup`:
//   welcome-painted MS   milliseconds since the process started (its start time in
//                        /proc/self/stat against CLOCK_BOOTTIME)
//   rss-kb N             its resident memory then (VmRSS of /proc/self/status)
// and with --report-startup-exit it quits right after.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "xartwork/pictures.h"

namespace {

// Milliseconds from the process's start to now; -1 when /proc cannot tell.
long long MillisecondsSinceStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold spaces; count from its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 22) {
      startTicks = std::stoull(field);
      break;
    }
  }
  timespec now{};
  if (startTicks == 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return nowMs - static_cast<long long>(startTicks * 1000 / ticksPerSecond);
}

// VmRSS in KiB; -1 when /proc cannot tell.
long long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

class TPictureWindow : public QWidget {
 public:
  TPictureWindow(QPixmap picture, bool report, bool exitAfterReport)
      : picture_(std::move(picture)), report_(report), exit_(exitAfterReport) {
    setWindowTitle(QStringLiteral("Install"));
    setFixedSize(624, 410);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).drawPixmap(rect(), picture_);
    if (!report_ || reported_) return;
    reported_ = true;
    std::printf("welcome-painted %lld\nrss-kb %lld\n", MillisecondsSinceStart(), ResidentKiB());
    std::fflush(stdout);
    if (exit_) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  }

 private:
  QPixmap picture_;
  bool report_, exit_;
  bool reported_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options (-platform ...) out of argv
  bool report = false, exitAfterReport = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--report-startup") {
      report = true;
    } else if (arg == "--report-startup-exit") {
      report = exitAfterReport = true;
    } else {
      std::fputs("usage: bench_minimal_window [--report-startup] [--report-startup-exit]\n",
                 stderr);
      return 2;
    }
  }
  const TXEmbeddedPicture* bg = FindEmbeddedPicture("bg");
  QPixmap picture;
  if (!bg || !picture.loadFromData(bg->Data, static_cast<uint>(bg->Size), "PNG")) {
    std::fputs("bench_minimal_window: the picture does not load\n", stderr);
    return 1;
  }
  TPictureWindow window(picture, report, exitAfterReport);
  window.show();
  return app.exec();
}
