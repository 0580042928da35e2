//===- wizard/release.h - Whether a signed release fits this setup, and what it taught -*- C++ -*-===//
//
// A verified manifest (net/manifest.h, DownloadManifest) is accepted only when it fits this
// setup and what this user's setups accepted before:
//
//   rule "product"        its product is the setup's own (the engine's AppId);
//   rule "expiry"         it has not expired: now <= expires + kClockSkew (5 minutes);
//   rule "sequence"       its sequence is not lower than the highest this user has accepted for
//                         the product (a server cannot go back to an older release);
//   rule "setup version"  the setup version it names is not lower than the running setup's own
//                         (a fresh machine cannot be given a release older than its setup).
//
// The signing key's rules (trusted, not revoked) are DownloadManifest's; the files' rules
// (listed, of their kind, of their size and hash, of their version) the workflow's.
//
// What a user's setups learned per product is kept beside the registration, in the current
// user's registry (kReleaseMemoryKey\PRODUCT): the highest accepted sequence, the keys that
// accepted manifests named to trust from then on ("next_keys"), and the key ids they revoked.
// A revoked key is refused even when the setup carries it; a key named again after its
// revocation stays revoked.
//
// Threads: any for the checks; Load and Save touch the registry (the workflow calls them on the
// main thread). Failure: CheckRelease answers the refusal's text naming the rule and the
// manifest's file ("" when it fits); Load answers an empty memory when nothing is kept or it
// cannot be read; Save answers false when the registry cannot be written.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/download.h"
#include "net/manifest.h"
#include "platform/keptsetup.h"

inline constexpr int64_t kClockSkew = 5 * 60;
using platform::kReleaseMemoryKey;  // per user and product (platform/keptsetup.h)

struct TXReleaseMemory {
  bool HasSequence = false;
  uint64_t HighestSequence = 0;
  std::vector<TXSigningPublicKey> Keys;  // learned from accepted manifests
  std::vector<TXKeyId> Revoked;
  TXKnownManifest Accepted;  // the last manifest accepted: its hash and its signature

  static TXReleaseMemory Load(const std::string& Product);
  bool Save(const std::string& Product) const;

  bool IsRevoked(const TXKeyId& Id) const;
  // Carried and learned keys together, the revoked ones left out.
  TXTrustedKeys TrustedWith(const TXTrustedKeys& Carried) const;
  // Takes in an accepted manifest: its sequence, next keys and revocations, and what it was
  // (Known, when given) so that the same manifest is not verified by a second request.
  void Learn(const TXReleaseManifest& Manifest, const TXKnownManifest& Known = {});
};

// "" when Manifest (served as the file ManifestName) fits; else the refusal: the rule's name,
// the file and the fact ("rule \"expiry\": the release manifest release.json expired on
// 2026-12-01T00:00:00Z (UTC). ... try again later.").
std::string CheckRelease(const TXReleaseManifest& Manifest, const std::string& ManifestName,
                         const std::string& Product, int64_t Now, const TXReleaseMemory& Memory,
                         const std::string& RunningSetupVersion);
