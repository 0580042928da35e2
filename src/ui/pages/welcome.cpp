/*
 * Builds the Welcome and Finish pages, which share the logo and title that CreateProductHeader
 * puts at the same spot. Entering Welcome resets the engine for a new run, shows the update note
 * for a restarted setup and, once per program, posts an automatic Next. Finish shows or hides its
 * folder line and its two boxes from the engine's install result, and the boxes write LaunchApp
 * and OpenLink back to the engine. UpdateTexts places the boxes before it shortens the folder to
 * fit, and paintEvent draws a rounded card sized to whatever is visible.
 */
#include "ui/pages/welcome.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <string>
#include <vector>

#include "framework/strutil.h"
#include "install/session.h"
#include "locale/lgtable.h"
#include "platform/shellexec.h"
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

// A text for a caption with mnemonics: its own "&" doubled.
std::string Literal(const std::string& Text) {
  std::string out;
  // Doubling stops a literal "&" from becoming a mnemonic: a title "R&D" becomes "R&&D", so the
  // check box shows the ampersand instead of underlining D.
  for (char c : Text) out += c == '&' ? std::string("&&") : std::string(1, c);
  return out;
}

// A folder as the Finish page shows it: without its trailing "/", and free to wrap after each
// "/" (a zero-width space), since a path has no spaces to wrap at.
std::string WrappableFolder(std::string Folder) {
  while (Folder.size() > 1 && Folder.back() == '/') Folder.pop_back();
  std::string out;
  for (char c : Folder) {
    out += c;
    // "/opt/app" becomes "/", ZWSP, "opt/", ZWSP, "app". The trim above keeps a lone "/" because
    // it stops at a length of 1.
    if (c == '/') out += "\u200B";
  }
  return out;
}

}  // namespace

void CreateProductHeader(TXCustomInstallFrame& Frame, TXInstallWizardEngine* Engine,
                         TXImage*& Logo, TXEffectLabel*& Title, TXImageObject* LogoPicture) {
  Logo = CreatePageLogo(&Frame, ScaledRect(24, 165, 48, 48), LogoPicture);
  Logo->setObjectName("LogoImage");
  // The title size is given in points; at 96 dpi a point is 4/3 of a pixel.
  const int points = Engine && Engine->TitleFontSize > 0 ? Engine->TitleFontSize : 16;
  // The pixel height is rounded to the nearest pixel: 16 points give (64 + 1) / 3 = 21, and 17
  // points give 69 / 3 = 23.
  Title = CreatePageLabel(&Frame, ScaledRect(86, 165, 220, 48), (points * 4 + 1) / 3, true,
                          TitleColorOf(Engine));
  Title->setObjectName("MainTitle");
  Title->SetLayout(Qt::AlignVCenter);
  Title->SetWordWrap(true);
  Title->SetShadowDistance(0);
  Title->SetCaption(Engine ? Engine->ProductTitle : std::string());
  Title->SetAccessibleRole(QAccessible::Heading);
}

void PaintTextCard(QWidget& Frame, const QRect& Rect) {
  QPainter p(&Frame);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 250), 1));
  p.setBrush(QColor(250, 250, 247, 236));
  const qreal radius = Scaled(10);
  // The half-pixel inset keeps the 1-pixel pen on whole pixels and inside Rect, so the edge is not
  // blurred or clipped.
  p.drawRoundedRect(QRectF(Rect).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---------------------------------------------------------------------------------------------
// Welcome

void TXInstallWelcomeCodeFrm::Init() {
  inherited::Init();
  setObjectName("InstallWelcomeCodeFrm");
  CreateProductHeader(*this, WizardEngine, LogoImage, MainTitle, PageLogo());
  IntroLabel = CreatePageLabel(this, ScaledRect(86, 218, 236, 64), 13, false, TextColor());
  IntroLabel->setObjectName("IntroLabel");
  IntroLabel->SetWordWrap(true);
  UpdateNote = CreatePageLabel(this, ScaledRect(86, 290, 236, 22), 13, true, TextColor());
  UpdateNote->setObjectName("UpdateNote");
  // The note stays hidden until Shown or the page's init notification finds a restarted setup.
  UpdateNote->hide();
}

std::string TXInstallWelcomeCodeFrm::PageName() const {
  return LgWord(pageword::WelcomePage);
}

void TXInstallWelcomeCodeFrm::UpdateTexts() {
  inherited::UpdateTexts();
  if (!WizardEngine) return;
  MainTitle->SetCaption(WizardEngine->ProductTitle);
  IntroLabel->SetCaption(FormatText(LgWord(pageword::WelcomeIntro), {WizardEngine->ProductTitle}));
  UpdateNote->SetCaption(FormatText(LgWord(pageword::UpdatedTo), {WizardEngine->SetupVersion}));
}

void TXInstallWelcomeCodeFrm::Shown() {
  inherited::Shown();
  UpdateNote->setVisible(WizardEngine && WizardEngine->IsRestarted());
}

void TXInstallWelcomeCodeFrm::ProcessInitPageDataNotification(IXNotification* Msg) {
  inherited::ProcessInitPageDataNotification(Msg);
  if (!WizardEngine) return;
  // Reset starts a new run, so the option pages fill themselves again after the user comes back to
  // Welcome.
  WizardEngine->Reset();
  UpdateNote->setVisible(WizardEngine->IsRestarted());
  if (WizardEngine->AutoNextPending)
    QTimer::singleShot(0, this, [this] { Guarded([this] { AutoNext(); }); });
}

void TXInstallWelcomeCodeFrm::AutoNext() {
  // Once per program: after a retry the restarted setup waits on its Welcome page like any.
  if (!WizardEngine || !WizardEngine->AutoNextPending) return;
  // The flag is cleared before the Next is sent, so a Welcome page entered again by that Next does
  // not send another.
  WizardEngine->AutoNextPending = false;
  ++AutoNextCount;
  // Without a MainView the count still rises, but nothing is sent.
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
  FinishTitle->SetAccessibleRole(QAccessible::Heading);
  MainSubTitle = CreatePageLabel(this, ScaledRect(86, 220, 208, 113), 15, true, TextColor());
  MainSubTitle->setObjectName("MainSubTitle");
  MainSubTitle->SetWordWrap(true);
  MainSubTitle->SetCaption("");
  FolderLabel = CreatePageLabel(this, ScaledRect(360, 216, 240, 48), 12, false, TextColor());
  FolderLabel->setObjectName("FolderLabel");
  FolderLabel->SetWordWrap(true);
  // Both boxes start checked and hidden. The init notification later decides which of them appear.
  auto makeBox = [this](const char* name, int top) {
    auto* box = new QCheckBox(this);
    box->setObjectName(name);
    box->setGeometry(ScaledRect(358, top, 242, 22));
    box->setChecked(true);
    box->hide();
    return box;
  };
  LaunchChk = makeBox("LaunchChk", 268);
  LinkChk = makeBox("LinkChk", 292);
  // Each toggle is copied into the engine at once. The box is the connection's context, so the
  // connection ends when the box is destroyed.
  QObject::connect(LaunchChk, &QCheckBox::toggled, LaunchChk, [this](bool on) {
    if (WizardEngine) WizardEngine->LaunchApp = on;
  });
  QObject::connect(LinkChk, &QCheckBox::toggled, LinkChk, [this](bool on) {
    if (WizardEngine) WizardEngine->OpenLink = on;
  });
}

std::string TXInstallFinishFrm::PageName() const {
  return LgWord(kWordFinishTitle);
}

void TXInstallFinishFrm::UpdateTexts() {
  inherited::UpdateTexts();
  FinishTitle->SetCaption(LgWord(kWordFinishTitle));
  if (!WizardEngine) return;
  const std::string& title = WizardEngine->ProductTitle;
  MainTitle->SetCaption(title);
  LaunchChk->setText(QString::fromStdString(
      FormatText(LgWord(pageword::StartProduct), {Literal(title)})));
  LinkChk->setText(QString::fromStdString(LgWord(pageword::OpenProductPage)));
  // The order matters: ShowFolder measures FolderLabel's contentsRect, whose width PlaceBoxes has
  // just set.
  PlaceBoxes();
  ShowFolder(title);
}

void TXInstallFinishFrm::ShowFolder(const std::string& Title) {
  std::string folder = InstallSession().InstallFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  FolderLabel->setToolTip(QString::fromStdString(folder));
  FolderLabel->setAccessibleName(QString());
  if (folder.empty()) {
    FolderLabel->SetCaption(std::string());
    return;
  }
  // A folder too long for the label loses parts from its middle ("/home/…/Programs/Tervik"),
  // the first and the last two kept; the tooltip and the accessible name hold it whole.
  std::vector<std::string> parts;
  // "/home/u/Programs/Tervik" splits into home, u, Programs, Tervik. Empty pieces from doubled
  // slashes are skipped, and the loop ends once at passes the end.
  for (size_t at = 0; at <= folder.size();) {
    const size_t slash = std::min(folder.find('/', at), folder.size());
    if (slash > at) parts.push_back(folder.substr(at, slash - at));
    at = slash + 1;
  }
  const QRect room = FolderLabel->contentsRect();
  const QFontMetrics metrics(FolderLabel->font());
  // dropped counts the middle parts removed, starting at parts[1]. With 4 parts, dropped 1 keeps
  // parts[0], parts[2] and parts[3].
  for (size_t dropped = 0;; ++dropped) {
    std::string shown = folder;
    if (dropped > 0) {
      shown = "/" + parts.front() + "/\u2026";
      for (size_t i = 1 + dropped; i < parts.size(); ++i) shown += "/" + parts[i];
    }
    const std::string caption =
        FormatText(LgWord(pageword::InstalledIn), {Title, WrappableFolder(shown)});
    // The tall box gives word-wrapped text room without limit, so the measured height is the
    // text's own.
    const QRect need = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap,
                                            QString::fromStdString(caption));
    // The loop ends at the first caption that fits, or when the path has fewer than 4 parts, or
    // once only the first and last two remain. That last candidate may still overflow.
    if (need.height() <= room.height() || parts.size() < 4 || dropped + 3 >= parts.size()) {
      // The whole path is given as the accessible name only when the caption is shortened.
      // Otherwise the name stays cleared and the caption itself is read.
      if (dropped > 0)
        FolderLabel->setAccessibleName(
            QString::fromStdString(FormatText(LgWord(pageword::InstalledIn), {Title, folder})));
      FolderLabel->SetCaption(caption);
      return;
    }
  }
}

void TXInstallFinishFrm::PlaceBoxes() {
  // The boxes keep one line: a caption longer than the card's column takes room to the left,
  // up to the subtitle's column, rather than being cut at the card's edge.
  const int need =
      std::max({Scaled(242), LaunchChk->sizeHint().width(), LinkChk->sizeHint().width()});
  // At scale 1 a need of 242 gives min(358, 358) = 358. A need of 300 gives 300, and the max with
  // 312 stops the boxes from moving further left.
  const int left = std::max(Scaled(312), std::min(Scaled(358), Scaled(600) - need));
  for (QCheckBox* box : {LaunchChk, LinkChk})
    box->setGeometry(left, box->y(), Scaled(600) - left, box->height());
  // The title and the folder keep to the boxes' column.
  for (TXEffectLabel* label : {FinishTitle, FolderLabel})
    label->setGeometry(left + Scaled(2), label->y(), Scaled(600) - left - Scaled(2),
                       label->height());
  update();
}

void TXInstallFinishFrm::ProcessInitPageDataNotification(IXNotification* Msg) {
  inherited::ProcessInitPageDataNotification(Msg);
  if (!WizardEngine) return;
  TXInstallWizardEngine& engine = *WizardEngine;
  MainSubTitle->SetCaption(engine.AppSubtitle);
  // The folder line is shown only when something was installed and the session holds a folder.
  const bool installed = engine.Installed() && !InstallSession().InstallFolder.empty();
  const bool launchable = engine.Installed() && engine.Install &&
                          engine.Install->AppItems->Count() > 0 &&
                          !engine.Install->AppItems->Items(0)->Launch.empty();
  UpdateTexts();
  FolderLabel->setVisible(installed);
  LaunchChk->setChecked(true);
  LaunchChk->setVisible(launchable);
  LinkChk->setChecked(true);
  LinkChk->setVisible(platform::IsWebAddress(engine.FinishLink));
  // setChecked(true) on a box that is already checked emits no toggled, so the engine's flags are
  // set here to match the boxes.
  engine.LaunchApp = true;
  engine.OpenLink = true;
  update();
}

void TXInstallFinishFrm::paintEvent(QPaintEvent* event) {
  inherited::paintEvent(event);
  // The card reaches below the lowest text or box shown on it.
  int bottom = Scaled(240);
  for (QWidget* w : {static_cast<QWidget*>(FolderLabel), static_cast<QWidget*>(LaunchChk),
                     static_cast<QWidget*>(LinkChk)})
    if (w->isVisibleTo(this)) bottom = std::max(bottom, w->geometry().bottom() + Scaled(10));
  // The card reaches left of a box that needed the room.
  const int left = std::min(Scaled(344), std::min(LaunchChk->x(), LinkChk->x()) - Scaled(14));
  // The card's top is fixed at 138 and its right edge at 604, 4 past the boxes' right edge of 600.
  PaintTextCard(*this, QRect(left, Scaled(138), Scaled(604) - left, bottom - Scaled(138)));
}
