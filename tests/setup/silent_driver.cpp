// Install --silent as a program of its own for the tests that need a process (exit codes, the
// self-update): the command line parsed as the setup program parses it, the install log opened,
// then the unattended run with the setup version 5.3.
#include <cstdio>
#include <string>
#include <vector>

#include "app/installlog.h"
#include "app/options.h"
#include "app/unattended.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  TXSetupOptions options;
  std::string error;
  if (!ParseSetupOptions(args, options, error) || options.Mode != TXSetupMode::Silent) {
    std::fprintf(stderr, "Install: %s\n%s", error.empty() ? "--silent is missing" : error.c_str(),
                 SetupUsage());
    return setupexit::Usage;
  }
  auto log = OpenInstallLog(options, "5.3");
  return RunUnattended(options, "5.3");
}
