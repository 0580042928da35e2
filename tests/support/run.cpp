/*
 * Runs programs for tests without a shell. ChangedEnvironment builds the child's environment from
 * this process's. Spawn forks and execs with output and error on pipes. RunProgram reads both
 * pipes with poll until they close or the deadline passes, and then Reap collects the exit status
 * or kills the child. One deadline serves reading and reaping, so the time-out bounds the whole
 * run.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace testsupport {

using Clock = std::chrono::steady_clock;

namespace {
std::vector<char*> Pointers(std::vector<std::string>& texts);
}  // namespace

// Past or present deadlines answer 0, so poll is never handed a negative, endless time-out.
int MsLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // For "PATH=/bin" the name is "PATH"; for a bare "LANG", find answers npos and substr keeps
    // the whole text.
    std::string name = change.substr(0, change.find('='));
    // Matching on the name plus "=" keeps "PATHX=..." when "PATH" is changed, and drops any
    // duplicates of the name.
    std::erase_if(
        env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    // Only entries with "=" are added back; a bare name just removes the variable.
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

namespace {
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}
}  // namespace

// fork + execve with standard output and error on the given descriptors and standard input on
// /dev/null. The child dies with this process. Answers the pid, or -1.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd) {
  // The pointer arrays are built before fork, so the child allocates nothing before exec.
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) return -1;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come, so the child
    // leaves at once.
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The pipe ends are close-on-exec, but the copies dup2 makes on 0, 1 and 2 are not, so only
    // these survive execve.
    if (::dup2(nullFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(nullFd);
  // A failed fork answers -1 here as well.
  return pid;
}

// Waits for Pid until Deadline; then kills it. Answers its exit status, 128 + signal, or -1
// when it had to be killed.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TProgramResult RunProgram(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
                          int TimeoutMs) {
  TProgramResult result;
  int out[2], err[2];
  // On a failed pipe, the result keeps exitCode -1 and empty output.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // The parent closes its write ends right after spawning, so read sees end-of-file once the
  // program and anything it started close theirs.
  pid_t pid = Spawn(Argv, ChangedEnvironment(Env), out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid > 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && MsLeft(deadline) > 0) {
      // A failed or empty poll just loops again; the loop condition ends it once the deadline has
      // passed.
      if (::poll(fds, 2, MsLeft(deadline)) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // POLLHUP or POLLERR without data still leads to a read, whose 0 or -1 marks the pipe
        // closed.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        } else {
          // A negative descriptor makes poll skip the entry from now on.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    // Reap waits only for the time left, so a program that closed its output but keeps running is
    // killed at the same deadline.
    result.exitCode = Reap(pid, deadline);
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The condition is checked before the deadline, so one that already holds answers true without
// sleeping.
bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit) {
  const auto deadline = std::chrono::steady_clock::now() + Limit;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport
