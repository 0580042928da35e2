/*
 * Reads, chooses, decodes and writes entries of the icon file format. ReadIconDirectory checks the
 * six-byte header and the sixteen-byte entries, and ChooseIconEntry picks the entry for a wanted
 * size. DecodeIconEntry turns one entry into an ARGB32 image of the entry's stated size, either
 * from embedded PNG or by rebuilding a one-entry icon file for the image reader. DecodeIconForSize
 * chains these three, and WrapPngIcon writes a one-entry file around PNG bytes.
 */
#include "imaging/icons.h"

#include <cstdlib>
#include <string>

#include "imaging/images.h"

namespace {

// Little-endian reads; callers make sure at and at + 1 (at + 3 for U32) lie inside d.
uint16_t U16(std::string_view d, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(d[at]) | (static_cast<uint8_t>(d[at + 1]) << 8));
}
uint32_t U32(std::string_view d, size_t at) {
  return static_cast<uint32_t>(U16(d, at)) | (static_cast<uint32_t>(U16(d, at + 2)) << 16);
}
void PutU16(std::string& d, uint16_t v) {
  d += static_cast<char>(v & 0xff);
  d += static_cast<char>(v >> 8);
}
void PutU32(std::string& d, uint32_t v) {
  PutU16(d, static_cast<uint16_t>(v & 0xffff));
  PutU16(d, static_cast<uint16_t>(v >> 16));
}

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);

int64_t EntryColors(const TXIconEntry& e) {
  if (e.ColorCount != 0) return e.ColorCount;
  // A zero colour count is taken as true colour for 32-bit entries and as 65536 colours otherwise.
  return e.BitCount == 32 ? kTrueColorCount : 65536;
}

}  // namespace

bool ReadIconDirectory(std::string_view Data, std::vector<TXIconEntry>& Entries) {
  Entries.clear();
  if (Data.size() < 6) return false;
  const uint16_t type = U16(Data, 2), count = U16(Data, 4);
  // Type 1 marks an icon; the directory, 16 bytes per entry, must fit after the 6-byte header.
  if (type != 1 || count == 0 || Data.size() < 6 + size_t{16} * count) return false;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * i;
    TXIconEntry e;
    e.Width = static_cast<uint8_t>(Data[at]);
    e.Height = static_cast<uint8_t>(Data[at + 1]);
    e.ColorCount = static_cast<uint8_t>(Data[at + 2]);
    e.Planes = U16(Data, at + 4);
    e.BitCount = U16(Data, at + 6);
    e.ByteSize = U32(Data, at + 8);
    e.Offset = U32(Data, at + 12);
    // The sum is taken in 64 bits so a large offset cannot wrap around. One entry outside Data
    // fails the whole directory and leaves Entries empty.
    if (e.ByteSize == 0 || uint64_t{e.Offset} + e.ByteSize > Data.size()) {
      Entries.clear();
      return false;
    }
    Entries.push_back(e);
  }
  return true;
}

int ChooseIconEntry(const std::vector<TXIconEntry>& Entries, int32_t W, int32_t H,
                    int64_t DisplayColors) {
  if (Entries.empty()) return -1;
  // A request of 0 by 0 asks for the standard icon size.
  if (W == 0 && H == 0) W = H = kStandardIconSize;
  int best = 0;
  for (int i = 1; i < static_cast<int>(Entries.size()); ++i) {
    const TXIconEntry& e = Entries[static_cast<size_t>(i)];
    const TXIconEntry& b = Entries[static_cast<size_t>(best)];
    const int64_t colors = EntryColors(e);
    // Entries with more colours than the display, or fewer than the current best, are skipped;
    // entry 0 starts as best without this check.
    if (colors > DisplayColors || colors < EntryColors(b)) continue;
    const int32_t dx = e.Width - W, dy = e.Height - H;
    const int32_t dx0 = b.Width - W, dy0 = b.Height - H;
    // An entry wins when it is no farther from the wanted size in either dimension and, where
    // larger than wanted, no larger than the best; on a tie the later entry wins. Example for
    // 32x32 with 48, 16 and 32 in that order: 16 replaces 48, then 32 replaces 16.
    if (std::abs(dx) <= std::abs(dx0) && (dx <= 0 || dx <= dx0) && std::abs(dy) <= std::abs(dy0) &&
        (dy <= 0 || dy <= dy0))
      best = i;
  }
  return best;
}

bool DecodeIconEntry(std::string_view Data, const TXIconEntry& Entry, QImage& Image) {
  Image = QImage();
  if (uint64_t{Entry.Offset} + Entry.ByteSize > Data.size() || Entry.ByteSize == 0) return false;
  const std::string_view bytes = Data.substr(Entry.Offset, Entry.ByteSize);
  // A stored 0 means 256.
  const int32_t width = Entry.Width ? Entry.Width : 256;
  const int32_t height = Entry.Height ? Entry.Height : 256;
  QImage decoded;
  if (bytes.substr(0, kPngSignature.size()) == kPngSignature) {
    if (!ReadImageBytes(bytes, "png", decoded)) return false;
  } else {
    // A bitmap entry: the platform's icon reader gets a one-entry file of just this entry.
    if (bytes.size() < 40 || U32(bytes, 0) < 40) return false;
    const auto dibWidth = static_cast<int32_t>(U32(bytes, 4));
    const auto dibHeight = static_cast<int32_t>(U32(bytes, 8));
    // An icon bitmap's stored height covers both the image and its mask, so only half of it is
    // checked against the limit.
    if (dibWidth <= 0 || dibHeight <= 0 || dibWidth > 1024 || dibHeight / 2 > 1024) return false;
    std::string file;
    PutU16(file, 0);
    PutU16(file, 1);
    PutU16(file, 1);
    file += static_cast<char>(Entry.Width);
    file += static_cast<char>(Entry.Height);
    file += static_cast<char>(Entry.ColorCount);
    file += '\0';
    PutU16(file, static_cast<uint16_t>(Entry.Planes));
    PutU16(file, static_cast<uint16_t>(Entry.BitCount));
    PutU32(file, Entry.ByteSize);
    // 22 is the 6-byte header plus one 16-byte entry, which is where the entry's bytes start.
    PutU32(file, 22);
    file.append(bytes);
    if (!ReadImageBytes(file, "ico", decoded)) return false;
  }
  decoded = decoded.convertToFormat(QImage::Format_ARGB32);
  // Whatever size the reader returns, the image is scaled to the entry's stated size.
  if (decoded.width() != width || decoded.height() != height)
    decoded = decoded.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
  Image = decoded;
  return !Image.isNull();
}

bool DecodeIconForSize(std::string_view Data, int32_t W, int32_t H, QImage& Image) {
  std::vector<TXIconEntry> entries;
  if (!ReadIconDirectory(Data, entries)) return false;
  const int index = ChooseIconEntry(entries, W, H);
  return index >= 0 && DecodeIconEntry(Data, entries[static_cast<size_t>(index)], Image);
}

bool EncodePngIcon(const QImage& Image, std::string& Data) {
  Data.clear();
  if (Image.isNull() || Image.width() > 256 || Image.height() > 256) return false;
  std::string png;
  if (!EncodePicture(kPngClass, Image, png)) return false;
  return WrapPngIcon(png, Image.width(), Image.height(), Data);
}

bool WrapPngIcon(std::string_view Png, int Width, int Height, std::string& Data) {
  Data.clear();
  if (Png.empty() || Width < 1 || Height < 1 || Width > 256 || Height > 256) return false;
  PutU16(Data, 0);
  PutU16(Data, 1);
  PutU16(Data, 1);
  // 256 does not fit in a byte and is stored as 0, which the reading side turns back into 256.
  Data += static_cast<char>(Width == 256 ? 0 : Width);
  Data += static_cast<char>(Height == 256 ? 0 : Height);
  Data += '\0';
  Data += '\0';
  PutU16(Data, 1);
  // One plane, 32 bits per pixel.
  PutU16(Data, 32);
  PutU32(Data, static_cast<uint32_t>(Png.size()));
  PutU32(Data, 22);
  Data += Png;
  return true;
}
