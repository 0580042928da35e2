// xreg query: a key's values and subkeys, in the layout of the Windows tool.
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "commands.h"

namespace xreg {

const char kQueryUsage[] =
    "  xreg query KEY [/v NAME | /ve] [/s]\n"
    "      prints the key's values (\"    NAME    TYPE    DATA\") and the full names of its\n"
    "      subkeys; /v NAME or /ve (the default value) only that value; /s every key below\n"
    "      too. DWORD and QWORD data in hexadecimal, binary data as hex digits, the strings of\n"
    "      a REG_MULTI_SZ joined by \\0\n";

namespace {

// Each byte becomes two uppercase hex digits, high nibble first: bytes 0x0A 0xFF give "0AFF";
// empty input gives an empty string.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string Number(uint64_t v) {
  char text[32];
  // PRIx64 prints lowercase hex with a 0x prefix, so 255 shows as "0xff".
  std::snprintf(text, sizeof text, "0x%" PRIx64, v);
  return text;
}

// The data of a value as the query shows it.
std::string ShowData(platform::TRegistry& reg, const std::string& name) {
  platform::RegDataType type;
  std::string raw;
  // Data that cannot be read is shown as empty.
  if (!reg.ReadRaw(name, &type, &raw)) return "";
  switch (type) {
    case platform::REG_SZ:
    case platform::REG_EXPAND_SZ: {
      std::string text;
      // When the typed read fails, the raw bytes are shown as hex; the other typed cases fall back
      // the same way.
      return reg.ReadString(name, &text) ? text : Hex(raw);
    }
    case platform::REG_MULTI_SZ: {
      std::vector<std::string> list;
      std::string out;
      if (!reg.ReadMultiString(name, &list)) return Hex(raw);
      // The strings are joined by the two characters backslash and zero, not a NUL byte: {"a",
      // "b"} gives "a\0b".
      for (size_t i = 0; i < list.size(); ++i) out += (i ? "\\0" : "") + list[i];
      return out;
    }
    case platform::REG_DWORD: {
      int32_t v;
      // The cast to 32 bits before widening makes -1 print as 0xffffffff rather than sixteen f
      // digits.
      return reg.ReadInteger(name, &v) ? Number(static_cast<uint32_t>(v)) : Hex(raw);
    }
    case platform::REG_QWORD: {
      int64_t v;
      return reg.ReadInt64(name, &v) ? Number(static_cast<uint64_t>(v)) : Hex(raw);
    }
    default:
      return Hex(raw);
  }
}

void PrintValue(platform::TRegistry& reg, const std::string& name) {
  // If the type cannot be read, REG_NONE is printed.
  platform::RegDataType type = platform::REG_NONE;
  reg.GetDataType(name, &type);
  std::printf("    %s    %s    %s\n", DisplayName(name).c_str(), TypeName(type).c_str(),
              ShowData(reg, name).c_str());
}

// Holds the registry opened for reading, the parsed key, the optional value filter and /s; matches
// counts printed keys, or found values when filtered.
struct TQuery {
  platform::TRegistry reg{platform::RegAccess::Read};
  TKeyName key;
  std::optional<std::string> value;  // only this value
  bool recurse = false;
  int matches = 0;

  // Prints one key (and with recurse its subtree); false when the key cannot be read.
  bool Show(const std::string& path) {
    // The value and subkey names are copied before any recursion, since each Show reopens the
    // shared reg on another key.
    if (!reg.OpenKeyReadOnly(path)) return false;
    std::vector<std::string> values, subkeys;
    if (!reg.GetValueNames(&values) || !reg.GetKeyNames(&subkeys)) return false;
    const TKeyName here{key.Root, key.RootName, path};
    if (value) {
      if (reg.ValueExists(*value)) {
        std::printf("\n%s\n", here.Full().c_str());
        PrintValue(reg, *value);
        ++matches;
      }
    } else {
      std::printf("\n%s\n", here.Full().c_str());
      for (const std::string& name : values) PrintValue(reg, name);
      ++matches;
      // Without /s the subkeys are listed by full name after a blank line; with /s each is printed
      // as its own section by the recursion below.
      if (!recurse) {
        if (!subkeys.empty()) std::printf("\n");
        for (const std::string& sub : subkeys) {
          std::printf("%s\n", TKeyName{key.Root, key.RootName, here.Sub(sub)}.Full().c_str());
        }
      }
    }
    if (!recurse) return true;
    for (const std::string& sub : subkeys) {
      // The first unreadable subkey ends the whole walk with false.
      if (!Show(here.Sub(sub))) return false;
    }
    return true;
  }
};

}  // namespace

int Query(const TArgs& args) {
  TQuery q;
  std::optional<std::string> keyText;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (IsOption(a, "v")) {
      if (i + 1 >= args.size()) return UsageError("query", "/v needs a value name");
      if (q.value) return UsageError("query", "one of /v and /ve, once");
      // ++i consumes the name, so "/v /s" asks for a value named "/s".
      q.value = args[++i];
    } else if (IsOption(a, "ve")) {
      if (q.value) return UsageError("query", "one of /v and /ve, once");
      q.value = "";
    } else if (IsOption(a, "s")) {
      q.recurse = true;
    } else if (LooksLikeOption(a)) {
      return UnknownOption("query", a, {"/v", "/ve", "/s"});
    } else if (keyText) {
      return UsageError("query", "one KEY only (\"" + a + "\" is another)");
    } else {
      keyText = a;
    }
  }
  if (!keyText) return UsageError("query", "the KEY is missing");
  std::string problem;
  if (!ParseKeyName(*keyText, &q.key, &problem)) return UsageError("query", problem);
  // The root must be set before KeyExists and Show, which take paths below it.
  q.reg.RootKey = q.key.Root;
  if (!q.reg.KeyExists(q.key.Path)) return KeyFailure("query", q.key, q.reg.LastError());
  if (!q.Show(q.key.Path)) return KeyFailure("query", q.key, q.reg.LastError());
  // With a filter, finding it nowhere is a failure even though every key was read.
  if (q.value && q.matches == 0)
    return Failure("query", "the value " + DisplayName(*q.value) + " was not found in " +
                                q.key.Full() + (q.recurse ? " or below it" : ""));
  if (q.recurse) std::printf("\nEnd of search: %d match(es) found.\n", q.matches);
  // A failed flush, such as a closed pipe, turns into a failure status.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace xreg
