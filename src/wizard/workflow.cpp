#include "wizard/workflow.h"

#include <any>
#include <atomic>
#include <utility>

#include "framework/eventlog.h"
#include "framework/services.h"
#include "locale/lgtable.h"
#include "net/download.h"
#include "net/http.h"
#include "net/params.h"
#include "net/reply.h"
#include "persistence/streams.h"
#include "platform/console.h"
#include "platform/registry.h"
#include "tasks/future.h"
#include "wizard/installpages.h"

namespace {

std::string Working(uint32_t word) {
  return LgWord(word) + worktext::Ellipsis;
}

// The step records: what a step's task and handlers share. They live as long as the last of
// them (counted by shared_ptr); the task writes its fields before it settles, the handlers read
// them after the synchronized delivery.

struct TRequestStep {
  TQvProgress* Progress = nullptr;  // the request's share; valid while !Done
  bool Done = false;                // main thread: the share was finished
};

struct TSearchStep {
  std::string Reply, Version, SearchUrl, BaseFiles;
  std::string Failure;  // why the search script was not taken
};

struct TSetupStep {
  std::string Link, Msg;
  TXOwn<TMemoryStream> Program;  // the verified new program
  std::string Failure;
};

struct TFilesStep {
  std::vector<std::string> Files;
  TQvProgress* Progress = nullptr;  // the packages' share; valid while Active
  bool Active = true;               // main thread: the step has not ended
  std::vector<TXOwn<TMemoryStream>> Packages;
  std::string Failure;
  TXRef<TXDownloadBudget> Budget;
};

// The pattern every step uses with its task: delivered on the main thread, the result, the
// error and an empty done handler, in this order.
void Continue(TXRef<IQvFuture> task, TQvResultHandler onResult, TQvErrorHandler onError) {
  task->Synchronize()
      ->OnResult(std::move(onResult))
      ->OnError(std::move(onError))
      ->OnDone([](const TQvFutureResult&) {});
}

// A transfer's receiver (called on the task) that hands each value to Apply on the main thread
// through the guardian; a value equal to the one before (the transport reports every piece of
// the body) is not queued again.
TXRef<IQvProgressReceiver> QueuedReceiver(const TXRef<TQvGuardian>& guardian,
                                          std::function<void(uint16_t PerMille)> apply) {
  auto last = std::make_shared<std::atomic<int32_t>>(-1);
  return MakeProgressReceiver([guardian, apply = std::move(apply), last](int32_t perMille) {
    if (last->exchange(perMille) == perMille) return;
    guardian->Queue([apply, perMille] { apply(static_cast<uint16_t>(perMille)); });
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hosts.

int32_t TXWorkflowHostBase::Ask(const std::string& Text, const TXMsgIcon& Icon,
                                const TXClass& Buttons) {
  return MessageBox(Text, "", Icon, Buttons, 1);
}

void TXWorkflowHostBase::Publish(TXWorkflowOutcome Outcome) {
  PostWorkflowOutcome(engine_, Outcome);
}

void TXWorkflowHostBase::Log(const std::string& Line) {
  platform::WriteConsole("setup: " + Line + "\n");
  ReportEvent("error", Line);
}

void PostWorkflowOutcome(TXInstallWizardEngine* Engine, TXWorkflowOutcome Outcome) {
  if (!Engine || !Engine->ViewGear) return;
  TXInstallViewGear* gear = Engine->ViewGear.get();
  switch (Outcome) {
    case TXWorkflowOutcome::DownloadCompleted:
      gear->Post(NewNotification<TXDownloadCompletedAspect>(gear).Get());
      break;
    case TXWorkflowOutcome::InstallCompleted:
      gear->Post(NewNotification<TXInstallCompletedAspect>(gear).Get());
      break;
    case TXWorkflowOutcome::Retry:
      gear->Post(NewNotification<TXInstallRetryAspect>(gear).Get());
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The working page's tools.

TXWorkingWorkflow::TXWorkingWorkflow(TXInstallWizardEngine* Engine, IXWorkflowHost* Host)
    : engine_(Engine), host_(Host), guardian_(MakeRef<TQvGuardian>()) {
  progress_ = New<TQvProgressManager>();
  progress_->OnText = [this](TQvProgressManager*, const std::string& text) {
    host_->ShowWorkingText(text);
  };
  progress_->OnStyle = [this](TQvProgressManager*, bool marquee) { host_->SetBarMarquee(marquee); };
  progress_->OnPosition = [this](TQvProgressManager*, int32_t value) {
    host_->SetBarPosition(value);
  };
}

TXWorkingWorkflow::~TXWorkingWorkflow() {
  guardian_->Terminate();
  progress_->OnText = nullptr;
  progress_->OnStyle = nullptr;
  progress_->OnPosition = nullptr;
}

namespace {

// Queues a per-cent value to the manager's current share; the item runs only while the guardian's
// owner (which owns the manager) lives.
void QueuePercent(const TXRef<TQvGuardian>& guardian, TQvProgressManager* progress, int percent) {
  const auto value = static_cast<uint8_t>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
  guardian->Queue([progress, value] {
    if (TQvProgress* current = progress->Current()) current->SetPercent(value);
  });
}

}  // namespace

std::function<void(uint16_t)> TXWorkingWorkflow::ApplyToCurrent() {
  return [progress = progress_.get()](uint16_t perMille) {
    if (TQvProgress* current = progress->Current()) current->SetPerMille(perMille);
  };
}

void TXWorkingWorkflow::OnInstallProgress(int Percent) {
  QueuePercent(guardian_, progress_.get(), Percent);
}

TXProgressCallback TXWorkingWorkflow::InstallProgress() {
  // Called on the installation's task: holds nothing of this object but what the guardian
  // protects, since the page may go while the installation runs.
  return [guardian = guardian_, progress = progress_.get()](TObject*, TXUISection,
                                                             const std::string&, int Percent) {
    QueuePercent(guardian, progress, Percent);
  };
}

void TXWorkingWorkflow::RunInstallationTask(
    std::function<void(bool Success, const std::string& Text)> Finish) {
  TXInstallWizardEngine* engine = engine_;
  TXProgressCallback progress = InstallProgress();
  auto task = QvFuture::Async([engine, progress](IQvPromise* promise) {
    engine->RunInstallation(progress);  // its answer is not examined
    promise->SetValue(std::any());
  });
  TXRef<TQvGuardian> guardian = guardian_;
  Continue(
      task,
      [guardian, Finish](const std::any&) {
        if (!guardian->IsTerminated()) Finish(true, LgWord(workword::Installed));
      },
      [guardian, Finish](const std::string& text) {
        if (!guardian->IsTerminated()) Finish(false, worktext::Failed + text);
      });
}

// ---------------------------------------------------------------------------------------------
// The Download page.

void TXDownloadWorkflow::ProcessInitPageDataNotification(IXNotification* Msg) {
  host_->ShowSubtitle("");
  if (AspectOf<TXInstallActionDownload>(Msg)) RequestDescription();
}

void TXDownloadWorkflow::StartWork() {
  engine_->CancelAllowed = true;
  host_->ShowBar(true);
  progress_->Start(Working(workword::Downloading));
}

void TXDownloadWorkflow::RequestDescription() {
  StartWork();
  auto step = std::make_shared<TRequestStep>();
  step->Progress = progress_->Root()->StartChild(10);
  TXRef<TQvGuardian> guardian = guardian_;
  // The request's own share takes its values until the reply has been handled.
  TXRef<IQvProgressReceiver> receiver = QueuedReceiver(guardian, [step](uint16_t perMille) {
    if (!step->Done) step->Progress->SetPerMille(perMille);
  });
  const std::string url = engine_->ServerUrl, app = engine_->AppId,
                    version = engine_->SetupVersion;
  auto task = QvFuture::Async([url, app, version, receiver]() {
    TXRef<IXHTTPParamsService> service = FindServiceOf<IXHTTPParamsService>();
    if (!service) service = MakeRef<TXHTTPParamsService>();
    TXOwn<TStringList> lines = New<TStringList>();
    service->ClearPostWriter(lines.get())->Add("app", app)->Add("ver", version);
    return TQvHTTP::Post(url, lines.get(), receiver.Get());
  });
  Continue(
      task,
      [this, guardian, step](const std::any& value) {
        if (guardian->IsTerminated()) return;
        step->Done = true;
        const std::string* reply = std::any_cast<std::string>(&value);
        DownloadData(reply ? *reply : std::string());
      },
      [this, guardian, step](const std::string&) {
        if (guardian->IsTerminated()) return;
        step->Done = true;
        host_->Log("The setup description could not be fetched from " + engine_->ServerUrl);
        StopWork(false, worktext::Http);
      });
}

void TXDownloadWorkflow::DownloadData(const std::string& Reply) {
  const std::string link = ExtractTag(Reply, "setup_link");
  const std::string msg = engine_->LocalizedValue(Reply, "msg");
  if (!link.empty()) {
    DownloadSetup(link, msg);
    return;
  }
  engine_->AppTitle = engine_->LocalizedValue(Reply, "title");
  engine_->AppSubtitle = engine_->LocalizedValue(Reply, "subtitle");
  engine_->FinishLink = engine_->LocalizedValue(Reply, "link");
  if (!msg.empty()) {
    host_->Ask(msg, kIconWarning, TXCmdOK::StaticClass());
    StopWork(false, worktext::Restart);
    return;
  }
  auto step = std::make_shared<TSearchStep>();
  step->Reply = Reply;
  step->Version = ExtractTag(Reply, "version");
  step->SearchUrl = ExtractTag(Reply, "base_search");
  step->BaseFiles = ExtractTag(Reply, "base_files");
  ApplyActs(ExtractTag(Reply, "acts"));
  host_->ShowSubtitle(engine_->AppSubtitle);

  if (step->Version.empty() || step->SearchUrl.empty() || step->BaseFiles.empty()) {
    DownloadFiles(SplitList(ExtractTag(Reply, "files")));
    return;
  }
  TXRef<TQvGuardian> guardian = guardian_;
  TXInstallWizardEngine* engine = engine_;
  auto task = QvFuture::Async([engine, step](IQvPromise* promise) {
    // The search script decides what is installed where: only a verified one is read.
    TXDownload script = DownloadVerified(step->SearchUrl, engine->TrustedKeys);
    bool found = false;
    if (script)
      found = engine->IsInstalledVersion(script.Data.get(), step->Version);
    else
      step->Failure = script.Failure;
    promise->SetValue(found);
  });
  Continue(
      task,
      [this, guardian, step](const std::any& value) {
        if (guardian->IsTerminated()) return;
        if (!step->Failure.empty()) host_->Log(step->Failure);
        const bool found = std::any_cast<bool>(value);
        const std::string files = ExtractTag(step->Reply, "files");
        const std::string list =
            engine_->Typical && found ? files : step->BaseFiles + ";" + files;
        DownloadFiles(SplitList(list));
      },
      [this, guardian](const std::string&) {
        if (guardian->IsTerminated()) return;
        StopWork(false, worktext::Http);
      });
}

void TXDownloadWorkflow::DownloadSetup(const std::string& Link, const std::string& Msg) {
  progress_->Root()->StartChild(80);
  auto step = std::make_shared<TSetupStep>();
  step->Link = Link;
  step->Msg = Msg;
  TXRef<TQvGuardian> guardian = guardian_;
  TXRef<IQvProgressReceiver> receiver = QueuedReceiver(guardian, ApplyToCurrent());
  TXInstallWizardEngine* engine = engine_;
  auto task = QvFuture::Async([engine, step, receiver](IQvPromise* promise) {
    TXDownload program = DownloadVerified(step->Link, engine->TrustedKeys,
                                          {.Progress = receiver.Get()});
    if (!program) {
      step->Failure = program.Failure;
      promise->SetError(worktext::Http);
      return;
    }
    // Only a newer setup replaces this one.
    if (std::string why; !engine->AcceptsSetup(program.Data.get(), &why)) {
      step->Failure = "The download of " + step->Link + " failed: " + why;
      promise->SetError(worktext::Http);
      return;
    }
    step->Program = std::move(program.Data);
    promise->SetValue(true);
  });
  Continue(
      task,
      // Checked too: the page may be gone although the new program arrived (the program is
      // ending), and then nothing of it is left to restart.
      [this, guardian, step](const std::any&) {
        if (guardian->IsTerminated()) return;
        bool restarted = false;
        try {
          restarted = engine_->Restart(step->Program.get());
          if (!restarted) host_->Log("The setup cannot update itself: " + engine_->RestartFault);
        } catch (...) {
          host_->Log("The setup cannot update itself: " + QvFuture::CurrentExceptionMessage());
        }
        step->Program.reset();
        if (restarted) return;
        host_->Ask(step->Msg, kIconError, TXCmdClose::StaticClass());
        engine_->RequestTerminate();
      },
      [this, guardian, step](const std::string&) {
        if (guardian->IsTerminated()) return;
        step->Program.reset();
        ReportFailure(step->Failure);
        StopWork(false, worktext::Http);
      });
}

void TXDownloadWorkflow::DownloadFiles(const std::vector<std::string>& Files) {
  if (Files.empty()) {
    host_->Ask(LgWord(workword::NoServer), kIconWarning, TXCmdOK::StaticClass());
    StopWork(false, worktext::Restart);
    return;
  }
  auto step = std::make_shared<TFilesStep>();
  step->Files = Files;
  step->Progress = progress_->Root()->StartChild(engine_->Typical ? 40 : 80);
  step->Budget = MakeRef<TXDownloadBudget>();
  TXRef<TQvGuardian> guardian = guardian_;
  std::function<void(uint16_t)> apply = ApplyToCurrent();
  TXInstallWizardEngine* engine = engine_;
  auto task = QvFuture::Async([engine, guardian, step, apply](IQvPromise* promise) {
    const auto share = static_cast<uint8_t>(100 / step->Files.size());
    for (const std::string& address : step->Files) {
      // Each package's share is made on the main thread, ahead of the package's values.
      guardian->Queue([step, share] {
        if (step->Active) step->Progress->StartChild(share);
      });
      TXRef<IQvProgressReceiver> receiver = QueuedReceiver(guardian, apply);  // one per transfer
      TXDownload package =
          DownloadVerified(address, engine->TrustedKeys,
                           {.Progress = receiver.Get(), .Budget = step->Budget.Get()});
      if (!package) {
        step->Failure = package.Failure;
        promise->SetError(worktext::Http);
        return;
      }
      step->Packages.push_back(std::move(package.Data));
    }
    promise->SetValue(true);
  });
  Continue(
      task,
      [this, guardian, step](const std::any&) {
        if (guardian->IsTerminated()) return;
        step->Active = false;
        LoadPackages(step->Packages);
      },
      [this, guardian, step](const std::string&) {
        if (guardian->IsTerminated()) return;
        step->Active = false;
        step->Packages.clear();
        ReportFailure(step->Failure);
        StopWork(false, worktext::Http);
      });
}

void TXDownloadWorkflow::LoadPackages(std::vector<TXOwn<TMemoryStream>>& Packages) {
  bool loaded = false;
  try {
    TQvProgress* loading = progress_->Root()->StartChild(Working(workword::Loading), 10);
    loading->SetMax(static_cast<uint32_t>(Packages.size()));
    loaded = !Packages.empty() && engine_->LoadInstall(Packages.front().get());
    if (loaded) loading->Step();
    for (size_t i = 1; loaded && i < Packages.size(); ++i) {
      loaded = engine_->MergeInstall(Packages[i].get());
      if (loaded) loading->Step();
    }
    Packages.clear();
    if (!loaded) host_->Log("A downloaded package does not load as install data");
    if (loaded) DoInstall();
  } catch (...) {
    host_->Log("The packages cannot be installed: " + QvFuture::CurrentExceptionMessage());
    loaded = false;
  }
  Packages.clear();
  if (loaded) return;
  host_->Ask(worktext::InstallationFailed, kIconError, TXCmdClose::StaticClass());
  engine_->RequestTerminate();
}

void TXDownloadWorkflow::DoInstall() {
  if (!engine_->Typical) {
    StopWork(true, worktext::Downloaded);
    return;
  }
  engine_->CancelAllowed = false;
  if (engine_->ViewGear && engine_->ViewGear->PageGear) {
    auto n = NewNotification<TXWizardCancelButtonChangedAspect>(engine_->ViewGear->PageGear.get());
    n->TypedAspect()->Caption = "";
    n->TypedAspect()->Visible = false;
    n->TypedAspect()->Enabled = false;
    engine_->ViewGear->PageGear->Notify(n.Get());
  }
  progress_->Root()->StartChild(Working(workword::Installing), 40);
  RunInstallationTask([this](bool success, const std::string& text) { StopWork(success, text); });
}

void TXDownloadWorkflow::StopWork(bool Success, const std::string& Text) {
  progress_->Stop();
  host_->ShowBar(false);
  if (Success) {
    host_->Publish(engine_->Typical ? TXWorkflowOutcome::InstallCompleted
                                    : TXWorkflowOutcome::DownloadCompleted);
  } else if (Text == worktext::Restart) {
    host_->Publish(TXWorkflowOutcome::Retry);
  } else if (Text == worktext::Http) {
    host_->Ask(LgWord(workword::NoServer), kIconWarning, TXCmdOK::StaticClass());
    host_->Publish(TXWorkflowOutcome::Retry);
  } else {
    host_->Log("The installation failed: " + Text);
    if (!host_->InstallFailed(Text)) engine_->RequestTerminate();
  }
}

void TXDownloadWorkflow::ReportFailure(const std::string& Failure) {
  if (Failure.empty()) return;
  host_->Log(Failure);
  host_->ShowWorkingText(Failure);
}

void TXDownloadWorkflow::ApplyActs(const std::string& Acts) {
  const TXReplyActs acts = ReadActs(Acts);
  if (acts.Adata.empty() || engine_->ActsKey.empty()) return;
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  if (registry.OpenKey(engine_->ActsKey, true)) registry.WriteString(acts.Aid, acts.Adata);
  registry.CloseKey();
}

// ---------------------------------------------------------------------------------------------
// The Installing page.

void TXInstallingWorkflow::ProcessInitPageDataNotification(IXNotification* Msg) {
  if (AspectOf<TXInstallAction>(Msg)) DoInstall();
}

void TXInstallingWorkflow::StartProgress() {
  host_->ShowBar(true);
  progress_->Start(Working(workword::Installing));
}

void TXInstallingWorkflow::DoInstall() {
  engine_->CancelAllowed = false;
  StartProgress();
  const std::string text = Working(workword::Installing);
  progress_->Root()->StartChild(text, 2);
  progress_->Root()->StartChild(text, 98);
  RunInstallationTask(
      [this](bool success, const std::string& text) { FinishInstall(success, text); });
}

void TXInstallingWorkflow::FinishInstall(bool Success, const std::string& Text) {
  progress_->Stop();
  host_->ShowSubtitle(Text);
  if (Success) {
    host_->Publish(TXWorkflowOutcome::InstallCompleted);
  } else {
    host_->Log("The installation failed: " + Text.substr(std::string(worktext::Failed).size()));
    host_->InstallFailed(Text);
  }
}
