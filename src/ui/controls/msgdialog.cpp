/*
 * Builds the windowed message box and text question. A button-row view mirrors a TXCommandFrame
 * model, and each dialog puts that row in a bottom panel and sizes itself around its content.
 * ShowMessageDialog and ShowInputQueryDialog run those dialogs and hand back the answer. The row
 * keeps each button's distance from its right and bottom edges so resizing keeps the buttons
 * anchored. After every language change the row re-reads its captions and asks its owner to lay
 * out again through OnCaptionsChanged. RunDialog runs either the dialog's own modal loop or, when
 * one is installed, a runner that drives the shown dialog.
 */
#include "ui/controls/msgdialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "framework/component.h"
#include "ui/controls/appskin.h"
#include "ui/controls/scaling.h"

// ---------------------------------------------------------------------------------------------
// The row of buttons.

namespace {

// The design of a row at 96 dpi: buttons 75 x 23 at top 6 in a row 35 high.
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonTop = 6;
constexpr int kRowHeight = 35;
constexpr int kRowWidth = 320;

// A 96-dpi design value is converted to screen pixels only when scale is set; otherwise it is
// returned unchanged.
int Dpi(int n, bool scale) {
  return scale ? MulDiv96(n, ScreenDpi()) : n;
}

}  // namespace

TXCommandFrameView::TXCommandFrameView(TXCommandFrame& Model, QWidget* parent, bool ScaleToScreen)
    : QWidget(parent), model_(Model) {
  resize(Dpi(kRowWidth, ScaleToScreen), Dpi(kRowHeight, ScaleToScreen));
  // CreateButtons: the model made its buttons; one widget each, laid out from the right.
  size_t n = model_.Buttons.size();
  for (size_t i = 0; i < n; ++i) {
    auto* b = new TXButton(this);
    b->setObjectName(QString::fromStdString(model_.Buttons[i].Name));
    // Buttons sit 81 apart counting from the right: with n = 3 the lefts are 320 - 243 = 77, 158
    // and 239 before scaling.
    int fromRight = 81 * static_cast<int>(n - i);
    Place(b, QRect(Dpi(kRowWidth - fromRight, ScaleToScreen), Dpi(kButtonTop, ScaleToScreen),
                   Dpi(kButtonWidth, ScaleToScreen), Dpi(kButtonHeight, ScaleToScreen)));
    QObject::connect(b, &QPushButton::clicked, this, [this, b] { Press(b); });
    buttons_.push_back(b);
  }
  language_ = ListenToLanguage([this] { SetCaptions(); });
}

// Records the gap from the button's top-left corner to the row's right and bottom edges, appending
// it for a new button and overwriting it for a known one. gaps_ must stay index-aligned with
// buttons_, which is why the constructor calls Place before push_back.
void TXCommandFrameView::Place(TXButton* Button, const QRect& Rect) {
  Button->setGeometry(Rect);
  auto it = std::find(buttons_.begin(), buttons_.end(), Button);
  QPoint gap(width() - Rect.left(), height() - Rect.top());
  if (it == buttons_.end()) {
    gaps_.push_back(gap);
  } else {
    gaps_[it - buttons_.begin()] = gap;
  }
}

// Each button is moved so its recorded gaps hold: a row grown 40 pixels wider moves every button
// 40 to the right.
void TXCommandFrameView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  for (size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->move(width() - gaps_[i].x(), height() - gaps_[i].y());
}

void TXCommandFrameView::SyncFromModel() {
  // Caption, tag and enabled state are copied by index, stopping at the shorter of the two lists.
  for (size_t i = 0; i < buttons_.size() && i < model_.Buttons.size(); ++i) {
    const TXCmdButton& m = model_.Buttons[i];
    buttons_[i]->SetCaption(m.Caption);
    buttons_[i]->Tag = m.Tag;
    buttons_[i]->setEnabled(m.Enabled);
  }
}

void TXCommandFrameView::SetCaptions() {
  // The model's captions and tags anew (its enabled states stay).
  std::vector<bool> enabled;
  // Enabled states are saved before the model's SetCaptions and restored afterwards, so only
  // captions and tags come from it.
  for (const TXCmdButton& b : model_.Buttons) enabled.push_back(b.Enabled);
  model_.SetCaptions();
  for (size_t i = 0; i < enabled.size(); ++i) model_.Buttons[i].Enabled = enabled[i];
  SyncFromModel();
  if (buttons_.empty()) return;
  // Example at 96 dpi: a 100-pixel caption gives w = max(78, 100 + 20) = 120, so every button
  // becomes 120 wide.
  int w = Scaled(78);
  for (TXButton* b : buttons_) {
    QFontMetrics fm(b->font());
    w = std::max(w, fm.horizontalAdvance(QString::fromStdString(b->Caption())) + Scaled(20));
  }
  if (w != buttons_.front()->width()) {
    int right = width() - Scaled(8);
    // The loop walks from the last button leftwards. With w = 120 in a 320-wide row, the last
    // button spans 192 to 312 and the one before it 65 to 185.
    for (size_t i = buttons_.size(); i-- > 0;) {
      TXButton* b = buttons_[i];
      Place(b, QRect(right - w, b->y(), w, b->height()));
      right -= w + Scaled(7);
    }
  }
  // The owner lays itself out again here, because the row's needed width may have changed.
  if (OnCaptionsChanged) OnCaptionsChanged();
}

TXButton* TXCommandFrameView::FindTag(int32_t Tag) const {
  // A negative tag never matches a button.
  if (Tag < 0) return nullptr;
  for (TXButton* b : buttons_)
    if (b->Tag == Tag) return b;
  return nullptr;
}

TXButton* TXCommandFrameView::CancelButton() const {
  for (size_t i = 0; i < buttons_.size() && i < model_.Buttons.size(); ++i)
    if (model_.Buttons[i].Cancel) return buttons_[i];
  return nullptr;
}

TXButton* TXCommandFrameView::SetDefaultTag(int32_t Tag) {
  if (buttons_.empty()) return nullptr;
  size_t start = 0;
  // A missing or negative tag leaves start at 0. The first button is then not made default but
  // still receives focus.
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (Tag >= 0 && buttons_[i]->Tag == Tag) {
      start = i;
      break;
    }
  }
  for (TXButton* b : buttons_) b->setDefault(false);
  TXButton* first = buttons_[start];
  bool matched = Tag >= 0 && first->Tag == Tag;
  if (matched) first->setDefault(true);
  // The tab chain starts at start and wraps: with 3 buttons and start 1 it runs 1 to 2, then 2 to
  // 0.
  for (size_t k = 1; k < buttons_.size(); ++k)
    QWidget::setTabOrder(buttons_[(start + k - 1) % buttons_.size()],
                         buttons_[(start + k) % buttons_.size()]);
  first->setFocus(Qt::OtherFocusReason);
  return first;
}

int32_t TXCommandFrameView::NeededWidth() const {
  // The value is the distance from the first button's left edge to the right edge plus Scaled(6):
  // a 320-wide row whose first button is at 77 needs 249 before scaling.
  if (buttons_.empty()) return Scaled(6);
  return width() + Scaled(6) - buttons_.front()->x();
}

void TXCommandFrameView::Press(TXButton* Button) {
  int32_t result = Button->Tag;
  // When Target answers 0, the button's own tag is kept.
  if (Target) {
    int32_t replaced = Target(result);
    if (replaced != 0) result = replaced;
  }
  // A negative result becomes 0. It is still reported to OnPressed but closes nothing.
  if (result < 0) result = 0;
  if (OnPressed) OnPressed(result);
  if (result <= 0) return;
  // A dialog ends with the result as its code; any other enclosing window is hidden, provided it
  // is not the row itself.
  if (auto* form = qobject_cast<QDialog*>(window())) {
    form->done(result);
  } else if (QWidget* w = window(); w != this) {
    w->hide();
  }
}

intptr_t TXCommandFrameView::Perform(uint32_t Msg, intptr_t WParam, intptr_t LParam) {
  auto tag = static_cast<int32_t>(WParam);
  // WParam carries the tag, and a negative tag is refused for every message. Show and enable act
  // on all buttons with that tag and answer 1 even when none matched.
  if (tag < 0 && Msg != CM_CHANGETAG) return 0;
  switch (Msg) {
    case CM_SHOWTAG:
      for (TXButton* b : buttons_)
        if (b->Tag == tag) b->setVisible(LParam != 0);
      return 1;
    case CM_ENABLETAG:
      // The model is updated too, so a later SetCaptions, which restores the model's enabled
      // states, keeps this state.
      model_.EnableTag(tag, LParam != 0);
      for (TXButton* b : buttons_)
        if (b->Tag == tag) b->setEnabled(LParam != 0);
      return 1;
    case CM_CHANGETAG:
      if (tag < 0) return 0;
      // Every button with the old tag is re-tagged in the view and in the model at the same index,
      // and the model is told its caption changed.
      for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->Tag != tag) continue;
        buttons_[i]->Tag = static_cast<int32_t>(LParam);
        model_.Buttons[i].Tag = static_cast<int32_t>(LParam);
        model_.CaptionChanged(model_.Buttons[i]);
      }
      return 1;
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Icons.

bool SetMessageIcon(TXImage& Image, const TXMsgIcon& Icon) {
  TXAPSkin* skin = APSkin();
  TXImagesBox* box = nullptr;
  // A system icon id picks one of the skin's image boxes, and the image chooses its picture for
  // Scaled(32).
  switch (Icon.Id) {
    case kIconApplication: box = skin->AppImages(); break;
    case kIconError: box = skin->ErrorImages(); break;
    case kIconQuestion: box = skin->QuestionImages(); break;
    case kIconWarning: box = skin->WarningImages(); break;
    case kIconInformation: box = skin->InfoImages(); break;
    default: break;
  }
  if (box) {
    Image.SetImageSize(Scaled(32));
    Image.SetAutoSize(true);
    Image.SetImages(box->Images.get());
    return Image.Image() && Image.Image()->Drawable();
  }
  // Any other non-zero id is looked up by its decimal text, for example 7 as "7"; id 0 uses
  // Icon.Name.
  std::string name = Icon.Id != 0 ? std::to_string(Icon.Id) : Icon.Name;
  if (name.empty()) return false;
  TXImageObject* picture = skin->Box("ImagesBox")->Images->FindImage(name);
  if (!picture || !picture->Drawable()) return false;
  Image.SetPosition(ipStretch);
  Image.SetResample(true);
  Image.resize(Scaled(32), Scaled(32));
  Image.SetImage(picture);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The dialog runner seam.

namespace {
// A function-local static holds the runner; an empty runner means RunDialog uses exec().
TXDialogRunner& RunnerSlot() {
  static TXDialogRunner runner;
  return runner;
}
}  // namespace

TXDialogRunner SetDialogRunner(TXDialogRunner Runner) {
  // The previous runner is returned so a caller can put it back.
  return std::exchange(RunnerSlot(), std::move(Runner));
}

int RunDialog(TXWinForm& Dialog) {
  if (TXDialogRunner runner = RunnerSlot()) {
    // The result is reset first so that a result from an earlier run is not reported. A dialog the
    // runner leaves open is closed, and whatever result that close sets is returned.
    Dialog.setResult(0);
    Dialog.show();
    runner(Dialog);
    if (Dialog.isVisible()) Dialog.close();
    return Dialog.result();
  }
  return Dialog.exec();
}

// ---------------------------------------------------------------------------------------------
// The message dialog.

namespace {

constexpr int kPanelLine = 2;

int PanelHeight() {
  // Example at 96 dpi: 12 + 23 + 2 = 37 pixels.
  return 2 * Scaled(6) + Scaled(23) + kPanelLine;
}

// The bottom panel: a 2-pixel lowered line across its top.
class TBottomPanel : public TXPanel {
 public:
  explicit TBottomPanel(QWidget* parent) : TXPanel(parent) {
    BevelOuter = bvNone;
    ShowCaption = false;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    TXPanel::paintEvent(event);
    QPainter p(this);
    // A Mid line over a Light line draws the lowered edge.
    p.fillRect(QRect(0, 0, width(), 1), palette().color(QPalette::Mid));
    p.fillRect(QRect(0, 1, width(), 1), palette().color(QPalette::Light));
  }
};

// The title falls back from the caption to the application's Title, then to Qt's display name.
QString DialogTitle(const std::string& Caption) {
  if (!Caption.empty()) return QString::fromStdString(Caption);
  std::string title = Application()->Title;
  if (!title.empty()) return QString::fromStdString(title);
  return QGuiApplication::applicationDisplayName();
}

// The row at the bottom of Panel: bottom-aligned, it loses Scaled(6) of its height, and its
// buttons, anchored to the bottom, move up with it.
TXCommandFrameView* CreateRow(TXCommandFrame& Model, TXPanel* Panel) {
  auto* row = new TXCommandFrameView(Model, Panel, true);
  row->resize(row->width(), row->height() - Scaled(6));
  // The row's first captions and button widths come from this call; later ones come through the
  // language link.
  row->SetCaptions();
  return row;
}

// Escape presses the row's cancel button (when it can be pressed) and nothing else; answers
// whether the key was Escape.
bool EscapePressesCancel(TXCommandFrameView& Row, QKeyEvent* event) {
  // Escape with any modifier is passed on unchanged.
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) return false;
  TXButton* cancel = Row.CancelButton();
  if (cancel && cancel->isVisible() && cancel->isEnabled()) cancel->click();
  // The key is accepted even without a usable cancel button, so QDialog's own Escape handling,
  // which would reject the dialog, never sees it.
  event->accept();
  return true;
}

void CentreOnScreen(QWidget* w) {
  QScreen* screen = nullptr;
  // The dialog is centred on the active window's screen, otherwise on the primary screen; with no
  // screen at all it stays where it is.
  if (QWidget* active = QApplication::activeWindow()) screen = active->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect area = screen->availableGeometry();
  w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace

TXMessageDialog::TXMessageDialog(TXMessageRequest& Request, QWidget* parent)
    : TXWinForm(parent), request_(Request) {
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::ApplicationModal);
  setWindowTitle(DialogTitle(request_.Caption));
  setSizeGripEnabled(false);

  panel_ = new TBottomPanel(this);
  panel_->setObjectName("BottomPanel");
  row_ = CreateRow(*request_.Frame, panel_);
  row_->setObjectName("CommandFrame");
  row_->OnPressed = [this](int32_t result) {
    // Only positive results replace answer_, so a press that yields 0 keeps the previous answer.
    if (result > 0) answer_ = result;
  };

  label_ = new TXLabel(this);
  label_->setObjectName("MessageLabel");
  label_->SetAutoSize(false);
  label_->SetWordWrap(true);
  label_->SetCaption(request_.Text);

  if (!request_.Icon.Empty()) {
    icon_ = new TXImage(this);
    icon_->setObjectName("IconImage");
    // The image control is removed when no drawable picture was found, and the layout then treats
    // the dialog as having no icon.
    if (!SetMessageIcon(*icon_, request_.Icon)) {
      delete icon_;
      icon_ = nullptr;
    }
  }

  if (request_.HasCheck) {
    check_ = new QCheckBox(this);
    // Ampersands are doubled so the caption shows them literally instead of making a mnemonic.
    check_->setText(QString::fromStdString(request_.CheckCaption).replace('&', "&&"));
    check_->setChecked(request_.Checked);
    auto apply = [this] {
      if (request_.LinkedTag >= 0)
        row_->Perform(CM_ENABLETAG, request_.LinkedTag, check_->isChecked() ? 1 : 0);
    };
    QObject::connect(check_, &QCheckBox::toggled, this, apply);
    // apply runs once here so the linked button's first enabled state matches the initial check.
    apply();
  }

  // The default button and focus are set before the first layout.
  row_->SetDefaultTag(request_.DefaultTag);
  row_->OnCaptionsChanged = [this] { LayoutDialog(); };
  LayoutDialog();
  CentreOnScreen(this);
}

TXMessageDialog::~TXMessageDialog() = default;

void TXMessageDialog::LayoutDialog() {
  const int s8 = Scaled(8), s16 = Scaled(16);
  QFontMetrics captionFm(AppFonts().CaptionFont);
  // The dialog is never narrower than its title in the caption font plus two caption buttons.
  int minWidth = captionFm.horizontalAdvance(windowTitle()) + 2 * CaptionButtonWidth();

  int panelH = PanelHeight();
  int rowNeeded = row_->NeededWidth();

  QFontMetrics fm(label_->font());
  QString text = QString::fromStdString(request_.Text);
  // The measure rectangle is very tall so only the width, half the screen, forces wrapping. The
  // width is at least 1.
  QRect msg = fm.boundingRect(QRect(0, 0, std::max(1, ScreenWidth() / 2), 1 << 20),
                              Qt::TextWordWrap | Qt::TextExpandTabs, text);
  int msgW = msg.width(), msgH = msg.height();
  int areaW = msgW, areaH = msgH;
  // A message taller than half the screen scrolls.
  int maxH = std::max(fm.height(), ScreenHeight() / 2);
  bool scrolls = msgH > maxH;
  if (scrolls) {
    areaH = maxH;
    // A scrolling message is widened by the scroll bar's extent plus 2 pixels, so the bar does not
    // cover text.
    areaW = msgW + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2;
  }

  int iconW = 0, iconH = 0;
  if (icon_) {
    iconW = icon_->width();
    iconH = icon_->height();
  }
  int contentW = areaW + (icon_ ? iconW + s16 : 0);
  int contentH = std::max(areaH, iconH);
  if (check_) contentW = std::max(contentW, check_->sizeHint().width() + (icon_ ? iconW + s16 : 0));
  // Example at 96 dpi: a 200-wide message with a 32-wide icon gives contentW = 200 + 32 + 16 =
  // 248, so clientW = max(row, 248) + 32.
  int clientW = std::max({rowNeeded, contentW}) + 2 * s16;
  clientW = std::max(clientW, minWidth);

  int checkShare = 0;
  if (check_) {
    int h = check_->sizeHint().height();
    // The check box sits below the content at 2 x s16 + contentH and spans the client width less
    // s8 on each side; its left is aligned later.
    check_->setGeometry(s8, 2 * s16 + contentH, clientW - 2 * s8, h);
    checkShare = h + s8;
  }
  int clientH = panelH + contentH + 2 * s16 + checkShare;

  int left = (icon_ ? iconW + s16 : 0) + s16;
  int top = s16;
  // The message is centred on a taller icon: a 32-high icon and a 16-high message give top = 16 +
  // 8 = 24.
  if (icon_ && areaH < iconH) top += (iconH - areaH) / 2;
  // In right-to-left layouts the message's left edge is mirrored within the client width.
  if (layoutDirection() == Qt::RightToLeft) left = clientW - left - areaW;
  if (icon_) {
    int iconLeft = layoutDirection() == Qt::RightToLeft ? clientW - s16 - iconW : s16;
    icon_->setGeometry(iconLeft, s16, iconW, iconH);
  }

  if (scrolls) {
    // The scroll area is created once and reused on later layouts; the label is moved into it as
    // its widget.
    if (!scroll_) {
      scroll_ = new QScrollArea(this);
      scroll_->setObjectName("MessageScroller");
      scroll_->setFrameShape(QFrame::NoFrame);
      scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      scroll_->setWidgetResizable(false);
      scroll_->setWidget(label_);
      scroll_->viewport()->setAutoFillBackground(false);
    }
    scroll_->setGeometry(left, top, areaW, areaH);
    // Inside the scroll area the label keeps its full measured size, and the vertical bar scrolls
    // it.
    label_->setGeometry(0, 0, msgW, msgH);
  } else {
    label_->setGeometry(left, top, msgW, msgH);
  }
  // The check box is aligned with the message's left edge.
  if (check_) check_->move(left, check_->y());

  panel_->setGeometry(0, clientH - panelH, clientW, panelH);
  // The row is bottom-aligned in the panel, so the height it lost in CreateRow becomes space above
  // it.
  row_->setGeometry(0, panelH - row_->height(), clientW, row_->height());
  // The fixed size also stops the user from resizing the dialog.
  setFixedSize(clientW, clientH);
}

void TXMessageDialog::keyPressEvent(QKeyEvent* event) {
  if (!EscapePressesCancel(*row_, event)) TXWinForm::keyPressEvent(event);
}

void TXMessageDialog::reject() {
  // Closing from the title bar or by reject answers kTagCancel.
  answer_ = kTagCancel;
  done(kTagCancel);
}

void TXMessageDialog::done(int r) {
  // Only positive codes replace the answer, so a done(0) keeps kTagCancel.
  if (r > 0) answer_ = r;
  TXWinForm::done(r);
}

int32_t ShowMessageDialog(TXMessageRequest& Request) {
  // The active window gets the focus back whatever happens.
  QPointer<QWidget> active = QApplication::activeWindow();
  // The destructor reactivates the earlier window when the function leaves, however it leaves,
  // provided that window still exists.
  struct TRestore {
    QPointer<QWidget>& Active;
    ~TRestore() {
      if (Active) Active->activateWindow();
    }
  } restore{active};
  TXOwn<TXMessageDialog> dialog(CreateInstance<TXMessageDialog>(Request));
  RunDialog(*dialog);
  // The answer and the check state are read before the dialog is destroyed; the check state is
  // written back into Request.
  int32_t answer = dialog->Answer();
  if (dialog->CheckBox()) Request.Checked = dialog->CheckBox()->isChecked();
  return answer;
}

// ---------------------------------------------------------------------------------------------
// The text question.

TXInputQueryDialog::TXInputQueryDialog(const std::string& Caption, const std::string& Prompt,
                                       const std::string& Value, QWidget* parent)
    : TXWinForm(parent), model_(CreateCommandFrame(TXCmdOKCancel::StaticClass())) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowModality(Qt::ApplicationModal);
  setWindowTitle(DialogTitle(Caption));
  prompt_ = new TXLabel(this);
  prompt_->setObjectName("PromptLabel");
  prompt_->SetCaption(Prompt);
  edit_ = new QLineEdit(this);
  edit_->setObjectName("ValueEdit");
  edit_->setText(QString::fromStdString(Value));
  edit_->selectAll();
  panel_ = new TBottomPanel(this);
  row_ = CreateRow(*model_, panel_);
  row_->SetDefaultTag(kTagOK);
  edit_->setFocus();
  row_->OnCaptionsChanged = [this] { LayoutDialog(); };
  LayoutDialog();
  CentreOnScreen(this);
}

TXInputQueryDialog::~TXInputQueryDialog() = default;

std::string TXInputQueryDialog::Value() const {
  return edit_->text().toStdString();
}

void TXInputQueryDialog::LayoutDialog() {
  const int s8 = Scaled(8), s16 = Scaled(16);
  int panelH = PanelHeight();
  QFontMetrics captionFm(AppFonts().CaptionFont);
  int minWidth = captionFm.horizontalAdvance(windowTitle()) + 2 * CaptionButtonWidth();
  // The content is at least Scaled(300) wide and never narrower than the prompt or the row.
  int contentW = std::max({prompt_->width(), Scaled(300), row_->NeededWidth()});
  int clientW = std::max(contentW + 2 * s16, minWidth);
  prompt_->move(s16, s16);
  // The edit sits half of s8 below the prompt and spans the client width less s16 on each side.
  int editTop = s16 + prompt_->height() + s8 / 2;
  int editH = edit_->sizeHint().height();
  edit_->setGeometry(s16, editTop, clientW - 2 * s16, editH);
  int clientH = editTop + editH + s16 + panelH;
  panel_->setGeometry(0, clientH - panelH, clientW, panelH);
  row_->setGeometry(0, panelH - row_->height(), clientW, row_->height());
  setFixedSize(clientW, clientH);
}

void TXInputQueryDialog::keyPressEvent(QKeyEvent* event) {
  if (!EscapePressesCancel(*row_, event)) TXWinForm::keyPressEvent(event);
}

void TXInputQueryDialog::reject() {
  // Rejecting ends with kTagCancel, which ShowInputQueryDialog treats as not OK.
  done(kTagCancel);
}

bool ShowInputQueryDialog(const std::string& Caption, const std::string& Prompt,
                          std::string& Value) {
  QPointer<QWidget> active = QApplication::activeWindow();
  TXOwn<TXInputQueryDialog> dialog(CreateInstance<TXInputQueryDialog>(Caption, Prompt, Value));
  int result = RunDialog(*dialog);
  if (active) active->activateWindow();
  // Value is changed only when the dialog answered kTagOK.
  if (result != kTagOK) return false;
  Value = dialog->Value();
  return true;
}

void InstallMessageDialog() {
  // Both handlers forward to the windowed dialogs.
  SetMessageBoxHandler([](TXMessageRequest& Request) { return ShowMessageDialog(Request); });
  SetInputQueryHandler([](const std::string& Caption, const std::string& Prompt,
                          std::string& Value) { return ShowInputQueryDialog(Caption, Prompt, Value); });
}
