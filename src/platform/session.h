//===- platform/session.h - The session directory shared by the user's processes -*- C++ -*-===//
//
// Files that let the processes of one user find each other's windows and agree on registered
// message numbers. Internal to the platform layer (messages.cpp and its tests).
//
// Layout (every folder mode 0700, owned by the user)
//   <session>/                 $XDG_RUNTIME_DIR/tervik, or /tmp/tervik-<uid> without it (or, as
//                              root, when that folder is not root's: sudo -E keeps the variable)
//   <session>/messages         registered message names, one per line, number = 0xC000 + line
//   <session>/win/<pid>-<n>.sock   the datagram socket of window n of process pid
//   <session>/win/<pid>-<n>.info   its description (see WriteWindowInfo)
//   <session>/reply/<pid>-<tid>-<seq>.sock   a sender's reply socket while it waits
//
// Ownership and trust
//   A directory that is not ours (owner, symlink, group/other permission bits) is refused,
//   never repaired; the caller then works without cross-process features.
//
// Threads
//   Every function may be called from any thread. The message table is guarded between
//   processes and threads by flock on the table file; a description file is replaced
//   atomically (temporary file, then rename), so a reader sees the old or the new text.
//
// Failure
//   Answers false / 0 / empty and never throws (except std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::detail {

// The session folder this process would use (not created).
std::string SessionDirectoryPath();
// Creates dir and its win/ and reply/ folders with mode 0700, or checks existing ones: each
// must be a real directory (not a symlink) owned by the effective user with no group or other
// permission bits. Answers false when any of them is unusable.
bool PrepareSessionDirectory(const std::string& dir);

// Window message names compare as the system compares them: ASCII letters case-insensitively.
bool SameMessageName(std::string_view a, std::string_view b);
// Finds name in the table file (appending it when missing) under an exclusive flock; answers
// kFirstRegisteredMessage + its line index, or 0 on failure, for an empty name, a name with a
// line break or NUL, or when the table is full.
std::uint32_t RegisterNameInTable(const std::string& tablePath, std::string_view name);

// Description of a window, as other processes read it.
// File format: "<pid> <thread> <class bytes> <title bytes>\n" then the class, then the title.
struct WindowInfo {
  int Pid = 0;
  std::uint32_t Thread = 0;
  std::string ClassName;
  std::string Title;
};
inline constexpr std::size_t kMaxWindowInfoBytes = 64 * 1024;

struct WindowFileId {
  int Pid = 0;
  std::uint64_t Window = 0;
};

std::string WindowSocketPath(const std::string& session, int pid, std::uint64_t window);
std::string WindowInfoPath(const std::string& session, int pid, std::uint64_t window);
std::string ReplySocketPath(const std::string& session, int pid, std::uint32_t thread,
                            std::uint64_t sequence);
// Parses "<pid>-<n>.info" (decimal, no sign, no leading zeros); false for anything else.
bool ParseWindowFileName(std::string_view fileName, WindowFileId* id);
// The windows described in <session>/win, in no particular order.
std::vector<WindowFileId> ListWindowFiles(const std::string& session);
// Writes the description atomically (temporary file in the same folder, then rename); the
// text is not flushed to disk (the session folder lives in memory and dies with the session).
bool WriteWindowInfo(const std::string& path, const WindowInfo& info);
bool ReadWindowInfo(const std::string& path, WindowInfo* info);
// Removes the socket and description files of one window (missing files are fine).
void RemoveWindowFiles(const std::string& session, int pid, std::uint64_t window);
// Removes reply sockets left by processes that no longer exist.
void RemoveStaleReplySockets(const std::string& session);

// True while a process with this id exists (kill(pid, 0) succeeds).
bool ProcessAlive(int pid);

}  // namespace platform::detail
