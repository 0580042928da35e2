/*
 * Decides whether only root or the effective user can change each part of an absolute path,
 * walking from "/" one name at a time. Walk queues the names still to visit and keeps a TWalk
 * stack of open folders. Each name is examined relative to the top folder, and a link's target is
 * put ahead of the remaining names. A folder is opened with O_NOFOLLOW and judged through its new
 * descriptor. CheckTrustedPath only checks, while OpenTrustedFolder answers the final folder and
 * makes missing ones when asked.
 */
#include "platform/trustedpath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// Falls back to "user <uid>" when getpwuid finds no entry or an empty name, as in "user 1000 (uid
// 1000)".
std::string OwnerText(unsigned uid) {
  std::string name;
  if (const passwd* pw = ::getpwuid(uid)) name = pw->pw_name ? pw->pw_name : "";
  if (name.empty()) name = "user " + std::to_string(uid);
  return name + " (uid " + std::to_string(uid) + ")";
}

// Keeps only the permission and special bits, in octal with a leading 0: a folder with st_mode
// 040775 gives "0775".
std::string ModeText(unsigned mode) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0%o", mode & 07777);
  return buf;
}

// Why the object st describes is not ours; "" when it is.
std::string Distrust(const struct stat& st) {
  if (S_ISLNK(st.st_mode))
    return TrustedOwner(st.st_uid) ? std::string() : "a link owned by " + OwnerText(st.st_uid);
  if (!TrustedOwner(st.st_uid)) return "owned by " + OwnerText(st.st_uid);
  if (st.st_mode & S_IWOTH) return "writable by others (mode " + ModeText(st.st_mode) + ")";
  if (st.st_mode & S_IWGRP) return "writable by its group (mode " + ModeText(st.st_mode) + ")";
  return {};
}

// Drops empty parts and "." but keeps "..", so "/a//./b/" gives a, b. With front the parts go
// ahead of the names already queued, so a link's target is walked before the rest of the path.
void Split(std::string_view path, std::deque<std::string>* into, bool front) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  if (front)
    into->insert(into->begin(), parts.begin(), parts.end());
  else
    into->insert(into->end(), parts.begin(), parts.end());
}

struct TFolder {
  int fd;
  std::string path;
};

// The walk's open folders, "/" first; closes them all at the end.
class TWalk {
 public:
  ~TWalk() { PopTo(0); }
  bool Start(PathTrust* v) {
    const int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(v, errno, "/", "cannot be opened");
    stack_.push_back({fd, "/"});
    return CheckTop(v);
  }
  int Top() const { return stack_.back().fd; }
  // Joins without a doubled slash when the top is "/".
  std::string Below(const std::string& name) const {
    const std::string& at = stack_.back().path;
    return at == "/" ? "/" + name : at + "/" + name;
  }
  // Never pops "/", so ".." at the root stays there.
  void Up() {
    if (stack_.size() > 1) PopTo(stack_.size() - 1);
  }
  void ToRoot() { PopTo(1); }
  // O_NOFOLLOW keeps a link put under this name since it was examined from being followed, and
  // CheckTop then judges what was actually opened.
  bool Push(const std::string& name, PathTrust* v) {
    const int fd = ::openat(Top(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Fail(v, errno, Below(name), "cannot be opened");
    stack_.push_back({fd, Below(name)});
    return CheckTop(v);
  }
  const std::string& Path() const { return stack_.back().path; }
  // The folder on top opened for reading (the walk keeps its own descriptor).
  int OpenTop() const { return ::openat(Top(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

  static bool Fail(PathTrust* v, int error, const std::string& culprit, const std::string& why) {
    v->Trusted = false;
    v->Error = error;
    v->Culprit = culprit;
    v->Why = why;
    return false;
  }

 private:
  // Checks the open descriptor, not the name, so a rename after the open cannot change what was
  // judged.
  bool CheckTop(PathTrust* v) {
    struct stat st;
    if (::fstat(Top(), &st) != 0) return Fail(v, errno, Path(), "cannot be examined");
    const std::string why = Distrust(st);
    return why.empty() || Fail(v, EPERM, Path(), why);
  }
  void PopTo(size_t size) {
    while (stack_.size() > size) {
      ::close(stack_.back().fd);
      stack_.pop_back();
    }
  }
  std::vector<TFolder> stack_;
};

// Walks Path; with Open, answers the last folder opened for reading (Create: missing folders
// are made with Mode). Without Open answers 0 on success.
int Walk(const std::string& Path, bool Open, bool Create, unsigned Mode, PathTrust* v) {
  *v = PathTrust{};
  if (Path.empty() || Path.front() != '/') {
    TWalk::Fail(v, EINVAL, Path, "not a full path");
    return -1;
  }
  TWalk walk;
  if (!walk.Start(v)) return -1;
  std::deque<std::string> todo;
  Split(Path, &todo, false);
  // Counts links over the whole walk, those inside targets included; the 41st fails with ELOOP.
  int links = 0;
  while (!todo.empty()) {
    const std::string name = todo.front();
    // ".." is resolved on the stack of folders walked, not by the file system.
    if (name == "..") {
      todo.pop_front();
      walk.Up();
      continue;
    }
    struct stat st;
    if (::fstatat(walk.Top(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        TWalk::Fail(v, errno, walk.Below(name), "cannot be examined");
        return -1;
      }
      // A missing part without Create leaves Trusted true but Exists false.
      if (!Create) {
        // The rest does not exist: nobody else controls it while what is above is ours.
        v->Trusted = true;
        if (Open) {
          TWalk::Fail(v, ENOENT, walk.Below(name), "does not exist");
          return -1;
        }
        return 0;
      }
      // EEXIST means someone else made it meanwhile; the name stays queued, so the loop examines
      // and checks it like any other.
      if (::mkdirat(walk.Top(), name.c_str(), Mode) != 0 && errno != EEXIST) {
        TWalk::Fail(v, errno, walk.Below(name), "cannot be made");
        return -1;
      }
      continue;  // examined again: made by us, or by someone else in the meantime
    }
    if (S_ISLNK(st.st_mode)) {
      const std::string why = Distrust(st);
      if (!why.empty()) {
        TWalk::Fail(v, EPERM, walk.Below(name), why);
        return -1;
      }
      if (++links > kMaxLinks) {
        TWalk::Fail(v, ELOOP, walk.Below(name), "too many links");
        return -1;
      }
      // One byte beyond st_size, the link's target length, so a target that grew fills the buffer
      // and fails: st_size 12 gives 13 bytes, and an n of 13 fails. An st_size of 0 uses 4096
      // bytes.
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
      const ssize_t n = ::readlinkat(walk.Top(), name.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
        TWalk::Fail(v, n < 0 ? errno : EIO, walk.Below(name), "cannot be read");
        return -1;
      }
      target.resize(static_cast<size_t>(n));
      todo.pop_front();
      // An absolute target restarts at "/"; a relative one is resolved from the folder holding the
      // link.
      if (target.front() == '/') walk.ToRoot();
      Split(target, &todo, true);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!walk.Push(name, v)) return -1;
      todo.pop_front();
      continue;
    }
    // Anything else ends the path: a file of ours is fine as its last part.
    todo.pop_front();
    if (!todo.empty()) {
      TWalk::Fail(v, ENOTDIR, walk.Below(name), "not a folder");
      return -1;
    }
    const std::string why = Distrust(st);
    if (!why.empty()) {
      TWalk::Fail(v, EPERM, walk.Below(name), why);
      return -1;
    }
    v->Trusted = true;
    v->Exists = true;
    // Open wants a folder, so an existing trusted file still fails with ENOTDIR, with Exists left
    // true.
    if (Open) {
      TWalk::Fail(v, ENOTDIR, walk.Below(name), "not a folder");
      return -1;
    }
    return 0;
  }
  v->Trusted = v->Exists = v->IsFolder = true;
  if (!Open) return 0;
  // Reopens the top folder for reading, since the walk's O_PATH descriptor is closed with the
  // walk; the caller owns the answer.
  const int fd = walk.OpenTop();
  if (fd < 0) TWalk::Fail(v, errno, walk.Path(), "cannot be opened");
  return fd;
}

}  // namespace

std::string PathTrust::Message() const {
  return Trusted ? std::string() : Culprit + " is not trusted: " + Why;
}

bool TrustedOwner(unsigned uid) {
  return uid == 0 || uid == static_cast<unsigned>(::geteuid());
}

PathTrust CheckTrustedPath(const std::string& Path) {
  PathTrust verdict;
  Walk(Path, false, false, 0, &verdict);
  return verdict;
}

int OpenTrustedFolder(const std::string& Path, bool Create, unsigned Mode, PathTrust* Verdict) {
  PathTrust local;
  PathTrust* v = Verdict ? Verdict : &local;
  return Walk(Path, true, Create, Mode, v);
}

}  // namespace platform
