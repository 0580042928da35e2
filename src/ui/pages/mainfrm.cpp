/*
 * Builds and runs the setup's main window: a fixed-size form with the page area on top and a
 * command panel below, holding the mode and language boxes and the Back, Next and Cancel buttons.
 * SetEngine takes ownership of the install wizard engine, points the form's skin at it, and loads
 * the icon, background, colour and language. Attach subscribes the form to the engine's wizard
 * aspects, whose handlers change the buttons, boxes and background and refocus the current page.
 * Button clicks become action notifications; CreatePageFrame records each frame so that focus, tab
 * order and mnemonics can look into the current page. Shutdown runs its work once and frees the
 * frames before the engine.
 */
#include "ui/pages/mainfrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPainter>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <set>
#include <vector>

#include "framework/component.h"
#include "framework/engine.h"
#include "imaging/draw.h"
#include "imaging/kernels.h"
#include "install/session.h"
#include "locale/appwizard.h"
#include "locale/lgtable.h"
#include "platform/messages.h"
#include "ui/controls/accessible.h"
#include "ui/controls/scaling.h"
#include "ui/pages/pageframes.h"
#include "ui/pages/pagelook.h"

X_CLASS_IMPL(TXInstallMainFrm);

namespace {

// Word identifiers for the two mode items, looked up with LgWord; when a lookup answers empty, the
// English word is used instead.
constexpr uint32_t kWordTypical = 0x8200E98E;
constexpr uint32_t kWordAdvanced = 0x8200A8E0;

// A null engine, an image list that is not a TXImageCollection, or a missing name all answer null.
TXImageObject* FindImage(TXInstallWizardEngine* engine, const char* name) {
  auto* images = engine ? dynamic_cast<TXImageCollection*>(engine->Images) : nullptr;
  return images ? images->FindImage(name) : nullptr;
}

void Apply(TXButton* button, const TXWizardControlChangedAspect& a) {
  button->SetCaption(a.Caption);
  button->setVisible(a.Visible);
  button->setEnabled(a.Enabled);
}

// The width a button needs for its caption: at least 78, else the caption and a margin of 10
// each side.
int ButtonWidth(const TXButton* button) {
  const int text = button->fontMetrics().horizontalAdvance(QString::fromStdString(button->Caption()));
  // Example at scale 1: a caption 50 px wide needs 70, so the 78 minimum wins; a caption 90 px
  // wide gives 110.
  return std::max(Scaled(78), text + Scaled(20));
}

QAccessibleInterface* PageAreaFactory(const QString&, QObject* Object) {
  // Only a TXPageArea gets the client role with its shown children; any other object answers null,
  // so Qt goes on to its other factories.
  auto* area = dynamic_cast<TXPageArea*>(Object);
  return area ? new TXShownChildrenAccessible(area, QAccessible::Client) : nullptr;
}

}  // namespace

TXPageArea::TXPageArea(QWidget* Parent) : QWidget(Parent) {
  static const bool installed = [] {
    QAccessible::installFactory(&PageAreaFactory);
    return true;
  }();
  (void)installed;
}

TXInstallMainFrm::TXInstallMainFrm(QWidget* parent) : TXCustomForm(parent) {
  // Title bar with system menu, minimize and close buttons, and no maximize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
}

TXInstallMainFrm::~TXInstallMainFrm() {
  // shutDown_ makes the work run once even though Shutdown is called from both BeforeDestruction
  // and here.
  Shutdown();
}

void TXInstallMainFrm::BeforeDestruction() {
  Shutdown();
  inherited::BeforeDestruction();
}

void TXInstallMainFrm::Init() {
  inherited::Init();
  SetName("InstallMainFrm");
  // 410 high in total: the page area takes the top 378, the same height as an install frame, and
  // the command panel the bottom 32.
  setFixedSize(Scaled(624), Scaled(410));

  PageArea = new TXPageArea(this);
  PageArea->setObjectName("PageArea");
  PageArea->setGeometry(0, 0, Scaled(624), Scaled(410 - 32));

  CommandPanel = new TXPanel(this);
  CommandPanel->setObjectName("CommandPanel");
  CommandPanel->BevelOuter = bvNone;
  CommandPanel->ShowCaption = false;
  CommandPanel->setGeometry(0, Scaled(410 - 32), Scaled(624), Scaled(32));

  ModeBox = new TXComboBox(CommandPanel);
  ModeBox->setObjectName("ModeBox");
  ModeBox->setGeometry(ScaledRect(8, 6, 144, 21));
  // The box is filled and set before its handler is connected, so nothing is written to the engine
  // yet.
  FillModeBox();
  ModeBox->setCurrentIndex(0);
  QObject::connect(ModeBox, &QComboBox::currentIndexChanged, ModeBox,
                   [this](int) { Guarded([this] { ModeBoxChange(); }); });

  LocaleBox = new TXLocaleComboBox(CommandPanel);
  LocaleBox->setObjectName("LocaleBox");
  LocaleBox->SetFormat(lgfNative);
  LocaleBox->setGeometry(ScaledRect(158, 6, 100, 21));

  auto makeButton = [this](const char* name, const char* caption, int left) {
    auto* b = new TXButton(CommandPanel);
    b->setObjectName(name);
    b->SetCaption(caption);
    b->setGeometry(ScaledRect(left, 5, 78, 23));
    return b;
  };
  BackBtn = makeButton("BackBtn", "< Back", 369);
  NextBtn = makeButton("NextBtn", "Next >", 453);
  CancelBtn = makeButton("CancelBtn", "Cancel", 539);
  // Back starts hidden; WizardControlChanged shows it when a previous-button aspect says so.
  BackBtn->hide();
  NextBtn->setDefault(true);
  LayoutButtons();
  QObject::connect(BackBtn, &QPushButton::clicked, BackBtn,
                   [this] { Guarded([this] { BackClick(); }); });
  QObject::connect(NextBtn, &QPushButton::clicked, NextBtn,
                   [this] { Guarded([this] { NextClick(); }); });
  QObject::connect(CancelBtn, &QPushButton::clicked, CancelBtn,
                   [this] { Guarded([this] { CancelClick(); }); });

  // Return and Enter press the default button, Escape the cancel button, wherever the focus is.
  for (QKeySequence key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(key, this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] { PressDefault(); });
  }
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  QObject::connect(escape, &QShortcut::activated, this, [this] { PressCancel(); });
}

void TXInstallMainFrm::LayoutButtons() {
  // Right to left from the panel's right edge: Cancel, 8 apart, Next, 6 apart, Back; a caption
  // longer than the button widens it towards the left.
  int right = Scaled(617);
  const int top = Scaled(5), height = Scaled(23);
  // Example at scale 1 with all three buttons 78 wide: Cancel takes 539 to 617, Next 453 to 531
  // and Back 369 to 447, the same positions Init gave them.
  const std::pair<TXButton*, int> row[] = {{CancelBtn, 8}, {NextBtn, 6}, {BackBtn, 0}};
  for (const auto& [button, gap] : row) {
    const int width = ButtonWidth(button);
    button->setGeometry(right - width, top, width, height);
    right -= width + Scaled(gap);
  }
  // Captions may have changed, so the access letters are chosen again.
  AssignMnemonics();
}

void TXInstallMainFrm::PressDefault() {
  // A focused push button takes Return itself; otherwise the default button: Next, or the
  // button that ends the wizard where there is no Next (Finish, a failed run's way out).
  if (auto* focused = qobject_cast<QPushButton*>(focusWidget());
      focused && focused->isVisible() && focused->isEnabled()) {
    focused->click();
    return;
  }
  if (NextBtn->isVisible() && NextBtn->isEnabled()) {
    NextBtn->click();
  } else if ((Closable || CurrentPage() == spFinish) && CancelBtn->isVisible() &&
             CancelBtn->isEnabled()) {
    CancelBtn->click();
  }
}

namespace {

// Whether the user reaches W with Tab.
bool TakesTabFocus(const QWidget* W) {
  // Needs the Tab focus bit; a widget with a focus proxy is left out, since Tab would land on the
  // proxy instead.
  return (W->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !W->focusProxy();
}

// The letter after a single "&" of Text (lower case), or none.
QChar MnemonicOf(const QString& Text) {
  // Example: in "Save && &Quit" the escaped "&&" is skipped by the step of two and the next "&"
  // gives 'q'; "A&&B" and a trailing "&" give none.
  for (int i = Text.indexOf('&'); i >= 0 && i + 1 < Text.size(); i = Text.indexOf('&', i + 2))
    if (Text[i + 1] != '&') return Text[i + 1].toLower();
  return {};
}

// Plain with its own "&" doubled and a "&" before the first letter or digit not in Used (which
// takes it); Plain escaped alone when every letter is used.
QString WithMnemonic(const QString& Plain, std::set<QChar>& Used) {
  QString out;
  bool placed = false;
  for (QChar c : Plain) {
    if (c == '&') {
      out += "&&";
      continue;
    }
    // Example: Plain "Next >" with Used holding 'n': 'N' is taken, 'e' is free, so the result is
    // "N&ext >" and 'e' joins Used.
    if (!placed && c.isLetterOrNumber() && !Used.count(c.toLower())) {
      Used.insert(c.toLower());
      out += '&';
      placed = true;
    }
    out += c;
  }
  return out;
}

}  // namespace

void TXInstallMainFrm::PageChanged(IXNotification*) {
  FocusPage();
}

void TXInstallMainFrm::FocusPage() {
  // The page's controls that Tab reaches and that would show with the frame come first, then the
  // panel's five controls; chaining each pair makes Tab move from the page into the panel.
  TXCustomFrame* frame = PageFrame(CurrentPage());
  std::vector<QWidget*> page;
  if (frame)
    for (QWidget* w : frame->findChildren<QWidget*>())
      if (TakesTabFocus(w) && w->isVisibleTo(frame)) page.push_back(w);
  std::vector<QWidget*> chain = page;
  for (QWidget* w : {static_cast<QWidget*>(ModeBox), static_cast<QWidget*>(LocaleBox),
                     static_cast<QWidget*>(BackBtn), static_cast<QWidget*>(NextBtn),
                     static_cast<QWidget*>(CancelBtn)})
    chain.push_back(w);
  for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
  AssignMnemonics();
  if (Closable) return;  // a failed run keeps the focus on its way out
  QWidget* first = nullptr;
  for (QWidget* w : page)
    if (w->isEnabled()) {
      first = w;
      break;
    }
  // The first enabled page control gets the focus; without one, the mode box gets it if shown,
  // else the frame or the page area, so the focus leaves the previous page.
  if (!first && ModeBox->isVisibleTo(this)) first = ModeBox;
  if (!first) first = frame ? static_cast<QWidget*>(frame) : PageArea;
  // Shown as a keyboard focus, since the keyboard may be all the user has.
  setAttribute(Qt::WA_KeyboardFocusChange);
  first->setFocus(Qt::TabFocusReason);
}

// Check boxes on the current page keep the letters they already carry; the buttons then take free
// letters in the order Next, Back, Cancel, and check boxes with no letter take what is left.
void TXInstallMainFrm::AssignMnemonics() {
  std::set<QChar> used;
  std::vector<QAbstractButton*> boxes;
  if (TXCustomFrame* frame = PageFrame(CurrentPage()))
    for (QCheckBox* box : frame->findChildren<QCheckBox*>())
      if (!box->text().isEmpty()) boxes.push_back(box);
  for (QAbstractButton* box : boxes)
    if (QChar c = MnemonicOf(box->text()); !c.isNull()) used.insert(c);
  for (TXButton* button : {NextBtn, BackBtn, CancelBtn})
    button->QPushButton::setText(WithMnemonic(QString::fromStdString(button->Caption()), used));
  for (QAbstractButton* box : boxes)
    if (MnemonicOf(box->text()).isNull()) box->setText(WithMnemonic(box->text(), used));
}

void TXInstallMainFrm::changeEvent(QEvent* event) {
  inherited::changeEvent(event);
  // Acts only when the window becomes active.
  if (event->type() != QEvent::ActivationChange || !isActiveWindow()) return;
  // The window is used with the keyboard as much as with the mouse: its focus is shown.
  setAttribute(Qt::WA_KeyboardFocusChange);
  // Focus is placed only when nothing in the window has it, so coming back to the window keeps the
  // user's place.
  if (!focusWidget()) FocusPage();
}

void TXInstallMainFrm::PressCancel() {
  if (CancelBtn->isVisible() && CancelBtn->isEnabled()) CancelBtn->click();
}

void TXInstallMainFrm::FillModeBox() {
  const int index = ModeBox->currentIndex();
  // Signals are blocked so that relabelling on a language change does not run ModeBoxChange; the
  // index is kept (Advanced, 1, stays 1), and the -1 of an empty box becomes 0.
  const bool blocked = ModeBox->blockSignals(true);
  ModeBox->clear();
  ModeBox->AddItem(LgWord(kWordTypical).empty() ? "Typical" : LgWord(kWordTypical));
  ModeBox->AddItem(LgWord(kWordAdvanced).empty() ? "Advanced" : LgWord(kWordAdvanced));
  ModeBox->setCurrentIndex(index < 0 ? 0 : index);
  ModeBox->blockSignals(blocked);
}

void TXInstallMainFrm::SetEngine(TXOwn<TXInstallWizardEngine> Engine) {
  // The form owns the engine from here on; with a null engine, only the skin goes back to
  // UiEngine().
  engine_ = std::move(Engine);
  TXInstallWizardEngine* engine = engine_.get();
  Skin().SetEngine(engine ? static_cast<IXEngine*>(engine) : UiEngine());
  if (!engine) return;
  BackgroundOn = true;
  LocaleBox->RegisterWithAppWizard();

  if (TXImageObject* icon = FindImage(engine, "icon")) {
    TXGraphic graphic;
    if (icon->Decoded(graphic)) {
      QIcon windowIcon;
      windowIcon.addPixmap(QPixmap::fromImage(graphic.Image));
      setWindowIcon(windowIcon);
    }
  }
  // The background drawn for the screen: at double size wherever the screen is not at 1x (drawn
  // down to the screen's pixels, never enlarged).
  Background = HighDpi() ? FindImage(engine, "bg_x2") : nullptr;
  // Falls back to "bg" when the screen is not high-dpi or there is no "bg_x2".
  if (!Background) Background = FindImage(engine, "bg");
  QPalette p = palette();
  // FormColor goes through QtColor, so clBtnFace gives the palette's button colour.
  p.setColor(QPalette::Window, QtColor(engine->FormColor));
  setPalette(p);

  // The command line is read before the language is settled: a restarted setup selects the
  // session's language in the app wizard, and only when it is not already current; any other run
  // gives the engine the current language.
  engine->ReadCommandLine();
  if (engine->IsRestarted()) {
    // A restarted setup speaks the language it was given, not only shows it in the box.
    if (TXAppWizard* wizard = AppWizard()) {
      const auto wanted = static_cast<uint32_t>(InstallSession().LanguageID);
      for (int i = 0; i < wizard->ShownLanguages->Count(); ++i)
        if (wizard->ShownLanguages->Items(i)->LgID == wanted) {
          if (i != wizard->CurrentLanguageIndex()) wizard->SelectLanguage(i);
          break;
        }
    }
  } else {
    engine->SetLgID(Lg()->GetLgID());
  }
  // Signals are blocked so that showing the engine's mode does not write it back through
  // ModeBoxChange.
  const bool blocked = ModeBox->blockSignals(true);
  ModeBox->setCurrentIndex(engine->Typical ? 0 : 1);
  ModeBox->blockSignals(blocked);
  LocaleBox->SelectLgID(static_cast<uint32_t>(InstallSession().LanguageID));
  update();
}

void TXInstallMainFrm::UpdateTexts() {
  inherited::UpdateTexts();
  setWindowTitle(QString::fromStdString(Application()->Title));
  // After each language change the engine takes the language chosen in the locale box.
  if (engine_) engine_->SetLgID(static_cast<int32_t>(LocaleBox->SelectedLgID()));
  NextBtn->SetCaption(LgWord(pageword::WelcomeNext));
  CancelBtn->SetCaption(LgWord(pageword::WelcomeCancel));
  // Layout runs after the captions change so the widths fit the translated words; FillModeBox
  // relabels the modes and keeps the selection.
  LayoutButtons();
  FillModeBox();
  // The boxes are named by what they are for; their value is the item chosen
  // (ui/controls/accessible.h).
  for (auto [box, word] : {std::pair<QComboBox*, uint32_t>{ModeBox, pageword::SetupType},
                           std::pair<QComboBox*, uint32_t>{LocaleBox, pageword::Language}})
    box->setAccessibleName(QString::fromStdString(LgWord(word)));
}

void TXInstallMainFrm::ModeBoxChange() {
  // Index 0 is Typical, 1 is Advanced.
  if (engine_) engine_->Typical = ModeBox->currentIndex() == 0;
}

void TXInstallMainFrm::BackClick() {
  // Back and Next go out as notifications with this form as sender and the action code set on the
  // aspect.
  auto n = NewNotification<TXActionPreviousAspect>(this);
  n->TypedAspect()->Action = actPrevious;
  Notify(n.Get());
}

void TXInstallMainFrm::NextClick() {
  auto n = NewNotification<TXActionNextAspect>(this);
  n->TypedAspect()->Action = actNext;
  Notify(n.Get());
}

void TXInstallMainFrm::CancelClick() {
  // Once closable, Cancel closes the window and closeEvent accepts without asking; before that, it
  // sends the cancel request and action aspects through the form's skin.
  if (Closable) {
    close();
    return;
  }
  ::RequestAction<TXRequestActionCancelAspect, TXActionCancelAspect>(Skin(), this);
}

void TXInstallMainFrm::WizardControlChanged(IXNotification* Notification) {
  // The button aspects are tested first: each can be passed to Apply as a
  // TXWizardControlChangedAspect, so the general branch could otherwise take them.
  if (auto* a = AspectOf<TXWizardPreviousButtonChangedAspect>(Notification)) {
    Apply(BackBtn, *a);
    LayoutButtons();
  } else if (auto* a = AspectOf<TXWizardNextButtonChangedAspect>(Notification)) {
    Apply(NextBtn, *a);
    LayoutButtons();
  } else if (auto* a = AspectOf<TXWizardCancelButtonChangedAspect>(Notification)) {
    // A failed run keeps its way out whatever a late change says.
    if (!Closable) Apply(CancelBtn, *a);
    // Layout runs even when the change was skipped, so the row stays consistent.
    LayoutButtons();
  } else if (auto* a = AspectOf<TXWizardControlChangedAspect>(Notification)) {
    if (a->ControlName == "mode") {
      ModeBox->setVisible(a->Visible);
      LocaleBox->setVisible(a->Visible);
    } else if (a->ControlName == "background") {
      if (a->Visible != BackgroundOn) {
        BackgroundOn = a->Visible;
        update();
      }
    } else if (a->ControlName == "closable" && a->Visible) {
      Closable = true;
      CancelBtn->SetCaption(a->Caption);
      CancelBtn->setVisible(true);
      CancelBtn->setEnabled(true);
      LayoutButtons();
      CancelBtn->setFocus();
    }
  }
}

void TXInstallMainFrm::Attach(IXObservable* Observable) {
  // The three header aspects share one handler, HeaderChanged.
  const TXNotifyHandler none = XHandler<&TXInstallMainFrm::HeaderChanged>(this);
  Observable->Subscribe(TXWizardHeaderShowAspect::StaticClass(), none);
  Observable->Subscribe(TXWizardHeaderHideAspect::StaticClass(), none);
  Observable->Subscribe(TXWizardHeaderChangedAspect::StaticClass(), none);
  Observable->Subscribe(TXWizardControlChangedAspect::StaticClass(),
                        XHandler<&TXInstallMainFrm::WizardControlChanged>(this));
  Observable->Subscribe(TXWizardPageChangedAspect::StaticClass(),
                        XHandler<&TXInstallMainFrm::PageChanged>(this));
}

void TXInstallMainFrm::Detach(IXObservable* Observable) {
  // A null observable is ignored.
  if (Observable) Observable->RemoveObserver(static_cast<TObject*>(this));
}

TObject* TXInstallMainFrm::GetHost() {
  // The page machine docks frames into PageArea, which TXCustomFrame::Dock casts to a QWidget.
  return PageArea;
}

TXInstallFrame* TXInstallMainFrm::CreatePageFrame(TSetupPageID Page,
                                                  TXInstallWizardEngine* Engine) {
  TXInstallFrame* frame = CreateInstallPageFrame(Page, Engine, PageArea);
  // Only TXCustomFrame frames are recorded; these are the ones PageFrame, focus handling and
  // Shutdown see.
  if (auto* f = dynamic_cast<TXCustomFrame*>(frame)) frames_[Page] = f;
  return frame;
}

TXCustomFrame* TXInstallMainFrm::PageFrame(TSetupPageID Page) const {
  auto it = frames_.find(Page);
  return it == frames_.end() ? nullptr : it->second;
}

TSetupPageID TXInstallMainFrm::CurrentPage() const {
  // Answers spUpgrade when any link from the engine to the current page is missing.
  if (!engine_ || !engine_->ViewGear || !engine_->ViewGear->PageGear ||
      !engine_->ViewGear->PageGear->Current)
    return spUpgrade;
  return engine_->ViewGear->PageGear->Current->PageID;
}

void TXInstallMainFrm::CloseWindow() {
  // A zero timer defers the close until the event loop runs, so the caller finishes first; the
  // call is dropped if the form goes before then.
  QTimer::singleShot(0, this, [this] { close(); });
}

void TXInstallMainFrm::TerminateApplication() {
  platform::PostQuitMessage(0);
}

void TXInstallMainFrm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (BackgroundOn && Background) {
    // The background is stretched to the window with a Lanczos kernel; otherwise the window colour
    // set from FormColor fills it.
    StretchDrawImageObject(p, TXRect(rect()), Background, LanczosKernel());
  } else {
    p.fillRect(rect(), palette().color(QPalette::Window));
  }
}

void TXInstallMainFrm::closeEvent(QCloseEvent* event) {
  if (!Closable) {
    bool ok = false;
    // If the base closeEvent does not finish, ok stays false and the close is ignored, so the
    // window stays open.
    Guarded([&] {
      inherited::closeEvent(event);
      ok = true;
    });
    if (!ok) event->ignore();
    return;
  }
  // A failed run closes without asking.
  event->accept();
  // Only the main form ends the core application.
  if (MainForm() == this)
    if (TXAPCoreApp* app = CoreApp()) app->Terminate();
}

void TXInstallMainFrm::showEvent(QShowEvent* event) {
  // Centred on the primary screen's available area on the first show only: a 1920 x 1040 area puts
  // a 624 x 410 window at (648, 315); a window the user has moved stays where it is.
  if (!centred_) {
    centred_ = true;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
  }
  Guarded([&] { inherited::showEvent(event); });
}

void TXInstallMainFrm::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  Guarded([this] {
    // Finish actions run first, while the language control and the view are still attached.
    if (engine_) engine_->RunFinishActions();
  });
  if (LocaleBox) {
    // The locale box stops following language changes before the form goes.
    if (TXAppWizard* wizard = AppWizard()) wizard->UnregisterLanguageControl(LocaleBox);
    LocaleBox->SetChangeHandler({});
  }
  if (engine_) engine_->DetachView();
  // The skin goes back to the UI engine before the wizard engine is released.
  Skin().SetEngine(UiEngine());
  // The frames go before the engine: their subscriptions on it end with them. FreeObject runs
  // each frame's Done while the whole frame still exists.
  for (auto& [page, frame] : frames_) FreeObject(frame);
  frames_.clear();
  engine_.reset();
}
