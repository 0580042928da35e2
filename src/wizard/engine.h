//===- wizard/engine.h - The install wizard engine: the state of one setup run -*- C++ -*-===//
//
// TXInstallWizardEngine holds what one run of the setup has chosen and received: the mode, the
// install script, the server's texts, the command line, and the references that tie the window
// (MainView) and the page machine (ViewGear, owned) together. Besides its fields it reads and
// writes the process-wide InstallSession record (install/session.h).
//
// A run: Reset (the Welcome page) -> the download workflow fills the script (LoadInstall,
// MergeInstall) and the server texts -> the option pages write InstallSession -> RunInstallation
// -> the Finish page sets FinishReached and LaunchApp -> the window closes: RunFinishActions.
//
// Planned ends of the program:
//   Restart(bytes)     self-update. The bytes come already verified (signature) from the
//                      workflow; Restart refuses anything that is not an executable of this
//                      platform. It keeps the running program as <name>_bkp, <name>_bkp1, ...
//                      beside it, writes the new one atomically with mode 0755 under the
//                      program's name (or, when the program's folder is not writable, into a
//                      private folder made with mkdtemp, mode 0700), starts it with the argument
//                      vector  PROGRAM -mode=t|a -lg=N [-d=BACKUP] RestartArgs...  and asks the
//                      application to end. RestartArgs are the program's own options that the
//                      restarted program must get again (the start-up fills them: --silent and
//                      its choices, --server, --trust-key, ...). When the start fails the old program is put back and Restart answers
//                      false with RestartFault. A setup that was itself started by a restart
//                      (switch "mode" present) refuses to update itself again.
//   ReadCommandLine    takes over -mode and -lg (out of range or not a number: 9) and removes
//                      the backup named by -d, but only a regular file (not a link) of the user,
//                      named <name>_bkp or <name>_bkpN of this program, in this program's folder.
//   RunFinishActions   after the Finish page only: opens FinishLink when it is an absolute http
//                      or https address; launches the first application's Launch (argument
//                      vector, its LaunchParams split by the command-line rules, never a shell)
//                      when LaunchApp is set, the run went through and Launch holds no
//                      unexpanded macro.
//   RunInstallation    first recovers what an earlier run or uninstall of the same product left
//                      cut off (RecoverInterrupted of install/journal.h, rolled back), then runs
//                      the script; LastRunReport tells how the run ended.
// The program path, process start and shell go through System, so tests never rename or
// start their own binary.
//
// Threads: main thread, except IsInstalledVersion (the workflow's search task; it writes
// InstallSession's InstallFolder, GroupName, SelectedComponents, ReinstallFolder, which the main
// thread leaves alone until the task's result arrives) and RunInstallation (the install task).
// EndBackgroundWork: main thread, when the loop has ended.
// Ownership: the engine owns SelectedItems, Install, Params and ViewGear; Images and MainView
// are not owned. The owner of MainView calls DetachView before MainView and the page frames go.
// Failure: LoadInstall, MergeInstall, IsInstalledVersion answer false (the latter two swallow
// every error); Restart answers false with RestartFault; RunInstallation throws EXWizardError
// for a script that cannot run here, and passes the run's own exceptions on.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/engine.h"
#include "framework/persistent.h"
#include "install/params.h"
#include "install/run.h"
#include "install/script.h"
#include "install/uninstall.h"
#include "net/download.h"
#include "wizard/aspects.h"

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
  // Lets the desktop carry out Verb on Target (a document or an address); true when started.
  std::function<bool(const std::string& Verb, const std::string& Target)> Shell;

  // The platform's: SetupProgramFile (the one file, when the program came from one),
  // StartProgramArgs (reaped in the background), ShellExecute.
  static TXWizardSystem Default();
};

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
  TXOwn<TStringList> SelectedItems;
  TXOwn<TXInstall> Install;
  std::string AppSubtitle;
  std::string AppTitle;
  std::string FinishLink;
  std::unique_ptr<TQvParams> Params;
  IXObservable* MainView = nullptr;  // the main window's observable; not owned
  TXOwn<TXInstallViewGear> ViewGear;
  bool CancelAllowed = false;
  bool FinishReached = false;
  // The last RunInstallation went through (answered true); false from Reset.
  bool InstallSucceeded = false;
  std::string RestartFault;  // why the last Restart failed
  // Appended to the argument vector of the program that Restart starts (after the restart
  // switches); the start-up sets them. Never the restart switches themselves.
  std::vector<std::string> RestartArgs;
  // How the last RunInstallation ended (install/run.h); Done from Reset.
  TXRunReport LastRunReport;
  // The keys whose signatures make a downloaded setup program or package acceptable (a product
  // setting: the release keys and the keys the program was told to trust); empty: none is.
  TXTrustedKeys TrustedKeys;
  TXWizardSystem System;

  ~TXInstallWizardEngine() override;
  void Init() override;
  void BeforeDestruction() override;

  void SetLgID(int32_t Value);
  void Reset();
  bool LoadInstall(TStream* Stream);
  bool MergeInstall(TStream* Stream);
  bool IsInstalledVersion(TStream* Stream, const std::string& Version);
  void SelectDefaultComponents();
  bool HasComponentChoice() const;
  bool HasFolderPage() const;
  bool HasGroupPage() const;
  // The folder the Folder page proposes for the loaded script: the installation found
  // (ReinstallFolder), else "/" for an update or add-on, else DefaultFolderName with its macros
  // expanded; empty without a script.
  std::string ProposedFolder() const;
  void LocalizedValue(const std::string& Reply, const std::string& Tag, std::string& Value) const;
  std::string LocalizedValue(const std::string& Reply, const std::string& Tag) const;
  bool IsRestarted() const;
  void ReadCommandLine();
  bool Restart(TStream* Stream);
  void RunFinishActions();

  // Runs the install script (install/run.h) after checking that it can run here: an install
  // folder that is relative, or empty while the script names a default folder, is refused with
  // EXWizardError. Before the run, a run or uninstall of this product that was cut off is rolled
  // back (RecoverInterrupted). Records the answer in InstallSucceeded and LastRunReport.
  bool RunInstallation(const TXProgressCallback& Progress);

  // The main window, as the page machine knows it (null before the view is built).
  IXInstallWizardDock* Dock() const;
  // Asks the main window to close (after the current message), or the application to end.
  void RequestClose();
  void RequestTerminate();
  // Undoes every subscription of the page machine on MainView and on the page frames; the
  // owner of both calls it before they go. Later page changes do nothing.
  void DetachView();
};

// The full name of the backup that Restart makes for the program at Exe: Exe + "_bkp", then
// Exe + "_bkp1", "_bkp2", ... until a name is free (no file, folder or link of that name).
std::string BackupName(const std::string& Exe);

// Ends the background work of the program: asks every task to give up (QvFuture::RequestAbort)
// and pumps the main thread's messages until no task runs or TimeoutMs passed. Answers whether
// all tasks ended. Main thread, after the message loop.
bool EndBackgroundWork(int TimeoutMs);
