//===- platform/files.h - Files with share modes, positioned reads and writes -*- C++ -*-===//
//
// A small file API in the shape the upper layers need: open with an access, a creation rule and
// a share mode, read and write at an offset, size, truncate, close.
//
// Share modes are advisory locks (flock) taken at open and held until close:
//   DenyNone   no lock;
//   DenyWrite  a shared lock: any number of DenyWrite openers coexist, Exclusive ones fail;
//   Exclusive  an exclusive lock: every other DenyWrite or Exclusive open fails.
// Locks belong to the open file, so two opens of one file in the same process conflict just as
// two processes do. A refused lock fails at once (EWOULDBLOCK), it never waits.
// CreateAlways takes the lock before it truncates, so it never empties a file someone holds.
//
// Ownership: a FileHandle is owned by whoever opened it and must be closed once.
// Threads: any thread; calls on one handle from several threads need the caller's guard (the
// positioned calls themselves keep no shared position).
// WriteFileAtomic replaces a whole file in one step (temporary name, fsync, rename); file times
// and the read-only attribute are read and set by path.
//
// Failure: every call answers success or failure; on failure *error (when given) receives the
// system error number (errno) and a message. Nothing throws (but for std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

enum class FileAccess : std::uint8_t { Read, ReadWrite };

enum class FileCreation : std::uint8_t {
  OpenExisting,  // fails when the file is missing
  OpenAlways,    // creates the file when missing, else opens it as it is
  CreateAlways,  // creates the file, or empties an existing one
};

enum class FileShare : std::uint8_t { DenyNone, DenyWrite, Exclusive };

struct FileError {
  int Code = 0;         // errno-style number; 0 when there is none
  std::string Message;  // the system's text for it, or a more specific one
};

// Fills *error (when given) with Code and Message, or the system's text for Code when Message
// is empty; answers false, for the failure paths of the file calls.
bool FailWith(FileError* error, int code, std::string message = {});

// Opens path; answers the handle or kNoFile. New files get mode 0666 less the umask.
FileHandle OpenFile(const std::string& path, FileAccess access, FileCreation creation,
                    FileShare share, FileError* error = nullptr);
bool CloseFile(FileHandle file, FileError* error = nullptr);

// Reads up to count bytes at offset; *done receives the number read (less than count only at
// the end of the file).
bool ReadFileAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                std::size_t* done, FileError* error = nullptr);
// Writes all count bytes at offset (a write beyond the end leaves zeros in the gap).
bool WriteFileAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count,
                 FileError* error = nullptr);

bool GetFileSize(FileHandle file, std::uint64_t* size, FileError* error = nullptr);
// Cuts or extends (with zeros) the file to size bytes.
bool SetFileSize(FileHandle file, std::uint64_t size, FileError* error = nullptr);

// True when path names an existing regular file (following links).
bool FileExists(const std::string& path);
// Removes a file; answers success.
bool DeleteFile(const std::string& path, FileError* error = nullptr);

// True when path itself (not what a link points at) is a regular file owned by the effective
// user.
bool IsOwnRegularFile(const std::string& path);

// The system's text for an errno-style number.
std::string SystemErrorMessage(int code);

// Asks the system to back a freshly allocated block with memory now, in one go, instead of one
// page fault per page as it is first written (a large download body that is about to be filled
// completely). Best effort: answers false, and changes nothing, where the system cannot.
bool PrefaultMemory(void* block, std::size_t size);

// ---------------------------------------------------------------------------------------------
// Whole-file writes and file attributes.

// Writes bytes to path so that no reader ever sees a partial file: a new file with a temporary
// name in the target's folder receives the bytes and the permission bits mode (exactly, not
// reduced by the umask), is flushed to the disk (fsync) and renamed over path; the folder is
// flushed too (best effort). On any failure path keeps what it was (also when it was missing)
// and the temporary file is removed. The folder must exist.
// FlushLater skips both flushes: for many files written in a row (an installation), whose
// writer flushes the file systems it wrote to once at the end (FlushFileSystemsOf); until then
// a crash of the machine (not of the program) may lose the new contents.
enum class FileFlush { Now, Later };
bool WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0644,
                     FileError* error = nullptr, FileFlush flush = FileFlush::Now);
// The same with the content written by Fill into the temporary file's handle (in pieces, so a
// large file is never held in memory); Fill may change *mode once it knows the content, and
// answers false with *error set to give up.
bool WriteFileAtomicWith(const std::string& path,
                         const std::function<bool(FileHandle file, unsigned* mode, FileError* error)>& Fill,
                         unsigned mode = 0644, FileError* error = nullptr,
                         FileFlush flush = FileFlush::Now);
// Writes everything the system still holds for the disks (sync).
void FlushFileSystems();
// Writes what the system still holds for the file systems that hold the given paths (syncfs of
// each, once): a path that does not exist stands for the nearest existing folder above it.
// Answers false when one of them could not be flushed (the others still are).
bool FlushFileSystemsOf(const std::vector<std::string>& paths);
// Flushes a file's data (and the size, not its times) to the disk (fdatasync).
bool FlushFile(FileHandle file, FileError* error = nullptr);

// The last-write (modification) time of a file in whole seconds since 1970-01-01 UTC. SetFileTime
// also sets the access time to the same value.
bool GetFileTime(const std::string& path, std::int64_t* unixSeconds, FileError* error = nullptr);
bool SetFileTime(const std::string& path, std::int64_t unixSeconds, FileError* error = nullptr);

// Read-only is the absence of the owner's write permission (the other bits are kept). IsReadOnly
// of a missing file is false.
bool IsReadOnly(const std::string& path);
bool SetReadOnly(const std::string& path, bool readOnly, FileError* error = nullptr);

}  // namespace platform
