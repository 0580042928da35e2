/*
 * Looks up and removes the setup program kept for each product in the current user's registry.
 * FindKeptSetup reads the "Setup" and "SetupArguments" values under the product's release memory
 * key. It accepts the program only at <folder>/Install, only when CheckTrustedPath trusts it, and
 * only when it is an executable regular file. ForgetKeptSetups walks every product key and handles
 * those whose "InstalledTitle" matches case-insensitively and that still hold a "Setup" value: it
 * deletes both values and then the folder.
 */
#include "platform/keptsetup.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/registry.h"
#include "platform/scope.h"
#include "platform/trustedpath.h"

namespace platform {

namespace {

// Sets *Why only when a pointer was given, so each refusal fits in one return statement.
std::optional<KeptSetup> Refuse(std::string* Why, std::string Text) {
  if (Why) *Why = std::move(Text);
  return std::nullopt;
}

}  // namespace

std::string ReleaseMemoryKeyOf(const std::string& Product) {
  return std::string(kReleaseMemoryKey) + "\\" + Product;
}

// Refusing "", ".", ".." and any "/" keeps the answer a direct child of the setup folder; "../x"
// is refused for its slash.
std::string KeptSetupFolder(const std::string& Product) {
  if (Product.empty() || Product == "." || Product == ".." ||
      Product.find('/') != std::string::npos)
    return {};
  return ProgramDataFolder() + "/setup/" + Product;
}

std::optional<KeptSetup> FindKeptSetup(const std::string& Product, std::string* Why) {
  const std::string folder = KeptSetupFolder(Product);
  if (folder.empty()) return Refuse(Why, "no product id to look the setup up by");
  KeptSetup kept;
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(ReleaseMemoryKeyOf(Product)) ||
      !registry.ReadString(kKeptSetupValue, &kept.Program) || kept.Program.empty())
    return Refuse(Why, "no setup program was kept for this installation");
  // The result is not checked: a missing arguments value still answers the program, with whatever
  // the vector then holds.
  registry.ReadMultiString(kKeptSetupArgumentsValue, &kept.Arguments);
  registry.CloseKey();
  // Only where this scope keeps setups: a value pointing elsewhere was not written by a setup.
  if (kept.Program != folder + "/" + kKeptSetupName)
    return Refuse(Why, "the recorded setup program " + kept.Program +
                           " is not where setups are kept (" + folder + ")");
  // The path is judged before stat and access touch it, so a file in an untrusted folder is
  // refused without being examined.
  const PathTrust trust = CheckTrustedPath(kept.Program);
  if (!trust.Trusted) return Refuse(Why, trust.Message());
  struct stat st {};
  // stat also refuses directories and other non-regular entries; access with X_OK requires execute
  // permission for the calling user.
  if (!trust.Exists || ::stat(kept.Program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(kept.Program.c_str(), X_OK) != 0)
    return Refuse(Why, "the kept setup program " + kept.Program + " is missing or cannot be run");
  return kept;
}

int ForgetKeptSetups(const std::string& Title) {
  if (Title.empty()) return 0;
  TRegistry registry;
  registry.RootKey = HKEY_CURRENT_USER;
  std::vector<std::string> products;
  if (!registry.OpenKeyReadOnly(kReleaseMemoryKey)) return 0;
  registry.GetKeyNames(&products);
  registry.CloseKey();
  int forgotten = 0;
  for (const std::string& product : products) {
    const std::string folder = KeptSetupFolder(product);
    std::string installed;
    // A product name that cannot form a folder is skipped, so remove_all never receives an empty
    // path.
    if (folder.empty() || !registry.OpenKey(ReleaseMemoryKeyOf(product), false)) continue;
    registry.ReadString("InstalledTitle", &installed);
    // Requiring the Setup value means a product that was already forgotten is neither cleared nor
    // counted again.
    const bool ours = ::strcasecmp(installed.c_str(), Title.c_str()) == 0 &&
                      registry.ValueExists(kKeptSetupValue);
    if (ours) {
      registry.DeleteValue(kKeptSetupValue);
      registry.DeleteValue(kKeptSetupArgumentsValue);
    }
    registry.CloseKey();
    if (!ours) continue;
    // The folder holds only what the setup put there; links in it are removed, not followed.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove(std::filesystem::path(folder).parent_path(), ec);  // when empty
    // Counted once the registry values are gone, whether or not the folder removal succeeded;
    // errors land in ec and are ignored.
    ++forgotten;
  }
  return forgotten;
}

}  // namespace platform
