//===- ui/controls/forms.h - Skinned forms: TXCustomForm and the dialog form TXWinForm -*- C++ -*-===//
//
// TXCustomForm is the observable window of the program (the main window derives from it). Its
// observable is its TXControlSkin (TXSkinned); every notification has the form as sender.
//
// Window requests, request-then-act (TXRequestActionAspect, then TXActionAspect on no veto):
//   SystemCommand(SC_SIZE / SC_MOVE / SC_MINIMIZE / SC_MAXIMIZE)  the window-menu commands:
//        request (actSize, actMove, actMinimize, actMaximize); on no veto the window does it,
//        then the action. Other commands (SC_CLOSE, SC_RESTORE, values with extra low bits) go
//        straight to the window.
//   a window-state change made elsewhere (the window manager's buttons, code): the request
//        after the fact; a veto puts the previous state back. A fixed-size form is never
//        maximised: the change is undone.
//   a resize coming from the window system: request actSize; a veto restores the previous size.
//   moving: TXMovingAspect after each move; size changes: TXSizeChangedAspect after each.
//   close (closeEvent is the close query): OnCloseQuery, then actClose; a veto keeps the window
//        open. When closing goes ahead on the main form (SetMainForm), the application core's
//        end is signalled (TXAPCoreApp::Terminate publishes TXAppTerminatedAspect once).
//   shown / hidden: Shown / Hidden, then TXShownAspect / TXHiddenAspect. Shown by the program
//        (not by the window system), a form asks to be the active window, as a window manager
//        makes a new window (so the focus a screen reader follows is there even without one).
//
// Construction is two-phase (CreateInstance<T>(...) / New<T>(...)): the constructor sets the
// application default font; Construct runs Init; AfterConstruction sets the default font again
// (replacing anything a derived constructor set), gives the form the application icon when it
// has none, and registers UpdateTexts as a language-change listener (it runs once at once).
// Free forms with FreeObject / TXOwn: BeforeDestruction removes the listener and runs Done.
//
// Names: SetName tries the requested name, then the name followed by 1, 2, ... until no other
// live form of the same owner (parent widget, none for top-level forms) has it (compared
// without regard to case).
//
// TXWinForm is the dialog form (the message dialog is built on it): a QDialog with the default
// font, UpdateTexts as a language listener from construction to destruction, the virtual steps
// Init, Done, Shown, Hidden, Resized, and the window-menu command events OnCloseCommand,
// OnMinimizeCommand and OnMaximizeCommand: a handler that sets Handled stops the command. The
// title bar's close button is the close command. Dialog (not owned, cleared when it goes) is
// told when the window was closed by the command. AnchorPoint: when both coordinates are not 0,
// the form is placed with its right edge (AnchorRight) and / or bottom edge (AnchorBottom) there
// when shown. Shown by the program, it asks to be the active window (as TXCustomForm).
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/controls/skin.h"

class QEventLoop;

// A form's language listener and its Done step, ended once: by BeforeDestruction (FreeObject)
// or, for a form deleted by its Qt parent, by the destructor.
struct TXFormLifetime {
  TXLanguageLink Language;
  bool Ended = false;
  template <class F>
  void End(F&& Done) {
    Language.reset();
    if (Ended) return;
    Ended = true;
    Done();
  }
};

// Window-menu commands.
inline constexpr uint32_t SC_SIZE = 0xF000;
inline constexpr uint32_t SC_MOVE = 0xF010;
inline constexpr uint32_t SC_MINIMIZE = 0xF020;
inline constexpr uint32_t SC_MAXIMIZE = 0xF030;
inline constexpr uint32_t SC_CLOSE = 0xF060;
inline constexpr uint32_t SC_RESTORE = 0xF120;

// The name a form gets when it asks for Requested (see the file comment).
std::string UniqueFormName(const QWidget* Form, const std::string& Requested);

class TXCustomForm : public QWidget, public TXSkinned {
  X_CLASS(TXCustomForm, TXSkinned)
 public:
  explicit TXCustomForm(QWidget* parent = nullptr);
  ~TXCustomForm() override;
  void Construct() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  bool ShowTaskBar = true;
  // The form's own close-query event: clear CanClose to refuse.
  std::function<void(TXCustomForm* Sender, bool& CanClose)> OnCloseQuery;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& Requested);

  // The form whose closing ends the application.
  static void SetMainForm(TXCustomForm* Form);
  static TXCustomForm* MainForm();

  // A window-menu command (see the file comment).
  void SystemCommand(uint32_t Command);
  // Shows the form modally and answers its ModalResult (set before hiding it).
  int ShowModal();
  int ModalResult = 0;
  bool IsModal() const { return modalLoop_ != nullptr; }

  // Subscribes Notify on another observable, so this form's observers hear its aspects.
  void Observe(IXObservable& Other, const std::string& Name, const TXClass& AspectClass);
  void Observe(IXObservable& Other, const TXClass& AspectClass);
  // Notifies Notification to this form's observers.
  void Notify(IXNotification* Notification);

 protected:
  virtual void Init() {}
  virtual void Done() {}
  virtual void Hidden() {}
  virtual void Shown() {}
  virtual void UpdateTexts() {}

  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ApplyDefaults();
  bool FixedSize() const;
  TXFormLifetime life_;
  std::string name_;
  bool inCommand_ = false;   // a state change made by SystemCommand or a revert
  bool reverting_ = false;   // a size put back after a veto
  QEventLoop* modalLoop_ = nullptr;
};

class TXWinForm;

// What a dialog component that drives a TXWinForm hears from it.
class IXWinFormDialog {
 public:
  virtual ~IXWinFormDialog() = default;
  virtual void WindowClosed(TXWinForm* Form) = 0;
};

class TXWinForm : public QDialog, public TObject {
  X_CLASS(TXWinForm, TObject)
 public:
  using TCommandEvent = std::function<void(TXWinForm* Sender, bool& Handled)>;

  explicit TXWinForm(QWidget* parent = nullptr);
  ~TXWinForm() override;
  void Construct() override;
  void BeforeDestruction() override;

  bool ShowTaskBar = true;
  TCommandEvent OnCloseCommand;
  TCommandEvent OnMinimizeCommand;
  TCommandEvent OnMaximizeCommand;
  QPoint AnchorPoint;
  bool AnchorRight = false;
  bool AnchorBottom = false;

  // The dialog component that drives the form (a QObject implementing IXWinFormDialog).
  QObject* Dialog() const { return dialog_; }
  void SetDialog(QObject* Dialog) { dialog_ = Dialog; }

  const std::string& Name() const { return name_; }
  void SetName(const std::string& Requested);

  // A window-menu command: SC_MINIMIZE, SC_MAXIMIZE and SC_CLOSE go through their events.
  void SystemCommand(uint32_t Command);

 protected:
  virtual void UpdateTexts() {}
  virtual void Init() {}
  virtual void Done() {}
  virtual void Shown() {}
  virtual void Hidden() {}
  virtual void Resized() {}

  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool RunCommand(const TCommandEvent& Event);
  TXFormLifetime life_;
  QPointer<QObject> dialog_;
  std::string name_;
};
