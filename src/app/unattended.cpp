#include "app/unattended.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/choicesfile.h"
#include "app/console.h"
#include "app/installlog.h"
#include "app/productsettings.h"
#include "app/setupcopy.h"
#include "app/updatecommand.h"
#include "framework/component.h"
#include "framework/eventlog.h"
#include "framework/mainthread.h"
#include "framework/strutil.h"
#include "install/installfolder.h"
#include "install/items.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "platform/console.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "tasks/future.h"
#include "wizard/engine.h"
#include "wizard/installpages.h"
#include "wizard/workflow.h"

namespace {

namespace fs = std::filesystem;

// How long the end waits for tasks that are still running (they are asked to give up).
constexpr int kEndWorkMs = 10000;

void Say(const std::string& Text) {
  platform::WriteConsole(Text + "\n");
}

// The host of both workflows: the bar and its working texts on standard error, questions through
// the message-box hook, the outcome kept for the exit code. Why a run ends is said once, by the
// outcome's line (ExitCodeOf): what the workflows tell and log about it on the way goes to the
// install log only, and a failure shown as the working text is not printed.
class TUnattendedHost : public TXWorkflowHostBase {
 public:
  TUnattendedHost(TXInstallWizardEngine* Engine, TXConsoleProgress* Progress)
      : TXWorkflowHostBase(Engine), progress_(Progress) {}

  std::optional<TXWorkflowResult> Result;

  void ShowSubtitle(const std::string&) override {}
  // Another working text (a failure, a retry) is no phase's: the outcome's line says it.
  void ShowWorkingText(const std::string& Text) override {
    working_ = Text;
    phase_.reset();
  }
  void ShowPhase(TXRunPhase Phase, const std::string& Text) override {
    working_ = Text;
    phase_ = Phase;
    Show();
  }
  // A busy server's wait: a line of its own, the bar goes on after it.
  void ShowNotice(const std::string& Text) override {
    progress_->EndLine();
    Say("Install: " + Text);
  }
  void ShowBar(bool Visible) override {
    position_ = 0;
    if (!Visible) progress_->EndLine();
  }
  void SetBarMarquee(bool) override {}
  void SetBarPosition(int32_t Value) override {
    position_ = Value;
    Show();
  }
  int32_t Ask(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) override {
    progress_->EndLine();
    return TXWorkflowHostBase::Ask(Text, Icon, Buttons);
  }
  void Tell(const std::string&, const TXMsgIcon&, const TXClass&) override {}
  void Publish(const TXWorkflowResult& Value) override { Result = Value; }
  void Log(const std::string& Line) override { ReportEvent("error", Line); }

 private:
  // The bar while a phase's text is the working text.
  void Show() {
    if (phase_) progress_->ShowBar(RunPhaseName(*phase_), working_, position_);
  }

  TXConsoleProgress* progress_;
  std::string working_;
  std::optional<TXRunPhase> phase_;
  int32_t position_ = 0;
};

// Pumps the main thread's messages until Done holds (answers true) or the program is asked to
// end (answers false).
bool PumpUntil(const std::function<bool()>& Done) {
  while (!Done()) {
    platform::TMsg msg;
    if (!platform::GetMessage(msg)) return false;
    platform::DispatchMessage(msg);
  }
  return true;
}

// The process-wide question hooks for the run, restored when it ends.
class TQuestionHooks {
 public:
  explicit TQuestionHooks(TXConsoleProgress* Progress) {
    LoadScriptedAnswers();
    box_ = SetMessageBoxHandler(InstallQuestionHandler(TXAnswering::Scripted, Progress));
    query_ = SetInputQueryHandler(
        [](const std::string& Caption, const std::string& Prompt, std::string& Value) {
          if (ScriptedAnswersLeft() > 0) return ConsoleInputQuery(Caption, Prompt, Value);
          Say("\n== " + Caption + " ==\n" + Prompt + "\n> cancelled (no answer given)");
          return false;
        });
  }
  ~TQuestionHooks() {
    SetMessageBoxHandler(std::move(box_));
    SetInputQueryHandler(std::move(query_));
  }
  TQuestionHooks(const TQuestionHooks&) = delete;
  TQuestionHooks& operator=(const TQuestionHooks&) = delete;

 private:
  TXMessageBoxHandler box_;
  TXInputQueryHandler query_;
};

// The exit code of a workflow's result other than Downloaded and Restarted, said on the console.
int ExitCodeOf(const TXWorkflowResult& Result, const TXInstallWizardEngine& Engine,
               std::string& Why) {
  const auto say = [&Result, &Why](const std::string& what) {
    Why = Result.Detail.empty() ? what : Result.Detail;
    // A cause's text says what failed and how to mend it by itself.
    if (Result.Cause != TXNetCauseKind::None)
      Say("Install: " + Result.Detail);
    else
      Say("Install: " + what + (Result.Detail.empty() ? "" : ": " + Result.Detail));
  };
  switch (Result.Reason) {
    case TXWorkflowReason::Installed:
      return setupexit::Installed;
    case TXWorkflowReason::ServerMessage:
      say("the server ended the setup with its message");
      return setupexit::Cancelled;
    case TXWorkflowReason::Cancelled:
      say("the installation was declined");
      if (Engine.LastInstall && Engine.LastInstall->End == TXInstallEnd::DowngradeDeclined)
        Say("Install: nothing was installed (--allow-downgrade installs the older version)");
      return setupexit::Cancelled;
    case TXWorkflowReason::Unreachable:
    case TXWorkflowReason::BadSignature:
      say(Result.Reason == TXWorkflowReason::BadSignature ? "a download is not signed by a trusted key"
                                                          : "the server or a download failed");
      return setupexit::Download;
    case TXWorkflowReason::UpdateFailed:
      say("the setup cannot update itself");
      return setupexit::Failed;
    case TXWorkflowReason::ChoicesRefused:
      Why = Result.Detail;
      Say("Install: " + Result.Detail);
      return setupexit::Usage;
    case TXWorkflowReason::InstallFailed:
    case TXWorkflowReason::Downloaded:
    case TXWorkflowReason::Restarted:
      break;
  }
  say("the installation failed");
  return setupexit::Failed;
}

const char* ExitName(int Code) {
  switch (Code) {
    case setupexit::Installed:
      return "installed";
    case setupexit::Failed:
      return "the installation failed";
    case setupexit::Usage:
      return "wrong command line";
    case setupexit::Cancelled:
      return "cancelled or declined";
    case setupexit::Download:
      return "the server or a download failed";
  }
  if (const int cause = RunStopCause(); cause > 0 && Code == TXStopOnSignals::ExitStatusOf(cause))
    return "stopped";
  return "the restarted setup's exit code";
}

// The engine's run, from the description request to the end of the installation.
// Why says what ended a run that did not go through.
int RunWorkflows(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                 TXConsoleProgress& Progress, const int& Child, std::string& Why) {
  TUnattendedHost host(&Engine, &Progress);
  {
    TXDownloadWorkflow download(&Engine, &host);
    download.Start();
    const bool ended = PumpUntil([&] { return host.Result.has_value(); });
    Progress.EndLine();
    if (!ended) {
      Why = "the setup ended before its work was done";
      Say("Install: " + Why);
      return setupexit::Failed;
    }
  }
  if (host.Result->Reason == TXWorkflowReason::Restarted) {
    // A self-update: the new program carries the run on; its exit code is the run's.
    Say("Install: the setup was updated; the new setup continues");
    int code = setupexit::Failed;
    if (Child <= 0 || !platform::WaitProgram(Child, &code, [] {
          int quit = 0;
          platform::PumpMessages(&quit);
        }))
      return setupexit::Failed;
    return code;
  }
  if (host.Result->Reason != TXWorkflowReason::Downloaded) return ExitCodeOf(*host.Result, Engine, Why);

  // Advanced: the choices were applied when the packages were loaded; the Installing page's run.
  host.Result.reset();
  TXInstallingWorkflow installing(&Engine, &host);
  installing.Start();
  const bool ended = PumpUntil([&] { return host.Result.has_value(); });
  Progress.EndLine();
  if (!ended) {
    Why = "the setup ended before its work was done";
    Say("Install: " + Why);
    return setupexit::Failed;
  }
  return ExitCodeOf(*host.Result, Engine, Why);
}

}  // namespace

int RunUnattended(const TXSetupOptions& Options, const char* SetupVersion,
                  const std::string& LogPath) {
  std::string why;
  // Set when a self-update's new program carries the run on: it says its own last line.
  int child = 0;
  auto finish = [&why, &child, &LogPath](int code) {
    ReportEvent("outcome", "exit " + std::to_string(code) + ": " + ExitName(code) +
                               (why.empty() ? "" : " (" + why + ")"));
    if (code != setupexit::Installed && child == 0 && !LogPath.empty())
      Say("Install: the install log is " + LogPath);
    return code;
  };
  InitMainThreadDispatch();
  QvFuture::ClearAbort();  // a new run: transfers may start again
  if (Application()->Title.empty()) Application()->Title = "Install";  // the questions' caption
  RegisterInstallClasses();
  InitMacroProviders();

  TXToolLanguage language;
  TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
  engine->Params->Parse(EngineCommandLine(platform::ExecutablePath(), Options));
  std::string error;
  if (!ApplyProductSettings(*engine, Options, SetupVersion ? SetupVersion : "", &error)) {
    Say("Install: " + error);
    return finish(setupexit::Usage);
  }
  engine->RestartArgs = RestartSwitches(Options);
  engine->ReadCommandLine();  // after a self-update: its mode and language; the backup goes
  // A restarted setup's mode is the restart's (-mode=a for Advanced).
  const bool advanced = engine->IsRestarted() ? !engine->Typical : Options.Advanced;

  // The language: asked for, else the restart's, else the one the window starts with.
  uint32_t lg = static_cast<uint32_t>(Options.LanguageID);
  if (lg == 0 && engine->IsRestarted()) lg = static_cast<uint32_t>(InstallSession().LanguageID);
  if (lg != 0) {
    if (!language.Select(lg)) {
      Say("Install: there is no language " + std::to_string(lg) +
          " (offered: " + language.Offered() + ")");
      return finish(setupexit::Usage);
    }
  } else {
    lg = language.SelectDefault();
    if (lg == 0) lg = 9;
  }
  engine->Typical = !advanced;
  engine->SetLgID(static_cast<int32_t>(lg));
  engine->Reset();
  engine->ProductTitle = ProductTitleFor(static_cast<int32_t>(lg));
  // A self-update's new program says so first, as the window's first page does.
  if (engine->IsRestarted()) Say("Install: " + FormatText(LgWord(pageword::UpdatedTo), {engine->SetupVersion}));
  // In either mode: checked and applied as soon as the packages are loaded.
  engine->RequestedChoices = ChoicesOf(Options);
  if (Options.Launch || Options.OpenLink)
    ReportEvent("settings",
                "the answer file's Finish-page boxes (launch " +
                    std::string(Options.Launch.value_or(false) ? "yes" : "no") + ", open-link " +
                    (Options.OpenLink.value_or(false) ? "yes" : "no") +
                    ") are not carried out: an unattended run starts and opens nothing");

  // A self-update's new program is this run's continuation: its exit code is waited for.
  engine->System.StartProcess = [&child](const std::vector<std::string>& Argv) {
    int pid = 0;
    if (!platform::StartProgramArgs(Argv, "", &pid)) return false;
    child = pid;
    return true;
  };
  ReportSetupSettings(*engine, Options);

  TXConsoleProgress progress(platform::StderrIsTerminal());
  int code;
  {
    TQuestionHooks hooks(&progress);
    code = Options.CheckUpdate || Options.Update
               ? RunUpdateCommand(*engine, Options, progress, why)
               : RunWorkflows(*engine, Options, progress, child, why);
  }
  // A termination signal stopped the setup: transfers gave up, a run in progress rolled back.
  if (const int cause = RunStopCause(); cause > 0 && code != setupexit::Installed && child == 0) {
    why = "stopped by " + StopCauseName(cause) + "; nothing of the installation was kept";
    Say("Install: " + why);
    code = TXStopOnSignals::ExitStatusOf(cause);
  }
  EndBackgroundWork(kEndWorkMs);
  QvFuture::ClearAbort();  // the tasks were told to give up; a caller may go on with transfers
  // The product finds its updates through the setup that installed it.
  if (code == setupexit::Installed && child == 0) KeepSetupAfterInstall(*engine, Options);
  if (code == setupexit::Installed && !InstallSession().InstallFolder.empty() && child == 0)
    Say("Installed into " + InstallSession().InstallFolder);
  return finish(code);
}
