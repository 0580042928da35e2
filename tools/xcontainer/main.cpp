// xcontainer: look into, extract from, build and check object containers.
//
//   xcontainer dump [--json] [--offset N] FILE
//   xcontainer cat [--offset N] FILE GROUP HEADER ENTRY
//   xcontainer build [--offset N] MANIFEST.json OUT
//   xcontainer check [--offset N] FILE
//
// Exit status: 0 success, 1 a failure of the container or its files, 2 a usage error.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/errors.h"
#include "framework/strutil.h"
#include "persistence/container.h"
#include "persistence/streams.h"
#include "platform/fileversion.h"

namespace {

using json = nlohmann::ordered_json;

// The three exit statuses of the tool: commands answer kExitOk or kExitFailure, and every
// command-line problem goes through Usage, which answers kExitUsage.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed to standard output for "--help", "-h" or "help", which end the program with status 0.
const char kUsage[] =
    "usage:\n"
    "  xcontainer dump [--json] [--offset N] FILE\n"
    "      the file header, then every block in chain order\n"
    "  xcontainer cat [--offset N] FILE GROUP HEADER ENTRY\n"
    "      the unpacked bytes of one entry to standard output\n"
    "  xcontainer build [--offset N] MANIFEST.json OUT\n"
    "      a container from a manifest; with --offset the container starts after N zero bytes\n"
    "  xcontainer check [--offset N] FILE\n"
    "      exit 0 for a complete, undamaged container\n"
    "  xcontainer --help | --version\n"
    "      this text, the program's version\n"
    "--offset N: the container starts at byte N of the file (default 0)\n"
    "Exit status: 0 success, 1 a failure of the container or its files, 2 a wrong command\n"
    "line.\n";

// Filled by ParseArgs: command is argv[1], json is only ever set for dump, offset is never
// negative, and positional keeps the non-switch arguments in the order given.
struct TArgs {
  std::string command;
  bool json = false;
  int64_t offset = 0;
  std::vector<std::string> positional;
};

// Prints the problem on standard error and answers 2, so a caller can return its result directly.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "xcontainer: %s (see xcontainer --help)\n", problem.c_str());
  return kExitUsage;
}

// Parses the command line; answers an exit status for a usage error, or nullopt.
std::optional<int> ParseArgs(int argc, char** argv, TArgs* args) {
  if (argc < 2) return Usage("no command given");
  args->command = argv[1];
  // Help and version are recognised only as the first argument, before the command check, and
  // count as success.
  if (args->command == "--help" || args->command == "-h" || args->command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (args->command == "--version") {
    std::printf("%s\n", platform::ProgramVersionLine("xcontainer").c_str());
    return kExitOk;
  }
  // A command outside the four ends the run; the "did you mean" tail is added only when
  // NearestName answers a non-empty name.
  if (args->command != "dump" && args->command != "cat" && args->command != "build" &&
      args->command != "check")
    return Usage("unknown command \"" + args->command + "\"" +
                 [&] {
                   std::string nearest = NearestName(args->command, {"dump", "cat", "build", "check"});
                   return nearest.empty() ? std::string() : "; did you mean " + nearest + "?";
                 }());
  // After "--", everything counts as a positional argument, even "--json" or a name that starts
  // with "-".
  bool optionsEnded = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (!optionsEnded && a == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && a == "--json") {
      // Rejected at once for any command but dump, which is known by now because argv[1] was read
      // first.
      if (args->command != "dump") return Usage("--json belongs to dump");
      args->json = true;
    } else if (!optionsEnded && (a == "--offset" || a.rfind("--offset=", 0) == 0)) {
      std::string value;
      if (a == "--offset") {
        // "--offset" as the last argument has no value to take.
        if (i + 1 >= argc) return Usage("--offset needs a number");
        value = argv[++i];
      } else {
        value = a.substr(9);
      }
      std::optional<int64_t> n = ParseInt64(value);
      // A value that ParseInt64 refuses, or a negative one, is a usage error; a later --offset
      // replaces an earlier one.
      if (!n || *n < 0) return Usage("--offset needs a number of bytes, not \"" + value + "\"");
      args->offset = *n;
    } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
      return Usage(UnknownSwitchText(a, {"--json", "--offset"}));
    } else {
      args->positional.push_back(a);
    }
  }
  // cat needs FILE GROUP HEADER ENTRY (4), build needs MANIFEST OUT (2), and dump and check need
  // FILE (1); for example three arguments to build give "build takes 2 arguments, not 3".
  size_t wanted = args->command == "cat" ? 4 : args->command == "build" ? 2 : 1;
  if (args->positional.size() != wanted)
    return Usage(args->command + " takes " + std::to_string(wanted) + " argument" +
                 (wanted == 1 ? "" : "s") + ", not " + std::to_string(args->positional.size()));
  // nullopt tells main to go on and run the command.
  return std::nullopt;
}

// The error channel's record as one line.
std::string ChannelError() {
  // Gives "error N: text", or just "error N" when the channel has no text.
  int32_t code = GetErrorCode();
  std::string text = GetErrorText();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

// Prints on standard error and answers 1, so commands can write "return Failure(...)".
int Failure(const std::string& what) {
  std::fprintf(stderr, "xcontainer: %s\n", what.c_str());
  return kExitFailure;
}

// Eight lowercase hex digits, zero-padded; the buffer holds 9 for the terminator, so 0x1a becomes
// "0000001a".
std::string Hex32(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// The lowest byte comes first, so 0x44434241 reads "ABCD"; any byte outside printable ASCII shows
// as '?'.
std::string SignatureText(uint32_t sig) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    auto c = static_cast<char>((sig >> (8 * i)) & 0xff);
    s += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return s;
}

// Opens the container for reading; on failure prints where and why.
bool OpenForReading(TXQStream* c, const std::string& file, int64_t offset) {
  // Success prints nothing; only a failure is reported here.
  if (c->Open(xofRead, file, offset)) return true;
  std::string message = file + ": " + ChannelError();
  const TXRScanFailure& f = c->ScanFailure();
  // The damage detail is added only when the container says it is damaged and the scan recorded a
  // non-zero code, and it names the link offset where the scan stopped.
  if (c->Damaged() && f.Code != 0)
    message += "\n  damaged: error 46, error " + std::to_string(f.Code) +
               " at the link at offset " + std::to_string(f.Offset) + ": " + f.Text;
  // The status from Failure is dropped; callers return kExitFailure themselves when this answers
  // false.
  Failure(message);
  return false;
}

// Reads every entry of a header into a sink; answers per entry the code (0 = intact).
std::vector<int32_t> CheckEntries(TXQStream* c, TXRHeaderObject* h) {
  // Each entry is read into a fresh null sink, so the data is fully read and checked but never
  // kept; codes[i] belongs to entry i, and the code is taken right after the ReadEntry that
  // failed.
  std::vector<int32_t> codes;
  for (int i = 0; i < h->EntryCount(); ++i) {
    TXOwn<TNullStream> sink = New<TNullStream>();
    codes.push_back(c->ReadEntry(h, i, sink.get()) ? 0 : GetErrorCode());
  }
  return codes;
}

// Both output forms come from one JSON document: the text form reads its values back out of
// doc["blocks"], so the two can only differ in layout.
int Dump(const TArgs& args) {
  const std::string& file = args.positional[0];
  TXOwn<TXQStream> c = New<TXQStream>();
  if (!OpenForReading(c.get(), file, args.offset)) return kExitFailure;
  // Whether an end marker was found, and where the chain ends, are read once and used by both
  // forms.
  bool complete = c->Complete();
  int64_t chainEnd = c->EndOffset();
  json doc;
  doc["file"] = file;
  doc["startOffset"] = args.offset;
  doc["formatVersion"] = c->FormatVersion;
  doc["kind"] = c->Kind;
  doc["project"] = c->Project;
  doc["projectVersion"] = c->ProjectVersion;
  doc["extra1"] = c->Extra1;
  doc["extra2"] = c->Extra2;
  doc["title"] = c->Title;
  doc["complete"] = complete;
  doc["chainEnd"] = chainEnd;
  json blocks = json::array();
  // Blocks follow chain order; a group is tried first, then a header, and anything else is shown
  // by its signature only.
  for (TXRObject* b : c->Chain()) {
    json block;
    block["link"] = b->LinkOffset();
    block["offset"] = b->Offset;
    block["end"] = b->BlockEnd;
    if (auto* g = dynamic_cast<TXRGroupObject*>(b)) {
      block["type"] = "group";
      block["id"] = g->GroupId;
      block["name"] = g->Name;
      // dataSize is the size of the group's data stream, while storedSize is the size recorded in
      // the container, so the two can differ.
      block["dataSize"] = g->Data->Size();
      block["storedSize"] = g->DataSize;
      block["dataCrc"] = Hex32(g->DataCrc);
    } else if (auto* h = dynamic_cast<TXRHeaderObject*>(b)) {
      block["type"] = "header";
      block["group"] = h->GroupId;
      block["kind"] = h->HeaderKind;
      json entries = json::array();
      // Dump reads the data of every entry of every header, so it costs as much as check.
      std::vector<int32_t> codes = CheckEntries(c.get(), h);
      for (int i = 0; i < h->EntryCount(); ++i) {
        const TXRResRec& e = h->Entries[static_cast<size_t>(i)];
        json entry;
        entry["index"] = i;
        entry["id"] = e.Id;
        entry["storedSize"] = e.StoredSize;
        entry["crc"] = Hex32(e.DataCrc);
        // "error" is written only for a failed entry; the text form reads e["error"] only when
        // crcOk is false, so the key is always there when it is read.
        entry["crcOk"] = codes[static_cast<size_t>(i)] == 0;
        if (codes[static_cast<size_t>(i)] != 0) entry["error"] = codes[static_cast<size_t>(i)];
        entries.push_back(entry);
      }
      block["entries"] = entries;
    } else {
      block["type"] = "other";
      block["signature"] = SignatureText(b->Signature);
    }
    blocks.push_back(block);
  }
  doc["blocks"] = blocks;
  if (args.json) {
    // Indented by 2 with non-ASCII kept as is; invalid UTF-8 in a title or name is replaced
    // instead of making dump throw.
    std::string out = doc.dump(2, ' ', false, json::error_handler_t::replace);
    std::printf("%s\n", out.c_str());
    return kExitOk;
  }
  std::printf("file %s, container at offset %lld\n", file.c_str(),
              static_cast<long long>(args.offset));
  std::printf("format version %d, kind %u, project %u, project version %u, extra %u %u\n",
              c->FormatVersion, c->Kind, c->Project, c->ProjectVersion, c->Extra1, c->Extra2);
  std::printf("title \"%s\"\n", c->Title.c_str());
  for (const json& b : doc["blocks"]) {
    // Each line starts with the block's link offset and its end offset.
    std::printf("link %lld -> %lld: ", b["link"].get<long long>(), b["end"].get<long long>());
    if (b["type"] == "group") {
      std::printf("group %d \"%s\", data %lld bytes (stored %llu), data crc %s\n",
                  b["id"].get<int>(), b["name"].get<std::string>().c_str(),
                  b["dataSize"].get<long long>(), b["storedSize"].get<unsigned long long>(),
                  b["dataCrc"].get<std::string>().c_str());
    } else if (b["type"] == "header") {
      std::printf("header of group %d, kind %d, %zu entries\n", b["group"].get<int>(),
                  b["kind"].get<int>(), b["entries"].size());
      for (const json& e : b["entries"]) {
        std::string state = e["crcOk"].get<bool>()
                                ? "crc ok"
                                : "crc BAD (error " + std::to_string(e["error"].get<int>()) + ")";
        std::printf("  entry %d: tag %d, stored %llu bytes, crc %s, %s\n", e["index"].get<int>(),
                    e["id"].get<int>(), e["storedSize"].get<unsigned long long>(),
                    e["crc"].get<std::string>().c_str(), state.c_str());
      }
    } else {
      std::printf("block of another kind \"%s\" (skipped)\n",
                  b["signature"].get<std::string>().c_str());
    }
  }
  // A missing end marker is reported but still exits 0 here; only check fails on it.
  if (complete)
    std::printf("end marker at %lld\n", static_cast<long long>(chainEnd));
  else
    std::printf("no end marker: the chain ends at %lld (error 47)\n",
                static_cast<long long>(chainEnd));
  return kExitOk;
}

// Both indices are checked before the file is opened, so a malformed index is a usage error (2)
// even when the file is missing.
int Cat(const TArgs& args) {
  const std::string& file = args.positional[0];
  std::optional<int64_t> header = ParseInt64(args.positional[2]);
  std::optional<int64_t> entry = ParseInt64(args.positional[3]);
  // Limited to 0..INT32_MAX so the value survives the cast to int below.
  if (!header || *header < 0 || *header > INT32_MAX)
    return Usage("HEADER must be a header index, not \"" + args.positional[2] + "\"");
  if (!entry || *entry < 0 || *entry > INT32_MAX)
    return Usage("ENTRY must be an entry index, not \"" + args.positional[3] + "\"");
  TXOwn<TXQStream> c = New<TXQStream>();
  if (!OpenForReading(c.get(), file, args.offset)) return kExitFailure;
  TXOwn<TMemoryStream> bytes = New<TMemoryStream>();
  // The entry is found by group name, header index and entry index, and is unpacked into memory.
  if (!c->ReadEntry(args.positional[1], static_cast<int>(*header), static_cast<int>(*entry),
                    bytes.get()))
    return Failure(file + ": " + ChannelError());
  // An empty entry skips fwrite, but the flush is still checked, so a broken standard output still
  // answers 1.
  size_t size = static_cast<size_t>(bytes->Size());
  if (size > 0 && std::fwrite(bytes->Memory(), 1, size, stdout) != size)
    return Failure("writing to standard output failed");
  return std::fflush(stdout) == 0 ? kExitOk : Failure("writing to standard output failed");
}

// Collects every problem instead of stopping at the first: a missing end marker and each bad entry
// each get their own line on standard error, and the summary goes to standard output only when
// none was found.
int Check(const TArgs& args) {
  const std::string& file = args.positional[0];
  TXOwn<TXQStream> c = New<TXQStream>();
  if (!OpenForReading(c.get(), file, args.offset)) return kExitFailure;
  int problems = 0;
  if (!c->Complete()) {
    std::fprintf(stderr,
                 "xcontainer: %s: error 47: the chain ends at offset %lld without an end marker\n",
                 file.c_str(), static_cast<long long>(c->EndOffset()));
    ++problems;
  }
  int groups = 0, headers = 0, entries = 0;
  for (TXRObject* b : c->Chain()) {
    // Groups are only counted; only header blocks have entries to verify.
    if (dynamic_cast<TXRGroupObject*>(b)) ++groups;
    auto* h = dynamic_cast<TXRHeaderObject*>(b);
    if (!h) continue;
    ++headers;
    std::vector<int32_t> codes = CheckEntries(c.get(), h);
    for (int i = 0; i < h->EntryCount(); ++i) {
      ++entries;
      if (codes[static_cast<size_t>(i)] == 0) continue;
      std::fprintf(stderr,
                   "xcontainer: %s: error %d in entry %d (tag %d) of the header at offset %lld "
                   "(group %d)\n",
                   file.c_str(), codes[static_cast<size_t>(i)], i,
                   h->Entries[static_cast<size_t>(i)].Id, static_cast<long long>(h->Offset),
                   h->GroupId);
      ++problems;
    }
  }
  // Any problem answers 1 without the summary line.
  if (problems) return kExitFailure;
  std::printf("%s: complete, %d groups, %d headers, %d entries intact\n", file.c_str(), groups,
              headers, entries);
  return kExitOk;
}

// ---- build

class TManifestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws "where: what", for example "blocks[2].entries[0]: \"id\" must be an integer"; Build
// catches it and reports it against the manifest file name.
[[noreturn]] void Bad(const std::string& where, const std::string& what) {
  throw TManifestError(where + ": " + what);
}

// The pointer points into object and is valid only while object lives; nullptr means the key is
// absent.
const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Every key of object must be in keys; the first one that is not throws.
void OnlyKeys(const json& object, const std::string& where,
              std::initializer_list<const char*> keys) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const char* k : keys) known = known || it.key() == k;
    if (!known) Bad(where, "unknown key \"" + it.key() + "\"");
  }
}

// A missing key with a fallback answers the fallback without a range check; a present key must be
// a JSON integer (1.5 or "1" are refused) within [min, max].
int64_t Integer(const json& object, const char* key, const std::string& where, int64_t min,
                int64_t max, std::optional<int64_t> fallback) {
  const json* v = Member(object, key);
  if (!v) {
    if (fallback) return *fallback;
    Bad(where, "\"" + std::string(key) + "\" is missing");
  }
  if (!v->is_number_integer()) Bad(where, "\"" + std::string(key) + "\" must be an integer");
  int64_t n;
  // Unsigned values are compared to max before the cast, so one as large as 2^64-1 cannot wrap to
  // a negative number that would pass the range check.
  if (v->is_number_unsigned()) {
    uint64_t u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) Bad(where, "\"" + std::string(key) + "\" is out of range");
    n = static_cast<int64_t>(u);
  } else {
    n = v->get<int64_t>();
  }
  if (n < min || n > max) Bad(where, "\"" + std::string(key) + "\" is out of range");
  return n;
}

// A missing optional key answers an empty string, so later code treats an absent "data" and an
// empty one alike.
std::string Text(const json& object, const char* key, const std::string& where, bool required) {
  const json* v = Member(object, key);
  if (!v) {
    if (required) Bad(where, "\"" + std::string(key) + "\" is missing");
    return {};
  }
  if (!v->is_string()) Bad(where, "\"" + std::string(key) + "\" must be a string");
  return v->get<std::string>();
}

// Opens a data file named in the manifest (relative to the manifest's folder).
TXOwn<TFileStream> OpenData(const std::filesystem::path& base, const std::string& name,
                            const std::string& where) {
  // An absolute name is used as is; a relative one is joined to base, and when the manifest name
  // has no folder, base is empty and the name stays relative to the current folder.
  std::filesystem::path p(name);
  if (p.is_relative()) p = base / p;
  TXOwn<TFileStream> f = New<TFileStream>();
  if (!f->Open(p.string(), TFileMode::fmOpenRead, platform::FileShare::DenyWrite))
    Bad(where, "cannot open \"" + p.string() + "\": " + f->LastErrorText());
  return f;
}

// Two passes: the first checks the whole manifest without touching OUT, the second writes it; the
// second pass reads the same values again, and its fallbacks of 0 are never used because the first
// pass already required them.
int Build(const TArgs& args) {
  const std::string& manifestName = args.positional[0];
  const std::string& out = args.positional[1];
  TXOwn<TMemoryStream> text = New<TMemoryStream>();
  if (!text->LoadFromFile(manifestName))
    return Failure(manifestName + ": cannot read: " + text->LastErrorText());
  json manifest;
  try {
    manifest = json::parse(text->ToString());
  } catch (const json::exception& e) {
    return Failure(manifestName + ": not valid JSON: " + e.what());
  }
  std::filesystem::path base = std::filesystem::path(manifestName).parent_path();
  TXOwn<TXQStream> c = New<TXQStream>();
  // True once OUT exists because of this run, so the error path deletes only a file this run made.
  bool created = false;
  try {
    if (!manifest.is_object()) Bad("manifest", "must be a JSON object");
    OnlyKeys(manifest, "manifest",
             {"kind", "project", "projectVersion", "extra1", "extra2", "title", "blocks"});
    TXRIdentity id;
    id.Kind = static_cast<uint32_t>(Integer(manifest, "kind", "manifest", 0, UINT32_MAX, 0));
    id.Project = static_cast<uint32_t>(Integer(manifest, "project", "manifest", 0, UINT32_MAX, 0));
    id.ProjectVersion =
        static_cast<uint32_t>(Integer(manifest, "projectVersion", "manifest", 0, UINT32_MAX, 0));
    id.Extra1 = static_cast<uint32_t>(Integer(manifest, "extra1", "manifest", 0, UINT32_MAX, 0));
    id.Extra2 = static_cast<uint32_t>(Integer(manifest, "extra2", "manifest", 0, UINT32_MAX, 0));
    id.Title = Text(manifest, "title", "manifest", false);
    // The limit counts bytes of the UTF-8 text, not characters.
    if (id.Title.size() > xq::kShortStringMax) Bad("manifest", "\"title\" is longer than 50 bytes");
    const json* blocks = Member(manifest, "blocks");
    if (!blocks || !blocks->is_array()) Bad("manifest", "\"blocks\" must be an array");
    // Every block is checked before the output is touched.
    for (size_t i = 0; i < blocks->size(); ++i) {
      const json& b = (*blocks)[i];
      std::string where = "blocks[" + std::to_string(i) + "]";
      if (!b.is_object()) Bad(where, "must be an object");
      // A block with both keys is taken as a group, and OnlyKeys then refuses its "header" key.
      if (Member(b, "group")) {
        OnlyKeys(b, where, {"group", "data"});
        if (Text(b, "group", where, true).size() > xq::kShortStringMax)
          Bad(where, "the group name is longer than 50 bytes");
        // Only checked to be a string when present; whether the file opens is found out during
        // writing.
        Text(b, "data", where, false);
      } else if (Member(b, "header")) {
        OnlyKeys(b, where, {"header", "kind", "entries"});
        Text(b, "header", where, true);
        Integer(b, "kind", where, INT32_MIN, INT32_MAX, std::nullopt);
        const json* entries = Member(b, "entries");
        if (!entries || !entries->is_array()) Bad(where, "\"entries\" must be an array");
        // The count must fit the uint16_t that BeginHeader takes below.
        if (entries->size() > UINT16_MAX) Bad(where, "more than 65535 entries");
        for (size_t k = 0; k < entries->size(); ++k) {
          const json& e = (*entries)[k];
          std::string ew = where + ".entries[" + std::to_string(k) + "]";
          if (!e.is_object()) Bad(ew, "must be an object");
          OnlyKeys(e, ew, {"id", "file"});
          Integer(e, "id", ew, INT32_MIN, INT32_MAX, std::nullopt);
          Text(e, "file", ew, true);
        }
      } else {
        Bad(where, "must have \"group\" or \"header\"");
      }
    }

    // With an offset, OUT is created exclusively and grown to the offset before the container is
    // opened at that position.
    if (args.offset > 0) {
      TXOwn<TFileStream> pad = New<TFileStream>();
      if (!pad->Open(out, TFileMode::fmCreate, platform::FileShare::Exclusive))
        return Failure(out + ": cannot create: " + pad->LastErrorText());
      created = true;
      // From here a failure throws, so the catch deletes the padded file, because created is
      // already true.
      if (!pad->SetSize(args.offset) || !pad->Close())
        Bad(out,
            "cannot write " + std::to_string(args.offset) + " zero bytes: " + pad->LastErrorText());
    }
    // The identity is handed over before Open, which is given xofCreate.
    c->SetIdentity(id);
    if (!c->Open(xofCreate | xofRead | xofWrite, out, args.offset)) {
      // Without padding this run made no file yet, so there is nothing to delete and the failure
      // is reported directly.
      if (!created) return Failure(out + ": " + ChannelError());
      Bad(out, ChannelError());
    }
    created = true;
    for (size_t i = 0; i < blocks->size(); ++i) {
      const json& b = (*blocks)[i];
      std::string where = "blocks[" + std::to_string(i) + "]";
      if (Member(b, "group")) {
        std::string name = Text(b, "group", where, true);
        std::string data = Text(b, "data", where, false);
        // A duplicate group name only gets a warning; AddGroup is still called for it.
        if (c->FindGroup(name))
          std::fprintf(stderr, "xcontainer: %s: group \"%s\" exists already; left as it is\n",
                       where.c_str(), name.c_str());
        TXOwn<TFileStream> f;
        // Without "data", f stays empty and AddGroup receives a null stream.
        if (!data.empty()) f = OpenData(base, data, where);
        if (!c->AddGroup(name, f.get())) Bad(where, ChannelError());
      } else {
        std::string group = Text(b, "header", where, true);
        auto kind = static_cast<int32_t>(Integer(b, "kind", where, INT32_MIN, INT32_MAX, 0));
        // Non-null because the first pass refused headers without an "entries" array.
        const json& entries = *Member(b, "entries");
        // The header is announced with its entry count, then each entry is written in manifest
        // order, and EndHeader closes it.
        if (!c->BeginHeader(group, kind, static_cast<uint16_t>(entries.size())))
          Bad(where, ChannelError());
        for (size_t k = 0; k < entries.size(); ++k) {
          std::string ew = where + ".entries[" + std::to_string(k) + "]";
          const json& e = entries[k];
          auto entryId = static_cast<int32_t>(Integer(e, "id", ew, INT32_MIN, INT32_MAX, 0));
          TXOwn<TFileStream> f = OpenData(base, Text(e, "file", ew, true), ew);
          if (!c->WriteEntry(entryId, f.get())) Bad(ew, ChannelError());
        }
        if (!c->EndHeader()) Bad(where, ChannelError());
      }
    }
    c->Close();
  } catch (const TManifestError& e) {
    // The container is closed before OUT is deleted.
    c->Close();
    if (created) platform::DeleteFile(out);
    return Failure(manifestName + ": " + e.what());
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs args;
  // Any status from ParseArgs ends the run, including 0 for help and version.
  if (std::optional<int> status = ParseArgs(argc, argv, &args)) return *status;
  if (args.command == "dump") return Dump(args);
  if (args.command == "cat") return Cat(args);
  if (args.command == "build") return Build(args);
  // Only check is left, because ParseArgs refuses every other command.
  return Check(args);
}
