//===- common/subcommands.h - The subcommand table of our command-line tools -*- C++ -*-===//
//
// A tool is a table of subcommands: each row names a function that takes the arguments after the
// subcommand's name and answers the exit status, and its usage text. RunSubcommand picks the row
// by argv[1] ("help", "--help", "-h" and "/?" print the usage and the exit statuses to standard
// output, "--version" the version note of the program), runs the tool's start-up first, and
// turns an exception that escapes the command into a failure message:
//
//   const tool::TSubcommand kCommands[] = {{"build", &Build, kBuildUsage}, ...};
//   const tool::TTool kTool{"xpack", kCommands};
//   int main(int argc, char** argv) { return tool::RunSubcommand(kTool, argc, argv, Startup); }
//
// UsageError prints "TOOL: COMMAND: PROBLEM" and "usage:" with the usage of that subcommand (of
// all, when COMMAND is empty) to standard error; UnknownOption and an unknown command print one line naming the nearest known
// name and where the help is. Both answer the tool's usage status.
//
// Threads: the main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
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
  // The help's last line after "Exit status: ".
  const char* ExitStatus =
      "0 success, 1 a failure (the reason on standard error), 2 a wrong command line.";
};

void PrintUsage(const TTool& Tool, std::FILE* To);
int UsageError(const TTool& Tool, const std::string& Command, const std::string& Problem);
// Arg is a switch that Command does not know; Known are those it knows.
int UnknownOption(const TTool& Tool, const std::string& Command, const std::string& Arg,
                  const std::vector<std::string_view>& Known);
int RunSubcommand(const TTool& Tool, int argc, char** argv, void (*Startup)() = nullptr);

}  // namespace tool
