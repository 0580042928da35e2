/*
 * Finds and checks the private download folder and makes temporary files in it that have no name
 * or lose their name at once, with a memfd as an in-memory choice. OpenPrivateTempFile tries
 * O_TMPFILE first and falls back to a mkostemps name built from DownloadFilePrefix, so
 * RemoveStaleDownloadFiles can later recognize leftovers through PidOfName and remove those whose
 * process has ended.
 */
#include "platform/tempfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/folders.h"
#include "platform/ownfiles.h"

namespace platform {

namespace {

constexpr std::string_view kSuffix = ".part";

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process id of a name "dl-PID-RANDOM.part", or 0 when the name is not of that form.
long PidOfName(std::string_view name) {
  // Example: dl-1234-aB3x.part gives 1234; dl-12-.part and dl--x.part give 0. At most nine digits
  // are accepted, so strtol cannot overflow a long.
  if (name.substr(0, 3) != "dl-" || name.size() <= 3 + kSuffix.size() ||
      name.substr(name.size() - kSuffix.size()) != kSuffix)
    return 0;
  name.remove_prefix(3);
  name.remove_suffix(kSuffix.size());
  const size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 >= name.size())
    return 0;
  if (!AllDigits(name.substr(0, dash))) return 0;
  for (char c : name.substr(dash + 1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return 0;
  return std::strtol(std::string(name.substr(0, dash)).c_str(), nullptr, 10);
}

bool Running(long pid) {
  // Signal 0 only probes: EPERM means the process exists but belongs to another user, so its file
  // is kept.
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

}  // namespace

std::string XdgCacheHome() {
  const char* v = std::getenv("XDG_CACHE_HOME");
  // A relative or rejected XDG_CACHE_HOME falls back to the home cache; trailing slashes are
  // trimmed, but a lone "/" is kept.
  std::string base =
      v && v[0] == '/' && UsableFromEnvironment(v) ? std::string(v) : HomeFolder() + "/.cache";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

std::string DownloadFolder(std::string* why) {
  // The cache and every folder above it are checked from the root down (ours or root's, open to
  // nobody else, no link of another user); the download folder itself is private (0700), a
  // folder made earlier with a wider mode is narrowed.
  const std::string folder = XdgCacheHome() + "/tervik";
  FileError error;
  if (!ForcePrivateFolder(folder, &error)) {
    if (why)
      *why = error.Message.empty() ? folder + " cannot be made: " + SystemErrorMessage(error.Code)
                                   : error.Message;
    return {};
  }
  return folder;
}

FileHandle OpenPrivateTempFile(const std::string& Folder, FileError* error) {
#ifdef O_TMPFILE
  int fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These errors mean the kernel or file system lacks O_TMPFILE, so a named file is tried; any
  // other error is a real failure.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    FailWith(error, errno, "a temporary file in " + Folder + " cannot be made: " +
                               SystemErrorMessage(errno));
    return kNoFile;
  }
#endif
  std::string name = Folder + "/" + DownloadFilePrefix(static_cast<long>(::getpid())) +
                     "XXXXXX" + std::string(kSuffix);
  // mkostemps replaces the XXXXXX before the .part suffix, whose length it is told, and creates
  // the file exclusively.
  int named = ::mkostemps(name.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  if (named < 0) {
    FailWith(error, errno, "a temporary file in " + Folder + " cannot be made: " +
                               SystemErrorMessage(errno));
    return kNoFile;
  }
  ::fchmod(named, 0600);
  ::unlink(name.c_str());
  return named;
}

FileHandle OpenMemoryFile(const char* Name, FileError* error) {
  const int fd = ::memfd_create(Name, MFD_CLOEXEC);
  if (fd < 0)
    FailWith(error, errno, std::string("a file in memory cannot be made: ") +
                               SystemErrorMessage(errno));
  return fd < 0 ? kNoFile : fd;
}

bool SupportsUnnamedFiles(const std::string& Folder) {
#ifdef O_TMPFILE
  int fd = ::open(Folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  return false;
#endif
}

int RemoveStaleDownloadFiles(const std::string& Folder) {
  if (Folder.empty()) return 0;
  DIR* dir = ::opendir(Folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  const int dirFd = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    // Entries "." and ".." and every foreign name give 0 and are skipped.
    const long pid = PidOfName(entry->d_name);
    if (pid == 0 || Running(pid)) continue;
    struct stat st;
    // AT_SYMLINK_NOFOLLOW inspects a link itself, so the next check rejects it instead of judging
    // what it points to.
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::string DownloadFilePrefix(long Pid) {
  return "dl-" + std::to_string(Pid) + "-";
}

}  // namespace platform
