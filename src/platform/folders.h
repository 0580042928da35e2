//===- platform/folders.h - Special folders, user and machine names -*- C++ -*-===//
//
// The shell's special folders by their Windows identifiers (CSIDL), mapped to the XDG folders
// of the user (and, for the "common" identifiers, to the system-wide XDG folders):
//
//   0x0000 desktop, 0x0010 desktop folder      XDG desktop folder (user-dirs.dirs, $HOME/Desktop)
//   0x0002 programs, 0x000B Start menu         $XDG_DATA_HOME/applications
//   0x0007 start-up                            $XDG_CONFIG_HOME/autostart
//   0x0005 documents                           XDG documents folder
//   0x000D music, 0x0027 pictures              XDG music / pictures folders
//   0x001A application data (roaming)          $XDG_CONFIG_HOME
//   0x001C local application data              $XDG_DATA_HOME
//   0x0026 Program Files                       /opt
//   0x0016 / 0x0017 common Start menu/programs first of $XDG_DATA_DIRS + /applications
//   0x0018 common start-up                     first of $XDG_CONFIG_DIRS + /autostart
//   0x0019 common desktop                      the user's desktop (no shared desktop here)
//   0x0023 common application data             first of $XDG_DATA_DIRS
//   0x002E/0x0035/0x0036 common documents, music, pictures   the user's folders
//
// XDG user folders are read the way xdg-user-dir reads them: $XDG_CONFIG_HOME/user-dirs.dirs
// (XDG_<NAME>_DIR="$HOME/..." or an absolute path); without an entry the desktop is
// $HOME/Desktop and every other folder $HOME. $XDG_CONFIG_HOME defaults to $HOME/.config,
// $XDG_DATA_HOME to $HOME/.local/share, $XDG_DATA_DIRS to /usr/local/share:/usr/share,
// $XDG_CONFIG_DIRS to /etc/xdg. Paths are answered without a trailing "/".
//
// Threads: any (reads the environment and the file system). Failure: "" for an unknown id; with
// create, a folder that cannot be made is still answered (the caller's write then fails).
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

namespace platform {

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_STARTMENU = 0x000B;
inline constexpr int CSIDL_MYMUSIC = 0x000D;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
inline constexpr int CSIDL_COMMON_MUSIC = 0x0035;
inline constexpr int CSIDL_COMMON_PICTURES = 0x0036;

// The folder of a CSIDL, created with its parents when create is set and it is missing.
std::string SpecialFolderPath(int csidl, bool create);

// An XDG user folder by its name in user-dirs.dirs ("DESKTOP", "DOCUMENTS", "MUSIC", ...).
std::string XdgUserDir(const std::string& name);
std::string XdgConfigHome();
std::string XdgDataHome();
std::string XdgStateHome();  // $XDG_STATE_HOME, else $HOME/.local/state
std::string HomeFolder();      // $HOME, else the password database's home
// Whether a folder named by HOME or an XDG variable may be used: always for a user; as root only
// when no other user controls it (platform/trustedpath.h), so that sudo -E, which keeps the
// invoking user's HOME, does not lead root into that user's files. HomeFolder and the XDG
// folders fall back as if the variable were not set (root's home from the password database).
bool UsableFromEnvironment(const std::string& path);
std::string TempFolder();      // $TMPDIR when it is a folder, else /tmp
std::string UserName();        // the login name; "" when none
std::string ComputerName();    // the host name; "" when none
std::string ExecutablePath();  // the running program's full path

// The one-file program (tools/onefile): its start program unpacks the real program into a
// private cache folder and starts it there with TERVIK_SETUP_FILE naming the file it came from.
//   OneFileFolder()     the unpacked program's folder when the running program is one (its
//                       folder's MANIFEST names the hash of the file's payload), else ""
//   SetupProgramFile()  the file a user started: TERVIK_SETUP_FILE when it is an absolute path
//                       of a regular file of ours (or root's) whose payload hash is the one of
//                       OneFileFolder(), else ExecutablePath()
// Both are decided at the first call, which also removes TERVIK_SETUP_FILE from the environment
// (programs this one starts do not inherit it): make it on the main thread before others run.
std::string OneFileFolder();
std::string SetupProgramFile();

// Makes a folder and its missing parents; true when it exists afterwards.
bool ForceFolder(const std::string& path);
// A file or folder exists at the path.
bool PathExists(const std::string& path);

// What the system says about the path (links followed): whether something is there, whether it
// is a folder, whether the effective user owns it and whether users other than the owner and
// the group may write into it.
struct FolderFacts {
  bool Exists = false;
  bool IsFolder = false;
  bool OwnedByUser = false;
  bool WritableByOthers = false;
};
FolderFacts InspectFolder(const std::string& path);
// Deletes a file (not a folder), first giving it write permission (read-only is the absence of
// write permission); true when no file is there afterwards.
bool DeleteFileForce(const std::string& path);
// A new folder with an unpredictable name (prefix + random suffix, mkdtemp) below parent, mode
// 0700, owned by the user; answers its path without a trailing "/", or "" when it cannot be
// made.
std::string MakePrivateFolder(const std::string& parent, const std::string& prefix);

}  // namespace platform
