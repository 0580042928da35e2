#include "imaging/resample.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "framework/mainthread.h"
#include "imaging/draw.h"
#include "imaging/images.h"
#include "imaging/passes.h"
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

#if defined(__SSE2__)
// The same for four floats: the conversion rounds half to even (the default rounding mode).
inline __m128 RoundClamp4(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvtepi32_ps(_mm_cvtps_epi32(v));
}
#endif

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

using xpasses::kRowsAtOnce;

int gLevel = -1;  // -1: the widest the processor has

void BytesToFloats(const uchar* in, float* out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
#endif
  for (; i < count; ++i) out[i] = in[i];
}

// Rows rows of source floats (each lineFloats apart) filtered with the taps into the plane
// (rows rowFloats apart), every channel rounded and clamped.
void HorizontalRows(const TTapTable& taps, const float* lines, size_t lineFloats, int32_t rows,
                    float* out, size_t rowFloats, int32_t W) {
  for (int32_t x = 0; x < W; ++x) {
    const size_t at = static_cast<size_t>(x) * static_cast<size_t>(taps.Stride);
    const int32_t* index = taps.Index.data() + at;
    const float* weight = taps.Weight.data() + at;
    const int32_t count = taps.Count[static_cast<size_t>(x)];
    const size_t pixel = static_cast<size_t>(x) * 4;
#if defined(__SSE2__)
    __m128 acc[kRowsAtOnce];
    for (int32_t r = 0; r < kRowsAtOnce; ++r) acc[r] = _mm_setzero_ps();
    if (rows == kRowsAtOnce) {
      for (int32_t k = 0; k < count; ++k) {
        const __m128 w = _mm_set1_ps(weight[k]);
        const float* p = lines + static_cast<size_t>(index[k]) * 4;
        acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(w, _mm_loadu_ps(p)));
        acc[1] = _mm_add_ps(acc[1], _mm_mul_ps(w, _mm_loadu_ps(p + lineFloats)));
        acc[2] = _mm_add_ps(acc[2], _mm_mul_ps(w, _mm_loadu_ps(p + 2 * lineFloats)));
        acc[3] = _mm_add_ps(acc[3], _mm_mul_ps(w, _mm_loadu_ps(p + 3 * lineFloats)));
      }
    } else {
      for (int32_t k = 0; k < count; ++k) {
        const __m128 w = _mm_set1_ps(weight[k]);
        const float* p = lines + static_cast<size_t>(index[k]) * 4;
        for (int32_t r = 0; r < rows; ++r)
          acc[r] = _mm_add_ps(acc[r], _mm_mul_ps(w, _mm_loadu_ps(p + static_cast<size_t>(r) * lineFloats)));
      }
    }
    for (int32_t r = 0; r < rows; ++r)
      _mm_storeu_ps(out + static_cast<size_t>(r) * rowFloats + pixel, RoundClamp4(acc[r]));
#else
    for (int32_t r = 0; r < rows; ++r) {
      const float* line = lines + static_cast<size_t>(r) * lineFloats;
      float b = 0, g = 0, red = 0, a = 0;
      for (int32_t k = 0; k < count; ++k) {
        const float w = weight[k];
        const float* p = line + static_cast<size_t>(index[k]) * 4;
        b = b + w * p[0];
        g = g + w * p[1];
        red = red + w * p[2];
        a = a + w * p[3];
      }
      float* o = out + static_cast<size_t>(r) * rowFloats + pixel;
      o[0] = RoundClamp(b);
      o[1] = RoundClamp(g);
      o[2] = RoundClamp(red);
      o[3] = RoundClamp(a);
    }
#endif
  }
}

// One destination row: the plane rows of the taps summed in tap order, rounded, clamped, stored.
void VerticalRow(const int32_t* index, const float* weight, int32_t count, const float* plane,
                 size_t rowFloats, uchar* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen floats (four pixels) at a time in four independent sums.
  for (; i + 16 <= rowFloats; i += 16) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
    for (int32_t k = 0; k < count; ++k) {
      const __m128 w = _mm_set1_ps(weight[k]);
      const float* row = plane + rowFloats * static_cast<size_t>(index[k]) + i;
      a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_loadu_ps(row)));
      a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_loadu_ps(row + 4)));
      a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_loadu_ps(row + 8)));
      a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_loadu_ps(row + 12)));
    }
    const __m128i lo = _mm_packs_epi32(_mm_cvtps_epi32(RoundClamp4(a0)), _mm_cvtps_epi32(RoundClamp4(a1)));
    const __m128i hi = _mm_packs_epi32(_mm_cvtps_epi32(RoundClamp4(a2)), _mm_cvtps_epi32(RoundClamp4(a3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  xpasses::VerticalRowTail(index, weight, count, plane, rowFloats, i, out);
}

// The weight map of (dest, source) for the kernel from the program-wide cache, with its taps
// laid out per pixel. The last two layouts are kept with a reference to their map, so a map and
// its layout cannot part while the layout is reused; a new layout replaces the one not used
// last, so the horizontal layout outlives the fetch of the vertical one.
const TTapTable& CachedTaps(int32_t dest, int32_t source, TXFilterKernel* kernel) {
  struct TSlot {
    TXRef<IXWeightMapProvider> Provider;
    std::unique_ptr<TTapTable> Table;
  };
  static TSlot kept[2];
  static int lastUsed = 1;
  TXRef<IXWeightMapProvider> provider;
  WeightMapCache().Get({{dest, source}, &kernel->ClassType(), kernel->Size}, provider);
  for (int i = 0; i < 2; ++i)
    if (kept[i].Provider.Get() == provider.Get()) {
      lastUsed = i;
      return *kept[i].Table;
    }
  lastUsed = 1 - lastUsed;
  TSlot& slot = kept[lastUsed];
  slot.Table = std::make_unique<TTapTable>(*provider->Content());
  slot.Provider = provider;
  return *slot.Table;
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

xpasses::TLevel xpasses::SetLevel(TLevel Wanted) {
  const TLevel widest = HaveAvx512() ? TLevel::Avx512 : HaveAvx() ? TLevel::Avx : TLevel::Sse2;
  gLevel = static_cast<int>(std::min(Wanted, widest));
  return static_cast<TLevel>(gLevel);
}

void xpasses::VerticalRowTail(const int32_t* Index, const float* Weight, int32_t Count,
                              const float* Plane, size_t RowFloats, size_t From, uint8_t* Out) {
  for (size_t i = From; i < RowFloats; ++i) {
    float sum = 0;
    for (int32_t k = 0; k < Count; ++k)
      sum = sum + Weight[k] * Plane[RowFloats * static_cast<size_t>(Index[k]) + i];
    Out[i] = static_cast<uint8_t>(RoundClamp(sum));
  }
}

xpasses::TLevel xpasses::Level() {
  if (gLevel < 0) SetLevel(TLevel::Avx512);
  return static_cast<TLevel>(gLevel);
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
  const QImage source = Source.format() == QImage::Format_ARGB32
                            ? Source
                            : Source.convertToFormat(QImage::Format_ARGB32);
  const int32_t sw = source.width(), sh = source.height();
  if (!Kernel || sw <= 3 || sh <= 3 || W <= 3 || H <= 3) {
    Target.fill(Qt::transparent);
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
  const TTapTable& hTaps = CachedTaps(W, sw, Kernel);

  // Horizontal pass: rows into the plane (W x sh, four floats a pixel holding the rounded byte
  // values in blue, green, red, alpha order). Rows are taken four at a time: they share the taps,
  // and four independent sums keep the adder busy.
  const size_t rowFloats = static_cast<size_t>(W) * 4;
  const size_t lineFloats = static_cast<size_t>(sw) * 4;
  // Scratch kept between calls (main thread only); every float read is written first.
  static std::vector<float> plane, lines;
  if (plane.size() < rowFloats * static_cast<size_t>(sh)) plane.resize(rowFloats * static_cast<size_t>(sh));
  if (lines.size() < lineFloats * kRowsAtOnce) lines.resize(lineFloats * kRowsAtOnce);
  const xpasses::TLevel level = xpasses::Level();
  const xpasses::TTaps hView{hTaps.Stride, hTaps.Count.data(), hTaps.Index.data(), hTaps.Weight.data()};
  for (int32_t y0 = 0; y0 < sh; y0 += kRowsAtOnce) {
    const int32_t rows = std::min<int32_t>(kRowsAtOnce, sh - y0);
    float* out = plane.data() + rowFloats * static_cast<size_t>(y0);
    if (level != xpasses::TLevel::Sse2) {
      const uint8_t* scan[kRowsAtOnce];
      for (int32_t r = 0; r < rows; ++r) scan[r] = source.constScanLine(y0 + r);
      if (level == xpasses::TLevel::Avx512)
        xpasses::HorizontalRowsAvx512(hView, scan, rows, sw, lines.data(), out, rowFloats, W);
      else
        xpasses::HorizontalRowsAvx(hView, scan, rows, sw, lines.data(), out, rowFloats, W);
      continue;
    }
    for (int32_t r = 0; r < rows; ++r)
      BytesToFloats(source.constScanLine(y0 + r), lines.data() + lineFloats * static_cast<size_t>(r),
                    lineFloats);
    HorizontalRows(hTaps, lines.data(), lineFloats, rows, out, rowFloats, W);
  }

  const TTapTable& vTaps = CachedTaps(H, sh, Kernel);

  // Vertical pass, row by row: each destination row is the weighted sum of whole plane rows in
  // tap order, which gives every pixel the same sums as walking its column.
  for (int32_t y = 0; y < H; ++y) {
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(vTaps.Stride);
    if (level == xpasses::TLevel::Avx512) {
      xpasses::VerticalRowAvx512(vTaps.Index.data() + at, vTaps.Weight.data() + at,
                                 vTaps.Count[static_cast<size_t>(y)], plane.data(), rowFloats,
                                 Target.scanLine(y));
      continue;
    }
    if (level == xpasses::TLevel::Avx) {
      xpasses::VerticalRowAvx(vTaps.Index.data() + at, vTaps.Weight.data() + at,
                              vTaps.Count[static_cast<size_t>(y)], plane.data(), rowFloats,
                              Target.scanLine(y));
      continue;
    }
    VerticalRow(vTaps.Index.data() + at, vTaps.Weight.data() + at, vTaps.Count[static_cast<size_t>(y)],
                plane.data(), rowFloats, Target.scanLine(y));
  }
  return true;
}

namespace {

// Whether every pixel of an ARGB32 picture is opaque; the answer for the last picture asked is
// kept (by its cache key), as a background is drawn at every paint.
bool FullyOpaque(const QImage& Image) {
  static qint64 lastKey = 0;
  static bool lastOpaque = false;
  if (Image.cacheKey() == lastKey) return lastOpaque;
  bool opaque = true;
  for (int y = 0; opaque && y < Image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
    for (int x = 0; x < Image.width(); ++x)
      if (qAlpha(row[x]) != 255) {
        opaque = false;
        break;
      }
  }
  lastKey = Image.cacheKey();
  lastOpaque = opaque;
  return opaque;
}

}  // namespace

void xFilters::DrawBitmapScaled(const QImage& Image, QPainter& Canvas, const TXRect& Rect) {
  if (Image.isNull() || Rect.Width() <= 0 || Rect.Height() <= 0) return;
  if (Rect.Width() == Image.width() && Rect.Height() == Image.height() &&
      Image.format() == QImage::Format_ARGB32 && FullyOpaque(Image)) {
    // At its own size an opaque picture is a plain copy, and its pixels are the same bits as
    // RGB32: drawn as such over the same memory, the painter copies them instead of converting
    // the whole picture (on worker threads) at every paint.
    const QImage view(Image.constBits(), Image.width(), Image.height(), Image.bytesPerLine(),
                      QImage::Format_RGB32);
    Canvas.drawImage(Rect.ToQRect().topLeft(), view);
    return;
  }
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
