//===- fuzz/manifest_entry.h - One input of the release-manifest fuzz target -*- C++ -*-===//
//
// The input is a manifest text (net/manifest.h). What the reader accepts must hold the
// reader's promises (a later expiry than its making, listed names unique and without "/",
// sizes within bounds) and write back to a text that reads to the same values (the round trip).
//
// Threads: any; the function keeps no state. Failure: answers an empty text, or a description of
// the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzManifestInput(const uint8_t* data, size_t size);
