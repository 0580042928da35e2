#include "imaging/resample.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "framework/mainthread.h"
#include "imaging/draw.h"
#include "imaging/images.h"
#include "persistence/streams.h"

X_CLASS_IMPL(TXPixWeightMap);
X_CLASS_IMPL(TXRGBMap);
X_CLASS_IMPL(TXByteMap);

namespace {

void RequireMainThread(const char* what) {
  if (!IsMainThread())
    throw EInvalidOperation(std::string(what) + " belongs to the main thread");
}

TXFilterKernel* gCurrentKernel = nullptr;

// Rounds half to even and clamps to 0..255. Clamping first keeps the value far below 2^23, where
// adding and taking away 1.5 * 2^23 rounds to the nearest integer, halves to even.
inline float RoundClamp(float v) {
  v = std::min(std::max(v, 0.0f), 255.0f);
  return (v + 12582912.0f) - 12582912.0f;
}

// The taps of one map laid out per destination pixel: Count[i] taps starting at i * Stride.
struct TTapTable {
  int32_t Stride = 0;
  std::vector<int32_t> Count;
  std::vector<int32_t> Index;
  std::vector<float> Weight;

  explicit TTapTable(const TXPixWeightMap& map) : Stride(map.Size.Y) {
    const size_t n = static_cast<size_t>(map.Size.X);
    Count.assign(map.Counts.begin(), map.Counts.end());
    Index.resize(n * static_cast<size_t>(Stride));
    Weight.resize(n * static_cast<size_t>(Stride));
    for (size_t i = 0; i < n; ++i)
      for (int32_t k = 0; k < Count[i]; ++k) {
        const TXPixWeight& t = map.DataLines[static_cast<size_t>(k)][i];
        Index[i * static_cast<size_t>(Stride) + static_cast<size_t>(k)] = t.Index;
        Weight[i * static_cast<size_t>(Stride) + static_cast<size_t>(k)] = t.Weight;
      }
  }
};

TXRef<IXWeightMapProvider> CachedMap(int32_t dest, int32_t source, TXFilterKernel* kernel) {
  TXRef<IXWeightMapProvider> provider;
  WeightMapCache().Get({{dest, source}, &kernel->ClassType(), kernel->Size}, provider);
  return provider;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Weight maps.

void TXPixWeightMap::SetSize(int32_t X, int32_t Y) {
  inherited::SetSize(X, Y);
  Counts.assign(static_cast<size_t>(std::max(X, 0)), 0);
}

void TXPixWeightMap::DoClear() {
  inherited::DoClear();
  Counts.clear();
}

bool TXPixWeightMap::AssignFrom(TObject* Source) {
  bool done = inherited::AssignFrom(Source);
  if (auto* s = dynamic_cast<TXPixWeightMap*>(Source); done && s) Counts = s->Counts;
  return done;
}

int32_t MirrorIndex(int32_t Position, int32_t Count) {
  int32_t j = Position;
  if (j < 0)
    j = -j;
  else if (j >= Count)
    j = 2 * Count - 1 - j;
  return std::clamp(j, 0, Count - 1);
}

void BuildWeightMap(TXPixWeightMap& Map, int32_t DestCount, int32_t SourceCount, bool Proportional,
                    const TXFilterKernel& Kernel) {
  Map.Clear();
  const int32_t n = DestCount, m = SourceCount;
  if (m < 2 || n < 2) return;
  const float s = Proportional ? static_cast<float>(n) / static_cast<float>(m)
                               : static_cast<float>(n - 1) / static_cast<float>(m - 1);
  const float inv = 1.0f / s;
  const bool reducing = s < 1;
  const float r = reducing ? Kernel.Size * inv : Kernel.Size;
  const float taps = 2.0f * r + 1.0f;
  // A radius that is not a positive number leaves every pixel without taps.
  const int32_t T = (taps >= 1.0f && taps < 1e6f) ? static_cast<int32_t>(std::trunc(taps)) : 0;
  Map.SetSize(n, T);
  if (T == 0) return;
  for (int32_t i = 0; i < n; ++i) {
    const float c = static_cast<float>(i) * inv;
    const auto lo = static_cast<int64_t>(std::floor(c - r));
    const auto hi = static_cast<int64_t>(std::ceil(c + r));
    float sum = 0;
    int32_t& count = Map.Counts[static_cast<size_t>(i)];
    for (int64_t j = lo; j <= hi; ++j) {
      const float d = c - static_cast<float>(j);
      const float w = reducing ? s * Kernel.Evaluate(s * d) : Kernel.Evaluate(d);
      if (w == 0 || count >= T) continue;
      Map.DataLines[static_cast<size_t>(count)][static_cast<size_t>(i)] = {
          MirrorIndex(static_cast<int32_t>(j), m), w};
      ++count;
      sum = sum + w;
    }
    if (sum != 0 && sum != 1) {
      const float f = 1.0f / sum;
      for (int32_t k = 0; k < count; ++k) {
        float& w = Map.DataLines[static_cast<size_t>(k)][static_cast<size_t>(i)].Weight;
        w = w * f;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The cache and the class operations.

TXWeightMapCache& WeightMapCache() {
  RequireMainThread("the weight-map cache");
  static TXWeightMapCache cache(&xFilters::MakeWeightMap, 6);
  return cache;
}

TXFilterKernel* xFilters::CurrentKernel() {
  RequireMainThread("the current kernel");
  return gCurrentKernel;
}

void xFilters::SetCurrentKernel(TXFilterKernel* Kernel) {
  RequireMainThread("the current kernel");
  gCurrentKernel = Kernel;
}

TXRef<IXWeightMapProvider> xFilters::MakeWeightMap(const TXWeightMapKey& Key) {
  TXFilterKernel* kernel = CurrentKernel();
  auto container = MakeRef<TXManagedObjectContainer<TXPixWeightMap>>();
  if (kernel) BuildWeightMap(*container->Content(), Key.Size.X, Key.Size.Y, false, *kernel);
  return TXRef<IXWeightMapProvider>(container.Get());
}

bool xFilters::ResamplePng(const QImage& Source, QImage& Target, int32_t W, int32_t H,
                           TXFilterKernel* Kernel) {
  RequireMainThread("the resampler");
  Target = QImage();
  if (Source.isNull() || W <= 0 || H <= 0 || W > kMaxImageSide || H > kMaxImageSide ||
      int64_t{W} * H > kMaxImagePixels)
    return false;
  Target = QImage(W, H, QImage::Format_ARGB32);
  if (Target.isNull()) return false;
  Target.fill(Qt::transparent);
  const QImage source = Source.format() == QImage::Format_ARGB32
                            ? Source
                            : Source.convertToFormat(QImage::Format_ARGB32);
  const int32_t sw = source.width(), sh = source.height();
  if (!Kernel || sw <= 3 || sh <= 3 || W <= 3 || H <= 3) {
    QPainter painter(&Target);
    painter.drawImage(QRect(0, 0, W, H), source);
    return true;
  }

  // The kernel is current only while this resampling runs.
  struct TKernelScope {
    TXFilterKernel* Previous;
    explicit TKernelScope(TXFilterKernel* k) : Previous(gCurrentKernel) { gCurrentKernel = k; }
    ~TKernelScope() { gCurrentKernel = Previous; }
  } scope(Kernel);
  TXRef<IXWeightMapProvider> hProvider = CachedMap(W, sw, Kernel);
  const TTapTable hTaps(*hProvider->Content());

  // Horizontal pass: each source row into the plane (W x sh, four floats a pixel holding the
  // rounded byte values, in blue, green, red, alpha order).
  const size_t rowFloats = static_cast<size_t>(W) * 4;
  std::vector<float> plane(rowFloats * static_cast<size_t>(sh));
  std::vector<float> line(static_cast<size_t>(sw) * 4);
  for (int32_t y = 0; y < sh; ++y) {
    const uchar* in = source.constScanLine(y);
    for (size_t b = 0; b < line.size(); ++b) line[b] = in[b];
    float* out = plane.data() + rowFloats * static_cast<size_t>(y);
    for (int32_t x = 0; x < W; ++x) {
      const size_t at = static_cast<size_t>(x) * static_cast<size_t>(hTaps.Stride);
      const int32_t* index = hTaps.Index.data() + at;
      const float* weight = hTaps.Weight.data() + at;
      float b = 0, g = 0, r = 0, a = 0;
      for (int32_t k = 0; k < hTaps.Count[static_cast<size_t>(x)]; ++k) {
        const float w = weight[k];
        const float* p = line.data() + static_cast<size_t>(index[k]) * 4;
        b = b + w * p[0];
        g = g + w * p[1];
        r = r + w * p[2];
        a = a + w * p[3];
      }
      float* o = out + static_cast<size_t>(x) * 4;
      o[0] = RoundClamp(b);
      o[1] = RoundClamp(g);
      o[2] = RoundClamp(r);
      o[3] = RoundClamp(a);
    }
  }

  TXRef<IXWeightMapProvider> vProvider = CachedMap(H, sh, Kernel);
  const TTapTable vTaps(*vProvider->Content());

  // Vertical pass, row by row: each destination row is the weighted sum of whole plane rows in
  // tap order, which gives every pixel the same sums as walking its column.
  std::vector<float> acc(rowFloats);
  for (int32_t y = 0; y < H; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(vTaps.Stride);
    for (int32_t k = 0; k < vTaps.Count[static_cast<size_t>(y)]; ++k) {
      const float w = vTaps.Weight[at + static_cast<size_t>(k)];
      const float* row =
          plane.data() + rowFloats * static_cast<size_t>(vTaps.Index[at + static_cast<size_t>(k)]);
      for (size_t i = 0; i < rowFloats; ++i) acc[i] = acc[i] + w * row[i];
    }
    uchar* out = Target.scanLine(y);
    for (size_t i = 0; i < rowFloats; ++i) out[i] = static_cast<uchar>(RoundClamp(acc[i]));
  }
  return true;
}

void xFilters::DrawBitmapScaled(const QImage& Image, QPainter& Canvas, const TXRect& Rect) {
  if (Image.isNull() || Rect.Width() <= 0 || Rect.Height() <= 0) return;
  Canvas.save();
  Canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
  Canvas.drawImage(Rect.ToQRect(), Image);
  Canvas.restore();
}

bool xFilters::DrawPngDataScaled(TStream* Stream, QPainter& Canvas, const TXRect& Rect) {
  if (!Stream) return false;
  auto whole = New<TMemoryStream>();
  if (!whole->LoadFromStream(Stream)) return false;
  const std::string bytes = whole->ToString();
  TXGraphic graphic;
  if (!DecodePicture(kPngClass, bytes, graphic)) return false;
  DrawBitmapScaled(graphic.Image, Canvas, Rect);
  return true;
}
