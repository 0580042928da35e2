// The release rules (wizard/release.h) at their edges, and what a user's setups keep of the
// releases they accepted: in the sandboxed user's registry.
#include <gtest/gtest.h>

#include <string>

#include "net/signing.h"
#include "platform/registry.h"
#include "wizard/release.h"

namespace {

constexpr int64_t kExpires = 1800000000;

TXReleaseManifest Manifest() {
  TXReleaseManifest m;
  m.Product = "tervik";
  m.Version = "5.4";
  m.SetupVersion = "5.4";
  m.Sequence = 100;
  m.Made = kExpires - 86400;
  m.Expires = kExpires;
  return m;
}

// Each rule at its boundary: the last moment accepted and the first refused.
TEST(ReleaseRulesTest, EachRuleRefusesJustPastItsBoundary) {
  TXReleaseMemory seen;
  seen.HasSequence = true;
  seen.HighestSequence = 100;
  const struct {
    const char* name;
    int64_t now;
    uint64_t sequence;
    const char* product;
    const char* setupVersion;
    const char* running;
    const char* rule;  // "" accepted
  } cases[] = {
      {"within the clock skew", kExpires + kClockSkew, 100, "tervik", "5.4", "5.4", ""},
      {"a second past the skew", kExpires + kClockSkew + 1, 100, "tervik", "5.4", "5.4",
       "rule \"expiry\""},
      {"the sequence accepted before", kExpires, 100, "tervik", "5.4", "5.4", ""},
      {"one lower", kExpires, 99, "tervik", "5.4", "5.4", "rule \"sequence\""},
      {"another product", kExpires, 100, "Tervik", "5.4", "5.4", "rule \"product\""},
      {"the running setup's own version", kExpires, 100, "tervik", "5.4.0.0", "5.4", ""},
      {"a build older than the running setup", kExpires, 100, "tervik", "5.4", "5.4.0.1",
       "rule \"setup version\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TXReleaseManifest m = Manifest();
    m.Sequence = c.sequence;
    m.Product = c.product;
    m.SetupVersion = c.setupVersion;
    const std::string refusal = CheckRelease(m, "release.json", "tervik", c.now, seen, c.running);
    if (*c.rule == '\0') {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_EQ(refusal.rfind(c.rule, 0), 0u) << refusal;
      EXPECT_NE(refusal.find("\"release.json\""), std::string::npos) << refusal;
    }
  }
  EXPECT_NE(CheckRelease(Manifest(), "r.json", "tervik", kExpires + 3600, seen, "5.4")
                .find("expired on 2027-01-15T08:00:00Z (UTC)"),
            std::string::npos);
}

// Keys rotate (a key named by an accepted release is trusted from then on) and are revoked (a
// revoked key is left out even when the setup carries it, and stays out when named again); the
// memory survives in the registry, per product.
TEST(ReleaseRulesTest, LearnedKeysAndRevocationsAreKeptPerProduct) {
  nettest::TKeyPair a, b, c;
  TXTrustedKeys carried;
  carried.Add(a.Public);
  carried.Add(c.Public);

  TXReleaseManifest first = Manifest();
  first.NextKeys = {b.Public};
  first.RevokedKeys = {c.Public.KeyId};
  TXReleaseMemory memory = TXReleaseMemory::Load("tervik");
  EXPECT_FALSE(memory.HasSequence);
  memory.Learn(first);
  ASSERT_TRUE(memory.Save("tervik"));

  TXReleaseMemory back = TXReleaseMemory::Load("tervik");
  EXPECT_TRUE(back.HasSequence);
  EXPECT_EQ(back.HighestSequence, 100u);
  TXTrustedKeys keys = back.TrustedWith(carried);
  EXPECT_NE(keys.Find(a.Public.KeyId), nullptr);
  EXPECT_NE(keys.Find(b.Public.KeyId), nullptr) << "rotated in";
  EXPECT_EQ(keys.Find(c.Public.KeyId), nullptr) << "revoked although carried";
  EXPECT_FALSE(TXReleaseMemory::Load("other").HasSequence) << "per product";

  TXReleaseManifest second = Manifest();
  second.Sequence = 101;
  second.NextKeys = {c.Public};  // named again: stays revoked
  second.RevokedKeys = {a.Public.KeyId};
  back.Learn(second);
  ASSERT_TRUE(back.Save("tervik"));
  keys = TXReleaseMemory::Load("tervik").TrustedWith(carried);
  EXPECT_EQ(keys.Find(a.Public.KeyId), nullptr);
  EXPECT_EQ(keys.Find(c.Public.KeyId), nullptr);
  EXPECT_NE(keys.Find(b.Public.KeyId), nullptr);
  EXPECT_EQ(TXReleaseMemory::Load("tervik").HighestSequence, 101u);

  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  registry.DeleteKey(kReleaseMemoryKey);
}

}  // namespace
