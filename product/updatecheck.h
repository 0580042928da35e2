//===- product/updatecheck.h - The calendar looks for its updates -*- C++ -*-===//
//
// The calendar asks the setup server the way the setup does, by running the setup program that
// installed it: the setup keeps a copy of itself for the product and records it in the user's
// registry (platform/keptsetup.h); FindKeptSetup answers it only when it is trusted from "/"
// down, so a program in a folder that others may write is never run.
//
//   Check          runs  SETUP ARGS... --check-update --lang N  in the background (QProcess) and
//                  reads its lines and exit status (ReadCheckAnswer):
//                    installed: 1.0 / offered: 1.1 / download: 1234567 bytes (1.2 MB)
//                    exit 0 up to date, 10 offered, anything else failed (the reason is the
//                    setup's first "Install: ..." line on standard error)
//                  Done gets the answer on the GUI thread; a check without a kept setup answers
//                  NoSetup (also through Done, never from inside Check).
//   StartUpdate    starts  SETUP ARGS... --update --restart --lang N  detached: the setup's
//                  update window, which closes the calendar through the run's close request
//                  and starts it again once updated.
//
// The daily check: TUpdateSettings (the calendar's own settings file, the INI file
// $XDG_CONFIG_HOME/tervik/calendar.ini, section [Updates]: CheckDaily = 0|1, LastCheck = seconds
// since 1970) and DailyCheckDue: on, and never checked or the last check at least a day ago by
// the wall clock (platform::RealTimeNow; a last check in the future, a clock set back, counts
// as long ago).
//
// Threads: the GUI thread. Ownership: the checker owns its process. Failure: an answer of kind
// Failed or NoSetup with the reason.
//===----------------------------------------------------------------------===//
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QProcess;

namespace calendar {

struct TUpdateAnswer {
  enum class TKind { UpToDate, Offered, Failed, NoSetup };
  TKind Kind = TKind::Failed;
  QString Installed;  // the installed version ("installed:")
  QString Offered;    // Offered: the offered version
  int64_t Bytes = 0;  // Offered: what the update downloads
  QString Size;       // Offered: "1.2 MB", as the setup writes it
  QString Why;        // Failed, NoSetup: the reason
};

// The answer of Install --check-update from its exit status and output.
TUpdateAnswer ReadCheckAnswer(int ExitCode, const QByteArray& Out, const QByteArray& Err);

class TUpdateChecker : public QObject {
 public:
  // Product: the id the setup keeps itself under (kProductId); LgID: the language the setup
  // speaks (its reasons, its window).
  TUpdateChecker(std::string Product, uint32_t LgID, QObject* Parent = nullptr);
  ~TUpdateChecker() override;

  void Check();
  bool Checking() const { return process_ != nullptr; }
  // False with *Why when no trusted setup is kept or it does not start.
  bool StartUpdate(QString* Why);

  std::function<void(const TUpdateAnswer&)> Done;

 private:
  std::string product_;
  uint32_t lgID_;
  QProcess* process_ = nullptr;
};

struct TUpdateSettings {
  bool CheckDaily = false;
  int64_t LastCheck = 0;  // seconds since 1970 (UTC); 0 never
};

// $XDG_CONFIG_HOME/tervik/calendar.ini.
std::string DefaultSettingsPath();
TUpdateSettings LoadUpdateSettings(const std::string& Path);
bool SaveUpdateSettings(const std::string& Path, const TUpdateSettings& Settings);

inline constexpr int64_t kDailyCheckSeconds = 24 * 60 * 60;
bool DailyCheckDue(const TUpdateSettings& Settings, int64_t Now);

}  // namespace calendar
