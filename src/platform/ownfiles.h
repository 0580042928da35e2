//===- platform/ownfiles.h - Files the program trusts, keeps and puts back -*- C++ -*-===//
//
// The engine reads back state it wrote earlier (journals, undo logs) and carries it out. Such a
// file is trusted only when it is ours: OpenOwnFile opens it without following a symbolic link
// (O_NOFOLLOW) and checks the open file: a regular file, owned by the effective user or by root,
// writable by nobody else (no group or other write bit). Anything else is refused with EPERM
// and a message that names the file, its owner and its mode. ForcePrivateFolder makes (or
// tightens to) a folder of mode 0700 that is ours and not a link.
//
// Keeping and restoring a file's old bytes (the journal's copy of what a run overwrites, deletes
// or renames): KeepFile makes a second name for the file (a hard link where the file system
// allows it, else a copy) and answers the file's status (mode, owner, times); RestoreFile puts
// the kept bytes back at the path in one step (a temporary name in the path's folder, then a
// rename) with that status. A hard link stays the old bytes only while nobody writes into the
// file: the engine's writers replace files by a rename (CopyFileReplacing, WriteFileAtomic) and
// never write into them.
//
// Failure: every call answers success or failure with the system error number in *error.
// Threads: any thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

// What a kept file was: permission bits, owner and times (nanoseconds since 1970 UTC).
struct FileStatus {
  unsigned Mode = 0;
  std::uint32_t Uid = 0;
  std::uint32_t Gid = 0;
  std::int64_t AccessNs = 0;
  std::int64_t WriteNs = 0;
};

// Opens path when it is ours (see above); mode is the creation's permission bits (Create only).
// A refusal answers kNoFile with error->Code EPERM and the message
// "<path> is not trusted: <why>, owner <name> (uid <n>), mode <octal>".
FileHandle OpenOwnFile(const std::string& path, FileAccess access, FileShare share,
                       FileError* error = nullptr);
// Creates a new file (it must not exist: O_EXCL) with the permission bits mode, not following a
// symbolic link; locked as share says.
FileHandle CreateOwnFile(const std::string& path, unsigned mode, FileShare share,
                         FileError* error = nullptr);

// Makes path (with its missing parents) a folder of mode 0700 owned by the effective user; an
// existing folder of ours is tightened to 0700; a link, or a folder of another user, fails
// (EPERM, with a message naming the owner and the mode). Every folder above it must pass the
// check of platform/trustedpath.h (ours or root's, writable by nobody else, no foreign link),
// else EPERM with that check's message; a relative path fails with EINVAL.
bool ForcePrivateFolder(const std::string& path, FileError* error = nullptr);

// Flushes a folder's entries to the disk (after a file was made or renamed in it).
bool FlushFolder(const std::string& path, FileError* error = nullptr);

// "name (uid n), mode 0nnn" of a path itself (not what a link points at); "" when it is missing.
std::string DescribeOwnerAndMode(const std::string& path);

// The status of a regular file itself (lstat); false for anything else or a missing path.
bool GetRegularFileStatus(const std::string& path, FileStatus* status);

// Makes kept (which must not exist) hold the bytes of path: a hard link where allowed, else a
// copy of mode 0600. *linked tells which; *status receives path's status before anything.
bool KeepFile(const std::string& path, const std::string& kept, FileStatus* status, bool* linked,
              FileError* error = nullptr);

// Puts the bytes of kept at path in one step with the status given (the owner only where the
// process may give files away); path's folder is made when missing. kept stays.
bool RestoreFile(const std::string& kept, const std::string& path, const FileStatus& status,
                 FileError* error = nullptr);

// Copies from onto to in one step (a temporary name in to's folder, then a rename): to is either
// its old file or the whole copy, never a file written into. The copy gets from's permission
// bits and last-write time.
bool CopyFileReplacing(const std::string& from, const std::string& to, FileError* error = nullptr);

}  // namespace platform
