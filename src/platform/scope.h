//===- platform/scope.h - For the user or for all users: the folders that depend on it -*- C++ -*-===//
//
// The setup program installs for the user who runs it (the default) or, started by root with
// --all-users, for every user of the machine. The scope is decided once, at start, before any
// folder is asked for, and every folder that depends on it is answered here (the special
// folders of platform/folders.h, the registry's hives, the journals, the logs, the system
// profile and the menus follow from these):
//
//                     per user (the default)            all users (root)
//   ProgramData       $XDG_DATA_HOME/tervik             /var/lib/tervik   registry hives, journals
//   ProgramState      $XDG_STATE_HOME/tervik            /var/lib/tervik   the install log
//   ProgramConfig     $XDG_CONFIG_HOME/tervik           /var/lib/tervik   the system profile
//   ShareFolder       $XDG_DATA_HOME                    /usr/local/share  applications/, icons/
//   ProgramsFolder    $HOME/Programs                    /opt/tervik       (the macro <wpf>)
//   ConfigFolder      $XDG_CONFIG_HOME                  /etc/xdg          (autostart/)
//   DesktopFolder     the XDG desktop                   /var/lib/tervik/desktop (no desktop is
//                                                       every user's: nobody sees it)
//
// /var/lib/tervik is made 0700 and root's (with every folder above it checked from "/" down,
// platform/trustedpath.h) when the scope is set. A system install reads nothing of the invoking
// user's: the folders above are fixed, not taken from HOME, SUDO_USER or the XDG variables.
//
// Threads: set on the main thread before others start; read from any thread afterwards.
// Failure: SetInstallScope answers false (and changes nothing) for AllUsers when the process is
// not root's or /var/lib/tervik cannot be made private, with the reason in *Why.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class InstallScope : uint8_t { PerUser, AllUsers };

inline constexpr char kSystemDataFolder[] = "/var/lib/tervik";
inline constexpr char kSystemShareFolder[] = "/usr/local/share";
inline constexpr char kSystemProgramsFolder[] = "/opt/tervik";

bool SetInstallScope(InstallScope Scope, std::string* Why = nullptr);
InstallScope CurrentInstallScope();
inline bool AllUsersScope() {
  return CurrentInstallScope() == InstallScope::AllUsers;
}

std::string ProgramDataFolder();
std::string ProgramStateFolder();
std::string ProgramConfigFolder();
std::string ShareFolder();
std::string ProgramsFolder();
std::string ConfigFolder();
std::string DesktopFolder();

}  // namespace platform
