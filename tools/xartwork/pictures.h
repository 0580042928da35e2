//===- xartwork/pictures.h - Pictures embedded in a program -*- C++ -*-===//
//
// A program that calls tervik_embed_artwork(TARGET NAME...) in CMake carries those PNG files
// as byte arrays (generated at build time) and finds them here by name.
//
// Threads: any (constant data). Failure: FindEmbeddedPicture answers nullptr for a name the
// program does not carry.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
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
