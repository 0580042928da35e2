//===- tests/wizard/fakes.h - Fake frames and a fake main window for the page machine -*- C++
//-*-===//
//
// TFakeFrame records, into a log shared by all frames, what the page machine does to it:
// "Page:dock", "Page:hide", and the four published handlers ("Page:init", "Page:initPage",
// "Page:update", "Page:updatePage", "Page:download", "Page:install" for the start aspects that
// reach ProcessInitPageDataNotification). TFakeWindow is the main window's stand-in: an
// observable (its own MainView) that makes the frames, keeps the button and control settings
// the pages publish, and counts close and terminate requests. Both are real framework objects
// on the real engine; nothing here knows a widget.
//===----------------------------------------------------------------------===//
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/aspects.h"
#include "install/installfiler.h"
#include "install/items.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "persistence/streams.h"
#include "platform/messages.h"
#include "wizard/installpages.h"

namespace wizardtest {

inline std::string PageName(TSetupPageID id) {
  return std::string(TXEnumTraits<TSetupPageID>::Info().NameOf(id).substr(2));
}

class TFakeFrame : public TXManagedObject, public virtual TXInstallFrame {
 public:
  TFakeFrame(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log), observable_(New<TXObservable>()) {}

  bool Visible = true;
  TObject* Parent = nullptr;

  void SetVisible(bool Value) override { Visible = Value; }
  IXObservable* GetObservable() override { return observable_.get(); }
  void Dock(TObject* Host) override {
    Parent = Host;
    Visible = true;
    Log("dock");
  }
  void Hide() override {
    Visible = false;
    Log("hide");
  }
  TXNotifyHandler MethodAddress(const std::string& Name) override {
    if (Name == kProcessInitData) return XHandler<&TFakeFrame::ProcessInitDataNotification>(this);
    if (Name == kProcessInitPageData)
      return XHandler<&TFakeFrame::ProcessInitPageDataNotification>(this);
    if (Name == kProcessUpdateData)
      return XHandler<&TFakeFrame::ProcessUpdateDataNotification>(this);
    if (Name == kProcessUpdatePageData)
      return XHandler<&TFakeFrame::ProcessUpdatePageDataNotification>(this);
    return {};
  }

  void ProcessInitDataNotification(IXNotification*) { Log("init"); }
  void ProcessUpdateDataNotification(IXNotification*) { Log("update"); }
  void ProcessInitPageDataNotification(IXNotification* n) {
    if (AspectOf<TXInstallActionDownload>(n))
      Log("download");
    else if (AspectOf<TXInstallAction>(n))
      Log("install");
    else
      Log("initPage");
  }
  void ProcessUpdatePageDataNotification(IXNotification*) { Log("updatePage"); }

 private:
  void Log(const char* what) { log_->push_back(name_ + ":" + what); }
  std::string name_;
  std::vector<std::string>* log_;
  TXOwn<TXObservable> observable_;
};

// One button or control as the pages last published it.
struct TControlState {
  std::string Caption;
  bool Visible = false;
  bool Enabled = false;
};

class TFakeWindow : public TXObservable, public virtual IXInstallWizardDock {
 public:
  std::vector<std::string> Log;  // the frames' log
  std::vector<TXOwn<TFakeFrame>> Frames;
  std::map<std::string, TControlState> Controls;  // "Prev", "Next", "Cancel", "mode", ...
  std::string Header;
  int CloseRequests = 0;
  int TerminateRequests = 0;
  std::vector<TSetupPageID> Shown;  // the page-changed events, in order

  // IXInstallWizardDock
  void Attach(IXObservable* Observable) override {
    Observable->Subscribe(TXWizardControlChangedAspect::StaticClass(),
                          XHandler<&TFakeWindow::ControlChanged>(this));
    Observable->Subscribe(TXWizardHeaderChangedAspect::StaticClass(),
                          XHandler<&TFakeWindow::HeaderChanged>(this));
    Observable->Subscribe(TXWizardPageChangedAspect::StaticClass(),
                          XHandler<&TFakeWindow::PageChanged>(this));
  }
  void Detach(IXObservable* Observable) override {
    Observable->RemoveObserver(static_cast<TObject*>(this));
  }
  TObject* GetHost() override { return this; }
  TXInstallFrame* CreatePageFrame(TSetupPageID Page, TXInstallWizardEngine*) override {
    Frames.push_back(New<TFakeFrame>(PageName(Page), &Log));
    ByPage[Page] = Frames.back().get();
    return Frames.back().get();
  }
  void CloseWindow() override { ++CloseRequests; }
  void TerminateApplication() override { ++TerminateRequests; }

  // The user's actions, as the main window publishes them.
  void ClickNext() { NotifyNew<TXActionNextAspect>(); }
  void ClickBack() { NotifyNew<TXActionPreviousAspect>(); }
  // Cancel: the request, then the action when nobody vetoed. Answers whether it went through.
  bool ClickCancel() {
    return RequestAction<TXRequestActionCancelAspect, TXActionCancelAspect>(*this, this);
  }
  // A window command (actClose, actSize, actMove, actMinimize, actMaximize): answers whether
  // nobody vetoed it.
  bool Request(int32_t Action) {
    auto n = NewNotification<TXRequestActionAspect>(this);
    n->TypedAspect()->Action = Action;
    Notify(n.Get());
    return !n->TypedAspect()->Cancelled;
  }

  std::map<TSetupPageID, TFakeFrame*> ByPage;

 private:
  template <class A>
  void NotifyNew() {
    auto n = NewNotification<A>(this);
    Notify(n.Get());
  }
  void ControlChanged(IXNotification* n) {
    auto* a = AspectOf<TXWizardControlChangedAspect>(n);
    Controls[a->ControlName] = {a->Caption, a->Visible, a->Enabled};
  }
  void HeaderChanged(IXNotification* n) {
    Header = AspectOf<TXWizardHeaderChangedAspect>(n)->Title;
  }
  void PageChanged(IXNotification* n) {
    if (auto* a = AspectOf<TXWizardPageChangedAspectOf<TSetupPageID>>(n))
      Shown.push_back(a->PageID);
  }
};

// A script built in memory: `apps` applications, `components` components of the first
// application (component i has Idx i + 1 and language `languages[i]` when given, else 0), and
// the default folder and group names.
struct TScriptSpec {
  TScriptSpec(int a, int c, std::string f, std::string g, std::vector<uint32_t> l = {})
      : apps(a),
        components(c),
        folder(std::move(f)),
        group(std::move(g)),
        languages(std::move(l)) {}
  int apps;
  int components;
  std::string folder;
  std::string group;
  std::vector<uint32_t> languages;
};

inline TXOwn<TXInstall> MakeScript(const TScriptSpec& spec) {
  TXOwn<TXInstall> s = New<TXInstall>();
  s->DefaultFolderName = spec.folder;
  s->DefaultGroupName = spec.group;
  for (int i = 0; i < spec.apps; ++i) {
    TXUIAppItem* app = s->AppItems->Add();
    app->Title = "App " + std::to_string(i + 1);
    app->AppIdx = static_cast<uint8_t>(i + 1);
  }
  for (int i = 0; i < spec.components; ++i) {
    auto* c = CreateInstance<TXUIComponentItem>();
    c->Title = "Component " + std::to_string(i + 1);
    c->AppIdx = 1;
    c->Idx = static_cast<uint8_t>(i + 1);
    if (static_cast<size_t>(i) < spec.languages.size()) c->SetLgID(spec.languages[i]);
    s->Items->Add(c);
  }
  return s;
}

// The script as the download delivers it: a container in a memory stream.
inline TXOwn<TMemoryStream> Package(TXInstall& script) {
  TXOwn<TMemoryStream> m = New<TMemoryStream>();
  SaveInstallScript(&script, m.get());
  return m;
}

// A version-search script: a folder search that finds Program (in range 0.0.0.0 to
// 99.0.0.99999; its folder becomes the reinstall folder) and, WithApp, an application that
// launches Launch.
inline TXOwn<TMemoryStream> VersionSearchScript(const std::string& Program, const std::string& Launch,
                                                bool WithApp = true) {
  TXOwn<TXInstall> s = New<TXInstall>();
  s->DefaultFolderName = "<home>NotHere";
  s->DefaultGroupName = "Tervik";
  if (WithApp) s->AppItems->Add()->Launch = Launch;
  auto* search = CreateInstance<TXUIFolderSearchVersionItem>();
  search->FileName = Program;
  search->Find = optfReinstall;
  search->FromVersion = "0.0.0.0";
  search->ToVersion = "99.0.0.99999";
  s->Items->Add(search);
  return Package(*s);
}

}  // namespace wizardtest

namespace wizardtest {

// The real engine with its real page machine, docked into a fake window; the system seams
// record what would be started or opened. Torn down in the program's order: finish actions,
// the view detached, the window (and its frames) gone, then the engine.
struct TWizardRig {
  TXOwn<TFakeWindow> window;
  TXOwn<TXInstallWizardEngine> engine;
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> opened;  // "verb target", or "address ADDRESS"
  bool startResult = true;

  explicit TWizardRig(bool buildView = true) {
    RegisterInstallClasses();
    InstallSession() = TXInstallSession{};
    window = New<TFakeWindow>();
    engine = New<TXInstallWizardEngine>();
    engine->Params->Parse("setup");
    engine->System.StartProcess = [this](const std::vector<std::string>& argv) {
      started.push_back(argv);
      return startResult;
    };
    engine->System.Shell = [this](const std::string& verb, const std::string& target) {
      opened.push_back(verb + " " + target);
      return true;
    };
    engine->System.OpenAddress = [this](const std::string& address) {
      opened.push_back("address " + address);
      return true;
    };
    engine->MainView = window.get();
    if (buildView) BuildView();
  }
  ~TWizardRig() {
    engine->RunFinishActions();
    engine->DetachView();
    window.reset();
    engine.reset();
    InstallSession() = TXInstallSession{};
  }
  void BuildView() {
    engine->ViewGear = New<TXInstallViewGear>(engine.get());
    engine->ViewGear->SetEngine(engine.get());
  }

  TXInstallWizardPageGear& Gear() { return *engine->ViewGear->PageGear; }
  TSetupPageID Page() { return Gear().Current ? Gear().Current->PageID : spUpgrade; }
  bool Shows(const char* control) { return window->Controls[control].Visible; }

  bool Load(const TScriptSpec& spec) {
    TXOwn<TXInstall> script = MakeScript(spec);
    return engine->LoadInstall(Package(*script).get());
  }

  // Posts A on the view gear, as the download workflow does from its handlers, and lets the
  // engine deliver it.
  template <class A>
  void Post() {
    auto n = NewNotification<A>(engine->ViewGear.get());
    engine->ViewGear->Post(n.Get());
    Deliver();
  }
  void Deliver() {
    for (int i = 0; i < 1000 && engine->QueuedCount() > 0; ++i) {
      int code = 0;
      platform::PumpMessages(&code);
    }
  }
};

}  // namespace wizardtest
