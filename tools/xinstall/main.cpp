// xinstall: the setup program's work from the command line.
//
//   xinstall describe https://HOST[:PORT] [--ca FILE] [--lang ID]
//   xinstall version FILE
//   xinstall run PACKAGE [PACKAGE...] [--lang ID] [--folder DIR] [--group NAME] [--components
//                N,N...] [--yes]
//
// Exit status: 0 success, 1 a failure (the reason on standard error), 2 a usage error.
#include <string>

#include "commands.h"
#include "net/params.h"
#include "subcommands.h"

namespace xinstall {
namespace {

// One row per subcommand, in the order the usage lists them.
const tool::TSubcommand kCommands[] = {
    {"describe", &Describe, kDescribeUsage},
    {"version", &Version, kVersionUsage},
    {"run", &Run, kRunUsage},
};

const tool::TTool kTool{"xinstall", kCommands};

// Start-up: the services the commands find by interface id.
void Startup() {
  RegisterHTTPParamsService();
}

}  // namespace

int UsageError(const std::string& command, const std::string& problem) {
  return tool::UsageError(kTool, command, problem);
}

int UnknownOption(const std::string& command, const std::string& arg,
                  const std::vector<std::string_view>& known) {
  return tool::UnknownOption(kTool, command, arg, known);
}

}  // namespace xinstall

int main(int argc, char** argv) {
  return tool::RunSubcommand(xinstall::kTool, argc, argv, xinstall::Startup);
}
