/*
 * Holds the process-wide install scope in an atomic and derives each scope-dependent folder from
 * it: fixed system paths when AllUsers is set, XDG or home-based paths otherwise. SetInstallScope
 * is the only writer. The folder functions re-read the scope on every call, so a folder asked for
 * before the scope changes keeps its old answer wherever a caller stored it.
 */
#include "platform/scope.h"

#include <unistd.h>

#include <atomic>

#include "platform/folders.h"
#include "platform/ownfiles.h"

namespace platform {
namespace {

std::atomic<InstallScope> gScope{InstallScope::PerUser};

bool AllUsers() {
  return gScope.load(std::memory_order_relaxed) == InstallScope::AllUsers;
}

}  // namespace

bool SetInstallScope(InstallScope Scope, std::string* Why) {
  if (Scope == InstallScope::AllUsers) {
    if (::geteuid() != 0) {
      if (Why) *Why = "installing for all users needs the administrator (root)";
      return false;
    }
    FileError error;
    // The checks above return before the store below, so a non-root process or an unusable system
    // folder leaves the previous scope in place.
    if (!ForcePrivateFolder(kSystemDataFolder, &error)) {
      // A generic reason naming the folder is used when ForcePrivateFolder leaves no message.
      if (Why) *Why = error.Message.empty() ? std::string(kSystemDataFolder) + " cannot be made"
                                            : error.Message;
      return false;
    }
  }
  gScope.store(Scope, std::memory_order_relaxed);
  return true;
}

InstallScope CurrentInstallScope() {
  return gScope.load(std::memory_order_relaxed);
}

std::string ProgramDataFolder() {
  return AllUsers() ? std::string(kSystemDataFolder) : XdgDataHome() + "/tervik";
}

std::string ProgramStateFolder() {
  return AllUsers() ? std::string(kSystemDataFolder) : XdgStateHome() + "/tervik";
}

std::string ProgramConfigFolder() {
  return AllUsers() ? std::string(kSystemDataFolder) : XdgConfigHome() + "/tervik";
}

std::string ShareFolder() {
  return AllUsers() ? std::string(kSystemShareFolder) : XdgDataHome();
}

std::string ProgramsFolder() {
  return AllUsers() ? std::string(kSystemProgramsFolder) : HomeFolder() + "/Programs";
}

std::string ConfigFolder() {
  return AllUsers() ? std::string("/etc/xdg") : XdgConfigHome();
}

std::string DesktopFolder() {
  return AllUsers() ? std::string(kSystemDataFolder) + "/desktop" : XdgUserDir("DESKTOP");
}

}  // namespace platform
