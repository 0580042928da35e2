/*
 * Checks one fuzz input against the container reader, packer and appender, answering the first
 * broken expectation as text or else an empty string. The first byte selects options. Bit 0 has
 * RepairContainerChecksums rewrite each CRC it can locate, so mutated bytes get past the checksum
 * tests. Bit 1 adds an append test. The rest is opened, a failed open is judged by
 * CheckFailedOpen, and a second read by ReadEverything must agree. A successful open is then
 * packed behind three bytes and must read back with the same blocks and entries.
 */
#include "container_entry.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "framework/errors.h"
#include "persistence/codec.h"
#include "persistence/container.h"
#include "persistence/streams.h"

namespace {

using xcodec::GetLE16;
using xcodec::GetLE32;
using xcodec::GetLE64;
using xcodec::PutLE32;

// The 1 MiB output bound passed to Inflate when recomputing CRCs of compressed data.
constexpr int64_t kRepairInflateLimit = 1 << 20;

uint8_t* At(std::string& b, size_t at) {
  return reinterpret_cast<uint8_t*>(b.data()) + at;
}

uint32_t CrcOf(std::string& b, size_t at, size_t n) {
  return xcodec::Crc32(At(b, at), n);
}

// CRC of the bytes a zlib stream yields (bounded), or false.
bool InflatedCrc(std::string& b, size_t at, size_t n, uint32_t* crc) {
  TXOwn<TMemoryStream> src = New<TMemoryStream>();
  src->Assign(At(b, at), static_cast<int64_t>(n));
  TXOwn<TNullStream> sink = New<TNullStream>();
  return xcodec::Inflate(src.get(), static_cast<int64_t>(n), sink.get(), kRepairInflateLimit, crc,
                         nullptr, nullptr) == xcodec::TZResult::Ok;
}

}  // namespace

void RepairContainerChecksums(std::string& b) {
  if (b.size() < static_cast<size_t>(xq::kFileHeaderSize)) return;
  // The file header CRC at offset 4 covers the 75 bytes from offset 8.
  PutLE32(At(b, 4), CrcOf(b, 8, 75));
  size_t pos = xq::kFileHeaderSize;
  // Each link holds its signature, at +4 the CRC of the next-block offset, at +8 that offset, and
  // from +16 up to that offset the block body.
  while (pos + 16 <= b.size() && GetLE32(At(b, pos)) == xq::kLinkSignature) {
    uint64_t next = GetLE64(At(b, pos + 8));
    PutLE32(At(b, pos + 4), CrcOf(b, pos + 8, 8));
    // Requiring next to be at least 24 past the link keeps the walk moving forward and the body at
    // least 8 bytes long. An out-of-range offset ends the walk after this link's CRC is written.
    if (next < pos + 24 || next > b.size()) return;
    size_t start = pos + 16;
    auto end = static_cast<size_t>(next);
    uint32_t sig = GetLE32(At(b, start));
    // Group body: the data size is at +85 and the data at +93. The CRC of the inflated data goes
    // at +8, as 0 when there is no data, and is left as is when the data overruns the body or does
    // not inflate. The CRC of bytes +8 to +92 then goes at +4.
    if (sig == xq::kGroupSignature && end - start >= 93) {
      uint64_t dataSize = GetLE64(At(b, start + 85));
      uint32_t crc = 0;
      if (dataSize == 0)
        PutLE32(At(b, start + 8), 0);
      else if (dataSize <= end - start - 93 &&
               InflatedCrc(b, start + 93, static_cast<size_t>(dataSize), &crc))
        PutLE32(At(b, start + 8), crc);
      PutLE32(At(b, start + 4), CrcOf(b, start + 8, 85));
    } else if (sig == xq::kHeaderSignature && end - start >= 36) {
      // Header body: the count is at +26, and 16-byte records (CRC, id at +4, size at +8) start at
      // +36. Entry data follows the table in record order, so with two records it starts at
      // start+68.
      size_t count = GetLE16(At(b, start + 26));
      size_t table = start + 36;
      if (table + 16 * count <= end) {
        size_t data = table + 16 * count;
        for (size_t k = 0; k < count; ++k) {
          uint8_t* rec = At(b, table + 16 * k);
          auto id = static_cast<int32_t>(GetLE32(rec + 4));
          uint64_t size = GetLE64(rec + 8);
          if (size > end - data) break;
          uint32_t crc = 0;
          // Non-negative ids get the CRC of the stored bytes, negative ones the CRC of the
          // inflated bytes. A size that overruns the body stops the loop.
          if (id >= 0)
            PutLE32(rec, CrcOf(b, data, static_cast<size_t>(size)));
          else if (InflatedCrc(b, data, static_cast<size_t>(size), &crc))
            PutLE32(rec, crc);
          data += static_cast<size_t>(size);
        }
        PutLE32(At(b, start + 8), CrcOf(b, table, 16 * count));
      }
      PutLE32(At(b, start + 4), CrcOf(b, start + 8, 28));
    }
    pos = end;
  }
}

namespace {

// What reading a container gave: the blocks met and every entry's outcome.
struct TOutcome {
  bool opened = false;
  bool complete = false;
  size_t blocks = 0;
  std::vector<std::string> entries;  // "size crc" or "error code"
};

// Opens its own container on the stream at the given offset and reads every entry of every header
// block into memory.
TOutcome ReadEverything(TStream* stream, int64_t start) {
  TOutcome o;
  TXOwn<TXQStream> c = New<TXQStream>();
  o.opened = c->Open(xofRead, stream, start);
  if (!o.opened) return o;
  o.complete = c->Complete();
  o.blocks = c->Chain().size();
  for (TXRObject* block : c->Chain()) {
    auto* h = dynamic_cast<TXRHeaderObject*>(block);
    for (int i = 0; h && i < h->EntryCount(); ++i) {
      TXOwn<TMemoryStream> out = New<TMemoryStream>();
      if (c->ReadEntry(h, i, out.get())) {
        o.entries.push_back(std::to_string(out->Size()) + " " +
                            std::to_string(xcodec::Crc32(out->Memory(), out->Size())));
      } else {
        o.entries.push_back("error " + std::to_string(GetErrorCode()));
      }
    }
  }
  // The same entries by group name, as the program asks for them.
  for (int g = 0; g < c->Groups()->Count(); ++g) {
    TXRGroupObject* group = c->Groups()->Items(g);
    if (group->Placeholder || group->Headers.Count() == 0) continue;
    std::string text;
    c->ReadEntry(group->Name, group->Headers.Count() - 1, 0, text);
  }
  return o;
}

// A damaged open must leave NoEndMarker and a nonzero scan failure code. Any other failed open may
// leave only CrcMismatch, Version or Read. Neither may leave the container active.
std::string CheckFailedOpen(TXQStream* c) {
  int32_t code = GetErrorCode();
  if (c->Damaged()) {
    if (code != XErr::NoEndMarker) return "a damaged open left code " + std::to_string(code);
    if (c->ScanFailure().Code == 0) return "a damaged open without a scan failure";
  } else if (code != XErr::CrcMismatch && code != XErr::Version && code != XErr::Read) {
    return "a failed open left code " + std::to_string(code);
  }
  if (c->Active()) return "a failed open left the container open";
  return {};
}

}  // namespace

std::string FuzzContainerInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) RepairContainerChecksums(bytes);

  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  mem->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  TXOwn<TXQStream> c = New<TXQStream>();
  bool opened = c->Open(xofRead, mem.get());
  if (!opened) {
    std::string broken = CheckFailedOpen(c.get());
    if (!broken.empty()) return broken;
  } else {
    if (!c->Complete() && GetErrorCode() != XErr::NoEndMarker)
      return "an open without end marker did not record 47";
    if (c->Damaged()) return "an open that succeeded is marked damaged";
  }
  TOutcome original = ReadEverything(mem.get(), 0);
  if (original.opened != opened) return "a second open answered differently";

  if (opened) {
    // Packed behind a few bytes, at another start offset.
    TXOwn<TMemoryStream> packed = New<TMemoryStream>();
    packed->Assign("pad", 3);
    // With the position after the three pad bytes, Pack writes behind them, so the copy is read
    // from offset 3.
    packed->Seek(0, TSeekOrigin::soEnd);
    if (!c->Pack(packed.get()))
      return "pack failed after a successful open: code " + std::to_string(GetErrorCode());
    TOutcome again = ReadEverything(packed.get(), 3);
    if (!again.opened) return "the packed container does not open";
    if (!again.complete) return "the packed container has no end marker";
    if (again.blocks != original.blocks) return "the packed container has other blocks";
    if (again.entries != original.entries) return "the packed container reads differently";
  }
  c->Close();

  // Appends to a second stream over the input bytes. The new header holds ids -1 and 1, which the
  // repair code treats as compressed and stored. A container that read as complete must still open
  // as complete.
  if (mode & 2) {
    TXOwn<TMemoryStream> appended = New<TMemoryStream>();
    appended->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
    TXOwn<TXQStream> w = New<TXQStream>();
    // A container that already uses the largest group number leaves none for a new group.
    if (w->OpenForAppend(xofRead | xofWrite, appended.get()) &&
        w->Groups()->LargestId() < INT32_MAX) {
      TXOwn<TMemoryStream> groupData = New<TMemoryStream>();
      groupData->Assign("group data", 10);
      if (!w->AddGroup("fuzz", groupData.get())) return "appending a group failed";
      if (!w->BeginHeader("fuzz", 1, 2) || !w->WriteEntry(-1, std::string_view("abc")) ||
          !w->WriteEntry(1, std::string_view("def")) || !w->EndHeader())
        return "appending a header failed";
      w->Close();
      TOutcome after = ReadEverything(appended.get(), 0);
      if (original.opened && original.complete && !(after.opened && after.complete))
        return "appending to a complete container broke it";
    }
  }
  return {};
}
