// The AVX-512 versions of the resampler's passes (see passes.h); built with -mavx512f, called only
// when the processor has it.
#include "imaging/passes.h"

#include <cstring>

#if defined(__AVX512F__)
#include <immintrin.h>

namespace xpasses {
namespace {

// Only functions of this file's own (internal linkage) run here: a shared inline or template
// function built with the wider instructions could be the copy the linker keeps for everyone.
int32_t Smaller(int32_t a, int32_t b) {
  return a < b ? a : b;
}

inline __m512 RoundClamp16(__m512 v) {
  v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
  return _mm512_cvtepi32_ps(_mm512_cvtps_epi32(v));
}

}  // namespace

void HorizontalRowsAvx512(const TTaps& Taps, const uint8_t* const* Source, int32_t Rows,
                          int32_t SourceWidth, float* Scratch, float* Out, size_t RowFloats,
                          int32_t W) {
  // Pixel j of the four rows side by side (sixteen floats), so one load feeds four rows. A
  // missing row repeats the last one; its sums are not stored.
  const uint8_t* rows[kRowsAtOnce];
  for (int32_t r = 0; r < kRowsAtOnce; ++r) rows[r] = Source[Smaller(r, Rows - 1)];
  for (int32_t j = 0; j < SourceWidth; ++j) {
    const size_t p = static_cast<size_t>(j) * 4;
    auto pixel = [&](int32_t r) {
      int32_t v;
      std::memcpy(&v, rows[r] + p, 4);
      return _mm_cvtsi32_si128(v);
    };
    const __m128i bytes = _mm_unpacklo_epi64(_mm_unpacklo_epi32(pixel(0), pixel(1)),
                                             _mm_unpacklo_epi32(pixel(2), pixel(3)));
    _mm512_storeu_ps(Scratch + static_cast<size_t>(j) * 16, _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes)));
  }
  auto store = [&](int32_t x, __m512 a) {
    alignas(64) float sums[16];
    _mm512_store_ps(sums, RoundClamp16(a));
    const size_t pixel = static_cast<size_t>(x) * 4;
    for (int32_t r = 0; r < Rows; ++r)
      _mm_storeu_ps(Out + static_cast<size_t>(r) * RowFloats + pixel, _mm_load_ps(sums + r * 4));
  };
  auto tap = [&](__m512 a, int32_t x, int32_t k) {
    const size_t at = static_cast<size_t>(x) * static_cast<size_t>(Taps.Stride) + static_cast<size_t>(k);
    return _mm512_add_ps(a, _mm512_mul_ps(_mm512_set1_ps(Taps.Weight[at]),
                                          _mm512_loadu_ps(Scratch + static_cast<size_t>(Taps.Index[at]) * 16)));
  };
  // Four destination pixels side by side: four independent sums, each in its own tap order.
  int32_t x = 0;
  for (; x + 4 <= W; x += 4) {
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(),
           a3 = _mm512_setzero_ps();
    const int32_t c0 = Taps.Count[x], c1 = Taps.Count[x + 1], c2 = Taps.Count[x + 2],
                  c3 = Taps.Count[x + 3];
    const int32_t common = Smaller(Smaller(c0, c1), Smaller(c2, c3));
    int32_t k = 0;
    for (; k < common; ++k) {
      a0 = tap(a0, x, k);
      a1 = tap(a1, x + 1, k);
      a2 = tap(a2, x + 2, k);
      a3 = tap(a3, x + 3, k);
    }
    for (int32_t j = k; j < c0; ++j) a0 = tap(a0, x, j);
    for (int32_t j = k; j < c1; ++j) a1 = tap(a1, x + 1, j);
    for (int32_t j = k; j < c2; ++j) a2 = tap(a2, x + 2, j);
    for (int32_t j = k; j < c3; ++j) a3 = tap(a3, x + 3, j);
    store(x, a0);
    store(x + 1, a1);
    store(x + 2, a2);
    store(x + 3, a3);
  }
  for (; x < W; ++x) {
    __m512 a = _mm512_setzero_ps();
    for (int32_t k = 0; k < Taps.Count[x]; ++k) a = tap(a, x, k);
    store(x, a);
  }
}

void VerticalRowAvx512(const int32_t* Index, const float* Weight, int32_t Count, const float* Plane,
                       size_t RowFloats, uint8_t* Out) {
  size_t i = 0;
  // Sixty-four floats (sixteen pixels) at a time in four independent sums.
  auto store = [&](size_t at, __m512 a) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + at), _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(RoundClamp16(a))));
  };
  for (; i + 64 <= RowFloats; i += 64) {
    __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(),
           a3 = _mm512_setzero_ps();
    for (int32_t k = 0; k < Count; ++k) {
      const __m512 w = _mm512_set1_ps(Weight[k]);
      const float* row = Plane + RowFloats * static_cast<size_t>(Index[k]) + i;
      a0 = _mm512_add_ps(a0, _mm512_mul_ps(w, _mm512_loadu_ps(row)));
      a1 = _mm512_add_ps(a1, _mm512_mul_ps(w, _mm512_loadu_ps(row + 16)));
      a2 = _mm512_add_ps(a2, _mm512_mul_ps(w, _mm512_loadu_ps(row + 32)));
      a3 = _mm512_add_ps(a3, _mm512_mul_ps(w, _mm512_loadu_ps(row + 48)));
    }
    store(i, a0);
    store(i + 16, a1);
    store(i + 32, a2);
    store(i + 48, a3);
  }
  for (; i + 16 <= RowFloats; i += 16) {
    __m512 a = _mm512_setzero_ps();
    for (int32_t k = 0; k < Count; ++k)
      a = _mm512_add_ps(a, _mm512_mul_ps(_mm512_set1_ps(Weight[k]),
                                         _mm512_loadu_ps(Plane + RowFloats * static_cast<size_t>(Index[k]) + i)));
    store(i, a);
  }
  VerticalRowTail(Index, Weight, Count, Plane, RowFloats, i, Out);
}

bool HaveAvx512() {
  return __builtin_cpu_supports("avx512f");
}

}  // namespace xpasses

#else

namespace xpasses {
void HorizontalRowsAvx512(const TTaps&, const uint8_t* const*, int32_t, int32_t, float*, float*,
                          size_t, int32_t) {}
void VerticalRowAvx512(const int32_t*, const float*, int32_t, const float*, size_t, uint8_t*) {}
bool HaveAvx512() {
  return false;
}
}  // namespace xpasses

#endif
