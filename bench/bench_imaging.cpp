// bench_imaging: the Lanczos resampler against Qt's smooth scaling of the same pictures.
//
// For each size pair, megapixels (source) per second of xFilters::ResamplePng with the
// program-wide kernel (maps cached, as in the program) and of QImage::scaled(...,
// Qt::SmoothTransformation) on the same ARGB32 picture, by the clock on the wall (throughput: Qt
// scales large pictures on its worker threads) and by the processor time of the whole process
// (the work, all threads counted); and a weight-map cache hit against building the map. At the
// end: the ratios (ours / Qt, target >= 0.5 on each reduction). TERVIK_RESAMPLE_PASSES=sse2 or
// avx measures a narrower version of the passes than the processor's widest.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/mainthread.h"
#include "imaging/kernels.h"
#include "imaging/passes.h"
#include "imaging/resample.h"
#include "imaging/skin.h"

namespace {

struct TCase {
  const char* name;
  int sw, sh, w, h;
};
const TCase kCases[] = {{"64to48", 64, 64, 48, 48},
                        {"64to32", 64, 64, 32, 32},
                        {"64to16", 64, 64, 16, 16},
                        {"624x410to312x205", 624, 410, 312, 205},
                        {"48to96", 48, 48, 96, 96}};

// A picture like the program's: a symbol for the small sizes, a soft background for the large.
QImage Picture(int w, int h) {
  if (w == h && w <= 64) return DrawMessageSymbol(TXMessageSymbol::msQuestion, w);
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgba((x * 255) / w, (y * 255) / h, ((x ^ y) & 31) * 8, 128 + (x + y) % 128));
  return img;
}

double ProcessSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void Count(benchmark::State& state, const TCase& c, double cpuSeconds) {
  const double mpx = double(c.sw) * c.sh * double(state.iterations()) / 1e6;
  state.counters["Mpx_per_s"] = benchmark::Counter(mpx, benchmark::Counter::kIsRate);
  state.counters["Mpx_per_cpu_s"] = cpuSeconds > 0 ? mpx / cpuSeconds : 0;
}

void BM_Resample(benchmark::State& state, TCase c) {
  const QImage source = Picture(c.sw, c.sh);
  QImage target;
  const double start = ProcessSeconds();
  for (auto _ : state) {
    xFilters::ResamplePng(source, target, c.w, c.h, LanczosKernel());
    benchmark::DoNotOptimize(target.constBits());
  }
  Count(state, c, ProcessSeconds() - start);
}

void BM_QtSmooth(benchmark::State& state, TCase c) {
  const QImage source = Picture(c.sw, c.sh);
  const double start = ProcessSeconds();
  for (auto _ : state) {
    QImage target = source.scaled(c.w, c.h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(target.constBits());
  }
  Count(state, c, ProcessSeconds() - start);
}

void BM_CacheHit(benchmark::State& state) {
  QImage target;
  xFilters::ResamplePng(Picture(64, 64), target, 48, 48, LanczosKernel());  // the map is cached
  const TXWeightMapKey key{{48, 64}, &LanczosKernel()->ClassType(), LanczosKernel()->Size};
  TXRef<IXWeightMapProvider> map;
  for (auto _ : state) {
    WeightMapCache().Get(key, map);
    benchmark::DoNotOptimize(map.Get());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_BuildMap(benchmark::State& state) {
  auto map = New<TXPixWeightMap>();
  for (auto _ : state) {
    BuildWeightMap(*map, 48, 64, false, *LanczosKernel());
    benchmark::DoNotOptimize(map->Counts.data());
  }
  state.SetItemsProcessed(state.iterations());
}

constexpr int kRepetitions = 5;

}  // namespace

int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(argc, argv);
  if (const char* passes = std::getenv("TERVIK_RESAMPLE_PASSES")) {
    const std::string p = passes;
    xpasses::SetLevel(p == "sse2" ? xpasses::TLevel::Sse2 : p == "avx" ? xpasses::TLevel::Avx
                                                                      : xpasses::TLevel::Avx512);
  }
  static const char* const kLevelNames[] = {"SSE2", "AVX", "AVX-512"};
  std::printf("resampler passes: %s\n", kLevelNames[static_cast<int>(xpasses::Level())]);
  for (const TCase& c : kCases) {
    benchmark::RegisterBenchmark((std::string("Resample/") + c.name).c_str(), BM_Resample, c)
        ->Repetitions(kRepetitions)->MinTime(0.2)->UseRealTime();
    benchmark::RegisterBenchmark((std::string("QtSmooth/") + c.name).c_str(), BM_QtSmooth, c)
        ->Repetitions(kRepetitions)->MinTime(0.2)->UseRealTime();
  }
  benchmark::RegisterBenchmark("CacheHit/48x64", BM_CacheHit)->Repetitions(kRepetitions);
  benchmark::RegisterBenchmark("BuildMap/48x64", BM_BuildMap)->Repetitions(kRepetitions);

  benchsupport::TCounterReporter reporter(/*MediansOnly=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nMedians of %d repetitions, source megapixels per second, Lanczos / Qt smooth:\n",
              kRepetitions);
  std::printf("  %-18s %-28s %-28s\n", "", "wall clock (throughput)", "processor time (work)");
  for (const TCase& c : kCases) {
    const double ours = reporter.Find("Mpx_per_s", std::string("Resample/") + c.name),
                 qt = reporter.Find("Mpx_per_s", std::string("QtSmooth/") + c.name),
                 oursCpu = reporter.Find("Mpx_per_cpu_s", std::string("Resample/") + c.name),
                 qtCpu = reporter.Find("Mpx_per_cpu_s", std::string("QtSmooth/") + c.name);
    if (ours > 0 && qt > 0 && oursCpu > 0 && qtCpu > 0)
      std::printf("  %-18s %5.2f (%6.1f vs %6.1f)     %5.2f (%6.1f vs %6.1f)%s\n", c.name, ours / qt,
                  ours, qt, oursCpu / qtCpu, oursCpu, qtCpu,
                  c.w < c.sw ? "  (target >= 0.5)" : "");
  }
  const double hit = reporter.Find("items_per_second", "CacheHit"),
               build = reporter.Find("items_per_second", "BuildMap");
  if (hit > 0 && build > 0)
    std::printf("  weight map 48 from 64: cache hit / building  %.1f  (%.0f vs %.0f per second)\n",
                hit / build, hit, build);
  return 0;
}
