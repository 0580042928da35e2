//===- wizard/workflow.h - The work of the Download and Installing pages -*- C++ -*-===//
//
// The steps that the Download page runs when it is entered, and the run of the Installing
// page, free of widgets. A page (or the unattended mode) owns one workflow object and gives it
// a host: what the steps need of whatever shows them (texts, the bar, questions, the outcome).
//
// The Download page's chain, each step a task whose handlers continue on the main thread:
//
//   RequestDescription --POST app/ver to ServerUrl--> DownloadData(reply)
//     "setup_link"           -> DownloadSetup: verified GET, Engine.Restart(bytes) (the end)
//     "msg"                  -> the message, then back to the Welcome page (retry)
//     "version", "base_search", "base_files" all given
//                            -> verified GET of the search script, IsInstalledVersion on the
//                               task; Typical and found: "files" only, else base + ";" + files
//     otherwise              -> "files"
//   DownloadFiles(list)  one task fetches every package in turn (verified); the first failure
//                        ends it with "HTTP" and nothing further is fetched
//   LoadPackages         LoadInstall of the first, MergeInstall of the others
//   DoInstall            Advanced: StopWork(true, "DOWNLOADED"); Typical: Cancel hidden, the
//                        engine's RunInstallation on a task
//   StopWork(ok, text)   success: install or download completed; "RESTART": retry; "HTTP": the
//                        "cannot reach the server" question, then retry; anything else (an
//                        installation's failure): the application ends
//
// Bar shares (of 1000): request 10 %, then self-update 80 % or packages 40 % (Typical) / 80 %
// (Advanced) with 100 div N % per package, loading 10 % in N steps, installing 40 % (Typical).
// The Installing page: 2 % and 98 % shares (the bar stands at 20 when the run starts).
//
// Verification: every setup program, package and search script is fetched with
// DownloadVerified (net/download.h) against the engine's TrustedKeys; a failed verification is
// a failed download: logged, shown as the working text, and answered like an unreachable server.
// So is a verified setup program that the engine does not accept (AcceptsSetup: not newer than
// this setup). Nothing unverified is loaded, run or installed.
//
// Threads: every method here runs on the main thread; the tasks never touch the host. Transfer
// and installation progress reach the bar through the guardian's queue; the result handlers of
// every step first ask the guardian whether the owner is gone and then do nothing. The workflow's
// destructor terminates the guardian, so no handler and no queued value touches the host or the
// engine after it (a task still running completes on its own thread).
// Ownership: the page owns the workflow; the workflow owns its progress manager and holds the
// guardian by counted reference; engine and host are not owned and must outlive it.
// Failure: nothing throws out of a step; the outcomes above are the only reports.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/aspects.h"
#include "locale/msgbox.h"
#include "tasks/guardian.h"
#include "tasks/progress.h"
#include "wizard/engine.h"

class TMemoryStream;

// Word ids of the working pages.
namespace workword {
inline constexpr uint32_t Downloading = 0x8100C192;  // followed by "..."
inline constexpr uint32_t Loading = 0x8100F64E;      // followed by "..."
inline constexpr uint32_t Installing = 0x8100A12A;   // followed by "..."
inline constexpr uint32_t Installed = 0x810036AA;    // subtitle after a successful run
inline constexpr uint32_t NoServer = 0x86006DC8;     // the server cannot be reached / no package
}  // namespace workword

// The stop reasons and texts of the chain.
namespace worktext {
inline constexpr const char* Ellipsis = "...";
inline constexpr const char* Http = "HTTP";
inline constexpr const char* Restart = "RESTART";
inline constexpr const char* Downloaded = "DOWNLOADED";
inline constexpr const char* Failed = "FAILED ";
inline constexpr const char* InstallationFailed = "Installation failed";
}  // namespace worktext

// What the workflow publishes to the wizard.
enum class TXWorkflowOutcome { DownloadCompleted, InstallCompleted, Retry };

// What the steps need of whatever shows them. Main thread only.
class IXWorkflowHost {
 public:
  virtual ~IXWorkflowHost() = default;
  virtual void ShowSubtitle(const std::string& Text) = 0;
  virtual void ShowWorkingText(const std::string& Text) = 0;
  // Visible: the bar in its normal style at position 0, shown; else hidden.
  virtual void ShowBar(bool Visible) = 0;
  virtual void SetBarMarquee(bool Marquee) = 0;
  virtual void SetBarPosition(int32_t Value) = 0;
  // A message box with the application's title, default tag 1; answers the chosen tag.
  virtual int32_t Ask(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) = 0;
  virtual void Publish(TXWorkflowOutcome Outcome) = 0;
  virtual void Log(const std::string& Line) = 0;
  // An installation failed; Text is "FAILED " and the message. A host that keeps showing the
  // failure and offers its own way out answers true; false lets the Download page end the
  // application as before (the Installing page stays either way).
  virtual bool InstallFailed(const std::string& Text) { return false; }
};

// The usual host parts: questions through MessageBox, outcomes posted on the engine's view gear
// (TXDownloadCompletedAspect, TXInstallCompletedAspect, TXInstallRetryAspect), log lines on the
// console and as "error" events (framework/eventlog.h). The page adds the texts and the bar.
class TXWorkflowHostBase : public IXWorkflowHost {
 public:
  explicit TXWorkflowHostBase(TXInstallWizardEngine* Engine) : engine_(Engine) {}
  int32_t Ask(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) override;
  void Publish(TXWorkflowOutcome Outcome) override;
  void Log(const std::string& Line) override;

 protected:
  TXInstallWizardEngine* engine_;  // not owned
};

// Posts the outcome's aspect on the engine's view gear (nothing without one).
void PostWorkflowOutcome(TXInstallWizardEngine* Engine, TXWorkflowOutcome Outcome);

// The common tools of a working page: the guardian and the progress manager bound to the host.
class TXWorkingWorkflow {
 public:
  TXWorkingWorkflow(TXInstallWizardEngine* Engine, IXWorkflowHost* Host);
  virtual ~TXWorkingWorkflow();  // terminates the guardian
  TXWorkingWorkflow(const TXWorkingWorkflow&) = delete;
  TXWorkingWorkflow& operator=(const TXWorkingWorkflow&) = delete;

  TXInstallWizardEngine* Engine() const { return engine_; }
  IXWorkflowHost* Host() const { return host_; }
  IQvGuardian* Guardian() const { return guardian_.Get(); }
  TQvProgressManager* ProgressManager() const { return progress_.get(); }

  // A progress callback for RunInstallation (any thread, and safe to call after this object
  // has gone): the per-cent value goes through the guardian to the manager's current share, if
  // there is one. OnInstallProgress does the same for one value.
  TXProgressCallback InstallProgress();
  void OnInstallProgress(int Percent);

 protected:
  // The engine's RunInstallation on a task with InstallProgress; then, on the main thread and
  // only while this object lives, Finish(true, the success word) or Finish(false, "FAILED " +
  // the failure's message).
  void RunInstallationTask(std::function<void(bool Success, const std::string& Text)> Finish);
  // Applies a transfer's thousandths to the manager's current share, if there is one (main
  // thread, while this object lives: for items queued through the guardian).
  std::function<void(uint16_t PerMille)> ApplyToCurrent();

  TXInstallWizardEngine* engine_;
  IXWorkflowHost* host_;
  TXRef<TQvGuardian> guardian_;
  TXOwn<TQvProgressManager> progress_;
};

// The Download page's chain.
class TXDownloadWorkflow : public TXWorkingWorkflow {
 public:
  using TXWorkingWorkflow::TXWorkingWorkflow;

  // The page was entered: the subtitle is emptied; a TXInstallActionDownload starts the chain.
  void ProcessInitPageDataNotification(IXNotification* Msg);

  void StartWork();
  void RequestDescription();
  void DownloadData(const std::string& Reply);
  void DownloadSetup(const std::string& Link, const std::string& Msg);
  void DownloadFiles(const std::vector<std::string>& Files);
  void LoadPackages(std::vector<TXOwn<TMemoryStream>>& Packages);
  void DoInstall();
  void StopWork(bool Success, const std::string& Text);

 private:
  // A failed download: logged and shown as the working text.
  void ReportFailure(const std::string& Failure);
  void ApplyActs(const std::string& Acts);
};

// The Installing page's run.
class TXInstallingWorkflow : public TXWorkingWorkflow {
 public:
  using TXWorkingWorkflow::TXWorkingWorkflow;

  // A TXInstallAction starts the run.
  void ProcessInitPageDataNotification(IXNotification* Msg);
  void StartProgress();
  void DoInstall();
  void FinishInstall(bool Success, const std::string& Text);
};
