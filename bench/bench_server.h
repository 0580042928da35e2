//===- bench/bench_server.h - The setup server and curl as children of a download benchmark -*- C++
//-*-===//
//
// TBenchServer makes a temporary folder with a root to serve, starts xsetup-server on it as a
// child process (so its memory is not counted in the benchmark's) with a throwaway CA, and
// removes everything again:
//
//   TBenchServer server;
//   WriteBenchFile(server.Root() / "big.pkg", 256 * kMiB, 0);
//   if (!server.Start(&error)) ...
//   TQvHTTP::SetCAFile(server.CA());  ...  server.Url("/big.pkg")
//
// RunCurl runs the curl command (without a shell) for the addresses, each body to /dev/null,
// trusting the server's CA, and answers whether it succeeded, its peak memory and its CPU time.
// StatusKiB reads a "Vm..." line of /proc/self/status; ProcessCpuSeconds is the CPU time of
// this process's threads (user and system), which, unlike wall time, a busy machine does not
// stretch.
//
// FetchEach and CurlEach are the bodies of the benchmarks: ours fetches each address in every
// iteration and holds the bodies until its end (freeing them is not timed), curl's runs one
// command for all addresses; both set the counters bytes_per_second and cpu_s_per_GiB. Timed
// gives a registration the settings the download benchmarks share.
//
// Threads: the benchmark's main thread. Failure: Start answers false with a reason.
//===----------------------------------------------------------------------===//
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_args.h"
#include "framework/objects.h"
#include "persistence/streams.h"

namespace benchsupport {

constexpr int64_t kMiB = 1024 * 1024;

// fork + exec without a shell; standard output to OutFd when given, standard error kept or
// (Quiet) dropped.
inline pid_t StartChild(const std::vector<std::string>& argv, int outFd, bool quiet = false) {
  std::vector<char*> args = CStringArray(argv);
  int nullFd = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (outFd >= 0) dup2(outFd, 1);
    if (nullFd >= 0) dup2(nullFd, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (nullFd >= 0) close(nullFd);
  return pid;
}

// Size bytes of a pattern that depends on Seed, written in pieces of 1 MiB.
inline bool WriteBenchFile(const std::filesystem::path& path, int64_t size, int seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> piece(kMiB);
  for (int64_t i = 0; i < size / kMiB; ++i) {
    for (size_t j = 0; j < piece.size(); ++j)
      piece[j] = static_cast<char>((i * 131 + j * 7 + seed * 17) & 0xFF);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  }
  return static_cast<bool>(out);
}

inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

class TBenchServer {
 public:
  TBenchServer() {
    char tmpl[] = "/tmp/bench-server-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
    if (!dir_.empty()) std::filesystem::create_directories(dir_ / "root");
  }
  ~TBenchServer() { Stop(); }

  std::filesystem::path Root() const { return dir_ / "root"; }
  std::string CA() const { return (dir_ / "certs" / "ca.pem").string(); }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + port_ + path; }

  bool Start(std::string* error) {
    if (dir_.empty()) {
      *error = "no temporary folder";
      return false;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    pid_ = StartChild({XSETUP_SERVER_PATH, "--root", Root().string(), "--make-cert",
                       (dir_ / "certs").string(), "--port", "0"},
                      pipeFds[1], true);
    close(pipeFds[1]);
    char c;
    while (read(pipeFds[0], &c, 1) == 1 && c != '\n') port_ += c;
    close(pipeFds[0]);
    if (pid_ <= 0 || port_.empty()) {
      *error = "the server did not start";
      return false;
    }
    return true;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

  // curl downloading Urls in one command (one connection), every body to /dev/null. Answers
  // whether it succeeded; *PeakKiB receives its peak resident memory, *CpuSeconds its CPU time.
  bool RunCurl(const std::vector<std::string>& urls, long* peakKiB, double* cpuSeconds) const {
    std::vector<std::string> argv = {"curl",      "--silent", "--show-error", "--fail",
                                     "--noproxy", "*",        "--cacert",     CA()};
    for (const std::string& url : urls) argv.insert(argv.end(), {"--output", "/dev/null", url});
    *peakKiB = 0;
    *cpuSeconds = 0;
    return RunMeasured(argv, false, peakKiB, cpuSeconds);
  }

  // What a user does by hand, file after file: `curl -o FILE URL`, the same for FILE.minisig,
  // then `minisign -Vm FILE -p KEY`; into Folder (emptied afterwards). Answers whether every
  // command succeeded; *PeakKiB receives the largest peak of any of them, *CpuSeconds their
  // CPU time together.
  bool RunByHand(const std::vector<std::string>& urls, const std::string& publicKeyFile,
                 const std::filesystem::path& folder, long* peakKiB,
                 double* cpuSeconds) const {
    auto run = [&](const std::vector<std::string>& argv) {
      return RunMeasured(argv, true, peakKiB, cpuSeconds);
    };
    bool ok = true;
    for (const std::string& url : urls) {
      const std::string file = (folder / url.substr(url.rfind('/') + 1)).string();
      for (const auto& [address, target] : {std::pair{url, file},
                                            std::pair{url + ".minisig", file + ".minisig"}})
        ok = ok && run({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*",
                        "--cacert", CA(), "-o", target, address});
      ok = ok && run({"minisign", "-Vm", file, "-p", publicKeyFile, "-q"});
    }
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      std::filesystem::remove(entry.path(), ec);
    return ok;
  }

  // Runs Argv to its end: whether it exited with 0. *PeakKiB becomes the larger of itself and
  // the command's peak resident memory; its CPU time is added to *CpuSeconds.
  static bool RunMeasured(const std::vector<std::string>& argv, bool quiet, long* peakKiB,
                          double* cpuSeconds) {
    pid_t pid = StartChild(argv, -1, quiet);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
      return false;
    *peakKiB = std::max(*peakKiB, usage.ru_maxrss);
    *cpuSeconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return true;
  }

  static double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string port_;
};

inline void SetDownloadCounters(benchmark::State& state, int64_t bytes, double cpuSeconds) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["cpu_s_per_GiB"] =
      cpuSeconds / (static_cast<double>(state.iterations() * bytes) / (1024.0 * kMiB));
}

// Fetch(url, &failure) answers the body, or null with the failure.
template <typename TFetch>
void FetchEach(benchmark::State& state, const std::vector<std::string>& urls, int64_t bytes,
               TFetch fetch) {
  double cpuSeconds = 0;
  for (auto _ : state) {
    const double cpuStart = ProcessCpuSeconds();
    using THeld = decltype(fetch(std::string(), static_cast<std::string*>(nullptr)));
    std::vector<THeld> held;
    int64_t received = 0;
    for (const std::string& url : urls) {
      std::string failure;
      THeld body = fetch(url, &failure);
      if (!body) {
        state.SkipWithError(failure.c_str());
        return;
      }
      received += body->Size();
      held.push_back(std::move(body));
    }
    cpuSeconds += ProcessCpuSeconds() - cpuStart;
    if (received != bytes) {
      state.SkipWithError("the bodies are not complete");
      return;
    }
    // Letting go of the bodies is the caller's work after the downloads.
    state.PauseTiming();
    held.clear();
    state.ResumeTiming();
  }
  SetDownloadCounters(state, bytes, cpuSeconds);
}

inline void CurlEach(benchmark::State& state, const TBenchServer& server,
                     const std::vector<std::string>& urls, int64_t bytes, long* peakKiB) {
  double cpuSeconds = 0;
  for (auto _ : state) {
    long peak = 0;
    double cpu = 0;
    if (!server.RunCurl(urls, &peak, &cpu)) {
      state.SkipWithError("the curl command failed");
      return;
    }
    *peakKiB = std::max(*peakKiB, peak);
    cpuSeconds += cpu;
  }
  SetDownloadCounters(state, bytes, cpuSeconds);
}

// Wall time in milliseconds, fixed counts, aggregates only. Repetitions run in random order
// (InitializeInterleaved), so a change of the machine's load falls on every benchmark alike;
// ratios are taken between the medians.
inline benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* b, int iterations,
                                             int repetitions) {
  return b->UseRealTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations)
      ->Repetitions(repetitions)
      ->DisplayAggregatesOnly(true);
}

}  // namespace benchsupport
