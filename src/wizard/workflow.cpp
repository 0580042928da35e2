#include "wizard/workflow.h"

#include <utility>

#include "framework/eventlog.h"
#include "framework/services.h"
#include "framework/strutil.h"
#include "install/run.h"
#include "locale/lgtable.h"
#include "net/busy.h"
#include "net/download.h"
#include "net/http.h"
#include "net/params.h"
#include "net/reply.h"
#include "net/source.h"
#include "persistence/streams.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/registry.h"
#include "tasks/future.h"
#include "tasks/task.h"
#include "wizard/installpages.h"
#include "wizard/release.h"

namespace {

std::string Working(uint32_t word) {
  return LgWord(word) + worktext::Ellipsis;
}

// The text of ours for a self-update that failed where the server gave no message.
constexpr uint32_t kWordUpdateFailed = 0x86007E13;

// The step records: what a step's task and handlers share. They live as long as the last of
// them (counted by shared_ptr); the task writes its fields before it settles, the handlers read
// them after the synchronized delivery.

struct TRequestStep {
  TQvProgress* Progress = nullptr;  // the request's share; valid while !Done
  bool Done = false;                // main thread: the share was finished
  std::string Fault;                // the task: why the request failed
  TXNetCause Cause;                 // the task: the failure's cause
};

struct TSearchStep {
  std::string Reply, Version, SearchUrl, BaseFiles;
  std::string Failure;  // why the search script was not taken
};

// The reason a failed download ends the chain with: a refused signature is not a connection
// problem.
TXWorkflowReason FailureReason(TXDownloadFault Fault) {
  return Fault == TXDownloadFault::Signature || Fault == TXDownloadFault::Release
             ? TXWorkflowReason::BadSignature
             : TXWorkflowReason::Unreachable;
}

TXWorkflowReason FailureReason(const TXDownload& Download) {
  return FailureReason(Download.Fault);
}

// A file the description names, on a task: with a release, only as the release lists it (its
// size and hash, no signature of its own); without one, by its own signature.
TXDownload FetchFile(const TXInstallWizardEngine* engine, const std::string& address,
                     const TXDownloadOptions& options) {
  if (!engine->Release) return DownloadVerified(address, engine->TrustedKeys, options);
  const TXReleaseFile* file = engine->Release->Find(AddressFileName(address));
  if (!file && !address.empty()) {
    TXDownload refused;
    const std::string rule = "rule \"listed file\": the address " + LoggableAddress(address) +
                             " names no file the release manifest lists.";
    refused.Fault = TXDownloadFault::Release;
    refused.Failure = "The download of " + address + " failed: " + rule;
    refused.Cause = {TXNetCauseKind::Release, address, rule};
    return refused;
  }
  // An empty address is refused by DownloadListed's own checks, as an address that yields nothing.
  return DownloadListed(address, file ? *file : TXReleaseFile{}, options);
}

// The tags whose addresses a release must list, and the kind each needs.
struct TListedTag {
  const char* Tag;
  TXReleaseFileKind Kind;
  bool List;  // addresses separated by ";"
};
constexpr TListedTag kListedTags[] = {{"setup_link", TXReleaseFileKind::Setup, false},
                                      {"base_search", TXReleaseFileKind::Search, false},
                                      {"base_files", TXReleaseFileKind::Package, true},
                                      {"files", TXReleaseFileKind::Package, true}};

// "" when every address of the description names a file the release lists, of the kind its tag
// needs; else the refusal naming the rule and the address.
std::string UnlistedAddress(const TXReleaseManifest& Release, const std::string& Reply) {
  for (const TListedTag& tag : kListedTags) {
    const std::string value = ExtractTag(Reply, tag.Tag);
    const std::vector<std::string> addresses =
        tag.List ? SplitList(value) : std::vector<std::string>{value};
    for (const std::string& address : addresses) {
      if (address.empty()) continue;  // fetched as it stands: an address that yields nothing
      const std::string name = AddressFileName(address);
      const TXReleaseFile* file = Release.Find(name);
      if (!file)
        return "rule \"listed file\": the address " + LoggableAddress(address) + " (tag \"" +
               tag.Tag + "\") names the file \"" + name +
               "\", which the release manifest does not list.";
      if (file->Kind != tag.Kind)
        return "rule \"file kind\": the file \"" + name + "\" is listed as a " +
               ReleaseFileKindName(file->Kind) + ", but tag \"" + tag.Tag + "\" needs a " +
               ReleaseFileKindName(tag.Kind) + ".";
    }
  }
  return "";
}

// Whether a package's application version is the one its release lists for it.
bool SamePackageVersion(const std::string& Held, const std::string& Listed) {
  if (Held.empty() || Listed.empty()) return Held == Listed;
  return CompareVersions(FileVersion::FromText(Held), FileVersion::FromText(Listed)) == 0;
}

// Whether a cause lies in the signed chain rather than in the connection.
bool IsSignatureCause(TXNetCauseKind Kind) {
  return Kind == TXNetCauseKind::NoKeys || Kind == TXNetCauseKind::UntrustedKey ||
         Kind == TXNetCauseKind::NoSignature || Kind == TXNetCauseKind::Release;
}

struct TReleaseStep {
  std::string Url;
  TXTrustedKeys Keys;            // carried and learned, the revoked ones left out
  std::vector<TXKeyId> Revoked;  // learned revocations
  TXReleaseMemory Memory;        // main thread
  TXManifestDownload Download;   // the task's
};

struct TSetupStep {
  std::string Link, Msg;
  std::shared_ptr<TStream> Program;  // the verified new program
  std::string Failure;
  TXWorkflowReason Reason = TXWorkflowReason::Unreachable;  // of the failure
  TXNetCause Cause;                                         // of the failure
};

struct TFilesStep {
  std::vector<std::string> Files;
  TQvProgress* Progress = nullptr;  // the packages' share; valid while Active
  bool Active = true;               // main thread: the step has not ended
  std::vector<std::shared_ptr<TStream>> Packages;
  std::string Failure;
  TXWorkflowReason Reason = TXWorkflowReason::Unreachable;  // of the failure
  TXNetCause Cause;                                         // of the failure
  TXRef<TXDownloadBudget> Budget;
};

// A transfer's receiver (called on the task) that hands its values to Apply on the main thread
// through the guardian. The transport reports every piece of the body; a bar cannot show more
// than a frame's worth, so a new value is queued only a frame after the one before, or when the
// transfer is complete.
constexpr int64_t kProgressFrameNs = 16'000'000;

TXRef<IQvProgressReceiver> QueuedReceiver(const TXRef<TQvGuardian>& guardian,
                                          std::function<void(uint16_t PerMille)> apply) {
  struct TLast {
    int32_t perMille = -1;
    int64_t at = 0;
  };
  auto last = std::make_shared<TLast>();  // only the transfer's thread reports
  return MakeProgressReceiver([guardian, apply = std::move(apply), last](int32_t perMille) {
    if (perMille == last->perMille) return;
    const int64_t now = platform::MonotonicNs();
    if (last->perMille >= 0 && perMille < 1000 && now - last->at < kProgressFrameNs) return;
    last->perMille = perMille;
    last->at = now;
    guardian->Queue([apply, perMille] { apply(static_cast<uint16_t>(perMille)); });
  });
}

// "Retrying (N of M)..." under the bar, through the guardian (the call comes from the task).
constexpr uint32_t kWordRetrying = 0x81007E70;

std::function<void(int, int)> RetryNotice(const TXRef<TQvGuardian>& guardian,
                                          IXWorkflowHost* host) {
  return [guardian, host](int attempt, int of) {
    guardian->Queue([host, attempt, of] {
      host->ShowWorkingText(FormatText(LgWord(kWordRetrying),
                                       {std::to_string(attempt), std::to_string(of)}));
    });
  };
}

// "The server is busy; trying again in N seconds" as the host's notice, through the guardian
// (the call comes from the task, before it waits; net/busy.h).
constexpr uint32_t kWordBusy = 0x81007E71;

std::function<void(int64_t)> BusyNotice(const TXRef<TQvGuardian>& guardian,
                                        IXWorkflowHost* host) {
  return [guardian, host](int64_t seconds) {
    guardian->Queue([host, seconds] {
      const std::string text = FormatText(LgWord(kWordBusy), {std::to_string(seconds)});
      host->Notice(text);
    });
  };
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hosts.

int32_t TXWorkflowHostBase::Ask(const std::string& Text, const TXMsgIcon& Icon,
                                const TXClass& Buttons) {
  return MessageBox(Text, "", Icon, Buttons, 1);
}

namespace {

// Posts an aspect of the page machine on the engine's view gear (nothing without one).
template <class TAspect>
void PostOnViewGear(TXInstallWizardEngine* Engine) {
  if (!Engine || !Engine->ViewGear) return;
  TXInstallViewGear* gear = Engine->ViewGear.get();
  gear->Post(NewNotification<TAspect>(gear).Get());
}

}  // namespace

void TXWorkflowHostBase::Publish(const TXWorkflowResult& Result) {
  switch (Result.Reason) {
    case TXWorkflowReason::Installed:
      PostOnViewGear<TXInstallCompletedAspect>(engine_);
      break;
    case TXWorkflowReason::Downloaded:
      PostOnViewGear<TXDownloadCompletedAspect>(engine_);
      break;
    case TXWorkflowReason::ServerMessage:
    case TXWorkflowReason::Unreachable:
    case TXWorkflowReason::BadSignature:
      PostOnViewGear<TXInstallRetryAspect>(engine_);
      break;
    case TXWorkflowReason::InstallFailed:
    case TXWorkflowReason::Cancelled:
    case TXWorkflowReason::ChoicesRefused:
      if (!ShowFailure(Result) && engine_) engine_->RequestTerminate();
      break;
    case TXWorkflowReason::UpdateFailed:
      if (engine_) engine_->RequestTerminate();
      break;
    case TXWorkflowReason::Restarted:
      break;
  }
}

void TXWorkflowHostBase::Log(const std::string& Line) {
  platform::WriteConsole("setup: " + Line + "\n");
  ReportEvent("error", Line);
}

const char* ReasonName(TXWorkflowReason Reason) {
  switch (Reason) {
    case TXWorkflowReason::Installed:
      return "installed";
    case TXWorkflowReason::Downloaded:
      return "downloaded";
    case TXWorkflowReason::ServerMessage:
      return "server message";
    case TXWorkflowReason::Unreachable:
      return "unreachable";
    case TXWorkflowReason::BadSignature:
      return "bad signature";
    case TXWorkflowReason::InstallFailed:
      return "install failed";
    case TXWorkflowReason::Cancelled:
      return "cancelled";
    case TXWorkflowReason::Restarted:
      return "restarted";
    case TXWorkflowReason::UpdateFailed:
      return "update failed";
    case TXWorkflowReason::ChoicesRefused:
      return "choices refused";
  }
  return "unknown";
}

std::string NetCauseText(const TXNetCause& Cause) {
  const std::string address = LoggableAddress(Cause.Address);
  switch (Cause.Kind) {
    case TXNetCauseKind::None:
      break;
    case TXNetCauseKind::UntrustedCertificate:
      return FormatText(LgWord(netword::UntrustedCertificate), {AddressHost(Cause.Address)});
    case TXNetCauseKind::UnknownHost:
      return FormatText(LgWord(netword::UnknownHost), {AddressHost(Cause.Address)});
    case TXNetCauseKind::Refused:
      return FormatText(LgWord(netword::Refused), {AddressHostPort(Cause.Address)});
    case TXNetCauseKind::ServerStatus:
      return FormatText(LgWord(netword::ServerStatus), {address, Cause.Value});
    case TXNetCauseKind::NoKeys:
      return LgWord(netword::NoKeys);
    case TXNetCauseKind::UntrustedKey:
      return FormatText(LgWord(netword::UntrustedKey), {address, Cause.Value});
    case TXNetCauseKind::NoSignature:
      return FormatText(LgWord(netword::NoSignature), {address});
    case TXNetCauseKind::Release:
      return FormatText(LgWord(netword::Release), {Cause.Value});
  }
  return {};
}

TXWorkflowResult DownloadFailure(TXWorkflowReason Reason, const std::string& Failure,
                                 const TXNetCause& Cause) {
  std::string text = NetCauseText(Cause);
  if (text.empty()) return {Reason, Failure};
  return {IsSignatureCause(Cause.Kind) ? TXWorkflowReason::BadSignature : Reason, std::move(text),
          Cause.Kind};
}

TXWorkflowResult InstallationResult(const TXInstallWizardEngine& Engine) {
  if (!Engine.LastInstall) return {TXWorkflowReason::InstallFailed, LgWord(installword::NothingInstalled)};
  const TXInstallOutcome& outcome = *Engine.LastInstall;
  if (outcome.Succeeded()) return {TXWorkflowReason::Installed, LgWord(workword::Installed)};
  return {outcome.Declined() ? TXWorkflowReason::Cancelled : TXWorkflowReason::InstallFailed,
          outcome.Text()};
}

// ---------------------------------------------------------------------------------------------
// The working page's tools.

TXWorkingWorkflow::TXWorkingWorkflow(TXInstallWizardEngine* Engine, IXWorkflowHost* Host)
    : engine_(Engine), host_(Host), guardian_(MakeRef<TQvGuardian>()) {
  if (engine_) engine_->AddWork(guardian_);
  progress_ = New<TQvProgressManager>();
  // The progress's texts are the phases' words (StartPhase), each heard as its phase.
  progress_->OnText = [this](TQvProgressManager*, const std::string& text) {
    host_->Phase(phase_, text);
  };
  progress_->OnStyle = [this](TQvProgressManager*, bool marquee) { host_->SetBarMarquee(marquee); };
  progress_->OnPosition = [this](TQvProgressManager*, int32_t value) {
    host_->SetBarPosition(value);
  };
}

TQvProgress* TXWorkingWorkflow::StartPhase(TXRunPhase Phase, uint8_t Percent) {
  phase_ = Phase;
  const std::string text = Working(Phase == TXRunPhase::Downloading ? workword::Downloading
                                   : Phase == TXRunPhase::Loading   ? workword::Loading
                                                                    : workword::Installing);
  return Percent == 0 ? progress_->Start(text) : progress_->Root()->StartChild(text, Percent);
}

TXWorkingWorkflow::~TXWorkingWorkflow() {
  guardian_->Terminate();
  if (engine_) engine_->RemoveWork(guardian_.Get());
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

namespace {

// The run's face on its task: each phase is logged there and shown by the host on the main
// thread, while the guardian's owner (the workflow, whose host is the page) lives.
class TQueuedFace : public IXRunFace {
 public:
  TQueuedFace(TXRef<TQvGuardian> Guardian, IXWorkflowHost* Host)
      : guardian_(std::move(Guardian)), host_(Host) {}

 protected:
  void ShowPhase(TXRunPhase Phase, const std::string& Text) override {
    guardian_->Queue([host = host_, Phase, Text] { host->ShowPhase(Phase, Text); });
  }
  void ShowNotice(const std::string& Text) override {
    guardian_->Queue([host = host_, Text] { host->ShowNotice(Text); });
  }

 private:
  TXRef<TQvGuardian> guardian_;
  IXWorkflowHost* host_;
};

}  // namespace

void TXWorkingWorkflow::RunInstallationTask(
    std::function<void(const TXWorkflowResult& Result)> Finish) {
  TXInstallWizardEngine* engine = engine_;
  TXProgressCallback progress = InstallProgress();
  auto face = std::make_shared<TQueuedFace>(guardian_, host_);
  // The run's answer is read from the engine (InstallationResult), not from the task.
  auto task = TXTask<void>::Async(
      [engine, progress, face] { engine->RunInstallation(progress, face.get()); });
  Continue(
      task, [engine, Finish] { Finish(InstallationResult(*engine)); },
      [Finish](const TXTaskFailure& failure) {
        Finish({TXWorkflowReason::InstallFailed, failure.Text});
      });
}

// ---------------------------------------------------------------------------------------------
// The Download page.

void TXDownloadWorkflow::ProcessInitPageDataNotification(IXNotification* Msg) {
  host_->ShowSubtitle("");
  if (AspectOf<TXInstallActionDownload>(Msg)) Start();
}

void TXDownloadWorkflow::Start() {
  RequestDescription();
}

void TXDownloadWorkflow::StartWork() {
  engine_->CancelAllowed = true;
  host_->ShowBar(true);
  StartPhase(TXRunPhase::Downloading);
}

void TXDownloadWorkflow::RequestDescription() {
  StartWork();
  auto step = std::make_shared<TRequestStep>();
  step->Progress = progress_->Root()->StartChild(10);
  // The request's own share takes its values until the reply has been handled.
  TXRef<IQvProgressReceiver> receiver = QueuedReceiver(guardian_, [step](uint16_t perMille) {
    if (!step->Done) step->Progress->SetPerMille(perMille);
  });
  const std::string url = engine_->ServerUrl, app = engine_->AppId,
                    version = engine_->SetupVersion;
  auto busy = BusyNotice(guardian_, host_);
  auto task = TXTask<std::string>::Async([url, app, version, receiver, step, busy]() {
    TXBusyNoticeScope busyNotice(busy);
    TXRef<IXHTTPParamsService> service = FindServiceOf<IXHTTPParamsService>();
    if (!service) service = MakeRef<TXHTTPParamsService>();
    TXOwn<TStringList> lines = New<TStringList>();
    service->ClearPostWriter(lines.get())->Add("app", app)->Add("ver", version);
    TXTask<std::string> reply = TQvHTTP::Post(url, lines.get(), receiver.Get());
    step->Fault = TQvHTTP::LastFaultText();
    step->Cause = TQvHTTP::LastFaultCause();
    return reply;
  });
  Continue(
      task,
      [this, step](const std::string& reply) {
        step->Done = true;
        DownloadData(reply);
      },
      [this, step](const TXTaskFailure&) {
        step->Done = true;
        FailDownload(TXWorkflowReason::Unreachable,
                     "The setup description could not be fetched from " +
                         LoggableAddress(engine_->ServerUrl) +
                         (step->Fault.empty() ? "" : ": " + step->Fault),
                     step->Cause);
      });
}

void TXDownloadWorkflow::DownloadData(const std::string& Reply) {
  engine_->Release.reset();
  const std::string release = ExtractTag(Reply, "release");
  if (!release.empty()) {
    RequestRelease(Reply, release);
    return;
  }
  DescriptionData(Reply);
}

void TXDownloadWorkflow::RequestRelease(const std::string& Reply, const std::string& Url) {
  auto step = std::make_shared<TReleaseStep>();
  step->Url = Url;
  step->Memory = TXReleaseMemory::Load(engine_->AppId);
  step->Keys = step->Memory.TrustedWith(engine_->TrustedKeys);
  step->Revoked = step->Memory.Revoked;
  auto busy = BusyNotice(guardian_, host_);
  auto task = TXTask<void>::Async([step, busy] {
    TXBusyNoticeScope busyNotice(busy);
    step->Download = DownloadManifest(step->Url, step->Keys, step->Revoked);
  });
  Continue(
      task,
      [this, step, Reply] {
        TXManifestDownload& d = step->Download;
        if (!d) {
          FailDownload(FailureReason(d.Fault), d.Failure, d.Cause);
          return;
        }
        int64_t now = platform::RealTimeNow().Seconds;
        // An offline copy may be installed after its manifest expired, when the user said so
        // (--allow-expired): every other rule holds, and the log says what was accepted.
        if (const std::shared_ptr<const TXOfflineCopy> copy = OfflineCopy();
            copy && copy->AllowsExpired() && now > d.Manifest.Expires + kClockSkew) {
          const std::string accepted =
              "the release manifest " + AddressFileName(step->Url) + " expired on " +
              UtcTimeText(d.Manifest.Expires) + " (UTC); accepted from the offline copy " +
              copy->Folder() + " because of --allow-expired";
          ReportEvent("release", accepted);
          host_->Notice(accepted);
          now = d.Manifest.Expires;
        }
        const std::string refusal =
            CheckRelease(d.Manifest, AddressFileName(step->Url), engine_->AppId, now,
                         step->Memory, engine_->SetupVersion);
        if (!refusal.empty()) {
          RefuseRelease(refusal);
          return;
        }
        step->Memory.Learn(d.Manifest, d.Known);
        if (!step->Memory.Save(engine_->AppId))
          host_->Log("What the release " + d.Manifest.Version +
                     " teaches (its sequence and keys) cannot be kept in the registry");
        ReportEvent("release", "accepted " + LoggableAddress(step->Url) + ": " + d.Manifest.Product +
                                   " " + d.Manifest.Version + ", sequence " +
                                   std::to_string(d.Manifest.Sequence) + ", expires " +
                                   UtcTimeText(d.Manifest.Expires) + ", signed by key " + d.KeyId);
        engine_->Release = std::move(d.Manifest);
        DescriptionData(Reply);
      },
      [this](const TXTaskFailure& failure) {
        FailDownload(TXWorkflowReason::Unreachable, "The release manifest failed: " + failure.Text,
                     {});
      });
}

void TXDownloadWorkflow::RefuseRelease(const std::string& Refusal) {
  FailDownload(TXWorkflowReason::BadSignature, "The release was refused: " + Refusal,
               {TXNetCauseKind::Release, {}, Refusal});
}

void TXDownloadWorkflow::DescriptionData(const std::string& Reply) {
  const std::string link = ExtractTag(Reply, "setup_link");
  const std::string msg = engine_->LocalizedValue(Reply, "msg");
  // Nothing is downloaded that the release does not list; without a release, only when files
  // signed one by one are allowed. A message alone downloads nothing.
  const bool downloads = !link.empty() || msg.empty();
  if (downloads && engine_->Release) {
    if (std::string refusal = UnlistedAddress(*engine_->Release, Reply); !refusal.empty()) {
      RefuseRelease(refusal);
      return;
    }
  } else if (downloads && !engine_->PerFileSignatures) {
    RefuseRelease(
        "rule \"release\": the setup description names no release manifest (tag \"release\"), "
        "and this setup installs only files of a signed release (files signed one by one only "
        "with --per-file-signatures).");
    return;
  }
  if (!link.empty()) {
    DownloadSetup(link, msg);
    return;
  }
  engine_->AppTitle = engine_->LocalizedValue(Reply, "title");
  engine_->AppSubtitle = engine_->LocalizedValue(Reply, "subtitle");
  engine_->FinishLink = engine_->LocalizedValue(Reply, "link");
  if (engine_->FinishLink.empty()) engine_->FinishLink = engine_->ProductLink;
  if (!msg.empty()) {
    host_->Tell(msg, kIconWarning, TXCmdOK::StaticClass());
    StopWork({TXWorkflowReason::ServerMessage, msg});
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
  TXInstallWizardEngine* engine = engine_;
  auto busy = BusyNotice(guardian_, host_);
  auto task = TXTask<bool>::Async([engine, step, busy] {
    TXBusyNoticeScope busyNotice(busy);
    // The search script decides what is installed where: only a verified one is read.
    TXDownload script = FetchFile(engine, step->SearchUrl, {});
    if (script) return engine->IsInstalledVersion(script.Data.get(), step->Version);
    step->Failure = script.Failure;
    return false;
  });
  Continue(
      task,
      [this, step](const bool& found) {
        if (!step->Failure.empty()) host_->Log(step->Failure);
        const std::string files = ExtractTag(step->Reply, "files");
        const std::string list =
            engine_->Typical && found ? files : step->BaseFiles + ";" + files;
        DownloadFiles(SplitList(list));
      },
      [this](const TXTaskFailure& failure) {
        FailDownload(TXWorkflowReason::Unreachable, "The version search failed: " + failure.Text,
                     {});
      });
}

void TXDownloadWorkflow::DownloadSetup(const std::string& Link, const std::string& Msg) {
  progress_->Root()->StartChild(80);
  auto step = std::make_shared<TSetupStep>();
  step->Link = Link;
  step->Msg = Msg;
  TXRef<IQvProgressReceiver> receiver = QueuedReceiver(guardian_, ApplyToCurrent());
  TXInstallWizardEngine* engine = engine_;
  auto retry = RetryNotice(guardian_, host_);
  auto busy = BusyNotice(guardian_, host_);
  auto task = TXTask<void>::Async([engine, step, receiver, retry, busy]() -> TXTaskResult<void> {
    TXBusyNoticeScope busyNotice(busy);
    TXDownload program =
        FetchFile(engine, step->Link, {.Progress = receiver.Get(), .OnRetry = retry});
    if (!program) {
      step->Failure = program.Failure;
      step->Reason = FailureReason(program);
      step->Cause = program.Cause;
      return TaskFailed(program.Failure);
    }
    // Only a newer setup replaces this one.
    if (std::string why; !engine->AcceptsSetup(program.Data.get(), &why)) {
      step->Failure = "The download of " + step->Link + " failed: " + why;
      return TaskFailed(step->Failure);
    }
    step->Program = std::move(program.Data);
    return {};
  });
  Continue(
      task,
      // Run only while the page lives: when it is gone although the new program arrived (the
      // program is ending), nothing of it is left to restart.
      [this, step] {
        bool restarted = false;
        std::string fault;
        TQvHTTP::CloseIdleClients();  // the new program makes its own connections
        try {
          restarted = engine_->Restart(step->Program.get());
          if (!restarted) fault = engine_->RestartFault;
        } catch (...) {
          fault = QvFuture::CurrentExceptionMessage();
        }
        step->Program.reset();
        if (restarted) {
          StopWork({TXWorkflowReason::Restarted, step->Link});
          return;
        }
        // The result's detail carries the fault to the log.
        host_->Tell(step->Msg.empty() ? FormatText(LgWord(kWordUpdateFailed), {fault}) : step->Msg,
                    kIconError, TXCmdClose::StaticClass());
        StopWork({TXWorkflowReason::UpdateFailed, fault});
      },
      [this, step](const TXTaskFailure&) {
        step->Program.reset();
        FailDownload(step->Reason, step->Failure, step->Cause);
      });
}

void TXDownloadWorkflow::DownloadFiles(const std::vector<std::string>& Files) {
  if (Files.empty()) {
    FailDownload(TXWorkflowReason::Unreachable, "The server offered no package to install", {});
    return;
  }
  auto step = std::make_shared<TFilesStep>();
  step->Files = Files;
  step->Progress = progress_->Root()->StartChild(engine_->Typical ? 40 : 80);
  step->Budget = MakeRef<TXDownloadBudget>();
  TXRef<TQvGuardian> guardian = guardian_;
  std::function<void(uint16_t)> apply = ApplyToCurrent();
  TXInstallWizardEngine* engine = engine_;
  auto retry = RetryNotice(guardian_, host_);
  auto busy = BusyNotice(guardian_, host_);
  auto task = TXTask<void>::Async([engine, guardian, step, apply, retry,
                                   busy]() -> TXTaskResult<void> {
    TXBusyNoticeScope busyNotice(busy);
    const auto share = static_cast<uint8_t>(100 / step->Files.size());
    for (const std::string& address : step->Files) {
      // Each package's share is made on the main thread, ahead of the package's values.
      guardian->Queue([step, share] {
        if (step->Active) step->Progress->StartChild(share);
      });
      TXRef<IQvProgressReceiver> receiver = QueuedReceiver(guardian, apply);  // one per transfer
      TXDownload package = FetchFile(
          engine, address,
          {.Progress = receiver.Get(), .Budget = step->Budget.Get(), .OnRetry = retry});
      if (!package) {
        step->Failure = package.Failure;
        step->Reason = FailureReason(package);
        step->Cause = package.Cause;
        return TaskFailed(package.Failure);
      }
      step->Packages.push_back(std::move(package.Data));
    }
    return {};
  });
  Continue(
      task,
      [this, step] {
        step->Active = false;
        TQvHTTP::CloseIdleClients();  // every package is in: the server's connections go
        LoadPackages(step->Packages, step->Files);
      },
      [this, step](const TXTaskFailure&) {
        step->Active = false;
        step->Packages.clear();
        FailDownload(step->Reason, step->Failure, step->Cause);
      });
}

void TXDownloadWorkflow::LoadPackages(std::vector<std::shared_ptr<TStream>>& Packages,
                                      const std::vector<std::string>& Files) {
  std::string failure, refusal;
  try {
    TQvProgress* loading = StartPhase(TXRunPhase::Loading, 10);
    loading->SetMax(static_cast<uint32_t>(Packages.size()));
    for (size_t i = 0; failure.empty() && i < Packages.size(); ++i) {
      const bool loaded = i == 0 ? engine_->LoadInstall(Packages[i])
                                 : engine_->MergeInstall(Packages[i]);
      const TXReleaseFile* listed =
          engine_->Release && i < Files.size() ? engine_->Release->Find(AddressFileName(Files[i]))
                                               : nullptr;
      if (loaded && listed && !SamePackageVersion(engine_->LastPackageVersion, listed->Version))
        refusal = failure = "rule \"package version\": the package \"" + listed->Name +
                            "\" holds the application version \"" + engine_->LastPackageVersion +
                            "\", the release lists \"" + listed->Version + "\".";
      else if (loaded)
        loading->Step();
      else
        failure = "Package " + std::to_string(i + 1) + " of " + std::to_string(Packages.size()) +
                  " does not load as install data: " + engine_->LoadFault;
    }
  } catch (...) {
    failure = "The packages cannot be loaded: " + QvFuture::CurrentExceptionMessage();
  }
  Packages.clear();
  if (!refusal.empty()) {
    engine_->Install = New<TXInstall>();  // nothing of a refused release stays loaded
    RefuseRelease(refusal);
    return;
  }
  if (!failure.empty()) {
    StopWork({TXWorkflowReason::InstallFailed, failure});
    return;
  }
  // The script is known: the choices given for the run are checked and applied before anything
  // is installed.
  std::string refused;
  if (!engine_->ApplyRequestedChoices(&refused)) {
    StopWork({TXWorkflowReason::ChoicesRefused, refused});
    return;
  }
  DoInstall();
}

void TXDownloadWorkflow::DoInstall() {
  if (!engine_->Typical) {
    StopWork({TXWorkflowReason::Downloaded, ""});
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
  StartPhase(TXRunPhase::Installing, 40);
  RunInstallationTask([this](const TXWorkflowResult& result) { StopWork(result); });
}

namespace {

void ReportResult(const TXWorkflowResult& Result) {
  ReportEvent("result", std::string(ReasonName(Result.Reason)) +
                            (Result.Detail.empty() ? "" : ": " + Result.Detail));
}

}  // namespace

void TXDownloadWorkflow::StopWork(const TXWorkflowResult& Result) {
  if (Result.Reason == TXWorkflowReason::Installed) host_->SetBarPosition(kProgressScale);
  progress_->Stop();
  host_->ShowBar(false);
  switch (Result.Reason) {
    case TXWorkflowReason::Unreachable:
    case TXWorkflowReason::BadSignature:
      // The failure itself was logged where it happened (FailDownload).
      host_->Tell(Result.Cause != TXNetCauseKind::None ? Result.Detail : LgWord(workword::NoServer),
                  kIconWarning, TXCmdOK::StaticClass());
      break;
    case TXWorkflowReason::InstallFailed:
    case TXWorkflowReason::Cancelled:
      host_->Log("The installation failed: " + Result.Detail);
      break;
    case TXWorkflowReason::ChoicesRefused:
      host_->Log(Result.Detail);
      break;
    default:
      break;
  }
  ReportResult(Result);
  host_->Publish(Result);
}

void TXDownloadWorkflow::FailDownload(TXWorkflowReason Reason, const std::string& Failure,
                                      const TXNetCause& Cause) {
  if (!Failure.empty()) {
    host_->Log(Failure);
    host_->ShowWorkingText(Failure);
  }
  StopWork(DownloadFailure(Reason, Failure, Cause));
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
  if (AspectOf<TXInstallAction>(Msg)) Start();
}

void TXInstallingWorkflow::StartProgress() {
  host_->ShowBar(true);
  StartPhase(TXRunPhase::Installing);
}

void TXInstallingWorkflow::Start() {
  engine_->CancelAllowed = false;
  StartProgress();
  StartPhase(TXRunPhase::Installing, 2);
  StartPhase(TXRunPhase::Installing, 98);
  RunInstallationTask([this](const TXWorkflowResult& result) { FinishInstall(result); });
}

void TXInstallingWorkflow::FinishInstall(const TXWorkflowResult& Result) {
  // The bar shows the whole run done, not the last item's share of it.
  if (Result.Succeeded()) host_->SetBarPosition(kProgressScale);
  progress_->Stop();
  if (Result.Succeeded()) {
    host_->ShowWorkingText("");  // the full bar says it; "Installing files..." no longer holds
    host_->ShowSubtitle(Result.Detail);
  } else {
    host_->Log("The installation failed: " + Result.Detail);
  }
  ReportResult(Result);
  host_->Publish(Result);
}
