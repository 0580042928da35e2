/*
 * Implements the two form kinds, TXCustomForm (a top-level widget window) and TXWinForm (a
 * dialog). Both register in LiveForms, which UniqueFormName searches. TXCustomForm passes system
 * commands and user maximize, minimize and resize through RequestAction, and it reverts the change
 * when RequestAction refuses. ShowModal runs a local event loop that hideEvent quits, and closing
 * the main form terminates the application. TXWinForm instead lets its On...Command handlers take
 * over minimize, maximize and close.
 */
#include "ui/controls/forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QScreen>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <algorithm>
#include <vector>

#include "framework/engine.h"
#include "framework/strutil.h"
#include "ui/controls/accessible.h"
#include "ui/controls/appskin.h"
#include "ui/controls/scaling.h"

X_CLASS_IMPL(TXCustomForm);
X_CLASS_IMPL(TXWinForm);

// ---------------------------------------------------------------------------------------------
// Names.

namespace {

// Every live form of both kinds, for the name rule.
std::vector<QWidget*>& LiveForms() {
  static std::vector<QWidget*> forms;
  return forms;
}

void Forget(QWidget* form) {
  auto& forms = LiveForms();
  forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}

bool NameTaken(const QWidget* self, const std::string& name) {
  for (QWidget* other : LiveForms()) {
    // Names clash only among other forms with the same parent widget, compared with SameText.
    if (other == self || other->parentWidget() != self->parentWidget()) continue;
    if (SameText(other->objectName().toStdString(), name)) return true;
  }
  return false;
}

TXCustomForm* gMainForm = nullptr;

}  // namespace

std::string UniqueFormName(const QWidget* Form, const std::string& Requested) {
  // An empty name is returned unchanged.
  if (Requested.empty() || !NameTaken(Form, Requested)) return Requested;
  // Example: with "Edit" and "Edit1" taken, this returns "Edit2".
  for (int i = 1;; ++i) {
    std::string name = Requested + std::to_string(i);
    if (!NameTaken(Form, name)) return name;
  }
}

// ---------------------------------------------------------------------------------------------
// TXCustomForm.

TXCustomForm::TXCustomForm(QWidget* parent) : QWidget(parent, Qt::Window) {
  InstallAccessibleInterfaces();
  // Registered here and removed in the destructor, so LiveForms holds only forms that are still
  // alive.
  LiveForms().push_back(this);
  setFont(AppFonts().DefaultFont);
}

TXCustomForm::~TXCustomForm() {
  life_.End([this] { Done(); });
  // The main-form pointer is cleared so MainForm never returns a destroyed form.
  if (gMainForm == this) gMainForm = nullptr;
  Forget(this);
}

void TXCustomForm::Construct() {
  TXSkinned::Construct();
  Init();
}

void TXCustomForm::AfterConstruction() {
  TXSkinned::AfterConstruction();
  ApplyDefaults();
  // Texts are updated whenever the language changes. The listener is kept in life_.
  life_.Language = ListenToLanguage([this] { UpdateTexts(); });
}

void TXCustomForm::BeforeDestruction() {
  life_.End([this] { Done(); });
  TXSkinned::BeforeDestruction();
}

void TXCustomForm::ApplyDefaults() {
  setFont(AppFonts().DefaultFont);
  // A form without an icon of its own takes the application box's "Application16".
  if (!testAttribute(Qt::WA_SetWindowIcon)) {
    QIcon icon = ApplicationIcon("Application16");
    if (!icon.isNull()) setWindowIcon(icon);
  }
}

void TXCustomForm::SetName(const std::string& Requested) {
  name_ = UniqueFormName(this, Requested);
  setObjectName(QString::fromStdString(name_));
}

void TXCustomForm::SetMainForm(TXCustomForm* Form) {
  gMainForm = Form;
}

TXCustomForm* TXCustomForm::MainForm() {
  return gMainForm;
}

bool TXCustomForm::FixedSize() const {
  // A fixed-size form refuses resize and maximize.
  return minimumSize() == maximumSize();
}

void TXCustomForm::SystemCommand(uint32_t Command) {
  int32_t action = 0;
  std::function<void()> act;
  // Size, move, minimize and maximize become an action code plus a deferred act, which
  // RequestAction decides on. Close goes through closeEvent, and restore acts at once.
  switch (Command) {
    case SC_SIZE:
      action = actSize;
      act = [this] {
        // A system resize always starts from the bottom edge.
        if (QWindow* w = windowHandle(); w && !FixedSize()) w->startSystemResize(Qt::BottomEdge);
      };
      break;
    case SC_MOVE:
      action = actMove;
      act = [this] {
        if (QWindow* w = windowHandle()) w->startSystemMove();
      };
      break;
    case SC_MINIMIZE:
      action = actMinimize;
      act = [this] { setWindowState((windowState() & ~Qt::WindowMaximized) | Qt::WindowMinimized); };
      break;
    case SC_MAXIMIZE:
      action = actMaximize;
      act = [this] {
        if (!FixedSize()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
      };
      break;
    case SC_CLOSE:
      close();
      return;
    case SC_RESTORE:
      setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      return;
    default:
      return;
  }
  // While RequestAction runs, changeEvent does not ask again about the state change that act
  // makes. The flag is reset on a throw as well.
  inCommand_ = true;
  try {
    RequestAction(action, 0, act);
  } catch (...) {
    inCommand_ = false;
    throw;
  }
  inCommand_ = false;
}

int TXCustomForm::ShowModal() {
  ModalResult = 0;
  Qt::WindowModality old = windowModality();
  bool wasVisible = isVisible();
  // The modality is set only for a form that was hidden, and it is restored afterwards.
  if (!wasVisible) setWindowModality(Qt::ApplicationModal);
  show();
  QEventLoop loop;
  modalLoop_ = &loop;
  // A form that is not visible after show would never quit the loop, so the loop is skipped.
  if (isVisible()) loop.exec(QEventLoop::DialogExec);
  modalLoop_ = nullptr;
  if (!wasVisible) setWindowModality(old);
  return ModalResult;
}

void TXCustomForm::Observe(IXObservable& Other, const std::string& Name, const TXClass& AspectClass) {
  Other.Subscribe(Name, AspectClass, XHandler<&TXCustomForm::Notify>(this));
}

void TXCustomForm::Observe(IXObservable& Other, const TXClass& AspectClass) {
  Other.Subscribe(AspectClass, XHandler<&TXCustomForm::Notify>(this));
}

void TXCustomForm::Notify(IXNotification* Notification) {
  Skin().Notify(Notification);
}

void TXCustomForm::closeEvent(QCloseEvent* event) {
  bool canClose = true;
  // OnCloseQuery is asked first, then RequestAction. Either can keep the form open.
  if (OnCloseQuery) OnCloseQuery(this, canClose);
  if (canClose) canClose = RequestAction(actClose);
  if (!canClose) {
    event->ignore();
    return;
  }
  event->accept();
  if (gMainForm == this)
    if (TXAPCoreApp* app = CoreApp()) app->Terminate();
}

void TXCustomForm::showEvent(QShowEvent* event) {
  Shown();
  QWidget::showEvent(event);
  // A window the program opens asks for the keyboard, as a window manager gives it a new window:
  // without it (an X server without one) nothing in it has the focus a reader follows.
  if (!event->spontaneous()) activateWindow();
  Publish<TXShownAspect>();
}

void TXCustomForm::hideEvent(QHideEvent* event) {
  Hidden();
  QWidget::hideEvent(event);
  Publish<TXHiddenAspect>();
  // The loop is quit only once the form is really hidden.
  if (modalLoop_ && !isVisible()) modalLoop_->quit();
}

void TXCustomForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Publish<TXMovingAspect>();
}

void TXCustomForm::resizeEvent(QResizeEvent* event) {
  // Only spontaneous resizes of a visible form that had an earlier size are asked about.
  // reverting_ keeps the restoring resize from being asked again. A refused resize skips the base
  // handler and the notice.
  if (event->spontaneous() && !reverting_ && isVisible() && event->oldSize().isValid()) {
    if (!RequestAction(actSize)) {
      reverting_ = true;
      resize(event->oldSize());
      reverting_ = false;
      return;
    }
  }
  QWidget::resizeEvent(event);
  Publish<TXSizeChangedAspect>();
}

void TXCustomForm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // State changes the form makes itself, while inCommand_ is set, are not asked about.
  if (event->type() != QEvent::WindowStateChange || inCommand_) return;
  Qt::WindowStates old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
  Qt::WindowStates now = windowState();
  auto revert = [&] {
    inCommand_ = true;
    setWindowState(old);
    inCommand_ = false;
  };
  if ((now & Qt::WindowMaximized) && !(old & Qt::WindowMaximized)) {
    // Maximize is refused outright for a fixed-size form.
    if (FixedSize() || !RequestAction(actMaximize)) revert();
  } else if ((now & Qt::WindowMinimized) && !(old & Qt::WindowMinimized)) {
    if (!RequestAction(actMinimize)) revert();
  }
}

// ---------------------------------------------------------------------------------------------
// TXWinForm.

TXWinForm::TXWinForm(QWidget* parent) : QDialog(parent) {
  InstallAccessibleInterfaces();
  LiveForms().push_back(this);
  setFont(AppFonts().DefaultFont);
}

TXWinForm::~TXWinForm() {
  life_.End([this] { Done(); });
  Forget(this);
}

void TXWinForm::Construct() {
  // Construction here goes through TObject, not TXSkinned, and the language listener is set up in
  // this same step.
  TObject::Construct();
  Init();
  setFont(AppFonts().DefaultFont);
  life_.Language = ListenToLanguage([this] { UpdateTexts(); });
}

void TXWinForm::BeforeDestruction() {
  life_.End([this] { Done(); });
  TObject::BeforeDestruction();
}

void TXWinForm::SetName(const std::string& Requested) {
  name_ = UniqueFormName(this, Requested);
  setObjectName(QString::fromStdString(name_));
}

bool TXWinForm::RunCommand(const TCommandEvent& Event) {
  bool handled = false;
  // The handler sets handled. With no handler this is false, and the caller takes the default
  // action.
  if (Event) Event(this, handled);
  return handled;
}

void TXWinForm::SystemCommand(uint32_t Command) {
  switch (Command) {
    case SC_MINIMIZE:
      if (!RunCommand(OnMinimizeCommand)) setWindowState(windowState() | Qt::WindowMinimized);
      break;
    case SC_MAXIMIZE:
      if (!RunCommand(OnMaximizeCommand)) setWindowState(windowState() | Qt::WindowMaximized);
      break;
    case SC_CLOSE:
      close();
      break;
    case SC_RESTORE:
      setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
      break;
    default:
      break;
  }
}

void TXWinForm::closeEvent(QCloseEvent* event) {
  // A close command the handler has taken keeps the window open.
  if (RunCommand(OnCloseCommand)) {
    event->ignore();
    return;
  }
  if (auto* d = dynamic_cast<IXWinFormDialog*>(dialog_.data())) d->WindowClosed(this);
  QDialog::closeEvent(event);
}

void TXWinForm::showEvent(QShowEvent* event) {
  // The anchor applies only when both of its coordinates are nonzero. Example: with AnchorRight,
  // an anchor x of 800 and a frame 300 wide, the form moves to x 500.
  if (AnchorPoint.x() != 0 && AnchorPoint.y() != 0) {
    QPoint p = pos();
    if (AnchorRight) p.setX(AnchorPoint.x() - frameGeometry().width());
    if (AnchorBottom) p.setY(AnchorPoint.y() - frameGeometry().height());
    move(p);
  }
  Shown();
  QDialog::showEvent(event);
  if (!event->spontaneous()) activateWindow();  // as the main form (TXCustomForm::showEvent)
}

void TXWinForm::hideEvent(QHideEvent* event) {
  Hidden();
  QDialog::hideEvent(event);
}

void TXWinForm::resizeEvent(QResizeEvent* event) {
  Resized();
  QDialog::resizeEvent(event);
}
