//===- imaging/passes.h - The resampler's inner loops (internal) -*- C++ -*-===//
//
// The two passes of xFilters::ResamplePng over taps laid out per destination pixel (Count[i] taps
// from i * Stride). Every channel is a float sum of weight x value in tap order (a multiply and
// an add, each rounded; never fused), rounded half to even and clamped to 0..255. The versions
// differ only in how many sums run side by side: SSE2 (four floats, always there on x86-64),
// AVX (eight floats: two rows of the horizontal pass, two pixels of the vertical one) and
// AVX-512 (sixteen floats: four rows, four pixels), the widest the processor has chosen at run
// time. passes_avx.cpp and passes_avx512.cpp are the only files built with -mavx / -mavx512f.
//
// Threads: stateless. Failure: none.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>

namespace xpasses {

struct TTaps {
  int32_t Stride = 0;
  const int32_t* Count = nullptr;
  const int32_t* Index = nullptr;
  const float* Weight = nullptr;
};

inline constexpr int32_t kRowsAtOnce = 4;

// Filters Rows (1..4) source rows (ARGB32 scanlines Source[r], SourceWidth pixels) into plane
// rows Out + r * RowFloats (W pixels, four floats each holding the rounded byte value). Scratch
// holds SourceWidth * 16 floats.
void HorizontalRowsAvx(const TTaps& Taps, const uint8_t* const* Source, int32_t Rows,
                       int32_t SourceWidth, float* Scratch, float* Out, size_t RowFloats, int32_t W);
// One destination row: the plane rows of the taps summed, rounded, clamped and stored as bytes.
void VerticalRowAvx(const int32_t* Index, const float* Weight, int32_t Count, const float* Plane,
                    size_t RowFloats, uint8_t* Out);

void HorizontalRowsAvx512(const TTaps& Taps, const uint8_t* const* Source, int32_t Rows,
                          int32_t SourceWidth, float* Scratch, float* Out, size_t RowFloats,
                          int32_t W);
void VerticalRowAvx512(const int32_t* Index, const float* Weight, int32_t Count, const float* Plane,
                       size_t RowFloats, uint8_t* Out);

// The plain loop of a destination row from float From on (the vectors' remainder); built
// without wider instructions, so every version may call it.
void VerticalRowTail(const int32_t* Index, const float* Weight, int32_t Count, const float* Plane,
                     size_t RowFloats, size_t From, uint8_t* Out);

// Whether the processor runs the AVX / AVX-512 versions.
bool HaveAvx();
bool HaveAvx512();

// The versions in use: the widest the processor has, unless lowered (tests run every version).
enum class TLevel { Sse2, Avx, Avx512 };
TLevel Level();
// Sets the level, at most the widest the processor has; answers the level set.
TLevel SetLevel(TLevel Wanted);

}  // namespace xpasses
