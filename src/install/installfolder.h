//===- install/installfolder.h - Which install folders a run accepts -*- C++ -*-===//
//
// One rule for the folder a product is installed into, asked by every front end before a run
// (the window's Folder page when Next is pressed, Install --silent, xinstall run) and by the
// engine again when the run starts. A folder is refused when it is
//
//   Empty        empty (or blanks only)
//   Relative     not a full path (it does not begin with "/")
//   Root         "/" itself
//   Home         the home folder itself ($HOME; a folder inside it is fine)
//   System       a folder of the operating system or one inside it: /usr, /etc, /bin, /sbin,
//                every /lib* (/lib, /lib64, ...), /boot, /dev, /proc, /sys, /run, /var; and
//                /opt itself (a folder inside /opt is fine). A folder inside the home folder
//                is the user's, wherever the home lies (/var/home/NAME on some systems)
//   NotAFolder   an existing file that is not a folder
//   OtherOwner   an existing folder that belongs to another user than the one running
//   OthersWrite  an existing folder that its group or other users may write into, where they
//                could swap the program's files
//   UntrustedAbove  a folder above it (or a link on the way) that another user can change:
//                owned by another user than the one running or root, writable by its group or
//                by others (a sticky folder such as /tmp too), or a link of another user
//
// The path is judged twice: as written (".", ".." and repeated or trailing "/" resolved) and as
// the system resolves it (the symbolic links of its existing part followed), so a link in the
// home folder that leads to /usr is refused like /usr. Owner and permissions are those of the
// folder the path leads to and of every folder on the way from "/", links followed
// (platform/trustedpath.h); a folder that does not exist yet is judged by the folders above it.
//
// The texts are words of the current language table (ids below, %s the folder; the system
// folder second for System, the folder or link another user can change for UntrustedAbove), with the English text when the table has none.
//
// Threads: any (reads the environment and the file system). Failure: none; a path whose links
// cannot be resolved is judged as written.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>

enum class TXFolderRefusal : uint8_t {
  None,
  Empty,
  Relative,
  Root,
  Home,
  System,
  NotAFolder,
  OtherOwner,
  OthersWrite,
  UntrustedAbove,
};

struct TXFolderVerdict {
  TXFolderRefusal Refusal = TXFolderRefusal::None;
  std::string Folder;        // the folder as given, without a trailing "/" ("/" stays "/")
  std::string SystemFolder;  // for System: the system folder it is or lies in ("/usr")
  std::string Culprit;       // for UntrustedAbove: the folder or link another user can change
  bool Refused() const { return Refusal != TXFolderRefusal::None; }
};

// Word ids of the refusals (the language files carry them).
namespace folderword {
inline constexpr uint32_t Empty = 0x86007E20;
inline constexpr uint32_t Relative = 0x86007E21;
inline constexpr uint32_t Root = 0x86007E22;
inline constexpr uint32_t Home = 0x86007E23;
inline constexpr uint32_t System = 0x86007E24;
inline constexpr uint32_t NotAFolder = 0x86007E25;
inline constexpr uint32_t OtherOwner = 0x86007E26;
inline constexpr uint32_t OthersWrite = 0x86007E27;
inline constexpr uint32_t UntrustedAbove = 0x86007E28;
}  // namespace folderword

TXFolderVerdict JudgeInstallFolder(const std::string& Folder);

// The refusal's message in the current language; "" when the verdict accepts the folder.
std::string FolderRefusalText(const TXFolderVerdict& Verdict);

// Both in one: the message that refuses Folder, or none when it is accepted.
std::optional<std::string> InstallFolderRefusal(const std::string& Folder);
