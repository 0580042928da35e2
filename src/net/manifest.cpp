/*
 * Reads and writes the JSON release manifest. ParseReleaseManifest bounds the text's length,
 * ReadStrictJson parses it while refusing repeated keys and deep nesting, and then the top-level
 * fields, ReadFiles, ReadKeys and ReadUpdateLists fill a local TXReleaseManifest in that order,
 * each later step looking names up in lists the earlier ones built. Every step reports through one
 * TReader whose error string is the caller's Error, so the first failure ends the chain.
 * FormatReleaseManifest writes the same fields back, and the hex, time and key id helpers serve
 * both directions.
 */
#include "net/manifest.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <nlohmann/json.hpp>

#include "framework/datetime.h"

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// The manifest's shape is an object holding arrays of objects: nothing deeper is read.
constexpr int kMaxDepth = 4;
// Sizes, offsets and the sequence may be at most 2^53, which keeps every accepted value within
// int64_t so the casts below leave it unchanged.
constexpr uint64_t kMaxSize = uint64_t{1} << 53;

// The value 0 to 15 of one hex digit in either case, or -1 for any other character, which callers
// test to refuse the whole text.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// False when any byte is below 0x20 or is 0x7f. Bytes from 0x80 up pass, so UTF-8 text is kept as
// it is, and an empty string passes.
bool PlainText(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The reader's steps: each answers false with the reason in *error.
class TReader {
 public:
  // The string must be empty before the first step, because Text tells an absent optional field
  // from a failed one only by whether it is still empty.
  explicit TReader(std::string* error) : error_(error) {}

  // Overwrites the error with the reason and answers false, so a step can return it directly.
  bool Fail(const std::string& why) {
    *error_ = why;
    return false;
  }

  // Answers the member when it has the wanted type, else null. An absent member sets an error only
  // when required, while a wrong type always does, which is how callers tell the two null results
  // apart. Unsigned numbers use is_number_unsigned, so -1 and 1.5 are both refused.
  const json* Field(const json& object, const char* name, json::value_t type, const char* what,
                    bool required = true) {
    auto it = object.find(name);
    if (it == object.end()) {
      if (required) Fail(std::string("the field \"") + name + "\" is missing");
      return nullptr;
    }
    const bool fits = type == json::value_t::number_unsigned ? it->is_number_unsigned()
                                                               : it->type() == type;
    if (!fits) {
      Fail(std::string("the field \"") + name + "\" is not " + what);
      return nullptr;
    }
    return &*it;
  }

  // For an absent optional field it answers true and leaves *out as it was. Otherwise the text
  // must hold no control character and, unless mayBeEmpty, at least one byte.
  bool Text(const json& object, const char* name, std::string* out, bool required = true,
            bool mayBeEmpty = false) {
    const json* v = Field(object, name, json::value_t::string, "a text", required);
    // Field set the error for a missing required field or a wrong type; only an absent optional
    // field leaves it empty.
    if (!v) return !required && error_->empty();
    *out = v->get<std::string>();
    if (!PlainText(*out)) return Fail(std::string("the field \"") + name + "\" holds a control character");
    if (out->empty() && !mayBeEmpty) return Fail(std::string("the field \"") + name + "\" is empty");
    return true;
  }

  bool Number(const json& object, const char* name, uint64_t* out) {
    const json* v = Field(object, name, json::value_t::number_unsigned, "a whole number from 0 up");
    if (!v) return false;
    *out = v->get<uint64_t>();
    return true;
  }

  // 2^53 itself passes and 2^53 + 1 fails.
  bool Size(const json& object, const char* name, int64_t* out) {
    uint64_t n = 0;
    if (!Number(object, name, &n)) return false;
    if (n > kMaxSize) return Fail(std::string("the field \"") + name + "\" is larger than 2^53");
    *out = static_cast<int64_t>(n);
    return true;
  }

  // A required text whose 128 hex digits become the 64 bytes; a wrong length or a non-hex digit
  // gets its own message rather than Text's.
  bool Hash(const json& object, const char* name, std::array<uint8_t, 64>* out) {
    std::string text;
    if (!Text(object, name, &text)) return false;
    std::optional<std::array<uint8_t, 64>> h = ParseHashText(text);
    if (!h) return Fail(std::string("the field \"") + name + "\" is not 128 hex digits");
    *out = *h;
    return true;
  }

  bool Time(const json& object, const char* name, int64_t* out) {
    std::string text;
    if (!Text(object, name, &text)) return false;
    std::optional<int64_t> t = ParseUtcTimeText(text);
    if (!t) return Fail(std::string("the field \"") + name + "\" is not a time like 2026-12-14T00:51:51Z");
    *out = *t;
    return true;
  }

 private:
  std::string* error_;
};

}  // namespace

// "?" is answered only for a value outside the three enumerators, since the switch has no default.
const char* ReleaseFileKindName(TXReleaseFileKind Kind) {
  switch (Kind) {
    case TXReleaseFileKind::Package:
      return "package";
    case TXReleaseFileKind::Search:
      return "search";
    case TXReleaseFileKind::Setup:
      return "setup";
  }
  return "?";
}

// Linear search answering the first file of this exact name. ReadFiles refuses a name listed
// twice, so a parsed manifest has at most one.
const TXReleaseFile* TXReleaseManifest::Find(std::string_view Name) const {
  for (const TXReleaseFile& f : Files)
    if (f.Name == Name) return &f;
  return nullptr;
}

// While ReadUpdateLists fills Patches this sees only the patches already added, which is how a
// repeated patch name is caught.
const TXReleasePatch* TXReleaseManifest::FindPatch(std::string_view Name) const {
  for (const TXReleasePatch& p : Patches)
    if (p.Name == Name) return &p;
  return nullptr;
}

namespace {

// It does not test for an empty name, which Text has already refused for every name checked here.
bool PlainFileName(const std::string& Name) {
  return Name.find('/') == std::string::npos && Name != "." && Name != "..";
}

// The update lists: entries, patch files and patch entries (all optional).
bool ReadUpdateLists(const json& doc, TXReleaseManifest& m, TReader& r, std::string* Error) {
  // A skeleton must be a plain name that is neither a listed file nor another package's skeleton;
  // the set also lets patch names be checked against skeletons below.
  std::set<std::string> skeletons;
  for (const TXReleaseFile& f : m.Files) {
    if (f.Skeleton.empty()) continue;
    if (!PlainFileName(f.Skeleton) || m.Find(f.Skeleton) || !skeletons.insert(f.Skeleton).second)
      return r.Fail("the skeleton \"" + f.Skeleton + "\" of \"" + f.Name +
                    "\" is no file name of its own");
  }
  if (const json* list = r.Field(doc, "entries", json::value_t::array, "a list", false)) {
    for (const json& e : *list) {
      // Numbered from 1 by how many entries were accepted, which is the entry's position because
      // any failure returns at once.
      const std::string at = "entry " + std::to_string(m.Entries.size() + 1) + ": ";
      if (!e.is_object()) return r.Fail(at + "not an object");
      TXReleaseEntry entry;
      // Fail builds the prefixed message from the reason the failing step left in Error before
      // copying it into that same string.
      if (!r.Text(e, "package", &entry.Package) || !r.Text(e, "name", &entry.Name) ||
          !r.Size(e, "size", &entry.Size) || !r.Hash(e, "blake2b512", &entry.Hash) ||
          !r.Size(e, "offset", &entry.Offset) || !r.Size(e, "stored", &entry.Stored))
        return r.Fail(at + *Error);
      const TXReleaseFile* package = m.Find(entry.Package);
      if (!package || package->Kind != TXReleaseFileKind::Package)
        return r.Fail(at + "\"" + entry.Package + "\" is no listed package");
      // Written as a subtraction so no sum is formed. With a package of 100 bytes, offset 90 and
      // stored 10 fit while stored 11 does not.
      if (entry.Offset > package->Size || entry.Stored > package->Size - entry.Offset)
        return r.Fail(at + "\"" + entry.Name + "\" lies beyond the end of its package");
      m.Entries.push_back(std::move(entry));
    }
    // The entries of one package must not overlap: they are the holes of its skeleton.
    std::vector<const TXReleaseEntry*> sorted;
    for (const TXReleaseEntry& e : m.Entries) sorted.push_back(&e);
    // Sorting pointers by package, then offset, puts each package's entries side by side in order,
    // so only neighbours need comparing.
    std::sort(sorted.begin(), sorted.end(), [](const TXReleaseEntry* a, const TXReleaseEntry* b) {
      return a->Package != b->Package ? a->Package < b->Package : a->Offset < b->Offset;
    });
    // An entry overlaps when it starts before its predecessor ends: with a first entry at 0
    // storing 10 bytes, a start at 8 fails and a start at 10 passes.
    for (size_t i = 1; i < sorted.size(); ++i)
      if (sorted[i]->Package == sorted[i - 1]->Package &&
          sorted[i]->Offset < sorted[i - 1]->Offset + sorted[i - 1]->Stored)
        return r.Fail("the entries \"" + sorted[i - 1]->Name + "\" and \"" + sorted[i]->Name +
                      "\" overlap");
  } else if (!Error->empty()) {
    // The list was absent with Error still empty, or of the wrong type with Error set; only the
    // second stops reading.
    return false;
  }
  if (const json* list = r.Field(doc, "patches", json::value_t::array, "a list", false)) {
    for (const json& p : *list) {
      const std::string at = "patch " + std::to_string(m.Patches.size() + 1) + ": ";
      if (!p.is_object()) return r.Fail(at + "not an object");
      TXReleasePatch patch;
      if (!r.Text(p, "name", &patch.Name) || !r.Text(p, "from", &patch.From) ||
          !r.Text(p, "package", &patch.Package) || !r.Size(p, "size", &patch.Size) ||
          !r.Hash(p, "blake2b512", &patch.Hash))
        return r.Fail(at + *Error);
      // The name may not collide with a listed file, an earlier patch or any skeleton.
      if (!PlainFileName(patch.Name) || m.Find(patch.Name) || m.FindPatch(patch.Name) ||
          skeletons.count(patch.Name))
        return r.Fail(at + "\"" + patch.Name + "\" is no file name of its own");
      const TXReleaseFile* package = m.Find(patch.Package);
      if (!package || package->Kind != TXReleaseFileKind::Package)
        return r.Fail(at + "\"" + patch.Package + "\" is no listed package");
      m.Patches.push_back(std::move(patch));
    }
  } else if (!Error->empty()) {
    return false;
  }
  // Read after all patches, so a patch entry may name any of them; its bounds are checked against
  // the patch file's size the same way entries are checked against packages.
  if (const json* list = r.Field(doc, "patch_entries", json::value_t::array, "a list", false)) {
    for (const json& p : *list) {
      const std::string at = "patch entry " + std::to_string(m.PatchEntries.size() + 1) + ": ";
      if (!p.is_object()) return r.Fail(at + "not an object");
      TXReleasePatchEntry entry;
      if (!r.Text(p, "patch", &entry.Patch) || !r.Text(p, "name", &entry.Name) ||
          !r.Hash(p, "from_blake2b512", &entry.FromHash) || !r.Hash(p, "blake2b512", &entry.Hash) ||
          !r.Size(p, "size", &entry.Size) || !r.Size(p, "offset", &entry.Offset) ||
          !r.Size(p, "stored", &entry.Stored))
        return r.Fail(at + *Error);
      const TXReleasePatch* patch = m.FindPatch(entry.Patch);
      if (!patch) return r.Fail(at + "\"" + entry.Patch + "\" is no listed patch file");
      if (entry.Offset > patch->Size || entry.Stored > patch->Size - entry.Offset)
        return r.Fail(at + "\"" + entry.Name + "\" lies beyond the end of its patch file");
      m.PatchEntries.push_back(std::move(entry));
    }
  } else if (!Error->empty()) {
    return false;
  }
  return true;
}

}  // namespace

std::string UtcTimeText(int64_t Seconds) {
  // Division truncates toward zero, so a negative time moves down one day: Seconds = -1 gives days
  // -1 and rest 86399, which prints 23:59:59.
  int64_t days = Seconds / 86400, rest = Seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  int y, m, d;
  CivilFromDays(days, y, m, d);
  char text[40];
  // The y, m and d that CivilFromDays filled are zero-padded to four, two and two digits.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", y, m, d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

std::optional<int64_t> ParseUtcTimeText(std::string_view Text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (Text.size() != 20 || Text[4] != '-' || Text[7] != '-' || Text[10] != 'T' ||
      Text[13] != ':' || Text[16] != ':' || Text[19] != 'Z')
    return std::nullopt;
  // Reads n decimal digits from position at, or gives -1 on any other character, which the range
  // checks below then refuse.
  auto number = [&](size_t at, size_t n) -> int {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
      if (Text[i] < '0' || Text[i] > '9') return -1;
      v = v * 10 + (Text[i] - '0');
    }
    return v;
  };
  const int y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
            mi = number(14, 2), s = number(17, 2);
  // Years before 1970 are refused, and this also catches a year field holding a non-digit.
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
      s > 59)
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 2100 is not, so February 29 passes only in the first.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[mo - 1] + (mo == 2 && leap ? 1 : 0)) return std::nullopt;
  // Days times 86400 plus the time of day; 12:00:30 adds 43230 seconds.
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
         h * 3600 + mi * 60 + s;
}

std::optional<TXKeyId> ParseKeyIdText(std::string_view Text) {
  // Needs exactly 16 hex digits in either case.
  if (Text.size() != 16) return std::nullopt;
  TXKeyId id{};
  for (size_t i = 0; i < 8; ++i) {
    const int hi = HexDigit(Text[2 * i]), lo = HexDigit(Text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit pair lands last: for "0123456789ABCDEF", id[7] is 0x01 and id[0] is 0xEF.
    id[7 - i] = static_cast<uint8_t>(hi * 16 + lo);  // most significant byte first
  }
  return id;
}

std::string PublicKeyLine(const TXSigningPublicKey& Key) {
  const std::string text = FormatPublicKey(Key);
  // Takes the second line of FormatPublicKey's text without its line feed. With no line feed at
  // all, npos + 1 wraps to 0 and the whole text is returned.
  const size_t start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string HashText(const std::array<uint8_t, 64>& Hash) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : Hash) {
    // High half first, so a byte 0xA7 becomes "a7" and 64 bytes give 128 characters.
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::optional<std::array<uint8_t, 64>> ParseHashText(std::string_view Text) {
  // Either case is accepted, so reading back HashText's output gives the same bytes.
  if (Text.size() != 128) return std::nullopt;
  std::array<uint8_t, 64> hash{};
  for (size_t i = 0; i < 64; ++i) {
    const int hi = HexDigit(Text[2 * i]), lo = HexDigit(Text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    hash[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return hash;
}

namespace {

// The text as JSON whose keys are checked as they are read: none twice in one object, nothing
// nested too deep. A discarded document (with *Error) when it is not.
json ReadStrictJson(std::string_view Text, std::string* Error) {
  // A stack of key sets, one per open object. Arrays push nothing, so each key lands in the
  // innermost open object.
  std::vector<std::set<std::string>> objects;
  std::string shapeFault;
  // Called for every parse event. It always returns true so nothing is dropped, and it records
  // only the first fault, which is reported after parsing ends.
  const json::parser_callback_t check = [&](int depth, json::parse_event_t event, json& parsed) {
    if (!shapeFault.empty()) return true;
    if (depth > kMaxDepth) shapeFault = "the manifest nests deeper than its shape";
    switch (event) {
      case json::parse_event_t::object_start:
        objects.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!objects.empty()) objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!objects.empty() && !objects.back().insert(parsed.get<std::string>()).second)
          shapeFault = "the field \"" + parsed.get<std::string>() + "\" is given twice";
        break;
      default:
        break;
    }
    return true;
  };
  // With allow_exceptions false a syntax error yields a discarded value instead of throwing.
  json doc = json::parse(Text.begin(), Text.end(), check, /*allow_exceptions=*/false);
  // A syntax error is reported ahead of any shape fault found before it. Each failing return sets
  // *Error and gives a discarded value, which the caller tests.
  if (doc.is_discarded()) return *Error = "the manifest is not valid JSON", doc;
  if (!shapeFault.empty()) return *Error = shapeFault, json(json::value_t::discarded);
  // A top-level array or scalar is refused so the field lookups can assume an object.
  if (!doc.is_object()) return *Error = "the manifest is not a JSON object", json(json::value_t::discarded);
  return doc;
}

// "files": each file's name, kind, version, size and hash, and a package's skeleton.
bool ReadFiles(const json& doc, TXReleaseManifest& m, TReader& r, std::string* Error) {
  const json* files = r.Field(doc, "files", json::value_t::array, "a list");
  if (!files) return false;
  // Unlike the other lists, "files" is required and may not be empty.
  if (files->empty()) return r.Fail("the manifest lists no file");
  for (const json& f : *files) {
    if (!f.is_object()) return r.Fail("an entry of \"files\" is not an object");
    TXReleaseFile file;
    std::string kind, hash;
    uint64_t size = 0;
    // Version may be empty here, since only a setup's is required below. The message prefix is the
    // file's 1-based place, taken from its address within the array.
    if (!r.Text(f, "name", &file.Name) || !r.Text(f, "kind", &kind) ||
        !r.Text(f, "version", &file.Version, true, true) || !r.Number(f, "size", &size) ||
        !r.Text(f, "blake2b512", &hash))
      return r.Fail("file " + std::to_string(&f - &(*files)[0] + 1) + ": " + *Error);
    if (file.Name.find('/') != std::string::npos || file.Name == "." || file.Name == "..")
      return r.Fail("the file name \"" + file.Name + "\" is not the last segment of an address");
    if (m.Find(file.Name)) return r.Fail("the file \"" + file.Name + "\" is listed twice");
    if (kind == "package")
      file.Kind = TXReleaseFileKind::Package;
    else if (kind == "search")
      file.Kind = TXReleaseFileKind::Search;
    else if (kind == "setup")
      file.Kind = TXReleaseFileKind::Setup;
    else
      return r.Fail("the file \"" + file.Name + "\" is of the unknown kind \"" + kind + "\"");
    if (file.Kind == TXReleaseFileKind::Setup && file.Version.empty())
      return r.Fail("the setup \"" + file.Name + "\" has no version");
    // Size is read through Number rather than Size so this message can name the file.
    if (size > kMaxSize) return r.Fail("the file \"" + file.Name + "\" is too large");
    file.Size = static_cast<int64_t>(size);
    std::optional<std::array<uint8_t, 64>> h = ParseHashText(hash);
    if (!h) return r.Fail("the hash of \"" + file.Name + "\" is not 128 hex digits");
    file.Hash = *h;
    // Only packages read a skeleton; for other kinds the field is passed over and Skeleton stays
    // empty.
    if (file.Kind == TXReleaseFileKind::Package &&
        !r.Text(f, "skeleton", &file.Skeleton, false)) {
      return false;
    }
    // A present skeleton also needs its size and hash. When both read but the size exceeds the
    // package's, Error is still empty, and the message says so.
    if (!file.Skeleton.empty() &&
        (!r.Size(f, "skeleton_size", &file.SkeletonSize) ||
         !r.Hash(f, "skeleton_blake2b512", &file.SkeletonHash) || file.SkeletonSize > file.Size))
      return r.Fail("the skeleton of \"" + file.Name + "\": " +
                    (Error->empty() ? std::string("larger than its package") : *Error));
    m.Files.push_back(std::move(file));
  }
  return true;
}

// "next_keys" and "revoked_keys" (both optional); no key both.
bool ReadKeys(const json& doc, TXReleaseManifest& m, TReader& r, std::string* Error) {
  if (const json* keys = r.Field(doc, "next_keys", json::value_t::array, "a list", false)) {
    for (const json& k : *keys) {
      if (!k.is_string()) return r.Fail("an entry of \"next_keys\" is not a text");
      TXSigningPublicKey key;
      std::string why;
      // The key must be a text that ParsePublicKey accepts, and its own reason is appended.
      if (!ParsePublicKey(k.get<std::string>(), &key, &why))
        return r.Fail("an entry of \"next_keys\" is not a public key: " + why);
      m.NextKeys.push_back(key);
    }
  } else if (!Error->empty()) {
    return false;
  }
  if (const json* ids = r.Field(doc, "revoked_keys", json::value_t::array, "a list", false)) {
    for (const json& k : *ids) {
      // Anything but a string gives no id, so it gets the same message as a malformed id.
      std::optional<TXKeyId> id = k.is_string() ? ParseKeyIdText(k.get<std::string>()) : std::nullopt;
      if (!id) return r.Fail("an entry of \"revoked_keys\" is not a key id of 16 hex digits");
      m.RevokedKeys.push_back(*id);
    }
  } else if (!Error->empty()) {
    return false;
  }
  // Compares every next key's KeyId with every revoked id.
  for (const TXSigningPublicKey& next : m.NextKeys)
    for (const TXKeyId& revoked : m.RevokedKeys)
      if (next.KeyId == revoked)
        return r.Fail("the key " + KeyIdText(revoked) + " is both named to trust and revoked");
  return true;
}

}  // namespace

bool ParseReleaseManifest(std::string_view Text, TXReleaseManifest* Manifest, std::string* Error) {
  // Cleared first because the steps tell an absent optional field from a failed one by an empty
  // Error.
  Error->clear();
  // Checked before parsing, so an oversized text is never parsed.
  if (Text.size() > kMaxManifestBytes)
    return *Error = "the manifest is larger than " + std::to_string(kMaxManifestBytes / 1024) +
                    " KiB",
           false;
  const json doc = ReadStrictJson(Text, Error);
  if (doc.is_discarded()) return false;

  TReader r(Error);
  TXReleaseManifest m;
  std::string format;
  if (!r.Text(doc, "format", &format)) return false;
  if (format != kManifestFormat)
    return r.Fail("the format is \"" + format + "\", not \"" + kManifestFormat + "\"");
  if (!r.Text(doc, "product", &m.Product) || !r.Text(doc, "version", &m.Version) ||
      !r.Text(doc, "setup_version", &m.SetupVersion) ||
      !r.Number(doc, "sequence", &m.Sequence) || !r.Time(doc, "made", &m.Made) ||
      !r.Time(doc, "expires", &m.Expires))
    return false;
  // Beyond 2^53 a number is not the same number to every JSON reader (nor to the registry).
  if (m.Sequence > kMaxSize) return r.Fail("the field \"sequence\" is larger than 2^53");
  // Equal times are refused as well.
  if (m.Expires <= m.Made) return r.Fail("the manifest expires before it was made");
  // Files come first since the key and update lists look names up in them. *Manifest is written
  // only after every step succeeds, so a failure leaves it as it was.
  if (!ReadFiles(doc, m, r, Error) || !ReadKeys(doc, m, r, Error) ||
      !ReadUpdateLists(doc, m, r, Error))
    return false;
  *Manifest = std::move(m);
  return true;
}

std::string FormatReleaseManifest(const TXReleaseManifest& Manifest) {
  // ordered_json keeps keys in insertion order, which fixes the field order of the output.
  ordered_json doc;
  doc["format"] = kManifestFormat;
  doc["product"] = Manifest.Product;
  doc["version"] = Manifest.Version;
  doc["setup_version"] = Manifest.SetupVersion;
  doc["sequence"] = Manifest.Sequence;
  doc["made"] = UtcTimeText(Manifest.Made);
  doc["expires"] = UtcTimeText(Manifest.Expires);
  ordered_json files = ordered_json::array();
  for (const TXReleaseFile& f : Manifest.Files) {
    ordered_json file;
    file["name"] = f.Name;
    file["kind"] = ReleaseFileKindName(f.Kind);
    file["version"] = f.Version;
    file["size"] = f.Size;
    file["blake2b512"] = HashText(f.Hash);
    if (!f.Skeleton.empty()) {
      file["skeleton"] = f.Skeleton;
      file["skeleton_size"] = f.SkeletonSize;
      file["skeleton_blake2b512"] = HashText(f.SkeletonHash);
    }
    files.push_back(std::move(file));
  }
  doc["files"] = std::move(files);
  // Both key lists are written even when empty, which the reader accepts.
  ordered_json keys = ordered_json::array();
  for (const TXSigningPublicKey& k : Manifest.NextKeys) keys.push_back(PublicKeyLine(k));
  doc["next_keys"] = std::move(keys);
  ordered_json revoked = ordered_json::array();
  for (const TXKeyId& id : Manifest.RevokedKeys) revoked.push_back(KeyIdText(id));
  doc["revoked_keys"] = std::move(revoked);
  // The update lists only when there are some, so a release without them reads as before.
  if (!Manifest.Entries.empty()) {
    ordered_json list = ordered_json::array();
    for (const TXReleaseEntry& e : Manifest.Entries)
      list.push_back({{"package", e.Package}, {"name", e.Name}, {"size", e.Size},
                      {"blake2b512", HashText(e.Hash)}, {"offset", e.Offset},
                      {"stored", e.Stored}});
    doc["entries"] = std::move(list);
  }
  if (!Manifest.Patches.empty()) {
    ordered_json list = ordered_json::array();
    for (const TXReleasePatch& p : Manifest.Patches)
      list.push_back({{"name", p.Name}, {"from", p.From}, {"package", p.Package},
                      {"size", p.Size}, {"blake2b512", HashText(p.Hash)}});
    doc["patches"] = std::move(list);
  }
  if (!Manifest.PatchEntries.empty()) {
    ordered_json list = ordered_json::array();
    for (const TXReleasePatchEntry& p : Manifest.PatchEntries)
      list.push_back({{"patch", p.Patch}, {"name", p.Name},
                      {"from_blake2b512", HashText(p.FromHash)}, {"blake2b512", HashText(p.Hash)},
                      {"size", p.Size}, {"offset", p.Offset}, {"stored", p.Stored}});
    doc["patch_entries"] = std::move(list);
  }
  return doc.dump(2) + "\n";
}
