// Verified downloads against the curl command fetching the same packages, in the same run.
//   VerifiedFetch  DownloadVerified of four signed 64 MiB packages from xsetup-server over
//                  loopback HTTPS, one after the other, all four held (in their files)
//                  together under one budget (as the download workflow holds them until the
//                  install)
//   PlainFetch     the same four bodies through the transport alone (no signature, no hash)
//   Workflow       the Download page's chain (wizard/workflow.h) without a window: the
//                  description POST, then its one task fetching and verifying the four packages
//                  in turn, until the loading step begins (the packages are not install data,
//                  so loading them fails at once and is not measured)
//   ByHand         what a user does instead: `curl -o FILE URL` and `curl -o FILE.minisig ...`,
//                  then `minisign -Vm FILE -p KEY`, file after file
//   CurlCommand    one `curl` command fetching the same four addresses to /dev/null (the
//                  transport alone against curl alone)
// At the end: the throughput ratios against the work by hand (VerifiedFetch and Workflow,
// target >= 1.5), the process's peak memory (VmHWM, target <= 96 MiB whatever the packages'
// size: they are received into files), and the CPU time per GiB of each (which a busy machine
// does not stretch the way it stretches wall time; the transport's target: <= 1.3x curl's).
//
// The packages are signed in this process with a throwaway key before the server starts; the
// server runs as a child process with a throwaway CA that both clients trust.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "bench_support.h"
#include "locale/lgtable.h"
#include "net/download.h"
#include "persistence/streams.h"
#include "platform/messages.h"
#include "tasks/future.h"
#include "wizard/workflow.h"
#include "framework/mainthread.h"
#include "wizard/installpages.h"

namespace {

using benchsupport::kMiB;
constexpr int kPackages = 4;
constexpr int64_t kPackageSize = 64 * kMiB;
constexpr int64_t kTotal = kPackages * kPackageSize;

benchsupport::TBenchServer* server = nullptr;
TXTrustedKeys keys;
std::vector<std::string> urls;
long curlPeakKiB = 0;

// Writes the packages and their signatures into the server's root; answers the key to trust.
bool PublishPackages(const std::filesystem::path& root, std::string* error) {
  TXSigningPublicKey publicKey;
  TXSigningSecretKey secretKey;
  GenerateSigningKeys(&publicKey, &secretKey);
  for (int i = 0; i < kPackages; ++i) {
    const std::filesystem::path file = root / ("package" + std::to_string(i) + ".pkg");
    if (!benchsupport::WriteBenchFile(file, kPackageSize, i + 1)) {
      *error = "cannot write the packages";
      return false;
    }
    TXFileHash hash;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> piece(kMiB);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0)
      hash.Update(piece.data(), static_cast<size_t>(in.gcount()));
    std::ofstream(file.string() + kSignatureSuffix)
        << FormatSignature(SignFileHash(
               secretKey, hash.Final(),
               "timestamp:0\tfile:" + file.filename().string() + "\thashed", "bench"));
  }
  std::ofstream(root.parent_path() / "bench.pub") << FormatPublicKey(publicKey);
  return TXTrustedKeys::Load({{FormatPublicKey(publicKey)}, {}, {}}, &keys, error);
}

constexpr int kIterations = 1;
constexpr int kRepetitions = 5;

void BM_VerifiedFetch(benchmark::State& state) {
  TXRef<TXDownloadBudget> budget;
  benchsupport::FetchEach(state, urls, kTotal, [&](const std::string& url, std::string* failure) {
    if (url == urls.front()) budget = MakeRef<TXDownloadBudget>();  // one per run of four
    TXDownload d = DownloadVerified(url, keys, {.Budget = budget.Get()});
    *failure = d.Failure;
    return std::move(d.Data);
  });
}
BENCHMARK(BM_VerifiedFetch)->Name("VerifiedFetch")->Apply([](auto* b) {
  benchsupport::Timed(b, kIterations, kRepetitions);
});

// The same four bodies through the transport alone (no signature, no hash, no file: each piece
// is dropped, as curl's to /dev/null): what receiving into a file and verifying add is the
// difference to VerifiedFetch.
void BM_PlainFetch(benchmark::State& state) {
  benchsupport::FetchEach(state, urls, kTotal, [](const std::string& url, std::string* failure) {
    // Every piece seen and dropped, as curl's to /dev/null.
    auto http = New<TQvHTTP>();
    std::shared_ptr<TStream> counted(New<TNullStream>());
    http->Sink = [&counted](const uint8_t* data, size_t size, std::string*) {
      return counted->Write(data, static_cast<int64_t>(size)) == static_cast<int64_t>(size);
    };
    if (!http->Execute(url, nullptr, nullptr) || http->ResponseCode() != 200) {
      *failure = http->FaultText().empty() ? "not status 200" : http->FaultText();
      counted.reset();
    }
    return counted;
  });
}
BENCHMARK(BM_PlainFetch)->Name("PlainFetch")->Apply([](auto* b) {
  benchsupport::Timed(b, kIterations, kRepetitions);
});

// The workflow's host: notes when the loading step begins and whether the work failed.
class TBenchHost : public IXWorkflowHost {
 public:
  bool Loading = false, Failed = false;
  std::chrono::steady_clock::time_point LoadingSince;
  double LoadingCpu = 0;
  std::string LastLog;
  void ShowSubtitle(const std::string&) override {}
  void ShowWorkingText(const std::string& Text) override {
    if (Text != LgWord(workword::Loading) + worktext::Ellipsis) return;
    Loading = true;
    LoadingSince = std::chrono::steady_clock::now();
    LoadingCpu = benchsupport::ProcessCpuSeconds();
  }
  void ShowBar(bool) override {}
  void SetBarMarquee(bool) override {}
  void SetBarPosition(int32_t) override {}
  int32_t Ask(const std::string&, const TXMsgIcon&, const TXClass&) override { return 1; }
  void Publish(const TXWorkflowResult& Result) override {
    if (Result.Reason == TXWorkflowReason::Unreachable ||
        Result.Reason == TXWorkflowReason::BadSignature)
      Failed = true;
  }
  void Log(const std::string& Line) override { LastLog = Line; }
};

void BM_Workflow(benchmark::State& state) {
  TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
  engine->ServerUrl = server->Url("/cgi/orvane/orvane.php");
  engine->AppId = "tervik";
  engine->SetupVersion = "5.1";
  engine->TrustedKeys = keys;
  engine->PerFileSignatures = true;  // the served files are signed one by one
  double cpuSeconds = 0;
  for (auto _ : state) {
    // Timed from the request to the loading step: what follows (the failed loading, freeing the
    // packages) is not the download's.
    const double cpuStart = benchsupport::ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    TBenchHost host;
    {
      TXDownloadWorkflow work(engine.get(), &host);
      work.Start();
      // The main thread's message loop, as the program runs it.
      while (!host.Loading && !host.Failed) {
        platform::TMsg message;
        if (platform::GetMessage(message)) platform::DispatchMessage(message);
      }
      while (QvFuture::RunningTasks() > 0) {
        int code = 0;
        platform::PumpMessages(&code);  // the failed loading asks the program to end: ignored
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (host.Failed) {
      state.SkipWithError(host.LastLog.c_str());
      return;
    }
    cpuSeconds += host.LoadingCpu - cpuStart;
    state.SetIterationTime(std::chrono::duration<double>(host.LoadingSince - start).count());
  }
  benchsupport::SetDownloadCounters(state, kTotal, cpuSeconds);
}
BENCHMARK(BM_Workflow)->Name("Workflow")->Apply([](auto* b) {
  b->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(kIterations)
      ->Repetitions(kRepetitions)
      ->DisplayAggregatesOnly(true);
});

// By hand: curl -o each file and its signature, then minisign -Vm, one file after another.
long byHandPeakKiB = 0;
void BM_ByHand(benchmark::State& state) {
  const std::filesystem::path folder = server->Root().parent_path() / "by-hand";
  std::filesystem::create_directories(folder);
  const std::string key = (server->Root().parent_path() / "bench.pub").string();
  double cpuSeconds = 0;
  for (auto _ : state) {
    double cpu = 0;
    if (!server->RunByHand(urls, key, folder, &byHandPeakKiB, &cpu)) {
      state.SkipWithError("curl or minisign failed");
      return;
    }
    cpuSeconds += cpu;
  }
  benchsupport::SetDownloadCounters(state, kTotal, cpuSeconds);
}
BENCHMARK(BM_ByHand)->Name("ByHand")->Apply([](auto* b) {
  benchsupport::Timed(b, kIterations, kRepetitions);
});

void BM_CurlCommand(benchmark::State& state) {
  benchsupport::CurlEach(state, *server, urls, kTotal, &curlPeakKiB);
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
  if (!PublishPackages(bench.Root(), &error) || !bench.Start(&error)) {
    std::fprintf(stderr, "bench_download: %s\n", error.c_str());
    return 1;
  }
  std::string files;
  for (int i = 0; i < kPackages; ++i) {
    urls.push_back(bench.Url("/package" + std::to_string(i) + ".pkg"));
    files += (i ? ";" : "") + urls.back();
  }
  std::ofstream(bench.Root() / "description.txt") << "<files>" << files << "</files>";
  InitMainThreadDispatch();
  Lg()->AddWord(workword::Loading, "Loading");
  TQvHTTP::SetCAFile(bench.CA());
  const long before = benchsupport::StatusKiB("VmHWM:");
  benchsupport::TCounterReporter reporter(/*MediansOnly=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const long peak = benchsupport::StatusKiB("VmHWM:");
  bench.Stop();

  const double byHand = reporter.Find("bytes_per_second", "ByHand");
  const double workflow = reporter.Find("bytes_per_second", "Workflow");
  const double ours = reporter.Find("bytes_per_second", "VerifiedFetch"),
               plain = reporter.Find("bytes_per_second", "PlainFetch"),
               curl = reporter.Find("bytes_per_second", "CurlCommand");
  const double totalMiB = static_cast<double>(kTotal) / kMiB;
  std::printf("\n%d signed packages of %lld MiB over loopback HTTPS:\n", kPackages,
              static_cast<long long>(kPackageSize / kMiB));
  if (ours > 0 && byHand > 0)
    std::printf(
        "  throughput ratio (verified fetch / curl + minisign by hand)  %.2f  (target >= 1.5; "
        "%.0f vs %.0f MiB/s)\n",
        ours / byHand, ours / kMiB, byHand / kMiB);
  if (workflow > 0 && byHand > 0)
    std::printf(
        "  throughput ratio (download workflow / curl + minisign by hand)  %.2f  (target >= "
        "1.5; %.0f vs %.0f MiB/s)\n",
        workflow / byHand, workflow / kMiB, byHand / kMiB);
  if (ours > 0 && curl > 0)
    std::printf("  throughput ratio (verified fetch / curl to /dev/null)  %.2f\n", ours / curl);
  if (plain > 0 && curl > 0)
    std::printf("  throughput ratio (transport alone / curl command)  %.2f\n", plain / curl);
  const double workflowCpu = reporter.Find("cpu_s_per_GiB", "Workflow");
  if (workflowCpu > 0) std::printf("  CPU seconds per GiB: download workflow %.2f\n", workflowCpu);
  const double oursCpu = reporter.Find("cpu_s_per_GiB", "VerifiedFetch"),
               plainCpu = reporter.Find("cpu_s_per_GiB", "PlainFetch"),
               curlCpu = reporter.Find("cpu_s_per_GiB", "CurlCommand");
  if (oursCpu > 0 && plainCpu > 0 && curlCpu > 0)
    std::printf(
        "  CPU seconds per GiB: verified fetch %.2f (hash included), transport alone %.2f "
        "(%.2fx curl's, target <= 1.3), curl command %.2f, by hand %.2f\n",
        oursCpu, plainCpu, plainCpu / curlCpu, curlCpu,
        reporter.Find("cpu_s_per_GiB", "ByHand"));
  std::printf(
      "  peak memory of this process                      %.1f MiB  (target <= 96, whatever "
      "the size; %.1f before the downloads; the packages: %.0f MiB)\n",
      peak / 1024.0, before / 1024.0, totalMiB);
  std::printf("  peak memory of curl or minisign by hand          %.1f MiB\n",
              byHandPeakKiB / 1024.0);
  std::printf("  peak memory of the curl command                  %.1f MiB\n",
              curlPeakKiB / 1024.0);
  std::printf("  (medians of %d repetitions, in random order)\n", kRepetitions);
  benchmark::Shutdown();
  return 0;
}
