#include "app/updatecommand.h"

#include <cstdio>

#include "app/console.h"
#include "framework/eventlog.h"
#include "wizard/engine.h"
#include "wizard/update.h"

namespace {

int ExitOf(TXUpdateReason Reason) {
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
  return setupexit::Failed;
}

}  // namespace

int RunUpdateCommand(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                     TXConsoleProgress& Progress, std::string& Why) {
  const TXUpdateOffer offer = FindUpdateOffer(Engine);
  const std::string title = Engine.ProductTitle.empty() ? Engine.AppId : Engine.ProductTitle;
  if (offer.Reason == TXUpdateReason::Unreachable || offer.Reason == TXUpdateReason::Refused ||
      offer.Reason == TXUpdateReason::NotInstalled) {
    Why = offer.Detail;
    std::fprintf(stderr, "Install: %s\n", Why.c_str());
    return ExitOf(offer.Reason);
  }
  const std::string offered = offer.Release ? offer.Release->Version : std::string();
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
    return ExitOf(offer.Reason);
  }
  if (offer.Reason == TXUpdateReason::UpToDate) {
    std::fprintf(stderr, "Install: %s %s is up to date\n", title.c_str(), offer.Installed.Version.c_str());
    return setupexit::Installed;
  }
  std::fprintf(stderr, "Updating %s %s to %s \xE2\x80\x94 %s to download\n", title.c_str(),
               offer.Installed.Version.c_str(), offered.c_str(),
               DownloadSizeText(offer.DownloadSize).c_str());
  const TXUpdateResult result = RunUpdate(Engine, offer, Progress.Callback());
  Progress.EndLine();
  if (result.Reason != TXUpdateReason::Updated) {
    Why = result.Detail;
    std::fprintf(stderr, "Install: the update failed: %s\n", Why.c_str());
    return ExitOf(result.Reason);
  }
  std::fprintf(stderr, "Install: updated %s to %s; fetched %lld bytes in %d requests\n",
               title.c_str(), offered.c_str(), static_cast<long long>(result.Fetched),
               result.Requests);
  return setupexit::Installed;
}
