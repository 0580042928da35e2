//===- xreg/commands.h - The subcommands of xreg and what they share -*- C++ -*-===//
//
// Each subcommand is one function taking the arguments after its name and answering the exit
// status: kExitOk, or kExitFailure with the reason on standard error (a wrong command line, a
// missing key or value, a refused question, a store that cannot be written). main() finds the
// function in its table by name.
//
// Key names are written ROOT or ROOT\path with the root as HKCU, HKLM, HKCR or in full
// (HKEY_CURRENT_USER, ...), any letter case. Options start with "/" or "-" in any letter case.
//
// Threads: the main thread only. Failure: nothing throws out of a subcommand.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace xreg {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;

using TArgs = std::vector<std::string>;

// A key named on the command line.
struct TKeyName {
  platform::HKEY Root = 0;
  std::string RootName;  // in full: "HKEY_CURRENT_USER"
  std::string Path;      // below the root, without leading or trailing "\"
  std::string Full() const { return Path.empty() ? RootName : RootName + "\\" + Path; }
  std::string Sub(const std::string& name) const {
    return Path.empty() ? name : Path + "\\" + name;
  }
};

// Parses KEY; false with *problem telling why.
bool ParseKeyName(const std::string& text, TKeyName* key, std::string* problem);

// Whether arg is the option /NAME or -NAME (any letter case).
bool IsOption(const std::string& arg, const char* name);
bool LooksLikeOption(const std::string& arg);

// Prints "xreg: COMMAND: PROBLEM" and the command's usage; answers kExitFailure.
int UsageError(const std::string& command, const std::string& problem);
// Prints one line naming the nearest of Known to the unknown option Arg; answers kExitFailure.
int UnknownOption(const std::string& command, const std::string& arg,
                  const std::vector<std::string_view>& known);
// Prints "xreg: COMMAND: TEXT"; answers kExitFailure.
int Failure(const std::string& command, const std::string& text);
// The reason of a failed registry call.
std::string RegistryErrorText(int code);
// Prints "xreg: COMMAND: the key KEY does not exist" for ENOENT, else the key and the reason;
// answers kExitFailure.
int KeyFailure(const std::string& command, const TKeyName& key, int code);

// Asks QUESTION (Yes/No) on the terminal. Without a terminal nothing is asked and the answer is
// no, with a note on standard error that FORCE_OPTION skips the question.
bool Confirm(const std::string& command, const std::string& question, const char* forceOption);

// "REG_SZ", ... ; other types as "REG_0x<hex>".
std::string TypeName(uint32_t type);
// "(Default)" for the default value.
std::string DisplayName(const std::string& name);

int Query(const TArgs& args);
extern const char kQueryUsage[];
int Add(const TArgs& args);
extern const char kAddUsage[];
int Delete(const TArgs& args);
extern const char kDeleteUsage[];
int Export(const TArgs& args);
extern const char kExportUsage[];

}  // namespace xreg
