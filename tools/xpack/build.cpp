// xpack build: an install package from a script document and a payload folder.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands.h"
#include "framework/errors.h"
#include "install/script.h"
#include "package.h"
#include "persistence/streams.h"

namespace xpack {

const char kBuildUsage[] =
    "  xpack build SCRIPT.xml -o PACKAGE [--payload DIR]\n"
    "      writes the install package of the script document SCRIPT.xml to PACKAGE; file items\n"
    "      and the top image name their files relative to DIR (default: the script's folder)\n";

namespace {

namespace fs = std::filesystem;

struct TBuildArgs {
  std::string script;
  std::string output;
  std::string payload;
};

// Answers an exit status for a usage error, or -1 when Args are complete.
int ParseArgs(const TArgs& args, TBuildArgs* out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-o" || a == "--output" || a == "--payload") {
      if (i + 1 >= args.size()) return UsageError("build", a + " needs a value");
      (a == "--payload" ? out->payload : out->output) = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      return UsageError("build", "unknown option \"" + a + "\"");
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

int Failed(const std::string& problem) {
  std::fprintf(stderr, "xpack: build: %s\n", problem.c_str());
  return kExitFailure;
}

std::string ErrorDescription() {
  std::string text = "error " + std::to_string(GetErrorCode());
  if (!GetErrorText().empty()) text += ": " + GetErrorText();
  return text;
}

}  // namespace

int Build(const TArgs& args) {
  TBuildArgs a;
  if (int status = ParseArgs(args, &a); status >= 0) return status;

  std::ifstream in(a.script, std::ios::binary);
  if (!in) return Failed(a.script + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  fs::path payloadFolder =
      a.payload.empty() ? fs::path(a.script).parent_path() : fs::path(a.payload);
  if (payloadFolder.empty()) payloadFolder = ".";

  auto script = New<TXInstall>();
  TBuildPlan plan;
  try {
    ReadScriptDocument(text.str(), a.script, payloadFolder, script.get(), &plan);
  } catch (const EScriptDocumentError& e) {
    return Failed(e.what());
  }
  if (!plan.TopImage.empty() && !script->Design->TopImage->LoadFromFile(plan.TopImage.string()))
    return Failed(plan.TopImage.string() + ": cannot be read");

  // The package appears under its name only when it is complete.
  const std::string part = a.output + ".part";
  auto target = New<TFileStream>();
  if (!target->Open(part, TFileMode::fmCreate, platform::FileShare::Exclusive))
    return Failed(part + ": " + target->LastErrorText());
  auto filer = New<TXPackFiler>();
  filer->Plan = &plan;
  filer->Prepare(script.get(), 0, {});
  ClearError();
  bool ok = filer->SaveToStream(target.get());
  std::string problem = ok ? std::string() : ErrorDescription();
  ok = target->Close() && ok;
  std::error_code ec;
  if (ok) fs::rename(part, a.output, ec);
  if (!ok || ec) {
    fs::remove(part, ec);
    return Failed(a.output + ": cannot be written (" + (problem.empty() ? ec.message() : problem) +
                  ")");
  }
  return kExitOk;
}

}  // namespace xpack
