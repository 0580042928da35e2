/*
 * Builds the working pages and carries out the host side of their workflow. Init lays out the
 * header, the subtitle, a hidden 0..kProgressScale bar and the status label, then lets the
 * subclass make its workflow. The workflow drives the page through the host methods, and each text
 * change renames the status. ShowFailure puts the page in its failure state, and Done ends the
 * workflow before the base frame's own Done.
 */
#include "ui/pages/working.h"

#include "locale/lgtable.h"
#include "tasks/progress.h"
#include "ui/controls/accessible.h"
#include "ui/controls/scaling.h"
#include "ui/pages/pagelook.h"
#include "ui/pages/welcome.h"

X_CLASS_IMPL(TXInstallWorkingFrm);
X_CLASS_IMPL(TXInstallDownloadFrm);
X_CLASS_IMPL(TXInstallInstallingFrm);

namespace {
// The card behind the bar and the working text.
QRect CardRect() {
  // In unscaled units the card spans x 326..604 and y 138..310, enclosing the bar (340..580,
  // 178..199) and the working text (340..586, 220..300).
  return ScaledRect(326, 138, 278, 172);
}
}  // namespace

// The host base gets the engine as a wizard engine; for any other engine type the cast yields
// null.
TXInstallWorkingFrm::TXInstallWorkingFrm(IXEngine* Engine, QWidget* Parent)
    : TXCustomInstallFrame(Engine, Parent),
      TXWorkflowHostBase(dynamic_cast<TXInstallWizardEngine*>(Engine)) {}

void TXInstallWorkingFrm::Init() {
  inherited::Init();
  CreateProductHeader(*this, WizardEngine, LogoImage, MainTitle, PageLogo());
  MainSubTitle = CreatePageLabel(this, ScaledRect(86, 220, 208, 113), 15, true, TextColor());
  MainSubTitle->setObjectName("MainSubTitle");
  MainSubTitle->SetWordWrap(true);
  MainProgressBar = new QProgressBar(this);
  MainProgressBar->setObjectName("MainProgressBar");
  MainProgressBar->setGeometry(ScaledRect(340, 178, 240, 21));
  MainProgressBar->setRange(0, kProgressScale);
  MainProgressBar->setValue(0);
  MainProgressBar->setTextVisible(false);
  MainProgressBar->hide();
  WorkingTitle = CreatePageLabel(this, ScaledRect(340, 220, 246, 80), 13, false, TextColor());
  WorkingTitle->setObjectName("WorkingTitle");
  WorkingTitle->SetWordWrap(true);
  WorkingTitle->SetAccessibleRole(QAccessible::StatusBar);
  // The status takes the focus when the page is entered (the page's only control).
  WorkingTitle->setFocusPolicy(Qt::TabFocus);
  // Made last, once every widget the workflow drives exists; the base CreateWorkflow does nothing.
  CreateWorkflow();
}

// Null labels are skipped. After a failure the working text is empty, so the status reads the
// failure subtitle.
std::string TXInstallWorkingFrm::StatusText() const {
  for (const TXEffectLabel* label : {WorkingTitle, MainSubTitle})
    if (label && !label->Caption().empty()) return label->Caption();
  return PageName();
}

void TXInstallWorkingFrm::UpdateStatus() {
  const QString status = QString::fromStdString(StatusText());
  // An unchanged name returns early, so repeated calls with the same texts announce nothing.
  if (WorkingTitle->accessibleName() == status) return;
  WorkingTitle->setAccessibleName(status);
  AnnounceName(WorkingTitle);
}

void TXInstallWorkingFrm::TextsUpdated() {
  inherited::TextsUpdated();
  if (BarWord()) MainProgressBar->setAccessibleName(QString::fromStdString(LgWord(BarWord())));
  UpdateStatus();
}

void TXInstallWorkingFrm::Done() {
  // The workflow's guardian ends here: nothing queued reaches the widgets afterwards.
  EndWorkflow();
  inherited::Done();
}

void TXInstallWorkingFrm::UpdateTexts() {
  inherited::UpdateTexts();
  // Re-read on every text update, so a language change re-captions the title.
  if (WizardEngine) MainTitle->SetCaption(WizardEngine->ProductTitle);
}

void TXInstallWorkingFrm::paintEvent(QPaintEvent* event) {
  inherited::paintEvent(event);
  // After ShowFailure hides the bar and empties the working text, the card is no longer painted.
  if (MainProgressBar->isVisible() || !WorkingTitle->Caption().empty())
    PaintTextCard(*this, CardRect());
}

void TXInstallWorkingFrm::ShowSubtitle(const std::string& Text) {
  MainSubTitle->SetCaption(Text);
  UpdateStatus();
}

void TXInstallWorkingFrm::ShowWorkingText(const std::string& Text) {
  WorkingTitle->SetCaption(Text);
  UpdateStatus();
  // Repaint, because whether the card is drawn depends on this caption.
  update();
}

void TXInstallWorkingFrm::ShowBar(bool Visible) {
  // Showing resets the bar to the full range at 0, so a leftover busy style or position does not
  // carry over.
  if (Visible) {
    MainProgressBar->setRange(0, kProgressScale);
    MainProgressBar->setValue(0);
  }
  MainProgressBar->setVisible(Visible);
  update();
}

void TXInstallWorkingFrm::SetBarMarquee(bool Marquee) {
  // A range of 0..0 is the bar's busy style.
  MainProgressBar->setRange(0, Marquee ? 0 : kProgressScale);
}

void TXInstallWorkingFrm::SetBarPosition(int32_t Value) {
  MainProgressBar->setValue(BarPosition(Value));
}

bool TXInstallWorkingFrm::ShowFailure(const TXWorkflowResult& Result) {
  Failure = Result;
  MainProgressBar->hide();
  WorkingTitle->SetCaption("");
  // The right-hand column is empty now: the message may use the width of the page.
  MainSubTitle->setGeometry(ScaledRect(86, 220, 510, 150));
  ShowSubtitle(worktext::Failed + Result.Detail);  // the status says the outcome
  update();
  auto n = NewNotification<TXWizardControlChangedAspect>(this);
  n->TypedAspect()->ControlName = "closable";
  n->TypedAspect()->Caption = LgWord(kWordClose);
  n->TypedAspect()->Visible = true;
  n->TypedAspect()->Enabled = true;
  Notify(n.Get());
  return true;
}

// ---------------------------------------------------------------------------------------------

std::string TXInstallDownloadFrm::PageName() const {
  return LgWord(pageword::DownloadPage);
}

uint32_t TXInstallDownloadFrm::BarWord() const {
  return pageword::DownloadProgress;
}

void TXInstallDownloadFrm::CreateWorkflow() {
  setObjectName("InstallDownloadFrm");
  // Without a wizard engine no workflow is made, and page-entry data reaches only the base frame.
  if (WizardEngine) Workflow = std::make_unique<TXDownloadWorkflow>(WizardEngine, this);
}

void TXInstallDownloadFrm::ProcessInitPageDataNotification(IXNotification* Msg) {
  inherited::ProcessInitPageDataNotification(Msg);
  if (Workflow) Workflow->ProcessInitPageDataNotification(Msg);
}

std::string TXInstallInstallingFrm::PageName() const {
  return LgWord(pageword::Installing);
}

uint32_t TXInstallInstallingFrm::BarWord() const {
  return pageword::InstallationProgress;
}

void TXInstallInstallingFrm::CreateWorkflow() {
  setObjectName("InstallInstallingFrm");
  if (WizardEngine) Workflow = std::make_unique<TXInstallingWorkflow>(WizardEngine, this);
}

void TXInstallInstallingFrm::ProcessInitPageDataNotification(IXNotification* Msg) {
  inherited::ProcessInitPageDataNotification(Msg);
  if (Workflow) Workflow->ProcessInitPageDataNotification(Msg);
}
