//===- ui/pages/frames.h - The frame base classes of the wizard's pages -*- C++ -*-===//
//
// TXCustomFrame        a QFrame that is also the page machine's control (TXInstallFrame): it has
//                      its own observable, shows and hides itself for the machine, docks into the
//                      main window, and answers its published handlers by name (MethodAddress).
//                      Virtual steps: Init, Done, Shown, Hidden, UpdateTexts (a language listener
//                      that runs once when construction ends), Resized.
// TXCustomInstallFrame a page of the setup: 624 x 378 with a padding of 8 (Scaled), the engine
//                      (WizardEngine), the once-per-run mark (DataInitialized, cleared by the
//                      engine's TXInstallInitAspect) and the page handlers.
//
// Construction is two-phase: CreateFrame<T>(Engine, Parent) -> T*, owned by Parent (Qt).
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QFrame>
#include <string>

#include "imaging/images.h"
#include "ui/controls/skin.h"
#include "wizard/installpages.h"

class TXCustomFrame : public QFrame, public TXManagedObject, public virtual TXInstallFrame {
  X_CLASS(TXCustomFrame, TXManagedObject)
 public:
  explicit TXCustomFrame(IXEngine* Engine = nullptr, QWidget* Parent = nullptr);
  ~TXCustomFrame() override;
  void Construct() override { Init(); }
  void AfterConstruction() override;
  void BeforeDestruction() override;

  IXObservable* GetObservable() override { return observable_.get(); }
  void SetVisible(bool Value) override { setVisible(Value); }
  void Dock(TObject* Host) override;
  void Hide() override { hide(); }
  TXNotifyHandler MethodAddress(const std::string& Name) override;

 protected:
  virtual void Init() {}
  virtual void Done() {}
  virtual void Shown() {}
  virtual void Hidden() {}
  virtual void UpdateTexts() {}
  virtual void Resized() {}
  virtual void ProcessInitDataNotification(IXNotification*) {}
  virtual void ProcessUpdateDataNotification(IXNotification*) {}

  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  TXOwn<TXContainedObservable> observable_;
  TXLanguageLink language_;
  bool ended_ = false;
};

class TXCustomInstallFrame : public TXCustomFrame {
  X_CLASS(TXCustomInstallFrame, TXCustomFrame)
 public:
  explicit TXCustomInstallFrame(IXEngine* Engine = nullptr, QWidget* Parent = nullptr);
  ~TXCustomInstallFrame() override;

  TXInstallWizardEngine* WizardEngine = nullptr;
  bool DataInitialized = false;
  bool NeedsInit();
  TXNotifyHandler MethodAddress(const std::string& Name) override;

 protected:
  void Init() override;
  virtual void ProcessInitPageDataNotification(IXNotification*) {}
  virtual void ProcessUpdatePageDataNotification(IXNotification*) {}
  const TXImageObject* PageLogo() const;

 private:
  void EngineReset(IXNotification*) { DataInitialized = false; }
};

bool HighDpi();

template <class T>
T* CreateFrame(IXEngine* Engine, QWidget* Parent) {
  T* frame = new T(Engine, Parent);
  frame->Construct();
  frame->AfterConstruction();
  return frame;
}
