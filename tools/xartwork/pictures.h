//===- xartwork/pictures.h - Pictures embedded in a program -*- C++ -*-===//
//
// A program that calls tervik_embed_artwork(TARGET NAME...) in CMake carries those PNG files
// as byte arrays (generated at build time) and finds them here by name. One that also calls
// tervik_embed_artwork_pixels(TARGET NAME...) carries those pictures' pixels, found by
// FindEmbeddedPixels: 32-bit ARGB values, not premultiplied, row after row (the same pixels
// as the PNG file decoded).
//
// Threads: any (constant data). Failure: FindEmbeddedPicture answers nullptr for a name the
// program does not carry.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

struct TXEmbeddedPicture {
  const char* Name;  // "logo_x2"
  const uint8_t* Data;
  size_t Size;
};

// Defined in the source that the build generates for the program.
extern const TXEmbeddedPicture kEmbeddedPictures[];
extern const size_t kEmbeddedPictureCount;

inline std::span<const TXEmbeddedPicture> EmbeddedPictures() {
  return {kEmbeddedPictures, kEmbeddedPictureCount};
}

inline const TXEmbeddedPicture* FindEmbeddedPicture(std::string_view Name) {
  for (const TXEmbeddedPicture& picture : EmbeddedPictures())
    if (Name == picture.Name) return &picture;
  return nullptr;
}

// A .pixels file as the build wrote it (tools/xartwork/main.cpp): width, height, pixels.
struct TXEmbeddedPixelFile {
  const char* Name;
  const uint8_t* Begin;
  const uint8_t* End;
};

extern const TXEmbeddedPixelFile kEmbeddedPixelFiles[];
extern const size_t kEmbeddedPixelFileCount;

struct TXEmbeddedPixels {
  int Width = 0;
  int Height = 0;
  const uint32_t* Pixels = nullptr;  // Width * Height values, 8-byte aligned
};

// The pixels of the picture of that name; nothing for a name the program does not carry or a
// file whose size does not match its width and height.
inline std::optional<TXEmbeddedPixels> FindEmbeddedPixels(std::string_view Name) {
  for (const TXEmbeddedPixelFile& file : std::span(kEmbeddedPixelFiles, kEmbeddedPixelFileCount)) {
    if (Name != file.Name) continue;
    const size_t size = static_cast<size_t>(file.End - file.Begin);
    if (size < 8) return std::nullopt;
    const auto field = [&](int At) {
      uint32_t value = 0;
      for (int i = 3; i >= 0; --i) value = value << 8 | file.Begin[At + i];
      return value;
    };
    const uint64_t width = field(0), height = field(4);
    if (width == 0 || height == 0 || width > 1 << 15 || height > 1 << 15 ||
        size != 8 + width * height * 4)
      return std::nullopt;
    return TXEmbeddedPixels{static_cast<int>(width), static_cast<int>(height),
                            reinterpret_cast<const uint32_t*>(file.Begin + 8)};
  }
  return std::nullopt;
}
