//===- net/patch.h - Binary patches from an installed file to its newer version -*- C++ -*-===//
//
// A patch is one zstd frame that makes a new file from an old one: the old file is the frame's
// reference prefix (zstd's patch-from mode, with long-distance matching and a window that
// covers both files), so what the two have in common costs a few bytes. MakePatch writes one,
// ApplyPatch reads one.
//
// Patches of one package travel together in a delta file (written by `xpack delta`, listed by
// `xpack release`):
//
//   0   "TXDELTA1"                                    8 bytes
//   8   the old and the new application version      each a length byte (up to 64) and text
//       count                                         u32, little-endian, at most kMaxDeltaRecords
//       count records, each:
//         name length (u16, 1..kMaxDeltaName) and the name (UTF-8, no control characters)
//         old size (u64), old BLAKE2b-512 (64 bytes)
//         new size (u64), new BLAKE2b-512 (64 bytes)
//         offset (u64) and length (u64) of the patch's frame in the file
//   ... the frames, each inside the file after the records
//
// Sizes are at most 2^53; frames lie wholly after the records and inside the file. A name is the
// file item's FileName as the package's script writes it.
//
// Applying: the old file is given as one block (a mapped file: platform/mapping.h), never read
// into the heap; the new bytes go to a sink in pieces. The decoder's window is bounded by what
// the sizes justify (a frame that asks for a larger window is refused, so a patch cannot make
// the decoder take more memory than the two files need), and the output must be exactly the
// new size: more or less is a damaged patch. The caller checks the result's hash.
//
// Threads: any; nothing is shared. Failure: false with a one-line reason; nothing throws (but
// std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/signature.h"
#include "persistence/streams.h"

inline constexpr char kDeltaMagic[] = "TXDELTA1";
inline constexpr size_t kDeltaMagicSize = 8;
inline constexpr uint32_t kMaxDeltaRecords = 1'000'000;
inline constexpr size_t kMaxDeltaName = 4096;
inline constexpr size_t kMaxDeltaVersion = 64;
// Files below this size are not worth a patch: their entry is fetched as it is.
inline constexpr int64_t kDefaultPatchThreshold = 64 * 1024;

struct TXDeltaRecord {
  std::string Name;
  int64_t OldSize = 0;
  std::array<uint8_t, 64> OldHash{};
  int64_t NewSize = 0;
  std::array<uint8_t, 64> NewHash{};
  int64_t Offset = 0;  // of the frame in the delta file
  int64_t Stored = 0;  // the frame's length
};

struct TXDeltaIndex {
  std::string From, To;  // the application versions of the old and the new package
  std::vector<TXDeltaRecord> Records;
};

// Reads the head of a delta file of FileSize bytes; Head holds at least the records (the whole
// file will do). False with *Why when the head is damaged or the frames do not lie inside the
// file.
bool ReadDeltaIndex(std::string_view Head, int64_t FileSize, TXDeltaIndex* Index,
                    std::string* Why);
// The bytes of the head (offsets as given), and their length.
std::string WriteDeltaIndex(const TXDeltaIndex& Index);
size_t DeltaIndexSize(const TXDeltaIndex& Index);

// The window (as a power of two) a patch between files of these sizes uses, and the most a
// decoder accepts for them.
int PatchWindowLog(int64_t OldSize, int64_t NewSize);

// A patch that makes New from Old, at zstd level Level (19 for releases).
bool MakePatch(const uint8_t* Old, size_t OldSize, const uint8_t* New, size_t NewSize, int Level,
               std::string* Patch, std::string* Why);

// Applies Patch to Old, handing exactly NewSize bytes to Sink in pieces. False with *Why when
// the patch is damaged, asks for a larger window than the sizes justify, yields more or fewer
// bytes than NewSize, or the sink answers false (its reason in *Why).
bool ApplyPatch(const uint8_t* Old, size_t OldSize, std::string_view Patch, int64_t NewSize,
                const std::function<bool(const uint8_t* Data, size_t Size, std::string* Why)>& Sink,
                std::string* Why);

// A stream that only hashes (BLAKE2b-512) and counts what is written to it: an entry is checked
// without being kept. Reading fails; seeking answers the count.
class TXHashStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return -1; }
  int64_t Write(const void* Buffer, int64_t Count) override {
    hash_.Update(Buffer, static_cast<size_t>(Count));
    size_ += Count;
    return Count;
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
    if (Offset == 0 || (Origin == TSeekOrigin::soBeginning && Offset == size_)) return size_;
    return -1;
  }
  int64_t Size() override { return size_; }
  bool SetSize(int64_t NewSize) override { return NewSize == size_; }
  std::array<uint8_t, 64> Final() { return hash_.Final(); }

 private:
  TXFileHash hash_;
  int64_t size_ = 0;
};
