/*
 * Runs skins as observable objects: changing a skin's style name or skin name re-applies the skin
 * and then notifies its observers. One engine, made on first call and never freed, holds the list
 * of skins with a default skin first. Each skinned control owns a control skin that starts on a
 * skin from the engine. Through that control skin the control hears skin changes and asks
 * observers before carrying out an action. A language listener calls its procedure on language
 * changes once it has been started.
 */
#include "ui/controls/skin.h"

#include <QApplication>
#include <QStyleFactory>

#include "framework/engine.h"
#include "locale/lgtable.h"

X_CLASS_IMPL(TXSkinAspect);
X_CLASS_IMPL(TXSkinChangedAspect);
X_CLASS_IMPL(TXSkin);
X_CLASS_IMPL(TXStyleSkin);
X_CLASS_IMPL(TXAPSkinEngine);
X_CLASS_IMPL(TXControlSkin);
X_CLASS_IMPL(TXSkinned);
X_CLASS_IMPL(TXLanguageListener);

namespace {
constexpr const char* kSystemStyleName = "Windows";
}

IXEngine* UiEngine() {
  TXAPCoreApp* app = CoreApp();
  // There is no engine when there is no core application, so observables made then receive a null
  // engine.
  return app ? app->AppEngine() : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Skins.

void TXSkin::Init() {
  inherited::Init();
  // Made in Init, so Refresh needs Init to have run first.
  observable_ = New<TXContainedObservable>(this, UiEngine());
}

void TXSkin::SetStyleName(const std::string& Value) {
  styleName_ = Value;
  Refresh();
}

void TXSkin::SetSkinName(const std::string& Value) {
  skinName_ = Value;
  Refresh();
}

void TXSkin::Refresh() {
  // Applied before notifying, so observers already see the new style.
  Apply();
  auto n = NewNotification<TXSkinChangedAspect>(this);
  observable_->Notify(n.Get());
}

TXStyleSkin::~TXStyleSkin() = default;

QStyle* TXStyleSkin::Services() const {
  return services_ ? services_ : QApplication::style();
}

void TXStyleSkin::Apply() {
  services_ = nullptr;
  // Reset first, so an unknown name leaves the application's style in use rather than the previous
  // one.
  ownStyle_.reset();
  if (StyleName() == kSystemStyleName || StyleName().empty()) return;
  QString name = QString::fromStdString(StyleName());
  // Style names match without regard to case.
  if (QStyleFactory::keys().contains(name, Qt::CaseInsensitive)) {
    ownStyle_.reset(QStyleFactory::create(name));
    services_ = ownStyle_.get();
  }
}

void TXAPSkinEngine::Init() {
  inherited::Init();
  defaultSkin_ = New<TXStyleSkin>();
  defaultSkin_->SetSkinName(kSystemStyleName);
  // Each setter refreshes, so setting both names applies and notifies twice.
  defaultSkin_->SetStyleName(kSystemStyleName);
  Skins.push_back(defaultSkin_.get());
}

TXStyleSkin* TXAPSkinEngine::FindSkin(const std::string& Name) const {
  if (Name.empty()) return CurrentSkin();
  for (TXStyleSkin* s : Skins)
    if (s->SkinName() == Name) return s;
  // An unknown name gives the current skin rather than none.
  return CurrentSkin();
}

TXAPSkinEngine* SkinEngine() {
  // A function-local static, built on the first call; later calls return the same engine.
  static TXAPSkinEngine* engine = CreateInstance<TXAPSkinEngine>();  // lives to the end
  return engine;
}

// ---------------------------------------------------------------------------------------------
// Control skins.

TXControlSkin::TXControlSkin(TObject* control) : TXObservable(UiEngine()), control_(control) {
  Skin = SkinEngine()->FindSkin();
}

TXSkinned::TXSkinned() : skin_(New<TXControlSkin>(this)) {
  skin_->Subscribe(TXSkinChangedAspect::StaticClass(),
                   XHandler<&TXSkinned::OnSkinChanged>(this));
}

TXSkinned::~TXSkinned() {
  skin_->RemoveObserver(this);
}

bool TXSkinned::RequestAction(int32_t Action, int32_t Param, const std::function<void()>& Act) {
  auto request = NewNotification<TXRequestActionAspect>(this);
  request->TypedAspect()->Action = Action;
  request->TypedAspect()->Param = Param;
  skin_->Notify(request.Get());
  // An observer that set Cancelled stops the action: Act does not run and no action notice
  // follows.
  if (request->TypedAspect()->Cancelled) return false;
  if (Act) Act();
  auto action = NewNotification<TXActionAspect>(this);
  action->TypedAspect()->Action = Action;
  action->TypedAspect()->Param = Param;
  // The second notice tells observers the action has been carried out.
  skin_->Notify(action.Get());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Language listeners.

TXLanguageListener::TXLanguageListener(std::function<void()> Proc) : proc_(std::move(Proc)) {}

TXLanguageListener::~TXLanguageListener() {
  // Only a started listener was registered, so only it unregisters.
  if (started_) RemoveLanguageListener(LanguageMethod<&TXLanguageListener::Run>(), this);
}

void TXLanguageListener::Start() {
  // Starting twice registers only once.
  if (started_) return;
  started_ = true;
  AddLanguageListener(LanguageMethod<&TXLanguageListener::Run>(), this);
}

void TXLanguageListener::Run() {
  if (proc_) proc_();
}

TXLanguageLink ListenToLanguage(std::function<void()> Proc) {
  TXLanguageLink link = New<TXLanguageListener>(std::move(Proc));
  link->Start();
  return link;
}
