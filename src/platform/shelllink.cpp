#include "platform/shelllink.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr int kRefreshWaitMs = 5000;

// One argument of the Exec key, before the string escaping of the whole value.
std::string ExecArgument(std::string_view arg) {
  std::string out;
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The escaping of a Desktop Entry value of type string.
std::string EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LinkTitle(const std::string& linkPath) {
  size_t slash = linkPath.rfind('/');
  std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool IsDocument(const std::string& target) {
  struct stat st;
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

// The full path of a program found on PATH, or "".
std::string FindOnPath(const std::string& program) {
  const char* path = ::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty()) continue;
    std::string candidate = std::string(dir) + "/" + program;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

}  // namespace

std::string DesktopEntryText(const std::string& linkPath, const std::string& target,
                             const std::string& arguments, const std::string& workingFolder,
                             const std::string& iconLocation, const std::string& description) {
  std::string exec;
  if (IsDocument(target)) exec = "xdg-open ";
  exec += ExecArgument(target);
  for (const std::string& arg : SplitCommandLine(arguments)) {
    exec += ' ';
    exec += ExecArgument(arg);
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeValue(LinkTitle(linkPath)) + "\n";
  if (!description.empty()) text += "Comment=" + EscapeValue(description) + "\n";
  text += "Exec=" + EscapeValue(exec) + "\n";
  if (!workingFolder.empty()) text += "Path=" + EscapeValue(workingFolder) + "\n";
  if (!iconLocation.empty()) text += "Icon=" + EscapeValue(iconLocation) + "\n";
  return text;
}

bool CreateShellLink(const std::string& linkPath, const std::string& target,
                     const std::string& arguments, const std::string& workingFolder,
                     const std::string& iconLocation, const std::string& description,
                     FileError* error) {
  return WriteFileAtomic(
      linkPath,
      DesktopEntryText(linkPath, target, arguments, workingFolder, iconLocation, description), 0755,
      error);
}

void RefreshShellFolders() {
  const std::string folder = XdgDataHome() + "/applications";
  if (!PathExists(folder)) return;
  const std::string program = FindOnPath("update-desktop-database");
  if (program.empty()) return;

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {program, folder};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;

  // Bounded wait: poll for the child's end, then stop it.
  for (int waited = 0; waited < kRefreshWaitMs; waited += 10) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
