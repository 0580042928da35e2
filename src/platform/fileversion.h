//===- platform/fileversion.h - Version numbers of program files -*- C++ -*-===//
//
// ReadFileVersion reads the four-part version (major, minor, release, build) of a program file
// of either kind the system meets:
//
// ELF: our programs carry their version in an ELF note that the build stamps into them
// (cmake/Version.cmake): owner name "Tervik", type 1, a descriptor of four 32-bit numbers in the
// file's byte order, in a section ".note.tervik.version" (type SHT_NOTE) that the linker also
// places in a PT_NOTE segment. The note is looked for in ELF32 and ELF64 files of either byte
// order: first in the SHT_NOTE sections, then (for files without section headers) in the
// PT_NOTE segments; at most kMaxNoteAreas areas of at most kMaxNoteAreaBytes each are examined.
//
// PE (PE32 and PE32+): the fixed block of the version resource. MZ header, the PE signature at
// e_lfanew, the section table, the resource data directory, then the resource tree: type
// RT_VERSION (16), its first name, that name's first language; the data is a VS_VERSIONINFO
// block whose VS_FIXEDFILEINFO (signature 0xFEEF04BD) gives Major = high word of
// dwFileVersionMS, Minor = its low word, Release = high word of dwFileVersionLS, Build = its low
// word. At most kMaxPeSections sections; the tree is walked exactly three levels deep.
//
// Every offset and size is checked against the file's size (and, for PE, against the raw data
// of the section it falls in) before it is read, so a truncated or hostile file answers false,
// never reads past its end and does bounded work.
//
// Threads: any thread (no shared state). Failure: false when the file cannot be opened or read,
// is neither ELF nor PE, or has no valid version; the outputs are then untouched and callers
// show 0.0.0.0. Nothing throws (but for std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace platform {

// The note's owner name (without its terminating zero) and type.
inline constexpr char kVersionNoteOwner[] = "Tervik";
inline constexpr uint32_t kVersionNoteType = 1;
// Limits of the search.
inline constexpr int kMaxNoteAreas = 64;
inline constexpr uint64_t kMaxNoteAreaBytes = 1u << 20;
inline constexpr uint32_t kMaxPeSections = 96;

bool ReadFileVersion(const std::string& Path, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                     uint32_t* Build);

// The same for a file whose bytes are in memory, and for an open file (a downloaded program,
// read by position: only its headers and notes; the handle stays the caller's).
bool ReadVersionOfBytes(std::string_view Bytes, uint32_t* Major, uint32_t* Minor,
                        uint32_t* Release, uint32_t* Build);
bool ReadVersionOfHandle(FileHandle File, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                         uint32_t* Build);

// Writes a version into the version note of the ELF file in Bytes (the note must be there: a
// program the build stamped); false, Bytes untouched, when it has none.
bool StampVersionOfBytes(std::string& Bytes, uint32_t Major, uint32_t Minor, uint32_t Release,
                         uint32_t Build);

// Whether Bytes start like an executable of the running program's platform: an ELF header with
// the class, byte order and machine of /proc/self/exe, of type executable or shared object.
// False for anything shorter than an ELF header, and when the running program cannot be read.
bool IsNativeExecutable(std::string_view Bytes);

// The version of the running program (/proc/self/exe).
bool ProgramFileVersion(uint32_t* Major, uint32_t* Minor, uint32_t* Release, uint32_t* Build);

// What --version prints: "PROGRAM MAJOR.MINOR.RELEASE.BUILD" from the running program's version
// note (0.0.0.0 when it has none).
std::string ProgramVersionLine(std::string_view Program);

}  // namespace platform
