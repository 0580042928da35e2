// A stand-in for a newer setup program, started by a self-update in the workflow's tests: it
// writes its argument vector, one element a line, to PROGRAM.args beside itself, then reads its
// command line with the real engine (which removes the backup that "-d" names) and ends.
#include <fstream>
#include <string>
#include <vector>

#include "install/items.h"
#include "platform/process.h"
#include "wizard/installpages.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  {
    std::ofstream out(args[0] + ".args", std::ios::binary | std::ios::trunc);
    for (const std::string& a : args) out << a << '\n';
  }
  RegisterInstallClasses();
  TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
  engine->Params->Parse(TQvParams::JoinTokens(args));
  engine->ReadCommandLine();
  return 0;
}
