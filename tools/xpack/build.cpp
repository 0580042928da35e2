// xpack build: an install package from a script document and a payload folder.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "framework/errors.h"
#include "install/script.h"
#include "package.h"
#include "persistence/streams.h"

namespace xpack {

// The help text for build; SCRIPT.xml and -o PACKAGE are required and the bracketed switches are
// optional, as ParseArgs checks.
const char kBuildUsage[] =
    "  xpack build SCRIPT.xml -o PACKAGE [--payload DIR] [--strict]\n"
    "      writes the install package of the script document SCRIPT.xml to PACKAGE; file items\n"
    "      and the top image name their files relative to DIR (default: the script's folder);\n"
    "      every fault of the document is reported, warnings too (--strict: as faults)\n";

namespace {

namespace fs = std::filesystem;

// The command line as parsed: an empty payload means the folder of the script, and strict turns
// every warning of the document into a failure.
struct TBuildArgs {
  std::string script;
  std::string output;
  std::string payload;
  bool strict = false;
};

// Answers an exit status for a usage error, or -1 when Args are complete.
int ParseArgs(const TArgs& args, TBuildArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each of these switches takes the next argument as its value; when one is given twice, the
    // later value wins.
    if (a == "-o" || a == "--output" || a == "--payload") {
      if (i + 1 >= args.size()) return UsageError("build", a + " needs a value");
      (a == "--payload" ? out->payload : out->output) = args[++i];
    } else if (a == "--strict") {
      out->strict = true;
    } else if (!a.empty() && a[0] == '-') {
      // Any other argument starting with '-' is refused, a lone "-" too. The first plain argument
      // is the script, and a second one is a usage error.
      return UnknownOption("build", a, {"-o", "--output", "--payload", "--strict"});
    } else if (out->script.empty()) {
      out->script = a;
    } else {
      return UsageError("build", "more than one SCRIPT given");
    }
  }
  if (out->script.empty()) return UsageError("build", "no SCRIPT given");
  if (out->output.empty()) return UsageError("build", "no PACKAGE given (-o PACKAGE)");
  return -1;
}

// Prints one build problem to standard error and answers kExitFailure, so a caller can return it
// directly.
int Failed(const std::string& problem) {
  std::fprintf(stderr, "xpack: build: %s\n", problem.c_str());
  return kExitFailure;
}

// Answers kExitOk so that it can stand beside Failed in one conditional expression; the answer is
// ignored there.
int Warned(const std::string& problem) {
  std::fprintf(stderr, "xpack: build: warning: %s\n", problem.c_str());
  return kExitOk;
}

// Describes the framework's last error, for example "error 5: text", or only "error 5" when the
// error has no text.
std::string ErrorDescription() {
  std::string text = "error " + std::to_string(GetErrorCode());
  if (!GetErrorText().empty()) text += ": " + GetErrorText();
  return text;
}

}  // namespace

int Build(const TArgs& args) {
  TBuildArgs a;
  // ParseArgs answers -1 when the command line is complete; any other value is the exit status of
  // a usage error.
  if (int status = ParseArgs(args, &a); status >= 0) return status;

  std::ifstream in(a.script, std::ios::binary);
  if (!in) return Failed(a.script + ": cannot be read (" + std::strerror(errno) + ")");
  std::ostringstream text;
  text << in.rdbuf();
  // Checking bad() after the whole file was copied into text catches a read that failed midway.
  if (in.bad()) return Failed(a.script + ": cannot be read (" + std::strerror(errno) + ")");
  fs::path payloadFolder =
      a.payload.empty() ? fs::path(a.script).parent_path() : fs::path(a.payload);
  // A script named without a folder, such as "pkg.xml", has an empty parent path, which becomes
  // the current folder.
  if (payloadFolder.empty()) payloadFolder = ".";

  auto script = New<TXInstall>();
  TBuildPlan plan;
  try {
    ReadScriptDocument(text.str(), a.script, payloadFolder, script.get(), &plan);
  } catch (const EScriptDocumentError& e) {
    // ReadScriptDocument stores the warnings in the plan before it throws, so they are printed
    // after the faults here too.
    for (const std::string& message : e.Messages) Failed(message);
    for (const std::string& warning : plan.Warnings)
      a.strict ? Failed(warning) : Warned(warning);
    return kExitFailure;
  }
  for (const std::string& warning : plan.Warnings) a.strict ? Failed(warning) : Warned(warning);
  // With --strict every warning was printed as a failure above, and the build then stops before
  // anything is written.
  if (a.strict && !plan.Warnings.empty()) return kExitFailure;
  if (!plan.TopImage.empty() && !script->Design->TopImage->LoadFromFile(plan.TopImage.string()))
    return Failed(plan.TopImage.string() + ": cannot be read (" +
                  script->Design->TopImage->DataStream->LastErrorText() + ")");

  // The package appears under its name only when it is complete.
  const std::string part = a.output + ".part";
  // The package is written to PACKAGE.part with exclusive sharing, and it is renamed to PACKAGE
  // only after the save and the close both succeed.
  auto target = New<TFileStream>();
  if (!target->Open(part, TFileMode::fmCreate, platform::FileShare::Exclusive))
    return Failed(part + ": " + target->LastErrorText());
  auto filer = New<TXPackFiler>();
  filer->Plan = &plan;
  filer->Prepare(script.get(), 0, {});
  // Clearing the error first lets ErrorDescription name the error of this save and not an earlier
  // one.
  ClearError();
  bool ok = filer->SaveToStream(target.get());
  std::string problem = ok ? std::string() : ErrorDescription();
  // Close runs even when the save failed, so the handle is released before the partial file is
  // removed.
  ok = target->Close() && ok;
  std::error_code ec;
  if (ok) fs::rename(part, a.output, ec);
  // On any failure the partial file is removed. The save's error is reported when there is one,
  // otherwise the rename's.
  if (!ok || ec) {
    fs::remove(part, ec);
    return Failed(a.output + ": cannot be written (" + (problem.empty() ? ec.message() : problem) +
                  ")");
  }
  return kExitOk;
}

}  // namespace xpack
