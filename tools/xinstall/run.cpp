// xinstall run: installs packages on this machine as the wizard's run would, without a window.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "app/console.h"
#include "framework/errors.h"
#include "framework/strutil.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"
#include "persistence/streams.h"
#include "platform/console.h"
#include "platform/files.h"

namespace xinstall {

const char kRunUsage[] =
    "  xinstall run PACKAGE [PACKAGE...] [--lang ID] [--folder DIR] [--group NAME]\n"
    "               [--components N,N...] [--yes] [--complete-registration] [--no-journal]\n"
    "      installs the packages (install scripts built by xpack) on this machine: the first\n"
    "      package is the script, the items of the others are appended to it; progress and\n"
    "      questions on standard error\n"
    "      --lang ID        the language (9 English, 7 German, 1050 Croatian; default 9)\n"
    "      --folder DIR     the install folder (default: the folder of an installation found\n"
    "                       by the script's version searches, else its default folder)\n"
    "      --group NAME     the Start-menu group (default: the script's default group)\n"
    "      --components N,N the components selected besides component 0\n"
    "      --yes            every question is answered with its default button\n"
    "      --complete-registration\n"
    "                       an earlier run of the product that was cut off is completed:\n"
    "                       registered with what it had installed (default: rolled back)\n"
    "      --no-journal     the run keeps no journal (measurements only: a run cut off then\n"
    "                       leaves what it had made)\n";

namespace {

constexpr uint32_t kDefaultLanguage = 9;
const std::vector<std::string_view> kRunSwitches = {
    "--lang", "--folder", "--group", "--components", "--yes", "--complete-registration",
    "--no-journal"};

struct TRunOptions {
  std::vector<std::string> packages;
  uint32_t language = kDefaultLanguage;
  std::optional<std::string> folder, group;
  std::vector<uint8_t> components;
  bool yes = false;
  bool completeRegistration = false;
  bool journal = true;
};

// Parses the command line into Options; answers kExitOk or the usage error's status.
int ParseRunArgs(const TArgs& args, TRunOptions& Options) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i], value;
    if (a == "--yes" || a == "--complete-registration" || a == "--no-journal") {
      if (a == "--yes") Options.yes = true;
      if (a == "--complete-registration") Options.completeRegistration = true;
      if (a == "--no-journal") Options.journal = false;
      continue;
    }
    const bool takesValue =
        a == "--lang" || a == "--folder" || a == "--group" || a == "--components";
    if (takesValue) {
      if (i + 1 >= args.size()) return UsageError("run", a + " needs a value");
      value = args[++i];
    } else if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
      value = a.substr(a.find('=') + 1);
      a = a.substr(0, a.find('='));
      if (a != "--lang" && a != "--folder" && a != "--group" && a != "--components")
        return UnknownOption("run", a, kRunSwitches);
    } else if (a.rfind("--", 0) == 0) {
      return UnknownOption("run", a, kRunSwitches);
    } else {
      Options.packages.push_back(a);
      continue;
    }
    if (a == "--lang") {
      std::optional<int64_t> id = ParseInt64(value);
      if (!id || *id <= 0 || *id > 0xFFFF)
        return UsageError("run",
                          "--lang needs a language id such as 9, 7 or 1050, not \"" + value + "\"");
      Options.language = static_cast<uint32_t>(*id);
    } else if (a == "--folder") {
      if (value.empty()) return UsageError("run", "--folder needs a folder");
      Options.folder = value;
    } else if (a == "--group") {
      Options.group = value;
    } else {
      size_t start = 0;
      for (;;) {
        size_t comma = value.find(',', start);
        std::string part(Trim(value.substr(start, comma - start)));
        std::optional<int64_t> n = ParseInt64(part);
        if (!n || *n < 0 || *n > 255)
          return UsageError("run",
                            "--components needs numbers from 0 to 255, not \"" + part + "\"");
        Options.components.push_back(static_cast<uint8_t>(*n));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  if (Options.packages.empty()) return UsageError("run", "no package given");
  return kExitOk;
}

// Loads Package into Script; on failure prints why and answers false.
bool LoadPackage(const std::string& Package, TXInstall& Script) {
  ClearError();
  auto file = New<TFileStream>();
  if (!file->Open(Package, TFileMode::fmOpenRead)) {
    std::fprintf(stderr, "xinstall: run: %s: cannot be opened: %s\n", Package.c_str(),
                 file->LastErrorText().c_str());
    return false;
  }
  if (!LoadInstallScript(file.get(), &Script)) {
    std::fprintf(stderr, "xinstall: run: %s: the package %s\n", Package.c_str(),
                 ErrorReason().c_str());
    return false;
  }
  return true;
}

// The session as the wizard leaves it when the Start page is left: folders, group, desktop
// shortcut choice and components. False (with the reason printed) when no folder is known.
bool PrepareSession(TXInstall& Script, const TRunOptions& Options) {
  TXInstallSession& session = InstallSession();
  session.Reset();
  session.LanguageID = static_cast<int32_t>(Options.language);
  Script.SearchInstalledVersions();
  if (Options.folder) {
    session.InstallFolder =
        WithTrailingDelimiter(std::filesystem::absolute(*Options.folder).lexically_normal().string());
  } else if (!session.ReinstallFolder.empty()) {
    session.InstallFolder = WithTrailingDelimiter(session.ReinstallFolder);
  } else if (!Script.DefaultFolderName.empty()) {
    session.InstallFolder = WithTrailingDelimiter(ExpandMacros(Script.DefaultFolderName));
  } else {
    std::fprintf(stderr,
                 "xinstall: run: the package names no default folder and no installation was "
                 "found; give one with --folder\n");
    return false;
  }
  session.GroupName = Options.group.value_or(Script.DefaultGroupName);
  if (!Script.DefaultGroupName.empty())
    session.CreateDesktopIcons = Script.optShowCreateDesktopShortcut;
  for (uint8_t component : Options.components) session.SelectedComponents.set(component);
  return true;
}

}  // namespace

int Run(const TArgs& args) {
  TRunOptions options;
  if (int status = ParseRunArgs(args, options); status != kExitOk) return status;

  RegisterInstallClasses();
  InitMacroProviders();
  TXToolLanguage language;
  if (!language.Select(options.language))
    return UsageError("run", "no language " + std::to_string(options.language) +
                                 " (offered: " + language.Offered() + ")");

  TXOwn<TXInstall> script = New<TXInstall>();
  if (!LoadPackage(options.packages[0], *script)) return kExitFailure;
  for (size_t i = 1; i < options.packages.size(); ++i) {
    TXOwn<TXInstall> more = New<TXInstall>();
    if (!LoadPackage(options.packages[i], *more)) return kExitFailure;
    while (more->Items->Count() > 0) script->Items->Add(more->Items->Extract(0));
  }
  script->Categorize();
  TXConsoleProgress progress(platform::StderrIsTerminal());
  // A run or removal of this product that was cut off is finished first, before the version
  // searches look for an installation (the product is found by its log titles).
  InstallSession().Reset();
  TXRecoveryReport recovered = RecoverInterrupted(
      ProductKeys(*script),
      options.completeRegistration ? TXRecoverMode::CompleteRegistration : TXRecoverMode::Rollback,
      progress.Callback());
  progress.EndLine();
  for (const std::string& line : recovered.Lines) std::fprintf(stderr, "%s\n", line.c_str());
  if (!PrepareSession(*script, options)) return kExitFailure;
  script->Categorize();

  LoadScriptedAnswers();
  TXMessageBoxHandler previous =
      SetMessageBoxHandler(InstallQuestionHandler(options.yes, &progress));
  TXInputQueryHandler previousQuery;
  if (options.yes) {
    // A new name cannot be chosen for the user: the rename is given up, the file left alone.
    previousQuery =
        SetInputQueryHandler([](const std::string&, const std::string& Prompt, std::string&) {
          std::fprintf(stderr, "%s\n> (--yes: no new name)\n", Prompt.c_str());
          return false;
        });
  }

  std::fprintf(stderr, "Installing into %s\n", InstallSession().InstallFolder.c_str());
  bool done = false;
  TXRunOptions runOptions;
  runOptions.Journal = options.journal;
  TXRunReport report;
  try {
    done = RunInstall(*script, progress.Callback(), runOptions, &report);
  } catch (...) {
    progress.EndLine();
    SetMessageBoxHandler(previous);
    if (options.yes) SetInputQueryHandler(previousQuery);
    throw;
  }
  progress.EndLine();
  SetMessageBoxHandler(previous);
  if (options.yes) SetInputQueryHandler(previousQuery);
  if (!done) {
    switch (report.End) {
      case TXRunEnd::DiskFull:
      case TXRunEnd::JournalFailed:
        std::fprintf(stderr, "xinstall: run: %s: %s (%s); the installation was rolled back\n",
                     report.Path.c_str(),
                     report.End == TXRunEnd::DiskFull ? "the disk is full"
                                                      : "the run's journal cannot be written",
                     platform::SystemErrorMessage(report.Errno).c_str());
        break;
      case TXRunEnd::AppRunning:
        std::fprintf(stderr,
                     "xinstall: run: a running application was not closed; nothing was "
                     "installed\n");
        break;
      default:
        std::fprintf(stderr,
                     "xinstall: run: the installation was stopped by an item that failed\n");
        break;
    }
    return kExitFailure;
  }
  std::fprintf(stderr, "Installed into %s\n", InstallSession().InstallFolder.c_str());
  return kExitOk;
}

}  // namespace xinstall
