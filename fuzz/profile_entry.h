//===- fuzz/profile_entry.h - One input of the INI profile fuzz target -*- C++ -*-===//
//
// The input's first byte chooses the edit (its value modulo 5: set an entry, remove an entry,
// remove a section, replace a section's lines, only read) and, with bit 7, a missing file; the
// rest holds, separated by NUL bytes, the file's bytes, a section name, a key, a value and the
// lines of a section. The file is written into Folder and edited by the profile calls, which
// must:
//   * leave the file byte for byte as it was when they refuse, and not refuse a valid edit;
//   * give back what they wrote: a set entry reads as its value (trimmed, one pair of quotes
//     removed), every entry of a replaced section reads as the first line of its key;
//   * change nothing the second time the same entry is set or the same section written;
//   * leave the values of other sections as they were;
//   * change the file when they remove an entry that was there, and not when it was not.
//
// Threads: one call at a time per Folder. Failure: answers an empty text, or a description of the
// broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzProfileInput(const uint8_t* data, size_t size, const std::string& Folder);
// The same in a folder of its own under the temporary folder, removed when the process ends.
std::string FuzzProfileInput(const uint8_t* data, size_t size);
