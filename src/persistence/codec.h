//===- persistence/codec.h - CRC-32, deflate/inflate and copies between streams -*- C++ -*-===//
//
// Helpers of the persistence layer (internal to it and its tests):
//   * little-endian field access for the byte layouts;
//   * the standard CRC-32 (zlib's), fed in pieces of 64 KiB;
//   * zlib streams (window bits 15, memory level 8, default strategy) written from a stream or
//     a buffer and read back from a stream, in pieces: copies and deflate input 1 MiB, inflate
//     input 64 KiB, output 64 KiB. Memory-backed streams are read and filled in place.
//   * progress as a percentage of the bytes consumed, reported to an optional worker.
//
// Bounds: Inflate never writes more than MaxOutput bytes; the callers pass a multiple of the
// stored size (kMaxInflateRatio; deflate cannot expand data by more than about 1032:1), so
// hostile data cannot make a reader allocate without bound.
//
// Threads: pure functions over the streams they are given. Failure: answered as a TZResult;
// only an allocation failure throws (std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TStream;
class IXWorker;

namespace xcodec {

inline constexpr int64_t kCopyPiece = 0x100000;    // 1 MiB
inline constexpr int64_t kCrcPiece = 0x10000;      // 64 KiB
inline constexpr int64_t kInflatePiece = 0x10000;  // 64 KiB
inline constexpr int kDefaultZLevel = 6;
// The most an inflate may yield per stored byte (deflate's own limit is about 1032:1), plus a
// fixed allowance for tiny inputs.
inline constexpr int64_t kMaxInflateRatio = 1032;
inline constexpr int64_t kInflateAllowance = 0x10000;

// ---- little-endian fields

inline uint16_t GetLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetLE64(const uint8_t* p) {
  return static_cast<uint64_t>(GetLE32(p)) | (static_cast<uint64_t>(GetLE32(p + 4)) << 32);
}
inline void PutLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// ---- CRC-32

uint32_t Crc32(uint32_t crc, const void* data, size_t size);
inline uint32_t Crc32(const void* data, size_t size) {
  return Crc32(0, data, size);
}
// CRC-32 of Count bytes from Source's position; false when they cannot all be read.
bool StreamCrc32(TStream* Source, int64_t Count, uint32_t* Crc);

// ---- progress

class TPercentReporter {
 public:
  TPercentReporter(IXWorker* worker, int64_t total) : worker_(worker), total_(total) {}
  void Report(int64_t position);  // position / total x 100, only when the percentage changes

 private:
  IXWorker* worker_;
  int64_t total_;
  int last_ = -1;
};

// ---- streams

enum class TZResult : uint8_t {
  Ok,
  ReadError,   // the source could not give the bytes
  WriteError,  // the target refused bytes
  DataError,   // not a valid zlib stream (or it ends early)
  TooLarge,    // the inflated bytes exceed MaxOutput
};

// zlib level for a container's CompressionLevel: 0 none, 1 fastest, 2 default (6), 3 best.
int ZLevelOf(uint8_t compressionLevel);

// Copies Count bytes from Source's position to Target's position (1 MiB pieces), adding them
// to *Crc (when given).
TZResult Copy(TStream* Source, int64_t Count, TStream* Target, uint32_t* Crc, IXWorker* Worker);

// Writes one zlib stream of Count bytes of Source (from its position) at Target's position.
// *Crc receives the CRC-32 of the input, *Stored the number of bytes written.
TZResult Deflate(TStream* Source, int64_t Count, TStream* Target, int Level, uint32_t* Crc,
                 int64_t* Stored, IXWorker* Worker);
TZResult DeflateBuffer(const void* Data, size_t Size, TStream* Target, int Level, uint32_t* Crc,
                       int64_t* Stored, IXWorker* Worker);

// Reads the zlib stream held in the next Count bytes of Source and writes its bytes at
// Target's position; *Crc receives their CRC-32 and *Produced their number. Bytes after the end
// of the zlib stream (still within Count) are ignored. Yielding more than MaxOutput bytes ends
// with TooLarge.
TZResult Inflate(TStream* Source, int64_t Count, TStream* Target, int64_t MaxOutput, uint32_t* Crc,
                 int64_t* Produced, IXWorker* Worker);

// ---- whole byte strings

std::string DeflateBytes(std::string_view Data, int Level = kDefaultZLevel);
// Inflates until the end of the zlib stream; on damaged or cut data it stops quietly and
// answers what it had. Never more than MaxOutput bytes.
std::string InflateBytesLenient(std::string_view Data,
                                int64_t MaxOutput = INT64_C(0x7fffffffffffffff));

}  // namespace xcodec
