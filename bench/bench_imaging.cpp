// bench_imaging: the Lanczos resampler against Qt's smooth scaling of the same pictures.
//
// For each size pair, megapixels (source) per second of xFilters::ResamplePng with the
// program-wide kernel (maps cached, as in the program) and of QImage::scaled(...,
// Qt::SmoothTransformation) on the same ARGB32 picture; and a weight-map cache hit against
// building the map. At the end: the ratios (ours / Qt, target >= 0.5 on each reduction).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "framework/mainthread.h"
#include "imaging/kernels.h"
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

void BM_Resample(benchmark::State& state, TCase c) {
  const QImage source = Picture(c.sw, c.sh);
  QImage target;
  for (auto _ : state) {
    xFilters::ResamplePng(source, target, c.w, c.h, LanczosKernel());
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["Mpx_per_s"] =
      benchmark::Counter(double(c.sw) * c.sh * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

void BM_QtSmooth(benchmark::State& state, TCase c) {
  const QImage source = Picture(c.sw, c.sh);
  for (auto _ : state) {
    QImage target = source.scaled(c.w, c.h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["Mpx_per_s"] =
      benchmark::Counter(double(c.sw) * c.sh * state.iterations() / 1e6, benchmark::Counter::kIsRate);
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

  std::printf("\nMedians of %d repetitions, source megapixels per second:\n", kRepetitions);
  for (const TCase& c : kCases) {
    const double ours = reporter.Find("Mpx_per_s", std::string("Resample/") + c.name),
                 qt = reporter.Find("Mpx_per_s", std::string("QtSmooth/") + c.name);
    const bool reduction = c.w < c.sw;
    if (ours > 0 && qt > 0)
      std::printf("  %-18s Lanczos / Qt smooth  %.2f%s  (%.1f vs %.1f Mpx/s)\n", c.name, ours / qt,
                  reduction ? "  (target >= 0.5)" : "", ours, qt);
  }
  const double hit = reporter.Find("items_per_second", "CacheHit"),
               build = reporter.Find("items_per_second", "BuildMap");
  if (hit > 0 && build > 0)
    std::printf("  weight map 48 from 64: cache hit / building  %.1f  (%.0f vs %.0f per second)\n",
                hit / build, hit, build);
  return 0;
}
