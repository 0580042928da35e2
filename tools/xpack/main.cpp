// xpack: install packages from script documents, and back.
//
//   xpack build SCRIPT.xml -o PACKAGE [--payload DIR]
//   xpack dump PACKAGE
//
// Exit status: 0 success, 1 a failure (the reason on standard error), 2 a usage error.
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"
#include "install/script.h"

namespace xpack {
namespace {

struct TCommand {
  const char* name;
  int (*run)(const TArgs& args);
  const char* usage;
};

// One row per subcommand, in the order the usage lists them.
const TCommand kCommands[] = {
    {"build", &Build, kBuildUsage},
    {"dump", &Dump, kDumpUsage},
};

void PrintUsage(std::FILE* to) {
  std::fputs("usage: xpack COMMAND [ARGS...]\n", to);
  for (const TCommand& c : kCommands) std::fputs(c.usage, to);
  std::fputs("  xpack help\n      this text\n", to);
}

}  // namespace

int UsageError(const std::string& command, const std::string& problem) {
  std::fprintf(stderr, "xpack: %s%s%s\nusage:\n", command.c_str(), command.empty() ? "" : ": ",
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

}  // namespace xpack

int main(int argc, char** argv) {
  using namespace xpack;
  if (argc < 2) return UsageError("", "no command given");
  const std::string name = argv[1];
  if (name == "help" || name == "--help" || name == "-h") {
    PrintUsage(stdout);
    return kExitOk;
  }
  RegisterInstallClasses();  // scripts create their items by class name
  for (const TCommand& c : kCommands) {
    if (name != c.name) continue;
    try {
      return c.run(TArgs(argv + 2, argv + argc));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "xpack: %s: %s\n", c.name, e.what());
      return kExitFailure;
    }
  }
  return UsageError("", "unknown command \"" + name + "\"");
}
