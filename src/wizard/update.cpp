#include "wizard/update.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "framework/eventlog.h"
#include "framework/strutil.h"
#include "framework/persistent.h"
#include "framework/services.h"
#include "tasks/task.h"
#include "install/fileitems.h"
#include "install/macros.h"
#include "install/script.h"
#include "install/run.h"
#include "install/uninstall.h"
#include "net/http.h"
#include "net/params.h"
#include "net/reply.h"
#include "net/patch.h"
#include "net/signature.h"
#include "net/url.h"
#include "persistence/container.h"
#include "persistence/streams.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keptsetup.h"
#include "platform/mapping.h"
#include "platform/onefile.h"
#include "platform/registry.h"
#include "platform/scope.h"
#include "platform/tempfiles.h"
#include "wizard/engine.h"
#include "wizard/release.h"

namespace {

bool AddressAllowed(const std::string& Url) {
  return Url.rfind("https://", 0) == 0 || (AllowHttp() && Url.rfind("http://", 0) == 0);
}

// The listed patch that makes Entry of Package from an installed file with the hash Installed
// of the version InstalledVersion; null when there is none ("" version: none).
const TXReleasePatchEntry* PatchFor(const TXReleaseManifest& Release, const TXReleaseEntry& Entry,
                                    const std::string& Package,
                                    const std::array<uint8_t, 64>& Installed,
                                    const std::string& InstalledVersion) {
  if (InstalledVersion.empty()) return nullptr;
  for (const TXReleasePatchEntry& p : Release.PatchEntries) {
    const TXReleasePatch* file = Release.FindPatch(p.Patch);
    if (p.Name == Entry.Name && p.FromHash == Installed && p.Hash == Entry.Hash &&
        p.Size == Entry.Size && file && file->Package == Package &&
        CompareVersions(FileVersion::FromText(file->From),
                        FileVersion::FromText(InstalledVersion)) == 0)
      return &p;
  }
  return nullptr;
}

std::vector<const TXReleaseEntry*> EntriesOf(const TXReleaseManifest& Release,
                                             const std::string& Package) {
  std::vector<const TXReleaseEntry*> list;
  for (const TXReleaseEntry& e : Release.Entries)
    if (e.Package == Package) list.push_back(&e);
  std::sort(list.begin(), list.end(),
            [](const TXReleaseEntry* a, const TXReleaseEntry* b) { return a->Offset < b->Offset; });
  return list;
}

// One GET of bytes From..From+Count-1 of Url (a file of FileSize bytes), each piece handed to Put with its offset. A
// server that answers with anything but that part sets *NoRanges (200: the whole file).
bool FetchRange(const std::string& Url, int64_t FileSize, int64_t From, int64_t Count,
                const std::function<bool(const uint8_t*, size_t, int64_t)>& Put,
                const TXDownloadOptions& Options, TXUpdateCounts* Counts, bool* NoRanges,
                std::string* Why) {
  TXOwn<TQvHTTP> http = New<TQvHTTP>();
  http->Cancel = Options.Cancel;
  http->RangeFrom = From;
  http->RangeTo = From + Count - 1;
  // The transport bounds the whole file a part belongs to; the sink bounds the part itself.
  http->RequestBodyLimit = std::max(FileSize, Count);
  int64_t got = 0;
  http->OnBodyStart = [&](long status, int64_t start, int64_t, std::string* why) {
    if (status == 206 && start == From) return true;
    *NoRanges = true;
    *why = "the server did not send the range (status " + std::to_string(status) + ")";
    return false;
  };
  http->Sink = [&](const uint8_t* data, size_t size, std::string* why) {
    if (got + static_cast<int64_t>(size) > Count) return *why = "the range is longer than asked", false;
    if (!Put(data, size, From + got)) return *why = "the range cannot be written", false;
    got += static_cast<int64_t>(size);
    return true;
  };
  const bool ok = http->Execute(Url, nullptr, nullptr);
  Counts->Requests.fetch_add(1);
  Counts->Bytes.fetch_add(http->Received);
  const long status = http->ResponseCode();
  ReportEvent("request", "GET " + LoggableAddress(Url) + " " + std::to_string(status) + ", " +
                             std::to_string(http->Received) + " bytes (range bytes=" +
                             std::to_string(From) + "-" + std::to_string(From + Count - 1) + ")");
  if (!ok || status != 206 || got != Count) {
    *Why = LoggableAddress(Url) + " bytes " + std::to_string(From) + "-" +
           std::to_string(From + Count - 1) + ": " +
           (!ok ? http->FaultText() : "the server answered status " + std::to_string(status));
    if (ok && status == 200) *NoRanges = true;
    return false;
  }
  return true;
}

struct TRange {
  int64_t From = 0, Count = 0;
};

// Neighbouring pieces in one range: gaps up to kCoalesceGap are fetched along.
std::vector<TRange> Coalesce(std::vector<TRange> Pieces) {
  std::sort(Pieces.begin(), Pieces.end(), [](const TRange& a, const TRange& b) { return a.From < b.From; });
  std::vector<TRange> out;
  for (const TRange& p : Pieces) {
    if (p.Count <= 0) continue;
    if (!out.empty()) {
      TRange& last = out.back();
      const int64_t end = last.From + last.Count;
      if (p.From >= end - 0 && p.From - end <= kCoalesceGap &&
          p.From + p.Count - last.From <= kMaxRangeBytes) {
        last.Count = p.From + p.Count - last.From;
        continue;
      }
    }
    out.push_back(p);
  }
  return out;
}

// Runs Jobs on up to kInFlight threads; answers whether all succeeded.
bool RunInFlight(size_t Jobs, const std::function<bool(size_t)>& Job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  auto worker = [&] {
    for (size_t i; ok.load() && (i = next.fetch_add(1)) < Jobs;)
      if (!Job(i)) ok = false;
  };
  std::vector<std::thread> threads;
  const size_t n = std::min<size_t>(Jobs, kInFlight);
  for (size_t t = 1; t < n; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  return ok.load();
}

std::shared_ptr<TStream> AdoptPrivate(platform::FileHandle fd) {
  TXOwn<TFileStream> stream = New<TFileStream>();
  stream->Adopt(fd, "");
  return std::shared_ptr<TStream>(std::move(stream));
}

}  // namespace

bool CanUpdateInPieces(const TXReleaseManifest& Release, const TXReleaseFile& Package) {
  if (Package.Kind != TXReleaseFileKind::Package || Package.Skeleton.empty()) return false;
  for (const TXReleaseEntry& e : Release.Entries)
    if (e.Package == Package.Name) return true;
  return false;
}

namespace {

// Hashes of installed files, by path, with the stamp the file had when it was hashed (device,
// inode, size, modification and change times): a file whose stamp has not changed is not read
// again. The memory is kept per product in the program's state folder ("file-hashes-PRODUCT",
// a line per file: hash, the stamp's five numbers, the path), so that the check for updates,
// the update after it and the next update read each unchanged file never again. A file
// changed in place gets a new change time however its other times are set, so its old hash is
// never taken for it. The file is a cache: one that cannot be read is started afresh.
struct THashCache {
  std::mutex Guard;
  std::string File;  // where the memory is kept; "" when it is not kept
  bool Changed = false;
  std::map<std::string, std::pair<platform::TXFileView::TStamp, std::array<uint8_t, 64>>> Known;
};
THashCache& HashCache() {
  static THashCache cache;
  return cache;
}

// Loads the product's memory of hashes (once per process and state folder).
void UseHashMemory(const std::string& Product) {
  THashCache& cache = HashCache();
  std::lock_guard lock(cache.Guard);
  const std::string folder = platform::ProgramStateFolder();
  if (!platform::ValidProductId(Product) || folder.empty()) return;
  const std::string file = folder + "/file-hashes-" + Product;
  if (cache.File == file) return;
  // What this process hashed stays known (each hash is held with its file's stamp).
  cache.File = file;
  platform::TXFileView view;
  if (!view.Open(cache.File)) return;
  std::string_view text(reinterpret_cast<const char*>(view.Data()), view.Size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) break;  // a line cut off
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::vector<std::string_view> fields;
    for (int i = 0; i < 6 && !line.empty(); ++i) {
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) break;
      fields.push_back(line.substr(0, space));
      line.remove_prefix(space + 1);
    }
    if (fields.size() != 6 || line.empty() || line[0] != '/') continue;
    const std::optional<std::array<uint8_t, 64>> hash = ParseHashText(fields[0]);
    std::optional<int64_t> n[5];
    for (int i = 0; i < 5; ++i) n[i] = ParseInt64(std::string(fields[i + 1]));
    if (!hash || !n[0] || !n[1] || !n[2] || !n[3] || !n[4]) continue;
    platform::TXFileView::TStamp stamp{static_cast<uint64_t>(*n[0]), static_cast<uint64_t>(*n[1]),
                                       static_cast<uint64_t>(*n[2]), *n[3], *n[4]};
    cache.Known[std::string(line)] = {stamp, *hash};
  }
}

// Writes the memory back when it learned something.
void SaveHashMemory() {
  THashCache& cache = HashCache();
  std::lock_guard lock(cache.Guard);
  if (!cache.Changed || cache.File.empty()) return;
  std::string text;
  text.reserve(cache.Known.size() * 256);
  for (const auto& [path, known] : cache.Known) {
    // A file gone or changed since is forgotten.
    platform::TXFileView::TStamp now;
    if (path.find('\n') != std::string::npos || !platform::TXFileView::StampOf(path, &now) ||
        !(now == known.first))
      continue;
    const platform::TXFileView::TStamp& st = known.first;
    text += HashText(known.second) + ' ' + std::to_string(st.Device) + ' ' +
            std::to_string(st.Inode) + ' ' + std::to_string(st.Size) + ' ' +
            std::to_string(st.ModifiedNs) + ' ' + std::to_string(st.ChangedNs) + ' ' + path + '\n';
  }
  platform::FileError error;
  if (platform::WriteFileAtomic(cache.File, text, 0600, &error, platform::FileFlush::Later))
    cache.Changed = false;
  else
    ReportEvent("update", "the memory of file hashes " + cache.File + " cannot be written: " +
                              error.Message);
}

// The hashes of Paths (a missing or unreadable file: Sizes -1), a few files at once.
void HashInstalledFiles(const std::vector<std::string>& Paths,
                        std::vector<std::array<uint8_t, 64>>* Hashes, std::vector<int64_t>* Sizes) {
  Hashes->assign(Paths.size(), {});
  Sizes->assign(Paths.size(), -1);
  RunInFlight(Paths.size(), [&](size_t i) {
    int64_t size = -1;
    if (HashInstalledFile(Paths[i], &(*Hashes)[i], &size)) (*Sizes)[i] = size;
    return true;
  });
}

}  // namespace

bool HashInstalledFile(const std::string& Path, std::array<uint8_t, 64>* Hash, int64_t* Size) {
  THashCache& cache = HashCache();
  platform::TXFileView::TStamp stamp;
  if (platform::TXFileView::StampOf(Path, &stamp)) {
    std::lock_guard lock(cache.Guard);
    auto known = cache.Known.find(Path);
    if (known != cache.Known.end() && known->second.first == stamp) {
      *Hash = known->second.second;
      *Size = static_cast<int64_t>(stamp.Size);
      return true;
    }
  }
  platform::FileError error;
  platform::TXFileView view;
  if (!view.Open(Path, &error)) return false;
  TXFileHash hash;
  constexpr size_t kPiece = size_t{1} << 20;
  for (size_t at = 0; at < view.Size(); at += kPiece)
    hash.Update(view.Data() + at, std::min(kPiece, view.Size() - at));
  *Hash = hash.Final();
  *Size = static_cast<int64_t>(view.Size());
  std::lock_guard lock(cache.Guard);
  cache.Known[Path] = {view.Stamp(), *Hash};
  cache.Changed = true;
  return true;
}

TXDownload FetchSkeleton(const TXUpdateSource& Source, const TXDownloadOptions& Options,
                         TXUpdateCounts* Counts) {
  TXDownload out;
  auto fail = [&out](const std::string& why) {
    out = {};
    out.Fault = TXDownloadFault::Transfer;
    out.Failure = why;
    return out;
  };
  if (!Source.Release || !Source.Package || !CanUpdateInPieces(*Source.Release, *Source.Package))
    return fail("the release lists no pieces of the package");
  const TXReleaseFile& package = *Source.Package;
  TXReleaseFile skeleton;
  skeleton.Name = package.Skeleton;
  skeleton.Size = package.SkeletonSize;
  skeleton.Hash = package.SkeletonHash;
  const std::string url = AddressFolder(Source.ManifestUrl) + package.Skeleton;
  TXDownload d = DownloadListed(url, skeleton, Options);
  Counts->Requests.fetch_add(1);
  if (!d) return d;
  Counts->Bytes.fetch_add(d.Size);

  // The skeleton's pieces go between the entries, which stay holes. A file in memory holds the
  // holes for nothing (the entries fetched later go to a file of their own); only a skeleton
  // too large for memory is laid out on disk.
  platform::FileError error;
  const std::string folder = platform::DownloadFolder();
  platform::FileHandle fd = d.Size <= kMaxMemorySkeleton
                                ? platform::OpenMemoryFile("package", &error)
                                : platform::kNoFile;
  if (fd == platform::kNoFile && !folder.empty()) fd = platform::OpenPrivateTempFile(folder, &error);
  if (fd == platform::kNoFile)
    return fail("no private file for the package " + package.Name + ": " + error.Message);
  std::shared_ptr<TStream> rebuilt = AdoptPrivate(fd);
  if (!platform::SetFileSize(fd, static_cast<uint64_t>(package.Size), &error))
    return fail("the package " + package.Name + " cannot be laid out: " + error.Message);
  std::vector<uint8_t> buffer(size_t{1} << 20);
  int64_t at = 0, taken = 0;
  auto copy = [&](int64_t to) {
    d.Data->SetPosition(taken);
    while (at < to) {
      const int64_t n = std::min<int64_t>(to - at, static_cast<int64_t>(buffer.size()));
      if (!d.Data->ReadBuffer(buffer.data(), n)) return false;
      if (!platform::WriteFileAt(fd, static_cast<uint64_t>(at), buffer.data(),
                                 static_cast<size_t>(n), &error))
        return false;
      at += n;
      taken += n;
    }
    return true;
  };
  for (const TXReleaseEntry* e : EntriesOf(*Source.Release, package.Name)) {
    if (e->Offset < at || taken + (e->Offset - at) > d.Size || !copy(e->Offset))
      return fail("the skeleton " + package.Skeleton + " does not fit the package " + package.Name);
    at = e->Offset + e->Stored;
  }
  if (taken + (package.Size - at) != d.Size || !copy(package.Size))
    return fail("the skeleton " + package.Skeleton + " does not fit the package " + package.Name);
  out.Data = std::move(rebuilt);
  out.Size = package.Size;
  out.KeyId = d.KeyId;
  return out;
}

int64_t TXUpdatePlan::DownloadSize(const TXUpdateSource& Source) const {
  if (WholeOnly) return Source.Package ? Source.Package->Size : 0;
  int64_t bytes = 0;
  std::vector<TRange> ranges;
  for (const TXUpdateItem& i : Items) {
    if (i.Action == TXUpdateAction::Patch) bytes += i.Patch->Stored;
    if (i.Action == TXUpdateAction::Range) ranges.push_back({i.Entry->Offset, i.Entry->Stored});
  }
  for (const TRange& r : Coalesce(ranges)) bytes += r.Count;
  return bytes;
}

TXUpdatePlan PlanUpdate(TXInstall& Script, std::shared_ptr<TStream> Rebuilt,
                        const TXUpdateSource& Source, const std::string& Product) {
  TXUpdatePlan plan;
  plan.Rebuilt = std::move(Rebuilt);
  auto whole = [&plan](const std::string& why) {
    if (!plan.WholeOnly) plan.WhyWhole = why;
    plan.WholeOnly = true;
  };
  const TXReleaseManifest& release = *Source.Release;
  UseHashMemory(Product);
  if (UpdateFailedBefore(Product, release.Version))
    whole("an update to " + release.Version + " failed on this machine before");
  std::map<int64_t, const TXReleaseEntry*> byOffset;
  for (const TXReleaseEntry* e : EntriesOf(release, Source.Package->Name)) byOffset[e->Offset] = e;
  // The installed files are read first, a few at once.
  std::vector<std::string> targets;
  for (int i = 0; i < Script.Items->Count(); ++i) {
    auto* item = dynamic_cast<TXUIFileItem*>(Script.Items->Items(i));
    if (item && item->Data->Deferred && item->Data->Deferred.Source == plan.Rebuilt && IsActive(item))
      targets.push_back(ExpandMacros(item->FileName));
  }
  std::vector<std::array<uint8_t, 64>> hashes;
  std::vector<int64_t> sizes;
  HashInstalledFiles(targets, &hashes, &sizes);
  size_t next = 0;
  for (int i = 0; i < Script.Items->Count(); ++i) {
    auto* item = dynamic_cast<TXUIFileItem*>(Script.Items->Items(i));
    if (!item || !item->Data->Deferred || item->Data->Deferred.Source != plan.Rebuilt) continue;
    if (!IsActive(item)) continue;
    const size_t at = next++;
    const TXEntryRef& ref = item->Data->Deferred;
    auto found = byOffset.find(ref.Offset);
    if (found == byOffset.end() || found->second->Stored != ref.Stored) {
      whole("the file " + item->FileName + " is not listed as an entry");
      continue;
    }
    TXUpdateItem u;
    u.Item = item;
    u.Entry = found->second;
    u.Target = targets[at];
    const std::array<uint8_t, 64>& hash = hashes[at];
    const int64_t size = sizes[at];
    const bool installed = size >= 0;
    if (installed && size == u.Entry->Size && hash == u.Entry->Hash) {
      u.Action = TXUpdateAction::Keep;
    } else if (installed) {
      u.Patch = PatchFor(release, *u.Entry, Source.Package->Name, hash, Source.InstalledVersion);
      if (u.Patch) u.Action = TXUpdateAction::Patch;
    }
    plan.Items.push_back(std::move(u));
  }
  return plan;
}

namespace {

// FetchUpdate's steps. The patches and the ranges of the other changed entries are fetched side
// by side; the entries of patches that failed are fetched by range afterwards; anything wrong
// with a range takes the whole package.
class TFetch {
 public:
  TFetch(TXUpdatePlan& Plan, const TXUpdateSource& Source, const std::string& Product,
         const TXDownloadOptions& Options, TXUpdateCounts* Counts)
      : plan_(Plan), source_(Source), product_(Product), options_(Options), counts_(Counts),
        folder_(AddressFolder(Source.ManifestUrl)), downloads_(platform::DownloadFolder()) {}

  bool Run(std::string* Why) {
    bool needWhole = plan_.WholeOnly || !plan_.Rebuilt || !AddressAllowed(source_.PackageUrl);
    if (plan_.WholeOnly)  // nothing is taken in pieces: what is not kept comes with the package
      for (TXUpdateItem& u : plan_.Items)
        if (u.Action == TXUpdateAction::Patch) u.Action = TXUpdateAction::Range;
    if (!needWhole) {
      std::vector<TXUpdateItem*> patches, ranged;
      for (TXUpdateItem& u : plan_.Items) {
        if (u.Action == TXUpdateAction::Patch) patches.push_back(&u);
        if (u.Action == TXUpdateAction::Range) ranged.push_back(&u);
      }
      bool rangesOk = true;
      std::thread beside([&] { rangesOk = FetchRanges(ranged); });
      std::vector<TXUpdateItem*> unpatched = PatchFiles(patches);
      beside.join();
      needWhole = !rangesOk || !FetchRanges(unpatched);
    }
    if (needWhole && !TakeWholePackage(Why)) return false;
    if (failedPiece_) RememberUpdateFailed(product_, source_.Release->Version);
    CountActions();
    return true;
  }

 private:
  void Note(const std::string& Line) {
    std::lock_guard lock(guard_);
    counts_->Fallbacks += Line + "\n";
    failedPiece_ = true;
    ReportEvent("update", Line);
  }

  // Each patch fetched by range from the patch file, applied to the installed file and checked
  // into a private file the item then reads; answers the items whose patch failed (now Range).
  std::vector<TXUpdateItem*> PatchFiles(const std::vector<TXUpdateItem*>& Patches) {
    std::vector<TXUpdateItem*> failed;
    std::mutex guard;
    RunInFlight(Patches.size(), [&](size_t index) {
      TXUpdateItem& u = *Patches[index];
      std::string why;
      if (!PatchFile(u, &why)) {
        Note("The patch of " + u.Entry->Name + " from " + u.Patch->Patch + " failed (" + why +
             "): its entry is fetched instead");
        u.Action = TXUpdateAction::Range;
        std::lock_guard lock(guard);
        failed.push_back(&u);
      }
      return true;
    });
    return failed;
  }

  bool PatchFile(TXUpdateItem& u, std::string* Why) {
    const TXReleasePatchEntry& p = *u.Patch;
    const std::string url = folder_ + p.Patch;
    if (!AddressAllowed(url) || p.Stored <= 0) return *Why = "the patch file's address is not allowed", false;
    std::string bytes(static_cast<size_t>(p.Stored), '\0');
    const TXReleasePatch* file = source_.Release->FindPatch(p.Patch);
    bool noRanges = false;
    if (!FetchRange(
            url, file ? file->Size : p.Offset + p.Stored, p.Offset, p.Stored,
            [&](const uint8_t* data, size_t size, int64_t at) {
              std::memcpy(bytes.data() + (at - p.Offset), data, size);
              return true;
            },
            options_, counts_, &noRanges, Why))
      return false;
    platform::FileError error;
    const platform::FileHandle fd =
        downloads_.empty() ? platform::kNoFile : platform::OpenPrivateTempFile(downloads_, &error);
    if (fd == platform::kNoFile) return *Why = "no private file for the patched file: " + error.Message, false;
    std::shared_ptr<TStream> made = AdoptPrivate(fd);
    platform::TXFileView old;
    if (!old.Open(u.Target, &error)) return *Why = u.Target + " cannot be read: " + error.Message, false;
    TXFileHash hash;
    uint64_t written = 0;
    const bool applied = ApplyPatch(
        old.Data(), old.Size(), bytes, p.Size,
        [&](const uint8_t* data, size_t size, std::string* w) {
          hash.Update(data, size);
          if (!platform::WriteFileAt(fd, written, data, size, &error))
            return *w = "the patched file cannot be written: " + error.Message, false;
          written += size;
          return true;
        },
        Why);
    if (!applied) return false;
    if (hash.Final() != p.Hash) return *Why = "the patched file's hash is not the listed one", false;
    // The unpacked bytes' CRC of the package's table is checked again when the run reads.
    const uint32_t crc = u.Item->Data->Deferred.Crc;
    u.Item->Data->Deferred = TXEntryRef{made, 0, p.Size, false, crc};
    return true;
  }

  // The entries of Items, coalesced into ranges and written one after the other into a private
  // file (a disk frees a file written in order at once), each item then pointed there and its
  // entry checked. False (noted) when a range or an entry failed: the whole package is needed.
  bool FetchRanges(const std::vector<TXUpdateItem*>& Items) {
    if (Items.empty()) return true;
    std::vector<TRange> pieces;
    for (const TXUpdateItem* u : Items) pieces.push_back({u->Entry->Offset, u->Entry->Stored});
    const std::vector<TRange> ranges = Coalesce(pieces);
    std::vector<int64_t> placed(ranges.size());  // where each range lies in the file
    for (size_t i = 1; i < ranges.size(); ++i) placed[i] = placed[i - 1] + ranges[i - 1].Count;
    const std::string whole = ": the whole package " + source_.Package->Name + " is fetched";
    platform::FileError error;
    const platform::FileHandle fd =
        downloads_.empty() ? platform::kNoFile : platform::OpenPrivateTempFile(downloads_, &error);
    if (fd == platform::kNoFile) {
      Note("No private file for the entries (" + error.Message + ")" + whole);
      return false;
    }
    std::shared_ptr<TStream> entries = AdoptPrivate(fd);
    std::mutex guard;
    std::string why;
    bool noRanges = false;
    const bool fetched = RunInFlight(ranges.size(), [&](size_t index) {
      std::string w;
      bool none = false;
      platform::FileError error;
      const int64_t shift = placed[index] - ranges[index].From;
      const bool ok = FetchRange(
          source_.PackageUrl, source_.Package->Size, ranges[index].From, ranges[index].Count,
          [&](const uint8_t* data, size_t size, int64_t at) {
            return platform::WriteFileAt(fd, static_cast<uint64_t>(at + shift), data, size, &error);
          },
          options_, counts_, &none, &w);
      if (!ok) {
        std::lock_guard lock(guard);
        if (why.empty()) why = w;
        noRanges = noRanges || none;
      }
      return ok;
    });
    if (!fetched) {
      Note(std::string(noRanges ? "The server sends no ranges" : "A range failed") + " (" + why +
           ")" + whole);
      return false;
    }
    for (TXUpdateItem* u : Items) {
      // The range that holds the entry (the ranges are sorted and do not overlap).
      const size_t r = static_cast<size_t>(
          std::upper_bound(ranges.begin(), ranges.end(), u->Entry->Offset,
                           [](int64_t at, const TRange& range) { return at < range.From; }) -
          ranges.begin() - 1);
      TXEntryRef& ref = u->Item->Data->Deferred;
      ref.Source = entries;
      ref.Offset = placed[r] + (u->Entry->Offset - ranges[r].From);
      TXHashStream sink;
      std::string w;
      if (!ReadEntryRef(ref, &sink, &w) || sink.Size() != u->Entry->Size ||
          sink.Final() != u->Entry->Hash) {
        Note("The entry " + u->Entry->Name + " is not the listed one (" +
             (w.empty() ? "size or hash" : w) + ")" + whole);
        return false;
      }
    }
    return true;
  }

  // The whole package, from which every item not kept or patched then reads its entry.
  bool TakeWholePackage(std::string* Why) {
    if (!plan_.WholeOnly && !plan_.WhyWhole.empty()) Note(plan_.WhyWhole);
    TXDownload d = DownloadListed(source_.PackageUrl, *source_.Package, options_);
    counts_->Requests.fetch_add(1);
    if (!d) {
      *Why = d.Failure;
      if (failedPiece_) RememberUpdateFailed(product_, source_.Release->Version);
      return false;
    }
    counts_->Bytes.fetch_add(d.Size);
    counts_->Whole = true;
    for (TXUpdateItem& u : plan_.Items)
      if (u.Action == TXUpdateAction::Range) {
        u.Item->Data->Deferred.Source = d.Data;
        u.Item->Data->Deferred.Offset = u.Entry->Offset;
      }
    // Items the plan did not take up (not active now) read from the whole package too.
    plan_.Rebuilt = d.Data;
    return true;
  }

  void CountActions() {
    for (TXUpdateItem& u : plan_.Items) {
      switch (u.Action) {
        case TXUpdateAction::Keep:
          // Already right: the run leaves it alone (its undo record stays in the old log).
          u.Item->Condition = TXUIConditions{};
          ++counts_->Kept;
          break;
        case TXUpdateAction::Patch:
          ++counts_->Patched;
          break;
        case TXUpdateAction::Range:
          ++counts_->Ranged;
          break;
      }
    }
  }

  TXUpdatePlan& plan_;
  const TXUpdateSource& source_;
  const std::string& product_;
  const TXDownloadOptions& options_;
  TXUpdateCounts* counts_;
  const std::string folder_, downloads_;
  std::mutex guard_;
  bool failedPiece_ = false;
};

}  // namespace

bool FetchUpdate(TXUpdatePlan& Plan, const TXUpdateSource& Source, const std::string& Product,
                 const TXDownloadOptions& Options, TXUpdateCounts* Counts, std::string* Why) {
  return TFetch(Plan, Source, Product, Options, Counts).Run(Why);
}

TXInstalledRelease InstalledRelease(const std::string& Product) {
  TXInstalledRelease installed;
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(platform::ReleaseMemoryKeyOf(Product))) return installed;
  registry.ReadString("Installed", &installed.Version);
  registry.ReadString("InstalledFolder", &installed.Folder);
  registry.ReadString("InstalledTitle", &installed.Title);
  std::string components;
  if (registry.ReadString("InstalledComponents", &components))
    for (const std::string& part : SplitList(components))
      if (std::optional<int64_t> n = ParseInt64(part); n && *n >= 0 && *n <= 255)
        installed.Components.push_back(static_cast<uint8_t>(*n));
  registry.CloseKey();
  if (installed.Version.empty() || installed.Title.empty()) return {};
  // Only while an uninstall entry of the product (TITLE or TITLE_iN) still says that version.
  const std::string prefix = installed.Title + "_i";
  for (platform::HKEY root : {platform::HKEY_CURRENT_USER, platform::HKEY_LOCAL_MACHINE}) {
    for (const std::string& key : ListUninstallKeys(root)) {
      const bool ours = SameText(key, installed.Title) ||
                        (key.size() > prefix.size() &&
                         SameText(std::string_view(key).substr(0, prefix.size()), prefix) &&
                         key.find_first_not_of("0123456789", prefix.size()) == std::string::npos);
      if (!ours) continue;
      platform::TRegistry entry;
      entry.RootKey = root;
      if (!entry.OpenKeyReadOnly(std::string(kUninstallKey) + "\\" + key)) continue;
      std::string version;
      entry.ReadString("DisplayVersion", &version);
      entry.CloseKey();
      if (std::string(Trim(version)) == installed.Version) return installed;
    }
  }
  return {};
}

bool RememberInstalled(const std::string& Product, const TXInstalledRelease& Installed) {
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKey(platform::ReleaseMemoryKeyOf(Product), true)) return false;
  bool ok = registry.WriteString("Installed", Installed.Version);
  ok = registry.WriteString("InstalledFolder", Installed.Folder) && ok;
  ok = registry.WriteString("InstalledTitle", Installed.Title) && ok;
  std::string components;
  for (uint8_t n : Installed.Components)
    components += (components.empty() ? "" : ";") + std::to_string(n);
  ok = registry.WriteString("InstalledComponents", components) && ok;
  registry.CloseKey();
  return ok;
}

bool UpdateFailedBefore(const std::string& Product, const std::string& ReleaseVersion) {
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(platform::ReleaseMemoryKeyOf(Product))) return false;
  std::string failed;
  registry.ReadString("UpdateFailed", &failed);
  registry.CloseKey();
  return !failed.empty() && failed == ReleaseVersion;
}

bool RememberUpdateFailed(const std::string& Product, const std::string& ReleaseVersion) {
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKey(platform::ReleaseMemoryKeyOf(Product), true)) return false;
  const bool ok = registry.WriteString("UpdateFailed", ReleaseVersion);
  registry.CloseKey();
  return ok;
}

// ---------------------------------------------------------------------------------------------
// The update as a step of its own.

namespace {

// The bytes an update of Package from the installed files in Folder fetches (the plan's rule,
// from the entry names with "<install>" standing for Folder).
int64_t EstimatePackage(const TXReleaseManifest& Release, const TXReleaseFile& Package,
                        const TXInstalledRelease& Installed) {
  if (!CanUpdateInPieces(Release, Package) || UpdateFailedBefore(Release.Product, Release.Version))
    return Package.Size;
  int64_t bytes = Package.SkeletonSize;
  std::vector<TRange> ranges;
  const std::vector<const TXReleaseEntry*> entries = EntriesOf(Release, Package.Name);
  std::vector<std::string> targets;
  for (const TXReleaseEntry* e : entries)
    targets.push_back(ReplaceAll(e->Name, "<install>", Installed.Folder));
  std::vector<std::array<uint8_t, 64>> hashes;
  std::vector<int64_t> sizes;
  HashInstalledFiles(targets, &hashes, &sizes);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TXReleaseEntry* e = entries[i];
    const std::array<uint8_t, 64>& hash = hashes[i];
    const int64_t size = sizes[i];
    const bool installed = size >= 0;
    if (installed && size == e->Size && hash == e->Hash) continue;
    const TXReleasePatchEntry* patch =
        installed ? PatchFor(Release, *e, Package.Name, hash, Installed.Version) : nullptr;
    if (patch)
      bytes += patch->Stored;
    else
      ranges.push_back({e->Offset, e->Stored});
  }
  for (const TRange& r : Coalesce(ranges)) bytes += r.Count;
  return bytes;
}

TXUpdateReason ReasonOfDownload(TXDownloadFault Fault) {
  return Fault == TXDownloadFault::Transfer || Fault == TXDownloadFault::Cancelled ||
                 Fault == TXDownloadFault::TooLarge
             ? TXUpdateReason::Unreachable
             : TXUpdateReason::Refused;
}

}  // namespace

std::string DownloadSizeText(int64_t Bytes, std::string_view DecimalMark) {
  const char* units[] = {"bytes", "kB", "MB", "GB"};
  double value = static_cast<double>(Bytes);
  int unit = 0;
  while (value >= 1000 && unit < 3) {
    value /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(Bytes));
  else
    std::snprintf(text, sizeof text, value < 10 ? "%.1f %s" : "%.0f %s", value, units[unit]);
  std::string out = text;
  if (const size_t point = out.find('.'); point != std::string::npos && DecimalMark != ".")
    out.replace(point, 1, DecimalMark);
  return out;
}

// The first half of an update: each package's skeleton loaded into the engine as any package
// (a package without pieces whole, when Whole allows; else the start fails), and the choices
// applied with the installed folder and components. The sources point into the engine's
// Release.
struct TXUpdateStart {
  std::vector<TXUpdateSource> Sources;
  std::vector<std::shared_ptr<TStream>> Packages;
  bool Ok = false;
  TXUpdateReason Reason = TXUpdateReason::Failed;
  std::string Detail;
  int64_t Fetched = 0;  // what starting fetched (the skeletons), for the update's counts
  int Requests = 0;
};

namespace {

TXUpdateStart StartUpdate(TXInstallWizardEngine& Engine, const TXUpdateOffer& Offer,
                         const TXDownloadOptions& Options, TXUpdateCounts* Counts, bool Whole) {
  TXUpdateStart start;
  auto fail = [&start](TXUpdateReason reason, std::string detail) {
    start.Reason = reason;
    start.Detail = std::move(detail);
    return std::move(start);
  };
  Engine.Release = *Offer.Release;
  const TXReleaseManifest& release = *Engine.Release;
  for (const std::string& url : Offer.PackageUrls) {
    const TXReleaseFile* file = release.Find(AddressFileName(url));
    TXUpdateSource source{&release, file, url, Offer.ManifestUrl, Offer.Installed.Version};
    const bool pieces = CanUpdateInPieces(release, *file);
    if (!pieces && !Whole)
      return fail(TXUpdateReason::Failed, "the package " + file->Name + " is not listed in pieces");
    TXDownload d = pieces ? FetchSkeleton(source, Options, Counts) : TXDownload{};
    if (!d) {
      if (!Whole) return fail(ReasonOfDownload(d.Fault), d.Failure);
      if (!d.Failure.empty()) ReportEvent("update", d.Failure + ": the whole package is fetched");
      d = DownloadListed(url, *file, Options);
      Counts->Requests.fetch_add(1);
      if (!d) return fail(ReasonOfDownload(d.Fault), d.Failure);
      Counts->Bytes.fetch_add(d.Size);
      source.Package = nullptr;  // nothing to plan: the package is whole
    }
    const bool loaded =
        start.Packages.empty() ? Engine.LoadInstall(d.Data) : Engine.MergeInstall(d.Data);
    if (!loaded)
      return fail(TXUpdateReason::Failed, "The package " + file->Name +
                                              " does not load as install data: " + Engine.LoadFault);
    if (Trim(Engine.LastPackageVersion) != Trim(file->Version))
      return fail(TXUpdateReason::Refused,
                  "rule \"package version\": the package \"" + file->Name +
                      "\" holds the application version \"" + Engine.LastPackageVersion +
                      "\", the release lists \"" + file->Version + "\".");
    start.Sources.push_back(source);
    start.Packages.push_back(d.Data);
  }
  // The update goes where the product is installed, with the components installed (those the
  // release still has), unless asked otherwise.
  if (!Engine.RequestedChoices) Engine.RequestedChoices = TXChoiceRequest{};
  TXChoiceRequest& request = *Engine.RequestedChoices;
  if (!request.Folder && !Offer.Installed.Folder.empty()) request.Folder = Offer.Installed.Folder;
  if (request.Components.empty() && !request.ExactComponents && !Offer.Installed.Components.empty()) {
    TXComponentChoice offered = TXComponentChoice::Offer(*Engine.Install, InstallSession().LanguageID);
    request.ExactComponents = true;
    for (uint8_t n : Offer.Installed.Components)
      if (offered.Select(n)) request.Components.push_back(n);
  }
  std::string refused;
  if (!Engine.ApplyRequestedChoices(&refused)) return fail(TXUpdateReason::Failed, refused);
  start.Ok = true;
  return start;
}

// What the update of Offer will fetch, from the plan itself: the skeletons, and what each plan
// takes (only the files of the components the update installs). -1 when the plan cannot be made
// without the whole packages.
// The engine is left started (Start), so that RunUpdate goes on from there.
int64_t PlannedDownloadSize(TXInstallWizardEngine& Engine, const TXUpdateOffer& Offer,
                            std::shared_ptr<TXUpdateStart>* Start) {
  TXUpdateCounts counts;
  auto budget = MakeRef<TXDownloadBudget>();
  auto start = std::make_shared<TXUpdateStart>(
      StartUpdate(Engine, Offer, {.Budget = budget.Get()}, &counts, false));
  if (!start->Ok) return -1;
  int64_t bytes = 0;
  for (size_t i = 0; i < start->Sources.size(); ++i) {
    const TXUpdatePlan plan =
        PlanUpdate(*Engine.Install, start->Packages[i], start->Sources[i], Engine.AppId);
    bytes += start->Sources[i].Package->SkeletonSize + plan.DownloadSize(start->Sources[i]);
  }
  start->Fetched = counts.Bytes.load();
  start->Requests = counts.Requests.load();
  *Start = std::move(start);
  return bytes;
}

}  // namespace

TXUpdateOffer FindUpdateOffer(TXInstallWizardEngine& Engine) {
  TXUpdateOffer offer;
  // The description.
  TXRef<IXHTTPParamsService> service = FindServiceOf<IXHTTPParamsService>();
  if (!service) service = MakeRef<TXHTTPParamsService>();
  TXOwn<TStringList> lines = New<TStringList>();
  service->ClearPostWriter(lines.get())->Add("app", Engine.AppId)->Add("ver", Engine.SetupVersion);
  const TXTaskResult<std::string> reply = TQvHTTP::Post(Engine.ServerUrl, lines.get()).Wait();
  if (!reply) {
    offer.Reason = TXUpdateReason::Unreachable;
    offer.Detail = "The setup description could not be fetched from " +
                   LoggableAddress(Engine.ServerUrl) + ": " + TQvHTTP::LastFaultText();
    return offer;
  }
  offer.ManifestUrl = ExtractTag(*reply, "release");
  if (offer.ManifestUrl.empty()) {
    offer.Reason = TXUpdateReason::Refused;
    offer.Detail = "The setup description names no signed release: updates need one";
    return offer;
  }
  // The release, as the download workflow accepts it.
  TXReleaseMemory memory = TXReleaseMemory::Load(Engine.AppId);
  TXManifestDownload d = DownloadManifest(offer.ManifestUrl, memory.TrustedWith(Engine.TrustedKeys),
                                          memory.Revoked, nullptr,
                                          memory.Accepted ? &memory.Accepted : nullptr);
  if (!d) {
    offer.Reason = ReasonOfDownload(d.Fault);
    offer.Detail = d.Failure;
    return offer;
  }
  const std::string refusal =
      CheckRelease(d.Manifest, AddressFileName(offer.ManifestUrl), Engine.AppId,
                   platform::RealTimeNow().Seconds, memory, Engine.SetupVersion);
  if (!refusal.empty()) {
    offer.Reason = TXUpdateReason::Refused;
    offer.Detail = "The release was refused: " + refusal;
    return offer;
  }
  memory.Learn(d.Manifest, d.Known);
  memory.Save(Engine.AppId);
  offer.Release = std::move(d.Manifest);
  const TXReleaseManifest& release = *offer.Release;
  for (const std::string& url : SplitList(ExtractTag(*reply, "files"))) {
    const TXReleaseFile* file = release.Find(AddressFileName(url));
    if (!file || file->Kind != TXReleaseFileKind::Package) {
      offer.Reason = TXUpdateReason::Refused;
      offer.Detail = "The release was refused: rule \"listed file\": the address " +
                     LoggableAddress(url) + " names no package the release manifest lists.";
      return offer;
    }
    offer.PackageUrls.push_back(url);
  }
  offer.Installed = InstalledRelease(Engine.AppId);
  if (!offer.Installed) {
    offer.Reason = TXUpdateReason::NotInstalled;
    offer.Detail = "No installation of " + Engine.AppId + " by this setup was found";
    return offer;
  }
  if (CompareVersions(FileVersion::FromText(release.Version),
                      FileVersion::FromText(offer.Installed.Version)) <= 0) {
    offer.Reason = TXUpdateReason::UpToDate;
    return offer;
  }
  // What the plan will fetch; from the manifest's names alone (files of components the update
  // leaves out counted too) when the packages are not listed in pieces.
  UseHashMemory(Engine.AppId);
  offer.DownloadSize = PlannedDownloadSize(Engine, offer, &offer.Started);
  if (offer.DownloadSize < 0) {
    offer.DownloadSize = 0;
    for (const std::string& url : offer.PackageUrls)
      offer.DownloadSize +=
          EstimatePackage(release, *release.Find(AddressFileName(url)), offer.Installed);
  }
  SaveHashMemory();
  offer.Reason = TXUpdateReason::Offered;
  return offer;
}

TXUpdateResult RunUpdate(TXInstallWizardEngine& Engine, const TXUpdateOffer& Offer,
                         const TXProgressCallback& Progress, IXRunFace* Face) {
  TXUpdateResult out;
  if (Offer.Reason != TXUpdateReason::Offered || !Offer.Release) {
    out.Reason = Offer.Reason;
    out.Detail = Offer.Detail;
    return out;
  }
  TXUpdateCounts counts;
  auto budget = MakeRef<TXDownloadBudget>();
  const TXDownloadOptions options{.Budget = budget.Get()};
  auto finish = [&](TXUpdateReason reason, std::string detail) {
    out.Reason = reason;
    out.Detail = std::move(detail);
    out.Fetched = counts.Bytes.load();
    out.Requests = counts.Requests.load();
    ReportEvent("update", std::string("fetched ") + std::to_string(out.Fetched) + " bytes in " +
                              std::to_string(out.Requests) + " requests: " +
                              std::to_string(counts.Kept) + " files kept, " +
                              std::to_string(counts.Patched) + " patched, " +
                              std::to_string(counts.Ranged) + " by range" +
                              (counts.Whole ? ", whole packages" : ""));
    return out;
  };
  // Plan: the skeletons (or whole packages), loaded as any package, unless the offer was made
  // so on this engine.
  TXUpdateStart start;
  if (Offer.Started && !Offer.Started->Sources.empty() && Engine.Release &&
      &*Engine.Release == Offer.Started->Sources[0].Release) {
    start = *Offer.Started;
    counts.Bytes = start.Fetched;
    counts.Requests = start.Requests;
  } else {
    start = StartUpdate(Engine, Offer, options, &counts, true);
  }
  if (!start.Ok) return finish(start.Reason, start.Detail);
  // Fetch: what each plan needs.
  for (size_t i = 0; i < start.Sources.size(); ++i) {
    if (!start.Sources[i].Package) continue;
    TXUpdatePlan plan = PlanUpdate(*Engine.Install, start.Packages[i], start.Sources[i], Engine.AppId);
    std::string why;
    if (!FetchUpdate(plan, start.Sources[i], Engine.AppId, options, &counts, &why))
      return finish(TXUpdateReason::Unreachable, why);
  }
  start.Packages.clear();
  // Run: as any install.
  bool ran = false;
  try {
    ran = Engine.RunInstallation(Progress, Face);
  } catch (const std::exception& e) {
    return finish(TXUpdateReason::Failed, e.what());
  }
  if (!ran)
    return finish(TXUpdateReason::Failed,
                  Engine.LastInstall ? Engine.LastInstall->Text() : std::string("nothing ran"));
  // The kept files' hashes stay remembered; the files written anew are read by the next check.
  SaveHashMemory();
  return finish(TXUpdateReason::Updated, "");
}

bool RememberInstallOf(const TXInstallWizardEngine& Engine) {
  if (!Engine.Install || Engine.AppId.empty()) return false;
  const TXInstall& script = *Engine.Install;
  for (int i = 0; i < script.AppItems->Count(); ++i) {
    const TXUIAppItem& app = *script.AppItems->Items(i);
    if (app.LogTitle.empty() || !app.optSaveLog) continue;
    TXInstalledRelease installed;
    installed.Version = std::string(Trim(Engine.Release ? Engine.Release->Version : app.Version));
    installed.Folder = InstallSession().InstallFolder;
    installed.Title = app.LogTitle;
    const std::bitset<256>& selected = InstallSession().SelectedComponents;
    for (size_t n = 0; n < selected.size(); ++n)
      if (selected[n]) installed.Components.push_back(static_cast<uint8_t>(n));
    if (installed.Version.empty()) return false;
    return RememberInstalled(Engine.AppId, installed);
  }
  return false;
}
