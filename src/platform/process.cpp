/*
 * Turns argument vectors into one command line and back (JoinCommandLine quotes, SplitCommandLine
 * undoes it), reads this process's own arguments from /proc/self/cmdline, and starts, waits for
 * and reaps child processes. StartProgram splits its line and hands the vector to
 * StartProgramArgs, which resolves a relative program path and spawns it with TSpawnSetup's file
 * actions and signal attributes. WaitProgram checks the child with a non-blocking waitpid and,
 * between checks, sleeps in poll on a process descriptor and the caller's message queue, calling
 * WhileWaiting after each wake that is not the child's end. Each started child goes to one waiter:
 * WaitProgram or ReapInBackground.
 */
#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/messages.h"

extern char** environ;

namespace platform {

namespace {
// Inner double quotes are doubled; a run of backslashes before a double quote (an inner one or
// the closing one) is doubled too, so that SplitCommandLine reads the backslashes literally.
void AppendQuoted(std::string& line, std::string_view text) {
  line += '"';
  // slashes counts the backslashes since the last other character, since only a run that reaches a
  // double quote needs doubling. Example: a\"b gives "a\\""b" and say "hi" gives "say ""hi""".
  size_t slashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++slashes;
    } else {
      if (c == '"') line.append(slashes, '\\').append(1, '"');
      slashes = 0;
    }
    line += c;
  }
  line.append(slashes, '\\');
  line += '"';
}
}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i > 0) line += ' ';
    // Arguments without space, tab or quote go bare even when they hold backslashes, because
    // backslashes not before a quote stay literal when split.
    bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
    if (!quote) {
      line += a;
      continue;
    }
    // A switch keeps its name bare and quotes only its value, as switches are written by hand.
    size_t eq = i > 0 ? a.find('=') : std::string::npos;
    // The '=' must come before the first space, tab or quote: -d=/home/a b becomes -d="/home/a b",
    // while a b=c is quoted whole. The first argument is never split this way.
    if (eq != std::string::npos && a.find_first_of(" \t\"") > eq) {
      line.append(a, 0, eq + 1);
      AppendQuoted(line, std::string_view(a).substr(eq + 1));
    } else {
      AppendQuoted(line, a);
    }
  }
  return line;
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n) {
      char c = line[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      // A whole run of backslashes is taken at once. Example: three backslashes then a quote give
      // one backslash and a literal quote; two then a quote give one backslash and the quote is
      // left for the next round to toggle quoting.
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Inside quotes a doubled quote is one literal quote and quoting goes on, so "say ""hi"""
        // reads as say "hi".
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      arg += c;
      ++i;
    }
    // Pushed once any non-blank character started the argument, so a bare "" yields an empty
    // argument.
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::string> CommandLineArguments() {
  // The file holds each argument followed by a NUL byte; an unreadable file gives an empty list
  // and GetCommandLine then answers "".
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return {};
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < raw.size()) {
    size_t end = raw.find('\0', start);
    // The final NUL moves start to raw.size() and ends the loop, so no empty argument is added
    // after it, while an empty argument between two NULs is kept.
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string GetCommandLine() {
  return JoinCommandLine(CommandLineArguments());
}

// ---------------------------------------------------------------------------------------------
// Starting programs and waiting for them.

namespace {

// Closes a descriptor when it goes.
class TFd {
 public:
  // A negative descriptor, such as a failed pidfd_open, is held without being closed.
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

class TSpawnSetup {
 public:
  TSpawnSetup() {
    // ok_ is true only when both objects were initialised; a failed attribute init destroys the
    // file actions at once so the destructor never touches either.
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_ && ::posix_spawnattr_init(&attr_) != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      ok_ = false;
    }
  }
  ~TSpawnSetup() {
    if (!ok_) return;
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;

  bool Prepare(const std::string& folder) {
    if (!ok_) return false;
    // The chdir runs in the child before exec, which is why StartProgramArgs makes a relative
    // program path absolute first.
    if (!folder.empty() && ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str()) != 0)
      return false;
    // Closing every descriptor from 3 up leaves only standard input, output and error open in the
    // child.
    if (::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) != 0) return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // The child starts with an empty signal mask and every signal at its default action, whatever
    // the caller blocked or ignored.
    return ::posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
           ::posix_spawnattr_setsigdefault(&attr_, &all) == 0 &&
           ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attr() const { return &attr_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// Whether fd has input now.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero timeout makes this a check that never blocks.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

}  // namespace

bool StartProgramArgs(const std::vector<std::string>& argv, const std::string& WorkingFolder,
                      int* Pid) {
  if (argv.empty() || argv[0].empty()) return false;
  // A relative path is the caller's, not the new working folder's.
  std::string program = argv[0];
  // A path holding a '/' but not starting with one is made absolute against the caller's folder,
  // e.g. bin/tool in /home/u becomes /home/u/bin/tool; a bare name is left for the $PATH search. A
  // failing getcwd answers false.
  if (program[0] != '/' && program.find('/') != std::string::npos) {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    program = std::string(cwd) + "/" + program;
  }
  TSpawnSetup setup;
  if (!setup.Prepare(WorkingFolder)) return false;
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // The vector points into argv's strings, which outlive the spawn call; posix_spawnp's signature
  // wants non-const pointers.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches $PATH only for a name without "/"; the exec's own failure comes back
  // as its result.
  if (::posix_spawnp(&pid, program.c_str(), setup.Actions(), setup.Attr(), args.data(), environ) !=
      0) {
    return false;
  }
  if (Pid) *Pid = pid;
  return true;
}

bool StartProgram(const std::string& CommandLine, const std::string& WorkingFolder,
                  bool /*Minimized*/, int* Pid) {
  return StartProgramArgs(SplitCommandLine(CommandLine), WorkingFolder, Pid);
}

bool WaitProgram(int Pid, int* ExitCode, const std::function<void()>& WhileWaiting) {
  // waitpid reads zero and negative ids as process groups, so only positive ids are accepted.
  if (Pid <= 0) return false;
  // The process's descriptor turns readable when it ends; without one, short ticks notice.
  const TFd process(static_cast<int>(::syscall(SYS_pidfd_open, Pid, 0)));
  const int queue = WhileWaiting ? MessageQueueFd() : -1;
  bool queueBusy = false;  // the caller left its queue readable: do not let it wake us at once
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the end is noticed here at the top of every
    // round, not from poll's result.
    const pid_t ended = ::waitpid(Pid, &status, WNOHANG);
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return false;
    if (ended == Pid) {
      if (ExitCode) {
        *ExitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : 0;
      }
      return true;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (process.Get() >= 0) fds[count++] = {process.Get(), POLLIN, 0};
    const nfds_t queueIndex = count;
    if (queue >= 0 && !queueBusy) fds[count++] = {queue, POLLIN, 0};
    // Example: with a process descriptor and a quiet queue the wait is kWaitTickMs (50 ms); a busy
    // queue or no descriptor gives 10 ms.
    const int timeout = queueBusy ? 10 : process.Get() >= 0 ? kWaitTickMs : 10;
    const int ready = ::poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return false;
    // A readable process descriptor sends the loop straight back to waitpid without calling
    // WhileWaiting; it is always fds[0] when present.
    if (process.Get() >= 0 && ready > 0 && (fds[0].revents & (POLLIN | POLLHUP)) != 0) continue;
    const bool queueWoke = ready > 0 && count > queueIndex && fds[queueIndex].revents != 0;
    if (WhileWaiting) {
      WhileWaiting();
      // If the queue is still readable after WhileWaiting, it is left out of the next poll so it
      // cannot wake poll at once and spin.
      queueBusy = queueWoke && Readable(queue);
    }
  }
}

void ReapInBackground(int Pid) {
  if (Pid <= 0) return;
  try {
    // The thread blocks in waitpid until the child ends, retrying when a signal interrupts it.
    std::thread([Pid] {
      int status = 0;
      while (::waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is reaped when this process ends.
  }
}

int CurrentProcessId() {
  return static_cast<int>(::getpid());
}

}  // namespace platform
