// xinstall version FILE: the file version as the version searches read it.
#include <cstdio>

#include "commands.h"
#include "install/session.h"
#include "platform/fileversion.h"
#include "platform/folders.h"

namespace xinstall {

const char kVersionUsage[] =
    "  xinstall version FILE\n"
    "      prints the file's version (major.minor.release.build); 0.0.0.0 and a note on\n"
    "      standard error when the file carries none\n";

int Version(const TArgs& args) {
  // Exactly one argument is allowed; none or several is a usage error.
  if (args.size() != 1) return UsageError("version", "expected one FILE");
  const std::string& path = args[0];
  if (!platform::PathExists(path)) {
    std::fprintf(stderr, "xinstall: version: %s: no such file\n", path.c_str());
    return kExitFailure;
  }
  FileVersion v;
  // A file that exists but carries no version still prints v and exits kExitOk. Only a missing
  // path is a failure.
  if (!platform::ReadFileVersion(path, &v.Major, &v.Minor, &v.Release, &v.Build))
    std::fprintf(stderr, "xinstall: version: %s: no version found\n", path.c_str());
  std::printf("%s\n", v.ToText().c_str());
  return kExitOk;
}

}  // namespace xinstall
