//===- common/subcommands.h - The subcommand table of our command-line tools -*- C++ -*-===//
//
// A tool is a table of subcommands: each row names a function that takes the arguments after the
// subcommand's name and answers the exit status, and its usage text. RunSubcommand picks the row
// by argv[1] ("help", "--help", "-h" and "/?" print the usage to standard output), runs the tool's
// start-up first, and turns an exception that escapes the command into a failure message:
//
//   const tool::TSubcommand kCommands[] = {{"build", &Build, kBuildUsage}, ...};
//   const tool::TTool kTool{"xpack", kCommands};
//   int main(int argc, char** argv) { return tool::RunSubcommand(kTool, argc, argv, Startup); }
//
// UsageError prints "TOOL: COMMAND: PROBLEM" and the usage of that subcommand (all of them when
// the name fits none) to standard error and answers the tool's usage status.
//
// Threads: the main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace tool {

using TArgs = std::vector<std::string>;

struct TSubcommand {
  const char* Name;
  int (*Run)(const TArgs& args);
  const char* Usage;
};

struct TTool {
  const char* Name;
  std::span<const TSubcommand> Commands;
  const char* Intro = "";  // printed after the first usage line
  int UsageStatus = 2;     // the exit status of a wrong command line
  int FailureStatus = 1;   // the exit status when a command throws
};

void PrintUsage(const TTool& Tool, std::FILE* To);
int UsageError(const TTool& Tool, const std::string& Command, const std::string& Problem);
int RunSubcommand(const TTool& Tool, int argc, char** argv, void (*Startup)() = nullptr);

}  // namespace tool
