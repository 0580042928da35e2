// xreg export: a key and everything below it as a .reg text file.
//
// The file is the Windows registry editor's text format, version 5.00, written in UTF-8 (the
// Windows editor writes UTF-16) with CR LF line ends:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Example]
//   @="the default value"
//   "Text"="with \"quotes\" and \\ backslashes"
//   "Number"=dword:0000002a
//   "Bytes"=hex:01,02,ff
//   "Path"=hex(2):25,00              REG_EXPAND_SZ: the UTF-8 bytes and a terminating 00
//   "List"=hex(7):61,00,62,00,00     REG_MULTI_SZ: each string's UTF-8 bytes and 00, then 00
//   "Big"=hex(b):01,00,00,00,00,00,00,00
//
// A REG_SZ holding a line break or a NUL is written as hex(1); other types as hex(N) with N in
// hexadecimal. Long hex lines are continued with "\" and two spaces, as the Windows editor
// does. Keys follow their parent, subkeys in the store's (case-insensitive) order.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace xreg {

const char kExportUsage[] =
    "  xreg export KEY FILE [/y]\n"
    "      writes KEY and everything below it to FILE in the .reg text format (version 5.00,\n"
    "      UTF-8); an existing FILE is replaced only after a yes on the terminal, or with /y\n";

namespace {

constexpr const char* kEol = "\r\n";
constexpr size_t kHexLineWidth = 76;

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "hex(N):" or "hex:" followed by the bytes, wrapped like the Windows editor wraps them.
std::string HexData(const std::string& prefix, const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = prefix;
  size_t column = prefix.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
    column += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++column;
      if (column >= kHexLineWidth) {
        out += "\\";
        out += kEol;
        out += "  ";
        column = 2;
      }
    }
  }
  return out;
}

std::string ValueLine(platform::TRegistry& reg, const std::string& name) {
  std::string line = name.empty() ? "@=" : Quoted(name) + "=";
  platform::RegDataType type;
  std::string raw;
  if (!reg.ReadRaw(name, &type, &raw)) return "";
  char prefix[32];
  switch (type) {
    case platform::REG_SZ:
      if (raw.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        return line + Quoted(raw) + kEol;
      return HexData(line + "hex(1):", raw + '\0') + kEol;
    case platform::REG_DWORD:
      if (raw.size() == 4) {
        std::snprintf(prefix, sizeof prefix, "dword:%02x%02x%02x%02x",
                      static_cast<unsigned char>(raw[3]), static_cast<unsigned char>(raw[2]),
                      static_cast<unsigned char>(raw[1]), static_cast<unsigned char>(raw[0]));
        return line + prefix + kEol;
      }
      return HexData(line + "hex(4):", raw) + kEol;
    case platform::REG_BINARY:
      return HexData(line + "hex:", raw) + kEol;
    case platform::REG_EXPAND_SZ:
      return HexData(line + "hex(2):", raw + '\0') + kEol;
    default:
      std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(type));
      return HexData(line + prefix, raw) + kEol;
  }
}

// Appends the key at path and its subtree; false when a key cannot be read.
bool ExportKey(platform::TRegistry& reg, const TKeyName& key, const std::string& path,
               std::string* out) {
  if (!reg.OpenKeyReadOnly(path)) return false;
  std::vector<std::string> values, subkeys;
  if (!reg.GetValueNames(&values) || !reg.GetKeyNames(&subkeys)) return false;
  const TKeyName here{key.Root, key.RootName, path};
  *out += "[" + here.Full() + "]" + kEol;
  for (const std::string& name : values) *out += ValueLine(reg, name);
  *out += kEol;
  for (const std::string& sub : subkeys) {
    if (!ExportKey(reg, key, here.Sub(sub), out)) return false;
  }
  return true;
}

}  // namespace

int Export(const TArgs& args) {
  std::optional<std::string> keyText, file;
  bool overwrite = false;
  for (const std::string& a : args) {
    if (IsOption(a, "y")) {
      overwrite = true;
    } else if (LooksLikeOption(a) && !keyText) {
      return UnknownOption("export", a, {"/y"});
    } else if (!keyText) {
      keyText = a;
    } else if (!file) {
      file = a;
    } else {
      return UsageError("export", "one KEY and one FILE (\"" + a + "\" is another)");
    }
  }
  if (!keyText || !file) return UsageError("export", "the KEY and the FILE are needed");
  TKeyName key;
  std::string problem;
  if (!ParseKeyName(*keyText, &key, &problem)) return UsageError("export", problem);

  platform::TRegistry reg(platform::RegAccess::Read);
  reg.RootKey = key.Root;
  if (!reg.KeyExists(key.Path)) return KeyFailure("export", key, reg.LastError());
  std::string text = std::string("Windows Registry Editor Version 5.00") + kEol + kEol;
  if (!ExportKey(reg, key, key.Path, &text)) return KeyFailure("export", key, reg.LastError());
  if (platform::PathExists(*file) && !overwrite &&
      !Confirm("export", "File " + *file + " exists, overwrite", "/y"))
    return kExitFailure;
  platform::FileError error;
  if (!platform::WriteFileAtomic(*file, text, 0644, &error))
    return Failure("export", *file + ": " + error.Message);
  std::printf("The operation completed successfully.\n");
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace xreg
