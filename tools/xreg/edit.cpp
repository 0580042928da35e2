// xreg add and xreg delete: keys and values changed from the command line.
#include <cstdio>
#include <optional>

#include "commands.h"

namespace xreg {

const char kAddUsage[] =
    "  xreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "      creates KEY (with its parents) and, with /v NAME or /ve (the default value), writes\n"
    "      the value; TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,\n"
    "      REG_QWORD or REG_BINARY. DATA: text; for REG_MULTI_SZ the strings separated by \\0\n"
    "      or by the one character SEPARATOR; for REG_DWORD and REG_QWORD an unsigned number\n"
    "      (decimal or 0x hexadecimal); for REG_BINARY hex digits. Without /d the data is\n"
    "      empty (0 for numbers). An existing value is overwritten only after a yes on the\n"
    "      terminal, or with /f\n";

const char kDeleteUsage[] =
    "  xreg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "      deletes KEY with all its subkeys and values, or only the value NAME, the default\n"
    "      value (/ve) or every value of the key (/va); asks on the terminal first unless /f\n"
    "      (without a terminal, nothing is deleted unless /f)\n";

namespace {

// Pairs a type name accepted by /t with its store type; kTypes lists the only six types add
// accepts.
struct TType {
  const char* name;
  platform::RegDataType type;
};
const TType kTypes[] = {
    {"REG_SZ", platform::REG_SZ},
    {"REG_EXPAND_SZ", platform::REG_EXPAND_SZ},
    {"REG_MULTI_SZ", platform::REG_MULTI_SZ},
    {"REG_DWORD", platform::REG_DWORD},
    {"REG_QWORD", platform::REG_QWORD},
    {"REG_BINARY", platform::REG_BINARY},
};

// Changes only the ASCII letters a to z, which sit 32 above A to Z, and leaves other bytes as they
// are; used to match /t in any letter case.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// An unsigned number, decimal or 0x hexadecimal, not above max.
bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t* value) {
  std::string digits = text;
  int base = 10;
  // The prefix counts only when digits follow it, so "0x" alone is read as decimal and fails on
  // the "x".
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
  }
  if (digits.empty()) return false;
  uint64_t v = 0;
  // No sign, space or other character is taken; any of them makes the whole text fail.
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    // Checks before multiplying that v * base + d stays within max. With max 0xFF, "0xFF" reaches
    // v 15, d 15, and (255 - 15) / 16 = 15, so 255 is taken. "0x100" stops at v 16, d 0, since 16
    // > 255 / 16 = 15.
    if (v > (max - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

// Reads pairs of hex digits, each through ParseUnsigned with max 0xFF, and appends the bytes to
// *bytes. "01ff" gives 0x01 and 0xFF; an odd length fails; empty text succeeds with no bytes.
bool ParseHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    uint64_t b;
    if (!ParseUnsigned("0x" + text.substr(i, 2), 0xFF, &b)) return false;
    bytes->push_back(static_cast<char>(b));
  }
  return true;
}

// Writes data as the type; false with *problem for data the type cannot take.
bool WriteData(platform::TRegistry& reg, const std::string& name, platform::RegDataType type,
               const std::string& data, const std::string& separator, std::string* problem) {
  // A false with *problem still empty means the registry write itself failed; Add tells the two
  // cases apart that way.
  switch (type) {
    case platform::REG_SZ:
      return reg.WriteString(name, data);
    case platform::REG_EXPAND_SZ:
      return reg.WriteExpandString(name, data);
    case platform::REG_MULTI_SZ: {
      std::vector<std::string> list;
      // Empty data writes an empty list. Otherwise the text is cut at each separator: with the
      // two-character separator "\0", "a\0b" gives "a" and "b". A separator at the start, at the
      // end or twice in a row yields an empty piece, and the whole write is refused.
      for (size_t start = 0; !data.empty();) {
        size_t end = data.find(separator, start);
        list.push_back(data.substr(start, end == std::string::npos ? end : end - start));
        if (list.back().empty()) {
          *problem = "REG_MULTI_SZ data cannot hold an empty string";
          return false;
        }
        if (end == std::string::npos) break;
        start = end + separator.size();
      }
      return reg.WriteMultiString(name, list);
    }
    case platform::REG_DWORD:
    case platform::REG_QWORD: {
      const bool dword = type == platform::REG_DWORD;
      uint64_t v = 0;
      // Empty data stays 0. The limit is 4294967295 for REG_DWORD and UINT64_MAX for REG_QWORD.
      if (!data.empty() && !ParseUnsigned(data, dword ? 0xFFFFFFFFu : UINT64_MAX, &v)) {
        *problem = "\"" + data + "\" is not a number for " + TypeName(type) +
                   (dword ? " (0 to 4294967295, or 0x0 to 0xFFFFFFFF)" : "");
        return false;
      }
      // The number goes through uint32_t to int32_t, so values above 0x7FFFFFFF reach WriteInteger
      // as negative int32_t values with the same 32 bits.
      return dword ? reg.WriteInteger(name, static_cast<int32_t>(static_cast<uint32_t>(v)))
                   : reg.WriteInt64(name, static_cast<int64_t>(v));
    }
    // Of the types in kTypes, only REG_BINARY reaches this branch.
    default: {
      std::string bytes;
      if (!ParseHex(data, &bytes)) {
        *problem = "\"" + data + "\" is not REG_BINARY data (pairs of hex digits)";
        return false;
      }
      return reg.WriteBinaryData(name, bytes);
    }
  }
}

}  // namespace

int Add(const TArgs& args) {
  std::optional<std::string> keyText, name, data, typeText, separator;
  bool force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Stores the next argument in *into and skips past it. Answers a usage error when the option
    // is last or was already given, and the loop returns that error through rc.
    auto take = [&](std::optional<std::string>* into, const char* what) {
      if (i + 1 >= args.size()) return UsageError("add", a + " needs " + what);
      if (*into) return UsageError("add", a + " is given twice");
      *into = args[++i];
      return kExitOk;
    };
    int rc = kExitOk;
    // /v and /ve share name, so any second one of either is refused; /ve stores the empty name,
    // which is the default value.
    if (IsOption(a, "v")) {
      if (name) return UsageError("add", "one of /v and /ve, once");
      rc = take(&name, "a value name");
    } else if (IsOption(a, "ve")) {
      if (name) return UsageError("add", "one of /v and /ve, once");
      name = "";
    } else if (IsOption(a, "t")) {
      rc = take(&typeText, "a type");
    } else if (IsOption(a, "d")) {
      rc = take(&data, "the data");
    } else if (IsOption(a, "s")) {
      rc = take(&separator, "a separator character");
    } else if (IsOption(a, "f")) {
      force = true;
    } else if (LooksLikeOption(a)) {
      return UnknownOption("add", a, {"/v", "/ve", "/t", "/s", "/d", "/f"});
    } else if (keyText) {
      return UsageError("add", "one KEY only (\"" + a + "\" is another)");
    } else {
      keyText = a;
    }
    if (rc != kExitOk) return rc;
  }
  if (!keyText) return UsageError("add", "the KEY is missing");
  TKeyName key;
  std::string problem;
  if (!ParseKeyName(*keyText, &key, &problem)) return UsageError("add", problem);
  platform::RegDataType type = platform::REG_SZ;
  // The /t text is compared upper-cased, so "reg_dword" and "REG_DWORD" both match.
  if (typeText) {
    bool known = false;
    for (const TType& t : kTypes) {
      if (Upper(*typeText) == t.name) {
        type = t.type;
        known = true;
      }
    }
    if (!known) return UsageError("add", "unknown type \"" + *typeText + "\"");
  }
  // Without /v or /ve only the key is created, so data options would have nothing to apply to.
  if (!name && (typeText || data || separator))
    return UsageError("add", "/t, /d and /s need the value named by /v NAME or /ve");
  // /s needs exactly one character and REG_MULTI_SZ; this is checked only once the type is known.
  if (separator && (separator->size() != 1 || type != platform::REG_MULTI_SZ))
    return UsageError("add", "/s takes one character and goes with /t REG_MULTI_SZ");

  platform::TRegistry reg;
  reg.RootKey = key.Root;
  // true lets OpenKey create the key, which is how add makes KEY before writing a value.
  if (!reg.OpenKey(key.Path, true)) return KeyFailure("add", key, reg.LastError());
  if (name) {
    // With /f no question is asked. Without a terminal, Confirm answers no and add fails without
    // writing.
    if (reg.ValueExists(*name) && !force &&
        !Confirm("add", "Value " + DisplayName(*name) + " exists, overwrite", "/f"))
      return kExitFailure;
    problem.clear();
    // The default separator is the two characters backslash and zero, as typed on a command line,
    // not a NUL byte.
    if (!WriteData(reg, *name, type, data.value_or(""), separator.value_or("\\0"), &problem)) {
      return problem.empty() ? Failure("add", key.Full() + ": " + DisplayName(*name) + ": " +
                                                  RegistryErrorText(reg.LastError()))
                             : UsageError("add", problem);
    }
  }
  // Printed also when only the key was made.
  std::printf("The operation completed successfully.\n");
  // A failed flush of standard output turns the result into a failure.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

int Delete(const TArgs& args) {
  std::optional<std::string> keyText, name;
  bool allValues = false, force = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the option itself is handled, so any second /v, /ve or /va, whether of the
    // same kind or not, is refused.
    const bool valueOption = IsOption(a, "v") || IsOption(a, "ve") || IsOption(a, "va");
    if (valueOption && (name || allValues))
      return UsageError("delete", "one of /v, /ve and /va, once");
    if (IsOption(a, "v")) {
      if (i + 1 >= args.size()) return UsageError("delete", "/v needs a value name");
      name = args[++i];
    } else if (IsOption(a, "ve")) {
      name = "";
    } else if (IsOption(a, "va")) {
      allValues = true;
    } else if (IsOption(a, "f")) {
      force = true;
    } else if (LooksLikeOption(a)) {
      return UnknownOption("delete", a, {"/v", "/ve", "/va", "/f"});
    } else if (keyText) {
      return UsageError("delete", "one KEY only (\"" + a + "\" is another)");
    } else {
      keyText = a;
    }
  }
  if (!keyText) return UsageError("delete", "the KEY is missing");
  TKeyName key;
  std::string problem;
  if (!ParseKeyName(*keyText, &key, &problem)) return UsageError("delete", problem);
  // Deleting values of a root (/v, /ve, /va) is allowed; only the root key itself cannot be
  // deleted.
  if (!name && !allValues && key.Path.empty())
    return UsageError("delete", "a root cannot be deleted (name a key below it)");

  platform::TRegistry reg;
  reg.RootKey = key.Root;
  // false opens without creating, so a missing key ends here with "does not exist".
  if (!reg.OpenKey(key.Path, false)) return KeyFailure("delete", key, reg.LastError());
  const std::string question =
      name        ? "Delete the registry value " + DisplayName(*name) + " of " + key.Full()
      : allValues ? "Delete all values of the registry key " + key.Full()
                  : "Permanently delete the registry key " + key.Full();
  // Checked before asking, so a missing value fails without a question.
  if (name && !reg.ValueExists(*name))
    return Failure("delete", "the value " + DisplayName(*name) + " was not found in " + key.Full());
  if (!force && !Confirm("delete", question, "/f")) return kExitFailure;

  bool ok = true;
  if (name) {
    ok = reg.DeleteValue(*name);
  } else if (allValues) {
    std::vector<std::string> values;
    ok = reg.GetValueNames(&values);
    // Deletion stops at the first value that fails; values deleted before it stay deleted.
    for (size_t i = 0; ok && i < values.size(); ++i) ok = reg.DeleteValue(values[i]);
  } else {
    // The key is closed before DeleteKey, which names it by its path from the root.
    reg.CloseKey();
    ok = reg.DeleteKey(key.Path);
  }
  if (!ok) return KeyFailure("delete", key, reg.LastError());
  std::printf("The operation completed successfully.\n");
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace xreg
