/*
 * Parses one fuzz input as a release manifest, checks the promises an accepted manifest must keep,
 * then formats it and parses that text again. SameFile, SameLists and SameManifest compare two
 * parsed manifests field by field, matching list elements by position, so the round trip must keep
 * order as well as values. A refusal passes only when the parser filled in its error text.
 */
#include "manifest_entry.h"

#include <set>
#include <string_view>

#include "net/manifest.h"

namespace {

bool SameFile(const TXReleaseFile& a, const TXReleaseFile& b) {
  return a.Name == b.Name && a.Kind == b.Kind && a.Version == b.Version && a.Size == b.Size &&
         a.Hash == b.Hash && a.Skeleton == b.Skeleton && a.SkeletonSize == b.SkeletonSize &&
         a.SkeletonHash == b.SkeletonHash;
}

bool SameLists(const TXReleaseManifest& a, const TXReleaseManifest& b) {
  // All three lengths are checked first, so the loops below may index b with positions taken from
  // a.
  if (a.Entries.size() != b.Entries.size() || a.Patches.size() != b.Patches.size() ||
      a.PatchEntries.size() != b.PatchEntries.size())
    return false;
  for (size_t i = 0; i < a.Entries.size(); ++i) {
    const TXReleaseEntry &x = a.Entries[i], &y = b.Entries[i];
    if (x.Package != y.Package || x.Name != y.Name || x.Size != y.Size || x.Hash != y.Hash ||
        x.Offset != y.Offset || x.Stored != y.Stored)
      return false;
  }
  for (size_t i = 0; i < a.Patches.size(); ++i) {
    const TXReleasePatch &x = a.Patches[i], &y = b.Patches[i];
    if (x.Name != y.Name || x.From != y.From || x.Package != y.Package || x.Size != y.Size ||
        x.Hash != y.Hash)
      return false;
  }
  for (size_t i = 0; i < a.PatchEntries.size(); ++i) {
    const TXReleasePatchEntry &x = a.PatchEntries[i], &y = b.PatchEntries[i];
    if (x.Patch != y.Patch || x.Name != y.Name || x.FromHash != y.FromHash || x.Hash != y.Hash ||
        x.Size != y.Size || x.Offset != y.Offset || x.Stored != y.Stored)
      return false;
  }
  return true;
}

bool SameManifest(const TXReleaseManifest& a, const TXReleaseManifest& b) {
  // The key lists are compared by length here and element by element below; RevokedKeys is
  // compared whole with one !=.
  if (a.Product != b.Product || a.Version != b.Version || a.SetupVersion != b.SetupVersion ||
      a.Sequence != b.Sequence || a.Made != b.Made || a.Expires != b.Expires ||
      a.Files.size() != b.Files.size() || a.NextKeys.size() != b.NextKeys.size() ||
      a.RevokedKeys != b.RevokedKeys || !SameLists(a, b))
    return false;
  for (size_t i = 0; i < a.Files.size(); ++i)
    if (!SameFile(a.Files[i], b.Files[i])) return false;
  for (size_t i = 0; i < a.NextKeys.size(); ++i)
    if (a.NextKeys[i].KeyId != b.NextKeys[i].KeyId || a.NextKeys[i].Key != b.NextKeys[i].Key)
      return false;
  return true;
}

}  // namespace

std::string FuzzManifestInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TXReleaseManifest manifest, again;
  std::string error;
  // A refusal with a reason ends the check with success; only a refusal with an empty error text
  // is a failure.
  if (!ParseReleaseManifest(text, &manifest, &error))
    return error.empty() ? "refused without a reason" : "";
  // Checked after parsing: the reader must refuse texts longer than kMaxManifestBytes, so an
  // accepted one that long breaks its promise.
  if (size > kMaxManifestBytes) return "a manifest beyond the size bound was read";
  if (manifest.Expires <= manifest.Made) return "a manifest expiring before it was made was read";
  if (manifest.Files.empty()) return "a manifest without files was read";
  std::set<std::string> names;
  for (const TXReleaseFile& f : manifest.Files) {
    // Names must be nonempty, free of '/', and unique by exact bytes, as the set compares them.
    if (f.Name.empty() || f.Name.find('/') != std::string::npos) return "a listed name is no file name";
    if (!names.insert(f.Name).second) return "a name is listed twice";
    if (f.Size < 0) return "a listed size is negative";
  }
  for (const TXReleaseEntry& e : manifest.Entries) {
    const TXReleaseFile* package = manifest.Find(e.Package);
    // Each entry must name a listed package and be a byte range inside it; e.g. a package of Size
    // 100 allows Offset 90 with Stored 10 but not Stored 11.
    if (!package || e.Offset < 0 || e.Stored < 0 || e.Offset + e.Stored > package->Size)
      return "an entry outside its listed package was read";
  }
  const std::string written = FormatReleaseManifest(manifest);
  if (!ParseReleaseManifest(written, &again, &error))
    return "a written manifest does not read back: " + error;
  if (!SameManifest(manifest, again)) return "a manifest changed in its round trip";
  return "";
}
