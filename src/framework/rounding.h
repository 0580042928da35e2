//===- framework/rounding.h - Exact integer rounding -*- C++ -*-===//
//
// Num / Den rounded to the nearest integer, halves to the even neighbour, computed in integers
// so that exact halves (23 of 40 is 57.5 per cent) never go the wrong way as they can in
// floating point. Den must be greater than 0; Num may be negative (floor division inside).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

inline int64_t RoundHalfEven(int64_t Num, int64_t Den) {
  int64_t q = Num / Den;
  int64_t r = Num % Den;
  if (r < 0) {
    r += Den;
    --q;
  }
  if (2 * r > Den || (2 * r == Den && (q & 1) != 0)) ++q;
  return q;
}
