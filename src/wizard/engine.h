//===- wizard/engine.h - The install wizard engine: the state of one setup run -*- C++ -*-===//
//
// TXInstallWizardEngine holds what one run of the setup has chosen and received: the mode, the
// install script, the server's texts, the command line, and the references that tie the window
// (MainView) and the page machine (ViewGear, owned) together. Besides its fields it reads and
// writes the process-wide InstallSession record (install/session.h).
//
// A run: Reset (the Welcome page) -> the download workflow fills the script (LoadInstall,
// MergeInstall of the package files: the payloads stay in them until the run writes them) and the server texts -> the option pages write InstallSession -> RunInstallation
// -> the Finish page sets FinishReached and LaunchApp -> the window closes: RunFinishActions.
//
// Planned ends of the program:
//   AcceptsSetup       whether a verified setup program offered by the server may be used: its
//                      version note must be newer than this setup's SetupVersion (the workflow
//                      asks before Restart; an older or equal one is a failed download).
//   Restart(stream)    self-update. The program comes already verified (signature) from the
//                      workflow, in its download file; Restart refuses anything that is not an
//                      executable of this platform (by its head) and copies it from the stream
//                      in pieces, never whole in memory. It links the running program to the first free name of
//                      <name>_bkp, <name>_bkp1, ... beside it (link refuses a name that exists,
//                      so no race takes one), then renames the new one, written to a temporary
//                      name with mode 0755, over the program's name: there is never a moment
//                      without a program of that name. When the program's folder is not
//                      writable the new one goes into a private folder made with mkdtemp, mode
//                      0700. It starts the new program with the argument
//                      vector  PROGRAM -mode=t|a -lg=N [-d=BACKUP] RestartArgs...  and asks the
//                      application to end. RestartArgs are the program's own options that the
//                      restarted program must get again (the start-up fills them: --silent and
//                      its choices, --server, --trust-key, ...). When the start fails the old program is put back and Restart answers
//                      false with RestartFault. A setup that was itself started by a restart
//                      (switch "mode" present) refuses to update itself again.
//   ReadCommandLine    takes over -mode and -lg (out of range or not a number: 9) and removes
//                      the backup named by -d, but only a regular file (not a link) of the user,
//                      named <name>_bkp or <name>_bkpN of this program, in this program's folder.
//   RunFinishActions   after the Finish page only: hands FinishLink to the desktop's opener as an
//                      address when OpenLink is set and it is an absolute http or https one (System.OpenAddress:
//                      never looked up or run as a file); launches the first application's Launch (argument
//                      vector, its LaunchParams split by the command-line rules, never a shell)
//                      when LaunchApp is set, the run went through and Launch holds no
//                      unexpanded macro.
//   RunInstallation    first recovers what an earlier run or uninstall of the same product
//                      left cut off (PrepareInstallation, rolled back), then meets a downgrade
//                      as Downgrade decides and runs the script (CarryOutInstallation of
//                      install/installation.h); LastInstall tells how it ended.
// The program path, process start and shell go through System, so tests never rename or
// start their own binary.
//
// Threads: main thread, except AcceptsSetup (the workflow's setup task; it reads SetupVersion
// only), IsInstalledVersion (the workflow's search task; it writes
// InstallSession's InstallFolder, GroupName, SelectedComponents, ReinstallFolder, which the main
// thread leaves alone until the task's result arrives) and RunInstallation (the install task).
// EndBackgroundWork: main thread, when the loop has ended.
// Ownership: the engine owns SelectedItems, Install, Params and ViewGear; Images and MainView
// are not owned. The owner of MainView calls DetachView before MainView and the page frames go.
// Failure: LoadInstall and MergeInstall answer false with LoadFault (the error record's code
// and text, or an exception's own message); IsInstalledVersion answers false (it swallows every
// error); Restart answers false with RestartFault; RunInstallation throws EXWizardError
// for a script that cannot run here, and passes the run's own exceptions on.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "framework/persistent.h"
#include "install/installation.h"
#include "install/params.h"
#include "install/run.h"
#include "install/script.h"
#include "install/uninstall.h"
#include "net/download.h"
#include "tasks/guardian.h"
#include "wizard/aspects.h"
#include "wizard/choices.h"

class TStream;
class TXInstallViewGear;
class IXInstallWizardDock;

// The engine's failure for a run that cannot start; the message says why.
class EXWizardError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the engine needs of the system to restart and to run the finish actions.
struct TXWizardSystem {
  // The running program's full path.
  std::function<std::string()> ProgramPath;
  // Starts Argv[0] with Argv, without a shell; true when it started.
  std::function<bool(const std::vector<std::string>& Argv)> StartProcess;
  // Lets the desktop carry out Verb on Target (a document or a program); true when started.
  std::function<bool(const std::string& Verb, const std::string& Target)> Shell;
  // Hands a web address to the desktop's opener as an address; true when started.
  std::function<bool(const std::string& Address)> OpenAddress;

  // The platform's: SetupProgramFile (the one file, when the program came from one),
  // StartProgramArgs (reaped in the background), ShellExecute, OpenAddress.
  static TXWizardSystem Default();
};

// A version as people write it: the four parts with trailing zero parts left out (at least two
// parts: "5.4", "5.4.1", "5.4.0.7").
std::string VersionText(const FileVersion& Version);

// Whether the setup program in ProgramBytes may replace a running setup of RunningVersion: its
// version note must be newer. False with the reason in *Why ("the offered setup 5.2 is not newer
// than this one, 5.3"; a program without a version note is refused too).
bool AcceptOfferedSetup(std::string_view ProgramBytes, const std::string& RunningVersion,
                        std::string* Why);

class TXInstallWizardEngine : public TXEngine {
  X_CLASS(TXInstallWizardEngine, TXEngine)
 public:
  TObject* Images = nullptr;  // the product's named images; not owned
  TColor FormColor = 0;
  TColor PanelColor = 0;
  TColor TitleColor = 0;
  int32_t TitleFontSize = 0;
  std::string AppId;
  std::string ServerUrl;
  std::string ProductTitle;
  std::string SetupVersion;
  std::string ActsKey;
  bool Typical = false;
  bool LaunchApp = false;
  // Open FinishLink when the window closes after the Finish page (the Finish page's box); true
  // from Reset.
  bool OpenLink = true;
  TXOwn<TStringList> SelectedItems;
  TXOwn<TXInstall> Install;
  std::string AppSubtitle;
  std::string AppTitle;
  std::string FinishLink;
  // The product's own address: the FinishLink of a setup description that names none.
  std::string ProductLink;
  std::unique_ptr<TQvParams> Params;
  IXObservable* MainView = nullptr;  // the main window's observable; not owned
  TXOwn<TXInstallViewGear> ViewGear;
  bool CancelAllowed = false;
  bool FinishReached = false;
  std::string RestartFault;  // why the last Restart failed
  std::string LoadFault;     // why the last LoadInstall or MergeInstall answered false
  // Appended to the argument vector of the program that Restart starts (after the restart
  // switches); the start-up sets them. Never the restart switches themselves.
  std::vector<std::string> RestartArgs;
  // How the last RunInstallation ended (install/installation.h); none from Reset.
  std::optional<TXInstallOutcome> LastInstall;
  // The last RunInstallation went through.
  bool Installed() const { return LastInstall && LastInstall->Succeeded(); }
  // How RunInstallation meets an installed product newer than the script's (Ask by default).
  TXDowngradePolicy Downgrade = TXDowngradePolicy::Ask;
  // The keys whose signatures make a downloaded setup program or package acceptable (a product
  // setting: the release keys and the keys the program was told to trust); empty: none is.
  TXTrustedKeys TrustedKeys;
  // Files signed one by one may be used when the description names no release manifest (the
  // product's settings, --per-file-signatures or TERVIK_PER_FILE_SIGNATURES=1); false: a
  // description without "release" is refused.
  bool PerFileSignatures = false;
  // The release accepted for this run (wizard/release.h): every file the workflow fetches must
  // be listed in it, and the downgrade rule compares its version. Empty from Reset.
  std::optional<TXReleaseManifest> Release;
  // The application Version of the package the last LoadInstall or MergeInstall read ("" when
  // it holds no application).
  std::string LastPackageVersion;
  TXWizardSystem System;

  ~TXInstallWizardEngine() override;
  void Init() override;
  void BeforeDestruction() override;

  void SetLgID(int32_t Value);
  void Reset();
  bool LoadInstall(TStream* Stream);
  bool MergeInstall(TStream* Stream);
  // The same for a package received into a file: the file payloads stay in it and are read
  // when the run writes them (the script's items share the stream, so memory does not grow
  // with the package).
  bool LoadInstall(const std::shared_ptr<TStream>& Package);
  bool MergeInstall(const std::shared_ptr<TStream>& Package);
  bool IsInstalledVersion(TStream* Stream, const std::string& Version);
  // SelectedComponents := the default choice of the Components page (wizard/choices.h).
  void SelectDefaultComponents();
  // The choices a command line made (Install --silent); none in the window. The download
  // workflow applies them as soon as the packages are loaded, before anything is installed.
  std::optional<TXChoiceRequest> RequestedChoices;
  // ApplyChoices of RequestedChoices into InstallSession and SelectedItems (and the summary as a
  // "choices" event); true without a request. False with the reason in *Error (an unknown
  // component, a refused folder), nothing changed.
  bool ApplyRequestedChoices(std::string* Error);
  // Whether the loaded script gives the Components, Folder and Icons pages something to show.
  bool HasComponentChoice() const;
  bool HasFolderPage() const;
  bool HasGroupPage() const;
  // The option page that follows Page in the Advanced walk: the next of Components, Folder and
  // Icons with something to show, else Start. The one place that knows their order.
  TSetupPageID NextOptionPage(TSetupPageID Page) const;
  // The folder the Folder page proposes for the loaded script: the installation found
  // (ReinstallFolder), else DefaultFolderName with its macros expanded (for an update or add-on
  // too: the default is a folder the user may mean, the file-system root never is); empty
  // without a script.
  std::string ProposedFolder() const;
  void LocalizedValue(const std::string& Reply, const std::string& Tag, std::string& Value) const;
  std::string LocalizedValue(const std::string& Reply, const std::string& Tag) const;
  // Whether this setup was started by a self-update (the command line held "mode" when
  // ReadCommandLine read it). Stays true for the whole program, whatever becomes of Params.
  bool IsRestarted() const;
  void ReadCommandLine();
  // The Welcome page's automatic Next of a restarted setup is still to come (once per program).
  bool AutoNextPending = false;
  // AcceptOfferedSetup of the program in Stream against SetupVersion.
  bool AcceptsSetup(TStream* Stream, std::string* Why) const;
  bool Restart(TStream* Stream);
  void RunFinishActions();

  // Runs the install script (install/run.h) after checking that it can run here: an install
  // folder that the folder rule refuses (install/installfolder.h; an empty one only while the
  // script names a default folder) is refused with EXWizardError carrying the rule's message.
  // Before the run, a run or uninstall of this product that was cut off is rolled back
  // (PrepareInstallation). Records the outcome in LastInstall; answers whether it went through.
  // Face (may be null) hears the run's rollback, on the run's thread.
  bool RunInstallation(const TXProgressCallback& Progress, IXRunFace* Face = nullptr);

  // The workflows working for this engine register their guardians; EndWork terminates them, so
  // that no step handler runs any more (the user chose to stop: the program ends, and the
  // transfers that then give up must not be answered as failures). Main thread.
  void AddWork(const TXRef<TQvGuardian>& Guardian);
  void RemoveWork(const TQvGuardian* Guardian);
  void EndWork();

  // The main window, as the page machine knows it (null before the view is built).
  IXInstallWizardDock* Dock() const;
  // Asks the main window to close (after the current message), or the application to end.
  void RequestClose();
  void RequestTerminate();
  // Undoes every subscription of the page machine on MainView and on the page frames; the
  // owner of both calls it before they go. Later page changes do nothing.
  void DetachView();

 private:
  bool LoadInstallFrom(TStream* Stream, const std::shared_ptr<TStream>* Package);
  bool MergeInstallFrom(TStream* Stream, const std::shared_ptr<TStream>* Package);

  bool restarted_ = false;
  std::vector<TXRef<TQvGuardian>> work_;
};

// Links Exe to the first free name of Exe + "_bkp", "_bkp1", "_bkp2", ... (the link itself
// refuses a name that exists, so a name taken meanwhile is skipped); false when no link can be
// made (another error than an existing name, or no free name).
bool LinkToFreeBackupName(const std::string& Exe, std::string* Backup);

// The full name of the backup that Restart makes for the program at Exe: Exe + "_bkp", then
// Exe + "_bkp1", "_bkp2", ... until a name is free (no file, folder or link of that name).
std::string BackupName(const std::string& Exe);

// Ends the background work of the program: asks every task to give up (QvFuture::RequestAbort)
// and pumps the main thread's messages until no task runs or TimeoutMs passed. Answers whether
// all tasks ended. Main thread, after the message loop.
bool EndBackgroundWork(int TimeoutMs);
