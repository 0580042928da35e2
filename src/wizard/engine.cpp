#include "wizard/engine.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "framework/eventlog.h"
#include "framework/strutil.h"
#include "install/installfiler.h"
#include "install/items.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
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

std::string NameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

// Whether something (a file, a folder, a link, even a dangling one) has that name.
bool NameTaken(const std::string& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

// The folder of a path with links and ".." resolved; empty when it cannot be resolved.
fs::path CanonicalFolderOf(const std::string& path) {
  const std::string folder = ParentFolder(path);
  std::error_code ec;
  fs::path resolved = fs::canonical(folder.empty() ? "." : folder, ec);
  return ec ? fs::path() : resolved;
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A language id from the command line: a decimal number 1..65535, else 9.
int32_t ParseLanguage(const std::string& text) {
  if (text.empty() || text.size() > 5 || !AllDigits(text)) return 9;
  const int value = std::stoi(text);
  return value >= 1 && value <= 0xFFFF ? value : 9;
}

// An absolute http or https address with a host.
bool IsWebAddress(const std::string& link) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (link.size() > scheme.size() &&
        SameText(std::string_view(link).substr(0, scheme.size()), scheme)) {
      const char first = link[scheme.size()];
      return first != '/' && first != '?' && first != '#' &&
             link.find_first_of(" \t\r\n") == std::string::npos;
    }
  }
  return false;
}

// Whether text still holds a path macro such as "<install>".
bool HasMacro(const std::string& text) {
  const size_t open = text.find('<');
  return open != std::string::npos && text.find('>', open) != std::string::npos;
}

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

TXWizardSystem TXWizardSystem::Default() {
  TXWizardSystem s;
  // The file the user started: for the one-file program the file, not its unpacked program.
  s.ProgramPath = [] { return platform::SetupProgramFile(); };
  s.StartProcess = [](const std::vector<std::string>& argv) {
    int pid = 0;
    if (!platform::StartProgramArgs(argv, "", &pid)) return false;
    platform::ReapInBackground(pid);
    return true;
  };
  s.Shell = [](const std::string& verb, const std::string& target) {
    return platform::ShellExecute(verb, target, "", "");
  };
  return s;
}

// ---------------------------------------------------------------------------------------------

TXInstallWizardEngine::~TXInstallWizardEngine() = default;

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

void TXInstallWizardEngine::Reset() {
  Install = New<TXInstall>();
  SelectedItems->ClearLines();
  InstallSession().Reset();
  CancelAllowed = true;
  AppSubtitle.clear();
  AppTitle.clear();
  FinishLink.clear();
  LaunchApp = false;
  FinishReached = false;
  InstallSucceeded = false;
  LastRunReport = TXRunReport{};
  auto n = NewNotification<TXInstallInitAspect>(this);
  Notify(n.Get());
}

bool TXInstallWizardEngine::LoadInstall(TStream* Stream) {
  Install = New<TXInstall>();
  if (!Stream || !Stream->SetPosition(0) || !LoadInstallScript(Stream, Install.get())) return false;
  TXInstallSession& session = InstallSession();
  session.InstallFolder = !session.ReinstallFolder.empty()
                              ? session.ReinstallFolder
                              : WithTrailingDelimiter(ExpandMacros(Install->DefaultFolderName));
  if (HasGroupPage()) {
    session.GroupName = Install->DefaultGroupName;
    session.CreateDesktopIcons = Install->optShowCreateDesktopShortcut;
  }
  Install->Categorize();
  SelectDefaultComponents();
  return true;
}

bool TXInstallWizardEngine::MergeInstall(TStream* Stream) {
  try {
    TXOwn<TXInstall> other = New<TXInstall>();
    if (!Stream || !Stream->SetPosition(0) || !LoadInstallScript(Stream, other.get())) return false;
    // The items change owner one by one: taken out of the other list, then added here.
    while (other->Items->Count() > 0) Install->Items->Add(other->Items->Extract(0));
    Install->Categorize();
    SelectDefaultComponents();
    return true;
  } catch (...) {
    return false;
  }
}

bool TXInstallWizardEngine::IsInstalledVersion(TStream* Stream, const std::string& Version) {
  try {
    if (!Stream || !Stream->SetPosition(0)) return false;
    TXOwn<TXInstall> script = New<TXInstall>();
    if (!LoadInstallScript(Stream, script.get())) return false;
    TXInstallSession& session = InstallSession();
    session.InstallFolder = WithTrailingDelimiter(ExpandMacros(script->DefaultFolderName));
    session.GroupName = script->DefaultGroupName;
    session.SelectedComponents.reset();
    session.SelectedComponents.set(0);
    session.ReinstallFolder.clear();
    script->Categorize();
    script->SearchInstalledVersions();
    if (session.ReinstallFolder.empty() || script->AppItems->Count() == 0) return false;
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

void TXInstallWizardEngine::SelectDefaultComponents() {
  TXInstallSession& session = InstallSession();
  session.SelectedComponents.reset();
  session.SelectedComponents.set(0);
  const int32_t language = session.LanguageID;
  for (int i = 0; i < Install->ComponentItems->Count(); ++i) {
    auto* c = dynamic_cast<TXUIComponentItem*>(Install->ComponentItems->Items(i));
    if (!c) continue;
    const uint32_t lg = c->GetLgID();
    if (lg == 0 || (language >= 0 && static_cast<uint32_t>(language) == lg))
      session.SelectedComponents.set(c->Idx);
  }
}

bool TXInstallWizardEngine::HasComponentChoice() const {
  const int apps = Install->AppItems->Count();
  return apps > 1 || (apps == 1 && Install->ComponentItems->Count() > 0);
}

bool TXInstallWizardEngine::HasFolderPage() const {
  return !Install->DefaultFolderName.empty();
}

bool TXInstallWizardEngine::HasGroupPage() const {
  return !Install->DefaultGroupName.empty();
}

std::string TXInstallWizardEngine::ProposedFolder() const {
  if (!Install) return {};
  const std::string& reinstall = InstallSession().ReinstallFolder;
  if (!reinstall.empty()) return reinstall;
  if (Install->optAppUpdate || Install->optAppAddOn) return "/";
  return ExpandMacros(Install->DefaultFolderName);
}

void TXInstallWizardEngine::LocalizedValue(const std::string& Reply, const std::string& Tag,
                                           std::string& Value) const {
  const int32_t language = InstallSession().LanguageID;
  Value = ::LocalizedValue(Reply, Tag, static_cast<uint32_t>(language < 0 ? 0 : language));
}

std::string TXInstallWizardEngine::LocalizedValue(const std::string& Reply,
                                                  const std::string& Tag) const {
  std::string value;
  LocalizedValue(Reply, Tag, value);
  return value;
}

bool TXInstallWizardEngine::IsRestarted() const {
  return Params && Params->Exists("mode");
}

void TXInstallWizardEngine::ReadCommandLine() {
  if (!IsRestarted()) return;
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

bool TXInstallWizardEngine::Restart(TStream* Stream) {
  RestartFault.clear();
  auto fail = [this](std::string why) {
    RestartFault = std::move(why);
    return false;
  };
  if (IsRestarted())
    return fail("this setup was started by an update and does not update itself again");
  const std::string bytes = StreamBytes(Stream);
  if (!platform::IsNativeExecutable(bytes))
    return fail("the new setup program is not an executable of this platform");
  const std::string exe = System.ProgramPath ? System.ProgramPath() : std::string();
  if (exe.empty() || exe.front() != '/') return fail("the running program's path is unknown");

  // Beside the old program: the old one moves to a free backup name, the new one takes its
  // place in one step.
  std::string target = exe;
  std::string backup = BackupName(exe);
  std::string privateFolder;
  bool moved = !backup.empty() && ::rename(exe.c_str(), backup.c_str()) == 0;
  if (moved && !platform::WriteFileAtomic(exe, bytes, 0755)) {
    ::rename(backup.c_str(), exe.c_str());
    moved = false;
  }
  if (!moved) {
    // The program's folder is not ours to write: a private folder of our own instead.
    privateFolder = platform::MakePrivateFolder(platform::TempFolder(), "tervik-setup-");
    if (privateFolder.empty()) return fail("no folder can take the new setup program");
    target = privateFolder + "/" + NameOf(exe);
    if (!platform::WriteFileAtomic(target, bytes, 0755)) {
      std::error_code ec;
      fs::remove_all(privateFolder, ec);
      return fail("the new setup program cannot be written");
    }
  }

  std::vector<std::string> argv{target, std::string("-mode=") + (Typical ? "t" : "a"),
                                "-lg=" + std::to_string(InstallSession().LanguageID)};
  if (moved) argv.push_back("-d=" + backup);
  argv.insert(argv.end(), RestartArgs.begin(), RestartArgs.end());
  if (EventSinkActive()) ReportEvent("restart", platform::JoinCommandLine(argv));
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

std::string BackupName(const std::string& Exe) {
  const std::string base = Exe + "_bkp";
  if (!NameTaken(base)) return base;
  for (int i = 1; i < 100000; ++i) {
    std::string name = base + std::to_string(i);
    if (!NameTaken(name)) return name;
  }
  return {};
}

void TXInstallWizardEngine::RunFinishActions() {
  if (!FinishReached) return;
  if (IsWebAddress(FinishLink) && System.Shell) System.Shell("open", FinishLink);
  if (!LaunchApp || !InstallSucceeded || Install->AppItems->Count() == 0) return;
  const TXUIAppItem* app = Install->AppItems->Items(0);
  const std::string file = TQvParams::Dequote(app->Launch);
  if (file.empty() || HasMacro(file) || file.front() != '/') return;
  const std::string verb = app->LaunchOperation.empty() ? "open" : app->LaunchOperation;
  std::error_code ec;
  const auto status = fs::status(file, ec);
  const bool program = !ec && fs::is_regular_file(status) &&
                       (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
  if (program && SameText(verb, "open")) {
    std::vector<std::string> argv{file};
    for (std::string& a : platform::SplitCommandLine(app->LaunchParams))
      argv.push_back(std::move(a));
    if (System.StartProcess) System.StartProcess(argv);
  } else if (System.Shell) {
    System.Shell(verb, file);
  }
}

bool TXInstallWizardEngine::RunInstallation(const TXProgressCallback& Progress) {
  const std::string& folder = InstallSession().InstallFolder;
  if (!folder.empty() && folder.front() != '/')
    throw EXWizardError("The install folder \"" + folder + "\" is not an absolute path");
  if (folder.empty() && !Install->DefaultFolderName.empty())
    throw EXWizardError("No install folder was chosen");
  InstallSucceeded = false;
  LastRunReport = TXRunReport{};
  // What a run of this product cut off earlier left behind goes first, so the version searches
  // and this run see the machine as it was before it.
  const TXRecoveryReport recovered =
      RecoverInterrupted(ProductKeys(*Install), TXRecoverMode::Rollback, {});
  for (const std::string& line : recovered.Lines) ReportEvent("recovery", line);
  InstallSucceeded = ::RunInstall(*Install, Progress, TXRunOptions{}, &LastRunReport);
  return InstallSucceeded;
}

IXInstallWizardDock* TXInstallWizardEngine::Dock() const {
  return ViewGear && ViewGear->PageGear
             ? dynamic_cast<IXInstallWizardDock*>(ViewGear->PageGear->Dock)
             : nullptr;
}

void TXInstallWizardEngine::RequestClose() {
  if (IXInstallWizardDock* dock = Dock()) dock->CloseWindow();
}

void TXInstallWizardEngine::RequestTerminate() {
  if (IXInstallWizardDock* dock = Dock())
    dock->TerminateApplication();
  else
    platform::PostQuitMessage(0);
}

void TXInstallWizardEngine::DetachView() {
  if (ViewGear) ViewGear->Detach();
}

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
