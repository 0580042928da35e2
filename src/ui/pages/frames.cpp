/*
 * Implements the page frames. TXCustomFrame joins a QFrame to its own observable, to a language
 * listener and to an optional host widget whose resizes it follows, and it turns Qt visibility
 * changes into Shown/Hidden calls followed by aspects. TXCustomInstallFrame adds the install
 * wizard engine: it subscribes to the engine's reset aspect in Init and removes that subscription
 * in Done or in its destructor, and it names its pictures for assistive technology. The file also
 * holds the TColor-to-QColor conversion and the cached high-dpi test that the logo choice reads.
 */
#include "ui/pages/frames.h"

#include "ui/controls/image.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QResizeEvent>
#include <QScreen>
#include <optional>

#include "framework/aspects.h"
#include "ui/controls/accessible.h"
#include "ui/controls/scaling.h"

// The frame's observable: what it publishes has the frame as container.
class TXFrameObservable : public TXObservable {
  X_CLASS(TXFrameObservable, TXObservable)
 public:
  TXFrameObservable(TObject* Frame = nullptr, IXEngine* Engine = nullptr)
      : TXObservable(Engine), frame_(Frame) {}
  TObject* GetContainer() const override { return frame_; }

 private:
  TObject* frame_;
};

X_CLASS_IMPL(TXFrameObservable);
X_CLASS_IMPL(TXCustomFrame);
X_CLASS_IMPL(TXCustomInstallFrame);

namespace {

// A page is a pane of its shown controls.
QAccessibleInterface* PagesFactory(const QString&, QObject* Object) {
  auto* frame = dynamic_cast<TXCustomFrame*>(Object);
  return frame ? new TXShownChildrenAccessible(frame, QAccessible::Pane) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TXCustomFrame

TXCustomFrame::TXCustomFrame(IXEngine* Engine, QWidget* Parent)
    : QFrame(Parent),
      engine_(Engine),
      observable_(New<TXFrameObservable>(this, Engine ? Engine : UiEngine())) {
  // Runs only for the first frame built in the process; from then on Qt asks PagesFactory for
  // every frame's accessible interface.
  static const bool installed = [] {
    InstallAccessibleInterfaces();
    QAccessible::installFactory(&PagesFactory);
    return true;
  }();
  (void)installed;
  setFrameShape(QFrame::NoFrame);
}

TXCustomFrame::~TXCustomFrame() {
  // End runs from both BeforeDestruction and here; because host_ is cleared, the second call does
  // not touch the event filter again.
  End();
}

void TXCustomFrame::AfterConstruction() {
  inherited::AfterConstruction();
  // The listener runs once at once, so UpdateTexts and TextsUpdated run when construction ends and
  // again after each language change; the link kept in life_ ends with End.
  life_.Language = ListenToLanguage([this] {
    UpdateTexts();
    TextsUpdated();
  });
}

void TXCustomFrame::BeforeDestruction() {
  End();
  inherited::BeforeDestruction();
}

void TXCustomFrame::End() {
  // life_.End is handed Done to run as the frame's lifetime ends; then the host's filter is
  // removed so its resizes no longer reach a frame that is going away.
  life_.End([this] { Done(); });
  if (host_) {
    host_->removeEventFilter(this);
    host_ = nullptr;
  }
}

IXObservable& TXCustomFrame::Observable() const {
  return *observable_;
}

IXObservable* TXCustomFrame::AsObservable() {
  return observable_.get();
}

IXObservable* TXCustomFrame::GetObservable() {
  return observable_.get();
}

void TXCustomFrame::Notify(IXNotification* Notification) {
  observable_->Notify(Notification);
}

void TXCustomFrame::setVisible(bool visible) {
  // isHidden is read before the base call so a real change can be told apart from a repeat: a
  // hidden frame given true gets Shown and TXShownAspect, and a second setVisible(true) sends
  // nothing.
  const bool was = !isHidden();
  QFrame::setVisible(visible);
  if (was == visible) return;
  if (visible) {
    Shown();
    auto n = NewNotification<TXShownAspect>(this);
    Notify(n.Get());
  } else {
    Hidden();
    auto n = NewNotification<TXHiddenAspect>(this);
    Notify(n.Get());
  }
}

void TXCustomFrame::SetVisible(bool Value) {
  setVisible(Value);
}

void TXCustomFrame::Hide() {
  setVisible(false);
}

void TXCustomFrame::Dock(TObject* Host) {
  // A Host that is not a QWidget casts to null: the old filter is removed, the parent is kept, and
  // the frame is only shown and raised.
  QWidget* host = dynamic_cast<QWidget*>(Host);
  if (host != host_) {
    if (host_) host_->removeEventFilter(this);
    host_ = host;
    if (host_) host_->installEventFilter(this);
  }
  if (host && parentWidget() != host) setParent(host);
  if (host) setGeometry(host->contentsRect());
  // This goes through the override, so docking a hidden frame sends Shown and TXShownAspect; raise
  // puts it above the other pages in the same host.
  setVisible(true);
  raise();
}

bool TXCustomFrame::eventFilter(QObject* Watched, QEvent* Event) {
  // Only the host's resizes count, and only while the frame is still its child; a frame moved to
  // another parent ignores the old host's resizes.
  if (Watched == host_ && Event->type() == QEvent::Resize && parentWidget() == host_)
    setGeometry(host_->contentsRect());
  return QFrame::eventFilter(Watched, Event);
}

void TXCustomFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // Resized runs after the base has handled the event, so the new size is already in place.
  Resized();
}

TXNotifyHandler TXCustomFrame::MethodAddress(const std::string& Name) {
  // The page machine looks handlers up by name; an unknown name answers an empty handler, and
  // subclasses try their own names before falling back here.
  if (Name == kProcessInitData) return XHandler<&TXCustomFrame::InitDataHandler>(this);
  if (Name == kProcessUpdateData) return XHandler<&TXCustomFrame::UpdateDataHandler>(this);
  return {};
}

// ---------------------------------------------------------------------------------------------
// TXCustomInstallFrame

TXCustomInstallFrame::TXCustomInstallFrame(IXEngine* Engine, QWidget* Parent)
    : TXCustomFrame(Engine, Parent),
      WizardEngine(dynamic_cast<TXInstallWizardEngine*>(Engine)) {
  // The page area's size and padding are given in logical units; Scaled converts them for the
  // screen.
  resize(Scaled(624), Scaled(378));
  const int pad = Scaled(8);
  setContentsMargins(pad, pad, pad, pad);
}

TXCustomInstallFrame::~TXCustomInstallFrame() {
  // Done does the same removal, but a frame deleted together with its parent reaches only this
  // destructor.
  if (WizardEngine) WizardEngine->RemoveObserver(static_cast<TObject*>(this));
}

void TXCustomInstallFrame::Init() {
  inherited::Init();
  // The subscription is made in Init, after the constructor, so it binds to a fully built frame;
  // each TXInstallInitAspect clears DataInitialized through EngineReset.
  if (WizardEngine)
    WizardEngine->Subscribe(TXInstallInitAspect::StaticClass(),
                            XHandler<&TXCustomInstallFrame::EngineReset>(this));
}

void TXCustomInstallFrame::Done() {
  if (WizardEngine) WizardEngine->RemoveObserver(static_cast<TObject*>(this));
  inherited::Done();
}

bool TXCustomInstallFrame::NeedsInit() {
  // Example: the first call after a reset, with an engine set, answers true and sets the flag;
  // later calls answer false until the next TXInstallInitAspect clears it.
  const bool needs = WizardEngine && !DataInitialized;
  DataInitialized = true;
  return needs;
}

TXNotifyHandler TXCustomInstallFrame::MethodAddress(const std::string& Name) {
  if (Name == kProcessInitPageData)
    return XHandler<&TXCustomInstallFrame::InitPageDataHandler>(this);
  if (Name == kProcessUpdatePageData)
    return XHandler<&TXCustomInstallFrame::UpdatePageDataHandler>(this);
  return inherited::MethodAddress(Name);
}

TXImageObject* TXCustomInstallFrame::PageLogo() const {
  if (!WizardEngine) return nullptr;
  auto* images = dynamic_cast<TXImageCollection*>(WizardEngine->Images);
  // A missing image collection or a missing image answers null.
  return images ? images->FindImage(HighDpi() ? "logo_x2" : "logo") : nullptr;
}

QColor QtColor(TColor Color) {
  const auto value = static_cast<uint32_t>(Color);
  // A high byte of 0xFF marks a system colour whose low byte picks the role: 0xFF00000F
  // (clBtnFace) gives the button colour, any other low byte gives the window colour.
  if ((value & 0xFF000000u) == 0xFF000000u) {
    const QPalette palette = QGuiApplication::palette();
    return (value & 0xFFu) == 15 ? palette.color(QPalette::Button) : palette.color(QPalette::Window);
  }
  // Otherwise the bytes run red, green, blue from low to high: 0x00336699 gives red 0x99, green
  // 0x66, blue 0x33.
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

// ---------------------------------------------------------------------------------------------
// HighDpi

namespace {
// Empty until ComputeHighDpi first runs; after that it holds the last answer computed.
std::optional<bool> gHighDpi;
}

bool ComputeHighDpi() {
  bool high = false;
  // Without a QGuiApplication or a primary screen the answer is false, and it is cached all the
  // same, so HighDpi keeps answering false until ComputeHighDpi runs again.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    if (QScreen* screen = app->primaryScreen()) {
      const qreal ratio = screen->devicePixelRatio();
      // Logical dpi is multiplied by the pixel ratio: 96 dpi at ratio 2 gives 192, so high; 96 dpi
      // at ratio 1 stays 96, so not high; 120 dpi at ratio 1 is high.
      const qreal dpiX = screen->logicalDotsPerInchX() * ratio;
      const qreal dpiY = screen->logicalDotsPerInchY() * ratio;
      high = qRound(dpiX) != 96 || qRound(dpiY) != 96;
    }
  }
  gHighDpi = high;
  return high;
}

bool HighDpi() {
  if (!gHighDpi) return ComputeHighDpi();
  return *gHighDpi;
}

void TXCustomInstallFrame::TextsUpdated() {
  // This runs after every UpdateTexts, so the page name and picture names follow each language
  // change; an empty PageName leaves the page unnamed.
  setAccessibleName(QString::fromStdString(PageName()));
  if (!WizardEngine) return;
  const QString title = QString::fromStdString(WizardEngine->ProductTitle);
  // The drawn controls have no meta-object of their own: found by their C++ class.
  for (QWidget* w : findChildren<QWidget*>())
    if (auto* image = dynamic_cast<TXImage*>(w)) image->setAccessibleName(title);
}
