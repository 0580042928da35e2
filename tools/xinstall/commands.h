//===- xinstall/commands.h - The subcommands of xinstall -*- C++ -*-===//
//
// Each subcommand is one function taking the arguments after its name and answering the exit
// status: kExitOk, kExitFailure (the work failed; the reason is on standard error) or
// kExitUsage (the command line is wrong; UsageError has printed why). main() finds the function
// in its table by name; a new subcommand is one more function here and one more table row.
//
// Threads: the main thread only. Failure: nothing throws out of a subcommand.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace xinstall {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using TArgs = std::vector<std::string>;

// Prints "xinstall: PROBLEM" and the usage of the named subcommand; answers kExitUsage.
int UsageError(const std::string& command, const std::string& problem);
// Prints one line naming the nearest of Known to the unknown switch Arg; answers kExitUsage.
int UnknownOption(const std::string& command, const std::string& arg,
                  const std::vector<std::string_view>& known);

// describe SERVER [--ca FILE] [--lang ID]: posts the setup program's request to the setup server
// (https://HOST[:PORT] as Install --server takes it, or the full URL of its setup script) and
// prints the setup description, one "tag: value" line per tag.
int Describe(const TArgs& args);
extern const char kDescribeUsage[];

// version FILE: prints the file's version as the version searches read it (0.0.0.0 and a note
// on standard error when it has none).
int Version(const TArgs& args);
extern const char kVersionUsage[];

// run PACKAGE... [--lang ID] [--folder DIR] [--group NAME] [--components N,N...] [--yes]:
// installs the packages on this machine as the wizard's run would, with progress and questions
// on the console; kExitFailure when a package does not load or the run does not go through.
int Run(const TArgs& args);
extern const char kRunUsage[];

}  // namespace xinstall
