//===- fuzz/image_entry.h - One input of the image fuzz target -*- C++ -*-===//
//
// The first byte of an input chooses the picture class (bits 0-1: PNG, icon, bitmap, JPEG) and
// the size of the drawing (bits 2-7); the rest is the picture. The input's length modulo 3 chooses
// the passes: SSE2, AVX, AVX-512 (at most what the processor has). An image holder loads it; a
// holder that loaded must have a size within the decoding caps and decode again to that size,
// resample into a small target of exactly the asked size, and draw stretched, best-fitted and
// covering into a small canvas; a holder that did not load must be empty. An icon's directory is
// also read and each entry decoded on its own. The fuzz target and the regression tests call this
// one function.
//
// Threads: the main thread (the resampler's cache). Failure: answers an empty text, or a
// description of the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzImageInput(const uint8_t* data, size_t size);
