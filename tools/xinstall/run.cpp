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
#include "install/installation.h"
#include "install/installfolder.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"
#include "persistence/streams.h"
#include "platform/console.h"
#include "platform/files.h"
#include "wizard/choices.h"
#include "wizard/engine.h"

namespace xinstall {

const char kRunUsage[] =
    "  xinstall run PACKAGE [PACKAGE...] [--lang ID] [--folder DIR] [--group NAME]\n"
    "               [--components N,N...] [--desktop-icons | --no-desktop-icons] [--yes]\n"
    "               [--complete-registration] [--no-journal] [--allow-downgrade]\n"
    "      installs the packages (install scripts built by xpack) on this machine: the first\n"
    "      package is the script, the items of the others are appended to it; progress and\n"
    "      questions on standard error\n"
    "      --lang ID        the language (9 English, 7 German, 1050 Croatian; default 9)\n"
    "      --folder DIR     the install folder (default: the folder of an installation found\n"
    "                       by the script's version searches, else its default folder); \"/\",\n"
    "                       the home folder, system folders and folders of other users or\n"
    "                       writable by them are refused (exit status 2)\n"
    "      --group NAME     the Start-menu group (default: the script's default group)\n"
    "      --components N,N the components selected besides the defaults (every application\n"
    "                       and its components of the language); a number the packages do\n"
    "                       not have is refused (exit status 2) before anything changes\n"
    "      --desktop-icons, --no-desktop-icons\n"
    "                       make the desktop shortcut or not (default: as the script offers)\n"
    "      --yes            every question is answered with its default button\n"
    "      --complete-registration\n"
    "                       an earlier run of the product that was cut off is completed:\n"
    "                       registered with what it had installed (default: rolled back)\n"
    "      --no-journal     the run keeps no journal (measurements only: a run cut off then\n"
    "                       leaves what it had made)\n"
    "      --allow-downgrade\n"
    "                       the product may replace a newer installed version of itself\n"
    "                       (without it such a run changes nothing and exits with 3)\n"
    "      SIGTERM, SIGINT or SIGHUP stop the run before its next item; what it changed is put\n"
    "      back and it exits with 128 + the signal (143 for SIGTERM)\n";

namespace {

constexpr uint32_t kDefaultLanguage = 9;
const std::vector<std::string_view> kRunSwitches = {
    "--lang", "--folder", "--group", "--components", "--desktop-icons", "--no-desktop-icons",
    "--yes", "--complete-registration", "--no-journal", "--allow-downgrade"};

struct TRunOptions {
  std::vector<std::string> packages;
  uint32_t language = kDefaultLanguage;
  std::optional<std::string> folder, group;
  std::vector<uint8_t> components;
  std::optional<bool> desktopIcons;
  bool yes = false;
  bool completeRegistration = false;
  bool journal = true;
  bool allowDowngrade = false;
};

// The exit status of a run declined because a newer version of the product is installed.
constexpr int kExitDeclined = 3;

// Parses the command line into Options; answers kExitOk or the usage error's status.
int ParseRunArgs(const TArgs& args, TRunOptions& Options) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i], value;
    if (a == "--desktop-icons" || a == "--no-desktop-icons") {
      Options.desktopIcons = a == "--desktop-icons";
      continue;
    }
    if (a == "--yes" || a == "--complete-registration" || a == "--no-journal" ||
        a == "--allow-downgrade") {
      if (a == "--yes") Options.yes = true;
      if (a == "--allow-downgrade") Options.allowDowngrade = true;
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

// The --folder text as a full path (relative to the current folder), normalised.
std::string AbsoluteFolder(const std::string& Folder) {
  return std::filesystem::absolute(Folder).lexically_normal().string();
}

// kExitOk when the folder rule (install/installfolder.h) accepts Folder; else prints the
// reason and answers kExitUsage.
int RefuseFolder(const std::string& Folder, const TRunOptions& Options) {
  const std::optional<std::string> refusal = InstallFolderRefusal(Folder);
  if (!refusal) return kExitOk;
  std::fprintf(stderr, "xinstall: run: %s%s\n", Options.folder ? "--folder: " : "",
               refusal->c_str());
  if (!Options.folder) std::fprintf(stderr, "xinstall: run: give another folder with --folder\n");
  return kExitUsage;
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
  // The payloads stay in the package and are read as the run writes them.
  std::shared_ptr<TStream> package(std::move(file));
  if (!LoadInstallScriptDeferred(package, &Script)) {
    std::fprintf(stderr, "xinstall: run: %s: the package %s\n", Package.c_str(),
                 ErrorReason().c_str());
    return false;
  }
  return true;
}

// The session as the wizard leaves it when the Start page is left: the choices of the command
// line applied to the script's proposals (wizard/choices.h, as Install --silent does). False
// (with the reason printed) for a component the packages do not have, a folder the rule
// refuses, or no folder at all.
bool PrepareSession(TXInstall& Script, const TRunOptions& Options, int& Status) {
  TXInstallSession& session = InstallSession();
  session.Reset();
  session.LanguageID = static_cast<int32_t>(Options.language);
  Script.SearchInstalledVersions();
  TXChoiceRequest request;
  request.Components = Options.components;
  request.Folder = Options.folder;
  request.Group = Options.group;
  request.DesktopIcons = Options.desktopIcons;
  Status = kExitUsage;
  auto titles = ApplyChoices(Script, request, session);
  if (!titles) {
    std::fprintf(stderr, "xinstall: run: %s\n", titles.error().Text.c_str());
    if (titles.error().Kind == TXChoiceRefusal::ProposedFolder)
      std::fprintf(stderr, "xinstall: run: give another folder with --folder\n");
    return false;
  }
  if (session.InstallFolder.empty()) {
    Status = kExitFailure;
    std::fprintf(stderr,
                 "xinstall: run: the package names no default folder and no installation was "
                 "found; give one with --folder\n");
    return false;
  }
  const std::string title = Script.AppItems->Count() > 0 ? Script.AppItems->Items(0)->Title : "";
  std::fprintf(stderr, "%s\n",
               SummaryOneLine(StartSummary(&Script, session, *titles, title)).c_str());
  return true;
}

}  // namespace

int Run(const TArgs& args) {
  // First, before any thread starts: a termination signal stops the run, which rolls back.
  TXStopOnSignals stop;
  TRunOptions options;
  if (int status = ParseRunArgs(args, options); status != kExitOk) return status;

  RegisterInstallClasses();
  InitMacroProviders();
  TXToolLanguage language;
  if (!language.Select(options.language))
    return UsageError("run", "no language " + std::to_string(options.language) +
                                 " (offered: " + language.Offered() + ")");

  // The folder the window's Folder page would refuse is refused here too, before anything is
  // loaded or changed.
  if (options.folder) {
    if (int status = RefuseFolder(AbsoluteFolder(*options.folder), options); status != kExitOk)
      return status;
  }

  TXOwn<TXInstall> script = New<TXInstall>();
  if (!LoadPackage(options.packages[0], *script)) return kExitFailure;
  for (size_t i = 1; i < options.packages.size(); ++i) {
    TXOwn<TXInstall> more = New<TXInstall>();
    if (!LoadPackage(options.packages[i], *more)) return kExitFailure;
    while (more->Items->Count() > 0) script->Items->Add(more->Items->Extract(0));
  }
  script->Categorize();
  // The components asked for are checked as soon as the script is known, before anything
  // changes (PrepareSession checks them again with the rest of the choices).
  {
    std::string error;
    if (!CheckComponents(*script, static_cast<int32_t>(options.language), options.components,
                         &error)) {
      std::fprintf(stderr, "xinstall: run: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  TXConsoleProgress progress(platform::StderrIsTerminal());
  TXConsoleRunFace face(&progress);
  // A run or removal of this product that was cut off is finished first, before the version
  // searches look for an installation (the product is found by its log titles) and before the
  // downgrade rule reads the installed version: an upgrade cut off midway is rolled back even
  // when this package is refused.
  InstallSession().Reset();
  TXRecoveryReport recovered = PrepareInstallation(
      *script,
      options.completeRegistration ? TXRecoverMode::CompleteRegistration : TXRecoverMode::Rollback,
      progress.Callback());
  progress.EndLine();
  for (const std::string& line : recovered.Lines) face.Notice(line);
  {
    int status = kExitOk;
    if (!PrepareSession(*script, options, status)) return status;
  }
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
  // A newer installed version of the product is replaced only when asked for; the run changes
  // nothing otherwise.
  TXInstallPolicy policy;
  policy.Downgrade = options.allowDowngrade ? TXDowngradePolicy::Allow : TXDowngradePolicy::Refuse;
  policy.Run.Journal = options.journal;
  policy.Run.Face = &face;
  TXInstallOutcome outcome;
  try {
    outcome = CarryOutInstallation(*script, policy, progress.Callback());
  } catch (...) {
    progress.EndLine();
    SetMessageBoxHandler(previous);
    if (options.yes) SetInputQueryHandler(previousQuery);
    throw;
  }
  progress.EndLine();
  SetMessageBoxHandler(previous);
  if (options.yes) SetInputQueryHandler(previousQuery);
  switch (outcome.End) {
    case TXInstallEnd::Installed:
      if (outcome.Downgrade)
        std::fprintf(stderr, "%s --allow-downgrade: it was replaced\n",
                     outcome.Downgrade->Text().c_str());
      break;
    case TXInstallEnd::DowngradeDeclined:
      std::fprintf(stderr,
                   "xinstall: run: %s Nothing was installed (--allow-downgrade installs the "
                   "older version)\n",
                   outcome.Downgrade->Text().c_str());
      return kExitDeclined;
    case TXInstallEnd::Stopped:
      std::fprintf(stderr, "xinstall: run: %s\n", outcome.Text().c_str());
      return TXStopOnSignals::ExitStatusOf(outcome.Report.StopCause);
    case TXInstallEnd::AppRunning:
    case TXInstallEnd::Failed:
      // The same rule and words as the setup program's.
      std::fprintf(stderr, "xinstall: run: %s\n", outcome.Text().c_str());
      return kExitFailure;
  }
  std::fprintf(stderr, "Installed into %s\n", InstallSession().InstallFolder.c_str());
  return kExitOk;
}

}  // namespace xinstall
