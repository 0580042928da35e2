//===- fuzz/minisig_entry.h - One input of the signature-file fuzz target -*- C++ -*-===//
//
// The first byte of an input chooses the reader the rest goes to: 0 the public-key file, 1 the
// secret-key file, anything else the signature file. What a reader accepts must write back to a
// text that reads to the same values (the round trip), and a signature read from the input must
// never verify under a key the input cannot know (a fixed key pair made from a fixed seed, over
// the input's own bytes), prehashed or not.
//
// Threads: any; the function keeps no state. Failure: answers an empty text, or a description of
// the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzMinisigInput(const uint8_t* data, size_t size);
