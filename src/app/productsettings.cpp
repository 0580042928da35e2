#include "app/productsettings.h"

#include <cstdlib>
#include <cstring>

#include "wizard/engine.h"

std::string ProductTitleFor(int32_t LanguageID) {
  return LanguageID == 7 ? "Tervik Kalender" : "Tervik Calendar";
}

std::string SetupServerUrl(const TXSetupOptions& Options) {
  return ServerUrlFor(Options.Server.empty() ? kSetupServer : Options.Server);
}

bool PerFileSignaturesAllowed(const TXSetupOptions& Options, std::string* Source) {
  const char* value = std::getenv(kPerFileSignaturesVariable);
  if (kPerFileSignaturesAllowed)
    *Source = "the product's settings";
  else if (Options.PerFileSignatures)
    *Source = "--per-file-signatures";
  else if (value && std::strcmp(value, "1") == 0)
    *Source = std::string(kPerFileSignaturesVariable) + "=1";
  else
    return false;
  return true;
}

bool ApplyProductSettings(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                          const std::string& SetupVersion, std::string* Error) {
  Engine.SetupVersion = SetupVersion;
  Engine.AppId = kSetupAppId;
  Engine.ServerUrl = SetupServerUrl(Options);
  SetAllowHttp(Options.AllowHttp);
  SetDownloadRetries(Options.Retries.value_or(-1));
  std::string source;
  Engine.PerFileSignatures = PerFileSignaturesAllowed(Options, &source);
  // A newer installed product: the window asks, the unattended mode declines, unless allowed.
  Engine.Downgrade = Options.AllowDowngrade              ? TXDowngradePolicy::Allow
                     : Options.Mode == TXSetupMode::Silent ? TXDowngradePolicy::Refuse
                                                         : TXDowngradePolicy::Ask;
  if (TXTrustedKeys::LoadSettings(Options.TrustKeyFiles, &Engine.TrustedKeys, Error)) return true;
  Engine.TrustedKeys = TXTrustedKeys();
  return false;
}
