// The HTTP transport against the curl command on the same download, in the same run.
//   Get           TQvHTTP::Get of a 256 MiB file from xsetup-server over loopback HTTPS
//   CurlCommand   `curl -o /dev/null` of the same address, started as a child process
// At the end: the throughput ratio (Get / curl, target >= 0.8) and the process's peak memory
// (VmHWM, target <= 1.1 x the file + 32 MiB: Get keeps the whole body in memory).
//
// The server runs as a child process (so its memory is not counted here), serving a file in a
// temporary folder with a throwaway CA; both clients trust that CA.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench_server.h"
#include "bench_support.h"
#include "net/http.h"
#include "persistence/streams.h"

namespace {

using benchsupport::kMiB;
constexpr int64_t kFileSize = 256 * kMiB;

benchsupport::TBenchServer* server = nullptr;
std::string url;
long curlPeakKiB = 0;

constexpr int kIterations = 2;
constexpr int kRepetitions = 5;

void BM_Get(benchmark::State& state) {
  benchsupport::FetchEach(state, {url}, kFileSize,
                          [](const std::string& url, std::string* failure) {
                            TXOwn<TMemoryStream> body = TQvHTTP::Get(url);
                            if (!body) *failure = "Get failed: " + TQvHTTP::LastFaultText();
                            return body;
                          });
}
BENCHMARK(BM_Get)->Name("Get")->Apply([](auto* b) {
  benchsupport::Timed(b, kIterations, kRepetitions);
});

void BM_CurlCommand(benchmark::State& state) {
  benchsupport::CurlEach(state, *server, {url}, kFileSize, &curlPeakKiB);
}
BENCHMARK(BM_CurlCommand)->Name("CurlCommand")->Apply([](auto* b) {
  benchsupport::Timed(b, kIterations, kRepetitions);
});

}  // namespace

int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(argc, argv);
  ::setenv("no_proxy", "127.0.0.1", 1);
  benchsupport::TBenchServer bench;
  server = &bench;
  std::string error;
  if (!benchsupport::WriteBenchFile(bench.Root() / "big.pkg", kFileSize, 0) ||
      !bench.Start(&error)) {
    std::fprintf(stderr, "bench_http: %s\n",
                 error.empty() ? "cannot write the test file" : error.c_str());
    return 1;
  }
  url = bench.Url("/big.pkg");
  TQvHTTP::SetCAFile(bench.CA());
  const long before = benchsupport::StatusKiB("VmHWM:");
  benchsupport::TCounterReporter reporter(/*MediansOnly=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const long peak = benchsupport::StatusKiB("VmHWM:");
  bench.Stop();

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
  std::printf("  peak memory of the curl command       %.1f MiB\n", curlPeakKiB / 1024.0);
  const double getCpu = reporter.Find("cpu_s_per_GiB", "Get"),
               curlCpu = reporter.Find("cpu_s_per_GiB", "CurlCommand");
  if (getCpu > 0 && curlCpu > 0)
    std::printf("  CPU seconds per GiB: Get %.2f, curl command %.2f\n", getCpu, curlCpu);
  std::printf("  (medians of %d repetitions of %d downloads each, in random order)\n", kRepetitions,
              kIterations);
  benchmark::Shutdown();
  return 0;
}
