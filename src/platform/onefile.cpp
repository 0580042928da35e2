/*
 * Reads and writes the one-file setup's trailer and product frame, byte by byte, in little-endian
 * order. The parsers check the magic and all bounds before they trust any offset or length, and
 * they answer nothing otherwise. The encoders write exactly the fields that the parsers read back.
 */
#include "platform/onefile.h"

#include <fstream>

namespace platform {

namespace {

// Walks from the highest byte down, shifting each one in, so the bytes 01 02 give 0x0201; the
// caller keeps At + Count within Bytes.
uint64_t Le(std::string_view Bytes, size_t At, int Count) {
  uint64_t v = 0;
  for (int i = Count - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(Bytes[At + i]);
  return v;
}

// Appends the lowest byte first, the mirror of Le.
void PutLe(std::string& Out, uint64_t Value, int Count) {
  for (int i = 0; i < Count; ++i) Out += static_cast<char>((Value >> (8 * i)) & 0xFF);
}

}  // namespace

std::string TOneFileTrailer::HashHex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : Hash) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

std::optional<TOneFileTrailer> ParseOneFileTrailer(std::string_view Last, uint64_t FileSize) {
  if (Last.size() != kOneFileTrailerSize || FileSize < kOneFileTrailerSize ||
      Last.substr(0, kOneFileMagic.size()) != kOneFileMagic)
    return std::nullopt;
  TOneFileTrailer t;
  t.Offset = Le(Last, 16, 8);
  t.Size = Le(Last, 24, 8);
  const uint64_t room = FileSize - kOneFileTrailerSize;
  // Subtracting instead of adding Offset + Size avoids a wrap-around; with FileSize 1064, room is
  // 1000, so Offset 900 allows a Size of at most 100.
  if (t.Offset > room || t.Size > room - t.Offset) return std::nullopt;
  for (size_t i = 0; i < t.Hash.size(); ++i) t.Hash[i] = static_cast<uint8_t>(Last[32 + i]);
  return t;
}

std::string EncodeOneFileTrailer(const TOneFileTrailer& Trailer) {
  std::string out(kOneFileMagic);
  PutLe(out, Trailer.Offset, 8);
  PutLe(out, Trailer.Size, 8);
  out.append(reinterpret_cast<const char*>(Trailer.Hash.data()), Trailer.Hash.size());
  return out;
}

std::optional<TOneFileTrailer> ReadOneFileTrailer(const std::string& Path) {
  // Opened at the end, so tellg gives the file's size.
  std::ifstream in(Path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const std::streamoff size = in.tellg();
  if (size < static_cast<std::streamoff>(kOneFileTrailerSize)) return std::nullopt;
  std::string last(kOneFileTrailerSize, '\0');
  if (!in.seekg(size - static_cast<std::streamoff>(kOneFileTrailerSize)) ||
      !in.read(last.data(), static_cast<std::streamsize>(last.size())))
    return std::nullopt;
  return ParseOneFileTrailer(last, static_cast<uint64_t>(size));
}

bool ValidProductId(std::string_view Id) {
  if (Id.empty() || Id.size() > 40) return false;
  for (size_t i = 0; i < Id.size(); ++i) {
    const char c = Id[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // The first byte must be a lower-case letter or a digit, and later bytes may also be ".", "_"
    // or "-"; upper case is refused.
    if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-'))) return false;
  }
  return true;
}

std::string EncodeProductFrame(std::string_view Id) {
  std::string out;
  const std::string content = std::string(kProductFrameText) + std::string(Id) + "\n";
  PutLe(out, kProductFrameMagic, 4);
  // The length counts only the content, not the 8-byte header.
  PutLe(out, content.size(), 4);
  return out + content;
}

std::optional<std::string> ParseProductFrame(std::string_view Payload, size_t* Size) {
  if (Payload.size() < 8 || Le(Payload, 0, 4) != kProductFrameMagic) return std::nullopt;
  const uint64_t length = Le(Payload, 4, 4);
  // Payload is at least 8 bytes here, so the subtraction cannot wrap.
  if (length > 128 || length > Payload.size() - 8) return std::nullopt;
  const std::string_view content = Payload.substr(8, length);
  if (content.substr(0, kProductFrameText.size()) != kProductFrameText || content.back() != '\n')
    return std::nullopt;
  std::string id(content.substr(kProductFrameText.size(),
                                content.size() - kProductFrameText.size() - 1));
  if (!ValidProductId(id)) return std::nullopt;
  // For the id "abc" the content is 17 + 3 + 1 = 21 bytes, so Size is 29.
  if (Size) *Size = 8 + length;
  return id;
}

}  // namespace platform
