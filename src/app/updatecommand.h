//===- app/updatecommand.h - Install --check-update and Install --silent --update -*- C++ -*-===//
//
// The unattended mode's update commands, over the update step of wizard/update.h:
//
//   --check-update   asks the server (the description and the signed manifest, nothing else)
//                    and prints to standard output, one "name: value" a line:
//                      installed: 1.0
//                      offered: 1.1                      (only when newer than installed)
//                      download: 1234567 bytes (1.2 MB)  (only when offered)
//                    exit 0 up to date, 10 an update is offered (setupexit::UpdateOffered),
//                    1 the product is not installed, 4 the server or the release failed.
//   --update         with --silent: when an update is offered, says "Updating TITLE 1.0 to 1.1
//                    - 1.2 MB to download" (UpdatingText, in the setup's language) and runs it
//                    (plan -> fetch -> run: only the files that changed are fetched, as patches or
//                    ranges, falling back to whole packages); exit 0 updated or up to date, else as
//                    Install --silent; the product is started again after the update when it was
//                    running or with --restart (StartProductAgain). Without --silent the update
//                    window does the same (app/updatewindow.h).
//
// Threads: the main thread. Failure: an exit code, the reason on standard error (Why).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "app/options.h"
#include "install/uninstall.h"

class TXInstallWizardEngine;
class TXConsoleProgress;
struct TXUpdateOffer;
enum class TXUpdateReason;

// Word ids of the update (the language files' 82007E80...).
namespace updateword {
inline constexpr uint32_t Updating = 0x82007E80;   // product, installed, offered, download size
inline constexpr uint32_t Checking = 0x82007E81;   // product
inline constexpr uint32_t UpToDate = 0x82007E82;   // product, version
inline constexpr uint32_t Failed = 0x86007E83;     // the reason
inline constexpr uint32_t Cancelled = 0x86007E84;  // product, installed version
inline constexpr uint32_t Progress = 0x81007E85;   // the bar's name for assistive technology
inline constexpr uint32_t Updated = 0x82007E86;    // product, new version
inline constexpr uint32_t DecimalMark = 0x81007E87;  // "." or ","
}  // namespace updateword

// "Updating Tervik Calendar 1.0 to 1.1 — 1.2 MB to download" in the current language, for an
// offer (Reason Offered) of the product called Title.
std::string UpdatingText(const std::string& Title, const TXUpdateOffer& Offer);

// The exit code of an update that ended for Reason (0 up to date or updated, 10 offered, 4 the
// server or the release, 1 the rest).
int UpdateExitCode(TXUpdateReason Reason);

// The product's title as the update shows it: the engine's ProductTitle, else its AppId.
std::string UpdateTitleOf(const TXInstallWizardEngine& Engine);

// Progress for RunUpdate that also notes, at the run's first report (which comes before the run
// asks a running copy to close), whether an application of the engine's script holds its mutex:
// *WasRunning is written on the run's thread, to be read once the run has ended.
TXProgressCallback NoteRunningProduct(const TXInstallWizardEngine& Engine, bool* WasRunning,
                                      TXProgressCallback Progress);
// After an update that went through: starts the product again as the Finish page's box does
// (the first application's Launch).
void StartProductAgain(TXInstallWizardEngine& Engine);

int RunUpdateCommand(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                     TXConsoleProgress& Progress, std::string& Why);
