//===- install/installation.h - One installation, whatever front end asks for it -*- C++ -*-===//
//
// The steps every front end takes to install a loaded script, in one order, and how it ended
// as a value. The window's engine (wizard/engine.h, and so Install --silent and the tour) and
// `xinstall run` call these and only present the outcome; the removal's counterpart is
// RemoveRecorded (install/uninstall.h), shared by the uninstaller and recovery.
//
//   PrepareInstallation  finishes what a cut-off run or removal of the script's product left
//                        (RecoverInterrupted of install/journal.h, in Mode), before the
//                        installed product is looked at: an upgrade cut off midway is rolled
//                        back even when the next package is refused. Each line of the recovery
//                        is a "recovery" event (framework/eventlog.h).
//   CarryOutInstallation meets a downgrade first, before anything changes: when the script's
//                        product is registered at a newer version than offered
//                        (FindProductDowngrade), Policy.Downgrade decides (Ask puts the question
//                        through the message-box hook, default No; Refuse declines; Allow goes
//                        on), and the decision is a "downgrade" event. Then it runs the script
//                        (RunInstall of install/run.h). The outcome says how it ended.
//
//   auto recovered = PrepareInstallation(script, TXRecoverMode::Rollback, progress);
//   TXInstallOutcome outcome = CarryOutInstallation(script, {TXDowngradePolicy::Refuse}, progress);
//   if (!outcome.Succeeded()) Say(outcome.Text());
//
// Threads: the run's thread (questions go through the message-box hook, which brings them to
// the main thread where a window asks). Failure: nothing throws out of them but what the run's
// items throw and RunInstall lets through; the outcome carries the rest.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "install/journal.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"

namespace installword {
// After the text of a downgrade that was declined: that nothing was installed.
inline constexpr uint32_t NothingInstalled = 0x86007E32;
}  // namespace installword

// -1, 0 or 1 as A is older than, equal to or newer than B: major, then minor, release, build.
int CompareVersions(const FileVersion& A, const FileVersion& B);

// How a run meets its product installed at a newer version than the script's.
enum class TXDowngradePolicy {
  Ask,     // the question, default No (the window)
  Refuse,  // declined without a question (the unattended mode, xinstall run)
  Allow,   // goes on (--allow-downgrade)
};

// A product of a script that is registered as installed at a newer version.
struct TXProductDowngrade {
  std::string Product;    // the application's Title (its LogTitle when that is empty)
  std::string Installed;  // the registered version (DisplayVersion of its uninstall entry)
  std::string Offered;    // the script's application Version
  // "Tervik Calendar 5.4 is installed, newer than the version 5.3 this setup installs."
  std::string Text() const;
  // Text() and the question whether to replace it with the older version.
  std::string Question() const;
};

// The first application of Script (in AppItems order) whose uninstall entry (its LogTitle or
// LogTitle_iN, in the current user's or the machine's list of installed programs) holds a
// DisplayVersion newer than the application's Version. Versions compare part by part, major
// first (CompareVersions); an application without a LogTitle or a Version, and an entry
// without a readable version, are passed over. Equal versions are no downgrade. ReleaseVersion,
// when not empty, is the version offered instead of the application's (the signed release's
// version: a release names its own version, the packages' must equal what it lists).
std::optional<TXProductDowngrade> FindProductDowngrade(const TXInstall& Script,
                                                       const std::string& ReleaseVersion = "");

// What a front end asks of CarryOutInstallation.
struct TXInstallPolicy {
  TXDowngradePolicy Downgrade = TXDowngradePolicy::Ask;
  std::string ReleaseVersion;  // the signed release's version, "" for the applications' own
  TXRunOptions Run;
};

// How an installation ended.
enum class TXInstallEnd : uint8_t {
  Installed,          // the run went through
  DowngradeDeclined,  // a newer installed version was not replaced: nothing changed
  AppRunning,         // a running copy of the product was not let close: nothing changed
  Stopped,            // a stop was asked for (a signal): the run was rolled back
  Failed,             // the run did not go through (Report says why)
};

struct TXInstallOutcome {
  TXInstallEnd End = TXInstallEnd::Failed;
  TXRunReport Report;                           // the run's own report (none when declined)
  std::optional<TXProductDowngrade> Downgrade;  // the newer installed version it met

  bool Succeeded() const { return End == TXInstallEnd::Installed; }
  // Nothing was changed because the user (or the policy) declined.
  bool Declined() const {
    return End == TXInstallEnd::DowngradeDeclined || End == TXInstallEnd::AppRunning;
  }
  // Why it did not go through, in the current language ("" when it did): the run's failure
  // text (RunFailureText), or the downgrade's text and that nothing was installed.
  std::string Text() const;
};

TXRecoveryReport PrepareInstallation(const TXInstall& Script, TXRecoverMode Mode,
                                     const TXProgressCallback& Progress);

TXInstallOutcome CarryOutInstallation(TXInstall& Script, const TXInstallPolicy& Policy,
                                      const TXProgressCallback& Progress);
