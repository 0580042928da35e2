//===- platform/onefile.h - The layout of the one-file setup program -*- C++ -*-===//
//
// The one file (tools/onefile/launcher.c starts it) is
//
//   [start program][payload: zstd frames][trailer: 64 bytes]
//
// and the trailer, at the very end, is
//
//   bytes  0..15  the magic "TERVIK-ONEFILE-1"
//   bytes 16..23  the payload's offset in the file (little-endian)
//   bytes 24..31  the payload's size (little-endian)
//   bytes 32..63  the payload's BLAKE2b-256
//
// The payload's frames are zstd frames, each a ustar archive of a part of the unpacked folder;
// every frame may carry a MANIFEST entry, and the folder's MANIFEST is theirs in frame order.
// A setup stamped with a product's settings (xpack setup) starts its payload with a skippable
// zstd frame of the magic kProductFrameMagic whose content is "TERVIK-PRODUCT-1\n" ID "\n": the
// start program names the cache folder after ID before it unpacks anything; the product's files
// are in a frame of their own at the payload's end (the folder "product" of the unpacked
// program). Both are covered by the payload's hash like the rest.
//
// This header owns the layout for C++; the start program (C) and scripts/bundle.sh (shell) each
// have the one reader or writer of their language, and follow it.
//
// Threads: any (no shared state). Failure: the readers answer nothing for bytes that are not a
// trailer or a product frame; nothing throws (but for std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr size_t kOneFileTrailerSize = 64;
inline constexpr std::string_view kOneFileMagic = "TERVIK-ONEFILE-1";
inline constexpr uint32_t kProductFrameMagic = 0x184D2A5E;  // a zstd skippable frame
inline constexpr std::string_view kProductFrameText = "TERVIK-PRODUCT-1\n";
// The product id of a setup that carries none: the cache folder's name of the generic setup.
inline constexpr char kDefaultProductId[] = "tervik";

struct TOneFileTrailer {
  uint64_t Offset = 0;
  uint64_t Size = 0;
  std::array<uint8_t, 32> Hash{};
  std::string HashHex() const;  // 64 lower-case hex digits
};

// The trailer of a file of FileSize bytes whose last 64 bytes are Last; nothing when the magic
// is missing or the payload does not lie inside the file before the trailer.
std::optional<TOneFileTrailer> ParseOneFileTrailer(std::string_view Last, uint64_t FileSize);
// The 64 bytes of a trailer.
std::string EncodeOneFileTrailer(const TOneFileTrailer& Trailer);
// The trailer of the file at Path (read, not checked against the payload).
std::optional<TOneFileTrailer> ReadOneFileTrailer(const std::string& Path);

// Whether Id may name a product (and its cache folder): 1 to 40 of a-z, 0-9, ".", "_", "-",
// starting with a letter or a digit.
bool ValidProductId(std::string_view Id);
// The skippable frame that names the product.
std::string EncodeProductFrame(std::string_view Id);
// The product id of the frame at the start of Payload, or nothing when Payload starts with
// another frame. Size is how many bytes the frame takes.
std::optional<std::string> ParseProductFrame(std::string_view Payload, size_t* Size = nullptr);

}  // namespace platform
