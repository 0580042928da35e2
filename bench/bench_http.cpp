// The HTTP transport against the curl command on the same download, in the same run.
//   Get           TQvHTTP::Get of a 256 MiB file from xsetup-server over loopback HTTPS
//   CurlCommand   `curl -o /dev/null` of the same address, started as a child process
// At the end: the throughput ratio (Get / curl, target >= 0.8) and the process's peak memory
// (VmHWM, target <= 1.1 x the file + 32 MiB: Get keeps the whole body in memory).
//
// The server runs as a child process (so its memory is not counted here), serving a file in a
// temporary folder with a throwaway CA; both clients trust that CA.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "net/http.h"
#include "persistence/streams.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kFileSize = 256 * kMiB;

struct TSetup {
  fs::path dir;
  pid_t server = -1;
  std::string url;
  std::string ca;
  long curlPeakKiB = 0;
} setup;

// fork + exec without a shell; standard output to OutFd when given, standard error kept or
// (Quiet) dropped.
pid_t Start(const std::vector<std::string>& argv, int outFd, bool quiet = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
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

bool StartServer(std::string* error) {
  char tmpl[] = "/tmp/bench-http-XXXXXX";
  if (!mkdtemp(tmpl)) {
    *error = "no temporary folder";
    return false;
  }
  setup.dir = tmpl;
  fs::create_directories(setup.dir / "root");
  {
    std::ofstream out(setup.dir / "root" / "big.pkg", std::ios::binary);
    std::vector<char> piece(kMiB);
    for (int64_t i = 0; i < kFileSize / kMiB; ++i) {
      for (size_t j = 0; j < piece.size(); ++j)
        piece[j] = static_cast<char>((i * 131 + j * 7) & 0xFF);
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    if (!out) {
      *error = "cannot write the test file";
      return false;
    }
  }
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  setup.server = Start({XSETUP_SERVER_PATH, "--root", (setup.dir / "root").string(), "--make-cert",
                        (setup.dir / "certs").string(), "--port", "0"},
                       pipeFds[1], true);
  close(pipeFds[1]);
  std::string line;
  char c;
  while (read(pipeFds[0], &c, 1) == 1 && c != '\n') line += c;
  close(pipeFds[0]);
  if (setup.server <= 0 || line.empty()) {
    *error = "the server did not start";
    return false;
  }
  setup.url = "https://127.0.0.1:" + line + "/big.pkg";
  setup.ca = (setup.dir / "certs" / "ca.pem").string();
  TQvHTTP::SetCAFile(setup.ca);
  return true;
}

void StopServer() {
  if (setup.server > 0) {
    kill(setup.server, SIGTERM);
    int status = 0;
    waitpid(setup.server, &status, 0);
  }
  std::error_code ec;
  if (!setup.dir.empty()) fs::remove_all(setup.dir, ec);
}

// kB of a "Vm..." line of /proc/self/status.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

void BM_Get(benchmark::State& state) {
  for (auto _ : state) {
    TXOwn<TMemoryStream> body = TQvHTTP::Get(setup.url);
    if (!body || body->Size() != kFileSize) {
      state.SkipWithError(("Get failed: " + TQvHTTP::LastFaultText()).c_str());
      break;
    }
    // Freeing the body is the caller's work after Get, not part of the download.
    state.PauseTiming();
    body.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
// Repetitions of both run in random order, so a change of the machine's load between them
// falls on both; the ratio is taken between the medians.
constexpr int kIterations = 2;
constexpr int kRepetitions = 5;
BENCHMARK(BM_Get)
    ->Name("Get")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);

void BM_CurlCommand(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = Start({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--cacert",
                       setup.ca, "--output", "/dev/null", setup.url},
                      -1);
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      state.SkipWithError("the curl command failed");
      break;
    }
    setup.curlPeakKiB = std::max(setup.curlPeakKiB, usage.ru_maxrss);
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_CurlCommand)
    ->Name("CurlCommand")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(argc, argv);
  ::setenv("no_proxy", "127.0.0.1", 1);
  std::string error;
  if (!StartServer(&error)) {
    std::fprintf(stderr, "bench_http: %s\n", error.c_str());
    StopServer();
    return 1;
  }
  const long before = StatusKiB("VmHWM:");
  benchsupport::TCounterReporter reporter(/*MediansOnly=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const long peak = StatusKiB("VmHWM:");
  StopServer();

  const double get = reporter.Find("bytes_per_second", "Get"),
               curl = reporter.Find("bytes_per_second", "CurlCommand");
  const double fileMiB = static_cast<double>(kFileSize) / kMiB;
  std::printf("\n%lld MiB over loopback HTTPS:\n", static_cast<long long>(kFileSize / kMiB));
  if (get > 0 && curl > 0)
    std::printf(
        "  throughput ratio (Get / curl command)  %.2f  (target >= 0.8; %.0f vs %.0f MiB/s)\n",
        get / curl, get / kMiB, curl / kMiB);
  std::printf(
      "  peak memory of this process           %.1f MiB  (target <= %.1f; %.1f before the "
      "transfers)\n",
      peak / 1024.0, 1.1 * fileMiB + 32, before / 1024.0);
  std::printf("  peak memory of the curl command       %.1f MiB\n", setup.curlPeakKiB / 1024.0);
  std::printf("  (medians of %d repetitions of %d downloads each, in random order)\n", kRepetitions,
              kIterations);
  benchmark::Shutdown();
  return 0;
}
