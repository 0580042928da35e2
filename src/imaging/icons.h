//===- imaging/icons.h - Icon files: directory, entry choice, decoding -*- C++ -*-===//
//
// An icon file: a 6-byte header (reserved 0, type 1, count), count directory entries of 16
// bytes (width, height, colour count, reserved, planes, bit count, byte size, offset; 0 as width
// or height stands for 256 in the file and counts as 0 when choosing), then the images: a PNG
// file, or a device-independent bitmap whose height is twice the icon's (colour part, then the
// one-bit mask).
//
// ReadIconDirectory refuses a file shorter than 6 + 16 x count, a type other than 1, a count of
// 0, or an entry whose offset + size lies outside the file. ChooseIconEntry: the first entry,
// replaced by each later one whose colours do not exceed the display's, are at least the best's,
// and whose size is no worse in both directions (|d| <= |d0| and (d <= 0 or d <= d0)); a wanted
// size of 0 x 0 means the standard icon size (32). DecodeIconEntry decodes one entry within the
// caps of images.h and scales it to the entry's stored size.
//
// Threads: stateless. Failure: answers false; input is never trusted.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>

#include <cstdint>
#include <string_view>
#include <vector>

inline constexpr int32_t kStandardIconSize = 32;
// Display colours of a 32-bit screen.
inline constexpr int64_t kTrueColorCount = 2147483647;

struct TXIconEntry {
  int32_t Width = 0;   // as stored: 0 for 256
  int32_t Height = 0;
  int32_t ColorCount = 0;
  int32_t Planes = 0;
  int32_t BitCount = 0;
  uint32_t ByteSize = 0;
  uint32_t Offset = 0;
};

bool ReadIconDirectory(std::string_view Data, std::vector<TXIconEntry>& Entries);
// Index of the entry for (W, H) on a display of DisplayColors colours, or -1 when none.
int ChooseIconEntry(const std::vector<TXIconEntry>& Entries, int32_t W, int32_t H,
                    int64_t DisplayColors = kTrueColorCount);
// Decodes entry Index as ARGB32 at the entry's size (256 for a stored 0).
bool DecodeIconEntry(std::string_view Data, const TXIconEntry& Entry, QImage& Image);
// The image of the entry chosen for (W, H).
bool DecodeIconForSize(std::string_view Data, int32_t W, int32_t H, QImage& Image);
// A one-entry icon file holding Image as PNG (for AssignGraphic of icons and for tests).
bool EncodePngIcon(const QImage& Image, std::string& Data);
// A one-entry icon file holding Png, a PNG file of Width x Height pixels (at most 256 each).
bool WrapPngIcon(std::string_view Png, int Width, int Height, std::string& Data);
