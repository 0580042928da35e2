//===- support/run.h - Programs run by tests, files read and written by tests -*- C++ -*-===//
//
// RunProgram runs a program without a shell (fork + execve, standard input on /dev/null) and
// collects its exit status and output, killing it when it outlives the time-out; the child
// dies with the test process. Spawn and Reap are its parts, for tests that keep a child running
// (a server). ReadFileBytes/WriteFileBytes move whole files.
//
// Threads: the test's thread. Failure: exitCode -1 when the program could not start or was
// killed.
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

constexpr int kProgramTimeoutMs = 60000;

struct TProgramResult {
  int exitCode = -1;  // -1: did not end in time (killed) or could not start
  std::string out, err;
};

// Runs Argv[0] with Argv; Env entries ("NAME=value", or "NAME" to remove) change the inherited
// environment.
TProgramResult RunProgram(const std::vector<std::string>& Argv,
                          const std::vector<std::string>& Env = {},
                          int TimeoutMs = kProgramTimeoutMs);

// Milliseconds left until deadline (0 when past).
int MsLeft(std::chrono::steady_clock::time_point deadline);
// The environment of this process with the changes applied.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& changes);
// fork + execve with standard output and error on the given descriptors; answers the pid or -1.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, int errFd);
// Waits for pid until deadline, then kills it; answers the exit status, 128 + signal, or -1.
int Reap(pid_t pid, std::chrono::steady_clock::time_point deadline);
// Checks Condition every 20 ms until it holds (true) or Limit has passed (false).
bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit);

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace testsupport
