//===- ui/pages/mainfrm.h - The setup's main window -*- C++ -*-===//
//
// TXInstallMainFrm is the setup program's only window: a fixed client area of 624 x 410
// (Scaled), minimise and close only, centred, captioned with the application title. The page
// frames fill the area above CommandPanel (624 x 32 at the bottom):
//
//   ModeBox    8, 6, 144 x 21    "Typical" / "Advanced"; a choice sets the engine's Typical
//   LocaleBox  158, 6, 100 x 21  the offered languages in their own names; a choice loads one
//   BackBtn    369, 5, 78 x 23   hidden at start
//   NextBtn    453, 5, 78 x 23   the default button (Return and Enter press it)
//   CancelBtn  539, 5, 78 x 23   Escape presses it
//
// A caption wider than its button widens the button towards the left (the caption plus 10 each
// side), and the buttons to its left move with it, so no caption is cut.
//
// The window is the page machine's dock (IXInstallWizardDock): the view gear attaches it to the
// page gear, whose button and control changes it applies (WizardControlChanged: the three
// buttons; "mode" shows or hides both boxes; "background" paints "bg" stretched over the whole
// client area or the plain form colour; "closable" offers the calm way out of a failed run:
// Cancel captioned as on the Finish page closes the window, and so does the close box). Clicks
// become actions on the window's observable: Back and Next as actions, Cancel as a request that
// any observer may veto, then the action.
//
// SetEngine takes the engine (owned from then on), registers the language box, reads the
// command line (a restarted setup loads the language it was given), selects the mode and the
// language. UpdateTexts relabels the window after every language change; refilling the mode
// box never changes the mode (its signals are blocked meanwhile).
//
// The keyboard: after every page change the tab order follows the page (its controls in the
// order they stand, then the mode box, the language box, Back, Next, Cancel) and the focus goes
// to the page's first control, shown (a page without one keeps it on its frame, never on a
// button). Return presses the focused button, else Next, else, on the Finish page and in a
// failed run, the closing button; Escape presses Cancel. Back, Next, Cancel and the page's
// boxes get mnemonics, each letter once (a box's own "&" first, then Next, Back, Cancel).
// Every control has an accessible name in the current language: the buttons and boxes their
// captions, the two boxes of the command panel and the pages' fields their words, the pictures
// the product's title (labels and pictures answer their roles, ui/controls/labels.h). For
// assistive technology the window is a frame of its shown children, the page area lists only
// the shown page, and the mode and language boxes are named by what they are for with the
// chosen item as their value (ui/controls/accessible.h).
//
// Ending: CloseWindow closes after the current message; TerminateApplication posts the quit
// message, so the loop ends after the current message. Shutdown (also run by the destructor)
// runs the engine's finish actions, unregisters the language box, detaches the page machine
// from the window and the frames, binds the window's observable to the application engine
// again and deletes the frames; the engine goes last.
//
// Threads: main thread only. Failure: no exception leaves a slot or an event handler (Guarded).
//===----------------------------------------------------------------------===//
#pragma once

#include <QWidget>
#include <map>

#include "ui/controls/controls.h"
#include "ui/controls/forms.h"
#include "ui/controls/localebox.h"
#include "ui/pages/frames.h"
#include "wizard/engine.h"
#include "wizard/installpages.h"

class QShortcut;

// The parent of the page frames: the area above the command panel. Assistive technology sees
// only its shown page.
class TXPageArea : public QWidget, public TObject {
 public:
  explicit TXPageArea(QWidget* Parent);
};

class TXInstallMainFrm : public TXCustomForm, public virtual IXInstallWizardDock {
  X_CLASS(TXInstallMainFrm, TXCustomForm)
 public:
  explicit TXInstallMainFrm(QWidget* parent = nullptr);
  ~TXInstallMainFrm() override;
  void BeforeDestruction() override;

  TXPageArea* PageArea = nullptr;
  TXPanel* CommandPanel = nullptr;
  TXComboBox* ModeBox = nullptr;
  TXLocaleComboBox* LocaleBox = nullptr;
  TXButton* BackBtn = nullptr;
  TXButton* NextBtn = nullptr;
  TXButton* CancelBtn = nullptr;

  TXImageObject* Background = nullptr;  // the engine's "bg" ("bg_x2" at HighDpi); not owned
  bool BackgroundOn = false;
  // A failed run offers its way out (see the file comment).
  bool Closable = false;

  TXInstallWizardEngine* WizardEngine() const { return engine_.get(); }
  // Takes the engine (see the file comment).
  void SetEngine(TXOwn<TXInstallWizardEngine> Engine);
  // The frame made for Page (null before the view is built).
  TXCustomFrame* PageFrame(TSetupPageID Page) const;
  // The page the page machine shows now (spUpgrade when none).
  TSetupPageID CurrentPage() const;
  // The ending steps before the engine goes (see the file comment); runs once.
  void Shutdown();

  // The window's handlers.
  void ModeBoxChange();
  void BackClick();
  void NextClick();
  void CancelClick();
  void WizardControlChanged(IXNotification* Notification);

  // IXInstallWizardDock.
  void Attach(IXObservable* Observable) override;
  void Detach(IXObservable* Observable) override;
  TObject* GetHost() override;
  TXInstallFrame* CreatePageFrame(TSetupPageID Page, TXInstallWizardEngine* Engine) override;
  void CloseWindow() override;
  void TerminateApplication() override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

 protected:
  void Init() override;
  void UpdateTexts() override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void HeaderChanged(IXNotification*) {}
  // After every page change: the tab order, the focus and the mnemonics (see the file comment).
  void PageChanged(IXNotification*);
  void FocusPage();
  void AssignMnemonics();
  // Places Back, Next and Cancel (see the file comment).
  void LayoutButtons();
  void PressDefault();
  void PressCancel();
  void FillModeBox();

  TXOwn<TXInstallWizardEngine> engine_;
  std::map<TSetupPageID, TXCustomFrame*> frames_;  // owned by PageArea (Qt)
  bool shutDown_ = false;
  bool centred_ = false;
};
