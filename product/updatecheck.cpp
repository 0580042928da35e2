/*
 * Runs the kept setup program as a child process to look for updates, and starts it detached to
 * install one. Check launches a QProcess and parses its output with ReadCheckAnswer. The answer
 * reaches the Done callback from the finished or FailedToStart handler, or from a zero-delay timer
 * when no setup is kept. process_ is the only state shared by Check, Checking and the destructor.
 * While a check is running it is set, and it is cleared before Done is called. The daily-check
 * settings are a small INI section that is read and written on its own.
 */
#include "product/updatecheck.h"

#include <QProcess>
#include <QStringList>
#include <QTimer>

#include "framework/strutil.h"
#include "platform/folders.h"
#include "platform/keptsetup.h"
#include "platform/profile.h"

namespace calendar {

namespace {

constexpr int kCheckOffered = 10;  // Install --check-update: a newer release is offered

// The INI section that holds both update keys.
constexpr char kSection[] = "Updates";

// The kept arguments come first; each caller appends its own switches after them.
QStringList ArgumentsOf(const platform::KeptSetup& Setup) {
  QStringList out;
  for (const std::string& a : Setup.Arguments) out << QString::fromStdString(a);
  return out;
}

}  // namespace

// Reads stdout line by line as "name: value" and splits on the first ": ". For example "download:
// 1234567 bytes (1.2 MB)" gives Bytes 1234567 and Size "1.2 MB". Lines without the separator and
// unknown names are skipped.
TUpdateAnswer ReadCheckAnswer(int ExitCode, const QByteArray& Out, const QByteArray& Err) {
  TUpdateAnswer answer;
  for (const QString& line : QString::fromUtf8(Out).split('\n')) {
    const qsizetype colon = line.indexOf(QLatin1String(": "));
    if (colon < 0) continue;
    const QString name = line.left(colon), value = line.mid(colon + 2).trimmed();
    if (name == QLatin1String("installed")) {
      answer.Installed = value;
    } else if (name == QLatin1String("offered")) {
      answer.Offered = value;
    } else if (name == QLatin1String("download")) {
      // "1234567 bytes (1.2 MB)"
      answer.Bytes = value.section(' ', 0, 0).toLongLong();
      const qsizetype open = value.indexOf('('), close = value.lastIndexOf(')');
      if (open >= 0 && close > open) answer.Size = value.mid(open + 1, close - open - 1);
    }
  }
  // The kind comes from the exit status together with the lines that were read: exit 10 without an
  // "offered" line or without a size in parentheses counts as Failed, and so does exit 0 without
  // an "installed" line.
  if (ExitCode == 0 && !answer.Installed.isEmpty()) {
    answer.Kind = TUpdateAnswer::TKind::UpToDate;
  } else if (ExitCode == kCheckOffered && !answer.Offered.isEmpty() && !answer.Size.isEmpty()) {
    answer.Kind = TUpdateAnswer::TKind::Offered;
  } else {
    answer.Kind = TUpdateAnswer::TKind::Failed;
    // The setup's reason: its first "Install: ..." line (where its log is comes after it).
    for (const QString& line : QString::fromUtf8(Err).split('\n', Qt::SkipEmptyParts))
      if (line.startsWith(QLatin1String("Install: "))) {
        // Nine characters is the length of "Install: ".
        answer.Why = line.mid(9).trimmed();
        break;
      }
    if (answer.Why.isEmpty())
      answer.Why = QStringLiteral("the setup program ended with status %1").arg(ExitCode);
  }
  return answer;
}

TUpdateChecker::TUpdateChecker(std::string Product, uint32_t LgID, QObject* Parent)
    : QObject(Parent), product_(std::move(Product)), lgID_(LgID) {}

// Disconnecting first keeps the finished handler from calling finish and Done while the checker is
// being destroyed. The kill is then waited on for at most two seconds.
TUpdateChecker::~TUpdateChecker() {
  if (process_) {
    process_->disconnect(this);
    process_->kill();
    process_->waitForFinished(2000);
  }
}

void TUpdateChecker::Check() {
  // Only one check runs at a time; a call while one is running is ignored and gives no second
  // answer.
  if (process_) return;
  std::string why;
  const std::optional<platform::KeptSetup> setup = platform::FindKeptSetup(product_, &why);
  if (!setup) {
    TUpdateAnswer answer;
    answer.Kind = TUpdateAnswer::TKind::NoSetup;
    answer.Why = QString::fromStdString(why);
    // The answer is posted through the event loop, so Done never runs inside Check. It is sent
    // only if the checker still exists when the timer fires.
    QTimer::singleShot(0, this, [this, answer] {
      if (Done) Done(answer);
    });
    return;
  }
  process_ = new QProcess(this);
  process_->setProgram(QString::fromStdString(setup->Program));
  process_->setArguments(ArgumentsOf(*setup) << QStringLiteral("--check-update")
                                             << QStringLiteral("--lang") << QString::number(lgID_));
  // With stdin on the null device, the setup cannot block waiting for input.
  process_->setStandardInputFile(QProcess::nullDevice());
  const auto finish = [this](int ExitCode, const QByteArray& Err) {
    // process_ is cleared before Done runs, so Done may start a new Check. The finished process is
    // deleted later because its own signal is still being handled.
    QProcess* done = process_;
    process_ = nullptr;
    const TUpdateAnswer answer = ReadCheckAnswer(ExitCode, done->readAllStandardOutput(), Err);
    done->deleteLater();
    if (Done) Done(answer);
  };
  connect(process_, &QProcess::finished, this,
          [this, finish](int ExitCode, QProcess::ExitStatus Status) {
            // stderr is read here while process_ still points at the process. A crash exit is
            // turned into -1, which ReadCheckAnswer classifies as Failed.
            const QByteArray err = process_->readAllStandardError();
            finish(Status == QProcess::NormalExit ? ExitCode : -1, err);
          });
  connect(process_, &QProcess::errorOccurred, this, [this, finish](QProcess::ProcessError Error) {
    // A process that fails to start emits no finished signal, so this handler is the only answer.
    // The "Install: " prefix lets ReadCheckAnswer take errorString as the reason.
    if (Error != QProcess::FailedToStart) return;  // the rest ends in finished
    finish(-1, ("Install: " + process_->errorString()).toUtf8());
  });
  process_->start();
}

bool TUpdateChecker::StartUpdate(QString* Why) {
  std::string why;
  const std::optional<platform::KeptSetup> setup = platform::FindKeptSetup(product_, &why);
  if (!setup) {
    if (Why) *Why = QString::fromStdString(why);
    return false;
  }
  // The local QProcess only holds the program and arguments. startDetached lets the update outlive
  // both this object and the calendar.
  QProcess update;
  update.setProgram(QString::fromStdString(setup->Program));
  update.setArguments(ArgumentsOf(*setup)
                      << QStringLiteral("--update") << QStringLiteral("--restart")
                      << QStringLiteral("--lang") << QString::number(lgID_));
  update.setStandardInputFile(QProcess::nullDevice());
  if (!update.startDetached()) {
    if (Why) *Why = update.errorString();
    return false;
  }
  return true;
}

std::string DefaultSettingsPath() {
  return platform::XdgConfigHome() + "/tervik/calendar.ini";
}

// Missing keys keep the defaults. Only the exact value "1" turns CheckDaily on, and a LastCheck
// that cannot be parsed becomes 0, which means never checked.
TUpdateSettings LoadUpdateSettings(const std::string& Path) {
  TUpdateSettings settings;
  if (const auto daily = platform::GetPrivateProfileString(kSection, "CheckDaily", Path))
    settings.CheckDaily = *daily == "1";
  if (const auto last = platform::GetPrivateProfileString(kSection, "LastCheck", Path))
    settings.LastCheck = ParseInt64(*last).value_or(0);
  return settings;
}

bool SaveUpdateSettings(const std::string& Path, const TUpdateSettings& Settings) {
  // The parent folder is created first. A path without a slash, or one whose only slash is at the
  // start, skips this step.
  const size_t slash = Path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !platform::ForceFolder(Path.substr(0, slash)))
    return false;
  return platform::WritePrivateProfileString(kSection, std::string("CheckDaily"),
                                             std::string(Settings.CheckDaily ? "1" : "0"), Path) &&
         platform::WritePrivateProfileString(kSection, std::string("LastCheck"),
                                             std::to_string(Settings.LastCheck), Path);
}

// For example, with LastCheck 1000 the check is due from Now 87400 (86400 seconds later). A
// LastCheck that is 0 or lies after Now is also due.
bool DailyCheckDue(const TUpdateSettings& Settings, int64_t Now) {
  if (!Settings.CheckDaily) return false;
  return Settings.LastCheck <= 0 || Settings.LastCheck > Now ||
         Now - Settings.LastCheck >= kDailyCheckSeconds;
}

}  // namespace calendar
