/*
 * Turns the current product and the command-line options into the engine's settings. SetupProduct
 * falls back to the built-in product when the current one cannot be read, so every function here
 * has a product to use. ApplyProductSettings writes version, id, server, link, download options,
 * signature and downgrade policies, and then the trusted keys that ProductTrustedKeys loads, into
 * one engine.
 */
#include "app/productsettings.h"

#include <cstdlib>
#include <cstring>

#include "app/product.h"
#include "net/download.h"
#include "net/http.h"
#include "wizard/engine.h"

const TXProduct& SetupProduct() {
  // Any read error is dropped here; RunSetup reports it before this runs.
  const TXProduct* product = CurrentProduct();
  return product ? *product : BuiltInProduct();
}

std::string ProductTitleFor(int32_t LanguageID) {
  return SetupProduct().TitleFor(LanguageID);
}

std::string SetupServerUrl(const TXSetupOptions& Options) {
  // Either address goes through ServerUrlFor, so a malformed one gives "".
  return ServerUrlFor(Options.Server.empty() ? SetupProduct().Server : Options.Server);
}

std::string ProductSetupVersion(const std::string& ProgramVersion) {
  const std::string& stamped = SetupProduct().Version;
  return stamped.empty() ? ProgramVersion : stamped;
}

bool PerFileSignaturesAllowed(const TXSetupOptions& Options, std::string* Source) {
  // The compiled setting wins over --per-file-signatures, which wins over the variable, and only
  // the exact value "1" counts. *Source is left unchanged when the answer is false.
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
  const TXProduct& product = SetupProduct();
  Engine.SetupVersion = ProductSetupVersion(SetupVersion);
  Engine.AppId = product.Id;
  Engine.ServerUrl = SetupServerUrl(Options);
  Engine.ProductLink = product.Link;
  TQvHTTP::SetUserAgentVersion(Engine.SetupVersion);
  SetAllowHttp(Options.AllowHttp);
  // -1 when --retries was not given.
  SetDownloadRetries(Options.Retries.value_or(-1));
  std::string source;
  Engine.PerFileSignatures = PerFileSignaturesAllowed(Options, &source);
  // A newer installed product: the window asks, the unattended mode declines, unless allowed.
  Engine.Downgrade = Options.AllowDowngrade              ? TXDowngradePolicy::Allow
                     : Options.Mode == TXSetupMode::Silent ? TXDowngradePolicy::Refuse
                                                         : TXDowngradePolicy::Ask;
  if (ProductTrustedKeys(Options, &Engine.TrustedKeys, Error)) return true;
  // A key failure leaves the engine with no trusted keys; the settings written above stay.
  Engine.TrustedKeys = TXTrustedKeys();
  return false;
}

bool ProductTrustedKeys(const TXSetupOptions& Options, TXTrustedKeys* Keys, std::string* Error) {
  const TXProduct& product = SetupProduct();
  // A product's own keys are its release keys, in place of those compiled in.
  TXTrustedKeys::TSources sources;
  // Product key files replace the compiled release keys. --trust-key files come after the
  // product's, and the variable's value is passed on as read.
  sources.ReleaseKeys = TXTrustedKeys::ReleaseKeys();
  if (!product.TrustKeys.empty()) {
    sources.ReleaseKeys.clear();
    for (const std::string& key : product.TrustKeys) sources.KeyFiles.push_back(product.PathOf(key));
  }
  sources.KeyFiles.insert(sources.KeyFiles.end(), Options.TrustKeyFiles.begin(),
                          Options.TrustKeyFiles.end());
  if (const char* value = std::getenv(TXTrustedKeys::kVariable)) sources.VariableValue = value;
  return TXTrustedKeys::Load(sources, Keys, Error);
}
