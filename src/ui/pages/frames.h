//===- ui/pages/frames.h - The base classes of the setup's page frames -*- C++ -*-===//
//
// A page frame is a QFrame that is also the page machine's control (TXInstallFrame of
// wizard/installpages.h): the machine shows, hides and docks it and calls its published
// handlers; it never touches the frame's widgets.
//
// TXCustomFrame          owns an observable (its engine: the one given at construction, the
//                        application engine when none is given); what the frame notifies goes
//                        to the page state's observers (the machine forwards it). Virtual steps:
//                          Init        after the C++ constructor (create the controls here);
//                          Done        when the frame goes (before its widgets are deleted);
//                          Shown / Hidden  the frame became visible / invisible; each is
//                                      followed by TXShownAspect / TXHiddenAspect;
//                          UpdateTexts the language listener: once when construction ends and
//                                      after every language change (listeners run in
//                                      registration order, so the product settings' listener,
//                                      registered earlier, has already run);
//                          Resized     after every size change.
//                        Handlers found by name (MethodAddress): "ProcessInitDataNotification"
//                        and "ProcessUpdateDataNotification" (the install frame adds the two
//                        page handlers).
// TXCustomInstallFrame   the page area: 624 x 378 with a padding of 8 (Scaled) on each side.
//                        WizardEngine is the install wizard engine behind the frame's engine;
//                        every TXInstallInitAspect of that engine (its Reset) clears
//                        DataInitialized, and NeedsInit answers true once per run (the option
//                        pages fill themselves once per run with it). PageLogo: the engine's
//                        "logo_x2" when HighDpi(), else "logo".
//                        For assistive technology a page is a pane named by PageName (in the
//                        current language, again after every language change) whose children
//                        are only its shown controls (the main window's page area lists only
//                        the shown page, so a hidden page is not in the tree).
//
// Construction is two-phase: CreateFrame<T>(Engine, Parent) builds T (its constructor takes
// (IXEngine*, QWidget*)), runs Init, then registers UpdateTexts (which runs at once). The frame
// belongs to Parent (Qt deletes it with the parent). Free it with FreeObject where its own Done
// must run (the main window does): a frame deleted by its parent runs only the base's end (the
// language listener and the engine subscription go; members end in their destructors).
//
// Docking: Dock(Host) gives the frame the host widget (a QWidget behind the TObject the main
// window answers as host) as parent, makes it fill the host's client area (and keep filling it
// when the host is resized) and shows it.
//
// HighDpi: computed once (ComputeHighDpi, after the QApplication exists): false exactly when
// the primary screen has 96 x 96 logical dots per inch at a device pixel ratio of 1 (a scale
// factor of 2 draws every logical pixel with four, so the double-size pictures are used).
//
// Threads: main thread only. Failure: without an engine the handlers of the pages do nothing.
//===----------------------------------------------------------------------===//
#pragma once

#include <QColor>
#include <QFrame>
#include <string>

#include "framework/observable.h"
#include "imaging/images.h"
#include "ui/controls/forms.h"
#include "wizard/installpages.h"

class TXFrameObservable;

class TXCustomFrame : public QFrame, public TXManagedObject, public virtual TXInstallFrame {
  X_CLASS(TXCustomFrame, TXManagedObject)
 public:
  // Engine: what the frame's observable sends and posts through (null: the application's).
  TXCustomFrame(IXEngine* Engine, QWidget* Parent);
  ~TXCustomFrame() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // The engine given at construction (may be null).
  IXEngine* FrameEngine() const { return engine_; }
  IXObservable& Observable() const;
  IXObservable* AsObservable() override;

  // TXInstallFrame (the page machine's control).
  IXObservable* GetObservable() override;
  void SetVisible(bool Value) override;
  void Dock(TObject* Host) override;
  void Hide() override;
  TXNotifyHandler MethodAddress(const std::string& Name) override;

  // Notifies Notification to the frame's own observers.
  void Notify(IXNotification* Notification);

  void setVisible(bool visible) override;

 protected:
  // Init overrides TXObject's: Construct calls it right after the C++ constructor.
  void Init() override {}
  virtual void Done() {}
  virtual void Shown() {}
  virtual void Hidden() {}
  virtual void UpdateTexts() {}
  // After every UpdateTexts: the install frame names its pictures for assistive technology.
  virtual void TextsUpdated() {}
  virtual void Resized() {}
  virtual void ProcessInitDataNotification(IXNotification* Msg) {}
  virtual void ProcessUpdateDataNotification(IXNotification* Msg) {}

  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void InitDataHandler(IXNotification* n) { ProcessInitDataNotification(n); }
  void UpdateDataHandler(IXNotification* n) { ProcessUpdateDataNotification(n); }
  void End();

  IXEngine* engine_;
  TXOwn<TXFrameObservable> observable_;
  TXFormLifetime life_;
  QWidget* host_ = nullptr;  // the widget the frame fills (watched for resizes)
};

class TXCustomInstallFrame : public TXCustomFrame {
  X_CLASS(TXCustomInstallFrame, TXCustomFrame)
 public:
  TXCustomInstallFrame(IXEngine* Engine, QWidget* Parent);
  ~TXCustomInstallFrame() override;

  TXInstallWizardEngine* WizardEngine = nullptr;  // behind the frame's engine; not owned
  bool DataInitialized = false;

  // True when WizardEngine is set and DataInitialized is false; sets DataInitialized in any case.
  bool NeedsInit();

  TXNotifyHandler MethodAddress(const std::string& Name) override;

  // The page's name for assistive technology (its title, or its word where the title is the
  // product's); "" names the page by nothing.
  virtual std::string PageName() const { return {}; }

 protected:
  void Init() override;
  // The pictures of the page are named by the product's title (in the current language), the
  // page by PageName.
  void TextsUpdated() override;
  void Done() override;
  virtual void ProcessInitPageDataNotification(IXNotification* Msg) {}
  virtual void ProcessUpdatePageDataNotification(IXNotification* Msg) {}
  // The engine's "logo_x2" when HighDpi(), else "logo"; null when missing or without engine.
  TXImageObject* PageLogo() const;

 private:
  void InitPageDataHandler(IXNotification* n) { ProcessInitPageDataNotification(n); }
  void UpdatePageDataHandler(IXNotification* n) { ProcessUpdatePageDataNotification(n); }
  void EngineReset(IXNotification*) { DataInitialized = false; }
};

// Builds a frame in both phases (see the file comment); the frame belongs to Parent.
template <class T>
T* CreateFrame(IXEngine* Engine, QWidget* Parent) {
  return CreateInstance<T>(Engine, Parent);
}

// The system colour of button faces as a TColor (the engine's FormColor and PanelColor).
inline constexpr TColor clBtnFace = static_cast<TColor>(0xFF00000Fu);
// A TColor as a Qt colour: a system colour (high byte 0xFF) by the application palette's role
// (button face: QPalette::Button; others: QPalette::Window), anything else as 0x00BBGGRR.
QColor QtColor(TColor Color);

// Computes (again) whether the screen needs the double-size pictures; answers the value.
bool ComputeHighDpi();
// The value computed by ComputeHighDpi (computed on first use when it has not run yet).
bool HighDpi();
