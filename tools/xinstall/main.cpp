// xinstall: the setup program's work from the command line.
//
//   xinstall describe URL [--ca FILE] [--lang ID]
//   xinstall version FILE
//   xinstall run PACKAGE [PACKAGE...] [--lang ID] [--folder DIR] [--group NAME] [--components
//                N,N...] [--yes]
//
// Exit status: 0 success, 1 a failure (the reason on standard error), 2 a usage error.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "commands.h"
#include "net/params.h"

namespace xinstall {
namespace {

struct TCommand {
  const char* name;
  int (*run)(const TArgs& args);
  const char* usage;
};

// One row per subcommand, in the order the usage lists them.
const TCommand kCommands[] = {
    {"describe", &Describe, kDescribeUsage},
    {"version", &Version, kVersionUsage},
    {"run", &Run, kRunUsage},
};

void PrintUsage(std::FILE* to) {
  std::fputs("usage: xinstall COMMAND [ARGS...]\n", to);
  for (const TCommand& c : kCommands) std::fputs(c.usage, to);
  std::fputs("  xinstall help\n      this text\n", to);
}

}  // namespace

int UsageError(const std::string& command, const std::string& problem) {
  std::fprintf(stderr, "xinstall: %s%s%s\nusage:\n", command.c_str(), command.empty() ? "" : ": ",
               problem.c_str());
  bool found = false;
  for (const TCommand& c : kCommands) {
    if (command == c.name) {
      std::fputs(c.usage, stderr);
      found = true;
    }
  }
  if (!found) PrintUsage(stderr);
  return kExitUsage;
}

}  // namespace xinstall

int main(int argc, char** argv) {
  using namespace xinstall;
  if (argc < 2) return UsageError("", "no command given");
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return kExitOk;
  }
  RegisterHTTPParamsService();  // start-up: the services the commands find by interface id
  for (const TCommand& c : kCommands) {
    if (name != c.name) continue;
    try {
      return c.run(TArgs(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "xinstall: %s: %s\n", c.name, e.what());
      return kExitFailure;
    }
  }
  return UsageError("", "unknown command \"" + name + "\"");
}
