/*
 * Keeps, per product in the current user's registry, what accepted release manifests taught, and
 * checks a new manifest against it. Load reads the kept values back and skips any value or line
 * that does not parse; Save writes them out. Learn folds an accepted manifest into the memory, and
 * TrustedWith merges carried keys with learned ones while leaving out revoked ids. CheckRelease
 * only reads the memory, so a caller checks a manifest first and then calls Learn and Save.
 */
#include "wizard/release.h"

#include <algorithm>

#include "framework/strutil.h"
#include "platform/registry.h"
#include "wizard/engine.h"

TXReleaseMemory TXReleaseMemory::Load(const std::string& Product) {
  TXReleaseMemory memory;
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKeyReadOnly(platform::ReleaseMemoryKeyOf(Product))) return memory;
  std::string text;
  // A negative or unparsable Sequence leaves HasSequence false, so the sequence rule is not
  // applied.
  if (registry.ReadString("Sequence", &text))
    if (std::optional<int64_t> n = ParseInt64(text); n && *n >= 0) {
      memory.HasSequence = true;
      memory.HighestSequence = static_cast<uint64_t>(*n);
    }
  std::vector<std::string> lines;
  if (registry.ReadMultiString("Keys", &lines))
    for (const std::string& line : lines) {
      TXSigningPublicKey key;
      std::string why;
      if (ParsePublicKey(line, &key, &why)) memory.Keys.push_back(key);
    }
  lines.clear();
  if (registry.ReadMultiString("Revoked", &lines))
    for (const std::string& line : lines)
      if (std::optional<TXKeyId> id = ParseKeyIdText(line)) memory.Revoked.push_back(*id);
  // The hash is assigned only after the signature has been read into Accepted, so a stored hash
  // without a signature leaves Accepted's hash unset.
  if (registry.ReadString("ManifestHash", &text))
    if (std::optional<std::array<uint8_t, 64>> hash = ParseHashText(text))
      if (registry.ReadString("ManifestSignature", &memory.Accepted.Signature))
        memory.Accepted.Hash = *hash;
  registry.CloseKey();
  return memory;
}

bool TXReleaseMemory::Save(const std::string& Product) const {
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (!registry.OpenKey(platform::ReleaseMemoryKeyOf(Product), true)) return false;
  std::vector<std::string> keys, revoked;
  for (const TXSigningPublicKey& key : Keys) keys.push_back(PublicKeyLine(key));
  for (const TXKeyId& id : Revoked) revoked.push_back(KeyIdText(id));
  // Because ok comes after &&, every write runs even when an earlier one failed. Sequence is
  // skipped while HasSequence is false. An empty list deletes its value, and a failed delete is
  // not reported.
  bool ok = !HasSequence || registry.WriteString("Sequence", std::to_string(HighestSequence));
  ok = (keys.empty() ? (registry.DeleteValue("Keys"), true) : registry.WriteMultiString("Keys", keys)) && ok;
  ok = (revoked.empty() ? (registry.DeleteValue("Revoked"), true)
                        : registry.WriteMultiString("Revoked", revoked)) &&
       ok;
  // With no accepted manifest, the hash and signature already in the registry stay as they were.
  if (Accepted) {
    ok = registry.WriteString("ManifestHash", HashText(Accepted.Hash)) && ok;
    ok = registry.WriteString("ManifestSignature", Accepted.Signature) && ok;
  }
  registry.CloseKey();
  return ok;
}

bool TXReleaseMemory::IsRevoked(const TXKeyId& Id) const {
  return std::find(Revoked.begin(), Revoked.end(), Id) != Revoked.end();
}

// Carried keys are added before learned ones; what Add does with a repeated id is TXTrustedKeys's
// own rule.
TXTrustedKeys TXReleaseMemory::TrustedWith(const TXTrustedKeys& Carried) const {
  TXTrustedKeys keys;
  for (const TXSigningPublicKey& key : Carried.Keys())
    if (!IsRevoked(key.KeyId)) keys.Add(key);
  for (const TXSigningPublicKey& key : Keys)
    if (!IsRevoked(key.KeyId)) keys.Add(key);
  return keys;
}

void TXReleaseMemory::Learn(const TXReleaseManifest& Manifest, const TXKnownManifest& Known) {
  if (Known) Accepted = Known;
  // The highest sequence only rises: learning 7 after 9 keeps 9, while the first manifest learned
  // sets it whatever its value.
  if (!HasSequence || Manifest.Sequence > HighestSequence) HighestSequence = Manifest.Sequence;
  HasSequence = true;
  // Revocations are taken in before next keys, so a key the manifest both names and revokes is not
  // added. The erase below then drops learned keys that are revoked now.
  for (const TXKeyId& id : Manifest.RevokedKeys)
    if (!IsRevoked(id)) Revoked.push_back(id);
  for (const TXSigningPublicKey& key : Manifest.NextKeys) {
    const bool known = std::any_of(Keys.begin(), Keys.end(),
                                   [&](const TXSigningPublicKey& k) { return k.KeyId == key.KeyId; });
    if (!known && !IsRevoked(key.KeyId)) Keys.push_back(key);
  }
  Keys.erase(std::remove_if(Keys.begin(), Keys.end(),
                            [this](const TXSigningPublicKey& k) { return IsRevoked(k.KeyId); }),
             Keys.end());
}

std::string CheckRelease(const TXReleaseManifest& Manifest, const std::string& ManifestName,
                         const std::string& Product, int64_t Now, const TXReleaseMemory& Memory,
                         const std::string& RunningSetupVersion) {
  const std::string file = "the release manifest \"" + ManifestName + "\"";
  if (Manifest.Product != Product)
    return "rule \"product\": " + file + " is for the product \"" + Manifest.Product +
           "\", not for \"" + Product + "\".";
  // With kClockSkew at 300 and Expires at 1000, a Now of 1300 passes and 1301 is refused.
  if (Now > Manifest.Expires + kClockSkew)
    return "rule \"expiry\": " + file + " of release " + Manifest.Version + " expired on " +
           UtcTimeText(Manifest.Expires) +
           " (UTC). The publisher renews it regularly; please try again later.";
  // An equal sequence passes, so the same manifest can be accepted again.
  if (Memory.HasSequence && Manifest.Sequence < Memory.HighestSequence)
    return "rule \"sequence\": " + file + " has the sequence " + std::to_string(Manifest.Sequence) +
           ", lower than the " + std::to_string(Memory.HighestSequence) +
           " this user's setup already accepted (an older release).";
  // An empty running version skips this rule; a setup version equal to or newer than the running
  // one passes.
  if (!RunningSetupVersion.empty() &&
      CompareVersions(FileVersion::FromText(Manifest.SetupVersion),
                      FileVersion::FromText(RunningSetupVersion)) < 0)
    return "rule \"setup version\": " + file + " belongs to the setup " + Manifest.SetupVersion +
           ", older than this setup, " + RunningSetupVersion + ".";
  return "";
}
