#include "ui/pages/welcome.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "locale/lgtable.h"
#include "ui/controls/scaling.h"
#include "ui/pages/pagelook.h"

X_CLASS_IMPL(TXInstallWelcomeCodeFrm);
X_CLASS_IMPL(TXInstallFinishFrm);

namespace {

QColor TitleColorOf(TXInstallWizardEngine* engine) {
  const QColor c = engine ? QtColor(engine->TitleColor) : QColor(Qt::black);
  // The engine's black title is drawn in the pages' dark text colour.
  return c == QColor(Qt::black) ? TextColor() : c;
}

}  // namespace

void CreateProductHeader(TXCustomInstallFrame& Frame, TXInstallWizardEngine* Engine,
                         TXImage*& Logo, TXEffectLabel*& Title, TXImageObject* LogoPicture) {
  Logo = CreatePageLogo(&Frame, ScaledRect(24, 165, 48, 48), LogoPicture);
  Logo->setObjectName("LogoImage");
  // The title size is given in points; at 96 dpi a point is 4/3 of a pixel.
  const int points = Engine && Engine->TitleFontSize > 0 ? Engine->TitleFontSize : 16;
  Title = CreatePageLabel(&Frame, ScaledRect(86, 165, 220, 48), (points * 4 + 1) / 3, true,
                          TitleColorOf(Engine));
  Title->setObjectName("MainTitle");
  Title->SetLayout(Qt::AlignVCenter);
  Title->SetWordWrap(true);
  Title->SetShadowDistance(0);
  Title->SetCaption(Engine ? Engine->ProductTitle : std::string());
}

void PaintTextCard(QWidget& Frame, const QRect& Rect) {
  QPainter p(&Frame);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 250), 1));
  p.setBrush(QColor(250, 250, 247, 236));
  const qreal radius = Scaled(10);
  p.drawRoundedRect(QRectF(Rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---------------------------------------------------------------------------------------------
// Welcome

void TXInstallWelcomeCodeFrm::Init() {
  inherited::Init();
  setObjectName("InstallWelcomeCodeFrm");
  CreateProductHeader(*this, WizardEngine, LogoImage, MainTitle, PageLogo());
}

void TXInstallWelcomeCodeFrm::UpdateTexts() {
  inherited::UpdateTexts();
  if (WizardEngine) MainTitle->SetCaption(WizardEngine->ProductTitle);
}

void TXInstallWelcomeCodeFrm::ProcessInitPageDataNotification(IXNotification* Msg) {
  inherited::ProcessInitPageDataNotification(Msg);
  if (!WizardEngine) return;
  WizardEngine->Reset();
  if (WizardEngine->AutoNextPending)
    QTimer::singleShot(0, this, [this] { Guarded([this] { AutoNext(); }); });
}

void TXInstallWelcomeCodeFrm::AutoNext() {
  // Once per program: after a retry the restarted setup waits on its Welcome page like any.
  if (!WizardEngine || !WizardEngine->AutoNextPending) return;
  WizardEngine->AutoNextPending = false;
  ++AutoNextCount;
  if (IXObservable* view = WizardEngine->MainView) {
    auto n = NewNotification<TXActionNextAspect>(ObjectOf(view));
    view->Send(n.Get());
  }
}

// ---------------------------------------------------------------------------------------------
// Finish

void TXInstallFinishFrm::Init() {
  inherited::Init();
  setObjectName("InstallFinishFrm");
  CreateProductHeader(*this, WizardEngine, LogoImage, MainTitle, PageLogo());
  FinishTitle = CreatePageLabel(this, ScaledRect(360, 165, 240, 48), 16, true, TextColor());
  FinishTitle->setObjectName("FinishTitle");
  FinishTitle->SetLayout(Qt::AlignVCenter);
  FinishTitle->SetWordWrap(true);
  MainSubTitle = CreatePageLabel(this, ScaledRect(86, 220, 208, 113), 15, true, TextColor());
  MainSubTitle->setObjectName("MainSubTitle");
  MainSubTitle->SetWordWrap(true);
  MainSubTitle->SetCaption("");
}

void TXInstallFinishFrm::UpdateTexts() {
  inherited::UpdateTexts();
  FinishTitle->SetCaption(LgWord(kWordFinishTitle));
  if (WizardEngine) MainTitle->SetCaption(WizardEngine->ProductTitle);
}

void TXInstallFinishFrm::ProcessInitPageDataNotification(IXNotification* Msg) {
  inherited::ProcessInitPageDataNotification(Msg);
  if (!WizardEngine) return;
  MainSubTitle->SetCaption(WizardEngine->AppSubtitle);
  WizardEngine->LaunchApp = true;
}

void TXInstallFinishFrm::paintEvent(QPaintEvent* event) {
  inherited::paintEvent(event);
  PaintTextCard(*this, ScaledRect(344, 138, 260, 102));
}
