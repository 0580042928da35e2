// The release manifest's reader and writer: a written manifest reads back the same, and every
// way a text can be turned against a reader is refused with its reason.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/manifest.h"
#include "net/signing.h"

namespace {

using json = nlohmann::ordered_json;

// Builds one manifest with a file of each kind, in the order package, search, setup; the malformed
// cases edit files by index, so files[0] is the package (kind left at its default) and files[2] is
// the setup, the only one whose version must not be empty.
TXReleaseManifest SampleManifest() {
  TXReleaseManifest m;
  m.Product = "tervik";
  m.Version = "5.4";
  m.SetupVersion = "5.4.0.7";
  m.Sequence = 1765673511;
  m.Made = 1765673511;
  // 30 * 86400 is 2,592,000 seconds, thirty days after Made; the round trip checks that expiry's
  // written form, so changing Made or this span changes the expected text there.
  m.Expires = m.Made + 30 * 86400;
  TXReleaseFile package;
  package.Name = "calendar 5.4.pkg";
  package.Version = "5.4";
  package.Size = 123456;
  package.Hash = nettest::HashOf("package");
  TXReleaseFile search;
  search.Name = "search.xml";
  search.Kind = TXReleaseFileKind::Search;
  // A zero-sized file with the hash of the empty text keeps the empty edge case inside the round
  // trip.
  search.Size = 0;
  search.Hash = nettest::HashOf("");
  TXReleaseFile setup;
  setup.Name = "Install";
  setup.Kind = TXReleaseFileKind::Setup;
  setup.Version = "5.4.0.7";
  setup.Size = 9;
  setup.Hash = nettest::HashOf("setup");
  m.Files = {package, search, setup};
  // A fresh key pair each run; only its public half is listed, and the "named to trust and
  // revoked" case reads this key back to get its id.
  nettest::TKeyPair next;
  m.NextKeys = {next.Public};
  // The sixteen hex digits parse, as the key id test shows, so the dereference has a value.
  m.RevokedKeys = {*ParseKeyIdText("0123456789ABCDEF")};
  return m;
}

// Formats the sample, parses the text, and compares every field, including each file in order.
TEST(ManifestTest, AWrittenManifestReadsBackTheSame) {
  const TXReleaseManifest m = SampleManifest();
  const std::string text = FormatReleaseManifest(m);
  TXReleaseManifest back;
  std::string error;
  // On failure the reader's reason and the whole text are printed, since later checks mean nothing
  // without a parse.
  ASSERT_TRUE(ParseReleaseManifest(text, &back, &error)) << error << "\n" << text;
  EXPECT_EQ(back.Product, m.Product);
  EXPECT_EQ(back.Version, m.Version);
  EXPECT_EQ(back.SetupVersion, m.SetupVersion);
  EXPECT_EQ(back.Sequence, m.Sequence);
  EXPECT_EQ(back.Made, m.Made);
  EXPECT_EQ(back.Expires, m.Expires);
  ASSERT_EQ(back.Files.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back.Files[i].Name, m.Files[i].Name);
    EXPECT_EQ(back.Files[i].Kind, m.Files[i].Kind);
    EXPECT_EQ(back.Files[i].Version, m.Files[i].Version);
    EXPECT_EQ(back.Files[i].Size, m.Files[i].Size);
    EXPECT_EQ(back.Files[i].Hash, m.Files[i].Hash);
  }
  ASSERT_EQ(back.NextKeys.size(), 1u);
  // Next keys are compared by their Key member only.
  EXPECT_EQ(back.NextKeys[0].Key, m.NextKeys[0].Key);
  EXPECT_EQ(back.RevokedKeys, m.RevokedKeys);
  EXPECT_EQ(back.Find("Install")->Kind, TXReleaseFileKind::Setup);
  // Find matches case for case: "install" misses the file listed as "Install".
  EXPECT_EQ(back.Find("install"), nullptr) << "names compare exactly";
  // A person reads it: one field a line, the times as dates.
  EXPECT_NE(text.find("\n  \"expires\": \"2026-01-13T00:51:51Z\",\n"), std::string::npos) << text;
}

// Times: published calendar facts (the epoch, a leap day, the last second of a year).
TEST(ManifestTest, TimesAreWrittenAndReadAsUtcDates) {
  // Each case pairs seconds since the epoch with the exact text the writer must give and the
  // reader must take back.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {{0, "1970-01-01T00:00:00Z"},
               {951782400, "2000-02-29T00:00:00Z"},
               {1798761599, "2026-12-31T23:59:59Z"},
               {4102444800, "2100-01-01T00:00:00Z"}};
  // Both directions per case, so writer and reader cannot agree on a wrong calendar by accident.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UtcTimeText(c.seconds), c.text);
    EXPECT_EQ(ParseUtcTimeText(c.text), c.seconds);
  }
  // Refused texts: February 29 in 2026 and in 2100 (a century year not divisible by 400, so no
  // leap day), a space for T, no Z, hour 24, a second before the epoch, month 13, a one-digit
  // month, and a sign in the year.
  for (const char* bad : {"2026-02-29T00:00:00Z", "2100-02-29T00:00:00Z", "2026-12-14 00:51:51Z",
                          "2026-12-14T00:51:51", "2026-12-14T24:00:00Z", "1969-12-31T23:59:59Z",
                          "2026-13-01T00:00:00Z", "2026-1-01T00:00:00Z", "+026-12-14T00:51:51Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseUtcTimeText(bad), std::nullopt);
  }
}

// Key ids are sixteen hex digits; the text reads back to the same id.
TEST(ManifestTest, KeyIdsReadAsTheirTextIsWritten) {
  nettest::TKeyPair key;
  EXPECT_EQ(ParseKeyIdText(KeyIdText(key.Public.KeyId)), key.Public.KeyId);
  // Lower-case digits are accepted on reading, but the writer always gives upper case.
  EXPECT_EQ(KeyIdText(*ParseKeyIdText("4c29da4c2016d443")), "4C29DA4C2016D443");
  // Empty, fifteen digits, seventeen digits, and a non-hex G are each refused.
  for (const char* bad : {"", "4C29DA4C2016D44", "4C29DA4C2016D4433", "4C29DA4C2016D44G"})
    EXPECT_EQ(ParseKeyIdText(bad), std::nullopt) << bad;
}

// One change to a valid manifest per case, and the reason the reader gives.
TEST(ManifestTest, EveryMalformedManifestIsRefusedWithItsReason) {
  // The valid text is parsed afresh for each case below, so every case changes exactly one thing.
  const std::string valid = FormatReleaseManifest(SampleManifest());
  using Edit = std::function<void(json&)>;
  // Reason is a substring of the reader's error, not its whole message.
  const struct Case {
    const char* name;
    Edit edit;
    const char* reason;
  } cases[] = {
      {"another format", [](json& j) { j["format"] = "tervik-release-2"; }, "the format is"},
      {"no product", [](json& j) { j.erase("product"); }, "\"product\" is missing"},
      {"an empty version", [](json& j) { j["version"] = ""; }, "\"version\" is empty"},
      {"a numeric version", [](json& j) { j["version"] = 5.4; }, "\"version\" is not a text"},
      {"a negative sequence", [](json& j) { j["sequence"] = -1; }, "\"sequence\" is not a whole"},
      {"a fractional sequence", [](json& j) { j["sequence"] = 1.5; }, "\"sequence\" is not a whole"},
      {"a sequence as text", [](json& j) { j["sequence"] = "7"; }, "\"sequence\" is not a whole"},
      {"a sequence beyond 2^53", [](json& j) { j["sequence"] = (uint64_t{1} << 53) + 1; },
       "\"sequence\" is larger than 2^53"},
      {"a local time", [](json& j) { j["made"] = "2026-12-14T01:51:51+01:00"; }, "\"made\" is not a time"},
      {"expiring when made", [](json& j) { j["expires"] = j["made"]; }, "expires before it was made"},
      {"no files", [](json& j) { j["files"] = json::array(); }, "lists no file"},
      {"files as an object", [](json& j) { j["files"] = json::object(); }, "\"files\" is not a list"},
      {"a name with a folder", [](json& j) { j["files"][0]["name"] = "../calendar.pkg"; },
       "is not the last segment"},
      {"a name listed twice", [](json& j) { j["files"][1]["name"] = j["files"][0]["name"]; },
       "is listed twice"},
      {"a name with a line break", [](json& j) { j["files"][0]["name"] = "a\nb"; },
       "control character"},
      {"an unknown kind", [](json& j) { j["files"][0]["kind"] = "plugin"; }, "unknown kind"},
      {"a setup without version", [](json& j) { j["files"][2]["version"] = ""; },
       "has no version"},
      {"a size beyond 2^53", [](json& j) { j["files"][0]["size"] = (uint64_t{1} << 53) + 1; },
       "is too large"},
      {"a short hash", [](json& j) { j["files"][0]["blake2b512"] = std::string(126, 'a'); },
       "not 128 hex digits"},
      {"a hash with a non-digit", [](json& j) { j["files"][0]["blake2b512"] = std::string(127, 'a') + "g"; },
       "not 128 hex digits"},
      {"a file that is no object", [](json& j) { j["files"][0] = "calendar.pkg"; },
       "is not an object"},
      {"a next key that is no key", [](json& j) { j["next_keys"][0] = "RWQ"; },
       "\"next_keys\" is not a public key"},
      {"a revoked id of 15 digits", [](json& j) { j["revoked_keys"][0] = "0123456789ABCDE"; },
       "not a key id"},
      {"a key named to trust and revoked",
       [](json& j) {
         // The id is taken from the listed next key itself, so both lists name the very same key.
         TXSigningPublicKey key;
         std::string why;
         ParsePublicKey(j["next_keys"][0].get<std::string>(), &key, &why);
         j["revoked_keys"].push_back(KeyIdText(key.KeyId));
       },
       "both named to trust and revoked"},
      {"an array at the top", [](json& j) { j = json::array({j}); }, "not a JSON object"},
      {"nesting deeper than the shape",
       [](json& j) { j["extra"] = json::array({json::array({json::array({json::array({1})})})}); },
       "nests deeper"},
  };
  // Each case: a fresh copy of the valid document, one edit, re-serialised with dump, then refused
  // with a message containing the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = json::parse(valid);
    c.edit(doc);
    TXReleaseManifest m;
    std::string error;
    EXPECT_FALSE(ParseReleaseManifest(doc.dump(), &m, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// What a JSON library would take silently: a field twice (two readers would see two different
// releases), a text beyond the bound, text that is no JSON, and fields it does not know (which
// later manifests may add: passed over).
TEST(ManifestTest, TheTextItselfIsBoundedAndUnambiguous) {
  // These cases work on the text, since a parsed JSON value cannot hold what they test.
  const std::string valid = FormatReleaseManifest(SampleManifest());
  TXReleaseManifest m;
  std::string error;

  // A second "version" is put before the first; a JSON library keeps one of them silently, so the
  // reader must see the text's own keys and refuse.
  std::string twice = valid;
  twice.insert(twice.find("\"version\": \"5.4\""), "\"version\": \"5.0\",\n  ");
  EXPECT_FALSE(ParseReleaseManifest(twice, &m, &error));
  EXPECT_NE(error.find("\"version\" is given twice"), std::string::npos) << error;

  // The same rule inside a file object, not only at the top level.
  std::string twiceInFile = valid;
  twiceInFile.insert(twiceInFile.find("\"size\": 123456"), "\"size\": 1, ");
  EXPECT_FALSE(ParseReleaseManifest(twiceInFile, &m, &error));
  EXPECT_NE(error.find("\"size\" is given twice"), std::string::npos) << error;

  // Whitespace after the opening brace keeps the JSON valid while adding kMaxManifestBytes -
  // valid.size() + 1 bytes, making the text one byte over the bound.
  std::string padded = valid;
  padded.insert(1, kMaxManifestBytes - valid.size() + 1, ' ');
  EXPECT_FALSE(ParseReleaseManifest(padded, &m, &error));
  // The message gives the bound in KiB, by integer division of kMaxManifestBytes by 1024.
  EXPECT_NE(error.find("larger than " + std::to_string(kMaxManifestBytes / 1024) + " KiB"),
            std::string::npos)
      << error;
  // One byte less, the text is exactly kMaxManifestBytes long and is taken: the bound is
  // inclusive.
  padded.erase(1, 1);  // exactly at the bound
  EXPECT_TRUE(ParseReleaseManifest(padded, &m, &error)) << error;

  // Half a text, the empty text, a lone brace, and a leading comment each fail as JSON.
  for (const std::string& bad : {valid.substr(0, valid.size() / 2), std::string(), std::string("{"),
                                 "// comment\n" + valid}) {
    EXPECT_FALSE(ParseReleaseManifest(bad, &m, &error));
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
  }

  // Unknown fields at the top and inside a file are passed over, and the known ones still read.
  json extended = json::parse(valid);
  extended["mirrors"] = json::array({json::object({{"from", "5.3"}})});
  extended["files"][0]["signed_by"] = "someone";
  ASSERT_TRUE(ParseReleaseManifest(extended.dump(), &m, &error)) << error;
  EXPECT_EQ(m.Version, "5.4");
}

// The lists of an update: the stored files of a package, its skeleton, patch files and their
// patches. They read back as written, a manifest without them reads as before, and each way
// they could point outside what the manifest lists is refused.
TXReleaseManifest UpdateManifest() {
  // Adds the update lists to the sample; the reference is taken so every list names the package by
  // its listed Name.
  TXReleaseManifest m = SampleManifest();
  TXReleaseFile& package = m.Files[0];
  package.Skeleton = "calendar 5.4.pkg.skel";
  package.SkeletonSize = 1000;
  package.SkeletonHash = nettest::HashOf("skeleton");
  // The first entry is stored at 4000 for 3000 bytes and ends at 7000, where the second begins
  // with 20 bytes and ends at 7020, inside the package's 123456 bytes; the refusal cases move the
  // second entry's offset from 7000.
  m.Entries = {{package.Name, "<install>calendar", 9000, nettest::HashOf("calendar"), 4000, 3000},
               {package.Name, "<install>moon.txt", 10, nettest::HashOf("moon"), 7000, 20}};
  // One patch file of 2000 bytes from version 5.3 to the listed package; its name must be no other
  // file's.
  m.Patches = {{"calendar-5.3-5.4.delta", "5.3", package.Name, 2000, nettest::HashOf("delta")}};
  // 40 and 1200 add up to 1240, within the patch file's 2000 bytes; the refusal case's stored 1961
  // makes that sum 2001, one byte past the end.
  m.PatchEntries = {{"calendar-5.3-5.4.delta", "<install>calendar", nettest::HashOf("old"),
                     nettest::HashOf("calendar"), 9000, 40, 1200}};
  return m;
}

// The update lists round trip, and a manifest without them is written and read as one from before
// updates.
TEST(ManifestTest, UpdateListsReadBackAndStayOptional) {
  const TXReleaseManifest m = UpdateManifest();
  TXReleaseManifest back;
  std::string error;
  ASSERT_TRUE(ParseReleaseManifest(FormatReleaseManifest(m), &back, &error)) << error;
  EXPECT_EQ(back.Files[0].Skeleton, m.Files[0].Skeleton);
  EXPECT_EQ(back.Files[0].SkeletonSize, 1000);
  EXPECT_EQ(back.Files[0].SkeletonHash, m.Files[0].SkeletonHash);
  ASSERT_EQ(back.Entries.size(), 2u);
  EXPECT_EQ(back.Entries[1].Name, "<install>moon.txt");
  EXPECT_EQ(back.Entries[1].Offset, 7000);
  EXPECT_EQ(back.Entries[1].Stored, 20);
  EXPECT_EQ(back.Entries[0].Hash, m.Entries[0].Hash);
  ASSERT_EQ(back.Patches.size(), 1u);
  EXPECT_EQ(back.Patches[0].From, "5.3");
  ASSERT_EQ(back.PatchEntries.size(), 1u);
  EXPECT_EQ(back.PatchEntries[0].FromHash, m.PatchEntries[0].FromHash);
  EXPECT_EQ(back.PatchEntries[0].Stored, 1200);

  // Without them the text is that of a release before updates, and reads so.
  const std::string plain = FormatReleaseManifest(SampleManifest());
  // With empty lists the writer leaves the fields out entirely, not as empty arrays.
  for (const char* field : {"entries", "patches", "skeleton"})
    EXPECT_EQ(plain.find(field), std::string::npos) << field;
  ASSERT_TRUE(ParseReleaseManifest(plain, &back, &error)) << error;
  EXPECT_TRUE(back.Entries.empty());
  EXPECT_TRUE(back.Files[0].Skeleton.empty());
}

// Each case changes one reference in the update lists so it points outside what the manifest
// lists, and the reader refuses it.
TEST(ManifestTest, UpdateListsThatPointOutsideTheReleaseAreRefused) {
  const std::string valid = FormatReleaseManifest(UpdateManifest());
  using Edit = std::function<void(json&)>;
  const struct Case {
    const char* name;
    Edit edit;
    const char* reason;
  } cases[] = {
      {"an entry of an unlisted package", [](json& j) { j["entries"][0]["package"] = "other.pkg"; },
       "is no listed package"},
      {"an entry of the setup", [](json& j) { j["entries"][0]["package"] = "Install"; },
       "is no listed package"},
      {"an entry beyond its package", [](json& j) { j["entries"][1]["offset"] = 123450; },
       "beyond the end of its package"},
      {"entries that overlap", [](json& j) { j["entries"][1]["offset"] = 6999; }, "overlap"},
      {"an entry with a short hash", [](json& j) { j["entries"][0]["blake2b512"] = "ab"; },
       "not 128 hex digits"},
      {"a negative offset", [](json& j) { j["entries"][0]["offset"] = -1; }, "not a whole number"},
      {"a patch of an unlisted package", [](json& j) { j["patches"][0]["package"] = "x.pkg"; },
       "is no listed package"},
      {"a patch named like a package",
       [](json& j) { j["patches"][0]["name"] = j["files"][0]["name"]; }, "no file name of its own"},
      {"a patch in a folder", [](json& j) { j["patches"][0]["name"] = "../x.delta"; },
       "no file name of its own"},
      {"a patch entry of an unlisted patch file",
       [](json& j) { j["patch_entries"][0]["patch"] = "x.delta"; }, "is no listed patch file"},
      {"a patch entry beyond its patch file",
       [](json& j) { j["patch_entries"][0]["stored"] = 1961; }, "beyond the end of its patch file"},
      {"a skeleton larger than its package",
       [](json& j) { j["files"][0]["skeleton_size"] = 123457; }, "larger than its package"},
      {"a skeleton without its hash", [](json& j) { j["files"][0].erase("skeleton_blake2b512"); },
       "\"skeleton_blake2b512\" is missing"},
      {"a skeleton named like a listed file",
       [](json& j) { j["files"][0]["skeleton"] = "search.xml"; }, "no file name of its own"},
      {"entries as an object", [](json& j) { j["entries"] = json::object(); },
       "\"entries\" is not a list"},
  };
  // Same shape as the malformed-manifest loop: a fresh parse each case, one edit, refused with the
  // reason as a substring.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json doc = json::parse(valid);
    c.edit(doc);
    TXReleaseManifest m;
    std::string error;
    EXPECT_FALSE(ParseReleaseManifest(doc.dump(), &m, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
