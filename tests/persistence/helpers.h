// Test helpers for containers: byte-level assembly independent of the library (its own
// little-endian writers, zlib's crc32 and compress2), memory streams, recording workers.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors.h"
#include "framework/worker.h"
#include "persistence/container.h"
#include "persistence/streams.h"

namespace ptest {

// Little-endian writers put the low byte first, so Put16 of 0x1234 appends 0x34 then 0x12.
inline void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>(v >> 8);
}
inline void Put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void Put64(std::string& s, uint64_t v) {
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void Zeros(std::string& s, size_t n) {
  s.append(n, '\0');
}
// Reads from the highest byte down, giving a little-endian value: bytes 01 02 03 04 yield
// 0x04030201. Offsets at through at+3 must lie inside s.
inline uint32_t Get32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
inline uint64_t Get64(const std::string& s, size_t at) {
  return Get32(s, at) | (static_cast<uint64_t>(Get32(s, at + 4)) << 32);
}
// The Set functions overwrite bytes in place, so the string must already be long enough.
inline void Set32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void Set64(std::string& s, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// zlib's crc32 with a starting value of 0 over the whole view.
inline uint32_t Crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// zlib's own one-call compression at level 6.
inline std::string Zlib(std::string_view data) {
  // compressBound gives the worst-case size. compress2 then lowers size to the real length, and
  // the string is trimmed to it.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc =
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), 6);
  EXPECT_EQ(rc, Z_OK);
  out.resize(size);
  return out;
}

// Writes a length byte, then the text, then zeros, for 51 bytes in all. The text must be at most
// 50 bytes.
inline std::string ShortString50(std::string_view text) {
  std::string s;
  s += static_cast<char>(text.size());
  s += text;
  Zeros(s, 50 - text.size());
  return s;
}

// Records assembled from the layout tables.
inline std::string FileHeader(uint32_t kind, uint32_t project, uint32_t projectVersion,
                              uint32_t extra1, uint32_t extra2, std::string_view title,
                              uint32_t version = 1) {
  // The body is six 32-bit fields (24 bytes) plus the 51-byte title, 75 bytes. The tag and the
  // body's CRC come before it and 24 zeros after, so the header is 107 bytes.
  std::string body;
  Put32(body, version);
  Put32(body, kind);
  Put32(body, project);
  Put32(body, projectVersion);
  Put32(body, extra1);
  Put32(body, extra2);
  body += ShortString50(title);  // bytes 8..82
  std::string h = "XXFQ";
  Put32(h, Crc(body));
  h += body;
  Zeros(h, 24);
  return h;
}

// A link is 16 bytes: the tag, the CRC of the 8-byte Next offset, then that offset.
inline std::string Link(uint64_t next) {
  std::string body;
  Put64(body, next);
  std::string l = "XXNQ";
  Put32(l, Crc(body));
  return l + body;
}

// The end marker is 16 bytes, the tag and 12 zeros. StrictRefusesAContainerWithoutEndMarker cuts
// exactly 16 bytes to remove it.
inline std::string EndMarker() {
  std::string e = "XXEQ";
  Zeros(e, 12);
  return e;
}

inline std::string GroupRecord(uint32_t dataCrc, int32_t id, std::string_view name,
                               uint64_t dataSize) {
  // The body is the data CRC, id, 51-byte name, 18 zeros and stored size: 85 bytes, with its own
  // CRC after the tag.
  std::string body;
  Put32(body, dataCrc);
  Put32(body, static_cast<uint32_t>(id));
  body += ShortString50(name);
  Zeros(body, 18);
  Put64(body, dataSize);
  std::string r = "XXGQ";
  Put32(r, Crc(body));
  return r + body;
}

// A 16-byte table row: CRC of the uncompressed bytes, entry id, then the stored length.
inline std::string ResRec(uint32_t crc, int32_t id, uint64_t storedSize) {
  std::string r;
  Put32(r, crc);
  Put32(r, static_cast<uint32_t>(id));
  Put64(r, storedSize);
  return r;
}

inline std::string HeaderRecord(uint32_t tableCrc, int32_t groupId, int32_t kind, uint16_t count) {
  // The body is 28 bytes, with the 16-bit entry count at body offset 18.
  std::string body;
  Put32(body, tableCrc);
  Put32(body, static_cast<uint32_t>(groupId));
  Put32(body, static_cast<uint32_t>(kind));
  Zeros(body, 4);
  Zeros(body, 2);
  Put16(body, count);
  Zeros(body, 8);
  std::string r = "XXHQ";
  Put32(r, Crc(body));
  return r + body;
}

// Assembles a container block by block, as another writer of the format would.
class TRawContainer {
 public:
  explicit TRawContainer(std::string_view title = "Test", uint32_t kind = 7) {
    // The project fields are fixed at 1, 2, 3 and 4; only the title and kind vary.
    bytes = FileHeader(kind, 1, 2, 3, 4, title);
  }
  // Appends a link and a group block; answers the link's offset.
  size_t AddGroup(int32_t id, std::string_view name, std::string_view data = {}) {
    // Empty data stores nothing and records CRC 0. Otherwise the CRC covers the uncompressed data,
    // while the size is the compressed length.
    std::string stored = data.empty() ? std::string() : Zlib(data);
    return AddBlock(GroupRecord(data.empty() ? 0 : Crc(data), id, name, stored.size()) + stored);
  }
  // Appends a header block; entries with a negative id are compressed.
  size_t AddHeader(int32_t groupId, int32_t kind,
                   const std::vector<std::pair<int32_t, std::string>>& entries) {
    std::string table, data;
    for (const auto& [id, bytes] : entries) {
      // The CRC is always taken of the original bytes, but the stored size is the length of what
      // is actually written.
      std::string stored = id < 0 ? Zlib(bytes) : bytes;
      table += ResRec(Crc(bytes), id, stored.size());
      data += stored;
    }
    return AddBlock(HeaderRecord(Crc(table), groupId, kind, static_cast<uint16_t>(entries.size())) +
                    table + data);
  }
  // Next points just past the 16-byte link and its block. For a first block of 100 bytes after the
  // 107-byte file header, Next is 107 + 16 + 100 = 223.
  size_t AddBlock(const std::string& block) {
    size_t at = bytes.size();
    bytes += Link(at + 16 + block.size());
    bytes += block;
    links.push_back(at);
    return at;
  }
  // The end marker goes on a copy, so bytes stays open for more blocks or for byte patches.
  std::string Finished() const { return bytes + EndMarker(); }

  std::string bytes;
  std::vector<size_t> links;
};

// Rewrites the Next of the link at `at` (and its CRC).
inline void SetLinkNext(std::string& bytes, size_t at, uint64_t next) {
  // Next sits at at+8 and its CRC at at+4. Recomputing the CRC means only the target changes, and
  // the link's own check still passes.
  Set64(bytes, at + 8, next);
  Set32(bytes, at + 4, Crc(std::string_view(bytes).substr(at + 8, 8)));
}

inline TXOwn<TMemoryStream> MemoryOf(std::string_view bytes) {
  TXOwn<TMemoryStream> m = New<TMemoryStream>();
  // Assign copies the bytes into the stream.
  m->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return m;
}

inline std::string BytesOf(TMemoryStream* m) {
  return m->ToString();
}

// A progress that keeps every percentage it is given.
class TRecordingProgress : public TXEmptyProgress {
 public:
  std::vector<int> percents;
  void SetPercent(uint8_t value) override { percents.push_back(value); }
};

// Reads one entry; answers the bytes, or the error code prefixed by "error ".
inline std::string Entry(TXRStream* c, const std::string& group, int header, int entry) {
  std::string out;
  // Turning a failure into "error N" lets tests compare both outcomes with one string equality.
  if (c->ReadEntry(group, header, entry, out)) return out;
  return "error " + std::to_string(GetErrorCode());
}

// Text-like and random payloads.
inline std::string TextPayload(size_t n, uint32_t seed = 1) {
  // A linear congruential step chooses words from bits 16 and up. The result is fixed for each
  // seed and cut to exactly n bytes.
  static const char* words[] = {"calendar ", "event ",   "reminder ", "week ",    "month ",
                                "day ",      "meeting ", "Tervik ",   "note\r\n", "42 "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1664525u + 1013904223u;
    s += words[(x >> 16) % 10];
  }
  s.resize(n);
  return s;
}
inline std::string RandomPayload(size_t n, uint32_t seed = 7) {
  // A xorshift sequence seeded from a multiplied seed. The same seed always yields the same bytes.
  std::string s(n, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

}  // namespace ptest
