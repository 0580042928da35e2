/*
 * Runs the unattended update commands. RunUpdateCommand asks FindUpdateOffer for the engine's
 * offer. In check mode it prints the installed and offered versions to standard output. Otherwise
 * it runs RunUpdate with a console face and progress. The exit code comes from UpdateExitCode.
 * NoteRunningProduct wraps the progress callback so that the run's first report records whether an
 * application's mutex is held; that flag, or Options.Restart, later decides whether
 * StartProductAgain runs. A failure leaves its reason in Why and one line on standard error.
 */
#include "app/updatecommand.h"

#include <cstdio>

#include "app/console.h"
#include "framework/eventlog.h"
#include "framework/strutil.h"
#include "install/run.h"
#include "install/script.h"
#include "locale/lgtable.h"
#include "wizard/engine.h"
#include "wizard/update.h"

// Fills the Updating word's four placeholders in this order: the title, the installed version, the
// offered version (empty when the offer has no release) and the download size written with the
// language's decimal mark.
std::string UpdatingText(const std::string& Title, const TXUpdateOffer& Offer) {
  return FormatText(LgWord(updateword::Updating),
                    {Title, Offer.Installed.Version, Offer.Release ? Offer.Release->Version : "",
                     DownloadSizeText(Offer.DownloadSize, LgWord(updateword::DecimalMark))});
}

std::string UpdateTitleOf(const TXInstallWizardEngine& Engine) {
  return Engine.ProductTitle.empty() ? Engine.AppId : Engine.ProductTitle;
}

TXProgressCallback NoteRunningProduct(const TXInstallWizardEngine& Engine, bool* WasRunning,
                                      TXProgressCallback Progress) {
  // Engine is captured by reference, so it must outlive the run. The mutable flag first limits the
  // mutex scan to the first report; later reports are only forwarded. *WasRunning is only ever set
  // to true, so the caller must start it at false.
  return [&Engine, WasRunning, Progress = std::move(Progress), first = true](
             TObject* Sender, TXUISection Section, const std::string& Text, int Percent) mutable {
    // Without an Install on the engine nothing is scanned and *WasRunning keeps its value.
    if (first && Engine.Install) {
      const TXUIAppCollection& apps = *Engine.Install->AppItems;
      for (int i = 0; i < apps.Count(); ++i)
        if (!apps.Items(i)->Mutex.empty() && MutexExists(apps.Items(i)->Mutex)) *WasRunning = true;
    }
    first = false;
    if (Progress) Progress(Sender, Section, Text, Percent);
  };
}

// Marks the Finish page as reached, asks for the launch and not the link, then runs the finish
// actions as that page would.
void StartProductAgain(TXInstallWizardEngine& Engine) {
  Engine.FinishReached = true;
  Engine.LaunchApp = true;
  Engine.OpenLink = false;
  Engine.RunFinishActions();
}

int UpdateExitCode(TXUpdateReason Reason) {
  switch (Reason) {
    case TXUpdateReason::UpToDate:
    case TXUpdateReason::Updated:
      return setupexit::Installed;
    case TXUpdateReason::Offered:
      return setupexit::UpdateOffered;
    case TXUpdateReason::Unreachable:
    case TXUpdateReason::Refused:
      return setupexit::Download;
    case TXUpdateReason::NotInstalled:
    case TXUpdateReason::Failed:
      return setupexit::Failed;
  }
  // Reached only for a value outside the enum's cases.
  return setupexit::Failed;
}

int RunUpdateCommand(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                     TXConsoleProgress& Progress, std::string& Why) {
  const TXUpdateOffer offer = FindUpdateOffer(Engine);
  const std::string title = UpdateTitleOf(Engine);
  // Only these three reasons end before the update. Unreachable and Refused give exit 4,
  // NotInstalled gives exit 1, and the offer's Detail becomes Why.
  if (offer.Reason == TXUpdateReason::Unreachable || offer.Reason == TXUpdateReason::Refused ||
      offer.Reason == TXUpdateReason::NotInstalled) {
    Why = offer.Detail;
    std::fprintf(stderr, "Install: %s\n", Why.c_str());
    return UpdateExitCode(offer.Reason);
  }
  const std::string offered = offer.Release ? offer.Release->Version : std::string();
  // Check mode writes only to standard output and returns 0 when up to date or 10 when offered.
  // For example, installed 1.0 with 1.1 offered at 1234567 bytes logs "installed 1.0, offered 1.1,
  // 1234567 bytes to download".
  if (Options.CheckUpdate) {
    std::printf("installed: %s\n", offer.Installed.Version.c_str());
    if (offer.Reason == TXUpdateReason::Offered)
      std::printf("offered: %s\ndownload: %lld bytes (%s)\n", offered.c_str(),
                  static_cast<long long>(offer.DownloadSize), DownloadSizeText(offer.DownloadSize).c_str());
    std::fflush(stdout);
    ReportEvent("update", "installed " + offer.Installed.Version +
                              (offer.Reason == TXUpdateReason::Offered
                                   ? ", offered " + offered + ", " +
                                         std::to_string(offer.DownloadSize) + " bytes to download"
                                   : ", up to date"));
    return UpdateExitCode(offer.Reason);
  }
  if (offer.Reason == TXUpdateReason::UpToDate) {
    std::fprintf(stderr, "Install: %s %s is up to date\n", title.c_str(), offer.Installed.Version.c_str());
    return setupexit::Installed;
  }
  std::fprintf(stderr, "%s\n", UpdatingText(title, offer).c_str());
  // Set by the wrapped progress callback during RunUpdate and read only after it returns.
  bool wasRunning = false;
  TXConsoleRunFace face(&Progress);
  const TXUpdateResult result =
      RunUpdate(Engine, offer, NoteRunningProduct(Engine, &wasRunning, Progress.Callback()), &face);
  // Ends the console's progress line so the result line starts on a line of its own.
  Progress.EndLine();
  if (result.Reason != TXUpdateReason::Updated) {
    Why = result.Detail;
    std::fprintf(stderr, "Install: the update failed: %s\n", Why.c_str());
    return UpdateExitCode(result.Reason);
  }
  std::fprintf(stderr, "Install: updated %s to %s; fetched %lld bytes in %d requests\n",
               title.c_str(), offered.c_str(), static_cast<long long>(result.Fetched),
               result.Requests);
  // Restarts the product when it held its mutex at the first report or when --restart was given.
  if (wasRunning || Options.Restart) StartProductAgain(Engine);
  return setupexit::Installed;
}
