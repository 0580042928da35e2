// The session directory: its folders, the registered message table, window description files.
#include "platform/session.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "platform/messages.h"

namespace platform::detail {
namespace {

// Owns one descriptor and closes it on destruction unless it is negative; Release hands ownership
// back, which lets WriteWindowInfo check the result of close itself.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Requires a real directory owned by the effective user with full owner rwx and no group or other
// bits: mode 0755 fails because 0755 & 077 is 055, and 0500 fails the last check.
bool IsPrivateDirectory(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;  // also refuses a symlink (lstat)
  if (st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) != 0) return false;
  return (st.st_mode & 0700) == 0700;
}

// An existing entry (EEXIST) is never changed: it passes only when IsPrivateDirectory accepts it,
// so a foreign or too-open folder is refused.
bool MakePrivateDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken owner bits away; the folder is new and ours, so set them.
    if (::chmod(dir.c_str(), 0700) != 0) return false;
  } else if (errno != EEXIST) {
    return false;
  }
  return IsPrivateDirectory(dir);
}

// Reads with pread from offset 0, so the descriptor's file position neither matters nor moves;
// fails once more than limit bytes have arrived, so a file of exactly limit bytes is still
// accepted.
bool ReadAll(int fd, std::string* out, std::size_t limit) {
  out->clear();
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof(buffer), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<std::size_t>(n));
    offset += n;
    if (out->size() > limit) return false;
  }
}

// Writes at an explicit offset and loops over short writes; a zero-byte write counts as failure so
// the loop cannot spin forever.
bool WriteAll(int fd, const std::string& data, off_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n =
        ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool LockFile(int fd, int operation) {
  for (;;) {
    if (::flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

template <typename T>
bool ParseDecimal(std::string_view text, T* value) {
  // Refuses empty text and leading zeros ("07", while "0" alone passes); from_chars refuses
  // overflow and the end check refuses trailing characters, so "12x" fails.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::size_t kMaxTableBytes = 8 * 1024 * 1024;

}  // namespace

std::string SessionDirectoryPath() {
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  // As root, a runtime folder of another user (sudo -E keeps the variable) is not used.
  struct stat st;
  // Non-root always takes XDG_RUNTIME_DIR; root takes it only when it names a directory owned by
  // root. A relative value is also ignored, falling back to /tmp/tervik-<euid>, e.g.
  // /tmp/tervik-1000.
  const bool ours = ::geteuid() != 0 || (runtime != nullptr && ::lstat(runtime, &st) == 0 &&
                                         S_ISDIR(st.st_mode) && st.st_uid == 0);
  if (runtime != nullptr && runtime[0] == '/' && ours) return std::string(runtime) + "/tervik";
  return "/tmp/tervik-" + std::to_string(::geteuid());
}

bool PrepareSessionDirectory(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') return false;
  // The parent is checked first, so the subfolders are only created inside a folder already known
  // to be private.
  return MakePrivateDirectory(dir) && MakePrivateDirectory(dir + "/win") &&
         MakePrivateDirectory(dir + "/reply");
}

bool SameMessageName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

std::uint32_t RegisterNameInTable(const std::string& tablePath, std::string_view name) {
  if (name.empty() || name.find('\n') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return 0;
  }
  // O_NOFOLLOW refuses a symlink at the table path; the fstat check refuses anything but a regular
  // file of our own.
  FileDescriptor fd(::open(tablePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Get() < 0) return 0;
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
  if (!LockFile(fd.Get(), LOCK_EX)) return 0;  // released by close

  std::string table;
  if (!ReadAll(fd.Get(), &table, kMaxTableBytes)) return 0;
  // Every '\n'-terminated line counts, and so does an unterminated last line: all processes
  // number the lines the same way, even after a torn append.
  std::uint32_t index = 0;
  std::size_t start = 0;
  // Example: table "a\nb\nc" and name "d": lines a, b, c take indexes 0 to 2 without a match,
  // index ends at 3, "\nd\n" is appended at offset 5 and kFirstRegisteredMessage + 3 is returned.
  // An empty line in the middle still takes a number.
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    std::size_t stop = end == std::string::npos ? table.size() : end;
    if (SameMessageName(std::string_view(table).substr(start, stop - start), name)) {
      return kFirstRegisteredMessage + index;
    }
    ++index;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // index equals the line count, which is the new line's offset from kFirstRegisteredMessage; it
  // may not pass kLastRegisteredMessage.
  if (index > kLastRegisteredMessage - kFirstRegisteredMessage) return 0;  // table full
  std::string line;
  // An unterminated last line is closed first so the new name gets a line of its own and keeps the
  // index counted above.
  if (!table.empty() && table.back() != '\n') line.push_back('\n');
  line.append(name);
  line.push_back('\n');
  // Appended at the old end of file while the exclusive lock is still held, so two registrants
  // never claim the same index.
  if (!WriteAll(fd.Get(), line, static_cast<off_t>(table.size()))) return 0;
  return kFirstRegisteredMessage + index;
}

std::string WindowSocketPath(const std::string& session, int pid, std::uint64_t window) {
  return session + "/win/" + std::to_string(pid) + "-" + std::to_string(window) + ".sock";
}

std::string WindowInfoPath(const std::string& session, int pid, std::uint64_t window) {
  return session + "/win/" + std::to_string(pid) + "-" + std::to_string(window) + ".info";
}

std::string ReplySocketPath(const std::string& session, int pid, std::uint32_t thread,
                            std::uint64_t sequence) {
  return session + "/reply/" + std::to_string(pid) + "-" + std::to_string(thread) + "-" +
         std::to_string(sequence) + ".sock";
}

// "12-3.info" gives Pid 12, Window 3. The stem splits at the first dash, so "12-3-4.info" fails on
// the window part; "0-3.info" and "12-0.info" fail the value checks.
bool ParseWindowFileName(std::string_view fileName, WindowFileId* id) {
  constexpr std::string_view kSuffix = ".info";
  if (id == nullptr || fileName.size() <= kSuffix.size() ||
      fileName.substr(fileName.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  std::string_view stem = fileName.substr(0, fileName.size() - kSuffix.size());
  std::size_t dash = stem.find('-');
  if (dash == std::string_view::npos) return false;
  WindowFileId parsed;
  if (!ParseDecimal(stem.substr(0, dash), &parsed.Pid) ||
      !ParseDecimal(stem.substr(dash + 1), &parsed.Window) || parsed.Pid <= 0 ||
      parsed.Window == 0) {
    return false;
  }
  *id = parsed;
  return true;
}

std::vector<WindowFileId> ListWindowFiles(const std::string& session) {
  std::vector<WindowFileId> ids;
  if (session.empty()) return ids;
  DIR* dir = ::opendir((session + "/win").c_str());
  if (dir == nullptr) return ids;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    WindowFileId id;
    // Entries that do not parse, such as ".", "..", sockets and the hidden .tmp files of
    // WriteWindowInfo, are skipped.
    if (ParseWindowFileName(entry->d_name, &id)) ids.push_back(id);
  }
  ::closedir(dir);
  return ids;
}

bool WriteWindowInfo(const std::string& path, const WindowInfo& info) {
  // Example: Pid 42, thread 7, class "Btn", title "OK" gives "42 7 3 2\nBtnOK"; the byte counts
  // let class and title hold spaces or line breaks.
  std::string text = std::to_string(info.Pid) + " " + std::to_string(info.Thread) + " " +
                     std::to_string(info.ClassName.size()) + " " +
                     std::to_string(info.Title.size()) + "\n" + info.ClassName + info.Title;
  if (text.size() > kMaxWindowInfoBytes) return false;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  // The temporary file is a hidden name in the same folder, so rename replaces the description
  // atomically on one file system.
  std::string temp = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".tmp";
  FileDescriptor fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Get() < 0) return false;
  bool written = WriteAll(fd.Get(), text, 0);
  // close is checked on its own because it can report a write error; on any failure the temporary
  // file is removed.
  int closing = ::close(fd.Release());
  if (!written || closing != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool ReadWindowInfo(const std::string& path, WindowInfo* info) {
  if (info == nullptr) return false;
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return false;
  std::string text;
  if (!ReadAll(fd.Get(), &text, kMaxWindowInfoBytes)) return false;
  std::size_t eol = text.find('\n');
  if (eol == std::string::npos) return false;
  std::string_view head = std::string_view(text).substr(0, eol);
  std::string_view fields[4];
  // Exactly four fields: each of the first three must end at a space and the last must have none,
  // so "42 7 3" and "42 7 3 2 9" both fail.
  for (int i = 0; i < 4; ++i) {
    std::size_t space = head.find(' ');
    if ((i < 3) != (space != std::string_view::npos)) return false;
    fields[i] = head.substr(0, space);
    head = i < 3 ? head.substr(space + 1) : std::string_view();
  }
  WindowInfo parsed;
  std::size_t classBytes = 0;
  std::size_t titleBytes = 0;
  if (!ParseDecimal(fields[0], &parsed.Pid) || !ParseDecimal(fields[1], &parsed.Thread) ||
      !ParseDecimal(fields[2], &classBytes) || !ParseDecimal(fields[3], &titleBytes)) {
    return false;
  }
  std::size_t body = text.size() - eol - 1;
  // The counts must cover the body exactly: for "42 7 3 2\nBtnOK" the body is 5 bytes, class 3 and
  // title 2; one extra byte fails.
  if (classBytes > body || titleBytes != body - classBytes) return false;
  parsed.ClassName = text.substr(eol + 1, classBytes);
  parsed.Title = text.substr(eol + 1 + classBytes);
  *info = std::move(parsed);
  return true;
}

void RemoveWindowFiles(const std::string& session, int pid, std::uint64_t window) {
  if (session.empty()) return;
  // The description goes first, so an enumerator never sees a description without a socket
  // for long; both unlinks may fail harmlessly when the files are already gone.
  ::unlink(WindowInfoPath(session, pid, window).c_str());
  ::unlink(WindowSocketPath(session, pid, window).c_str());
  // A description being rewritten when its process died.
  std::string name = std::to_string(pid) + "-" + std::to_string(window) + ".info";
  ::unlink((session + "/win/." + name + ".tmp").c_str());
}

void RemoveStaleReplySockets(const std::string& session) {
  if (session.empty()) return;
  std::string folder = session + "/reply";
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  // Paths are collected and unlinked only after closedir, so the folder is not changed while
  // readdir walks it. Names without a numeric "<pid>-" prefix stay untouched.
  std::vector<std::string> stale;
  for (;;) {
    dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    std::string_view name = entry->d_name;
    std::size_t dash = name.find('-');
    int pid = 0;
    if (dash == std::string_view::npos || !ParseDecimal(name.substr(0, dash), &pid)) continue;
    if (pid > 0 && !ProcessAlive(pid)) stale.push_back(folder + "/" + std::string(name));
  }
  ::closedir(dir);
  for (const std::string& path : stale) ::unlink(path.c_str());
}

bool ProcessAlive(int pid) {
  // kill with 0 or a negative id addresses a process group or every process, so such ids answer
  // false before the call.
  if (pid <= 0) return false;
  // EPERM: a process of another user holds the pid now; ours is gone.
  return ::kill(pid, 0) == 0;
}

}  // namespace platform::detail
