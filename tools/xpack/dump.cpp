// xpack dump: a package's script as a script document.
#include <cstdio>

#include "commands.h"
#include "framework/errors.h"
#include "install/script.h"
#include "package.h"
#include "persistence/streams.h"
#include "platform/folders.h"

namespace xpack {

const char kDumpUsage[] =
    "  xpack dump PACKAGE\n"
    "      prints the package's script as a script document (the form build reads), each\n"
    "      payload and the top image shown by size and CRC-32 instead of their bytes\n";

int Dump(const TArgs& args) {
  // Exactly one argument, the package path; anything else goes to UsageError.
  if (args.size() != 1) return UsageError("dump", "expected one PACKAGE");
  const std::string& path = args[0];
  if (!platform::PathExists(path)) {
    std::fprintf(stderr, "xpack: dump: %s: no such file\n", path.c_str());
    return kExitFailure;
  }
  auto source = New<TFileStream>();
  // DenyWrite keeps other writers out while the package is being read.
  if (!source->Open(path, TFileMode::fmOpenRead, platform::FileShare::DenyWrite)) {
    std::fprintf(stderr, "xpack: dump: %s: %s\n", path.c_str(), source->LastErrorText().c_str());
    return kExitFailure;
  }
  auto script = New<TXInstall>();
  auto filer = New<TXDumpFiler>();
  filer->Prepare(script.get(), 0, {});
  // Clearing first makes the error code and text reported below come from this load only.
  ClearError();
  if (!filer->LoadByMode(source.get())) {
    std::string text = GetErrorText();
    std::fprintf(stderr, "xpack: dump: %s: not a complete install package (error %d%s%s)\n",
                 path.c_str(), GetErrorCode(), text.empty() ? "" : ": ", text.c_str());
    return kExitFailure;
  }
  // Payloads was filled during the load by TXDumpFiler, one size and CRC-32 per file item, and the
  // document prints these in place of the bytes.
  std::string document = WriteScriptDocument(script.get(), filer->Payloads);
  std::fwrite(document.data(), 1, document.size(), stdout);
  // Write errors on buffered standard output may only show at the flush, so its result decides the
  // exit status.
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

}  // namespace xpack
