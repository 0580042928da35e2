/*
 * Keeps a copy of the setup program, and of each key file given with --trust-key, in the product's
 * kept-setup folder, then records the kept program and the arguments to start it with under the
 * product's release-memory key for the current user. KeepSetupAfterInstall is the entry point: it
 * acts only after a run that installed, calls KeepSetupForProduct and logs the outcome.
 * KeepSetupForProduct checks the folder, keeps each file through KeepFileAs, checks the kept
 * program's path trust and only then writes the registry values. Every failure reports its reason
 * through Fail.
 */
#include "app/setupcopy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <vector>

#include "framework/eventlog.h"
#include "platform/folders.h"
#include "platform/keptsetup.h"
#include "platform/ownfiles.h"
#include "platform/registry.h"
#include "platform/scope.h"
#include "platform/trustedpath.h"
#include "wizard/engine.h"

namespace {

// Why may be null. The function always answers false, so a caller can write return Fail(...).
bool Fail(std::string* Why, std::string Text) {
  if (Why) *Why = std::move(Text);
  return false;
}

// Makes To hold From's bytes in one step (a temporary name beside To, then a rename): a second
// name of the same file (a hard link) where the file system allows and nobody but the owner may
// write the file, else a copy of mode 0755. Nothing when To is From already.
bool KeepFileAs(const std::string& From, const std::string& To, std::string* Why) {
  struct stat from {
  }, to{};
  if (::stat(From.c_str(), &from) != 0 || !S_ISREG(from.st_mode))
    return Fail(Why, "the setup could not keep " + From + ": " + std::strerror(errno));
  // The same device and inode mean To already names From, as when the setup runs from its kept
  // file, so nothing is written.
  if (::stat(To.c_str(), &to) == 0 && to.st_dev == from.st_dev && to.st_ino == from.st_ino)
    return true;
  // The process id keeps two setups from sharing a temporary name. The unlink clears a leftover of
  // that name, since link fails when the name exists.
  const std::string temporary = To + ".new-" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  // If the link or the rename fails, the temporary name is removed and the code falls back to a
  // copy.
  if ((from.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::link(From.c_str(), temporary.c_str()) == 0) {
    if (::rename(temporary.c_str(), To.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
  }
  platform::FileError error;
  if (!platform::CopyFileReplacing(From, To, &error))
    return Fail(Why, "the setup could not keep " + From + " as " + To + ": " + error.Message);
  // The copy gets mode 0755 whatever mode From has.
  if (::chmod(To.c_str(), 0755) != 0)
    return Fail(Why, "the setup could not keep " + To + ": " + std::strerror(errno));
  return true;
}

}  // namespace

bool KeepSetupForProduct(const std::string& Product, const TXSetupOptions& Options,
                         std::string* Why, const std::string& Program) {
  const std::string folder = platform::KeptSetupFolder(Product);
  if (folder.empty()) return Fail(Why, "the product id \"" + Product + "\" names no folder");
  const std::string source = Program.empty() ? platform::SetupProgramFile() : Program;
  if (source.empty()) return Fail(Why, "the setup program's own file is not known");
  platform::PathTrust verdict;
  // The descriptor only proves the folder passed the check, so it is closed at once.
  const int fd = platform::OpenTrustedFolder(folder, true, 0700, &verdict);
  if (fd < 0) return Fail(Why, "the setup is not kept for the product: " + verdict.Message());
  ::close(fd);

  const std::string kept = folder + "/" + platform::kKeptSetupName;
  if (!KeepFileAs(source, kept, Why)) return false;
  std::vector<std::string> arguments;
  if (!Options.Server.empty()) arguments.insert(arguments.end(), {"--server", Options.Server});
  for (size_t i = 0; i < Options.TrustKeyFiles.size(); ++i) {
    // Keys are numbered from 1: the second --trust-key file becomes trusted-2.pub. A failure here
    // returns with the earlier files kept but nothing recorded.
    const std::string key = folder + "/trusted-" + std::to_string(i + 1) + ".pub";
    if (!KeepFileAs(Options.TrustKeyFiles[i], key, Why)) return false;
    arguments.insert(arguments.end(), {"--trust-key", key});
  }
  if (platform::AllUsersScope()) arguments.push_back("--all-users");
  // What is kept is what the product will run: checked as the product checks it.
  if (const platform::PathTrust trust = platform::CheckTrustedPath(kept); !trust.Trusted)
    return Fail(Why, "the kept setup is not trusted: " + trust.Message());

  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKey(platform::ReleaseMemoryKeyOf(Product), true))
    return Fail(Why, "the kept setup could not be recorded in the registry");
  bool ok = registry.WriteString(platform::kKeptSetupValue, kept);
  // The ok comes last, so the argument list is written even when the path could not be.
  ok = registry.WriteMultiString(platform::kKeptSetupArgumentsValue, arguments) && ok;
  registry.CloseKey();
  if (!ok) return Fail(Why, "the kept setup could not be recorded in the registry");
  return true;
}

void KeepSetupAfterInstall(const TXInstallWizardEngine& Engine, const TXSetupOptions& Options) {
  // A run that did not install keeps nothing and logs nothing.
  if (!Engine.Installed()) return;
  std::string why;
  if (KeepSetupForProduct(Engine.AppId, Options, &why))
    ReportEvent("setup",
                "kept for the product's updates: " + platform::KeptSetupFolder(Engine.AppId) + "/" +
                    platform::kKeptSetupName);
  else
    ReportEvent("setup", why);
}
