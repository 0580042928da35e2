/*
 * Implements the platform file calls on POSIX descriptors. Each failure path goes through
 * FailWith, which fills the optional FileError with an errno code and a message. Positioned reads
 * and writes loop over pread and pwrite until the count is done, retrying EINTR. OpenFile opens
 * the file, refuses folders, takes the non-blocking flock and only then truncates.
 * WriteFileAtomicWith fills a hidden temporary file beside the target, sets its mode, optionally
 * fsyncs it and renames it over the target. FlushFileSystemsOf syncs each distinct file system
 * behind a list of paths once.
 */
#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace platform {

bool FailWith(FileError* error, int code, std::string message) {
  if (error) {
    error->Code = code;
    error->Message = message.empty() ? SystemErrorMessage(code) : std::move(message);
  }
  return false;
}

namespace {

bool Fail(FileError* error, int code, std::string message = {}) {
  return FailWith(error, code, std::move(message));
}

// Reads errno at once, so it must be called before any other system call, close in particular, can
// overwrite it.
bool FailErrno(FileError* error) {
  return Fail(error, errno);
}

// Offsets beyond what off_t holds are refused instead of wrapping.
bool FitsOffset(std::uint64_t offset, std::size_t count) {
  // Comparing against kMax - offset avoids overflowing the sum: offset kMax with count 1 is
  // refused, while count 0 is accepted.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMax && count <= kMax - offset;
}

}  // namespace

std::string SystemErrorMessage(int code) {
  char buffer[256];
  // GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("error ") + std::to_string(code);
}

FileHandle OpenFile(const std::string& path, FileAccess access, FileCreation creation,
                    FileShare share, FileError* error) {
  int flags = O_CLOEXEC | (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  if (creation != FileCreation::OpenExisting) flags |= O_CREAT;
  // Only CreateAlways is refused for Read access, before anything touches the disk; OpenAlways
  // with Read may still create the file.
  if (creation == FileCreation::CreateAlways && access != FileAccess::ReadWrite) {
    Fail(error, EINVAL, "Creating a file needs write access");
    return kNoFile;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    FailErrno(error);
    return kNoFile;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    FailErrno(error);
    ::close(fd);
    return kNoFile;
  }
  // A read-only open succeeds on a folder, so folders are refused here.
  if (S_ISDIR(st.st_mode)) {
    Fail(error, EISDIR);
    ::close(fd);
    return kNoFile;
  }
  if (share != FileShare::DenyNone) {
    // LOCK_NB makes a held lock fail at once instead of waiting; EINTR is retried.
    int op = (share == FileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do {
      rc = ::flock(fd, op);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      // errno is saved before close can overwrite it.
      int code = errno;
      ::close(fd);
      if (code == EWOULDBLOCK) {
        Fail(error, code, "The file is in use by another process");
      } else {
        Fail(error, code);
      }
      return kNoFile;
    }
  }
  // Skips the call for an empty file, for example a freshly created one.
  if (creation == FileCreation::CreateAlways && st.st_size != 0) {
    if (::ftruncate(fd, 0) != 0) {
      FailErrno(error);
      ::close(fd);
      return kNoFile;
    }
  }
  return fd;
}

bool CloseFile(FileHandle file, FileError* error) {
  if (file < 0) return Fail(error, EBADF);
  // The descriptor is gone after close whatever it answers; EINTR is not retried.
  if (::close(file) != 0 && errno != EINTR) return FailErrno(error);
  return true;
}

bool ReadFileAt(FileHandle file, std::uint64_t offset, void* buffer, std::size_t count,
                std::size_t* done, FileError* error) {
  // Zeroed first so a caller sees 0 even when the range check fails.
  if (done) *done = 0;
  if (!FitsOffset(offset, count)) return Fail(error, EINVAL);
  auto* p = static_cast<unsigned char*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    // offset + total cannot overflow off_t because FitsOffset checked offset + count.
    ssize_t n = ::pread(file, p + total, count - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (done) *done = total;
      return FailErrno(error);
    }
    // For a 10-byte file, offset 8 and count 5 give *done 2 and success.
    if (n == 0) break;  // end of file
    total += static_cast<std::size_t>(n);
  }
  if (done) *done = total;
  return true;
}

bool WriteFileAt(FileHandle file, std::uint64_t offset, const void* buffer, std::size_t count,
                 FileError* error) {
  if (!FitsOffset(offset, count)) return Fail(error, EINVAL);
  const auto* p = static_cast<const unsigned char*>(buffer);
  std::size_t total = 0;
  while (total < count) {
    ssize_t n = ::pwrite(file, p + total, count - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno(error);
    }
    // A write of zero bytes would loop forever, so it counts as EIO.
    if (n == 0) return Fail(error, EIO);
    total += static_cast<std::size_t>(n);
  }
  return true;
}

bool GetFileSize(FileHandle file, std::uint64_t* size, FileError* error) {
  struct stat st;
  if (::fstat(file, &st) != 0) return FailErrno(error);
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

bool SetFileSize(FileHandle file, std::uint64_t size, FileError* error) {
  if (!FitsOffset(size, 0)) return Fail(error, EINVAL);
  int rc;
  do {
    rc = ::ftruncate(file, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  // FailErrno answers false, so this answers whether ftruncate succeeded.
  return rc == 0 || FailErrno(error);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& path, FileError* error) {
  return ::unlink(path.c_str()) == 0 || FailErrno(error);
}

bool PrefaultMemory(void* block, std::size_t size) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14 and later; older kernels answer EINVAL
#endif
  if (!block || size == 0) return false;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  // Rounds the start up and the end down so that only whole pages inside the block are advised.
  // With 4096-byte pages, a block at 0x1010 of 0x3000 bytes gives 0x2000..0x4000. A block shorter
  // than a page answers false.
  std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
  std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + size) / page * page;
  if (end <= start) return false;
  return ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
}

namespace {

// Examples: "a.txt" gives ".", "/a" gives "/", and "/x/y" gives "/x".
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes a folder's entries (a rename inside it) to the disk; best effort.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool WriteFileAtomic(const std::string& path, std::string_view bytes, unsigned mode,
                     FileError* error, FileFlush flush) {
  return WriteFileAtomicWith(
      path,
      [bytes](FileHandle fd, unsigned*, FileError* writeError) {
        return WriteFileAt(fd, 0, bytes.data(), bytes.size(), writeError);
      },
      mode, error, flush);
}

bool WriteFileAtomicWith(const std::string& path,
                         const std::function<bool(FileHandle file, unsigned* mode, FileError* error)>& Fill,
                         unsigned mode, FileError* error, FileFlush flush) {
  // A trailing slash would leave an empty base name.
  if (path.empty() || path.back() == '/') return Fail(error, EINVAL, "Not a file name: " + path);
  const std::string folder = FolderOf(path);
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name in the same folder, so that the rename never crosses file systems.
  std::string temp = (folder == "/" ? std::string() : folder) + "/." + base + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FailErrno(error);
  auto abandon = [&](int code) {
    ::close(fd);
    ::unlink(temp.c_str());
    return Fail(error, code);
  };
  FileError writeError;
  // A Fill that fails without a code still reports EIO.
  if (!Fill(fd, &mode, &writeError)) return abandon(writeError.Code ? writeError.Code : EIO);
  // Applied after Fill because Fill may have changed mode. fchmod sets the bits exactly, unlike
  // creation, which the umask reduces.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) return abandon(errno);
  if (flush == FileFlush::Now && ::fsync(fd) != 0) return abandon(errno);
  // After close the descriptor is gone, so abandon cannot be used; only the temporary name is
  // removed.
  if (::close(fd) != 0 && errno != EINTR) {
    int code = errno;
    ::unlink(temp.c_str());
    return Fail(error, code);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return Fail(error, code);
  }
  // The folder is synced after the rename so that the new entry itself reaches the disk.
  if (flush == FileFlush::Now) SyncFolder(folder);
  return true;
}

void FlushFileSystems() {
  ::sync();
}

bool FlushFileSystemsOf(const std::vector<std::string>& paths) {
  std::vector<dev_t> done;
  std::vector<std::string> folders;  // each path's folder once (a run names many in a few)
  bool ok = true;
  for (const std::string& path : paths) {
    std::string at = path;
    while (at.size() > 1 && at.back() == '/') at.pop_back();
    // A later path in a folder already seen is skipped, since it lies on a file system already
    // handled.
    if (std::find(folders.begin(), folders.end(), FolderOf(at)) != folders.end()) continue;
    folders.push_back(FolderOf(at));
    struct stat st;
    bool found = false;
    // Climbs to the nearest existing name: a missing "/mnt/new/f" tries "/mnt/new", then "/mnt".
    // Relative names stop at ".".
    for (;;) {
      if (::stat(at.c_str(), &st) == 0) {
        found = true;
        break;
      }
      if (at == "/" || at == ".") break;
      at = FolderOf(at);
    }
    if (!found) {
      ok = false;
      continue;
    }
    if (std::find(done.begin(), done.end(), st.st_dev) != done.end()) continue;
    // O_NONBLOCK keeps open from waiting, for example on a FIFO with no writer.
    int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      ok = false;
      continue;
    }
    // A device is recorded only after a successful syncfs, so a later path on it tries again.
    if (::syncfs(fd) != 0)
      ok = false;
    else
      done.push_back(st.st_dev);
    ::close(fd);
  }
  return ok;
}

bool FlushFile(FileHandle file, FileError* error) {
  return ::fdatasync(file) == 0 || FailErrno(error);
}

bool GetFileTime(const std::string& path, std::int64_t* unixSeconds, FileError* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailErrno(error);
  // The nanoseconds are dropped.
  if (unixSeconds) *unixSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return true;
}

bool SetFileTime(const std::string& path, std::int64_t unixSeconds, FileError* error) {
  // The range check refuses values that time_t cannot hold; where time_t is 64 bits, no value is
  // refused.
  if (unixSeconds < std::numeric_limits<time_t>::min() ||
      unixSeconds > std::numeric_limits<time_t>::max())
    return Fail(error, EINVAL);
  struct timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unixSeconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 || FailErrno(error);
}

bool IsReadOnly(const std::string& path) {
  struct stat st;
  // A missing path answers false because stat fails.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

bool SetReadOnly(const std::string& path, bool readOnly, FileError* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return FailErrno(error);
  // Keeps only the permission and special bits, without the file type, for chmod.
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR)) : (mode | S_IWUSR);
  return ::chmod(path.c_str(), mode) == 0 || FailErrno(error);
}

bool IsOwnRegularFile(const std::string& path) {
  struct stat st {};
  // lstat makes a symbolic link answer false even when it points at the user's own file.
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace platform
