//===- net/programs.h - The setup server and the tools as child processes of a test -*- C++ -*-===//
//
// TSetupServer owns one xsetup-server process on 127.0.0.1 with a fresh root folder and a
// throwaway CA of its own (--make-cert into its folder):
//
//   TSetupServer server;
//   server.WriteFile("description.txt", "<title>T</title>");
//   ASSERT_TRUE(server.Start({"--code", "2"})) << server.Failure();
//   TQvHTTP::SetCAFile(server.CAFile().string());
//   auto stream = TQvHTTP::Get(server.Url("/description.txt"));
//
// Start waits (bounded) for the port lines the server prints; Stop sends SIGTERM, waits
// (bounded) and kills when the server does not end. The destructor stops it, so a failing
// assertion never leaves a server behind; the server also dies with the test process
// (PR_SET_PDEATHSIG). Its standard error (one line per request) is kept in a log file, and its
// request log (--log: "METHOD PATH STATUS BYTES") is read by Requests.
//
// RunProgram runs a program without a shell and collects its exit status and output, killing
// it when it outlives the time-out.
//
// Threads: the test's thread. Failure: Start answers false with Failure() telling why.
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run.h"
#include "support/sandbox.h"

namespace nettest {

constexpr int kStartTimeoutMs = 15000;
constexpr int kStopTimeoutMs = 10000;
using testsupport::kProgramTimeoutMs;
using testsupport::RunProgram;
using testsupport::TProgramResult;

class TSetupServer {
 public:
  TSetupServer();
  ~TSetupServer();
  TSetupServer(const TSetupServer&) = delete;
  TSetupServer& operator=(const TSetupServer&) = delete;

  // The root the server serves (exists before Start).
  const std::filesystem::path& Root() const { return root_; }
  void WriteFile(const std::string& Name, const std::string& Bytes) const;

  // Starts the server with --root, --make-cert, --port 0 and Args; with Plain also a plain
  // HTTP listener. Answers false (Failure() tells why) when it does not announce its port.
  bool Start(const std::vector<std::string>& Args = {}, bool Plain = false);
  // SIGTERM, then a bounded wait; answers the exit status (-1 when it had to be killed).
  int Stop();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // Words put before the server's command (a wrapper such as bwrap); none by default.
  std::vector<std::string> CommandPrefix;

  int Port() const { return port_; }
  int PlainPort() const { return plainPort_; }
  std::string Url(const std::string& Path) const;       // https://127.0.0.1:PORT + Path
  std::string PlainUrl(const std::string& Path) const;  // http://127.0.0.1:PLAINPORT + Path
  std::string DescriptionUrl() const { return Url("/cgi/orvane/orvane.php"); }
  std::filesystem::path CAFile() const { return certs_ / "ca.pem"; }
  std::string Log() const;  // what the server wrote to standard error so far
  // The request log's lines since the last call: makes a marker request (the transport must
  // trust the server's CA) and waits (bounded) until its line is written, so that every
  // request made before it is in; the marker's own line is left out.
  std::vector<std::string> Requests();
  const std::string& Failure() const { return failure_; }

 private:
  testsupport::TempDir dir_;
  std::filesystem::path root_, certs_, log_, requests_;
  size_t requestsRead_ = 0;
  pid_t pid_ = -1;
  int port_ = 0, plainPort_ = 0;
  std::string failure_;
};

// "%XX" for every byte but ASCII letters, digits and "-._~" (for addresses inside a query).
std::string QueryEscape(const std::string& Text);

// A TCP port on 127.0.0.1 that refuses connections while the object lives (bound, never
// listening).
class TClosedPort {
 public:
  TClosedPort();
  ~TClosedPort();
  TClosedPort(const TClosedPort&) = delete;
  TClosedPort& operator=(const TClosedPort&) = delete;
  int Port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace nettest
