// xpack delta: patches from the files of one package to those of the next; and the entries of a
// package that xpack release lists.
#include "entries.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "framework/errors.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/script.h"
#include "net/patch.h"
#include "platform/files.h"
#include "platform/mapping.h"
#include "platform/tempfiles.h"

namespace xpack {

// The help text for delta; OLD.pkg, NEW.pkg and -o are required, as Delta checks.
const char kDeltaUsage[] =
    "  xpack delta OLD.pkg NEW.pkg -o DIR/NAME [--threshold BYTES] [--level N]\n"
    "      writes to DIR/NAME the patches that make the files of the package NEW.pkg from\n"
    "      those of OLD.pkg (zstd's patch-from mode with long-distance matching, level N, 19 by\n"
    "      default): one for each file of NEW.pkg of at least BYTES (65536 by default) that\n"
    "      OLD.pkg holds under the same name with other bytes, kept only where the patch is\n"
    "      smaller than the file's stored entry. List DIR/NAME with xpack release like a\n"
    "      package: setups that have OLD.pkg's version installed then fetch only the patches\n";

namespace {

// Prints one delta problem to standard error and answers kExitFailure.
int Fail(const std::string& text) {
  std::fprintf(stderr, "xpack: delta: %s\n", text.c_str());
  return kExitFailure;
}

// A private file of Folder with the unpacked bytes of Ref.
TXOwn<TFileStream> Unpack(const TXEntryRef& Ref, const std::string& Folder, std::string* Why) {
  // The temporary file is made in Folder, beside the output, and the stream adopts its handle. On
  // any failure Why holds the reason and nullptr is answered.
  platform::FileError error;
  const platform::FileHandle fd = platform::OpenPrivateTempFile(Folder, &error);
  if (fd == platform::kNoFile) {
    *Why = error.Message;
    return nullptr;
  }
  TXOwn<TFileStream> target = New<TFileStream>();
  target->Adopt(fd, "");
  if (!ReadEntryRef(Ref, target.get(), Why)) return nullptr;
  return target;
}

}  // namespace

// Loads the package's script with its payloads deferred. Version, when given, gets the trimmed
// Version of the first application, or stays empty when there is none.
bool ListPackageEntries(const std::string& Path, std::vector<TPackageEntry>* Entries,
                        std::string* Version, std::string* Why) {
  TXOwn<TFileStream> file = New<TFileStream>();
  // The comma expression sets Why and then answers false, a form used for every failure here.
  if (!file->Open(Path, TFileMode::fmOpenRead)) return *Why = file->LastErrorText(), false;
  std::shared_ptr<TStream> package(std::move(file));
  TXOwn<TXInstall> script = New<TXInstall>();
  // Clearing the error first makes GetErrorCode name this load's error.
  ClearError();
  if (!LoadInstallScriptDeferred(package, script.get()))
    return *Why = "not an install package (error " + std::to_string(GetErrorCode()) + ")", false;
  if (Version) {
    Version->clear();
    if (script->AppItems->Count() > 0) *Version = std::string(Trim(script->AppItems->Items(0)->Version));
  }
  Entries->clear();
  for (int i = 0; i < script->Items->Count(); ++i) {
    auto* item = dynamic_cast<TXUIFileItem*>(script->Items->Items(i));
    // Only file items whose payload is stored in the package (Deferred) become entries; other
    // items are passed over.
    if (!item || !item->Data->Deferred) continue;
    TPackageEntry e;
    e.Name = item->FileName;
    e.Ref = item->Data->Deferred;
    // Each payload is read in full through a hashing sink to learn its unpacked size and its hash.
    TXHashStream sink;
    if (!ReadEntryRef(e.Ref, &sink, Why)) return *Why = e.Name + ": " + *Why, false;
    e.Size = sink.Size();
    e.Hash = sink.Final();
    Entries->push_back(std::move(e));
  }
  // The entries are sorted by where their stored bytes start. Both the overlap check below and
  // WriteSkeleton need this order: an entry at 100 storing 50 bytes ends at 150, so a next entry
  // starting at 140 is refused.
  std::sort(Entries->begin(), Entries->end(), [](const TPackageEntry& a, const TPackageEntry& b) {
    return a.Ref.Offset < b.Ref.Offset;
  });
  for (size_t i = 1; i < Entries->size(); ++i)
    if ((*Entries)[i].Ref.Offset < (*Entries)[i - 1].Ref.Offset + (*Entries)[i - 1].Ref.Stored)
      return *Why = "two file items share stored bytes", false;
  return true;
}

bool WriteSkeleton(const std::string& Package, const std::vector<TPackageEntry>& Entries,
                   const std::string& Skeleton, int64_t* Size, std::array<uint8_t, 64>* Hash,
                   std::string* Why) {
  // Copies the package with the stored bytes of every entry cut out. Entries must be sorted by
  // offset and must not overlap, as ListPackageEntries answers them. For a 1000-byte package with
  // entries at 100 (200 stored) and 500 (100 stored), it writes bytes 0-100, 300-500 and 600-1000,
  // 700 in all.
  platform::TXFileView view;
  platform::FileError error;
  if (!view.Open(Package, &error)) return *Why = Package + ": " + error.Message, false;
  TXFileHash hash;
  int64_t at = 0, written = 0;
  auto fill = [&](platform::FileHandle fd, unsigned*, platform::FileError* e) {
    // put copies the package bytes from at up to to, appends them at written and feeds them to the
    // hash. A to before at or past the end answers false.
    auto put = [&](int64_t to) {
      if (to < at || to > static_cast<int64_t>(view.Size())) return false;
      if (!platform::WriteFileAt(fd, static_cast<uint64_t>(written), view.Data() + at,
                                 static_cast<size_t>(to - at), e))
        return false;
      hash.Update(view.Data() + at, static_cast<size_t>(to - at));
      written += to - at;
      return true;
    };
    for (const TPackageEntry& entry : Entries) {
      // An entry that starts before the previous one ended, or beyond the package, fails the fill
      // with EINVAL.
      if (!put(entry.Ref.Offset)) return platform::FailWith(e, EINVAL, "the entries do not fit the package");
      at = entry.Ref.Offset + entry.Ref.Stored;
    }
    // The tail after the last entry is copied last; with no entries, the whole package is copied.
    return put(static_cast<int64_t>(view.Size())) ||
           platform::FailWith(e, EINVAL, "the entries do not fit the package");
  };
  // Size and Hash are set only after the write succeeded; on failure Why names the skeleton file.
  if (!platform::WriteFileAtomicWith(Skeleton, fill, 0644, &error))
    return *Why = Skeleton + ": " + error.Message, false;
  *Size = written;
  *Hash = hash.Final();
  return true;
}

int Delta(const TArgs& args) {
  std::vector<std::string> packages;
  std::string output;
  int64_t threshold = kDefaultPatchThreshold;
  int level = 19;
  // Each switch takes the following argument. A switch given last, without a value, falls through
  // to UnknownOption. Plain arguments, a lone "-" among them, are taken as package names.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "-o" && hasValue) {
      output = args[++i];
    } else if (a == "--threshold" && hasValue) {
      std::optional<int64_t> n = ParseInt64(args[++i]);
      // A threshold of 0 is allowed and makes every changed file a candidate.
      if (!n || *n < 0) return UsageError("delta", "--threshold needs a number of bytes");
      threshold = *n;
    } else if (a == "--level" && hasValue) {
      std::optional<int64_t> n = ParseInt64(args[++i]);
      // Only levels 1 to 22 are accepted; any other value is a usage error.
      if (!n || *n < 1 || *n > 22) return UsageError("delta", "--level needs a number from 1 to 22");
      level = static_cast<int>(*n);
    } else if (a.size() > 1 && a[0] == '-') {
      return UnknownOption("delta", a, {"-o", "--threshold", "--level"});
    } else {
      packages.push_back(a);
    }
  }
  // Exactly two packages are needed, and the first one given is the old package.
  if (packages.size() != 2) return UsageError("delta", "OLD.pkg and NEW.pkg are needed");
  if (output.empty()) return UsageError("delta", "-o DIR/NAME is needed");

  std::vector<TPackageEntry> olds, news;
  TXDeltaIndex index;
  std::string why;
  // The versions read from the two packages become the index's From and To.
  if (!ListPackageEntries(packages[0], &olds, &index.From, &why)) return Fail(packages[0] + ": " + why);
  if (!ListPackageEntries(packages[1], &news, &index.To, &why)) return Fail(packages[1] + ": " + why);
  std::map<std::string, const TPackageEntry*> byName;
  // The pointers into olds stay valid because olds does not change after this. Of two entries with
  // one name, emplace keeps the first.
  for (const TPackageEntry& e : olds) byName.emplace(e.Name, &e);

  std::filesystem::path folder = std::filesystem::path(output).parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::string> frames;
  int64_t before = 0, after = 0;
  for (const TPackageEntry& e : news) {
    auto old = byName.find(e.Name);
    // A file is patched only when it reaches the threshold, the old package holds it by name, and
    // its hash differs.
    if (e.Size < threshold || old == byName.end() || old->second->Hash == e.Hash) continue;
    TXOwn<TFileStream> oldFile = Unpack(old->second->Ref, folder.string(), &why);
    // The new file is unpacked only after the old one was; either way, why holds the reason of the
    // step that failed.
    TXOwn<TFileStream> newFile = oldFile ? Unpack(e.Ref, folder.string(), &why) : nullptr;
    if (!newFile) return Fail(e.Name + ": " + why);
    platform::TXFileView oldView, newView;
    platform::FileError error;
    // Both unpacked files are viewed in full, and MakePatch gets their bytes with the chosen
    // level.
    if (!oldView.Open(oldFile->Handle(), &error) || !newView.Open(newFile->Handle(), &error))
      return Fail(e.Name + ": " + error.Message);
    std::string patch;
    if (!MakePatch(oldView.Data(), oldView.Size(), newView.Data(), newView.Size(), level, &patch, &why))
      return Fail(e.Name + ": " + why);
    if (static_cast<int64_t>(patch.size()) >= e.Ref.Stored) continue;  // the entry is as cheap
    // The record keeps both files' sizes and hashes. Its Offset is set below, once all patches are
    // known.
    TXDeltaRecord r;
    r.Name = e.Name;
    r.OldSize = old->second->Size;
    r.OldHash = old->second->Hash;
    r.NewSize = e.Size;
    r.NewHash = e.Hash;
    r.Stored = static_cast<int64_t>(patch.size());
    // before and after add up the stored and patched sizes of the kept files, for the summary
    // line.
    before += e.Ref.Stored;
    after += r.Stored;
    index.Records.push_back(std::move(r));
    frames.push_back(std::move(patch));
  }
  // The patches follow the index in record order, the first one starting right after the index.
  // With an index of 300 bytes and patches of 1000 and 500, the offsets are 300 and 1300.
  int64_t offset = static_cast<int64_t>(DeltaIndexSize(index));
  for (TXDeltaRecord& r : index.Records) {
    r.Offset = offset;
    offset += r.Stored;
  }
  std::string bytes = WriteDeltaIndex(index);
  // The frames are appended in the same order as the records, so each lands at its computed
  // Offset.
  for (const std::string& frame : frames) bytes += frame;
  platform::FileError error;
  // The index and all patches are written to the output in one call, with mode 0644.
  if (!platform::WriteFileAtomic(output, bytes, 0644, &error)) return Fail(output + ": " + error.Message);
  // The summary gives the patch count and compares the patched bytes with what the same files
  // store in NEW.pkg.
  std::printf("delta %s -> %s: %zu patches, %lld bytes instead of %lld stored\n",
              index.From.c_str(), index.To.c_str(), index.Records.size(),
              static_cast<long long>(after), static_cast<long long>(before));
  return kExitOk;
}

}  // namespace xpack
