//===- ui/controls/msgdialog.h - The message dialog, its button rows and the text question -*- C++ -*-===//
//
// The windowed handlers behind MessageBox, MessageBoxWithCheck and InputQuery (locale/msgbox.h):
// InstallMessageDialog() makes them the process's handlers; programs without windows keep the
// console handlers. Questions from background threads reach these handlers on the main thread
// (the hooks hand them over), where the dialog runs application-modal.
//
// TXCommandFrameView, the button row of a TXCommandFrame (locale/msgbox.h): TXButtons of
// 75 x 23 at top 6, anchored to the right and bottom edges (one at width - 81; two at - 162 and
// - 81; three at - 243, - 162, - 81), scaled to the display when ScaleToScreen. SetCaptions
// (again after every language change) takes the captions, tags and cancel mark from the model,
// then widens: W = max(Scaled(78), caption width + Scaled(20) for every button); when W differs
// from the first button's width, every button gets width W and they are placed right to left,
// the last one's right edge at width - Scaled(8), Scaled(7) apart. Pressing a button: its tag,
// replaced by Target's non-zero answer, negative made 0; a positive result closes a TXWinForm
// parent with it (done). The frame messages 32880 (show / hide a tag), 32881 (enable / disable)
// and 32882 (re-tag, then CaptionChanged) are served by Perform.
//
// TXMessageDialog (a TXWinForm, the request's Caption as title, application title when empty):
//   panel  = 2 x Scaled(6) + Scaled(23) + 2 high at the bottom, a 2-pixel lowered line on top,
//            holding the row; the row needs its width + Scaled(6) - its first button's left;
//   message measured word-wrapped with tabs expanded in half the screen width (plain text);
//   icon   "IconImage" at (Scaled(16), Scaled(16)) sized to its picture (a system icon: the
//          skin's picture picked for Scaled(32); a name: that picture of the image box drawn
//          Scaled(32) square; an unknown name: none);
//   content = message (+ icon + Scaled(16)); client width = max(row, content) + 2 x Scaled(16),
//   at least the title's width in the caption font + 2 x CaptionButtonWidth; the check box
//   below the content adds its height + Scaled(8); client height = panel + content +
//   2 x Scaled(16) + check share. "MessageLabel" at left icon share + Scaled(16), top
//   Scaled(16), moved down to centre on a taller icon (mirrored for right-to-left). A message
//   taller than half the screen scrolls inside the dialog, so the buttons stay on the screen.
//   The first button tagged DefaultTag is the default (else the first); tab order starts at it
//   and wraps. Escape presses the row's cancel button and does nothing in rows without one;
//   closing by the title bar answers 2. While the check box is clear the LinkedTag button is
//   disabled.
//
// The seam for tests: SetDialogRunner installs a function that answers dialogs instead of a
// modal loop: the dialog is shown, handed to the runner, and answers what the runner made it
// answer (a click, a key, a close); a dialog still open afterwards is closed (answer 2).
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <vector>

#include "locale/msgbox.h"
#include "ui/controls/controls.h"
#include "ui/controls/forms.h"
#include "ui/controls/image.h"
#include "ui/controls/labels.h"

class QCheckBox;
class QLineEdit;
class QScrollArea;

// Frame messages.
inline constexpr uint32_t CM_SHOWTAG = 32880;
inline constexpr uint32_t CM_ENABLETAG = 32881;
inline constexpr uint32_t CM_CHANGETAG = 32882;

class TXCommandFrameView : public QWidget {
 public:
  // Model: the row's buttons (not owned; must outlive the view).
  TXCommandFrameView(TXCommandFrame& Model, QWidget* parent, bool ScaleToScreen);

  TXCommandFrame& Model() const { return model_; }
  const std::vector<TXButton*>& Buttons() const { return buttons_; }
  // A control that may replace results: called with the pressed tag; non-zero replaces it.
  std::function<int32_t(int32_t Tag)> Target;
  // Called with every press's result (after Target).
  std::function<void(int32_t Result)> OnPressed;
  // Called after the captions were set again (a language change).
  std::function<void()> OnCaptionsChanged;

  void SetCaptions();
  // Default button and tab order (see the file comment); answers the default button.
  TXButton* SetDefaultTag(int32_t Tag);
  TXButton* CancelButton() const;
  TXButton* FindTag(int32_t Tag) const;
  int32_t NeededWidth() const;
  void Press(TXButton* Button);
  intptr_t Perform(uint32_t Msg, intptr_t WParam, intptr_t LParam);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Place(TXButton* Button, const QRect& Rect);
  void SyncFromModel();
  TXCommandFrame& model_;
  std::vector<TXButton*> buttons_;
  std::vector<QPoint> gaps_;  // right and bottom distances of each button
  TXLanguageLink language_;
};

class TXMessageDialog : public TXWinForm {
 public:
  // Request (not owned) must outlive the dialog; its Frame is the row's model.
  explicit TXMessageDialog(TXMessageRequest& Request, QWidget* parent = nullptr);
  ~TXMessageDialog() override;

  TXMessageRequest& Request() const { return request_; }
  TXCommandFrameView* Row() const { return row_; }
  TXPanel* BottomPanel() const { return panel_; }
  TXLabel* MessageLabel() const { return label_; }
  TXImage* IconImage() const { return icon_; }
  QCheckBox* CheckBox() const { return check_; }
  QScrollArea* Scroller() const { return scroll_; }
  // The tag the dialog answered (2 until a button or the close answers).
  int32_t Answer() const { return answer_; }

  // Computes the geometry (see the file comment); runs again after a language change.
  void LayoutDialog();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
  void done(int r) override;

 private:
  TXMessageRequest& request_;
  TXPanel* panel_ = nullptr;
  TXCommandFrameView* row_ = nullptr;
  TXLabel* label_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  TXImage* icon_ = nullptr;
  QCheckBox* check_ = nullptr;
  int32_t answer_ = kTagCancel;
};

class TXInputQueryDialog : public TXWinForm {
 public:
  TXInputQueryDialog(const std::string& Caption, const std::string& Prompt,
                     const std::string& Value, QWidget* parent = nullptr);
  ~TXInputQueryDialog() override;
  QLineEdit* Edit() const { return edit_; }
  TXCommandFrameView* Row() const { return row_; }
  std::string Value() const;
  void LayoutDialog();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  TXOwn<TXCommandFrame> model_;
  TXLabel* prompt_ = nullptr;
  QLineEdit* edit_ = nullptr;
  TXPanel* panel_ = nullptr;
  TXCommandFrameView* row_ = nullptr;
};

// Shows Icon in Image as the dialog does: a system icon picks the skin's picture for
// Scaled(32) and sizes the control to it; a name is the picture of that name in the image box
// "ImagesBox", stretched with resampling to Scaled(32) square. Answers false when there is no
// picture (no icon, an unknown name, an empty box).
bool SetMessageIcon(TXImage& Image, const TXMsgIcon& Icon);

// The handlers.
int32_t ShowMessageDialog(TXMessageRequest& Request);
bool ShowInputQueryDialog(const std::string& Caption, const std::string& Prompt,
                          std::string& Value);
// Makes the windowed dialogs the process's message-box and text-question handlers.
void InstallMessageDialog();

// The test seam (see the file comment). Answers the runner it replaced.
using TXDialogRunner = std::function<void(TXWinForm& Dialog)>;
TXDialogRunner SetDialogRunner(TXDialogRunner Runner);
// Runs a dialog modally, or through the runner; answers QDialog::result().
int RunDialog(TXWinForm& Dialog);
