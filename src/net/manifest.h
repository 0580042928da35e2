//===- net/manifest.h - The signed manifest of a release -*- C++ -*-===//
//
// A release is signed as a whole: one manifest lists every file the publisher released
// together (packages, the version search, the setup program) with the name it is served under,
// its size, its BLAKE2b-512 and its version, and binds them to the product, the release version,
// a sequence number that only grows and an expiry date. The manifest is a JSON text (UTF-8, at
// most kMaxManifestBytes) signed like any other file in minisign's format (NAME.minisig beside
// it, "file:NAME" in the trusted comment), so `minisign -Vm NAME -p KEY.pub` checks it by hand
// and a person can read it:
//
//   {
//     "format": "tervik-release-1",
//     "product": "tervik",                        the setup's application id
//     "version": "5.4",                           the release version
//     "setup_version": "5.4.0.7",                 the setup program published with it
//     "sequence": 1765673511,                     grows with every manifest of the product
//     "made": "2025-12-14T00:51:51Z",             UTC, to the second
//     "expires": "2026-01-13T00:51:51Z",          later than "made"
//     "files": [
//       {"name": "calendar-5.4.pkg", "kind": "package", "version": "5.4",
//        "size": 123456, "blake2b512": "<128 lower-case hex digits>"},
//       {"name": "search.xml", "kind": "search", "version": "", ...},
//       {"name": "Install", "kind": "setup", "version": "5.4.0.7", ...}
//     ],
//     "next_keys": ["RWQ...base64 public key line..."],   keys trusted from now on
//     "revoked_keys": ["0123456789ABCDEF"],                key ids no longer trusted
//     "entries": [                                what an update may take piece by piece
//       {"package": "calendar-5.4.pkg", "name": "<install>/bin/calendar", "size": 9000,
//        "blake2b512": "<hash of the file>", "offset": 4711, "stored": 3000}
//     ],
//     "patches": [                                patch files, served beside the manifest
//       {"name": "calendar-5.3-5.4.delta", "from": "5.3", "package": "calendar-5.4.pkg",
//        "size": 2000, "blake2b512": "<hash of the patch file>"}
//     ],
//     "patch_entries": [                          one patch inside a patch file
//       {"patch": "calendar-5.3-5.4.delta", "name": "<install>/bin/calendar",
//        "from_blake2b512": "<hash of the old file>", "blake2b512": "<hash of the new file>",
//        "size": 9000, "offset": 40, "stored": 1200}
//     ]
//   }
//
// A package's object may add "skeleton", "skeleton_size" and "skeleton_blake2b512": a file
// served beside the manifest that holds the package's bytes outside its listed entries, in
// order, so that an update can rebuild the package without the entries it already has. An
// entry's "name" is the file item's FileName as the package's script writes it (macros
// unexpanded); its "offset" and "stored" say where its stored (compressed) bytes lie in the
// package; "size" and "blake2b512" are of the file it installs. These arrays sit at the top
// level (no deeper than the older shape) so that readers that do not know them pass them over.
//
// The reader is strict where a lax reading could be turned against the user: the exact format
// name, every field of its type, no key twice in one object (two "version"s would let two
// readers see two releases), no nesting beyond the shape above, file names without "/" and each
// listed once, sizes and the sequence from 0 to 2^53, hashes of exactly 128 hex digits, times
// in the one form above. Entries name a listed package and lie inside it without overlapping;
// patch entries name a listed patch file and lie inside it; a patch names a listed package. Unknown fields are passed over, so later manifests may add some.
//
// Threads: any; nothing is shared. Failure: ParseReleaseManifest answers false with a one-line
// reason; nothing throws (but std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/signature.h"

// A manifest that lists the entries of large packages is larger than one that does not: the
// bound is generous but still keeps a hostile reply from taking memory without end.
inline constexpr size_t kMaxManifestBytes = 16 * 1024 * 1024;
inline constexpr const char* kManifestFormat = "tervik-release-1";

enum class TXReleaseFileKind { Package, Search, Setup };

// "package", "search", "setup".
const char* ReleaseFileKindName(TXReleaseFileKind Kind);

struct TXReleaseFile {
  std::string Name;  // the last segment of the address it is served under
  TXReleaseFileKind Kind = TXReleaseFileKind::Package;
  std::string Version;  // a package's application Version ("" without one), a setup's version note
  int64_t Size = 0;
  std::array<uint8_t, 64> Hash{};  // BLAKE2b-512
  // Packages: the file with the bytes outside the listed entries ("" when none is published).
  std::string Skeleton;
  int64_t SkeletonSize = 0;
  std::array<uint8_t, 64> SkeletonHash{};
};

// One stored file of a package: where its stored bytes lie, and the file it installs.
struct TXReleaseEntry {
  std::string Package;  // the listed package it belongs to
  std::string Name;     // the file item's FileName as its script writes it
  int64_t Size = 0;     // of the installed file
  std::array<uint8_t, 64> Hash{};
  int64_t Offset = 0;  // of the stored bytes in the package
  int64_t Stored = 0;
};

// A patch file: patches from the files of release From to those of Package.
struct TXReleasePatch {
  std::string Name;
  std::string From;     // the installed version the patches apply to
  std::string Package;  // the listed package whose files they make
  int64_t Size = 0;
  std::array<uint8_t, 64> Hash{};
};

// One patch inside a patch file.
struct TXReleasePatchEntry {
  std::string Patch;  // the listed patch file
  std::string Name;   // the entry it makes (TXReleaseEntry::Name)
  std::array<uint8_t, 64> FromHash{};  // of the installed file it applies to
  std::array<uint8_t, 64> Hash{};      // of the file it makes
  int64_t Size = 0;                    // of the file it makes
  int64_t Offset = 0;                  // of the patch's bytes in the patch file
  int64_t Stored = 0;
};

struct TXReleaseManifest {
  std::string Product;
  std::string Version;
  std::string SetupVersion;
  uint64_t Sequence = 0;
  int64_t Made = 0;     // seconds since the epoch
  int64_t Expires = 0;  // seconds since the epoch
  std::vector<TXReleaseFile> Files;
  std::vector<TXSigningPublicKey> NextKeys;
  std::vector<TXKeyId> RevokedKeys;
  std::vector<TXReleaseEntry> Entries;
  std::vector<TXReleasePatch> Patches;
  std::vector<TXReleasePatchEntry> PatchEntries;

  // The listed file of this name, or null.
  const TXReleaseFile* Find(std::string_view Name) const;
  const TXReleasePatch* FindPatch(std::string_view Name) const;
};

bool ParseReleaseManifest(std::string_view Text, TXReleaseManifest* Manifest, std::string* Error);
// The text of a manifest (fields in the order above, two spaces of indent, a final line feed);
// it reads back to the same values.
std::string FormatReleaseManifest(const TXReleaseManifest& Manifest);

// "2026-12-14T00:51:51Z" for seconds since the epoch, and back (only that form, years 1970 to
// 9999).
std::string UtcTimeText(int64_t Seconds);
std::optional<int64_t> ParseUtcTimeText(std::string_view Text);

// The key id of its 16 hex digits as KeyIdText writes them (either case).
std::optional<TXKeyId> ParseKeyIdText(std::string_view Text);

// The base64 line of a public key file (what "next_keys" holds).
std::string PublicKeyLine(const TXSigningPublicKey& Key);

// Lower-case hex of a hash, and back (exactly 128 digits).
std::string HashText(const std::array<uint8_t, 64>& Hash);
std::optional<std::array<uint8_t, 64>> ParseHashText(std::string_view Text);
