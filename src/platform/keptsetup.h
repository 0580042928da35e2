//===- platform/keptsetup.h - The setup program kept for the product it installed -*- C++ -*-===//
//
// After an installation or update that went through, the setup keeps a copy of itself (the one
// file when it runs as one) for the product, so that the product can ask for updates the way the
// setup does (Install --check-update) and start one (Install --update):
//
//   KeptSetupFolder(PRODUCT)   ProgramDataFolder()/setup/PRODUCT (platform/scope.h: the user's
//                              data folder, for all users /var/lib/tervik), mode 0700
//   <folder>/Install           the setup program
//   <folder>/trusted-N.pub     the signing keys the setup was told to trust (--trust-key)
//
// and records in the current user's registry, below the release memory of updates
// (kReleaseMemoryKey\PRODUCT):
//
//   "Setup"            REG_SZ        the kept program's full path
//   "SetupArguments"   REG_MULTI_SZ  what the kept program must be given again (--server URL,
//                                    --trust-key FILE, --all-users), before any other argument
//
// ForgetKeptSetups is the uninstaller's: once the installation registered under an uninstall
// entry's name has been removed completely, every product whose release memory says it is that
// installation ("InstalledTitle") loses its kept setup (the folder and the two values), so that
// removing the product leaves no copy of the setup behind.
//
// FindKeptSetup is the reading side (the product's): the recorded program is only answered when
// CheckTrustedPath (platform/trustedpath.h) trusts it from "/" down, it is a regular executable
// file, and the folder is the one this scope keeps setups in. A program in a folder that others
// may write is never run.
//
// Threads: any. Failure: FindKeptSetup answers nullopt with the reason in *Why.
//===----------------------------------------------------------------------===//
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Per user and product: the release memory of updates (the setup's own values live there too).
inline constexpr char kReleaseMemoryKey[] = "Software\\Tervik\\Setup\\Releases";
inline constexpr char kKeptSetupValue[] = "Setup";
inline constexpr char kKeptSetupArgumentsValue[] = "SetupArguments";
inline constexpr char kKeptSetupName[] = "Install";

// kReleaseMemoryKey\Product.
std::string ReleaseMemoryKeyOf(const std::string& Product);

// ProgramDataFolder()/setup/Product; "" for a product id that cannot name a folder (empty, ".",
// "..", or holding "/").
std::string KeptSetupFolder(const std::string& Product);

struct KeptSetup {
  std::string Program;                 // the full path of the kept setup program
  std::vector<std::string> Arguments;  // given first, before the command's own
};

std::optional<KeptSetup> FindKeptSetup(const std::string& Product, std::string* Why = nullptr);

// Title: the removed installation's uninstall entry name (its application's LogTitle), compared
// without regard to case. Answers how many products' kept setups went.
int ForgetKeptSetups(const std::string& Title);

}  // namespace platform
