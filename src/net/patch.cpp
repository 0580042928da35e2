/*
 * Reads and writes the index at the head of a delta file, and makes and applies per-file patches
 * with zstd. Each patch compresses the new file with the old file referenced as a prefix.
 * ReadDeltaIndex checks every length against the head, and every patch's span against the whole
 * file, before it fills Index; WriteDeltaIndex emits the same little-endian layout. MakePatch and
 * ApplyPatch both size the zstd window with PatchWindowLog from the two file sizes, so the
 * encoder's window and the decoder's limit agree. ApplyPatch streams the output in chunks to Sink
 * and demands exactly NewSize bytes from a single frame.
 */
#include "net/patch.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <zstd.h>

namespace {

// Sizes and offsets above 2^53 are refused, which keeps every later cast to int64_t in range.
constexpr uint64_t kMaxSize = uint64_t{1} << 53;
// The fixed part of each record: a 2-byte name length, old size, 64-byte old hash, new size,
// 64-byte new hash, offset and stored length. That is 162 bytes plus the name.
constexpr size_t kRecordFixed = 2 + 8 + 64 + 8 + 64 + 8 + 8;

// Little-endian: byte 0 is the least significant, so the bytes {0x01, 0x02} give 0x0201. Put is
// its inverse and writes the low n bytes of v.
uint64_t Get(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Put(std::string& out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

// Answers true, and fills Why with the stage name and zstd's error text, only when code is a zstd
// error. Success codes answer false.
bool Zfail(size_t code, std::string* Why, const char* what) {
  if (!ZSTD_isError(code)) return false;
  *Why = std::string(what) + ": " + ZSTD_getErrorName(code);
  return true;
}

}  // namespace

bool ReadDeltaIndex(std::string_view Head, int64_t FileSize, TXDeltaIndex* Index,
                    std::string* Why) {
  *Index = {};
  const auto* p = reinterpret_cast<const uint8_t*>(Head.data());
  const size_t n = Head.size();
  // The head must be no longer than the file it came from, and the file no larger than kMaxSize,
  // before any offset is compared with FileSize.
  if (FileSize < 0 || static_cast<uint64_t>(FileSize) > kMaxSize || n > static_cast<uint64_t>(FileSize))
    return *Why = "the delta file's size is not that of its head", false;
  if (n < kDeltaMagicSize || std::memcmp(p, kDeltaMagic, kDeltaMagicSize) != 0)
    return *Why = "not a delta file (no \"TXDELTA1\" at its start)", false;
  size_t at = kDeltaMagicSize;
  std::string versions[2];
  for (std::string& version : versions) {
    // Each version is one length byte followed by that many bytes. The bounds are written as n -
    // at, which cannot wrap because at never passes n.
    if (n - at < 1 || n - at - 1 < p[at] || p[at] > kMaxDeltaVersion)
      return *Why = "the delta file's versions are damaged", false;
    version.assign(reinterpret_cast<const char*>(p + at + 1), p[at]);
    for (unsigned char c : version)
      if (c < 0x20 || c == 0x7f) return *Why = "a version holds a control character", false;
    at += 1 + p[at];
  }
  if (n - at < 4) return *Why = "the delta file is cut short", false;
  // The 4-byte record count is capped at kMaxDeltaRecords before any record is read, which bounds
  // the loop.
  const uint64_t count = Get(p + at, 4);
  if (count > kMaxDeltaRecords) return *Why = "the delta file claims too many patches", false;
  at += 4;
  std::vector<TXDeltaRecord> records;
  for (uint64_t i = 0; i < count; ++i) {
    const std::string which = "patch " + std::to_string(i + 1) + ": ";
    if (n - at < 2) return *Why = which + "the record is cut short", false;
    const size_t nameSize = static_cast<size_t>(Get(p + at, 2));
    if (nameSize == 0 || nameSize > kMaxDeltaName) return *Why = which + "the name's length is wrong", false;
    // One check covers the name and all 160 fixed bytes after it, so every read below stays inside
    // Head.
    if (n - at < kRecordFixed + nameSize) return *Why = which + "the record is cut short", false;
    TXDeltaRecord r;
    r.Name.assign(reinterpret_cast<const char*>(p + at + 2), nameSize);
    for (unsigned char c : r.Name)
      if (c < 0x20 || c == 0x7f) return *Why = which + "the name holds a control character", false;
    // Offsets from q: old size at 0, old hash at 8..71, new size at 72, new hash at 80..143,
    // offset at 144 and stored length at 152. The record ends at q + 160.
    size_t q = at + 2 + nameSize;
    const uint64_t oldSize = Get(p + q, 8);
    std::memcpy(r.OldHash.data(), p + q + 8, 64);
    const uint64_t newSize = Get(p + q + 72, 8);
    std::memcpy(r.NewHash.data(), p + q + 80, 64);
    const uint64_t offset = Get(p + q + 144, 8), stored = Get(p + q + 152, 8);
    if (oldSize > kMaxSize || newSize > kMaxSize || offset > kMaxSize || stored > kMaxSize)
      return *Why = which + "a size is larger than 2^53", false;
    r.OldSize = static_cast<int64_t>(oldSize);
    r.NewSize = static_cast<int64_t>(newSize);
    r.Offset = static_cast<int64_t>(offset);
    r.Stored = static_cast<int64_t>(stored);
    records.push_back(std::move(r));
    at = q + 160;
  }
  // Run after all records are read, when at marks the end of the index. Each patch must be
  // non-empty, start at or after the index, and end within the file. Stored is compared with
  // FileSize - Offset so that no sum can overflow. For a 1000-byte file with a 400-byte index,
  // offset 400 with stored 600 passes, and stored 601 fails.
  for (const TXDeltaRecord& r : records)
    if (r.Stored == 0 || r.Offset < static_cast<int64_t>(at) || r.Offset > FileSize ||
        r.Stored > FileSize - r.Offset)
      return *Why = "the patch of \"" + r.Name + "\" does not lie inside the delta file", false;
  Index->From = std::move(versions[0]);
  Index->To = std::move(versions[1]);
  Index->Records = std::move(records);
  return true;
}

size_t DeltaIndexSize(const TXDeltaIndex& Index) {
  // Matches what WriteDeltaIndex emits while each version fits within kMaxDeltaVersion. It counts
  // the magic, two length bytes, both versions and the 4-byte count, then each record's fixed part
  // and name.
  size_t size = kDeltaMagicSize + 2 + Index.From.size() + Index.To.size() + 4;
  for (const TXDeltaRecord& r : Index.Records) size += kRecordFixed + r.Name.size();
  return size;
}

std::string WriteDeltaIndex(const TXDeltaIndex& Index) {
  std::string out(kDeltaMagic, kDeltaMagicSize);
  for (const std::string* v : {&Index.From, &Index.To}) {
    // A longer version is cut to kMaxDeltaVersion bytes, the limit the reader accepts.
    const size_t n = std::min(v->size(), kMaxDeltaVersion);
    out += static_cast<char>(n);
    out.append(*v, 0, n);
  }
  Put(out, Index.Records.size(), 4);
  for (const TXDeltaRecord& r : Index.Records) {
    // The fields follow the order in which ReadDeltaIndex reads them, with each number
    // little-endian.
    Put(out, r.Name.size(), 2);
    out += r.Name;
    Put(out, static_cast<uint64_t>(r.OldSize), 8);
    out.append(reinterpret_cast<const char*>(r.OldHash.data()), 64);
    Put(out, static_cast<uint64_t>(r.NewSize), 8);
    out.append(reinterpret_cast<const char*>(r.NewHash.data()), 64);
    Put(out, static_cast<uint64_t>(r.Offset), 8);
    Put(out, static_cast<uint64_t>(r.Stored), 8);
  }
  return out;
}

// Answers the smallest log, from 10 up to zstd's maximum, whose power of two covers the old size
// plus the new size; negative sizes count as 0. For example, 3000 + 2000 = 5000 gives 13, a window
// of 8192 bytes.
int PatchWindowLog(int64_t OldSize, int64_t NewSize) {
  const uint64_t span = static_cast<uint64_t>(std::max<int64_t>(OldSize, 0)) +
                        static_cast<uint64_t>(std::max<int64_t>(NewSize, 0));
  // Read once, at the first call, from the linked zstd's parameter bounds.
  static const int kMax = ZSTD_cParam_getBounds(ZSTD_c_windowLog).upperBound;
  int log = 10;  // the smallest window zstd knows
  while (log < kMax && (uint64_t{1} << log) < span) ++log;
  return log;
}

bool MakePatch(const uint8_t* Old, size_t OldSize, const uint8_t* New, size_t NewSize, int Level,
               std::string* Patch, std::string* Why) {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> c(ZSTD_createCCtx());
  if (!c) return *Why = "no memory for the patch's encoder", false;
  const int windowLog = PatchWindowLog(static_cast<int64_t>(OldSize), static_cast<int64_t>(NewSize));
  // The first parameter zstd refuses stops the call, and Why names that stage. refPrefix
  // references Old without copying it, so Old must stay valid through compress2 below.
  if (Zfail(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_compressionLevel, Level), Why, "level") ||
      Zfail(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_windowLog, windowLog), Why, "window") ||
      Zfail(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_enableLongDistanceMatching, 1), Why, "long") ||
      Zfail(ZSTD_CCtx_setParameter(c.get(), ZSTD_c_checksumFlag, 1), Why, "checksum") ||
      Zfail(ZSTD_CCtx_setPledgedSrcSize(c.get(), NewSize), Why, "size") ||
      Zfail(ZSTD_CCtx_refPrefix(c.get(), Old, OldSize), Why, "prefix"))
    return false;
  // compressBound leaves room for the worst case, so the single compress2 call finishes the frame.
  // The string is then cut to the bytes made.
  Patch->resize(ZSTD_compressBound(NewSize));
  const size_t made = ZSTD_compress2(c.get(), Patch->data(), Patch->size(), New, NewSize);
  if (Zfail(made, Why, "the patch cannot be made")) return false;
  Patch->resize(made);
  return true;
}

bool ApplyPatch(const uint8_t* Old, size_t OldSize, std::string_view Patch, int64_t NewSize,
                const std::function<bool(const uint8_t* Data, size_t Size, std::string* Why)>& Sink,
                std::string* Why) {
  if (NewSize < 0) return *Why = "the new size is negative", false;
  std::unique_ptr<ZSTD_DCtx, DCtxFree> d(ZSTD_createDCtx());
  if (!d) return *Why = "no memory for the patch's decoder", false;
  // The frame may not ask for more window than the two files span.
  const int windowLog = PatchWindowLog(static_cast<int64_t>(OldSize), NewSize);
  // The decoder refuses a frame whose header asks for a larger window than this, instead of
  // allocating one.
  if (Zfail(ZSTD_DCtx_setParameter(d.get(), ZSTD_d_windowLogMax, windowLog), Why, "window") ||
      Zfail(ZSTD_DCtx_refPrefix(d.get(), Old, OldSize), Why, "prefix"))
    return false;
  // One output chunk, of zstd's recommended size, is reused for every call; each filled chunk goes
  // to Sink before the next call.
  std::vector<uint8_t> out(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in{Patch.data(), Patch.size(), 0};
  int64_t produced = 0;
  // last starts non-zero, so an empty Patch still reaches decompressStream and then fails as cut
  // short.
  size_t last = 1;
  // The loop runs until the input is used up and zstd reports the frame complete with last == 0.
  while (in.pos < in.size || last != 0) {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    const size_t before = in.pos;
    last = ZSTD_decompressStream(d.get(), &o, &in);
    if (Zfail(last, Why, "the patch is damaged")) return false;
    if (o.pos > 0) {
      produced += static_cast<int64_t>(o.pos);
      // Output is counted before Sink sees it, so Sink never receives more than NewSize bytes in
      // total.
      if (produced > NewSize) return *Why = "the patch makes more than the file's size", false;
      if (!Sink(out.data(), o.pos, Why)) return false;
    }
    // Only one frame is allowed: input left after a finished frame is an error, never a second
    // frame.
    if (last == 0 && in.pos < in.size)
      return *Why = "the patch holds bytes after its frame", false;
    // When a call consumes no input and produces no output while the frame is still open, zstd
    // needs bytes the patch does not have.
    if (o.pos == 0 && in.pos == before && (last != 0))
      return *Why = "the patch is cut short", false;
  }
  // A whole frame that ends short of NewSize still fails, after Sink has already received the
  // shorter output.
  if (produced != NewSize) return *Why = "the patch makes fewer bytes than the file's size", false;
  return true;
}
