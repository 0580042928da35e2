/*
 * Runs the setup server as a child process for tests. The constructor lays out a temporary folder,
 * and Start spawns the server on system-chosen ports and reads the port numbers it prints through
 * a pipe. Stop terminates and reaps the server, and Url and PlainUrl are meaningful only between a
 * successful Start and the next Stop. Requests reads the request log incrementally: requestsRead_
 * is a line cursor that Start sets to the log's current length and that each marker request moves
 * forward. TClosedPort binds a loopback socket without listening, so connections to its port are
 * refused.
 */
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

#include "net/http.h"
#include "net/url.h"
#include "persistence/streams.h"

extern char** environ;

namespace nettest {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ChangedEnvironment;
using testsupport::MsLeft;
using testsupport::Reap;
using testsupport::Spawn;
}  // namespace

TSetupServer::TSetupServer() {
  // All four paths live under the temporary folder. Only the root is created here, so that
  // WriteFile can fill it before Start.
  root_ = dir_.Path() / "root";
  certs_ = dir_.Path() / "certs";
  log_ = dir_.Path() / "server.log";
  requests_ = dir_.Path() / "requests.log";
  fs::create_directories(root_);
}

TSetupServer::~TSetupServer() {
  Stop();
}

void TSetupServer::WriteFile(const std::string& Name, const std::string& Bytes) const {
  fs::path path = root_ / Name;
  // A name with slashes gets its subfolders made first; for example, "a/b.txt" creates root/a.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

bool TSetupServer::Start(const std::vector<std::string>& Args, bool Plain) {
  // Any earlier server is stopped first, so restarting with other Args reuses the same folder and
  // logs.
  Stop();
  failure_.clear();
  {  // lines of an earlier run (a stalled reply is logged when that server stops) are old
    std::ifstream in(requests_);
    // Counting the lines already present makes Requests skip them. A missing log counts as zero
    // lines.
    requestsRead_ = 0;
    for (std::string line; std::getline(in, line);) ++requestsRead_;
  }
  std::vector<std::string> argv = {
      XSETUP_SERVER_PATH, "--root", root_.string(), "--make-cert", certs_.string(), "--port", "0"};
  if (Plain) argv.insert(argv.end(), {"--plain-port", "0"});
  argv.insert(argv.end(), {"--log", requests_.string()});
  argv.insert(argv.end(), Args.begin(), Args.end());
  // The prefix goes in front of the server's path, so a wrapper runs the server.
  argv.insert(argv.begin(), CommandPrefix.begin(), CommandPrefix.end());

  int out[2];
  // O_CLOEXEC keeps the pipe ends out of other children. The write end is handed to Spawn for the
  // server's output.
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
  // The loop reads until enough newline-ended lines have arrived, the server closes its output, or
  // kStartTimeoutMs passes. With Plain it waits for two lines, one port per line.
  while (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) < wanted &&
         MsLeft(deadline) > 0) {
    pollfd fd = {out[0], POLLIN, 0};
    // A poll that times out or is interrupted just rechecks the deadline.
    if (::poll(&fd, 1, MsLeft(deadline)) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  std::istringstream lines(text);
  // Text that is not a number leaves the port at 0, which the check below reports.
  lines >> port_;
  if (Plain) lines >> plainPort_;
  if (port_ <= 0 || (Plain && plainPort_ <= 0)) {
    // Stopping first yields the exit status and a complete log for the failure message.
    int status = Stop();
    failure_ = "the server did not announce its port (output \"" + text + "\", exit status " +
               std::to_string(status) + ", log:\n" + Log() + ")";
    return false;
  }
  return true;
}

int TSetupServer::Stop() {
  if (pid_ <= 0) return -1;
  TQvHTTP::CloseIdleClients();  // the server would wait for their connections to go idle
  ::kill(pid_, SIGTERM);
  int status = Reap(pid_, Clock::now() + std::chrono::milliseconds(kStopTimeoutMs));
  pid_ = -1;
  // Clearing the ports makes Url and PlainUrl name port 0 until the next Start.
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

std::vector<std::string> TSetupServer::Requests() {
  // The cursor is part of the marker path, and each call moves the cursor past its own marker. So
  // a later call's marker, such as "/.requests-marker-4" after four lines, differs from every
  // earlier one.
  const std::string marker = "/.requests-marker-" + std::to_string(requestsRead_);
  // The reply is ignored. Only the line the server logs for this request matters.
  TQvHTTP::Get(Url(marker));
  std::vector<std::string> lines;
  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    lines.clear();
    std::ifstream in(requests_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    auto found = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      // An rfind at position 0 is a prefix test. The trailing space keeps marker 1 from matching a
      // line for marker 12.
      return l.rfind("GET " + marker + " ", 0) == 0;
    });
    if (found != lines.end()) {
      // The new requests are the lines from the cursor up to, but not including, the marker.
      std::vector<std::string> result(
          lines.begin() + static_cast<std::ptrdiff_t>(std::min(requestsRead_, lines.size())),
          found);
      // The cursor moves past the marker, so the marker's line is never reported.
      requestsRead_ = static_cast<size_t>(found - lines.begin()) + 1;
      return result;
    }
    // On time-out the result is one explanatory line rather than an empty list, so a failed
    // comparison shows why.
    if (MsLeft(deadline) <= 0) return {"(no marker in the request log)"};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string QueryEscape(const std::string& Text) {
  return PercentEncoded(Text);
}

TClosedPort::TClosedPort() {
  // Binding port 0 without listen reserves a loopback port that refuses connections. getsockname
  // then reads back the chosen port.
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
