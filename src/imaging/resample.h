//===- imaging/resample.h - Weight maps, their cache and the two-pass resampler -*- C++ -*-===//
//
// A weight map says how one line of n destination pixels is made from one line of m source
// pixels: for destination pixel i, Counts[i] taps (source index, weight), tap k in
// DataLines[k][i]. The resampler filters rows with the map (dest width, source width) into an
// intermediate plane, then columns with the map (dest height, source height):
//
//   source (m x h, ARGB)  --horizontal map-->  plane (W x h)  --vertical map-->  target (W x H)
//
// BuildWeightMap(Map, n, m, Proportional, Kernel)
//   n < 2 or m < 2: the map stays empty. Scale s = (n-1)/(m-1) (or n/m when Proportional),
//   inv = 1/s, both float. Enlarging (s >= 1): radius r = Size, weight Evaluate(c - j).
//   Reducing: r = Size * inv, weight s * Evaluate(s * (c - j)). Centre c = i * inv; every j
//   from floor(c - r) to ceil(c + r) whose weight is not exactly 0 is a tap; at most
//   trunc(2r + 1) taps a pixel (a tap past that is dropped; the kernel is 0 there, so this
//   only guards against rounding). Positions outside the line are mirrored: j < 0 reads -j,
//   j >= m reads 2m - 1 - j (the last pixel repeats), and the result is clamped into 0..m-1,
//   which matters only for lines shorter than the radius. A pixel whose weights sum to neither
//   0 nor 1 has them multiplied by 1/sum (float).
//
// TXObjectCache<K, C>: contents made on demand by Maker and kept by key (linear search with
//   K's ==). Each entry records how long making it took (Stopwatch ticks; a steady clock in
//   nanoseconds unless a test injects one). With Capacity > 0 and the cache full, the entries
//   are sorted by make time, smaller first (stable); when the last one took at least as long as
//   the new content, it is replaced by the new one, else the new content is answered but not
//   kept. Lowering Capacity below the number of entries sorts the same way and drops entries
//   from the end. Capacity 0 keeps everything.
//
// xFilters::ResamplePng(Source, Target, W, H, Kernel)
//   Target becomes a W x H ARGB32 image (not premultiplied), filled transparent. When the source
//   width and height and W and H are all above 3 and a kernel is given, two passes with the
//   cached maps of the program-wide cache: every channel (blue, green, red, alpha) is a float sum
//   of weight x value in tap order, rounded half to even and clamped to 0..255, between the
//   passes and at the end. Channels are filtered independently (colour is not weighted by alpha).
//   Otherwise the source is stretched plainly over the target. A source of another format
//   (palette, RGB, premultiplied) is converted to ARGB32 first. Decoded sources never exceed
//   kMaxImageSide / kMaxImagePixels (images.h); ResamplePng refuses larger targets too.
//
// Threads: the program-wide cache and the current kernel belong to the main thread;
// WeightMapCache(), xFilters::MakeWeightMap, xFilters::ResamplePng and the current kernel throw
// EInvalidOperation on any other thread. A TXObjectCache of one's own is used by one thread.
// Ownership: a weight map lives in a counted container (TXManagedObjectContainer); it lives as
// long as its cache entry or the last reference to its provider, whichever ends later.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "framework/datetime.h"
#include "framework/objects.h"
#include "framework/persistent.h"
#include "imaging/kernels.h"

class QPainter;
class TStream;
struct TXRect;

struct TXSize {
  int32_t X = 0;
  int32_t Y = 0;
  bool operator==(const TXSize&) const = default;
};

struct TXPixWeight {
  int32_t Index = 0;  // a source pixel position
  float Weight = 0;
};

// Three bytes in scanline order.
struct TXRGBColor {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
};

// A two-dimensional array: Size.Y lines of Size.X items, DataLines[y][x].
template <class T>
class TXDataMap : public TXPersistent {
  X_TEMPLATE_CLASS(TXDataMap, TXPersistent, "TXDataMap")
 public:
  using TXDataLine = std::vector<T>;
  TXSize Size;
  std::vector<TXDataLine> DataLines;

  // Nothing when unchanged; otherwise Y lines of X zero items.
  virtual void SetSize(int32_t X, int32_t Y) {
    if (Size.X == X && Size.Y == Y) return;
    Size = {X, Y};
    DataLines.assign(static_cast<size_t>(std::max(Y, 0)), TXDataLine(static_cast<size_t>(std::max(X, 0))));
  }
  bool IsEmpty() const override { return Size.X == 0 && Size.Y == 0; }
  void DoClear() override {
    Size = {};
    DataLines.clear();
  }
  bool AssignFrom(TObject* Source) override {
    auto* s = dynamic_cast<TXDataMap*>(Source);
    if (!s || s->ClassType().Name() != ClassType().Name()) return inherited::AssignFrom(Source);
    Size = s->Size;
    DataLines = s->DataLines;
    return true;
  }
};

class TXPixWeightMap : public TXDataMap<TXPixWeight> {
  X_CLASS(TXPixWeightMap, TXDataMap<TXPixWeight>)
 public:
  std::vector<int32_t> Counts;  // taps in use per destination pixel

  // Also sets Counts to X zeros, whether or not the size changed.
  void SetSize(int32_t X, int32_t Y) override;
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;
};

class TXRGBMap : public TXDataMap<TXRGBColor> {
  X_CLASS(TXRGBMap, TXDataMap<TXRGBColor>)
};

class TXByteMap : public TXDataMap<uint8_t> {
  X_CLASS(TXByteMap, TXDataMap<uint8_t>)
};

// Fills Map with the weights for DestCount pixels from SourceCount pixels (see above).
void BuildWeightMap(TXPixWeightMap& Map, int32_t DestCount, int32_t SourceCount, bool Proportional,
                    const TXFilterKernel& Kernel);

// Mirrors a source position into a line of Count pixels (Count >= 1).
int32_t MirrorIndex(int32_t Position, int32_t Count);

// ---------------------------------------------------------------------------------------------
// The cache.

// The statistics of one cache entry.
struct TXCacheAlgorithm {
  int64_t fCount = 0;          // retrievals so far
  TDateTime fRequestTime = 0;  // the last retrieval (UTC)
  int64_t fRetreiveTime = 0;   // how long making the content took (stopwatch ticks)
  int64_t fSize = 0;           // 0 here

  static TXCacheAlgorithm Create(int64_t aRetreiveTime, int64_t aSize) {
    TXCacheAlgorithm a;
    a.fRetreiveTime = aRetreiveTime;
    a.fSize = aSize;
    return a;
  }
  void Retreived() {
    ++fCount;
    fRequestTime = UtcNow();
  }
};

// Orders statistics by make time, smaller first.
struct TXCacheLTEComparer {
  bool operator()(const TXCacheAlgorithm& a, const TXCacheAlgorithm& b) const {
    return a.fRetreiveTime < b.fRetreiveTime;
  }
};

// Something that holds a content object.
template <class T>
class IXContentProvider : public virtual IInterface {
 public:
  virtual T* Content() = 0;
};

// A counted holder that owns its content; the content goes with the last reference.
template <class T>
class TXManagedObjectContainer : public TXManagedObject, public IXContentProvider<T> {
  X_TEMPLATE_CLASS(TXManagedObjectContainer, TXManagedObject, "TXManagedObjectContainer")
 public:
  TXManagedObjectContainer() : TXManagedObject(1) {}
  int32_t AddRef() override { return TXManagedObject::AddRef(); }
  int32_t Release() override { return TXManagedObject::Release(); }
  void Init() override { content_ = New<T>(); }
  T* Content() override { return content_.get(); }

 private:
  TXOwn<T> content_;
};

template <class K, class C, class Comparer = TXCacheLTEComparer>
class TXObjectCache {
 public:
  struct TEntry {
    K Key;
    TXCacheAlgorithm Statistics;
    C Content;
  };
  using TMaker = std::function<C(const K& Key)>;
  using TStopwatch = std::function<int64_t()>;

  explicit TXObjectCache(TMaker Maker, int32_t Capacity = 0) : maker_(std::move(Maker)) {
    SetCapacity(Capacity);
  }

  int32_t Capacity() const { return capacity_; }
  void SetCapacity(int32_t Value) {
    capacity_ = std::max(Value, 0);
    if (capacity_ > 0 && capacity_ < Count()) {
      SortByStatistics();
      entries_.resize(static_cast<size_t>(capacity_));
    }
  }
  int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  const std::vector<TEntry>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }
  // Ticks of the clock that times the maker; a steady clock in nanoseconds by default.
  void SetStopwatch(TStopwatch Stopwatch) { stopwatch_ = std::move(Stopwatch); }

  // The content for Key, made when missing; answers whether it was cached already.
  bool Get(const K& Key, C& Content) {
    for (TEntry& e : entries_) {
      if (e.Key == Key) {
        e.Statistics.Retreived();
        Content = e.Content;
        return true;
      }
    }
    int64_t start = Ticks();
    Content = maker_(Key);
    TXCacheAlgorithm statistics = TXCacheAlgorithm::Create(Ticks() - start, 0);
    statistics.Retreived();
    if (capacity_ > 0 && Count() >= capacity_) {
      SortByStatistics();
      if (entries_.back().Statistics.fRetreiveTime >= statistics.fRetreiveTime) {
        entries_.pop_back();
        entries_.push_back({Key, statistics, Content});
      }
    } else {
      entries_.push_back({Key, statistics, Content});
    }
    return false;
  }

 private:
  int64_t Ticks() const {
    if (stopwatch_) return stopwatch_();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void SortByStatistics() {
    std::stable_sort(entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) {
      return Comparer()(a.Statistics, b.Statistics);
    });
  }

  TMaker maker_;
  TStopwatch stopwatch_;
  int32_t capacity_ = 0;
  std::vector<TEntry> entries_;
};

// The key of a weight map: the pair of sizes and the kernel that makes it, so that two kernels
// never share maps.
struct TXWeightMapKey {
  TXSize Size;                          // X destination count, Y source count
  const TXClass* KernelClass = nullptr;
  float KernelSize = 0;
  bool operator==(const TXWeightMapKey&) const = default;
};

using IXWeightMapProvider = IXContentProvider<TXPixWeightMap>;
using TXWeightMapCache = TXObjectCache<TXWeightMapKey, TXRef<IXWeightMapProvider>>;

// The program-wide weight-map cache (Capacity 6, maker xFilters::MakeWeightMap), made on first
// use; main thread only.
TXWeightMapCache& WeightMapCache();

// The resampler's class operations.
class xFilters {
 public:
  // A new map in a new counted container, built for (Key.Size.X, Key.Size.Y) with the current
  // kernel (not proportional). Main thread only.
  static TXRef<IXWeightMapProvider> MakeWeightMap(const TXWeightMapKey& Key);
  // The kernel of the resampling in progress (read by MakeWeightMap). Main thread only.
  static TXFilterKernel* CurrentKernel();
  static void SetCurrentKernel(TXFilterKernel* Kernel);

  // See above. Answers false (Target null image) when W or H is not positive or the target
  // would exceed the decoding caps, or the source is empty. Main thread only.
  static bool ResamplePng(const QImage& Source, QImage& Target, int32_t W, int32_t H,
                          TXFilterKernel* Kernel);
  // Draws Image scaled into Rect with smooth interpolation (the library's default filter).
  static void DrawBitmapScaled(const QImage& Image, QPainter& Canvas, const TXRect& Rect);
  // Decodes PNG (or any supported) bytes from Stream's start and draws them as DrawBitmapScaled.
  // Undecodable data draws nothing and answers false.
  static bool DrawPngDataScaled(TStream* Stream, QPainter& Canvas, const TXRect& Rect);
};
