#include "net/programs.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace nettest {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(
        env, [&](const std::string& e) { return e.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// fork + execve with standard output and error on the given descriptors and standard input on
// /dev/null. The child dies with this process. Answers the pid, or -1.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd) {
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) return -1;
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(nullFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(nullFd);
  return pid;
}

// Waits for Pid until Deadline; then kills it. Answers its exit status, 128 + signal, or -1
// when it had to be killed.
int Reap(pid_t pid, Clock::time_point deadline) {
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

}  // namespace

TProgramResult RunProgram(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
                          int TimeoutMs) {
  TProgramResult result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  pid_t pid = Spawn(Argv, ChangedEnvironment(Env), out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  if (pid > 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && MsLeft(deadline) > 0) {
      if (::poll(fds, 2, MsLeft(deadline)) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<size_t>(n));
        } else {
          fds[i].fd = -1;
          --open;
        }
      }
    }
    result.exitCode = Reap(pid, deadline);
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

TSetupServer::TSetupServer() {
  root_ = dir_.Path() / "root";
  certs_ = dir_.Path() / "certs";
  log_ = dir_.Path() / "server.log";
  fs::create_directories(root_);
}

TSetupServer::~TSetupServer() {
  Stop();
}

void TSetupServer::WriteFile(const std::string& Name, const std::string& Bytes) const {
  fs::path path = root_ / Name;
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

bool TSetupServer::Start(const std::vector<std::string>& Args, bool Plain) {
  Stop();
  failure_.clear();
  std::vector<std::string> argv = {
      XSETUP_SERVER_PATH, "--root", root_.string(), "--make-cert", certs_.string(), "--port", "0"};
  if (Plain) argv.insert(argv.end(), {"--plain-port", "0"});
  argv.insert(argv.end(), Args.begin(), Args.end());

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    failure_ = "no pipe";
    return false;
  }
  int logFd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = logFd < 0 ? -1 : Spawn(argv, ChangedEnvironment({}), out[1], logFd);
  ::close(out[1]);
  if (logFd >= 0) ::close(logFd);
  if (pid_ <= 0) {
    ::close(out[0]);
    pid_ = -1;
    failure_ = "cannot start " + std::string(XSETUP_SERVER_PATH);
    return false;
  }

  // The ports come as the first lines of its output.
  const size_t wanted = Plain ? 2 : 1;
  std::string text;
  auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < wanted &&
         MsLeft(deadline) > 0) {
    pollfd fd = {out[0], POLLIN, 0};
    if (::poll(&fd, 1, MsLeft(deadline)) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  std::istringstream lines(text);
  lines >> port_;
  if (Plain) lines >> plainPort_;
  if (port_ <= 0 || (Plain && plainPort_ <= 0)) {
    int status = Stop();
    failure_ = "the server did not announce its port (output \"" + text + "\", exit status " +
               std::to_string(status) + ", log:\n" + Log() + ")";
    return false;
  }
  return true;
}

int TSetupServer::Stop() {
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = Reap(pid_, Clock::now() + std::chrono::milliseconds(kStopTimeoutMs));
  pid_ = -1;
  port_ = plainPort_ = 0;
  return status;
}

std::string TSetupServer::Url(const std::string& Path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + Path;
}

std::string TSetupServer::PlainUrl(const std::string& Path) const {
  return "http://127.0.0.1:" + std::to_string(plainPort_) + Path;
}

std::string TSetupServer::Log() const {
  std::ifstream in(log_, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string QueryEscape(const std::string& Text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : Text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

TClosedPort::TClosedPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
    port_ = ntohs(addr.sin_port);
}

TClosedPort::~TClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace nettest
