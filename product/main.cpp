// tervik-calendar: a month calendar with a note per day.
//
//   tervik-calendar [--date YYYY-MM-DD]
//
// One copy runs at a time: a second start hands over to the running copy (which comes to the
// front, showing --date when given) and ends. The language follows LC_ALL, LC_MESSAGES and LANG
// (English, German or Croatian). Notes live in $XDG_DATA_HOME/tervik/calendar.db.
// Exit codes: 0 ended normally (also at SIGTERM, SIGINT or SIGHUP, after saving the note being
// typed) or handed over, 2 wrong command line, 3 another copy runs but did not answer.
#include <QApplication>
#include <QStyleFactory>

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "framework/component.h"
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

int Usage() {
  std::fputs("usage: tervik-calendar [--date YYYY-MM-DD]\n", stderr);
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--date" && i + 1 < argc) {
      day = QDate::fromString(QString::fromUtf8(argv[++i]), Qt::ISODate);
      if (!day.isValid() || day < calendar::TMonthView::MinDate() ||
          day > calendar::TMonthView::MaxDate())
        return Usage();
    } else {
      return Usage();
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
    exitCode = app.exec();
    calendar::DisconnectInstance(*instance);
    RemoveQtMessagePump();
  }
  instance.reset();
  FreeApplication();
  return exitCode;
}
