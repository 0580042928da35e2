// Container throughput against raw zlib, and the memory one entry's read needs.
//
// Payload: 64 entries of 1 MiB, half text-like, half random. Baseline, in the same run and on
// the same bytes: compress2 at level 6 plus crc32 (writing), uncompress plus crc32 (reading).
// The container writes one header of 64 compressed entries into a memory stream and reads
// them back (open with the full scan, then ReadEntry each). Each side runs three times; the
// best times count. Ratios are throughput ratios (baseline time / container time).
//
// Memory: every allocation goes through the counting operator new below (zlib's too: the
// container hands zlib an allocator on operator new). Reading an entry into a target whose
// block already holds the entry may add only fixed buffers; the peak with a fresh target is
// printed as well.
//
// Exit status 0 when every target is met (writing >= 0.9, reading >= 0.85, memory), else 1.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "persistence/container.h"
#include "persistence/streams.h"

// ---- counting allocator: live and peak bytes (size kept in front of each block)

namespace {
std::atomic<int64_t> gLive{0};
std::atomic<int64_t> gPeak{0};
constexpr size_t kPrefix = 16;

void* CountedAlloc(size_t n) {
  void* raw = std::malloc(n + kPrefix);
  if (!raw) return nullptr;
  *static_cast<size_t*>(raw) = n;
  int64_t live = gLive.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
  int64_t peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(raw) + kPrefix;
}

void CountedFree(void* p) {
  if (!p) return;
  void* raw = static_cast<char*>(p) - kPrefix;
  gLive.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(raw)));
  std::free(raw);
}
}  // namespace

void* operator new(size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = CountedAlloc(n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, size_t) noexcept {
  CountedFree(p);
}

// ---- payload and timing

namespace {

constexpr size_t kEntry = 1 << 20;
constexpr int kEntries = 64;
constexpr int kRounds = 3;

std::string TextLike(uint32_t seed) {
  static const char* words[] = {
      "calendar", "event",  "reminder", "weekly", "monthly", "meeting",  "appointment", "Tervik",
      "birthday", "task",   "project",  "note",   "holiday", "deadline", "review",      "team",
      "Monday",   "Friday", "January",  "agenda", "room",    "call",     "lunch",       "travel"};
  std::string s;
  s.reserve(kEntry);
  uint32_t x = seed * 2654435761u + 1;
  int column = 0;
  while (s.size() < kEntry) {
    x = x * 1664525u + 1013904223u;
    const char* w = words[(x >> 8) % 24];
    s += w;
    column += static_cast<int>(std::strlen(w)) + 1;
    if ((x >> 20) % 7 == 0) s += std::to_string((x >> 4) % 2400);
    if (column > 72) {
      s += "\r\n";
      column = 0;
    } else {
      s += ' ';
    }
  }
  s.resize(kEntry);
  return s;
}

std::string Random(uint32_t seed) {
  std::string s(kEntry, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 7;
  for (size_t i = 0; i < kEntry; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
  return s;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint32_t gSink = 0;  // keeps results alive

double BaselineWrite(const std::vector<std::string>& entries, std::vector<std::string>* packed) {
  auto t0 = std::chrono::steady_clock::now();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    uLongf size = compressBound(static_cast<uLong>(e.size()));
    std::string& out = (*packed)[i];
    out.resize(size);
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(e.data()),
              static_cast<uLong>(e.size()), 6);
    out.resize(size);
    gSink ^= static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data()), static_cast<uInt>(e.size())));
  }
  return Seconds(t0);
}

double BaselineRead(const std::vector<std::string>& packed) {
  std::string out(kEntry, '\0');
  auto t0 = std::chrono::steady_clock::now();
  for (const std::string& p : packed) {
    uLongf size = kEntry;
    uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
               reinterpret_cast<const Bytef*>(p.data()), static_cast<uLong>(p.size()));
    gSink ^= static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(size)));
  }
  return Seconds(t0);
}

double ContainerWrite(const std::vector<std::string>& entries, TMemoryStream* target) {
  target->Clear();
  auto t0 = std::chrono::steady_clock::now();
  TXOwn<TXQStream> c = New<TXQStream>();
  bool ok = c->Open(xofCreate | xofWrite, target) && c->AddGroup("Bench") &&
            c->BeginHeader("Bench", 1, static_cast<uint16_t>(entries.size()));
  for (const std::string& e : entries) ok = ok && c->WriteEntry(-1, e.data(), e.size());
  ok = ok && c->EndHeader();
  c->Close();
  double t = Seconds(t0);
  if (!ok) {
    std::fprintf(stderr, "writing the container failed: error %d\n", GetErrorCode());
    std::exit(1);
  }
  return t;
}

double ContainerRead(TMemoryStream* source, const std::vector<std::string>& entries) {
  TXOwn<TMemoryStream> target = New<TMemoryStream>();
  auto t0 = std::chrono::steady_clock::now();
  TXOwn<TXQStream> c = New<TXQStream>();
  bool ok = c->Open(xofRead, source);
  TXRHeaderObject* h = ok ? c->FindGroup("Bench")->Headers.Items(0) : nullptr;
  for (int i = 0; ok && i < static_cast<int>(entries.size()); ++i) {
    target->SetSize(0);
    ok = c->ReadEntry(h, i, target.get());
  }
  double t = Seconds(t0);
  if (!ok) {
    std::fprintf(stderr, "reading the container failed: error %d\n", GetErrorCode());
    std::exit(1);
  }
  return t;
}

// Peak bytes allocated while reading one entry, above what was live before.
int64_t ReadPeak(TXQStream* c, TXRHeaderObject* h, int index, TMemoryStream* target) {
  int64_t before = gLive.load();
  gPeak.store(before);
  bool ok = c->ReadEntry(h, index, target);
  int64_t peak = gPeak.load() - before;
  if (!ok) {
    std::fprintf(stderr, "reading entry %d failed: error %d\n", index, GetErrorCode());
    std::exit(1);
  }
  return peak;
}

}  // namespace

int main() {
  std::vector<std::string> entries;
  for (int i = 0; i < kEntries; ++i)
    entries.push_back(i % 2 == 0 ? TextLike(static_cast<uint32_t>(i))
                                 : Random(static_cast<uint32_t>(i)));
  std::vector<std::string> packed(entries.size());
  TXOwn<TMemoryStream> container = New<TMemoryStream>();

  double bw = 1e9, cw = 1e9, br = 1e9, cr = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    bw = std::min(bw, BaselineWrite(entries, &packed));
    cw = std::min(cw, ContainerWrite(entries, container.get()));
    br = std::min(br, BaselineRead(packed));
    cr = std::min(cr, ContainerRead(container.get(), entries));
  }
  const double mib = static_cast<double>(kEntries) * kEntry / (1 << 20);
  const double writeRatio = bw / cw;
  const double readRatio = br / cr;

  // Memory of one read: with the target's block in place, and with a fresh target.
  TXOwn<TXQStream> c = New<TXQStream>();
  if (!c->Open(xofRead, container.get())) return 1;
  TXRHeaderObject* h = c->FindGroup("Bench")->Headers.Items(0);
  const int64_t fixedLimit = 256 * 1024;
  int64_t worstInPlace = 0, worstFresh = 0, worstFreshLimit = 0;
  for (int i : {0, 1, 2, 3}) {
    const int64_t stored = static_cast<int64_t>(h->Entries[static_cast<size_t>(i)].StoredSize);
    TXOwn<TMemoryStream> target = New<TMemoryStream>();
    target->SetCapacity(kEntry);
    worstInPlace = std::max(worstInPlace, ReadPeak(c.get(), h, i, target.get()));
    TXOwn<TMemoryStream> fresh = New<TMemoryStream>();
    int64_t peak = ReadPeak(c.get(), h, i, fresh.get());
    if (peak > worstFresh) {
      worstFresh = peak;
      worstFreshLimit = 2 * static_cast<int64_t>(kEntry) + stored + fixedLimit;
    }
  }
  // The stored bytes are not copied out of the container's stream: a read from a file holds
  // only the 64 KiB pieces as well, which the in-place figure shows for memory.

  bool writeOk = writeRatio >= 0.9, readOk = readRatio >= 0.85;
  bool memoryOk = worstInPlace <= fixedLimit && worstFresh <= worstFreshLimit;
  std::printf(
      "container benchmark: %d entries of 1 MiB (half text-like, half random), %d rounds, "
      "best times\n",
      kEntries, kRounds);
  std::printf("  container size %.1f MiB\n", static_cast<double>(container->Size()) / (1 << 20));
  std::printf("  write: zlib compress2+crc32 %.3f s (%.1f MiB/s), container %.3f s (%.1f MiB/s)\n",
              bw, mib / bw, cw, mib / cw);
  std::printf("  read:  zlib uncompress+crc32 %.3f s (%.1f MiB/s), container %.3f s (%.1f MiB/s)\n",
              br, mib / br, cr, mib / cr);
  std::printf(
      "  memory of one entry's read: %.1f KiB beyond a target that holds the entry "
      "(limit %lld KiB), %.1f KiB with a fresh target (limit %.1f KiB)\n",
      static_cast<double>(worstInPlace) / 1024, static_cast<long long>(fixedLimit / 1024),
      static_cast<double>(worstFresh) / 1024, static_cast<double>(worstFreshLimit) / 1024);
  std::printf("ratio write %.3f (target >= 0.90) %s\n", writeRatio, writeOk ? "ok" : "MISSED");
  std::printf("ratio read  %.3f (target >= 0.85) %s\n", readRatio, readOk ? "ok" : "MISSED");
  std::printf("memory %s\n", memoryOk ? "ok" : "MISSED");
  return writeOk && readOk && memoryOk ? 0 : 1;
}
