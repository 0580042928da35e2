//===- platform/mutex.h - Named mutexes shared by the user's processes -*- C++ -*-===//
//
// A named mutex tells other processes of the same user that a program runs: the program
// creates it at start and holds it until it ends; a setup asks whether it exists.
//
// Stand-in: one lock file per name in the session directory,
//   <session>/mutex/<encoded name>
// where every byte outside [A-Za-z0-9._-] (and a leading ".") is written as %XX, so a name can
// never leave that folder or collide with another name. The folder has mode 0700 and must be a
// real directory of the effective user with no group or other permission bits, like the session
// directory itself; otherwise nothing is created and nothing is found.
//
//   * NamedMutex::Create opens (creating) the file and takes an exclusive flock on it without
//     waiting; it answers nullptr when another holder (in this or another process) has it.
//     A lock held by a process ends with the process, however it ends.
//   * The destructor removes the file while it still holds the lock, then closes it. A creator
//     that locked a file which was removed meanwhile notices (the path no longer names the
//     locked file) and starts over, so two holders of one name cannot coexist.
//   * NamedMutexExists: the file exists and a non-blocking shared flock on it fails. A probe
//     holds the shared lock only for an instant; Create rides over such an instant by trying
//     again for up to 100 ms before it gives up (so a held mutex answers nullptr after that).
//
// Names compare exactly as written: case-sensitively, byte for byte (the names of the system
// being replaced are case-sensitive too). An empty name, or one whose encoded form is longer
// than a file name may be (255 bytes), is never created and never exists.
//
// Threads: any thread. Ownership: the creator owns the NamedMutex; destroying it releases the
// mutex. Failure: Create answers nullptr, NamedMutexExists false; nothing throws (but for
// std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
 public:
  // Creates and holds the mutex; nullptr on failure or while someone else holds it.
  static std::unique_ptr<NamedMutex> Create(std::string_view Name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  const std::string& Name() const { return name_; }

 private:
  NamedMutex(int fd, std::string name, std::string path);
  int fd_;
  std::string name_;
  std::string path_;
};

// True while some process (this one included) holds the mutex of that name.
bool NamedMutexExists(std::string_view Name);

// The lock file's name for a mutex name ("" when the name cannot be used). Exposed for tests.
std::string MutexFileName(std::string_view Name);

}  // namespace platform
