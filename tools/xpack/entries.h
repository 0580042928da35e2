//===- xpack/entries.h - The stored files of a package, and patches between packages -*- C++ -*-===//
//
// A package's stored files are the payload entries of its file items: ListPackageEntries finds
// each (the item's FileName, where its stored bytes lie, the size and BLAKE2b-512 of the file it
// unpacks to), in the order of their offsets. `xpack release` lists them in the manifest and
// writes the package's skeleton (its bytes outside the entries); `xpack delta` makes patches
// between the entries of two packages (net/patch.h).
//
// Threads: the main thread. Failure: false with the reason; nothing throws out.
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "persistence/streams.h"

namespace xpack {

struct TPackageEntry {
  std::string Name;  // the file item's FileName
  TXEntryRef Ref;    // where its stored bytes lie in the package
  int64_t Size = 0;  // of the file
  std::array<uint8_t, 64> Hash{};
};

// The entries of the package at Path (and its application Version).
bool ListPackageEntries(const std::string& Path, std::vector<TPackageEntry>* Entries,
                        std::string* Version, std::string* Why);

// Writes the bytes of Package outside Entries, in order, to Skeleton; *Size and *Hash of what
// was written.
bool WriteSkeleton(const std::string& Package, const std::vector<TPackageEntry>& Entries,
                   const std::string& Skeleton, int64_t* Size, std::array<uint8_t, 64>* Hash,
                   std::string* Why);

// delta OLD.pkg NEW.pkg -o DIR/NAME [--threshold BYTES] [--level N]
int Delta(const TArgs& args);
extern const char kDeltaUsage[];

}  // namespace xpack
