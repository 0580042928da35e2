/*
 * Drives the two offline-copy modes: RunLayout builds layout settings, runs MakeOfflineCopy and
 * turns its end into an exit code, while UseOfflineCopyOf and then CheckOfflineCopyOf open and
 * verify the copy named by --from. LayoutSettingsOf is the step both share: it fills in the
 * server, product id, setup version, per-file signature policy and trusted keys, and sets the HTTP
 * user agent. Progress lines go to standard error for a layout and to the event log for a check.
 */
#include "app/offline.h"

#include <cstdio>

#include "app/product.h"
#include "app/productsettings.h"
#include "framework/eventlog.h"
#include "net/download.h"
#include "net/http.h"
#include "net/source.h"
#include "wizard/layout.h"

namespace {

std::string SizeText(int64_t Bytes) {
  char text[48];
  // Below 1 MiB only the byte count; from 1048576 up both, e.g. 1572864 gives "1.5 MiB (1572864
  // bytes)".
  if (Bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(Bytes));
  else
    std::snprintf(text, sizeof text, "%.1f MiB (%lld bytes)",
                  static_cast<double>(Bytes) / (1024 * 1024), static_cast<long long>(Bytes));
  return text;
}

int ExitCodeOf(TXLayoutEnd End) {
  switch (End) {
    case TXLayoutEnd::Made:
      return setupexit::Installed;
    case TXLayoutEnd::BadFolder:
      return setupexit::Usage;
    case TXLayoutEnd::Unreachable:
    case TXLayoutEnd::Refused:
    case TXLayoutEnd::Expired:
      return setupexit::Download;
    case TXLayoutEnd::WriteFailed:
      return setupexit::Failed;
  }
  // Reached only for a value outside the listed enumerators.
  return setupexit::Failed;
}

// The settings of a copy in Folder for this setup: the product's server (or --server's), id and
// keys, the setup's version; false with the reason when a key file cannot be read.
bool LayoutSettingsOf(const TXSetupOptions& Options, const char* SetupVersion,
                      const std::string& Folder, TXLayoutSettings* Settings, std::string* Error) {
  Settings->Folder = Folder;
  Settings->ServerUrl = SetupServerUrl(Options);
  Settings->AppId = SetupProduct().Id;
  Settings->SetupVersion = ProductSetupVersion(SetupVersion);
  std::string source;
  Settings->PerFileSignatures = PerFileSignaturesAllowed(Options, &source);
  // Called before either MakeOfflineCopy or CheckOfflineCopy runs, with the version just derived.
  TQvHTTP::SetUserAgentVersion(Settings->SetupVersion);
  // The other fields are already filled when a key file cannot be read, but both callers then
  // return without using them.
  return ProductTrustedKeys(Options, &Settings->TrustedKeys, Error);
}

}  // namespace

int RunLayout(const TXSetupOptions& Options, const char* SetupVersion) {
  TXLayoutSettings settings;
  std::string error;
  SetAllowHttp(Options.AllowHttp);
  // -1 is passed when --retries was not given.
  SetDownloadRetries(Options.Retries.value_or(-1));
  if (!LayoutSettingsOf(Options, SetupVersion, Options.LayoutDir, &settings, &error)) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    return setupexit::Usage;
  }
  ReportEvent("settings", "layout into " + Options.LayoutDir + " from " + settings.ServerUrl +
                              ", setup version " + settings.SetupVersion);
  std::fprintf(stderr, "Install --layout: making an offline copy in %s\n",
               Options.LayoutDir.c_str());
  // Each progress line is flushed at once, so it shows while the copy is still being made.
  const TXLayoutResult result = MakeOfflineCopy(settings, [](const std::string& line) {
    std::fprintf(stderr, "Install --layout: %s\n", line.c_str());
    std::fflush(stderr);
  });
  const int code = ExitCodeOf(result.End);
  // result tests true on success; a failure prints its detail and logs the exit code ExitCodeOf
  // chose.
  if (!result) {
    std::fprintf(stderr, "Install --layout: %s\n", result.Detail.c_str());
    ReportEvent("outcome", "exit " + std::to_string(code) + ": " + result.Detail);
    return code;
  }
  const std::string summary = "the offline copy is complete: " +
                              std::to_string(result.Files.size()) + " files, " +
                              SizeText(result.Bytes) + " in " + result.Folder;
  std::fprintf(stderr, "Install --layout: %s\nInstall it with: Install --from %s\n",
               summary.c_str(), result.Folder.c_str());
  ReportEvent("outcome", "exit 0: " + summary);
  return code;
}

bool UseOfflineCopyOf(TXSetupOptions& Options, std::string* Error) {
  if (Options.FromDir.empty()) return true;
  std::shared_ptr<const TXOfflineCopy> copy =
      TXOfflineCopy::Open(Options.FromDir, Error, Options.AllowExpired);
  if (!copy) return false;
  // Folder is read before the move empties copy; it replaces the path as typed, so RestartSwitches
  // passes on the copy's own folder.
  Options.FromDir = copy->Folder();
  UseOfflineCopy(std::move(copy));
  return true;
}

int CheckOfflineCopyOf(const TXSetupOptions& Options, const char* SetupVersion,
                       std::string* Text) {
  if (Options.FromDir.empty()) return 0;
  TXLayoutSettings settings;
  if (!LayoutSettingsOf(Options, SetupVersion, Options.FromDir, &settings, Text))
    return setupexit::Usage;
  // Only the check takes AllowExpired; a layout never does, since ParseSetupOptions rejects it
  // together with --layout.
  settings.AllowExpired = Options.AllowExpired;
  const TXLayoutResult checked = CheckOfflineCopy(settings, [](const std::string& line) {
    ReportEvent("download", "offline copy: " + line);
  });
  if (checked) {
    ReportEvent("download", "the offline copy " + checked.Folder + " is verified");
    return 0;
  }
  *Text = "the offline copy " + Options.FromDir + " is refused: " + checked.Detail;
  // Only a refusal gets the advice to make the copy again.
  if (checked.End == TXLayoutEnd::Refused)
    *Text += " The copy differs from the release it was made of: make it again with Install "
             "--layout (files read from " + checked.Folder + ").";
  ReportEvent("outcome", "exit " + std::to_string(setupexit::Download) + ": " + *Text);
  // A folder that is no copy is a command-line error (2); every other failure, a refusal included,
  // is 4.
  return checked.End == TXLayoutEnd::BadFolder ? setupexit::Usage : setupexit::Download;
}
