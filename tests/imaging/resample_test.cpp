// Kernels, weight maps, the weight-map cache and the two-pass resampler.
#include <gtest/gtest.h>

#include <QPainter>

#include <cmath>
#include <limits>
#include <thread>

#include "imaging/kernels.h"
#include "imaging/passes.h"
#include "imaging/resample.h"

namespace {

// Lanczos kernel with radius 3. The expected values agree with sinc(x)·sinc(x/3): at 0.5 that is
// 0.6366 × 0.9549 = 0.6079, and at 1.5 it is -0.2122 × 0.6366 = -0.1351. The kernel is even in x
// and is zero at the radius and beyond it.
TEST(KernelTest, LanczosEvaluatesTheWindowOfRadiusThree) {
  auto k = New<TXLanczosKernel>();
  ASSERT_EQ(k->Size, 3.0f);
  struct {
    float x, expected, tolerance;
  } cases[] = {{0, 1, 0}, {0.5f, 0.6079f, 1e-4f}, {-0.5f, 0.6079f, 1e-4f},
               {1.5f, -0.1351f, 1e-4f}, {3, 0, 0}, {-3.5f, 0, 0}, {2.999f, 0, 1e-5f}};
  // A tolerance of 0 makes EXPECT_NEAR an exact comparison, so 0 and the ±3 and beyond cases must
  // come out as exact values.
  for (const auto& c : cases) EXPECT_NEAR(k->Evaluate(c.x), c.expected, c.tolerance) << c.x;
  EXPECT_EQ(k->Evaluate(3), 0.0f);  // exactly
  // Whole-number distances inside the radius: tiny, but not zero.
  for (float x : {1.0f, 2.0f, -1.0f, -2.0f}) {
    // Zero crossings inside the radius come back as tiny nonzero floats, so a tap there is not
    // dropped for being exactly zero.
    EXPECT_NE(k->Evaluate(x), 0.0f) << x;
    EXPECT_LT(std::fabs(k->Evaluate(x)), 1e-6f) << x;
  }
}

// Each case uses a fresh kernel. 5 and 4.5 both give 4, and NaN also gives 4. Zero gives 1, while
// 2.5 and -2 are kept as given. Clear always restores the radius to 3.
TEST(KernelTest, SetSizeFollowsTheSizableTableAndThePlainKernelKeepsOne) {
  struct {
    float value, expected;
  } cases[] = {{5, 4}, {4, 4}, {4.5f, 4}, {0, 1}, {2.5f, 2.5f}, {-2, -2},
               {std::numeric_limits<float>::quiet_NaN(), 4}};
  for (const auto& c : cases) {
    auto k = New<TXLanczosKernel>();
    k->SetSize(c.value);
    EXPECT_EQ(k->Size, c.expected) << c.value;
    k->Clear();
    EXPECT_EQ(k->Size, 3.0f);
  }
  // A kernel of the plain base keeps radius 1 whatever it is given, also through Assign.
  struct TBox : TXFilterKernel {
    float Evaluate(float X) const override { return std::fabs(X) < 1 ? 1.0f : 0.0f; }
  };
  auto box = New<TBox>();
  box->SetSize(3);
  EXPECT_EQ(box->Size, 1.0f);
  auto lanczos = New<TXLanczosKernel>();
  lanczos->SetSize(2);
  box->Assign(lanczos.get());
  EXPECT_EQ(box->Size, 1.0f);
  // Assign copies the radius from the source, so the Lanczos kernel takes the box's 1.
  lanczos->Assign(box.get());
  EXPECT_EQ(lanczos->Size, 1.0f);
}

// Taps are stored tap-major. DataLines[k][i] is tap k of destination pixel i, and only the first
// Counts[i] rows are valid for that pixel.
float WeightSum(const TXPixWeightMap& map, int i) {
  float sum = 0;
  for (int k = 0; k < map.Counts[i]; ++k) sum += map.DataLines[k][i].Weight;
  return sum;
}

// The map is sized 4×4 before every build, so these cases also show that a build with a count
// below 2 clears any earlier content.
TEST(WeightMapTest, CountsBelowTwoLeaveTheMapEmpty) {
  auto k = New<TXLanczosKernel>();
  auto map = New<TXPixWeightMap>();
  for (auto [n, m] : {std::pair{1, 10}, {10, 1}, {0, 0}, {-3, 8}, {8, -3}}) {
    map->SetSize(4, 4);
    BuildWeightMap(*map, n, m, false, *k);
    EXPECT_TRUE(map->IsEmpty()) << n << " " << m;
    EXPECT_TRUE(map->Counts.empty());
  }
}

// The start of the line reflects without repeating pixel 0 (-1 → 1). The end repeats the last
// pixel (10 → 9, 11 → 8).
TEST(WeightMapTest, MirrorsBothEndsOfATenPixelLine) {
  struct {
    int position, expected;
  } cases[] = {{-1, 1}, {-2, 2}, {0, 0}, {9, 9}, {10, 9}, {11, 8}, {12, 7}};
  for (const auto& c : cases) EXPECT_EQ(MirrorIndex(c.position, 10), c.expected) << c.position;
  // In a map: enlarging 10 to 19 puts pixel 0's taps at -2..2 (the kernel is 0 at 3), mirrored
  // to 2,1,0,1,2; the last pixel's at 7..11, where the last source pixel repeats.
  auto k = New<TXLanczosKernel>();
  auto map = New<TXPixWeightMap>();
  BuildWeightMap(*map, 19, 10, false, *k);
  ASSERT_EQ(map->Counts[0], 5);
  const int first[] = {2, 1, 0, 1, 2};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(map->DataLines[t][0].Index, first[t]);
  // The last destination pixel (18) maps to source 18·9/18 = 9. Its taps at 7..11 become 7, 8, 9,
  // 9, 8 under MirrorIndex.
  ASSERT_EQ(map->Counts[18], 5);
  const int last[] = {7, 8, 9, 9, 8};
  for (int t = 0; t < 5; ++t) EXPECT_EQ(map->DataLines[t][18].Index, last[t]);
}

TEST(WeightMapTest, Reducing64To48HasRadiusAboutFourAndNineTapsCentredOnTheEnds) {
  auto k = New<TXLanczosKernel>();
  auto map = New<TXPixWeightMap>();
  BuildWeightMap(*map, 48, 64, false, *k);
  // When reducing, the kernel is stretched by 1/s, where s = 47/63 ≈ 0.746. This gives radius 3/s
  // ≈ 4.021.
  const float inv = 1.0f / (47.0f / 63.0f);
  EXPECT_NEAR(3 * inv, 4.021f, 1e-3f);
  ASSERT_EQ(map->Size.X, 48);
  // Map height is trunc(2·4.021 + 1) = trunc(9.04) = 9 taps.
  EXPECT_EQ(map->Size.Y, 9);
  for (int i = 0; i < 48; ++i) {
    EXPECT_LE(map->Counts[i], 9);
    EXPECT_NEAR(WeightSum(*map, i), 1.0f, 1e-6f) << i;
    for (int t = 0; t < map->Counts[i]; ++t) {
      EXPECT_GE(map->DataLines[t][i].Index, 0);
      EXPECT_LT(map->DataLines[t][i].Index, 64);
    }
  }
  // The first and last destination pixels take their largest weight from the line's ends, and
  // their taps are symmetric around them.
  for (auto [i, end] : {std::pair{0, 0}, {47, 63}}) {
    int best = 0;
    for (int t = 1; t < map->Counts[i]; ++t)
      if (map->DataLines[t][i].Weight > map->DataLines[best][i].Weight) best = t;
    EXPECT_EQ(map->DataLines[best][i].Index, end) << i;
    EXPECT_EQ(best, map->Counts[i] / 2) << i;
  }
}

// Each case checks three things: the map height matches trunc(2r + 1), every pixel's weights sum
// to 1, and every index stays in [0, m).
TEST(WeightMapTest, WeightsSumToOneAndStayInsideShortLines) {
  // Also the short lines and the large radius where a single reflection would leave the line.
  struct {
    int n, m;
    float size;
  } cases[] = {{48, 64, 3}, {32, 64, 3}, {16, 64, 3}, {96, 48, 3}, {205, 410, 3}, {2, 2, 3},
               {4, 7, 4},   {5, 2, 3},   {7, 3, 3},   {2, 3, 4},   {3, 2, 4},     {100, 3, 4}};
  auto map = New<TXPixWeightMap>();
  for (const auto& c : cases) {
    auto k = New<TXLanczosKernel>();
    k->SetSize(c.size);
    BuildWeightMap(*map, c.n, c.m, false, *k);
    ASSERT_EQ(map->Size.X, c.n);
    // s = (n-1)/(m-1). Examples: {4,7,4} gives s = 0.5, r = 8, height 17; {100,3,4} enlarges, so r
    // = 4 and height 9; {2,3,4} gives r = 8 over only three source pixels.
    const float s = float(c.n - 1) / float(c.m - 1);
    const float r = s < 1 ? c.size / s : c.size;
    EXPECT_EQ(map->Size.Y, static_cast<int>(std::trunc(2 * r + 1))) << c.n << "/" << c.m;
    for (int i = 0; i < c.n; ++i) {
      EXPECT_LE(map->Counts[i], map->Size.Y);
      EXPECT_NEAR(WeightSum(*map, i), 1.0f, 2e-6f) << c.n << "/" << c.m << " pixel " << i;
      for (int t = 0; t < map->Counts[i]; ++t) {
        EXPECT_GE(map->DataLines[t][i].Index, 0) << c.n << "/" << c.m;
        EXPECT_LT(map->DataLines[t][i].Index, c.m) << c.n << "/" << c.m;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The cache.

struct TCacheFixture {
  // The make function takes the next entry here on each call and advances the clock by it. The
  // stopwatch therefore measures exactly that make time.
  std::vector<int64_t> makeTimes;  // how long each make takes, in order
  int64_t clock = 0;
  size_t made = 0;
  bool timing = false;
  TXObjectCache<TXSize, int> cache{[this](const TXSize& key) {
                                     clock += makeTimes.at(made++);
                                     // The content encodes the key, so {3, 64} yields 3064.
                                     return key.X * 1000 + key.Y;
                                   },
                                   6};
  TCacheFixture() {
    // The cache reads the fake clock instead of real time, which makes its time-based eviction
    // deterministic.
    cache.SetStopwatch([this] { return clock; });
  }
  std::vector<int> Keys() const {
    std::vector<int> keys;
    // Gives the keys in the cache's current entry order.
    for (const auto& e : cache.Entries()) keys.push_back(e.Key.X);
    return keys;
  }
};

TEST(CacheTest, KeepsSixAndReplacesTheSlowestOnlyWhenItTookAtLeastAsLong) {
  TCacheFixture f;
  f.makeTimes = {50, 10, 30, 20, 60, 40,  // six entries
                 70,                      // slower than all: made, answered, not kept
                 55,                      // the slowest cached (60) took longer: replaced
                 55};                     // ties with the slowest cached (55): replaced
  int content = 0;
  for (int key = 1; key <= 6; ++key) EXPECT_FALSE(f.cache.Get({key, 64}, content));
  EXPECT_EQ(f.Keys(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  // A hit returns true and does not call the make function; made stays at 6.
  EXPECT_TRUE(f.cache.Get({3, 64}, content));
  EXPECT_EQ(content, 3064);
  EXPECT_EQ(f.made, 6u);

  // A miss returns false but still fills content.
  EXPECT_FALSE(f.cache.Get({7, 64}, content));
  EXPECT_EQ(content, 7064);
  // Make times in order are 10, 20, 30, 40, 50, 60, so the sorted keys are 2, 4, 3, 6, 1, 5. Key 7
  // took 70, more than 60, so it is not kept.
  EXPECT_EQ(f.Keys(), (std::vector<int>{2, 4, 3, 6, 1, 5}));  // sorted by make time, 7 not kept
  EXPECT_FALSE(f.cache.Get({7, 64}, content));                // made again
  // Key 7 took 55 this time, less than key 5's 60, so it takes the last slot.
  EXPECT_EQ(f.Keys(), (std::vector<int>{2, 4, 3, 6, 1, 7}));  // 5 (60) gave way to 7 (55)
  EXPECT_FALSE(f.cache.Get({8, 64}, content));
  // Key 8 took 55, tying with key 7's 55, and a tie is enough to replace it.
  EXPECT_EQ(f.Keys(), (std::vector<int>{2, 4, 3, 6, 1, 8}));
  EXPECT_EQ(f.made, 9u);
  // Statistics: one retrieval when made, one more per hit.
  EXPECT_EQ(f.cache.Entries()[2].Statistics.fCount, 2);
  // Entry 2 is key 3. Its count is one make plus one hit, and its retrieve time is its make time
  // of 30.
  EXPECT_EQ(f.cache.Entries()[2].Statistics.fRetreiveTime, 30);
  EXPECT_GT(f.cache.Entries()[2].Statistics.fRequestTime, 0);
}

TEST(CacheTest, LoweringTheCapacitySortsAndTrimsAndZeroKeepsEverything) {
  TCacheFixture f;
  f.makeTimes = {50, 10, 30, 20, 60, 40, 1, 1};
  int content = 0;
  for (int key = 1; key <= 6; ++key) f.cache.Get({key, 64}, content);
  // Lowering the capacity sorts by make time and keeps the three fastest: 2 (10), 4 (20) and 3
  // (30).
  f.cache.SetCapacity(3);
  EXPECT_EQ(f.Keys(), (std::vector<int>{2, 4, 3}));
  // Capacity 0 evicts nothing, so 3 + 2 = 5 entries.
  f.cache.SetCapacity(0);
  f.cache.Get({7, 1}, content);
  f.cache.Get({8, 1}, content);
  EXPECT_EQ(f.cache.Count(), 5);
}

TEST(CacheTest, TwoKernelsNeverShareAMap) {
  WeightMapCache().Clear();
  QImage source(20, 20, QImage::Format_ARGB32);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) source.setPixel(x, y, qRgba(x * 12, 255 - y * 12, (x * y) % 256, 200));
  auto k3 = New<TXLanczosKernel>();
  auto k2 = New<TXLanczosKernel>();
  k2->SetSize(2);
  QImage a, b, c;
  // 20×20 to 9×9 needs the (9, 20) map for both the horizontal and vertical pass.
  ASSERT_TRUE(xFilters::ResamplePng(source, a, 9, 9, k3.get()));
  ASSERT_TRUE(xFilters::ResamplePng(source, b, 9, 9, k2.get()));
  EXPECT_NE(a, b);
  EXPECT_EQ(WeightMapCache().Count(), 2);  // (9, 20) for each kernel: both passes share it
  auto k3again = New<TXLanczosKernel>();
  // A new kernel object with the same radius finds the existing entry: the count stays 2 and the
  // output is identical.
  ASSERT_TRUE(xFilters::ResamplePng(source, c, 9, 9, k3again.get()));
  EXPECT_EQ(a, c);
  EXPECT_EQ(WeightMapCache().Count(), 2);
  // The current kernel is null again after ResamplePng returns.
  EXPECT_EQ(xFilters::CurrentKernel(), nullptr);  // current only while a resampling runs
}

TEST(CacheTest, TheProgramWideCacheBelongsToTheMainThread) {
  EXPECT_EQ(WeightMapCache().Capacity(), 6);
  bool threw = false;
  // The cache accessor throws EInvalidOperation when called from any thread but the main one.
  std::thread([&] {
    try {
      WeightMapCache();
    } catch (const EInvalidOperation&) {
      threw = true;
    }
  }).join();
  EXPECT_TRUE(threw);
}

// ---------------------------------------------------------------------------------------------
// The resampler.

// The passes exactly as described, column by column, with separate colour and alpha planes.
QImage ReferenceResample(const QImage& src, int W, int H, const TXFilterKernel& kernel) {
  // The horizontal pass runs first over every source row, into a W × source-height intermediate.
  // The vertical pass reads from that intermediate.
  auto hmap = New<TXPixWeightMap>();
  auto vmap = New<TXPixWeightMap>();
  BuildWeightMap(*hmap, W, src.width(), false, kernel);
  BuildWeightMap(*vmap, H, src.height(), false, kernel);
  auto colour = New<TXRGBMap>();
  auto alpha = New<TXByteMap>();
  colour->SetSize(W, src.height());
  alpha->SetSize(W, src.height());
  // Lanczos lobes can overshoot, so each channel is rounded and clamped to 0..255 after each pass.
  // nearbyint in the default mode rounds halves to even, so 2.5 becomes 2. The resampler must
  // round the same way to match exactly.
  auto round = [](float v) { return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); };
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < W; ++x) {
      float b = 0, g = 0, r = 0, a = 0;
      for (int t = 0; t < hmap->Counts[x]; ++t) {
        const TXPixWeight& p = hmap->DataLines[t][x];
        const QRgb c = src.pixel(p.Index, y);
        // Colour is filtered independently of alpha (not premultiplied). A uniform colour
        // therefore survives varying alpha.
        b += p.Weight * float(qBlue(c));
        g += p.Weight * float(qGreen(c));
        r += p.Weight * float(qRed(c));
        a += p.Weight * float(qAlpha(c));
      }
      colour->DataLines[y][x] = {round(b), round(g), round(r)};
      alpha->DataLines[y][x] = round(a);
    }
  QImage out(W, H, QImage::Format_ARGB32);
  for (int x = 0; x < W; ++x)
    for (int y = 0; y < H; ++y) {
      float b = 0, g = 0, r = 0, a = 0;
      for (int t = 0; t < vmap->Counts[y]; ++t) {
        const TXPixWeight& p = vmap->DataLines[t][y];
        // The second pass reads the intermediate at the source row given by the vertical tap and
        // the destination column x.
        const TXRGBColor& c = colour->DataLines[p.Index][x];
        b += p.Weight * float(c.Blue);
        g += p.Weight * float(c.Green);
        r += p.Weight * float(c.Red);
        a += p.Weight * float(alpha->DataLines[p.Index][x]);
      }
      out.setPixel(x, y, qRgba(round(r), round(g), round(b), round(a)));
    }
  return out;
}

// Red and green vary with position, and blue is a 4-pixel checkerboard of 0 and 255. Unless
// opaque, alpha ramps from 0 at the left to 255 at the right. max(1, w-1) keeps a one-pixel-wide
// image from dividing by zero.
QImage Pattern(int w, int h, bool opaque) {
  QImage img(w, h, QImage::Format_ARGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.setPixel(x, y, qRgba((x * 37 + y * 11) % 256, (x * x + 3 * y) % 256, ((x / 4 + y / 4) % 2) * 255,
                               opaque ? 255 : (x * 255) / std::max(1, w - 1)));
  return img;
}

TEST(ResampleTest, TheCacheFriendlyPassesGiveTheSumsOfTheColumnWalk) {
  // Every version of the passes the processor has, with row counts that are not multiples of
  // four and widths that are not multiples of the vector widths.
  auto k = New<TXLanczosKernel>();
  for (auto wanted : {xpasses::TLevel::Sse2, xpasses::TLevel::Avx, xpasses::TLevel::Avx512}) {
    // SetLevel returns the level actually in effect, which can be lower than the one asked for on
    // this processor.
    const xpasses::TLevel level = xpasses::SetLevel(wanted);
    // The cases mix reductions, enlargements, same-size copies and sides below four.
    for (auto [sw, sh, w, h] : {std::array{64, 64, 48, 48}, {64, 64, 16, 16}, {30, 21, 45, 11},
                                {9, 42, 5, 83}, {13, 7, 13, 7}, {40, 9, 37, 4}}) {
      const QImage src = Pattern(sw, sh, false);
      QImage target;
      ASSERT_TRUE(xFilters::ResamplePng(src, target, w, h, k.get()));
      ASSERT_EQ(target.format(), QImage::Format_ARGB32);
      EXPECT_EQ(target, ReferenceResample(src, w, h, *k))
          << sw << "x" << sh << " -> " << w << "x" << h << " level " << int(level);
    }
  }
  // Asks for the highest level again so later tests are not left at a lower one.
  xpasses::SetLevel(xpasses::TLevel::Avx512);
}

TEST(ResampleTest, OpaqueStaysOpaqueAndAUniformColourStaysWhereAlphaVaries) {
  auto k = New<TXLanczosKernel>();
  QImage target;
  // Constant alpha 255 with weights summing to 1, then clamping, keeps every pixel opaque despite
  // ringing.
  ASSERT_TRUE(xFilters::ResamplePng(Pattern(64, 64, true), target, 23, 37, k.get()));
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) ASSERT_EQ(qAlpha(target.pixel(x, y)), 255) << x << "," << y;

  QImage uniform(40, 40, QImage::Format_ARGB32);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) uniform.setPixel(x, y, qRgba(200, 40, 90, (x % 2) ? 255 : (y * 6) % 256));
  ASSERT_TRUE(xFilters::ResamplePng(uniform, target, 13, 29, k.get()));
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) {
      const QRgb c = target.pixel(x, y);
      ASSERT_EQ(qRgb(qRed(c), qGreen(c), qBlue(c)), qRgb(200, 40, 90)) << x << "," << y;
    }
}

// In each case a side of source or target is 3. The result must equal a QPainter stretch over a
// transparent-filled target, not the two-pass filter.
TEST(ResampleTest, SmallSizesUseThePlainStretchOverATransparentTarget) {
  auto k = New<TXLanczosKernel>();
  struct {
    int sw, sh, w, h;
  } cases[] = {{64, 64, 3, 3}, {3, 64, 16, 16}, {64, 3, 16, 16}, {10, 10, 3, 20}};
  for (const auto& c : cases) {
    const QImage src = Pattern(c.sw, c.sh, false);
    QImage target;
    ASSERT_TRUE(xFilters::ResamplePng(src, target, c.w, c.h, k.get()));
    QImage expected(c.w, c.h, QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    QPainter p(&expected);
    p.drawImage(QRect(0, 0, c.w, c.h), src);
    p.end();
    EXPECT_EQ(target, expected) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h;
  }
}

TEST(ResampleTest, OtherFormatsAreConvertedAndBadTargetsRefused) {
  auto k = New<TXLanczosKernel>();
  const QImage argb = Pattern(32, 32, true);
  QImage target, expected;
  // The opaque ARGB32 result is the baseline.
  ASSERT_TRUE(xFilters::ResamplePng(argb, expected, 20, 20, k.get()));
  for (QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
    // For an opaque picture these formats convert without loss, so the output must be identical to
    // the baseline.
    ASSERT_TRUE(xFilters::ResamplePng(argb.convertToFormat(f), target, 20, 20, k.get()));
    EXPECT_EQ(target, expected) << f;
  }
  QImage indexed = argb.convertToFormat(QImage::Format_Indexed8);
  // Indexed8 loses colours, so its result is compared with the reference run on the converted
  // palette image.
  ASSERT_TRUE(xFilters::ResamplePng(indexed, target, 20, 20, k.get()));
  EXPECT_EQ(target, ReferenceResample(indexed.convertToFormat(QImage::Format_ARGB32), 20, 20, *k));
  // Zero, negative and oversized targets are refused, and the target is left null.
  for (auto [w, h] : {std::pair{0, 5}, {5, -1}, {100000, 2}, {5000, 5000}}) {
    EXPECT_FALSE(xFilters::ResamplePng(argb, target, w, h, k.get())) << w << "x" << h;
    EXPECT_TRUE(target.isNull());
  }
  EXPECT_FALSE(xFilters::ResamplePng(QImage(), target, 5, 5, k.get()));
}

}  // namespace
