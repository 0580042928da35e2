//===- wizard/workflow.h - The work of the Download and Installing pages -*- C++ -*-===//
//
// The steps that the Download page runs when it is entered, and the run of the Installing
// page, free of widgets. A page (or the unattended mode) owns one workflow object and gives it
// a host: what the steps need of whatever shows them (texts, the bar, questions, the outcome).
//
// The Download page's chain, each step a task whose handlers continue on the main thread; every
// way it ends is one TXWorkflowResult, published once:
//
//   RequestDescription --POST app/ver to ServerUrl--> DownloadData(reply)
//     "release"              -> RequestRelease: the signed manifest first (DownloadManifest with
//                               the carried keys and the user's learned ones, revoked ones left
//                               out), CheckRelease (product, expiry, sequence, setup version),
//                               the user's release memory learns it, Engine.Release = it; any
//                               refusal: BadSignature with the cause Release (rule and file);
//                               from an offline copy opened with --allow-expired (net/source.h)
//                               the expiry alone is passed over, said and logged ("release")
//   DescriptionData(reply)   with a release, every address of "setup_link", "base_search",
//                            "base_files" and "files" must be listed with its tag's kind, and
//                            each is fetched with DownloadListed (listed size and hash, no
//                            .minisig); without one, refused unless Engine.PerFileSignatures
//                            (a description that only carries "msg" downloads nothing)
//     "setup_link"           -> DownloadSetup: verified GET, Engine.Restart(bytes): Restarted,
//                               or the server's "msg" (else a text of ours naming the reason)
//                               and UpdateFailed
//     "msg"                  -> the message, then ServerMessage (back to the Welcome page)
//     "version", "base_search", "base_files" all given
//                            -> verified GET of the search script, IsInstalledVersion on the
//                               task; Typical and found: "files" only, else base + ";" + files
//     otherwise              -> "files" (none: Unreachable, as when a download fails)
//   DownloadFiles(list)  one task fetches every package in turn (verified, into its file; a
//                        cut transfer is retried by DownloadVerified, "Retrying (N of M)..."
//                        shown as the working text; a busy server's wait, net/busy.h, as
//                        "The server is busy; trying again in N seconds", also logged: every
//                        task of the chain shows it); the first failure after its retries ends
//                        it (Unreachable, or BadSignature for a refused signature) and nothing
//                        further is fetched
//   LoadPackages         LoadInstall of the first, MergeInstall of the others (the payloads
//                        stay in the package files, which the script's items share); a package that
//                        does not load, or an exception, is InstallFailed with its own message;
//                        with a release, a package whose application Version is not the listed
//                        one is refused (rule "package version")
//   (the engine's RequestedChoices are applied: ChoicesRefused when they do not fit)
//   DoInstall            Advanced: Downloaded; Typical: Cancel hidden, the engine's
//                        RunInstallation on a task, then InstallationResult
//   StopWork(result)     Unreachable and BadSignature first tell why (the cause and its fix
//                        when the failure has one a person can act on, net/netcause.h; else the
//                        "cannot be downloaded" word); then the bar stops and the result is
//                        published
//
// Bar shares (of 1000): request 10 %, then self-update 80 % or packages 40 % (Typical) / 80 %
// (Advanced) with 100 div N % per package, loading 10 % in N steps, installing 40 % (Typical).
// The Installing page: 2 % and 98 % shares (the bar stands at 20 when the run starts).
//
// Verification: every setup program, package and search script is fetched with DownloadListed
// against the accepted release, or (files signed one by one) with DownloadVerified (net/download.h)
// against the engine's TrustedKeys; a failed verification is
// a failed download: logged, shown as the working text, and answered like an unreachable server
// (but as BadSignature, with its cause: no key trusted, a key not trusted, no valid signature).
// So is a verified setup program that the engine does not accept (AcceptsSetup: not newer than
// this setup). Nothing unverified is loaded, run or installed.
//
// Threads: every method here runs on the main thread; the tasks never touch the host. Transfer
// and installation progress reach the bar through the guardian's queue; the result handlers of
// every step run only while the guardian is not terminated (Continue). The guardian is
// registered with the engine: the engine's EndWork (the user chose Stop) and the workflow's
// destructor terminate it, so no handler and no queued value touches the host or the engine
// after them (a task still running completes on its own thread).
// Ownership: the page owns the workflow; the workflow owns its progress manager and holds the
// guardian by counted reference; engine and host are not owned and must outlive it.
// Failure: nothing throws out of a step; the published result is the only report.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/aspects.h"
#include "install/face.h"
#include "locale/msgbox.h"
#include "net/netcause.h"
#include "tasks/future.h"
#include "tasks/guardian.h"
#include "tasks/progress.h"
#include "tasks/task.h"
#include "wizard/engine.h"

class TStream;

// Word ids of the working pages.
namespace workword {
inline constexpr uint32_t Downloading = 0x8100C192;  // followed by "..."
inline constexpr uint32_t Loading = 0x8100F64E;      // followed by "..."
inline constexpr uint32_t Installing = 0x8100A12A;   // followed by "..."
inline constexpr uint32_t Installed = 0x810036AA;    // subtitle after a successful run
inline constexpr uint32_t NoServer = 0x86006DC8;     // the server cannot be reached / no package
}  // namespace workword

// Word ids of the causes of a failed request or download (net/netcause.h): each says in one
// line what went wrong and how to mend it. The values each takes are in NetCauseText.
namespace netword {
inline constexpr uint32_t UntrustedCertificate = 0x86007E60;
inline constexpr uint32_t UnknownHost = 0x86007E61;
inline constexpr uint32_t Refused = 0x86007E62;
inline constexpr uint32_t ServerStatus = 0x86007E63;
inline constexpr uint32_t NoKeys = 0x86007E64;
inline constexpr uint32_t UntrustedKey = 0x86007E65;
inline constexpr uint32_t NoSignature = 0x86007E66;
inline constexpr uint32_t Release = 0x86007E67;
}  // namespace netword

namespace worktext {
inline constexpr const char* Ellipsis = "...";  // after a working word
inline constexpr const char* Failed = "FAILED ";  // before the reason a run did not go through
}  // namespace worktext

// Why a workflow ended: decided once, where its work ends, and read by the pages, the tour,
// the unattended mode and the install log alike.
enum class TXWorkflowReason {
  Installed,      // the installation went through
  Downloaded,     // Advanced: the packages are loaded, the option pages come next
  ServerMessage,  // the server answered with its message, or offered nothing to install
  Unreachable,    // the server or a download could not be reached
  BadSignature,   // a download carries no valid signature by a trusted key
  InstallFailed,  // the packages do not load, or the run did not go through
  Cancelled,      // the user declined (a running copy of the product was not let close)
  Restarted,      // the newer setup was started and carries the run on
  UpdateFailed,   // the newer setup could not replace this one
  ChoicesRefused, // the choices given for the run do not fit the setup (an unknown component,
                  // a folder the rule refuses): nothing was installed
};

struct TXWorkflowResult {
  TXWorkflowReason Reason = TXWorkflowReason::InstallFailed;
  std::string Detail;  // what happened, for the user and the log ("" when nothing to add)
  // Of a failed request or download whose cause a person can act on: Detail is then that
  // cause's text (NetCauseText), and the transfer's own fault is in the log.
  TXNetCauseKind Cause = TXNetCauseKind::None;

  // The run may go on: the packages are installed, or loaded for the option pages.
  bool Succeeded() const {
    return Reason == TXWorkflowReason::Installed || Reason == TXWorkflowReason::Downloaded;
  }
};

// The reason's name for logs and messages ("installed", "server message", ...).
const char* ReasonName(TXWorkflowReason Reason);

// The cause's text in the current language, one line naming what failed and the fix: the
// server's host (an untrusted certificate, a name that does not resolve), host:port (a refused
// connection), the address (its status; a key that is not trusted, with the key's id; no valid
// signature), or nothing (no key trusted at all). "" for None.
std::string NetCauseText(const TXNetCause& Cause);

// The result of a failed request or download: Reason with Failure as its detail, or, when Cause
// is one a person can act on, the cause's text and kind (a cause of the signed chain makes the
// reason BadSignature: it is no connection problem).
TXWorkflowResult DownloadFailure(TXWorkflowReason Reason, const std::string& Failure,
                                 const TXNetCause& Cause);

// The result of a RunInstallation that ended: Installed when it went through, Cancelled when
// the user kept a running copy of the product open or declined to replace a newer installed
// version, InstallFailed otherwise; the detail is the run's own failure text (install/run.h
// RunFailureText) or the downgrade's.
TXWorkflowResult InstallationResult(const TXInstallWizardEngine& Engine);

// What the steps need of whatever shows them: the run's face (install/face.h; a phase's text is
// its working word, and the working page's bar stands for it) and the page's parts. Main thread
// only.
class IXWorkflowHost : public IXRunFace {
 public:
  virtual void ShowSubtitle(const std::string& Text) = 0;
  // Any other working text: a failure, a retry, "" to clear it.
  virtual void ShowWorkingText(const std::string& Text) = 0;
  // A phase of the work begins (IXRunFace::Phase): the working text unless the host shows it
  // otherwise.
  void ShowPhase(TXRunPhase Phase, const std::string& Text) override { ShowWorkingText(Text); }
  // A passing notice while the work goes on ("The server is busy; trying again in 20
  // seconds"): the working text unless the host shows it otherwise.
  void ShowNotice(const std::string& Text) override { ShowWorkingText(Text); }
  // Visible: the bar in its normal style at position 0, shown; else hidden.
  virtual void ShowBar(bool Visible) = 0;
  virtual void SetBarMarquee(bool Marquee) = 0;
  virtual void SetBarPosition(int32_t Value) = 0;
  // A message box with the application's title, default tag 1; answers the chosen tag.
  virtual int32_t Ask(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) = 0;
  // Tells why the chain ends, just before its result is published (the server's message, a
  // failed download, a self-update that failed): as a message box (Ask) unless the host
  // reports the result itself and leaves it out, so that it is said once.
  virtual void Tell(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) {
    Ask(Text, Icon, Buttons);
  }
  // The workflow ended (called once per run of a chain, after its questions were asked).
  virtual void Publish(const TXWorkflowResult& Result) = 0;
  virtual void Log(const std::string& Line) = 0;
};

// The usual host parts: questions through MessageBox, log lines on the console and as "error"
// events (framework/eventlog.h), and results handed to the page machine: Installed and
// Downloaded post TXInstallCompletedAspect and TXDownloadCompletedAspect on the engine's view
// gear; ServerMessage, Unreachable and BadSignature post TXInstallRetryAspect (back to the
// Welcome page); InstallFailed and Cancelled go to ShowFailure, and the application ends when
// the host does not show them; UpdateFailed ends the application; Restarted does nothing (the
// engine asked the application to end). The page adds the texts and the bar.
class TXWorkflowHostBase : public IXWorkflowHost {
 public:
  explicit TXWorkflowHostBase(TXInstallWizardEngine* Engine) : engine_(Engine) {}
  int32_t Ask(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) override;
  void Publish(const TXWorkflowResult& Result) override;
  void Log(const std::string& Line) override;

 protected:
  // A run that did not go through: a host that keeps showing the failure and offers its own
  // way out answers true.
  virtual bool ShowFailure(const TXWorkflowResult& Result) { return false; }

  TXInstallWizardEngine* engine_;  // not owned
};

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
  // only while this object's work goes on, Finish with InstallationResult (or InstallFailed
  // with the exception's message when the run threw).
  void RunInstallationTask(std::function<void(const TXWorkflowResult& Result)> Finish);
  // Delivers the task's value or failure on the main thread, each handler only while this
  // object's work goes on (the guardian is not terminated).
  template <class T>
  void Continue(const TXTask<T>& Task, typename TXTask<T>::TValueHandler OnValue,
                typename TXTask<T>::TFailureHandler OnFailure) {
    Task.Synchronize()
        .OnValue(WhileWorking<typename TXTask<T>::TValueHandler>(std::move(OnValue)))
        .OnFailure(WhileWorking<typename TXTask<T>::TFailureHandler>(std::move(OnFailure)));
  }
  // Handler, run only while this object's work goes on.
  template <class H>
  H WhileWorking(H Handler) const {
    return [guardian = guardian_, handler = std::move(Handler)](const auto&... args) {
      if (!guardian->IsTerminated()) handler(args...);
    };
  }
  // Applies a transfer's thousandths to the manager's current share, if there is one (main
  // thread, while this object lives: for items queued through the guardian).
  std::function<void(uint16_t PerMille)> ApplyToCurrent();

  // Starts the bar's whole scale (Percent 0), or the root's next share of Percent, for Phase,
  // with the phase's working word; the host hears the phase.
  TQvProgress* StartPhase(TXRunPhase Phase, uint8_t Percent = 0);

  TXInstallWizardEngine* engine_;
  IXWorkflowHost* host_;
  TXRef<TQvGuardian> guardian_;
  TXOwn<TQvProgressManager> progress_;

 private:
  TXRunPhase phase_ = TXRunPhase::Downloading;  // of the progress's current text
};

// The Download page's chain.
class TXDownloadWorkflow : public TXWorkingWorkflow {
 public:
  using TXWorkingWorkflow::TXWorkingWorkflow;

  // The page was entered: the subtitle is emptied; a TXInstallActionDownload starts the chain.
  void ProcessInitPageDataNotification(IXNotification* Msg);
  // Starts the chain (what TXInstallActionDownload does).
  void Start();

 private:
  void StartWork();
  void RequestDescription();
  void DownloadData(const std::string& Reply);
  // The description names a release manifest: fetched and verified (DownloadManifest), checked
  // against this setup and this user's memory (CheckRelease), learned, then DescriptionData.
  void RequestRelease(const std::string& Reply, const std::string& Url);
  // The description's steps once the release (if any) is accepted.
  void DescriptionData(const std::string& Reply);
  // A rule of the signed release refused the run: BadSignature with the rule's text.
  void RefuseRelease(const std::string& Refusal);
  void DownloadSetup(const std::string& Link, const std::string& Msg);
  void DownloadFiles(const std::vector<std::string>& Files);
  void LoadPackages(std::vector<std::shared_ptr<TStream>>& Packages,
                    const std::vector<std::string>& Files);
  void DoInstall();
  // The chain ended: what its result tells (why the server cannot be reached), the bar
  // stopped, the result published.
  void StopWork(const TXWorkflowResult& Result);
  // A failed request or download: its own fault logged and shown as the working text, then the
  // chain ends with DownloadFailure.
  void FailDownload(TXWorkflowReason Reason, const std::string& Failure, const TXNetCause& Cause);
  void ApplyActs(const std::string& Acts);
};

// The Installing page's run.
class TXInstallingWorkflow : public TXWorkingWorkflow {
 public:
  using TXWorkingWorkflow::TXWorkingWorkflow;

  // A TXInstallAction starts the run.
  void ProcessInitPageDataNotification(IXNotification* Msg);
  // Starts the run (what TXInstallAction does).
  void Start();

 private:
  void StartProgress();
  void FinishInstall(const TXWorkflowResult& Result);
};
