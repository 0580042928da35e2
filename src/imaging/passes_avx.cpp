// The AVX versions of the resampler's passes (see passes.h); built with -mavx, called only when
// the processor has AVX.
#include "imaging/passes.h"


#if defined(__AVX__)
#include <immintrin.h>

namespace xpasses {
namespace {

// Only functions of this file's own (internal linkage) run here: a shared inline or template
// function built with the wider instructions could be the copy the linker keeps for everyone.
int32_t Smaller(int32_t a, int32_t b) {
  return a < b ? a : b;
}

inline __m256 RoundClamp8(__m256 v) {
  v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
  return _mm256_cvtepi32_ps(_mm256_cvtps_epi32(v));
}

// Four bytes to four floats.
inline __m128 PixelToFloats(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i v = _mm_cvtsi32_si128(*reinterpret_cast<const int32_t*>(p));
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero));
}

}  // namespace

void HorizontalRowsAvx(const TTaps& Taps, const uint8_t* const* Source, int32_t Rows,
                       int32_t SourceWidth, float* Scratch, float* Out, size_t RowFloats, int32_t W) {
  // Rows in pairs: pixel j of rows 2p and 2p+1 side by side (eight floats), so one load feeds
  // two rows. A missing row repeats the last one; its sums are not stored.
  const size_t pairFloats = static_cast<size_t>(SourceWidth) * 8;
  const __m128i zero = _mm_setzero_si128();
  for (int32_t r = 0; r < kRowsAtOnce; ++r) {
    const uint8_t* row = Source[Smaller(r, Rows - 1)];
    float* to = Scratch + pairFloats * static_cast<size_t>(r / 2) + static_cast<size_t>(r % 2) * 4;
    int32_t j = 0;
    for (; j + 4 <= SourceWidth; j += 4) {  // four pixels from one load
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + static_cast<size_t>(j) * 4));
      const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
      float* t = to + static_cast<size_t>(j) * 8;
      _mm_storeu_ps(t, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
      _mm_storeu_ps(t + 8, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
      _mm_storeu_ps(t + 16, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
      _mm_storeu_ps(t + 24, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
    }
    for (; j < SourceWidth; ++j)
      _mm_storeu_ps(to + static_cast<size_t>(j) * 8, PixelToFloats(row + static_cast<size_t>(j) * 4));
  }
  const float* pair0 = Scratch;
  const float* pair1 = Scratch + pairFloats;
  struct TSums {
    __m256 a0, a1;  // rows 0-1 and rows 2-3
  };
  auto tap = [&](TSums& s, int32_t x, int32_t k) {
    const size_t at = static_cast<size_t>(x) * static_cast<size_t>(Taps.Stride) + static_cast<size_t>(k);
    const __m256 w = _mm256_set1_ps(Taps.Weight[at]);
    const size_t p = static_cast<size_t>(Taps.Index[at]) * 8;
    s.a0 = _mm256_add_ps(s.a0, _mm256_mul_ps(w, _mm256_loadu_ps(pair0 + p)));
    s.a1 = _mm256_add_ps(s.a1, _mm256_mul_ps(w, _mm256_loadu_ps(pair1 + p)));
  };
  auto store = [&](int32_t x, const TSums& s) {
    const __m256 a0 = RoundClamp8(s.a0), a1 = RoundClamp8(s.a1);
    const size_t pixel = static_cast<size_t>(x) * 4;
    _mm_storeu_ps(Out + pixel, _mm256_castps256_ps128(a0));
    if (Rows > 1) _mm_storeu_ps(Out + RowFloats + pixel, _mm256_extractf128_ps(a0, 1));
    if (Rows > 2) _mm_storeu_ps(Out + 2 * RowFloats + pixel, _mm256_castps256_ps128(a1));
    if (Rows > 3) _mm_storeu_ps(Out + 3 * RowFloats + pixel, _mm256_extractf128_ps(a1, 1));
  };
  // Two destination pixels side by side: four independent sums, each in its own tap order.
  int32_t x = 0;
  for (; x + 2 <= W; x += 2) {
    TSums s0{_mm256_setzero_ps(), _mm256_setzero_ps()}, s1 = s0;
    const int32_t c0 = Taps.Count[x], c1 = Taps.Count[x + 1];
    const int32_t common = Smaller(c0, c1);
    int32_t k = 0;
    for (; k < common; ++k) {
      tap(s0, x, k);
      tap(s1, x + 1, k);
    }
    for (int32_t j = k; j < c0; ++j) tap(s0, x, j);
    for (int32_t j = k; j < c1; ++j) tap(s1, x + 1, j);
    store(x, s0);
    store(x + 1, s1);
  }
  for (; x < W; ++x) {
    TSums s{_mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int32_t k = 0; k < Taps.Count[x]; ++k) tap(s, x, k);
    store(x, s);
  }
}

void VerticalRowAvx(const int32_t* Index, const float* Weight, int32_t Count, const float* Plane,
                    size_t RowFloats, uint8_t* Out) {
  size_t i = 0;
  auto store16 = [&](size_t at, __m256 lo8, __m256 hi8) {
    const __m256i a = _mm256_cvtps_epi32(RoundClamp8(lo8)), b = _mm256_cvtps_epi32(RoundClamp8(hi8));
    const __m128i lo = _mm_packs_epi32(_mm256_castsi256_si128(a), _mm256_extractf128_si256(a, 1));
    const __m128i hi = _mm_packs_epi32(_mm256_castsi256_si128(b), _mm256_extractf128_si256(b, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + at), _mm_packus_epi16(lo, hi));
  };
  // Thirty-two floats (eight pixels) at a time in four independent sums.
  for (; i + 32 <= RowFloats; i += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps();
    for (int32_t k = 0; k < Count; ++k) {
      const __m256 w = _mm256_set1_ps(Weight[k]);
      const float* row = Plane + RowFloats * static_cast<size_t>(Index[k]) + i;
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, _mm256_loadu_ps(row)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, _mm256_loadu_ps(row + 8)));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, _mm256_loadu_ps(row + 16)));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, _mm256_loadu_ps(row + 24)));
    }
    store16(i, a0, a1);
    store16(i + 16, a2, a3);
  }
  for (; i + 16 <= RowFloats; i += 16) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps();
    for (int32_t k = 0; k < Count; ++k) {
      const __m256 w = _mm256_set1_ps(Weight[k]);
      const float* row = Plane + RowFloats * static_cast<size_t>(Index[k]) + i;
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, _mm256_loadu_ps(row)));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, _mm256_loadu_ps(row + 8)));
    }
    store16(i, a0, a1);
  }
  VerticalRowTail(Index, Weight, Count, Plane, RowFloats, i, Out);
}

bool HaveAvx() {
  return __builtin_cpu_supports("avx");
}

}  // namespace xpasses

#else

namespace xpasses {
void HorizontalRowsAvx(const TTaps&, const uint8_t* const*, int32_t, int32_t, float*, float*, size_t,
                       int32_t) {}
void VerticalRowAvx(const int32_t*, const float*, int32_t, const float*, size_t, uint8_t*) {}
bool HaveAvx() {
  return false;
}
}  // namespace xpasses

#endif
