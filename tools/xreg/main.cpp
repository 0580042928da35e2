// xreg: the registry store from the command line.
//
//   xreg query KEY [/v NAME | /ve] [/s]
//   xreg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]
//   xreg delete KEY [/v NAME | /ve | /va] [/f]
//   xreg export KEY FILE [/y]
//
// Exit status: 0 success, 1 any failure (the reason on standard error).
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "framework/strutil.h"
#include "platform/console.h"
#include "platform/files.h"
#include "subcommands.h"

namespace xreg {
namespace {

// One row per subcommand, in the order the usage lists them.
const tool::TSubcommand kCommands[] = {
    {"query", &Query, kQueryUsage},
    {"add", &Add, kAddUsage},
    {"delete", &Delete, kDeleteUsage},
    {"export", &Export, kExportUsage},
};

const tool::TTool kTool{
    "xreg", kCommands,
    "  KEY is ROOT or ROOT\\path; ROOT is HKCU, HKLM, HKCR or HKEY_CURRENT_USER,\n"
    "  HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT. Key and value names ignore letter case.\n",
    kExitFailure, kExitFailure, "0 success, 1 any failure (the reason on standard error)."};

struct TRoot {
  const char* shortName;
  const char* fullName;
  platform::HKEY root;
};
// Only these three roots are accepted; ParseKeyName tries each row against both the short and the
// full name.
const TRoot kRoots[] = {
    {"HKCU", "HKEY_CURRENT_USER", platform::HKEY_CURRENT_USER},
    {"HKLM", "HKEY_LOCAL_MACHINE", platform::HKEY_LOCAL_MACHINE},
    {"HKCR", "HKEY_CLASSES_ROOT", platform::HKEY_CLASSES_ROOT},
};

}  // namespace

// Splits at the first backslash into root and path, and drops one trailing backslash.
// "hkcu\Software\X\" gives the root HKEY_CURRENT_USER with path "Software\X"; "HKCU" or "HKCU\"
// gives the root itself with an empty path.
bool ParseKeyName(const std::string& text, TKeyName* key, std::string* problem) {
  const size_t sep = text.find('\\');
  const std::string root = text.substr(0, sep);
  std::string path = sep == std::string::npos ? "" : text.substr(sep + 1);
  if (!path.empty() && path.back() == '\\') path.pop_back();
  for (const TRoot& r : kRoots) {
    if (!SameText(root, r.shortName) && !SameText(root, r.fullName)) continue;
    // A doubled backslash, or one right after the root, would put an empty key name in the path,
    // so such text is refused instead of stored.
    if (path.find("\\\\") != std::string::npos || (!path.empty() && path.front() == '\\')) {
      *problem = "\"" + text + "\" has an empty key name between two \"\\\"";
      return false;
    }
    key->Root = r.root;
    key->RootName = r.fullName;
    key->Path = path;
    return true;
  }
  // These roots are known but not served here, so they get their own message instead of "does not
  // start with a root".
  if (SameText(root, "HKU") || SameText(root, "HKEY_USERS") || SameText(root, "HKCC") ||
      SameText(root, "HKEY_CURRENT_CONFIG")) {
    *problem = "the root " + root + " is not supported here (use HKCU, HKLM or HKCR)";
  } else {
    *problem = "\"" + text + "\" does not start with a root (HKCU, HKLM, HKCR or in full)";
  }
  return false;
}

// The prefix is "/" or "-", and the rest must match name through SameText; a lone "/" or "-" is
// never an option.
bool IsOption(const std::string& arg, const char* name) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-') && SameText(arg.substr(1), name);
}

bool LooksLikeOption(const std::string& arg) {
  return arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-');
}

int UsageError(const std::string& command, const std::string& problem) {
  return tool::UsageError(kTool, command, problem);
}

int UnknownOption(const std::string& command, const std::string& arg,
                  const std::vector<std::string_view>& known) {
  // Options are written /NAME or -NAME: compared by their names.
  std::string nearest;
  for (std::string_view option : known) {
    // The known options are tried in their given order with their prefixes stripped. The first one
    // NearestName accepts as close to the argument's name is suggested; with none, the line has no
    // suggestion.
    if (NearestName(arg.substr(1), {option.substr(1)}).empty()) continue;
    nearest = option;
    break;
  }
  std::fprintf(stderr, "xreg: %s: unknown option \"%s\"%s (see xreg --help)\n", command.c_str(),
               arg.c_str(), nearest.empty() ? "" : ("; did you mean " + nearest + "?").c_str());
  return kExitFailure;
}

int Failure(const std::string& command, const std::string& text) {
  std::fprintf(stderr, "xreg: %s: %s\n", command.c_str(), text.c_str());
  return kExitFailure;
}

// Maps the errno-style codes of a failed TRegistry call to text; any other code goes to
// platform::SystemErrorMessage.
std::string RegistryErrorText(int code) {
  switch (code) {
    case ENOENT:
      return "no such key or value";
    case EACCES:
      return "access denied";
    case EINVAL:
      return "invalid name, data or data type";
    case ENOTSUP:
      return "not supported for this root";
    case EBUSY:
      return "the registry store stayed busy (another program is writing)";
    case EIO:
      return "the registry store is damaged or unusable";
    default:
      return platform::SystemErrorMessage(code);
  }
}

int KeyFailure(const std::string& command, const TKeyName& key, int code) {
  if (code == ENOENT) return Failure(command, "the key " + key.Full() + " does not exist");
  return Failure(command, key.Full() + ": " + RegistryErrorText(code));
}

bool Confirm(const std::string& command, const std::string& question, const char* forceOption) {
  // Without a terminal, the question is printed with a note naming the force option, and the
  // answer is no.
  if (!platform::StdinIsTerminal()) {
    Failure(command, "not asking \"" + question + "\": standard input is not a terminal (" +
                         forceOption + " answers yes)");
    return false;
  }
  // Any answer other than y, yes, n or no asks again; a failed read counts as no.
  for (;;) {
    platform::WriteConsole(question + " (Yes/No)? ");
    std::string line;
    if (!platform::ReadConsoleLine(line)) break;
    if (SameText(line, "y") || SameText(line, "yes")) return true;
    if (SameText(line, "n") || SameText(line, "no")) break;
  }
  Failure(command, "cancelled");
  return false;
}

std::string TypeName(uint32_t type) {
  switch (type) {
    case platform::REG_NONE:
      return "REG_NONE";
    case platform::REG_SZ:
      return "REG_SZ";
    case platform::REG_EXPAND_SZ:
      return "REG_EXPAND_SZ";
    case platform::REG_BINARY:
      return "REG_BINARY";
    case platform::REG_DWORD:
      return "REG_DWORD";
    case platform::REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case platform::REG_QWORD:
      return "REG_QWORD";
    default: {
      char text[32];
      // Unknown types are shown in upper-case hexadecimal without leading zeros: 255 gives
      // "REG_0xFF".
      std::snprintf(text, sizeof text, "REG_0x%X", type);
      return text;
    }
  }
}

// The default value has the empty name.
std::string DisplayName(const std::string& name) {
  return name.empty() ? "(Default)" : name;
}

}  // namespace xreg

// tool::RunSubcommand finds the subcommand in kCommands by its name and answers its exit status.
int main(int argc, char** argv) {
  return tool::RunSubcommand(xreg::kTool, argc, argv);
}
