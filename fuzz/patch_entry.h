//===- fuzz/patch_entry.h - One input of the patch fuzz target -*- C++ -*-===//
//
// The input is a delta file (net/patch.h). What the head reader accepts must keep its promises
// (every frame inside the file, after the records; names within bounds) and write back to the
// same bytes; then each of the first patches is applied to a fixed old file, and the bytes it
// makes must never exceed the size its record lists, whatever the frame says.
//
// Threads: any; the function keeps no state. Failure: answers an empty text, or a description of
// the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzPatchInput(const uint8_t* data, size_t size);
