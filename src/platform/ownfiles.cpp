#include "platform/ownfiles.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/trustedpath.h"

namespace platform {

namespace {

bool Fail(FileError* error, int code, std::string message = {}) {
  return FailWith(error, code, std::move(message));
}

std::string OwnerName(uid_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string Describe(const struct stat& st) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return "owner " + OwnerName(st.st_uid) + " (uid " + std::to_string(st.st_uid) + "), mode " +
         mode;
}

// Why an open file is not ours ("" when it is).
std::string NotOurs(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by others";
  return {};
}

bool Lock(int fd, FileShare share, FileError* error) {
  if (share == FileShare::DenyNone) return true;
  int op = (share == FileShare::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return true;
  const int code = errno;
  return Fail(error, code, code == EWOULDBLOCK ? "The file is in use by another process" : "");
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new hidden temporary file beside path (".<name>.tmp-XXXXXX", the name every writer of the
// engine uses, so a cut-off write is found and removed by the same rule); -1 on failure.
int TemporaryBeside(const std::string& path, std::string& temp) {
  const std::string folder = FolderOf(path);
  temp = (folder == "/" ? std::string() : folder) + "/." + BaseOf(path) + ".tmp-XXXXXX";
  return ::mkostemp(temp.data(), O_CLOEXEC);
}

// Copies every byte of in (from its start) to out.
bool CopyBytes(int in, int out, FileError* error) {
  off_t at = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(in, &at, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      return Fail(error, errno);
    break;  // the system cannot copy between these two: by hand
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::pread(in, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(error, errno);
    if (n == 0) return true;
    FileError writeError;
    if (!WriteFileAt(out, static_cast<std::uint64_t>(::lseek(out, 0, SEEK_END)), buffer.data(),
                     static_cast<size_t>(n), &writeError))
      return Fail(error, writeError.Code ? writeError.Code : EIO);
    at += n;
  }
}

// Copies from into the open new file out.
bool CopyInto(const std::string& from, int out, FileError* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return Fail(error, errno);
  const bool ok = CopyBytes(in, out, error);
  ::close(in);
  return ok;
}

bool SetStatus(int fd, const FileStatus& status, FileError* error) {
  if (::fchmod(fd, static_cast<mode_t>(status.Mode & 07777)) != 0) return Fail(error, errno);
  if (::geteuid() == 0) {
    // Root gives the file back to its owner; the mode is set again, as chown clears set-id bits.
    if (::fchown(fd, status.Uid, status.Gid) != 0) return Fail(error, errno);
    if (::fchmod(fd, static_cast<mode_t>(status.Mode & 07777)) != 0) return Fail(error, errno);
  }
  const struct timespec times[2] = {
      {static_cast<time_t>(status.AccessNs / 1000000000), static_cast<long>(status.AccessNs % 1000000000)},
      {static_cast<time_t>(status.WriteNs / 1000000000), static_cast<long>(status.WriteNs % 1000000000)}};
  if (::futimens(fd, times) != 0) return Fail(error, errno);
  return true;
}

}  // namespace

FileHandle OpenOwnFile(const std::string& path, FileAccess access, FileShare share,
                       FileError* error) {
  const int flags =
      O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (access == FileAccess::ReadWrite ? O_RDWR : O_RDONLY);
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    if (code == ELOOP)
      Fail(error, EPERM,
           path + " is not trusted: a symbolic link, " + DescribeOwnerAndMode(path));
    else
      Fail(error, code);
    return kNoFile;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Fail(error, errno);
    ::close(fd);
    return kNoFile;
  }
  if (std::string why = NotOurs(st); !why.empty()) {
    Fail(error, EPERM, path + " is not trusted: " + why + ", " + Describe(st));
    ::close(fd);
    return kNoFile;
  }
  // O_NONBLOCK was only for the open (a FIFO in the file's place must not hang it).
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (!Lock(fd, share, error)) {
    ::close(fd);
    return kNoFile;
  }
  return fd;
}

FileHandle CreateOwnFile(const std::string& path, unsigned mode, FileShare share,
                         FileError* error) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_CLOEXEC | O_NOFOLLOW | O_RDWR | O_CREAT | O_EXCL,
                static_cast<mode_t>(mode & 0777));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(error, errno);
    return kNoFile;
  }
  // The umask may only have taken bits away; the mode asked for is exact.
  if (::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0 || !Lock(fd, share, error)) {
    if (error && error->Code == 0) Fail(error, errno);
    ::close(fd);
    ::unlink(path.c_str());
    return kNoFile;
  }
  return fd;
}

bool ForcePrivateFolder(const std::string& path, FileError* error) {
  std::string at = path;
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  if (at.empty() || at.front() != '/' || at == "/") return Fail(error, EINVAL);
  const size_t slash = at.rfind('/');
  const std::string parent = slash == 0 ? "/" : at.substr(0, slash);
  const std::string name = at.substr(slash + 1);
  if (name == "." || name == "..") return Fail(error, EINVAL);
  // Every folder above is checked from the root down (and made, as ordinary folders of the user,
  // 0755 less the umask, where missing); the private folder is then made and examined relative
  // to the parent that was checked, never through a link.
  PathTrust verdict;
  const int up = OpenTrustedFolder(parent, true, 0755, &verdict);
  if (up < 0) return Fail(error, verdict.Error, verdict.Message());
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closeUp{up};
  if (::mkdirat(up, name.c_str(), 0700) != 0 && errno != EEXIST) return Fail(error, errno);
  struct stat st;
  if (::fstatat(up, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(error, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Fail(error, EPERM,
                at + " is not trusted: " +
                    (S_ISLNK(st.st_mode)  ? std::string("a symbolic link")
                     : S_ISDIR(st.st_mode) ? std::string("owned by another user")
                                           : std::string("not a folder")) +
                    ", " + Describe(st));
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmodat(up, name.c_str(), 0700, 0) != 0)
    return Fail(error, errno);
  return true;
}

bool FlushFolder(const std::string& path, FileError* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(error, errno);
  const bool ok = ::fsync(fd) == 0 || Fail(error, errno);
  ::close(fd);
  return ok;
}

std::string DescribeOwnerAndMode(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return Describe(st);
}

bool GetRegularFileStatus(const std::string& path, FileStatus* status) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (status) {
    status->Mode = static_cast<unsigned>(st.st_mode & 07777);
    status->Uid = st.st_uid;
    status->Gid = st.st_gid;
    status->AccessNs = static_cast<std::int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
    status->WriteNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return true;
}

bool KeepFile(const std::string& path, const std::string& kept, FileStatus* status, bool* linked,
              FileError* error) {
  if (linked) *linked = false;
  if (!GetRegularFileStatus(path, status)) return Fail(error, ENOENT);
  if (::link(path.c_str(), kept.c_str()) == 0) {
    if (linked) *linked = true;
    return true;
  }
  // Another file system, a file system without links, or a file the user may not link: a copy.
  int out = ::open(kept.c_str(), O_CLOEXEC | O_NOFOLLOW | O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (out < 0) return Fail(error, errno);
  const bool ok = CopyInto(path, out, error);
  if (::close(out) != 0 && ok) return Fail(error, errno);
  if (!ok) ::unlink(kept.c_str());
  return ok;
}

bool RestoreFile(const std::string& kept, const std::string& path, const FileStatus& status,
                 FileError* error) {
  struct stat st;
  if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(error, ENOENT);
  const std::string folder = FolderOf(path);
  if (::access(folder.c_str(), F_OK) != 0) {
    for (size_t slash = 1; (slash = folder.find('/', slash)) != std::string::npos; ++slash)
      ::mkdir(folder.substr(0, slash).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
  }
  std::string temp;
  int fd = TemporaryBeside(path, temp);
  if (fd < 0) return Fail(error, errno);
  bool ok = true;
  // A link to the kept file where the file systems agree (the kept file is then no longer
  // needed as such, and goes with the journal), else a copy into the temporary file.
  ::close(fd);
  if (::unlink(temp.c_str()) == 0 && ::link(kept.c_str(), temp.c_str()) == 0) {
    fd = ::open(temp.c_str(), O_CLOEXEC | O_NOFOLLOW | O_RDONLY);
  } else {
    fd = ::open(temp.c_str(), O_CLOEXEC | O_NOFOLLOW | O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ok = fd >= 0 && CopyInto(kept, fd, error);
  }
  if (fd < 0) {
    if (ok) Fail(error, errno);
    ::unlink(temp.c_str());
    return false;
  }
  ok = ok && SetStatus(fd, status, error);
  ::close(fd);
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = Fail(error, errno);
  // A rename between two names of one file (the old file was never replaced) does nothing and
  // leaves the temporary name: it goes too.
  ::unlink(temp.c_str());
  return ok;
}

bool CopyFileReplacing(const std::string& from, const std::string& to, FileError* error) {
  struct stat st;
  if (::stat(from.c_str(), &st) != 0) return Fail(error, errno);
  if (!S_ISREG(st.st_mode)) return Fail(error, EINVAL, from + " is not a file");
  std::string temp;
  int fd = TemporaryBeside(to, temp);
  if (fd < 0) return Fail(error, errno);
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0 || Fail(error, errno);
  ok = ok && CopyBytes(in, fd, error);
  if (in >= 0) ::close(in);
  if (ok && ::fchmod(fd, st.st_mode & 07777) != 0) ok = Fail(error, errno);
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);  // the copy's date: best effort
  }
  if (::close(fd) != 0 && ok) ok = Fail(error, errno);
  if (ok && ::rename(temp.c_str(), to.c_str()) != 0) ok = Fail(error, errno);
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

}  // namespace platform
