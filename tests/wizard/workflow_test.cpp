// The Download and Installing pages' work against the real setup server over HTTPS: packages
// built by xpack and signed here, the real engine and page machine behind fake frames, a
// recording host. What the server was asked for comes from its request log.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/component.h"
#include "framework/strutil.h"
#include "install/items.h"
#include "install/run.h"
#include "install/fileitems.h"
#include "install/macros.h"
#include "install/sysitems.h"
#include "locale/lgtable.h"
#include "net/programs.h"
#include "net/signing.h"
#include "platform/process.h"
#include "platform/tempfiles.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "tasks/future.h"
#include "wizard/fakes.h"
#include "wizard/workflow.h"

namespace {

using namespace wizardtest;
namespace fs = std::filesystem;
using nettest::TKeyPair;
using nettest::TSetupServer;

// The wait in milliseconds, 20 000 or twenty seconds, that PumpUntil uses by default; Settle
// relies on that default and the stopping test passes it to EndBackgroundWork, so every wait in
// the suite gives up after the same time.
constexpr int kWaitMs = 20000;

// Pumps the main thread's messages until done() holds or the wait gives up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  // The deadline is fixed once, on the steady clock, so time spent in handlers counts against it
  // and a change of the wall clock cannot stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int code = 0;
    // A false return hands back a quit code, and the quit is posted again with that code, so this
    // loop does not swallow it.
    if (!platform::PumpMessages(&code)) platform::PostQuitMessage(code);
    // done() is tested right after each pump, so a condition met by a handler that just ran ends
    // the wait without a sleep.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // A short pause between rounds keeps the loop from spinning while background tasks work.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// The host of one working page: records what the steps show; questions go through the real
// MessageBox and outcomes are posted on the real view gear (TXWorkflowHostBase).
class TRecordingHost : public TXWorkflowHostBase {
 public:
  using TXWorkflowHostBase::TXWorkflowHostBase;
  std::string Subtitle;
  // Every text shown under the bar, in order: the retry notices and the failure line that the
  // tests compare with Logs.
  std::vector<std::string> WorkingTexts;
  // Each bar position the steps set, in call order; the tests check that it never goes down and
  // that given checkpoints appear in order.
  std::vector<int32_t> Positions;
  // The log lines in order; the tests read the last one for the cause of a failure.
  std::vector<std::string> Logs;
  std::vector<TXWorkflowReason> Reasons;  // of every published result, in order
  std::vector<TXWorkflowResult> Results;
  bool BarVisible = false;
  int Calls = 0;  // every call of the host

  // Each override counts itself in Calls before it records anything, so a test can prove that
  // nothing reached the host after a given moment.
  void ShowSubtitle(const std::string& Text) override {
    ++Calls;
    Subtitle = Text;
  }
  void ShowWorkingText(const std::string& Text) override {
    ++Calls;
    WorkingTexts.push_back(Text);
  }
  void ShowBar(bool Visible) override {
    ++Calls;
    BarVisible = Visible;
  }
  void SetBarMarquee(bool) override { ++Calls; }
  void SetBarPosition(int32_t Value) override {
    ++Calls;
    Positions.push_back(Value);
  }
  // The question still goes through the base, and so through the fixture's MessageBox handler,
  // which records it and picks the answer.
  int32_t Ask(const std::string& Text, const TXMsgIcon& Icon, const TXClass& Buttons) override {
    ++Calls;
    return TXWorkflowHostBase::Ask(Text, Icon, Buttons);
  }
  // The result is recorded first and then passed to the base, which posts it, so the page machine
  // still moves on as it would without the recorder.
  void Publish(const TXWorkflowResult& Result) override {
    ++Calls;
    Reasons.push_back(Result.Reason);
    Results.push_back(Result);
    TXWorkflowHostBase::Publish(Result);
  }
  void Log(const std::string& Line) override {
    ++Calls;
    Logs.push_back(Line);
  }

 protected:
  // As a working page: the failure stays shown, the page offers its own way out.
  bool ShowFailure(const TXWorkflowResult& Result) override {
    // The subtitle starts with worktext::Failed, followed by the result's detail; the tests match
    // that prefix. Returning true keeps the page where it is.
    Subtitle = worktext::Failed + Result.Detail;
    return true;
  }
};

// A page frame that runs the page's work, as the Download and Installing frames do.
class TWorkFrame : public TFakeFrame {
 public:
  // The page picks the workflow: spDownload gets the download workflow and any other page the
  // installing one. TWorkWindow builds this frame only for Download and Installing.
  TWorkFrame(std::string name, std::vector<std::string>* log, TSetupPageID page,
             TXInstallWizardEngine* engine, TRecordingHost* host)
      : TFakeFrame(std::move(name), log) {
    if (page == spDownload)
      download_ = std::make_unique<TXDownloadWorkflow>(engine, host);
    else
      installing_ = std::make_unique<TXInstallingWorkflow>(engine, host);
  }
  // Only the init-page notification is taken over here; every other name resolves as on a plain
  // fake frame.
  TXNotifyHandler MethodAddress(const std::string& Name) override {
    if (Name == kProcessInitPageData) return XHandler<&TWorkFrame::InitPage>(this);
    return TFakeFrame::MethodAddress(Name);
  }
  void InitPage(IXNotification* n) {
    // The fake frame's own handling runs first, then the one workflow the frame holds starts its
    // work.
    ProcessInitPageDataNotification(n);
    if (download_) download_->ProcessInitPageDataNotification(n);
    if (installing_) installing_->ProcessInitPageDataNotification(n);
  }

 private:
  // Exactly one of these two is set, as chosen in the constructor.
  std::unique_ptr<TXDownloadWorkflow> download_;
  std::unique_ptr<TXInstallingWorkflow> installing_;
};

// A fake window that builds real working frames for the Download and Installing pages and fake
// frames for all others.
class TWorkWindow : public TFakeWindow {
 public:
  explicit TWorkWindow(std::map<TSetupPageID, std::unique_ptr<TRecordingHost>>* hosts)
      : hosts_(hosts) {}
  TXInstallFrame* CreatePageFrame(TSetupPageID Page, TXInstallWizardEngine* Engine) override {
    if (Page != spDownload && Page != spInstalling)
      return TFakeWindow::CreatePageFrame(Page, Engine);
    // operator[] makes the entry on first use; each new frame for a page replaces that page's
    // host, so Host(page) always gives the latest frame's host.
    auto& host = (*hosts_)[Page];
    host = std::make_unique<TRecordingHost>(Engine);
    // The frame records into the window's shared Log under the page's name, like the other fake
    // frames.
    Frames.push_back(New<TWorkFrame>(PageName(Page), &Log, Page, Engine, host.get()));
    // Registered by page so that the window finds this frame when the page machine shows it.
    ByPage[Page] = Frames.back().get();
    return Frames.back().get();
  }

 private:
  // Owned by the fixture; the window only fills it.
  std::map<TSetupPageID, std::unique_ptr<TRecordingHost>>* hosts_;
};

// Records the Cancel button's changes that the page gear publishes ("caption|visible|enabled").
class TCancelRecorder : public TObject {
 public:
  std::vector<std::string> Changes;
  // Only notifications that carry the Cancel button aspect are kept; bools print as 0 or 1, so an
  // empty caption that is hidden and disabled is recorded as "|0|0".
  void Changed(IXNotification* n) {
    if (auto* a = AspectOf<TXWizardCancelButtonChangedAspect>(n))
      Changes.push_back(a->Caption + "|" + std::to_string(a->Visible) + "|" +
                        std::to_string(a->Enabled));
  }
};

// An item that cannot be carried out (no folder can be made in /proc) and stops the run.
constexpr const char* kStoppingItem = R"(
        <i type="TXUIFolderItem"><p name="ErrorOptions">eoAbort</p>
          <p name="FolderName">/proc/tervik-workflow/cannot</p></i>)";

// Items of a package: the install folder and one file, NAME.txt, from the payload; Extra items
// go first.
std::string PackageScript(const std::string& name, const std::string& extra = "") {
  // Raw-string pieces joined around the arguments. Extra goes before the folder item, so
  // kStoppingItem runs before anything is written. For name "a" the file item writes
  // <install>a.txt from the payload's a.txt.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Tervik Calendar</p>
      <p name="DefaultFolderName">&lt;home&gt;Tervik</p>
      <o name="AppItems"><i name="TXUIAppItem"><p name="Title">Tervik Calendar</p></i></o>
      <o name="Items">)" +
         extra + R"(
        <i type="TXUIFolderItem"><p name="FolderName">&lt;install&gt;</p></i>
        <i type="TXUIFileItem">
          <p name="FileName">&lt;install&gt;)" +
         name + R"(.txt</p>
          <o name="Data"><p name="FileName">)" +
         name + R"(.txt</p></o>
        </i>
      </o>
    </o>
  </o>
</objects>
)";
}

// A question as "ICON BUTTONS CAPTION|DEFAULT: TEXT".
std::string QuestionText(const TXMessageRequest& r) {
  // A missing button row shows as "?", and a caption equal to the application's title is left
  // empty. So Warning("x") expects "32515 TXCmdOK |1: x": the icon's id, the row's name, an empty
  // caption and default tag 1.
  return std::to_string(r.Icon.Id) + " " + (r.ButtonRow ? std::string(r.ButtonRow->Name()) : "?") + " " +
         (r.Caption == Application()->Title ? "" : r.Caption) + "|" +
         std::to_string(r.DefaultTag) + ": " + r.Text;
}
// The expected form of a warning with one OK button and the title as its caption.
std::string Warning(const std::string& text) {
  return "32515 TXCmdOK |1: " + text;
}
// The same as Warning, but with the error's icon id and a Close row.
std::string Error(const std::string& text) {
  return "32513 TXCmdClose |1: " + text;
}

// "METHOD PATH STATUS" of the request log's lines.
std::vector<std::string> WithoutBytes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  // The cut is at the last space, which drops the final field: "GET /a.pkg 200 512" becomes "GET
  // /a.pkg 200". A line with no space stays whole, because rfind gives npos.
  for (const std::string& l : lines) out.push_back(l.substr(0, l.rfind(' ')));
  return out;
}

std::vector<std::string> Fetch(const std::string& path) {
  // The signature is asked for before the file, and both must answer 200; Fetch("/a.pkg") gives
  // "GET /a.pkg.minisig 200" and then "GET /a.pkg 200".
  return {"GET " + path + ".minisig 200", "GET " + path + " 200"};
}
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  // The parts are appended in the order given, so the expected request log keeps the server's
  // order.
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// The request for the description; every expected request list starts with it.
const std::string kPost = "POST /cgi/orvane/orvane.php 200";

// Whether wanted appears in seen in order (other values between).
bool InOrder(const std::vector<int32_t>& seen, const std::vector<int32_t>& wanted) {
  // A greedy subsequence match: seen {100, 150, 900} holds wanted {100, 900}, but {900, 100} does
  // not. An empty wanted always matches.
  size_t i = 0;
  for (int32_t v : seen)
    if (i < wanted.size() && v == wanted[i]) ++i;
  return i == wanted.size();
}

class WorkflowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    // The table is emptied first, so the words below are the only texts; their %s places are
    // filled in by the code under test.
    FreeLanguageTable();
    for (auto [id, text] : std::vector<std::pair<uint32_t, const char*>>{
             {workword::Downloading, "Downloading"},
             {workword::Loading, "Loading"},
             {workword::Installing, "Installing"},
             {workword::Installed, "Installed"},
             {workword::NoServer, "The server cannot be reached"},
             {pageword::StopText, "Stop the download?"},
             {runword::Aborted, "The installation has been stopped."},
             {runword::RolledBack, "Everything it had changed was put back as it was."},
             {netword::UntrustedCertificate, "%s has an untrusted certificate; TERVIK_CA_FILE"},
             {netword::UnknownHost, "No host %s; --server"},
             {netword::Refused, "%s refused; --server"},
             {netword::ServerStatus, "%s answered status %s"},
             {netword::NoKeys, "No key is trusted; --trust-key"},
             {netword::UntrustedKey, "%s is signed by the untrusted key %s; --trust-key"},
             {netword::NoSignature, "The server has no valid signature for %s"}})
      Lg()->AddWord(id, text);
  }
  // Nothing of this suite's words is left for other suites.
  static void TearDownTestSuite() { FreeLanguageTable(); }

  void SetUp() override {
    // The install item classes must be registered before xpack-built scripts and search scripts
    // are loaded.
    RegisterInstallClasses();
    ClearInstalled();
    std::string error;
    // Only the trusted key is written and loaded into keys_; stranger_ is never loaded, so
    // anything it signs fails the check.
    const fs::path keyFile = dir_.Path() / "trusted.pub";
    testsupport::WriteFileBytes(keyFile, FormatPublicKey(trusted_.Public));
    // A failed load stops the case here with the loader's error.
    ASSERT_TRUE(TXTrustedKeys::Load({{}, {keyFile.string()}, {}}, &keys_, &error)) << error;
    for (const char* name : {"a", "b", "c", "base"}) BuildPackage(name);
    // The stop package has the unreachable folder item first, so its run ends before any file is
    // written.
    BuildPackage("stop", kStoppingItem);
    // The installed product for the version search: a copy of this program (its version note).
    product_ = (dir_.Path() / "Installed").string() + "/";
    fs::create_directories(product_);
    // The search script looks at this copy, so a base version equal to TERVIK_TEST_VERSION counts
    // as found.
    fs::copy_file(testsupport::SelfExecutable(), product_ + "tervikcal");
    Publish("search.xml", SearchScript());
    // The program a self-update replaces.
    fs::create_directories(dir_.Path() / "bin");
    // ProgramPath points at this file, so a self-update replaces it and not the test program.
    exe_ = (dir_.Path() / "bin" / "setup").string();
    // The cases compare against these bytes to see whether the program was replaced.
    testsupport::WriteFileBytes(exe_, "old program");
    // Every question is recorded; answer_ of 0 picks the request's default tag. The old handler is
    // kept for TearDown to put back.
    oldHandler_ = SetMessageBoxHandler([this](TXMessageRequest& r) {
      questions_.push_back(QuestionText(r));
      return answer_ ? answer_ : r.DefaultTag;
    });
  }
  void TearDown() override {
    // The rig goes first, so its frames and tasks are gone before the handler and the network
    // settings are put back.
    rig_.reset();
    SetMessageBoxHandler(oldHandler_);
    // These are process-wide settings that a case may change; each one is put back here so the
    // next case starts alike.
    TQvHTTP::ResetCAFile();
    TQvHTTP::SetReceiveTimeout(0);
    SetDownloadRetries(-1);
    SetRetryDelayMs(0);
    QvFuture::ClearAbort();
  }

  void BuildPackage(const std::string& name, const std::string& extra = "") {
    // Each package builds in its own folder: payload/NAME.txt and script.xml go in, and xpack
    // writes NAME.pkg.
    const fs::path work = dir_.Path() / ("build-" + name);
    fs::create_directories(work / "payload");
    testsupport::WriteFileBytes(work / "payload" / (name + ".txt"), "the file " + name);
    testsupport::WriteFileBytes(work / "script.xml", PackageScript(name, extra));
    const fs::path package = work / (name + ".pkg");
    auto r = testsupport::RunProgram({XPACK_PATH, "build", (work / "script.xml").string(), "-o",
                                      package.string(), "--payload", (work / "payload").string()});
    // A failed build ends this helper with xpack's error output.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The bytes are kept for cases that sign or rewrite them, then published with a trusted
    // signature.
    packages_[name] = testsupport::ReadFileBytes(package);
    Publish(name + ".pkg", packages_[name]);
  }
  // A file of the server's root with a trusted signature beside it.
  void Publish(const std::string& name, const std::string& bytes) {
    server_.WriteFile(name, bytes);
    // SignFile names the file in the signature, and that name matches the address; the "signed as
    // another file" cases rely on this.
    server_.WriteFile(name + kSignatureSuffix, trusted_.SignFile(bytes, name));
  }
  std::string SearchScript() {
    // The stream's bytes are copied into a string so they can be published like any other file.
    TXOwn<TMemoryStream> m = VersionSearchScript(product_ + "tervikcal", "<install>tervikcal");
    return std::string(reinterpret_cast<const char*>(m->Memory()), static_cast<size_t>(m->Size()));
  }

  void StartServer(const std::vector<std::string>& args = {}) {
    // The server starts with the case's fault arguments; failing to start stops the case with the
    // server's reason.
    ASSERT_TRUE(server_.Start(args, true)) << server_.Failure();
    // The client trusts the server's certificate through this CA file; one case clears it to get
    // an untrusted certificate.
    TQvHTTP::SetCAFile(server_.CAFile().string());
    // Reading the log drains it, so a case sees only its own requests.
    server_.Requests();  // what came before is not this case's
  }
  // The description, "%" standing for the server's address.
  void Describe(std::string text) {
    // Every % is replaced in turn: "%/a.pkg" becomes the server's address followed by "/a.pkg".
    for (size_t at; (at = text.find('%')) != std::string::npos;)
      text.replace(at, 1, server_.Url(""));
    server_.WriteFile("description.txt", text);
  }

  // A new wizard at the Welcome page, with the hosts of its working pages.
  void NewRig(bool typical) {
    // The old rig goes before the new one is built, so its frames are gone before new hosts
    // replace theirs.
    rig_.reset();
    questions_.clear();
    rig_ = std::make_unique<TWizardRig>(false);
    rig_->window = New<TWorkWindow>(&hosts_);
    rig_->engine->MainView = rig_->window.get();
    rig_->engine->ServerUrl = server_.DescriptionUrl();
    rig_->engine->AppId = "tervik";
    rig_->engine->SetupVersion = "5.1";
    rig_->engine->TrustedKeys = keys_;
    // With this set, each file is checked against its own .minisig, fetched just before it.
    rig_->engine->PerFileSignatures = true;  // the server's files are signed one by one
    rig_->engine->Typical = typical;
    // A lambda, so the path is read when it is needed rather than when the rig is built.
    rig_->engine->System.ProgramPath = [this] { return exe_; };
    rig_->BuildView();
    // Cleared before subscribing, so only this wizard's Cancel button changes are recorded.
    cancel_.Changes.clear();
    rig_->Gear().Subscribe(TXWizardCancelButtonChangedAspect::StaticClass(),
                           XHandler<&TCancelRecorder::Changed>(&cancel_));
  }
  // at() throws when the page's frame was never built.
  TRecordingHost& Host(TSetupPageID page) { return *hosts_.at(page); }
  // Next on Welcome, then the download's work until it ends one way or another.
  void RunDownload() {
    // From Welcome, Next must land on the Download page, which starts the work.
    rig_->window->ClickNext();
    ASSERT_EQ(rig_->Page(), spDownload);
    // Either ending counts: a published result, or a request to end the program as a self-update
    // makes.
    Settle([&] {
      return !Host(spDownload).Reasons.empty() || rig_->window->TerminateRequests > 0;
    });
  }
  // Waits for done, then for every task and every posted event.
  void Settle(const std::function<bool()>& done) {
    // Besides done(), no task may still run and no event may be queued, so the checks see the
    // state after every late handler.
    ASSERT_TRUE(PumpUntil([&] {
      return done() && QvFuture::RunningTasks() == 0 && rig_->engine->QueuedCount() == 0;
    })) << "the work did not end";
  }

  // The names of the files the packages installed, in the default folder and the product's.
  std::vector<std::string> Installed() {
    // Only .txt files count, from the default folder and the product's, sorted; with an error_code
    // a missing folder adds nothing instead of throwing.
    std::vector<std::string> names;
    for (const std::string& folder : {ExpandMacros("<home>Tervik"), product_}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".txt") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // The payload files the loaded script would write.
  std::vector<std::string> ScriptFiles() {
    std::vector<std::string> names;
    // Only file items count; "<install>a.txt" is cut after the first '>' to "a.txt", in the
    // script's item order.
    for (int i = 0; i < rig_->engine->Install->Items->Count(); ++i)
      if (auto* f = dynamic_cast<TXUIFileItem*>(rig_->engine->Install->Items->Items(i)))
        names.push_back(f->FileName.substr(f->FileName.find('>') + 1));
    return names;
  }
  void ClearInstalled() {
    std::error_code ec;
    // The whole default folder goes, but only .txt files go from the product's folder, so the
    // copied tervikcal stays.
    fs::remove_all(ExpandMacros("<home>Tervik"), ec);
    for (const std::string& n : Installed()) fs::remove(product_ + n, ec);
  }

  testsupport::TempDir dir_;
  // Only trusted_'s public key is loaded; stranger_ signs the cases that must be refused.
  TKeyPair trusted_, stranger_;
  TXTrustedKeys keys_;
  // The built bytes of each package, by name, as SetUp published them.
  std::map<std::string, std::string> packages_;
  std::string product_, exe_;
  TSetupServer server_;
  // Every question asked, as QuestionText forms it; NewRig clears it.
  std::vector<std::string> questions_;
  int32_t answer_ = 0;  // 0: the default button
  TXMessageBoxHandler oldHandler_;
  std::map<TSetupPageID, std::unique_ptr<TRecordingHost>> hosts_;  // outlive the frames
  TCancelRecorder cancel_;
  // Declared last, so it is destroyed first, before the hosts and the Cancel recorder it uses.
  std::unique_ptr<TWizardRig> rig_;
};

// ---------------------------------------------------------------------------------------------

TEST_F(WorkflowTest, EachDescriptionLeadsToItsDownloadsAndPage) {
  StartServer();
  const std::string noServer = LgWord(workword::NoServer);
  // The version is the same as the installed copy's, so a search by this description finds the
  // base.
  const std::string base = "<version>" TERVIK_TEST_VERSION
                           "</version><base_search>%/search.xml</base_search>"
                           "<base_files>%/base.pkg</base_files>";
  // Fields with defaults may be left off the end, so a case lists only the checks it needs, in
  // this field order.
  struct Case {
    const char* name;
    bool typical;
    std::string description;
    std::vector<std::string> gets;  // after the description's POST
    TSetupPageID page;
    std::vector<std::string> questions = {};
    std::vector<std::string> installed = {};    // Typical: the files the run wrote
    std::vector<std::string> scriptFiles = {};  // Advanced: the files the loaded script holds
    std::vector<int32_t> checkpoints = {};      // bar positions reached, in this order
    // How many programs the rig was asked to start: 1 only for a self-update.
    size_t restarts = 0;
  };
  // In the three-package case each download adds its step from 100 up to 496, and the installation
  // then climbs to 600; the checkpoints must appear in that order.
  const Case cases[] = {
      {"a newer setup wins over the files: only the setup is fetched",
       true,
       "<setup_link>%/setup-new</setup_link><files>%/a.pkg</files><title>T</title>",
       Fetch("/setup-new"),
       spDownload,
       {},
       {},
       {},
       {100, 900},
       1},
      {"a message with files: nothing fetched, back to Welcome",
       true,
       "<msg>Come back tomorrow</msg><title>Tervik 6</title><subtitle>The new one</subtitle>"
       "<link>https://tervik.example/</link><files>%/a.pkg</files>",
       {},
       spWelcome,
       {Warning("Come back tomorrow")}},
      {"the base found at that version, Typical: the files only",
       true,
       base + "<files>%/a.pkg</files>",
       Join({Fetch("/search.xml"), Fetch("/a.pkg")}),
       spFinish,
       {},
       {"a.txt"}},
      {"the base found at that version, Advanced: base and files",
       false,
       base + "<files>%/a.pkg</files>",
       Join({Fetch("/search.xml"), Fetch("/base.pkg"), Fetch("/a.pkg")}),
       spFolder,
       {},
       {},
       {"base.txt", "a.txt"},
       {100, 900, 1000}},
      {"the base at another version, Typical: base and files",
       true,
       "<version>1.2.3.4</version><base_search>%/search.xml</base_search>"
       "<base_files>%/base.pkg</base_files><files>%/a.pkg</files>",
       Join({Fetch("/search.xml"), Fetch("/base.pkg"), Fetch("/a.pkg")}),
       spFinish,
       {},
       {"a.txt", "base.txt"}},
      {"an unsigned search script is not read: base and files, as when not found",
       true,
       "<version>" TERVIK_TEST_VERSION "</version><base_search>%/bare.xml</base_search>"
       "<base_files>%/base.pkg</base_files><files>%/a.pkg</files>",
       Join({{"GET /bare.xml.minisig 404"}, Fetch("/base.pkg"), Fetch("/a.pkg")}),
       spFinish,
       {},
       {"a.txt", "base.txt"}},
      {"no version: the files only",
       true,
       "<base_search>%/search.xml</base_search><base_files>%/base.pkg</base_files>"
       "<files>%/a.pkg</files>",
       Fetch("/a.pkg"),
       spFinish,
       {},
       {"a.txt"}},
      {"no search address: the files only", false,
       "<version>1.0</version><base_files>%/base.pkg</base_files><files>%/a.pkg</files>",
       Fetch("/a.pkg"), spFolder, {}, {}, {"a.txt"}},
      {"an empty list: the retry word, back to Welcome", true, "<title>T</title><files></files>",
       {}, spWelcome, {Warning(noServer)}},
      {"base not found and no files: the empty entry fails the download",
       false,
       "<version>1.2.3.4</version><base_search>%/search.xml</base_search>"
       "<base_files>%/base.pkg</base_files>",
       Join({Fetch("/search.xml"), Fetch("/base.pkg")}),
       spWelcome,
       {Warning(noServer)}},
      {"three packages share the bar by 33 per cent",
       true,
       "<files>%/a.pkg;%/b.pkg;%/c.pkg</files>",
       Join({Fetch("/a.pkg"), Fetch("/b.pkg"), Fetch("/c.pkg")}),
       spFinish,
       {},
       {"a.txt", "b.txt", "c.txt"},
       {},
       {100, 232, 364, 496, 500, 533, 567, 600}},
  };
  // The newer setup is published with a trusted signature for the first case.
  Publish("setup-new", testsupport::ReadFileBytes(STANDIN_PATH));
  // Written without Publish, so bare.xml has no .minisig and its signature request gets 404.
  server_.WriteFile("bare.xml", SearchScript());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInstalled();
    Describe(c.description);
    NewRig(c.typical);

    RunDownload();

    // Each case expects the description's POST first, then its own GETs in order.
    std::vector<std::string> requests = {kPost};
    requests.insert(requests.end(), c.gets.begin(), c.gets.end());
    EXPECT_EQ(WithoutBytes(server_.Requests()), requests);
    EXPECT_EQ(rig_->Page(), c.page);
    EXPECT_EQ(questions_, c.questions);
    TRecordingHost& host = Host(spDownload);
    EXPECT_EQ(rig_->started.size(), c.restarts);
    // A self-update must end the program once, put the new bytes in exe_'s place and store none of
    // the description's texts.
    if (c.restarts) {
      EXPECT_EQ(rig_->window->TerminateRequests, 1);
      EXPECT_EQ(testsupport::ReadFileBytes(exe_), testsupport::ReadFileBytes(STANDIN_PATH));
      EXPECT_TRUE(rig_->engine->AppTitle.empty()) << "a self-update stores no texts";
    } else {
      EXPECT_EQ(rig_->window->TerminateRequests, 0);
      EXPECT_EQ(Installed(), c.installed);
      EXPECT_FALSE(host.BarVisible);
    }
    // Advanced stops at the Folder page with the script loaded, so the files it would write are
    // checked in place of installed ones.
    if (!c.typical && c.page == spFolder) {
      EXPECT_EQ(ScriptFiles(), c.scriptFiles);
    }
    if (c.page == spFinish) {
      EXPECT_EQ(host.Reasons, std::vector{TXWorkflowReason::Installed});
      EXPECT_GE(host.Positions.back(), 600) << "the installation's share";
      EXPECT_FALSE(rig_->engine->CancelAllowed);
      // Hidden and disabled while installing, then the Finish page's own.
      const auto hidden = std::find(cancel_.Changes.begin(), cancel_.Changes.end(), "|0|0");
      EXPECT_EQ(cancel_.Changes.end() - hidden, 2) << ::testing::PrintToString(cancel_.Changes);
    }
    if (!c.checkpoints.empty()) {
      // The positions are printed on failure, so a missing checkpoint can be traced.
      EXPECT_TRUE(InOrder(host.Positions, c.checkpoints))
          << ::testing::PrintToString(host.Positions);
      EXPECT_TRUE(std::is_sorted(host.Positions.begin(), host.Positions.end()));
    }
  }
  // The message's description left its texts in the engine all the same.
  Describe(cases[1].description);
  // Unlike the earlier run of this case, the texts it stores are checked here.
  NewRig(true);
  RunDownload();
  EXPECT_EQ(rig_->engine->AppTitle, "Tervik 6");
  EXPECT_EQ(rig_->engine->AppSubtitle, "The new one");
  EXPECT_EQ(rig_->engine->FinishLink, "https://tervik.example/");
  // Only the description's POST is made: a message fetches nothing.
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// Each fault of the server in turn: a cut package is tried again by itself, with the retry
// shown under the bar; continued with one range, or from zero when the server cannot continue
// it, and given up after three retries when every reply is cut.
TEST_F(WorkflowTest, ACutPackageIsTriedAgainAndInstallsOrIsGivenUpAfterItsRetries) {
  // A short pause between retries keeps the four cases quick.
  SetRetryDelayMs(10);
  // The retry notice's text; its two %s take the retry's number and the limit, as in "Retrying (1
  // of 3)...".
  Lg()->AddWord(0x81007E70, "Retrying (%s of %s)...");
  // A package large enough that half of it is many pieces: a file of 300 KB of varied bytes.
  std::string big(300000, '\0');
  // Bytes vary with the index: i = 1 gives 131 >> 3 = 16, and i = 2 gives 262 >> 3 = 32.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) >> 3);
  const fs::path work = dir_.Path() / "build-big";
  fs::create_directories(work / "payload");
  testsupport::WriteFileBytes(work / "payload" / "big.txt", big);
  testsupport::WriteFileBytes(work / "script.xml", PackageScript("big"));
  // Built here and not by BuildPackage, so it is published afresh in each case.
  auto built = testsupport::RunProgram({XPACK_PATH, "build", (work / "script.xml").string(), "-o",
                                        (work / "big.pkg").string(), "--payload",
                                        (work / "payload").string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  struct Case {
    const char* fault;
    std::vector<std::string> gets;  // statuses of the package's GETs
    bool installed;
    std::vector<std::string> notices;
  } cases[] = {
      {"cut-once", {"200", "206"}, true, {"Retrying (1 of 3)..."}},
      {"no-range", {"200", "200"}, true, {"Retrying (1 of 3)..."}},
      {"changed", {"200", "200"}, true, {"Retrying (1 of 3)..."}},
      {"reset",
       {"200", "206", "206", "206"},
       false,
       {"Retrying (1 of 3)...", "Retrying (2 of 3)...", "Retrying (3 of 3)..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ClearInstalled();
    // A fresh copy for each case: "changed" moves the file's time on.
    Publish("big.pkg", testsupport::ReadFileBytes(work / "big.pkg"));
    // The server restarts with this case's fault on /big.pkg alone.
    StartServer({"--fault", std::string("/big.pkg=") + c.fault});
    Describe("<files>%/big.pkg</files>");
    NewRig(true);

    RunDownload();

    std::vector<std::string> gets;
    for (const std::string& line : WithoutBytes(server_.Requests()))
      if (line.rfind("GET /big.pkg ", 0) == 0) gets.push_back(line.substr(13));
    EXPECT_EQ(gets, c.gets);
    TRecordingHost& host = Host(spDownload);
    std::vector<std::string> notices;
    for (const std::string& text : host.WorkingTexts)
      if (text.rfind("Retrying", 0) == 0) notices.push_back(text);
    EXPECT_EQ(notices, c.notices);
    if (c.installed) {
      EXPECT_EQ(rig_->Page(), spFinish);
      EXPECT_EQ(Installed(), std::vector<std::string>{"big.txt"});
      // The whole 300 000 bytes must come through, not just the file's name.
      EXPECT_TRUE(testsupport::ReadFileBytes(fs::path(ExpandMacros("<home>Tervik")) / "big.txt") ==
                  big);
    } else {
      EXPECT_EQ(host.Reasons, std::vector{TXWorkflowReason::Unreachable});
      EXPECT_EQ(rig_->Page(), spWelcome);
      EXPECT_EQ(Installed(), std::vector<std::string>{});
      ASSERT_FALSE(host.Logs.empty());
      // After the last cut reply the log must say the download gave up.
      EXPECT_NE(host.Logs.back().find("gave up after 3 retries"), std::string::npos)
          << host.Logs.back();
    }
    // The rig is released before the download folder is checked, which must hold nothing from the
    // case.
    rig_.reset();
    EXPECT_TRUE(fs::is_empty(platform::DownloadFolder())) << "nothing left in the cache";
  }
  // Put back here as well as in TearDown, so later work in this test runs without the pause.
  SetRetryDelayMs(0);
}

TEST_F(WorkflowTest, AFailedDownloadIsRetriedByTheUserAndInstallsNothing) {
  // One try per transfer here: how each failure ends the chain (the retries are tested above).
  SetDownloadRetries(0);
  // A copy of a.pkg's bytes, which every case signs in its own way.
  const std::string data = packages_["a"];
  std::string tampered = trusted_.Sign(data);
  // Both strings are 10 characters long, so only the file named in the trusted comment changes and
  // the signature no longer covers it.
  tampered.replace(tampered.find("file:a.pkg"), 10, "file:z.pkg");
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    std::string signature;  // of a.pkg; "" for none
    std::vector<std::string> gets;
    const char* reason;
    long receiveTimeout = 0;
    TXWorkflowReason result = TXWorkflowReason::Unreachable;
    const char* told = "";  // the warning's text: the cause's word with "%s" for the package's
                            // address and "%k" for the stranger's key; "" the general word
  } cases[] = {
      {"a 404 package", {"--fault", "/a.pkg=404"}, trusted_.Sign(data),
       {"GET /a.pkg.minisig 200", "GET /a.pkg 404"}, "HTTP status 404", 0,
       TXWorkflowReason::Unreachable, "%s answered status 404"},
      {"a cut body", {"--fault", "/a.pkg=cut"}, trusted_.Sign(data),
       {"GET /a.pkg.minisig 200", "GET /a.pkg 200"}, "bytes remaining"},
      {"a stall after the headers", {"--fault", "/a.pkg=stall"}, trusted_.Sign(data),
       {"GET /a.pkg.minisig 200"}, "too slow", 1},
      {"a redirect from https to http", {"--fault", "/a.pkg=redirect-http"}, trusted_.Sign(data),
       {"GET /a.pkg.minisig 200", "GET /a.pkg 302"}, "redirect from https"},
      {"an unsigned package", {}, "", {"GET /a.pkg.minisig 404"}, "HTTP status 404", 0,
       TXWorkflowReason::BadSignature, "The server has no valid signature for %s"},
      {"signed by an unknown key", {}, stranger_.Sign(data), {"GET /a.pkg.minisig 200"},
       "not a trusted key", 0, TXWorkflowReason::BadSignature,
       "%s is signed by the untrusted key %k; --trust-key"},
      {"a signature of other bytes", {}, trusted_.Sign(data + "x"),
       {"GET /a.pkg.minisig 200", "GET /a.pkg 200"}, "does not match the data", 0,
       TXWorkflowReason::BadSignature, "The server has no valid signature for %s"},
      {"a tampered trusted comment", {}, tampered, {"GET /a.pkg.minisig 200"}, "trusted comment",
       0, TXWorkflowReason::BadSignature, "The server has no valid signature for %s"},
      {"signed as another file", {}, trusted_.SignFile(data, "b.pkg"), {"GET /a.pkg.minisig 200"},
       "made for the file \"b.pkg\", but the address names the file \"a.pkg\"", 0,
       TXWorkflowReason::BadSignature, "The server has no valid signature for %s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInstalled();
    // The case's signature is written under a.pkg's name; an empty one is then removed, so the
    // request gets 404.
    server_.WriteFile("a.pkg.minisig", c.signature);
    if (c.signature.empty()) fs::remove(server_.Root() / "a.pkg.minisig");
    StartServer(c.faults);
    // Only the stall case sets a limit, of 1, so the stalled reply ends as "too slow".
    TQvHTTP::SetReceiveTimeout(c.receiveTimeout);
    // b.pkg is listed so that the check can show nothing is asked after a.pkg fails.
    Describe("<files>%/a.pkg;%/b.pkg</files>");
    NewRig(true);

    RunDownload();

    std::vector<std::string> requests = {kPost};
    requests.insert(requests.end(), c.gets.begin(), c.gets.end());
    std::vector<std::string> seen = WithoutBytes(server_.Requests());
    // A stalled reply is logged only once the server lets go of it.
    if (c.receiveTimeout) seen.erase(std::remove(seen.begin(), seen.end(), "GET /a.pkg 200"), seen.end());
    EXPECT_EQ(seen, requests) << "nothing after the first failure";
    EXPECT_EQ(rig_->Page(), spWelcome);
    // Told once, by its cause when it has one a person can act on.
    std::string told = *c.told ? c.told : LgWord(workword::NoServer);
    if (size_t at = told.find("%s"); at != std::string::npos)
      told.replace(at, 2, server_.Url("/a.pkg"));
    if (size_t at = told.find("%k"); at != std::string::npos)
      told.replace(at, 2, KeyIdText(stranger_.Public.KeyId));
    EXPECT_EQ(questions_, std::vector{Warning(told)});
    TRecordingHost& host = Host(spDownload);
    EXPECT_EQ(host.Reasons, std::vector{c.result});
    ASSERT_EQ(host.Results.size(), 1u);
    // The result carries a cause exactly when the case expects a cause-specific warning.
    EXPECT_EQ(host.Results[0].Cause != TXNetCauseKind::None, *c.told != 0);
    const std::string failure = "The download of " + server_.Url("/a.pkg") + " failed: ";
    ASSERT_FALSE(host.Logs.empty());
    // The last log line must start with the failure's address, contain the case's reason, and be
    // the last text shown on the page.
    EXPECT_EQ(host.Logs.back().rfind(failure, 0), 0u) << host.Logs.back();
    EXPECT_NE(host.Logs.back().find(c.reason), std::string::npos) << host.Logs.back();
    EXPECT_EQ(host.WorkingTexts.back(), host.Logs.back()) << "shown on the page";
    EXPECT_EQ(ScriptFiles(), std::vector<std::string>{});
    EXPECT_EQ(Installed(), std::vector<std::string>{});
    EXPECT_EQ(rig_->window->TerminateRequests, 0);
    // Cancel stays allowed, because the wizard is back on Welcome.
    EXPECT_TRUE(rig_->engine->CancelAllowed);

    // The user's Next tries again, on the same page object; nothing retries by itself.
    TQvHTTP::SetReceiveTimeout(0);
    server_.WriteFile("a.pkg.minisig", trusted_.Sign(data));
    StartServer();
    Describe("<files>%/a.pkg</files>");
    // The engine keeps the address NewRig gave it, so it is set again after the restart.
    rig_->engine->ServerUrl = server_.DescriptionUrl();
    // Cleared because RunDownload waits for a published reason; the old one would end the wait at
    // once.
    host.Reasons.clear();
    RunDownload();
    EXPECT_EQ(rig_->Page(), spFinish);
    EXPECT_EQ(Installed(), std::vector<std::string>{"a.txt"});
  }
}

// A description that cannot be had says why, in the window's warning, instead of the general
// word: the server's certificate is not trusted, its name does not resolve, its port is closed.
TEST_F(WorkflowTest, AServerThatCannotBeReachedIsToldByItsCauseAndItsFix) {
  // A proxy of the environment would answer for the name that does not resolve.
  ::setenv("no_proxy", "127.0.0.1,localhost,nohost.invalid", 1);
  ::setenv("NO_PROXY", "127.0.0.1,localhost,nohost.invalid", 1);
  StartServer();
  Describe("<files>%/a.pkg</files>");
  nettest::TClosedPort closed;
  // A port with nothing listening, so the connection is refused.
  const std::string refused = "127.0.0.1:" + std::to_string(closed.Port());
  struct Case {
    const char* name;
    std::string serverUrl;
    bool trustServer;
    TXNetCauseKind cause;
    std::string told;
  } cases[] = {
      {"a certificate this machine does not trust", server_.DescriptionUrl(), false,
       TXNetCauseKind::UntrustedCertificate, "127.0.0.1 has an untrusted certificate; TERVIK_CA_FILE"},
      {"a server name that does not resolve", "https://nohost.invalid/cgi/orvane/orvane.php", true,
       TXNetCauseKind::UnknownHost, "No host nohost.invalid; --server"},
      {"a closed port", "https://" + refused + "/cgi/orvane/orvane.php", true,
       TXNetCauseKind::Refused, refused + " refused; --server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty CA file leaves the server's certificate untrusted for the first case.
    TQvHTTP::SetCAFile(c.trustServer ? server_.CAFile().string() : "");
    NewRig(true);
    // Set after NewRig, which gave the engine the working server's address.
    rig_->engine->ServerUrl = c.serverUrl;

    RunDownload();

    EXPECT_EQ(rig_->Page(), spWelcome);
    EXPECT_EQ(questions_, std::vector{Warning(c.told)}) << "said once, with the fix";
    TRecordingHost& host = Host(spDownload);
    ASSERT_EQ(host.Results.size(), 1u);
    EXPECT_EQ(host.Results[0].Reason, TXWorkflowReason::Unreachable);
    EXPECT_EQ(host.Results[0].Cause, c.cause);
    EXPECT_EQ(host.Results[0].Detail, c.told);
    // The transport's own fault is in the log, not in the warning.
    ASSERT_EQ(host.Logs.size(), 1u);
    EXPECT_EQ(host.Logs[0].rfind("The setup description could not be fetched from ", 0), 0u)
        << host.Logs[0];
  }
  // The log is empty for every case: the closed port and the unknown name never reach the server,
  // and the untrusted one ends at the handshake.
  EXPECT_EQ(WithoutBytes(server_.Requests()), std::vector<std::string>{})
      << "the untrusted server was never spoken to beyond the handshake";
}

TEST_F(WorkflowTest, StoppingDuringATransferEndsTheProgramAndNoHandlerTouchesThePageAfter) {
  // A package big enough to be still on its way at 1 KiB/s.
  Publish("slow.pkg", std::string(256 * 1024, 's'));
  StartServer({"--fault", "/slow.pkg=slow"});
  Describe("<files>%/slow.pkg;%/a.pkg</files>");
  NewRig(true);
  // Next is clicked without RunDownload, which would wait for the end.
  rig_->window->ClickNext();
  TRecordingHost& host = Host(spDownload);
  // The bar has moved past 100, the first position seen in the other cases, so the package's bytes
  // are flowing.
  ASSERT_TRUE(PumpUntil([&] { return !host.Positions.empty() && host.Positions.back() > 100; }))
      << "the package's transfer did not get under way";

  // Yes answers the stop question; the click then asks at once for the program to end.
  answer_ = kTagYes;  // Stop
  rig_->window->ClickCancel();
  EXPECT_EQ(rig_->window->TerminateRequests, 1);
  ASSERT_EQ(questions_.size(), 1u);
  // The question must have offered Stop and Continue.
  EXPECT_NE(questions_[0].find("TXCmdStopContinue"), std::string::npos) << questions_[0];

  // The program ends: the window and its frames go, then the tasks are asked to give up.
  const int calls = host.Calls;
  // The view is detached before the window goes, then background work gets up to kWaitMs to give
  // up.
  rig_->engine->DetachView();
  rig_->window.reset();
  EXPECT_TRUE(EndBackgroundWork(kWaitMs));
  int code = 0;
  // A hundred rounds of pumping let any event posted late reach its handler; Calls must not have
  // changed.
  for (int i = 0; i < 100; ++i) platform::PumpMessages(&code);
  EXPECT_EQ(host.Calls, calls);
  EXPECT_EQ(questions_.size(), 1u);
  EXPECT_EQ(Installed(), std::vector<std::string>{});
  EXPECT_EQ(ScriptFiles(), std::vector<std::string>{});
}

TEST_F(WorkflowTest, TheInstallingPageRunsTheAdvancedInstallationOrStaysWithItsFailure) {
  StartServer();
  // The subtitle expected when the stop item aborts the run.
  const std::string stopped = std::string(worktext::Failed) + LgWord(runword::Aborted);
  struct Case {
    const char* name;
    std::string files;
    std::string folder;  // chosen on the option pages; "" keeps the default
    TSetupPageID page;
    std::string subtitle;
    std::vector<std::string> installed;
    TXWorkflowReason reason;
  } cases[] = {
      {"a run that goes through", "%/a.pkg;%/b.pkg", "", spFinish, LgWord(workword::Installed),
       {"a.txt", "b.txt"}, TXWorkflowReason::Installed},
      {"a run that cannot start", "%/a.pkg;%/b.pkg", "relative/Tervik/", spInstalling,
       "FAILED The folder relative/Tervik/ is not a full path. Please enter a folder that "
       "begins with /.",
       {}, TXWorkflowReason::InstallFailed},
      {"an item that stops the run", "%/stop.pkg;%/a.pkg", "", spInstalling, stopped, {},
       TXWorkflowReason::InstallFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearInstalled();
    // The link gives RunFinishActions an address to open, to show whether it ran.
    Describe("<files>" + c.files + "</files><link>https://tervik.example/</link>");
    NewRig(false);
    RunDownload();
    ASSERT_EQ(rig_->Page(), spFolder);
    // The relative folder is set on the session, so the run is refused before it starts.
    if (!c.folder.empty()) InstallSession().InstallFolder = c.folder;
    // Next is clicked until the run starts or finishes; each click must change the page, so a page
    // that refuses Next fails the case instead of looping.
    while (rig_->Page() != spInstalling && rig_->Page() != spFinish) {
      const TSetupPageID before = rig_->Page();
      rig_->window->ClickNext();
      ASSERT_NE(rig_->Page(), before);
    }
    TRecordingHost& host = Host(spInstalling);
    // Wait until the page shows its outcome in the subtitle.
    Settle([&] { return !host.Subtitle.empty(); });

    EXPECT_EQ(rig_->Page(), c.page);
    EXPECT_EQ(host.Subtitle.rfind(c.subtitle, 0), 0u) << host.Subtitle;
    EXPECT_FALSE(rig_->engine->CancelAllowed);
    EXPECT_EQ(Installed(), c.installed);
    ASSERT_FALSE(host.Positions.empty());
    // The first share is finished at once: the bar stands at 20 when the run starts, and at its
    // end when the run went through.
    EXPECT_EQ(host.Positions.front(), 20);
    EXPECT_TRUE(std::is_sorted(host.Positions.begin(), host.Positions.end()));
    if (c.page == spFinish) {
      // A run that goes through ends with the bar full.
      EXPECT_EQ(host.Positions.back(), kProgressScale);
    }
    EXPECT_EQ(host.Reasons, std::vector{c.reason});
    EXPECT_EQ(rig_->window->TerminateRequests, 0) << "the page offers its own way out";
    // Closing the window runs the finish actions only after a Finish page.
    std::vector<std::string> opened;
    rig_->engine->System.OpenAddress = [&](const std::string& address) {
      opened.push_back(address);
      return true;
    };
    // OpenAddress is replaced only for this call, so the link is recorded and never opened; it
    // must be opened once after Finish and never after a failure.
    rig_->engine->RunFinishActions();
    rig_->engine->System.OpenAddress = {};
    EXPECT_EQ(opened.size(), c.page == spFinish ? 1u : 0u);
  }
}

TEST_F(WorkflowTest, ATypicalRunThatIsStoppedStaysOnTheDownloadPageAsAFailure) {
  StartServer();
  // stop.pkg comes first, so the run aborts before a.pkg writes anything.
  Describe("<files>%/stop.pkg;%/a.pkg</files><link>https://tervik.example/</link>");
  NewRig(true);
  RunDownload();
  TRecordingHost& host = Host(spDownload);
  // A Typical run installs on the Download page, so the failure stays there and Finish is never
  // reached.
  EXPECT_EQ(rig_->Page(), spDownload);
  EXPECT_EQ(host.Reasons, std::vector{TXWorkflowReason::InstallFailed});
  EXPECT_EQ(host.Subtitle.rfind(std::string(worktext::Failed) + LgWord(runword::Aborted), 0), 0u)
      << host.Subtitle;
  EXPECT_EQ(rig_->window->TerminateRequests, 0);
  EXPECT_FALSE(rig_->engine->FinishReached);
  EXPECT_EQ(Installed(), std::vector<std::string>{});
  // The stop item asks one question itself; the failure adds none.
  EXPECT_EQ(questions_.size(), 1u) << "only the item's own error: " << ::testing::PrintToString(questions_);
}

TEST_F(WorkflowTest, APackageThatDoesNotLoadFailsWithItsOwnReason) {
  StartServer();
  // Published with a good signature, so it passes the check and fails only when loaded.
  Publish("junk.pkg", "this is not install data");
  Describe("<files>%/a.pkg;%/junk.pkg</files>");
  NewRig(true);
  RunDownload();
  TRecordingHost& host = Host(spDownload);
  EXPECT_EQ(host.Reasons, std::vector{TXWorkflowReason::InstallFailed});
  ASSERT_EQ(host.Results.size(), 1u);
  // The detail names the package by its place in the list: the second of two.
  EXPECT_NE(host.Results[0].Detail.find("Package 2 of 2 does not load as install data: error "),
            std::string::npos)
      << host.Results[0].Detail;
  EXPECT_EQ(host.Subtitle.rfind(worktext::Failed, 0), 0u);
  // a.pkg loaded but nothing is written, because the second package failed to load.
  EXPECT_EQ(Installed(), std::vector<std::string>{});
}

TEST_F(WorkflowTest, ASelfUpdateStartsTheVerifiedProgramWhichRemovesTheBackup) {
  StartServer();
  const std::string standin = testsupport::ReadFileBytes(STANDIN_PATH);
  Publish("setup-new", standin);
  Describe("<setup_link>%/setup-new</setup_link><msg>The update failed</msg>");
  // An older backup is already there, so the new backup takes the next name, _bkp1.
  testsupport::WriteFileBytes(exe_ + "_bkp", "an older backup");
  NewRig(false);
  // The language reaches the new program as -lg=1050.
  InstallSession().LanguageID = 1050;
  int pid = 0;
  // The real start is used, and the pid is kept so the test can wait for the new program.
  rig_->engine->System.StartProcess = [&](const std::vector<std::string>& argv) {
    return platform::StartProgramArgs(argv, "", &pid);
  };

  RunDownload();

  ASSERT_GT(pid, 0);
  int exitCode = -1;
  // The new program must run to its end and exit with 0.
  ASSERT_TRUE(platform::WaitProgram(pid, &exitCode, {}));
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(exe_), standin);
  // The replaced program is executable: permissions 0755.
  EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::mask, static_cast<fs::perms>(0755));
  // The .args file holds, one per line, the program's path and the arguments it was started with:
  // the mode, the language, and the backup passed with -d=.
  EXPECT_EQ(testsupport::ReadFileBytes(exe_ + ".args"),
            exe_ + "\n-mode=a\n-lg=1050\n-d=" + exe_ + "_bkp1\n");
  // The backup passed with -d= is gone, while the older one is untouched.
  EXPECT_FALSE(fs::exists(exe_ + "_bkp1")) << "the new program removes the backup it is given";
  EXPECT_EQ(testsupport::ReadFileBytes(exe_ + "_bkp"), "an older backup");
  EXPECT_EQ(rig_->window->TerminateRequests, 1);
  EXPECT_EQ(questions_, std::vector<std::string>{});
}

TEST_F(WorkflowTest, ASetupThatCannotBeTrustedOrStartedIsNeverRun) {
  StartServer();
  const std::string standin = testsupport::ReadFileBytes(STANDIN_PATH);
  struct Case {
    const char* name;
    std::string signature;
    bool starts;
    std::vector<std::string> questions;
    int terminates;
    std::string running = "5.1";  // this setup's version
    // Where a case fails before any start, starts stays true and no start is recorded; only "a
    // start that fails" makes one.
    const char* reason = "";      // in the log
  } cases[] = {
      {"signed by an unknown key", stranger_.SignFile(standin, "setup-new"), true,
       {Warning(FormatText("%s is signed by the untrusted key %s; --trust-key",
                           {server_.Url("/setup-new"), KeyIdText(stranger_.Public.KeyId)}))},
       0, "5.1", "not a trusted key"},
      {"a start that fails", trusted_.SignFile(standin, "setup-new"), false,
       {Error("The update failed")}, 1},
      {"signed as another file", trusted_.SignFile(standin, "calendar.pkg"), true,
       {Warning("The server has no valid signature for " + server_.Url("/setup-new"))}, 0, "5.1",
       "made for the file \"calendar.pkg\", but the address names the file \"setup-new\""},
      {"not newer than this setup", trusted_.SignFile(standin, "setup-new"), true,
       {Warning(LgWord(workword::NoServer))}, 0, "99.0",
       "the offered setup 99.0 is not newer than this one, 99.0"},
      {"older than this setup", trusted_.SignFile(standin, "setup-new"), true,
       {Warning(LgWord(workword::NoServer))}, 0, "100.2.1",
       "the offered setup 99.0 is not newer than this one, 100.2.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the old program and the setup's bytes, with its own signature beside
    // them.
    testsupport::WriteFileBytes(exe_, "old program");
    server_.WriteFile("setup-new", standin);
    server_.WriteFile("setup-new.minisig", c.signature);
    Describe("<setup_link>%/setup-new</setup_link><msg>The update failed</msg>");
    NewRig(true);
    // The running version is compared with the offered one, 99.0: 99.0 is not newer, and 100.2.1
    // is newer than 99.0.
    rig_->engine->SetupVersion = c.running;
    // What the rig's start gives back; false makes the start fail after every check has passed.
    rig_->startResult = c.starts;

    RunDownload();

    EXPECT_EQ(questions_, c.questions);
    // Whether the check refused the setup or the start failed, the old program stays and no backup
    // is made.
    EXPECT_EQ(testsupport::ReadFileBytes(exe_), "old program");
    EXPECT_FALSE(fs::exists(exe_ + "_bkp")) << "nothing was replaced";
    EXPECT_EQ(rig_->window->TerminateRequests, c.terminates);
    EXPECT_EQ(rig_->started.size(), c.starts ? 0u : 1u);
    if (*c.reason) {
      // The last log line of the Download page holds the reason the setup was refused.
      const std::vector<std::string>& logs = Host(spDownload).Logs;
      ASSERT_FALSE(logs.empty());
      EXPECT_NE(logs.back().find(c.reason), std::string::npos) << logs.back();
    }
  }
}

}  // namespace
