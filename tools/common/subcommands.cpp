/*
 * Dispatches a tool's command line over its table of subcommands. RunSubcommand handles the help
 * words and "--version" itself, then finds the row whose Name equals argv[1] and runs the optional
 * start-up and the row's Run on the remaining arguments. An escaping std::exception becomes a
 * one-line message and FailureStatus. The other functions print usage or error text, and the error
 * ones answer the tool's UsageStatus.
 */
#include "subcommands.h"

#include <exception>

#include "framework/strutil.h"
#include "platform/fileversion.h"

namespace tool {

void PrintUsage(const TTool& Tool, std::FILE* To) {
  std::fprintf(To, "usage: %s COMMAND [ARGS...]\n%s", Tool.Name, Tool.Intro);
  for (const TSubcommand& c : Tool.Commands) std::fputs(c.Usage, To);
  std::fprintf(To, "  %s help\n      this text\n  %s --version\n      the program's version\n",
               Tool.Name, Tool.Name);
  std::fprintf(To, "Exit status: %s\n", Tool.ExitStatus);
}

int UsageError(const TTool& Tool, const std::string& Command, const std::string& Problem) {
  // With an empty Command the separator is dropped as well, giving "TOOL: PROBLEM".
  std::fprintf(stderr, "%s: %s%s%s\n", Tool.Name, Command.c_str(), Command.empty() ? "" : ": ",
               Problem.c_str());
  for (const TSubcommand& c : Tool.Commands) {
    if (Command == c.Name) {
      std::fprintf(stderr, "usage:\n%s", c.Usage);
      return Tool.UsageStatus;
    }
  }
  // Reached when Command names no row, including when it is empty, so the whole usage is shown.
  PrintUsage(Tool, stderr);
  return Tool.UsageStatus;
}

int UnknownOption(const TTool& Tool, const std::string& Command, const std::string& Arg,
                  const std::vector<std::string_view>& Known) {
  std::fprintf(stderr, "%s: %s%s%s (see %s --help)\n", Tool.Name, Command.c_str(),
               Command.empty() ? "" : ": ", UnknownSwitchText(Arg, Known).c_str(), Tool.Name);
  return Tool.UsageStatus;
}

int RunSubcommand(const TTool& Tool, int argc, char** argv, void (*Startup)()) {
  if (argc < 2) return UsageError(Tool, "", "no command given");
  const std::string name = argv[1];
  // These words are checked before the table, so a row named "help" can never run.
  if (name == "help" || name == "--help" || name == "-h" || name == "/?") {
    PrintUsage(Tool, stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("%s\n", platform::ProgramVersionLine(Tool.Name).c_str());
    // A failed flush, such as a closed standard output, is reported as FailureStatus.
    return std::fflush(stdout) == 0 ? 0 : Tool.FailureStatus;
  }
  for (const TSubcommand& c : Tool.Commands) {
    if (name != c.Name) continue;
    try {
      // Startup runs only after a row has matched, and inside the try, so its exceptions are
      // reported like the command's own.
      if (Startup) Startup();
      // The arguments are argv[2] through argv[argc-1], an empty list when only the command was
      // given.
      return c.Run(TArgs(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s: %s\n", Tool.Name, c.Name, e.what());
      return Tool.FailureStatus;
    }
  }
  std::vector<std::string_view> names;
  for (const TSubcommand& c : Tool.Commands) names.emplace_back(c.Name);
  const std::string nearest = NearestName(name, names);
  std::fprintf(stderr, "%s: unknown command \"%s\"%s (see %s --help)\n", Tool.Name, name.c_str(),
               nearest.empty() ? "" : ("; did you mean " + nearest + "?").c_str(), Tool.Name);
  return Tool.UsageStatus;
}

}  // namespace tool
