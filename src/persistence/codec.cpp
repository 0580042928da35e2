/*
 * Moves bytes between streams in pieces while computing CRC-32 and driving zlib's deflate and
 * inflate. TInput hands out input straight from a source's memory when PeekMemory gives it, else
 * through reads into its buffer, and Finish leaves the source just after the bytes consumed.
 * TOutput lets zlib write into the target's spare room when there is enough, else into a private
 * buffer copied out on Commit. Copy, Deflate, DeflateBuffer and Inflate each loop: fetch a piece,
 * process it, commit output, report progress.
 */
#include "persistence/codec.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

#include "framework/worker.h"
#include "persistence/streams.h"

namespace xcodec {

namespace {

constexpr int64_t kOutPiece = 0x10000;  // 64 KiB of output per zlib call
// Below this much spare room in a memory target, zlib writes into our own buffer instead.
constexpr int64_t kMinDirectRoom = 0x1000;

// zlib's allocations go through operator new, so memory accounting sees them too.
voidpf ZAlloc(voidpf, uInt items, uInt size) {
  // The nothrow form answers null on failure, which zlib reports as Z_MEM_ERROR; the constructors
  // below turn that into std::bad_alloc.
  return ::operator new(static_cast<size_t>(items) * size, std::nothrow);
}
void ZFree(voidpf, voidpf address) {
  ::operator delete(address);
}

struct TInflater {
  z_stream z{};
  bool live = false;
  TInflater() {
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    // Window bits 15 select a zlib-wrapped stream, not raw deflate or gzip; any other failure
    // leaves live false, which callers answer as DataError.
    int rc = inflateInit2(&z, 15);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    live = rc == Z_OK;
  }
  ~TInflater() {
    if (live) inflateEnd(&z);
  }
};

struct TDeflater {
  z_stream z{};
  bool live = false;
  explicit TDeflater(int level) {
    z.zalloc = ZAlloc;
    z.zfree = ZFree;
    int rc = deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    live = rc == Z_OK;
  }
  ~TDeflater() {
    if (live) deflateEnd(&z);
  }
};

// Output of one zlib call: the target's spare room when it has enough, else a buffer of ours.
class TOutput {
 public:
  explicit TOutput(TStream* target) : target_(target) {}
  // Room for the next call (at most kOutPiece bytes).
  uint8_t* Next(size_t* room) {
    int64_t spare = 0;
    uint8_t* p = target_->WriteRoom(&spare);
    // direct_ remembers this choice for the Commit that must follow this Next; the room is capped
    // at kOutPiece even when the target has more.
    direct_ = p && spare >= kMinDirectRoom;
    if (direct_) {
      *room = static_cast<size_t>(std::min(spare, kOutPiece));
      return p;
    }
    if (!buffer_) buffer_.reset(new uint8_t[kOutPiece]);
    *room = static_cast<size_t>(kOutPiece);
    return buffer_.get();
  }
  // Hands the n bytes written at p to the target.
  bool Commit(const uint8_t* p, size_t n) {
    if (n == 0) return true;
    if (direct_) {
      // The bytes already sit in the target's memory, so committing only advances it by n.
      target_->CommitWrite(static_cast<int64_t>(n));
      return true;
    }
    return target_->WriteBuffer(p, static_cast<int64_t>(n));
  }

 private:
  TStream* target_;
  std::unique_ptr<uint8_t[]> buffer_;
  bool direct_ = false;
};

// Input in pieces: the source's own memory when it has one, else reads into a buffer.
class TInput {
 public:
  TInput(TStream* source, int64_t count, int64_t piece) : source_(source), count_(count) {
    base_ = source->Position();
    // A source with a negative position is never peeked and Finish leaves it alone; the buffer
    // holds the smaller of count and piece, none for count 0.
    if (base_ >= 0) memory_ = source->PeekMemory(base_, count);
    if (!memory_ && count > 0) {
      buffer_.reset(new uint8_t[static_cast<size_t>(std::min(count, piece))]);
    }
    pieceLimit_ = piece;
  }
  // The next piece (nullptr at the end or on a read error; see Failed).
  const uint8_t* Next(size_t* size) {
    *size = 0;
    if (done_ >= count_) return nullptr;
    // Example: count 2.5 MiB with 1 MiB pieces gives pieces of 1, 1 and 0.5 MiB.
    int64_t n = std::min(count_ - done_, pieceLimit_);
    const uint8_t* p;
    if (memory_) {
      p = memory_ + done_;
    } else {
      if (!source_->ReadBuffer(buffer_.get(), n)) {
        failed_ = true;
        return nullptr;
      }
      p = buffer_.get();
    }
    done_ += n;
    *size = static_cast<size_t>(n);
    return p;
  }
  // Leaves the source right after what was consumed: the memory path does not move it, and
  // the read path may have read `unused` bytes too many.
  void Finish(int64_t unused) {
    // Example: base 1000, done 65536, unused 100 puts the source at 66436.
    if (base_ >= 0) source_->SetPosition(base_ + done_ - unused);
  }
  bool Failed() const { return failed_; }
  int64_t Done() const { return done_; }

 private:
  TStream* source_;
  int64_t count_;
  const uint8_t* memory_ = nullptr;
  int64_t base_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t pieceLimit_ = 0;
  int64_t done_ = 0;
  bool failed_ = false;
};

}  // namespace

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  const auto* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (size > 0) {
    // zlib's crc32 takes a uInt length, so 64 KiB pieces keep every call in range whatever size_t
    // holds; passing the previous crc continues it, 0 starts a fresh one.
    size_t n = std::min(size, static_cast<size_t>(kCrcPiece));
    c = crc32(c, p, static_cast<uInt>(n));
    p += n;
    size -= n;
  }
  return static_cast<uint32_t>(c);
}

bool StreamCrc32(TStream* Source, int64_t Count, uint32_t* Crc) {
  TInput in(Source, Count, kCrcPiece);
  uint32_t c = 0;
  size_t n;
  while (const uint8_t* p = in.Next(&n)) c = Crc32(c, p, n);
  if (in.Failed()) return false;
  in.Finish(0);
  if (Crc) *Crc = c;
  return true;
}

void TPercentReporter::Report(int64_t position) {
  // No worker or a total of 0 or less reports nothing; a position outside 0..total is clamped
  // first.
  if (!worker_ || total_ <= 0) return;
  int64_t clamped = std::clamp<int64_t>(position, 0, total_);
  // Example: total 200, position 50 gives 25; a repeat of the last percentage is not sent again.
  int percent = static_cast<int>(static_cast<double>(clamped) / static_cast<double>(total_) * 100);
  if (percent == last_) return;
  last_ = percent;
  if (IXProgress* progress = worker_->GetProgress())
    progress->SetPercent(static_cast<uint8_t>(percent));
}

int ZLevelOf(uint8_t compressionLevel) {
  switch (compressionLevel) {
    case 0:
      return Z_NO_COMPRESSION;
    case 1:
      return Z_BEST_SPEED;
    case 3:
      return Z_BEST_COMPRESSION;
    // Level 2 and any value above 3 take the default level 6.
    default:
      return kDefaultZLevel;
  }
}

TZResult Copy(TStream* Source, int64_t Count, TStream* Target, uint32_t* Crc, IXWorker* Worker) {
  TInput in(Source, Count, kCopyPiece);
  TPercentReporter progress(Worker, Count);
  // *Crc is both the running CRC to extend and the result, written only on success.
  uint32_t c = Crc ? *Crc : 0;
  size_t n;
  while (const uint8_t* p = in.Next(&n)) {
    if (Crc) c = Crc32(c, p, n);
    if (!Target->WriteBuffer(p, static_cast<int64_t>(n))) return TZResult::WriteError;
    progress.Report(in.Done());
  }
  if (in.Failed()) return TZResult::ReadError;
  in.Finish(0);
  if (Crc) *Crc = c;
  return TZResult::Ok;
}

namespace {

// Feeds pieces from `next` to a deflater until the input ends, then finishes the stream.
template <class NextPiece>
TZResult DeflatePieces(NextPiece next, int64_t total, TStream* Target, int Level, uint32_t* Crc,
                       int64_t* Stored, IXWorker* Worker) {
  // A failed init (other than out of memory, which throws) ends as DataError before anything is
  // written.
  TDeflater d(Level);
  if (!d.live) return TZResult::DataError;
  TOutput out(Target);
  TPercentReporter progress(Worker, total);
  uint32_t c = 0;
  int64_t stored = 0;
  int64_t consumed = 0;
  bool inputEnded = false;
  for (;;) {
    // A new piece is fetched only after zlib took all of the previous one; after the input ends,
    // Z_FINISH calls continue until Z_STREAM_END.
    if (d.z.avail_in == 0 && !inputEnded) {
      size_t n = 0;
      const uint8_t* p = nullptr;
      TZResult r = next(&p, &n);
      if (r != TZResult::Ok) return r;
      if (!p) {
        inputEnded = true;
      } else {
        // The CRC covers the uncompressed input, which is what Inflate recomputes when reading
        // back.
        c = Crc32(c, p, n);
        d.z.next_in = const_cast<Bytef*>(p);
        d.z.avail_in = static_cast<uInt>(n);
        consumed += static_cast<int64_t>(n);
      }
    }
    size_t room = 0;
    uint8_t* o = out.Next(&room);
    d.z.next_out = o;
    d.z.avail_out = static_cast<uInt>(room);
    int rc = deflate(&d.z, inputEnded ? Z_FINISH : Z_NO_FLUSH);
    // Only Z_STREAM_ERROR fails; other return codes just loop on with fresh output room.
    if (rc == Z_STREAM_ERROR) return TZResult::DataError;
    size_t produced = room - d.z.avail_out;
    if (!out.Commit(o, produced)) return TZResult::WriteError;
    stored += static_cast<int64_t>(produced);
    // Progress counts the input zlib has consumed: what was handed over minus what is still
    // pending.
    progress.Report(consumed - d.z.avail_in);
    if (rc == Z_STREAM_END) break;
  }
  if (Crc) *Crc = c;
  if (Stored) *Stored = stored;
  return TZResult::Ok;
}

}  // namespace

TZResult Deflate(TStream* Source, int64_t Count, TStream* Target, int Level, uint32_t* Crc,
                 int64_t* Stored, IXWorker* Worker) {
  TInput in(Source, Count, kCopyPiece);
  auto next = [&in](const uint8_t** p, size_t* n) {
    *p = in.Next(n);
    return in.Failed() ? TZResult::ReadError : TZResult::Ok;
  };
  TZResult r = DeflatePieces(next, Count, Target, Level, Crc, Stored, Worker);
  // The source is repositioned only on success; after a failure it stays where reading stopped.
  if (r == TZResult::Ok) in.Finish(0);
  return r;
}

TZResult DeflateBuffer(const void* Data, size_t Size, TStream* Target, int Level, uint32_t* Crc,
                       int64_t* Stored, IXWorker* Worker) {
  const auto* base = static_cast<const uint8_t*>(Data);
  size_t done = 0;
  // Slices of at most 1 MiB, then null; a Size of 0 still produces a complete zlib stream of no
  // data.
  auto next = [&](const uint8_t** p, size_t* n) {
    *n = std::min(Size - done, static_cast<size_t>(kCopyPiece));
    *p = *n ? base + done : nullptr;
    done += *n;
    return TZResult::Ok;
  };
  return DeflatePieces(next, static_cast<int64_t>(Size), Target, Level, Crc, Stored, Worker);
}

TZResult Inflate(TStream* Source, int64_t Count, TStream* Target, int64_t MaxOutput, uint32_t* Crc,
                 int64_t* Produced, IXWorker* Worker) {
  TInflater f;
  if (!f.live) return TZResult::DataError;
  TInput in(Source, Count, kInflatePiece);
  TOutput out(Target);
  TPercentReporter progress(Worker, Count);
  uint32_t c = 0;
  int64_t total = 0;
  for (;;) {
    // When input runs out p is null and avail_in stays 0, but inflate is still called to flush
    // output it holds.
    if (f.z.avail_in == 0) {
      size_t n = 0;
      const uint8_t* p = in.Next(&n);
      if (in.Failed()) return TZResult::ReadError;
      if (p) {
        f.z.next_in = const_cast<Bytef*>(p);
        f.z.avail_in = static_cast<uInt>(n);
      }
    }
    size_t room = 0;
    uint8_t* o = out.Next(&room);
    f.z.next_out = o;
    f.z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&f.z, Z_NO_FLUSH);
    size_t produced = room - f.z.avail_out;
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Errors are checked after produced is measured but before anything is committed, so output of
    // a failing call is dropped.
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) return TZResult::DataError;
    if (produced > 0) {
      // Comparing against MaxOutput - total avoids overflow; example: MaxOutput 100, total 90,
      // produced 20 gives TooLarge without writing any of the 20.
      if (static_cast<int64_t>(produced) > MaxOutput - total) return TZResult::TooLarge;
      total += static_cast<int64_t>(produced);
      c = Crc32(c, o, produced);
      if (!out.Commit(o, produced)) return TZResult::WriteError;
    }
    // Progress is in compressed bytes consumed, matching the Count total.
    progress.Report(in.Done() - f.z.avail_in);
    if (rc == Z_STREAM_END) break;
    // No more input and the output was not filled: the zlib stream ends early.
    if (f.z.avail_in == 0 && in.Done() >= Count && produced < room) return TZResult::DataError;
  }
  // The unused rest of the last piece is given back, so the source ends right after the zlib
  // stream rather than at Count.
  in.Finish(f.z.avail_in);
  if (Crc) *Crc = c;
  if (Produced) *Produced = total;
  return TZResult::Ok;
}

std::string DeflateBytes(std::string_view Data, int Level) {
  TMemoryStream out;
  DeflateBuffer(Data.data(), Data.size(), &out, Level, nullptr, nullptr, nullptr);
  return out.ToString();
}

std::string InflateBytesLenient(std::string_view Data, int64_t MaxOutput) {
  std::string result;
  TInflater f;
  if (!f.live) return result;
  f.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(Data.data()));
  // avail_in is a uInt, so only the first 0x7fffffff bytes of longer data are offered.
  f.z.avail_in = static_cast<uInt>(std::min<size_t>(Data.size(), 0x7fffffff));
  uint8_t buffer[0x4000];
  for (;;) {
    f.z.next_out = buffer;
    f.z.avail_out = sizeof buffer;
    int rc = inflate(&f.z, Z_NO_FLUSH);
    size_t produced = sizeof buffer - f.z.avail_out;
    // A chunk that would pass MaxOutput stops the loop without appending any of it, so the result
    // never exceeds MaxOutput.
    if (static_cast<int64_t>(produced) > MaxOutput - static_cast<int64_t>(result.size())) break;
    result.append(reinterpret_cast<const char*>(buffer), produced);
    if (rc != Z_OK) break;  // the end, damaged data, or no more input
    if (produced == 0 && f.z.avail_in == 0) break;
  }
  return result;
}

}  // namespace xcodec
