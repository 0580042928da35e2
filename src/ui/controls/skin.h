//===- ui/controls/skin.h - Skins, the skin engine and the per-control skin -*- C++ -*-===//
//
// TXAPSkinEngine   the program's one list of skins (SkinEngine()). Its built-in skin
//                  DefaultSkin ("Windows", style "Windows": the system look) is CurrentSkin.
//                  FindSkin(Name): no name -> CurrentSkin; else the first skin whose SkinName
//                  equals Name exactly (case-sensitive), else CurrentSkin.
// TXSkin           a component with an observable (its own, engine: the application engine).
//                  Setting StyleName or SkinName stores it and runs Refresh: Apply (virtual),
//                  then a TXSkinChangedAspect to the skin's observers.
// TXStyleSkin      adds Services, the QStyle it draws with: the style registered under
//                  StyleName, or the application's style when there is none by that name. The
//                  style name "Windows" names the system style, i.e. the application's style.
// TXControlSkin    the observable of one skinned control or form; its container is the control
//                  (the sender of what the control publishes) and Skin is the skin engine's
//                  current skin at creation. Skinned controls own one and forward their
//                  IXObservable to it (TXSkinned).
// TXLanguageListener  a small component that registers a function as a language-change
//                  listener for its lifetime (forms and button rows follow the language by it).
//
// Window frames: the form style hook, which would paint frames with another skin's style, has
// nothing to do while only the built-in skin exists: forms keep the window manager's frame.
//
// Threads: main thread only. Ownership: the engine owns DefaultSkin; a control owns its skin.
//===----------------------------------------------------------------------===//
#pragma once

#include <QStyle>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/aspects.h"
#include "framework/component.h"
#include "framework/observable.h"

class TXSkinAspect : public TXChangedAspect {
  X_CLASS(TXSkinAspect, TXChangedAspect)
};

class TXSkinChangedAspect : public TXSkinAspect {
  X_CLASS(TXSkinChangedAspect, TXSkinAspect)
};

// The engine observables of the windowing layer use: the application engine when an
// application core exists, else none (notifications are delivered at once either way).
IXEngine* UiEngine();

class TXSkin : public TComponent {
  X_CLASS(TXSkin, TComponent)
 public:
  explicit TXSkin(TComponent* owner = nullptr) : TComponent(owner) {}
  void Init() override;

  IXObservable& Observable() const { return *observable_; }
  const std::string& StyleName() const { return styleName_; }
  const std::string& SkinName() const { return skinName_; }
  void SetStyleName(const std::string& Value);
  void SetSkinName(const std::string& Value);
  // Apply, then TXSkinChangedAspect.
  void Refresh();

 protected:
  virtual void Apply() {}

 private:
  TXOwn<TXContainedObservable> observable_;
  std::string styleName_;
  std::string skinName_;
};

class TXStyleSkin : public TXSkin {
  X_CLASS(TXStyleSkin, TXSkin)
 public:
  using TXSkin::TXSkin;
  ~TXStyleSkin() override;
  // The style this skin draws with (never null once applied).
  QStyle* Services() const;

 protected:
  void Apply() override;

 private:
  QStyle* services_ = nullptr;      // the application's style, or ownStyle_
  std::unique_ptr<QStyle> ownStyle_;
};

using TXSkins = std::vector<TXStyleSkin*>;

class TXAPSkinEngine : public TXInitializableObject {
  X_CLASS(TXAPSkinEngine, TXInitializableObject)
 public:
  void Init() override;

  TXSkins Skins;  // not owning; DefaultSkin first
  TXStyleSkin* DefaultSkin() const { return defaultSkin_.get(); }
  TXStyleSkin* CurrentSkin() const { return defaultSkin_.get(); }
  TXStyleSkin* FindSkin(const std::string& Name = {}) const;

 private:
  TXOwn<TXStyleSkin> defaultSkin_;
};

// The program's skin engine, made on first use.
TXAPSkinEngine* SkinEngine();

class TXControlSkin : public TXObservable {
  X_CLASS(TXControlSkin, TXObservable)
 public:
  explicit TXControlSkin(TObject* control = nullptr);
  TObject* GetContainer() const override { return control_; }
  TXStyleSkin* Skin = nullptr;

 private:
  TObject* control_;
};

// The mix-in of every skinned control and form: owns the control's TXControlSkin and publishes
// with the control as sender. A skinned control subscribes itself to its own
// TXSkinChangedAspect and calls SkinChanged.
class TXSkinned : public TObject {
  X_CLASS(TXSkinned, TObject)
 public:
  TXSkinned();
  ~TXSkinned() override;
  TXControlSkin& Skin() const { return *skin_; }
  IXObservable& Observable() const { return *skin_; }
  IXObservable* AsObservable() override { return skin_.get(); }

  // Notifies a fresh aspect A with this control as sender; answers the notification.
  template <class A>
  TXRef<TXNotification<A>> Publish() {
    auto n = NewNotification<A>(this);
    skin_->Notify(n.Get());
    return n;
  }
  // The request-then-act step: a TXRequestActionAspect (Action, Param); when no observer
  // cancelled it, Act (may be empty) and a TXActionAspect with the same values. Answers
  // whether the action went ahead.
  bool RequestAction(int32_t Action, int32_t Param = 0, const std::function<void()>& Act = {});

 protected:
  // A TXSkinChangedAspect was notified on this control's observable.
  virtual void SkinChanged() {}

 private:
  void OnSkinChanged(IXNotification*) { SkinChanged(); }
  TXOwn<TXControlSkin> skin_;
};

class TXLanguageListener : public TComponent {
  X_CLASS(TXLanguageListener, TComponent)
 public:
  // Registers Proc (it runs once at once unless notification is suspended).
  explicit TXLanguageListener(std::function<void()> Proc = {});
  ~TXLanguageListener() override;
  void Start();

 private:
  void Run();
  std::function<void()> proc_;
  bool started_ = false;
};

// A language-change listener owned by a widget-side object: created by Listen, registered at
// once, unregistered when the returned object goes.
using TXLanguageLink = TXOwn<TXLanguageListener>;
TXLanguageLink ListenToLanguage(std::function<void()> Proc);
