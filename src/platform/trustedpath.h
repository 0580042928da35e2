//===- platform/trustedpath.h - Paths no other user controls, checked from the root down -*- C++ -*-===//
//
// A folder the program installs into, keeps its journals and undo logs in, or downloads into is
// only as safe as every folder above it: whoever may write into any of them can rename the part
// below aside and put their own in its place. The walk here opens "/" and then each part of the
// path relative to the descriptor of the part above it (openat with O_NOFOLLOW), and checks what
// it opened (fstat of the descriptor, so what is checked is what is used):
//
//   a folder   owned by the effective user or by root, and writable by neither its group nor
//              others (a sticky folder such as /tmp is refused too: others may still make the
//              names below it before we do)
//   a link     owned by the effective user or by root; it is followed (its target walked the
//              same way, from "/" when absolute), at most kMaxLinks links per walk
//   the last   the same rule when it is a file (a file of ours that nobody else may write)
//
// As root only root counts as "ours": a folder of the invoking user (sudo -E keeps HOME) is
// another user's. "." and ".." are resolved on the folders walked (".." of "/" is "/"). A part
// that does not exist ends the walk: what is missing below a trusted folder is made by us (with
// OpenTrustedFolder) or does not exist at all, and a relative path is refused (EINVAL).
//
// CheckTrustedPath answers the verdict; OpenTrustedFolder answers the opened folder (O_RDONLY |
// O_DIRECTORY | O_CLOEXEC, the caller closes it), making the missing parts with Mode when Create
// is set (each made folder is opened again without following links and checked like the rest).
//
// Threads: any. Failure: a verdict (Trusted false) naming the part that failed and why; Error is
// EPERM for a part of another user or open to others, else the system's error number.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

namespace platform {

inline constexpr int kMaxLinks = 40;

struct PathTrust {
  bool Trusted = false;
  bool Exists = false;   // the whole path exists (the last part included)
  bool IsFolder = false;  // ... and is a folder
  int Error = 0;         // EPERM, ENOTDIR, ELOOP, EINVAL, or the system's error
  std::string Culprit;   // the part that failed, as a full path ("" when trusted)
  std::string Why;       // "owned by alice (uid 1000)", "writable by others", "a link owned by ..."
  // "<culprit> is not trusted: <why>" ("" when trusted).
  std::string Message() const;
};

// The user ids whose folders are trusted: the effective user and root.
bool TrustedOwner(unsigned uid);

PathTrust CheckTrustedPath(const std::string& Path);

// The folder at Path opened after the walk above (-1 with *Verdict saying why); with Create the
// missing folders are made with Mode (less the umask) first.
int OpenTrustedFolder(const std::string& Path, bool Create, unsigned Mode, PathTrust* Verdict);

}  // namespace platform
