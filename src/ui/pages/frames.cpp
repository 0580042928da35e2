#include "ui/pages/frames.h"

#include <QResizeEvent>

#include "ui/controls/scaling.h"

X_CLASS_IMPL(TXCustomFrame);
X_CLASS_IMPL(TXCustomInstallFrame);

TXCustomFrame::TXCustomFrame(IXEngine* Engine, QWidget* Parent)
    : QFrame(Parent), observable_(New<TXContainedObservable>(nullptr, Engine)) {
  setFrameShape(QFrame::NoFrame);
  setAutoFillBackground(false);
}

TXCustomFrame::~TXCustomFrame() {
  language_.reset();
  if (!ended_) {
    ended_ = true;
    Done();
  }
}

void TXCustomFrame::AfterConstruction() {
  TXManagedObject::AfterConstruction();
  language_ = ListenToLanguage([this] { UpdateTexts(); });
}

void TXCustomFrame::BeforeDestruction() {
  language_.reset();
  if (!ended_) {
    ended_ = true;
    Done();
  }
  TXManagedObject::BeforeDestruction();
}

void TXCustomFrame::Dock(TObject* Host) {
  if (auto* parent = dynamic_cast<QWidget*>(Host)) {
    if (parentWidget() != parent) setParent(parent);
    setGeometry(parent->rect());
  }
  show();
}

TXNotifyHandler TXCustomFrame::MethodAddress(const std::string& Name) {
  if (Name == kProcessInitData) return XHandler<&TXCustomFrame::ProcessInitDataNotification>(this);
  if (Name == kProcessUpdateData)
    return XHandler<&TXCustomFrame::ProcessUpdateDataNotification>(this);
  return {};
}

void TXCustomFrame::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  Shown();
}

void TXCustomFrame::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  Hidden();
}

void TXCustomFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  Resized();
}

TXCustomInstallFrame::TXCustomInstallFrame(IXEngine* Engine, QWidget* Parent)
    : TXCustomFrame(Engine, Parent) {
  WizardEngine = dynamic_cast<TXInstallWizardEngine*>(Engine);
  resize(Scaled(624), Scaled(378));
  setContentsMargins(Scaled(8), Scaled(8), Scaled(8), Scaled(8));
}

TXCustomInstallFrame::~TXCustomInstallFrame() {
  if (WizardEngine) WizardEngine->RemoveObserver(static_cast<TObject*>(this));
}

void TXCustomInstallFrame::Init() {
  TXCustomFrame::Init();
  if (WizardEngine)
    WizardEngine->Subscribe(TXInstallInitAspect::StaticClass(),
                            XHandler<&TXCustomInstallFrame::EngineReset>(this));
}

bool TXCustomInstallFrame::NeedsInit() {
  bool needs = WizardEngine && !DataInitialized;
  DataInitialized = true;
  return needs;
}

TXNotifyHandler TXCustomInstallFrame::MethodAddress(const std::string& Name) {
  if (Name == kProcessInitPageData)
    return XHandler<&TXCustomInstallFrame::ProcessInitPageDataNotification>(this);
  if (Name == kProcessUpdatePageData)
    return XHandler<&TXCustomInstallFrame::ProcessUpdatePageDataNotification>(this);
  return TXCustomFrame::MethodAddress(Name);
}

const TXImageObject* TXCustomInstallFrame::PageLogo() const {
  if (!WizardEngine || !WizardEngine->Images) return nullptr;
  const char* name = HighDpi() ? "logo_x2" : "logo";
  if (auto* box = dynamic_cast<TXImagesBox*>(WizardEngine->Images))
    return box->Images->FindImage(name);
  if (auto* images = dynamic_cast<TXImageCollection*>(WizardEngine->Images))
    return images->FindImage(name);
  return nullptr;
}

bool HighDpi() {
  return ScreenDpi() != 96 || ScreenDpiX() != 96;
}
