/*
 * Drives one run of the install wizard: it loads an install script from a stream, gives the
 * session its Typical choices, decides which option pages show, applies command-line choices, runs
 * the installation and its finish actions, and handles the self-update restart. The script
 * (Install), the session reached through InstallSession() and SelectedItems are shared by every
 * step. LoadInstall replaces the script, while MergeInstall adds to it and reselects only the
 * components. Restart copies a newer setup program beside the running one and starts it with
 * -mode, -lg and -d arguments, which ReadCommandLine reads back in the new process. Every use of
 * the platform for starting, opening and locating programs goes through the System hooks.
 */
#include "wizard/engine.h"
#include "wizard/update.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "framework/errors.h"
#include "framework/eventlog.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "install/installfiler.h"
#include "install/installfolder.h"
#include "install/items.h"
#include "install/journal.h"
#include "install/macros.h"
#include "wizard/choices.h"
#include "install/run.h"
#include "install/uninstall.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "net/reply.h"
#include "persistence/streams.h"
#include "platform/files.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/shellexec.h"
#include "tasks/future.h"
#include "wizard/installpages.h"

X_CLASS_IMPL(TXInstallWizardEngine);

namespace fs = std::filesystem;

namespace {

// Empty when the path ends in a separator, because filename() of "/a/b/" is empty; callers treat
// that as no name.
std::string NameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

// Whether something (a file, a folder, a link, even a dangling one) has that name.
bool NameTaken(const std::string& path) {
  // symlink_status does not follow a link, so a dangling link counts as taken. An error other than
  // not-found gives type none, so a path that cannot be examined also counts as taken.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The folder of a path with links and ".." resolved; empty when it cannot be resolved.
fs::path CanonicalFolderOf(const std::string& path) {
  // An empty parent means the current folder. canonical fails on a folder that does not exist, and
  // that failure gives the empty path callers refuse.
  const std::string folder = ParentFolder(path);
  std::error_code ec;
  fs::path resolved = fs::canonical(folder.empty() ? "." : folder, ec);
  return ec ? fs::path() : resolved;
}

// A language id from the command line: a decimal number 1..65535, else 9.
int32_t ParseLanguage(const std::string& text) {
  // The five-digit cap keeps stoi from overflowing. "1033" gives 1033, while "70000" passes the
  // cap but is above 0xFFFF and gives 9; "0" and "" also give 9.
  if (text.empty() || text.size() > 5 || !AllDigits(text)) return 9;
  const int value = std::stoi(text);
  return value >= 1 && value <= 0xFFFF ? value : 9;
}

// Whether text still holds a path macro such as "<install>".
bool HasMacro(const std::string& text) {
  // The '>' must follow the '<': "<install>/x" matches, but "a>b<" does not.
  const size_t open = text.find('<');
  return open != std::string::npos && text.find('>', open) != std::string::npos;
}

// Reads the whole stream from its start and leaves its position at the end. It answers "" for a
// null stream, a failed seek, a size of zero or less, or a failed read.
std::string StreamBytes(TStream* stream) {
  std::string bytes;
  if (!stream || !stream->SetPosition(0)) return bytes;
  const int64_t size = stream->Size();
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  if (!stream->ReadBuffer(bytes.data(), size)) bytes.clear();
  return bytes;
}

}  // namespace

std::string VersionText(const FileVersion& Version) {
  const uint32_t parts[] = {Version.Major, Version.Minor, Version.Release, Version.Build};
  int count = 4;
  while (count > 2 && parts[count - 1] == 0) --count;
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "." : "") + std::to_string(parts[i]);
  return text;
}

namespace {

// AcceptOfferedSetup once the offered program's version note is read (Offered null: none).
bool AcceptOfferedVersion(const FileVersion* Offered, const std::string& RunningVersion,
                          std::string* Why) {
  if (!Offered) {
    *Why = "the offered setup carries no version, so it cannot be told newer than this one, " +
           RunningVersion;
    return false;
  }
  const FileVersion running = FileVersion::FromText(RunningVersion);
  // Only a strictly newer offer passes, so an offer equal to the running version is refused as
  // well.
  if (CompareVersions(*Offered, running) <= 0) {
    *Why = "the offered setup " + VersionText(*Offered) + " is not newer than this one, " +
           RunningVersion;
    return false;
  }
  return true;
}

}  // namespace

// The in-memory form of the version check: it reads the version note out of the program's bytes,
// then applies the same rule as AcceptsSetup.
bool AcceptOfferedSetup(std::string_view ProgramBytes, const std::string& RunningVersion,
                        std::string* Why) {
  FileVersion offered;
  const bool found = platform::ReadVersionOfBytes(ProgramBytes, &offered.Major, &offered.Minor,
                                                  &offered.Release, &offered.Build);
  return AcceptOfferedVersion(found ? &offered : nullptr, RunningVersion, Why);
}

// The engine reaches the platform only through these hooks. ReadCommandLine, Restart and
// RunFinishActions test a hook for emptiness before calling it.
TXWizardSystem TXWizardSystem::Default() {
  TXWizardSystem s;
  // The file the user started: for the one-file program the file, not its unpacked program.
  s.ProgramPath = [] { return platform::SetupProgramFile(); };
  // The child is handed to ReapInBackground instead of being waited for, so the caller returns as
  // soon as the process has started.
  s.StartProcess = [](const std::vector<std::string>& argv) {
    int pid = 0;
    if (!platform::StartProgramArgs(argv, "", &pid)) return false;
    platform::ReapInBackground(pid);
    return true;
  };
  s.Shell = [](const std::string& verb, const std::string& target) {
    return platform::ShellExecute(verb, target, "", "");
  };
  s.OpenAddress = [](const std::string& address) { return platform::OpenAddress(address); };
  return s;
}

// ---------------------------------------------------------------------------------------------

TXInstallWizardEngine::~TXInstallWizardEngine() = default;

// A fresh engine is Typical with Cancel allowed until ReadCommandLine or the pages change that.
void TXInstallWizardEngine::Init() {
  inherited::Init();
  SelectedItems = New<TStringList>();
  Params = std::make_unique<TQvParams>();
  Install = New<TXInstall>();
  System = TXWizardSystem::Default();
  Typical = true;
  CancelAllowed = true;
  TitleColor = 0;
  TitleFontSize = 16;
}

void TXInstallWizardEngine::BeforeDestruction() {
  // The page machine goes first, while the engine can still drop its queued messages.
  ViewGear.reset();
  Images = nullptr;
  MainView = nullptr;
  inherited::BeforeDestruction();
}

void TXInstallWizardEngine::SetLgID(int32_t Value) {
  InstallSession().LanguageID = Value;
}

// Brings the engine back to its state before any load, including a new empty script and a reset
// session. The TXInstallInitAspect notification goes out last, so observers see the cleared state.
void TXInstallWizardEngine::Reset() {
  Install = New<TXInstall>();
  SelectedItems->ClearLines();
  InstallSession().Reset();
  CancelAllowed = true;
  AppSubtitle.clear();
  AppTitle.clear();
  FinishLink.clear();
  LaunchApp = false;
  OpenLink = true;
  FinishReached = false;
  LastInstall.reset();
  Release.reset();
  LastPackageVersion.clear();
  auto n = NewNotification<TXInstallInitAspect>(this);
  Notify(n.Get());
}

namespace {

// Why loading a package failed: the error record's code and text, or a word when there is none.
std::string LoadFaultText() {
  // A code of 0 means the loader recorded no error. Code 5 with text "x" gives "error 5 (x)".
  const int32_t code = GetErrorCode();
  if (code == 0) return "it is not install data";
  const std::string text = GetErrorText();
  return "error " + std::to_string(code) + (text.empty() ? "" : " (" + text + ")");
}

}  // namespace

namespace {

// A script from Stream; with Package (the same stream, shared) its file payloads stay there.
bool LoadScript(TStream* Stream, const std::shared_ptr<TStream>* Package, TXInstall* Script) {
  // Rewinds first, because the same stream may already have been read, for example by
  // AcceptsSetup. With Package the deferred loader receives the shared package instead of reading
  // the payloads now.
  if (!Stream || !Stream->SetPosition(0)) return false;
  return Package ? LoadInstallScriptDeferred(*Package, Script) : LoadInstallScript(Stream, Script);
}

}  // namespace

bool TXInstallWizardEngine::LoadInstall(TStream* Stream) {
  return LoadInstallFrom(Stream, nullptr);
}

// The package serves both as the stream to read and as the shared owner that the deferred loader
// receives.
bool TXInstallWizardEngine::LoadInstall(const std::shared_ptr<TStream>& Package) {
  return LoadInstallFrom(Package.get(), &Package);
}

bool TXInstallWizardEngine::MergeInstall(TStream* Stream) {
  return MergeInstallFrom(Stream, nullptr);
}

bool TXInstallWizardEngine::MergeInstall(const std::shared_ptr<TStream>& Package) {
  return MergeInstallFrom(Package.get(), &Package);
}

// The script is replaced before loading, so a failed load leaves an empty script rather than the
// old one. LoadFault holds the reason for a refusal or an exception; nothing is thrown.
bool TXInstallWizardEngine::LoadInstallFrom(TStream* Stream,
                                            const std::shared_ptr<TStream>* Package) {
  LoadFault.clear();
  Install = New<TXInstall>();
  try {
    ClearError();
    if (!LoadScript(Stream, Package, Install.get())) {
      LoadFault = LoadFaultText();
      return false;
    }
  } catch (...) {
    LoadFault = QvFuture::CurrentExceptionMessage();
    return false;
  }
  // The version of the first application, trimmed; "" when the package has no application.
  LastPackageVersion = Install->AppItems->Count() > 0
                           ? std::string(Trim(Install->AppItems->Items(0)->Version))
                           : std::string();
  // The Typical values of every choice (wizard/choices.h); the option pages start from them.
  Install->Categorize();
  ApplyDefaultChoices(*Install, InstallSession(), nullptr);
  return true;
}

// Unlike LoadInstallFrom, this keeps the current script and adds the other package's items to it.
// Only the components are chosen again, so the folder, group and shortcut choices stay as they
// were. A failure before the items move leaves Install unchanged.
bool TXInstallWizardEngine::MergeInstallFrom(TStream* Stream,
                                             const std::shared_ptr<TStream>* Package) {
  LoadFault.clear();
  try {
    ClearError();
    TXOwn<TXInstall> other = New<TXInstall>();
    if (!LoadScript(Stream, Package, other.get())) {
      LoadFault = LoadFaultText();
      return false;
    }
    LastPackageVersion = other->AppItems->Count() > 0
                             ? std::string(Trim(other->AppItems->Items(0)->Version))
                             : std::string();
    // The items change owner one by one: taken out of the other list, then added here.
    while (other->Items->Count() > 0) Install->Items->Add(other->Items->Extract(0));
    // Categorize runs again over the merged items before the default components are offered from
    // them.
    Install->Categorize();
    SelectDefaultComponents();
    return true;
  } catch (...) {
    LoadFault = QvFuture::CurrentExceptionMessage();
    return false;
  }
}

// Answers whether the launch file of an earlier installation, found by the script's version
// search, has exactly Version in all four parts. It writes the session's folder, group, selection
// and ReinstallFolder to do so, and any exception gives false.
bool TXInstallWizardEngine::IsInstalledVersion(TStream* Stream, const std::string& Version) {
  try {
    if (!Stream || !Stream->SetPosition(0)) return false;
    TXOwn<TXInstall> script = New<TXInstall>();
    // The search reads no payload: they stay where they are.
    auto unowned = std::shared_ptr<TStream>(std::shared_ptr<TStream>(), Stream);
    if (!LoadInstallScriptDeferred(unowned, script.get())) return false;
    TXInstallSession& session = InstallSession();
    session.InstallFolder = WithTrailingDelimiter(ExpandMacros(script->DefaultFolderName));
    session.GroupName = script->DefaultGroupName;
    // The selection is reset to component 0 alone before the search.
    session.SelectedComponents.reset();
    session.SelectedComponents.set(0);
    session.ReinstallFolder.clear();
    script->Categorize();
    script->SearchInstalledVersions();
    if (session.ReinstallFolder.empty() || script->AppItems->Count() == 0) return false;
    // The file name of the expanded launch path is looked up inside ReinstallFolder, not at the
    // launch path itself.
    const std::string launch = ExpandMacros(script->AppItems->Items(0)->Launch);
    const std::string name = NameOf(launch);
    if (name.empty()) return false;
    const FileVersion wanted = FileVersion::FromText(Version);
    FileVersion found;
    if (!platform::ReadFileVersion(WithTrailingDelimiter(session.ReinstallFolder) + name, &found.Major,
                                   &found.Minor, &found.Release, &found.Build))
      return false;
    return found.Major == wanted.Major && found.Minor == wanted.Minor &&
           found.Release == wanted.Release && found.Build == wanted.Build;
  } catch (...) {
    return false;
  }
}

// Only Components is set, so WriteSessionChoices leaves the folder, group and desktop choice as
// they are.
void TXInstallWizardEngine::SelectDefaultComponents() {
  TXInstallSession& session = InstallSession();
  const TXComponentChoice choice = TXComponentChoice::Offer(*Install, session.LanguageID);
  WriteSessionChoices({.Components = &choice}, session);
}

// Without requested choices there is nothing to apply, and the answer is true. A refusal leaves
// the session unchanged and only fills Error; on success the titles replace SelectedItems and the
// summary is logged as one line.
bool TXInstallWizardEngine::ApplyRequestedChoices(std::string* Error) {
  if (!RequestedChoices) return true;
  TXInstallSession& session = InstallSession();
  auto titles = ApplyChoices(*Install, *RequestedChoices, session);
  if (!titles) {
    if (Error) *Error = titles.error().Text;
    return false;
  }
  SelectedItems->ClearLines();
  for (const std::string& title : *titles) SelectedItems->Add(title);
  ReportEvent("choices", SummaryOneLine(StartSummary(Install.get(), session, *titles, AppTitle)));
  return true;
}

// Builds a fresh offer on each call from the current script and language.
bool TXInstallWizardEngine::HasComponentChoice() const {
  return TXComponentChoice::Offer(*Install, InstallSession().LanguageID).HasChoice();
}

bool TXInstallWizardEngine::HasFolderPage() const {
  return !Install->DefaultFolderName.empty();
}

bool TXInstallWizardEngine::HasGroupPage() const {
  return !Install->DefaultGroupName.empty();
}

// Answers the first option page after Page whose predicate holds, and spStart when there is none.
// This relies on spComponents < spFolder < spIcons. For example, from spComponents with no default
// folder but a default group, the answer is spIcons.
TSetupPageID TXInstallWizardEngine::NextOptionPage(TSetupPageID Page) const {
  struct TOptionPage {
    TSetupPageID id;
    bool (TXInstallWizardEngine::*shows)() const;
  };
  static constexpr TOptionPage kOrder[] = {
      {spComponents, &TXInstallWizardEngine::HasComponentChoice},
      {spFolder, &TXInstallWizardEngine::HasFolderPage},
      {spIcons, &TXInstallWizardEngine::HasGroupPage},
  };
  for (const TOptionPage& page : kOrder)
    if (page.id > Page && (this->*page.shows)()) return page.id;
  return spStart;
}

// "" while no script exists.
std::string TXInstallWizardEngine::ProposedFolder() const {
  if (!Install) return {};
  return DefaultInstallFolder(*Install, InstallSession());
}

void TXInstallWizardEngine::LocalizedValue(const std::string& Reply, const std::string& Tag,
                                           std::string& Value) const {
  const int32_t language = InstallSession().LanguageID;
  // A negative language id is passed on as 0.
  Value = ::LocalizedValue(Reply, Tag, static_cast<uint32_t>(language < 0 ? 0 : language));
}

std::string TXInstallWizardEngine::LocalizedValue(const std::string& Reply,
                                                  const std::string& Tag) const {
  std::string value;
  LocalizedValue(Reply, Tag, value);
  return value;
}

bool TXInstallWizardEngine::IsRestarted() const {
  return restarted_;
}

// Acts only on a command line that has "mode", which is the form Restart builds. "t" makes the run
// Typical and any other value does not, and a missing or bad "lg" falls back to 9.
void TXInstallWizardEngine::ReadCommandLine() {
  if (!Params || !Params->Exists("mode")) return;
  restarted_ = true;
  AutoNextPending = true;
  Typical = Params->Value("mode") == "t";
  InstallSession().LanguageID = ParseLanguage(Params->Value("lg"));
  if (!Params->Exists("d")) return;
  // Only the backup that a restart of this very program left beside it.
  const std::string backup = TQvParams::Dequote(Params->Value("d"));
  const std::string exe = System.ProgramPath ? System.ProgramPath() : std::string();
  if (exe.empty() || backup.empty()) return;
  const std::string prefix = NameOf(exe) + "_bkp";
  const std::string name = NameOf(backup);
  if (name.compare(0, prefix.size(), prefix) != 0 || !AllDigits(name.substr(prefix.size()))) return;
  const fs::path folder = CanonicalFolderOf(exe);
  if (folder.empty() || CanonicalFolderOf(backup) != folder) return;
  if (!platform::IsOwnRegularFile(backup)) return;
  platform::DeleteFile(backup);
}

// Both paths compare the offered version with SetupVersion. Only the in-memory path reads the
// whole stream, and it rewinds afterwards so a later LoadInstall starts at the beginning.
bool TXInstallWizardEngine::AcceptsSetup(TStream* Stream, std::string* Why) const {
  // A downloaded program is a file: only its headers and notes are read, not the whole program.
  if (auto* file = dynamic_cast<TFileStream*>(Stream); file && file->Handle() != platform::kNoFile) {
    FileVersion offered;
    const bool found = platform::ReadVersionOfHandle(file->Handle(), &offered.Major,
                                                     &offered.Minor, &offered.Release,
                                                     &offered.Build);
    return AcceptOfferedVersion(found ? &offered : nullptr, SetupVersion, Why);
  }
  const std::string bytes = StreamBytes(Stream);
  const bool accepted = AcceptOfferedSetup(bytes, SetupVersion, Why);
  if (Stream) Stream->SetPosition(0);
  return accepted;
}

// On every failure, RestartFault holds the reason and the answer is false. On success, the new
// program has been started and this one is asked to end.
bool TXInstallWizardEngine::Restart(TStream* Stream) {
  RestartFault.clear();
  auto fail = [this](std::string why) {
    RestartFault = std::move(why);
    return false;
  };
  // A restarted run refuses to update again, so one update cannot start another.
  if (IsRestarted())
    return fail("this setup was started by an update and does not update itself again");
  // The program is copied from the stream in pieces; its head tells what it is.
  std::string head(64, '\0');
  if (!Stream || !Stream->SetPosition(0) || Stream->Size() < static_cast<int64_t>(head.size()) ||
      !Stream->ReadBuffer(head.data(), static_cast<int64_t>(head.size())) ||
      !platform::IsNativeExecutable(head))
    return fail("the new setup program is not an executable of this platform");
  // copyProgram may run twice (beside the program, then in the private folder), so each attempt
  // rewinds the stream past the head already read.
  auto copyProgram = [Stream](const std::string& path) {
    return platform::WriteFileAtomicWith(
        path,
        [Stream](platform::FileHandle fd, unsigned*, platform::FileError* error) {
          // The stream adopts a duplicate of the descriptor, so closing its own copy leaves the
          // writer's descriptor open.
          const int own = ::dup(fd);
          if (own < 0) return platform::FailWith(error, errno);
          auto target = New<TFileStream>();
          target->Adopt(own, "");
          if (!Stream->SetPosition(0) || target->CopyFrom(Stream, -1) < 0)
            return platform::FailWith(error, EIO, "the new setup program cannot be copied");
          return true;
        },
        0755);
  };
  const std::string exe = System.ProgramPath ? System.ProgramPath() : std::string();
  // An absolute path is needed, because the backup link and the renamed copy are made beside it.
  if (exe.empty() || exe.front() != '/') return fail("the running program's path is unknown");

  // Beside the old program, with never a moment without one: the old one gets a second name,
  // the first free backup name (a hard link, which refuses a name that exists), then the new one
  // is renamed over the program's name in one step.
  std::string target = exe;
  std::string backup;
  std::string privateFolder;
  bool moved = LinkToFreeBackupName(exe, &backup);
  // When the link succeeds but the copy fails, the backup name is removed again, leaving only the
  // old program under its name.
  if (moved && !copyProgram(exe)) {
    ::unlink(backup.c_str());
    moved = false;
  }
  if (!moved) {
    // The program's folder is not ours to write: a private folder of our own instead.
    privateFolder = platform::MakePrivateFolder(platform::TempFolder(), "tervik-setup-");
    if (privateFolder.empty()) return fail("no folder can take the new setup program");
    target = privateFolder + "/" + NameOf(exe);
    if (!copyProgram(target)) {
      std::error_code ec;
      fs::remove_all(privateFolder, ec);
      return fail("the new setup program cannot be written");
    }
  }

  // These arguments match what ReadCommandLine parses: "-mode=t" means Typical, and "-d" is passed
  // only when a backup was made beside the program.
  std::vector<std::string> argv{target, std::string("-mode=") + (Typical ? "t" : "a"),
                                "-lg=" + std::to_string(InstallSession().LanguageID)};
  if (moved) argv.push_back("-d=" + backup);
  argv.insert(argv.end(), RestartArgs.begin(), RestartArgs.end());
  if (EventSinkActive()) ReportEvent("restart", platform::JoinCommandLine(argv));
  // When the start fails after the move, the backup is renamed over the program's name and the old
  // program comes back in one step.
  if (!System.StartProcess || !System.StartProcess(argv)) {
    // The old program comes back; nothing of the new one stays.
    if (moved) {
      ::rename(backup.c_str(), exe.c_str());
    } else {
      std::error_code ec;
      fs::remove_all(privateFolder, ec);
    }
    return fail("the new setup program cannot be started");
  }
  RequestTerminate();
  return true;
}

// Tries Exe_bkp, then Exe_bkp1 up to Exe_bkp99999. link fails with EEXIST on a name that is taken,
// which moves on to the next name; any other error, such as a folder that cannot be written, stops
// at once with false.
bool LinkToFreeBackupName(const std::string& Exe, std::string* Backup) {
  const std::string base = Exe + "_bkp";
  for (int i = 0; i < 100000; ++i) {
    std::string name = i == 0 ? base : base + std::to_string(i);
    if (::link(Exe.c_str(), name.c_str()) == 0) {
      *Backup = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Takes the same sequence of names as LinkToFreeBackupName but only tests them, so the name may be
// taken by the time it is used. It answers "" when all 100000 names are taken.
std::string BackupName(const std::string& Exe) {
  const std::string base = Exe + "_bkp";
  if (!NameTaken(base)) return base;
  for (int i = 1; i < 100000; ++i) {
    std::string name = base + std::to_string(i);
    if (!NameTaken(name)) return name;
  }
  return {};
}

// Runs only after the finish page was reached. The link opens only when it is a web address. The
// first application launches only when LaunchApp is set, the installation succeeded and the launch
// path is absolute and free of macros.
void TXInstallWizardEngine::RunFinishActions() {
  if (!FinishReached) return;
  if (OpenLink && platform::IsWebAddress(FinishLink) && System.OpenAddress)
    System.OpenAddress(FinishLink);
  if (!LaunchApp || !Installed() || Install->AppItems->Count() == 0) return;
  const TXUIAppItem* app = Install->AppItems->Items(0);
  const std::string file = TQvParams::Dequote(app->Launch);
  if (file.empty() || HasMacro(file) || file.front() != '/') return;
  const std::string verb = app->LaunchOperation.empty() ? "open" : app->LaunchOperation;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  const bool program = !ec && fs::is_regular_file(status) &&
                       (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
  // An executable regular file with the verb "open" (in any case) is started directly with its
  // split parameters. Anything else goes to the Shell hook with the verb and file only, without
  // LaunchParams.
  if (program && SameText(verb, "open")) {
    std::vector<std::string> argv{file};
    for (std::string& a : platform::SplitCommandLine(app->LaunchParams))
      argv.push_back(std::move(a));
    if (System.StartProcess) System.StartProcess(argv);
  } else if (System.Shell) {
    System.Shell(verb, file);
  }
}

bool TXInstallWizardEngine::RunInstallation(const TXProgressCallback& Progress, IXRunFace* Face) {
  // The front ends refuse such folders before; a folder may still have changed since, or come
  // from the script unseen (Typical).
  const std::string& folder = InstallSession().InstallFolder;
  // A setup with neither a chosen folder nor a default folder name installs no folder and is not
  // checked. An empty folder with a default name is still checked by the folder rule.
  if (!folder.empty() || !Install->DefaultFolderName.empty())
    if (std::optional<std::string> refusal = InstallFolderRefusal(folder))
      throw EXWizardError(*refusal);
  LastInstall.reset();
  // What a run of this product cut off earlier left behind goes first, so that the downgrade
  // rule and this run see the machine as it was before it.
  const TXRecoveryReport recovered = PrepareInstallation(*Install, TXRecoverMode::Rollback, {});
  if (Face)
    for (const std::string& line : recovered.Lines) Face->Notice(line);
  // Downgrade and the release's version go into the policy that CarryOutInstallation applies, and
  // Face receives the run's notices as well as the recovery lines above.
  TXInstallPolicy policy;
  policy.Downgrade = Downgrade;
  if (Release) policy.ReleaseVersion = Release->Version;
  policy.Run.Face = Face;
  LastInstall = CarryOutInstallation(*Install, policy, Progress);
  // What is installed now, so that a check for updates needs only the description and manifest.
  if (LastInstall->Succeeded()) RememberInstallOf(*this);
  return LastInstall->Succeeded();
}

void TXInstallWizardEngine::AddWork(const TXRef<TQvGuardian>& Guardian) {
  if (Guardian) work_.push_back(Guardian);
}

void TXInstallWizardEngine::RemoveWork(const TQvGuardian* Guardian) {
  // Entries are matched by pointer identity, so every reference to that guardian is dropped.
  std::erase_if(work_, [Guardian](const TXRef<TQvGuardian>& g) { return g.Get() == Guardian; });
}

void TXInstallWizardEngine::EndWork() {
  // Only asks each guardian to end; the list keeps them until RemoveWork.
  for (const TXRef<TQvGuardian>& g : work_) g->Terminate();
}

// Null when there is no page machine, no page gear, or a dock without this interface.
IXInstallWizardDock* TXInstallWizardEngine::Dock() const {
  return ViewGear && ViewGear->PageGear
             ? dynamic_cast<IXInstallWizardDock*>(ViewGear->PageGear->Dock)
             : nullptr;
}

void TXInstallWizardEngine::RequestClose() {
  if (IXInstallWizardDock* dock = Dock()) dock->CloseWindow();
}

// Without a dock, a quit message ends the message loop instead.
void TXInstallWizardEngine::RequestTerminate() {
  if (IXInstallWizardDock* dock = Dock())
    dock->TerminateApplication();
  else
    platform::PostQuitMessage(0);
}

void TXInstallWizardEngine::DetachView() {
  if (ViewGear) ViewGear->Detach();
}

// Asks every task to abort, then pumps messages every 5 ms until no task runs or TimeoutMs passes;
// with TimeoutMs 0, it pumps once. A quit seen while pumping is posted again, so the main loop
// still ends. It answers whether every task ended.
bool EndBackgroundWork(int TimeoutMs) {
  QvFuture::RequestAbort();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  bool quit = false;
  int quitCode = 0;
  bool ended = false;
  for (;;) {
    // A task may be handing its result to the main thread: keep its messages flowing. A quit
    // taken meanwhile is posted again at the end.
    int code = 0;
    if (!platform::PumpMessages(&code)) {
      quit = true;
      quitCode = code;
    }
    ended = QvFuture::RunningTasks() == 0;
    if (ended || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (quit) platform::PostQuitMessage(quitCode);
  return ended;
}
