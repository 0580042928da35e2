//===- platform/tempfiles.h - Private temporary files for downloads -*- C++ -*-===//
//
// Downloads are received into files nobody else can open and that vanish with the program:
//
//   std::string folder = platform::DownloadFolder();           // $XDG_CACHE_HOME/tervik
//   platform::RemoveStaleDownloadFiles(folder);                 // what a killed run left
//   platform::FileHandle fd = platform::OpenPrivateTempFile(folder, &error);
//
// DownloadFolder is $XDG_CACHE_HOME/tervik (else $HOME/.cache/tervik), the folder the one-file
// program unpacks into as well, made with mode 0700 when missing (and narrowed to it when it
// is wider). It is used only when it is a real folder (not a link) owned by the user and every
// folder above it passes the check of platform/trustedpath.h (ForcePrivateFolder); otherwise it
// answers "".
//
// OpenPrivateTempFile makes a file without a name (O_TMPFILE) in the folder, so that nothing of
// it is left after the program ends, however it ends. Where the file system cannot, it creates
// "dl-PID-RANDOM.part" (O_EXCL, mode 0600) and removes the name at once: only a kill between
// those two calls leaves a file. RemoveStaleDownloadFiles removes such files: names of exactly
// that form whose process no longer runs, regular files (not links) owned by the user; nothing
// else in the folder is touched.
//
// Threads: any thread. Ownership: the caller closes the handle. Failure: "" or kNoFile with
// *error set; nothing throws (but std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "platform/files.h"

namespace platform {

// $XDG_CACHE_HOME when it is absolute, else $HOME/.cache.
std::string XdgCacheHome();

// The private folder of download files, or "" (*why tells) when it cannot be made or is not
// the user's alone.
std::string DownloadFolder(std::string* why = nullptr);

// A new empty file open for reading and writing that has no name in Folder.
FileHandle OpenPrivateTempFile(const std::string& Folder, FileError* error = nullptr);

// A new empty file open for reading and writing that lives in memory only (memfd): a hole in it
// costs nothing, so a large file of which little is written is cheap, and nothing of it reaches
// a disk (where freeing a file of many scattered pieces can take seconds). For files whose
// written bytes are bounded; Name shows in /proc only.
FileHandle OpenMemoryFile(const char* Name, FileError* error = nullptr);

// Whether the file system of Folder gives files without a name (O_TMPFILE); false where
// OpenPrivateTempFile falls back to names removed at once.
bool SupportsUnnamedFiles(const std::string& Folder);

// Removes the named temporary files of runs that no longer run; answers how many.
int RemoveStaleDownloadFiles(const std::string& Folder);

// The name a named temporary file of process Pid gets (the part before the random suffix),
// for tests that leave one behind: "dl-PID-".
std::string DownloadFilePrefix(long Pid);

}  // namespace platform
