//===- platform/fileversion.h - The version note of our ELF programs -*- C++ -*-===//
//
// Our programs carry their four-part version (major, minor, release, build) in an ELF note that
// the build stamps into them (cmake/Version.cmake): owner name "Tervik", type 1, a descriptor of
// four 32-bit numbers in the file's byte order, in a section ".note.tervik.version" (type
// SHT_NOTE) that the linker also places in a PT_NOTE segment.
//
// ReadFileVersion looks for that note in ELF32 and ELF64 files of either byte order: first in
// the SHT_NOTE sections, then (for files without section headers) in the PT_NOTE segments.
// Every offset and size is checked against the file's size before it is read, so a truncated
// or hostile file answers false and never reads past its end; at most kMaxNoteAreas areas of
// at most kMaxNoteAreaBytes each are examined. The version block of PE files is not read yet
// (such files answer false like any other file without our note).
//
// Threads: any thread (no shared state). Failure: false when the file cannot be opened or read,
// is not ELF, or has no valid version note; the outputs are then untouched and callers show
// 0.0.0.0. Nothing throws (but for std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The note's owner name (without its terminating zero) and type.
inline constexpr char kVersionNoteOwner[] = "Tervik";
inline constexpr uint32_t kVersionNoteType = 1;
// Limits of the search.
inline constexpr int kMaxNoteAreas = 64;
inline constexpr uint64_t kMaxNoteAreaBytes = 1u << 20;

bool ReadFileVersion(const std::string& Path, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                     uint32_t* Build);

// The version of the running program (/proc/self/exe).
bool ProgramFileVersion(uint32_t* Major, uint32_t* Minor, uint32_t* Release, uint32_t* Build);

}  // namespace platform
