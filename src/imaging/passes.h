//===- imaging/passes.h - The resampler's inner loops (internal) -*- C++ -*-===//
//
// The two passes of xFilters::ResamplePng over taps laid out per destination pixel (Count[i] taps
// from i * Stride). Every channel is a float sum of weight x value in tap order (a multiply and
// an add, each rounded; never fused), rounded half to even and clamped to 0..255. The versions
// differ only in how many sums run side by side: SSE2 (four floats, always there on x86-64)
// and AVX (eight floats: two rows of the horizontal pass, two pixels of the vertical one), chosen
// at run time when the processor has it. The AVX file is the only one built with -mavx.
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

// Whether the processor runs the AVX versions.
bool HaveAvx();
// Whether the resampler uses them: HaveAvx() unless switched off (tests run both versions).
bool UseAvx();
void SetUseAvx(bool Value);

}  // namespace xpasses
