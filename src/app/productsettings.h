//===- app/productsettings.h - The product's constants and the settings made from them -*- C++ -*-===//
//
// The built-in product's values (app/product.h: a setup may carry another product): its
// application id, the setup server's address (a host of the product with the fixed path of the
// setup script); the product's title per language, link and keys come from the product. ApplyProductSettings writes them, with what the command line
// adds (another server, more trusted signing keys), into an engine; the window's start-up and
// the unattended mode both use it, so they run with the same settings.
//
// Trusted keys: the product's TrustKey files (for the built-in product: the release keys compiled
// into the program), the --trust-key files and the files named by TERVIK_TRUST_KEYS
// (net/download.h).
//
// Threads: main thread. Failure: ApplyProductSettings answers false with the reason when a key
// file cannot be read as a public key; the engine then trusts no key.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "app/options.h"

class TXInstallWizardEngine;
class TXTrustedKeys;

inline constexpr char kSetupAppId[] = "tervik";
inline constexpr char kSetupServer[] = "https://setup.tervik.example";
// Whether the product's setup descriptions may do without a signed release manifest, each file
// checked by its own signature. The product publishes signed releases: no.
inline constexpr bool kPerFileSignaturesAllowed = false;
// The environment's way to allow them (like TERVIK_CA_FILE: development, tests, deployments
// that sign file by file): the value 1.
inline constexpr char kPerFileSignaturesVariable[] = "TERVIK_PER_FILE_SIGNATURES";

// Whether files signed one by one are allowed: the product's setting, --per-file-signatures, or
// TERVIK_PER_FILE_SIGNATURES=1; *Source names which (for the log).
bool PerFileSignaturesAllowed(const TXSetupOptions& Options, std::string* Source);

struct TXProduct;

// The running setup's product (app/product.h), the built-in one when it cannot be read (the
// start refuses to go on then: RunSetup checks it first).
const TXProduct& SetupProduct();

// The product's title in that language: for the built-in product "Tervik Kalender" for German
// (7), "Tervik Calendar" for every other language.
std::string ProductTitleFor(int32_t LanguageID);

// The setup's own version: the product's Version when it gives one, else the program's.
std::string ProductSetupVersion(const std::string& ProgramVersion);

// The setup server's address: --server's, else the product's own, with the setup script's path.
std::string SetupServerUrl(const TXSetupOptions& Options);

// The keys a download of this setup must be signed by: the product's (its TrustKey files, else
// the release keys compiled in), --trust-key's and TERVIK_TRUST_KEYS'. False with the reason
// when a key file cannot be read as a public key.
bool ProductTrustedKeys(const TXSetupOptions& Options, TXTrustedKeys* Keys, std::string* Error);

// Writes SetupVersion, AppId, ServerUrl, ProductLink, TrustedKeys and PerFileSignatures into
// Engine.
bool ApplyProductSettings(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                          const std::string& SetupVersion, std::string* Error);
