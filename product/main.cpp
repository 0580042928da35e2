// tervik-calendar: a month calendar with a note per day.
//
//   tervik-calendar [--date YYYY-MM-DD] [--update-now]
//   tervik-calendar --help | --version
//
// One copy runs at a time: a second start hands over to the running copy (which comes to the
// front, showing --date when given) and ends. The language follows LC_ALL, LC_MESSAGES and LANG
// (English, German or Croatian). Notes live in $XDG_DATA_HOME/tervik/calendar.db, the settings
// (the daily check for updates) in $XDG_CONFIG_HOME/tervik/calendar.ini. --update-now looks for
// an update at once (as Help > Check for Updates does) and takes one that is offered without
// asking, printing what it found: the calendar then closes for the setup's update.
// Exit codes: 0 ended normally (also at SIGTERM, SIGINT or SIGHUP, after saving the note being
// typed) or handed over, 1 --update-now found no update to take (up to date, or the check
// failed), 2 wrong command line, 3 another copy runs but did not answer.
#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/component.h"
#include "framework/strutil.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "product/calendarwindow.h"
#include "product/identity.h"
#include "product/instance.h"
#include "product/monthview.h"
#include "product/termination.h"
#include "product/texts.h"
#include "ui/controls/qtloop.h"

namespace {

constexpr int kHandOverTimeoutMs = 5000;

const char kUsage[] =
    "usage: tervik-calendar [--date YYYY-MM-DD] [--update-now]\n"
    "       tervik-calendar --help | --version\n"
    "  --date YYYY-MM-DD  show this day (a running copy comes to the front and shows it)\n"
    "  --update-now       look for an update now and take it without asking (the calendar\n"
    "                     closes; the setup updates it and starts it again)\n"
    "Exit status: 0 ended normally or handed over to the running copy, 1 --update-now found\n"
    "no update to take, 2 a wrong command line, 3 another copy runs but did not answer.\n";

int Usage(const std::string& Problem) {
  std::fprintf(stderr, "tervik-calendar: %s (see tervik-calendar --help)\n", Problem.c_str());
  return 2;
}

QString OwnVersion() {
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  if (!platform::ReadFileVersion(platform::ExecutablePath(), &major, &minor, &release, &build))
    return {};
  return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(release);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: logout's SIGTERM ends the loop, and the window saves the note.
  const int termination = calendar::BlockTerminationSignals();
  QDate day;
  bool updateNow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("%s\n", platform::ProgramVersionLine("tervik-calendar").c_str());
      return 0;
    }
    if (arg == "--date") {
      if (i + 1 >= argc) return Usage("--date needs a day (YYYY-MM-DD)");
      const std::string value = argv[++i];
      day = QDate::fromString(QString::fromStdString(value), Qt::ISODate);
      if (!day.isValid() || day < calendar::TMonthView::MinDate() ||
          day > calendar::TMonthView::MaxDate())
        return Usage("--date needs a day (YYYY-MM-DD) the calendar shows, not \"" + value + "\"");
    } else if (arg == "--update-now") {
      updateNow = true;
    } else if (arg.rfind("-", 0) == 0) {
      return Usage(UnknownSwitchText(arg, {"--date", "--update-now", "--help", "--version"}));
    } else {
      return Usage("unexpected argument \"" + std::string(arg) + "\"");
    }
  }

  // Become the running copy, or hand over to the one that runs. A copy that is ending lets
  // go of its mutex, so the loop tries to claim again after such a hand-over failed.
  std::unique_ptr<calendar::TRunningInstance> instance;
  for (int attempt = 0; attempt < 3 && !instance; ++attempt) {
    instance = calendar::TRunningInstance::Claim();
    if (instance) break;
    switch (calendar::HandOverToRunningCopy(day, kHandOverTimeoutMs)) {
      case calendar::THandOver::Delivered:
        return 0;
      case calendar::THandOver::NoneRunning:
        continue;
      case calendar::THandOver::Failed:
        break;
    }
  }
  if (!instance) {
    std::fputs("tervik-calendar: another copy runs but does not answer\n", stderr);
    return 3;
  }

  QApplication app(argc, argv);
  // The window class: the same whatever the program file is called.
  QApplication::setApplicationName(QString::fromLatin1(calendar::kWindowClass));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(calendar::kWindowClass));
  calendar::WatchTermination(termination, app);
  app.setStyle(QStyleFactory::create("Fusion"));
  calendar::TCalendarOptions options;
  options.LgID = calendar::UserLanguage();
  options.Version = OwnVersion();
  int exitCode = 0;
  {
    calendar::TCalendarWindow window(options);
    app.setApplicationDisplayName(window.windowTitle());
    if (day.isValid()) window.SelectDate(day);
    InstallQtMessagePump();
    calendar::ConnectInstance(*instance, window);
    window.show();
    if (updateNow) {
      // What the check found, on standard output; anything but an offer ends the program.
      window.OnUpdateAnswer = [&app](const calendar::TUpdateAnswer& Answer) {
        using TKind = calendar::TUpdateAnswer::TKind;
        if (Answer.Kind == TKind::Offered) {
          std::printf(
              "tervik-calendar: %s is offered (installed: %s); the update downloads %lld "
              "bytes (%s); starting it\n",
              Answer.Offered.toUtf8().constData(), Answer.Installed.toUtf8().constData(),
              static_cast<long long>(Answer.Bytes), Answer.Size.toUtf8().constData());
        } else if (Answer.Kind == TKind::UpToDate) {
          std::printf("tervik-calendar: %s is up to date\n", Answer.Installed.toUtf8().constData());
        } else {
          std::printf("tervik-calendar: no update: %s\n", Answer.Why.toUtf8().constData());
        }
        std::fflush(stdout);
        if (Answer.Kind != TKind::Offered) QTimer::singleShot(0, &app, [&app] { app.exit(1); });
      };
      window.CheckForUpdates(calendar::TCalendarWindow::TCheck::Accept);
    } else {
      window.CheckAtStart();
    }
    exitCode = app.exec();
    calendar::DisconnectInstance(*instance);
    RemoveQtMessagePump();
  }
  instance.reset();
  FreeApplication();
  return exitCode;
}
