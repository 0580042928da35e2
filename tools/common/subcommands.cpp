#include "subcommands.h"

#include <exception>

namespace tool {

void PrintUsage(const TTool& Tool, std::FILE* To) {
  std::fprintf(To, "usage: %s COMMAND [ARGS...]\n%s", Tool.Name, Tool.Intro);
  for (const TSubcommand& c : Tool.Commands) std::fputs(c.Usage, To);
  std::fprintf(To, "  %s help\n      this text\n", Tool.Name);
}

int UsageError(const TTool& Tool, const std::string& Command, const std::string& Problem) {
  std::fprintf(stderr, "%s: %s%s%s\nusage:\n", Tool.Name, Command.c_str(),
               Command.empty() ? "" : ": ", Problem.c_str());
  bool found = false;
  for (const TSubcommand& c : Tool.Commands) {
    if (Command == c.Name) {
      std::fputs(c.Usage, stderr);
      found = true;
    }
  }
  if (!found) PrintUsage(Tool, stderr);
  return Tool.UsageStatus;
}

int RunSubcommand(const TTool& Tool, int argc, char** argv, void (*Startup)()) {
  if (argc < 2) return UsageError(Tool, "", "no command given");
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h" || name == "/?") {
    PrintUsage(Tool, stdout);
    return 0;
  }
  for (const TSubcommand& c : Tool.Commands) {
    if (name != c.Name) continue;
    try {
      if (Startup) Startup();
      return c.Run(TArgs(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s: %s\n", Tool.Name, c.Name, e.what());
      return Tool.FailureStatus;
    }
  }
  return UsageError(Tool, "", "unknown command \"" + name + "\"");
}

}  // namespace tool
