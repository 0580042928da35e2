#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/messages.h"

namespace platform {
namespace {

constexpr size_t kMaxFileName = 255;
// How long Create keeps trying while the lock is taken (a probe holds it for an instant):
// 50 times 2 ms.
constexpr int kCreateAttempts = 50;
constexpr auto kCreatePause = std::chrono::milliseconds(2);
// Rounds in all, counting those that met a file removed by its ending holder.
constexpr int kMaxCreateRounds = 100;

bool PlainByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The session's mutex folder, created when missing; "" when it cannot be used.
std::string MutexFolder(bool create) {
  const std::string session = SessionDirectory();
  if (session.empty()) return {};
  const std::string folder = session + "/mutex";
  if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

int OpenLockFile(const std::string& path, bool create) {
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  flags |= create ? O_RDWR | O_CREAT : O_RDONLY;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool Lock(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// Whether path still names the file open as fd (it was not removed or replaced meanwhile).
bool StillNamed(int fd, const std::string& path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

std::string MutexFileName(std::string_view Name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (size_t i = 0; i < Name.size(); ++i) {
    const auto c = static_cast<unsigned char>(Name[i]);
    if (PlainByte(c) && !(i == 0 && c == '.')) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
  }
  if (file.size() > kMaxFileName) return {};
  return file;
}

NamedMutex::NamedMutex(int fd, std::string name, std::string path)
    : fd_(fd), name_(std::move(name)), path_(std::move(path)) {}

NamedMutex::~NamedMutex() {
  // Removed while locked: whoever opened this file meanwhile sees that it is gone once it gets
  // the lock, and starts over with a fresh file.
  if (StillNamed(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::string_view Name) {
  const std::string file = MutexFileName(Name);
  if (file.empty()) return nullptr;
  const std::string folder = MutexFolder(true);
  if (folder.empty()) return nullptr;
  const std::string path = folder + "/" + file;
  int busy = 0;  // times the lock was taken
  for (int round = 0; round < kMaxCreateRounds && busy < kCreateAttempts; ++round) {
    const int fd = OpenLockFile(path, true);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      return nullptr;
    }
    if (!Lock(fd, LOCK_EX)) {
      const int error = errno;
      ::close(fd);
      if (error != EWOULDBLOCK) return nullptr;
      ++busy;  // held, perhaps only by a probe: look again shortly
      std::this_thread::sleep_for(kCreatePause);
      continue;
    }
    // A holder that ended removed the file before we got the lock: start over with a new one.
    if (!StillNamed(fd, path)) {
      ::close(fd);
      continue;
    }
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, std::string(Name), path));
  }
  return nullptr;
}

bool NamedMutexExists(std::string_view Name) {
  const std::string file = MutexFileName(Name);
  if (file.empty()) return false;
  const std::string folder = MutexFolder(false);
  if (folder.empty()) return false;
  const int fd = OpenLockFile(folder + "/" + file, false);
  if (fd < 0) return false;
  const bool held = !Lock(fd, LOCK_SH) && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace platform
