// xpack: install packages from script documents, and back.
//
//   xpack build SCRIPT.xml -o PACKAGE [--payload DIR] [--strict]
//   xpack dump PACKAGE
//   xpack keygen -p PUBLIC -s SECRET [-f]
//   xpack sign -s SECRET [-t COMMENT] FILE...
//   xpack release -s SECRET --product ID --version V [...] -o DIR/NAME FILE...
//   xpack release -s SECRET --resign OLD [...] -o DIR/NAME
//   xpack setup PRODUCT.ini -o OUT [--base SETUP] [--level N]
//   xpack delta OLD.pkg NEW.pkg -o DIR/NAME [--threshold BYTES] [--level N]
//
// Exit status: 0 success, 1 a failure (the reason on standard error), 2 a usage error.
#include <string>

#include "commands.h"
#include "entries.h"
#include "install/script.h"
#include "subcommands.h"

namespace xpack {
namespace {

// One row per subcommand, in the order the usage lists them.
const tool::TSubcommand kCommands[] = {
    {"build", &Build, kBuildUsage},
    {"dump", &Dump, kDumpUsage},
    {"keygen", &Keygen, kKeygenUsage},
    {"sign", &Sign, kSignUsage},
    {"release", &Release, kReleaseUsage},
    {"setup", &Setup, kSetupUsage},
    {"delta", &Delta, kDeltaUsage},
};

const tool::TTool kTool{"xpack", kCommands};

// Scripts create their items by class name.
void Startup() {
  RegisterInstallClasses();
}

}  // namespace

int UsageError(const std::string& command, const std::string& problem) {
  return tool::UsageError(kTool, command, problem);
}

int UnknownOption(const std::string& command, const std::string& arg,
                  const std::vector<std::string_view>& known) {
  return tool::UnknownOption(kTool, command, arg, known);
}

}  // namespace xpack

int main(int argc, char** argv) {
  return tool::RunSubcommand(xpack::kTool, argc, argv, xpack::Startup);
}
