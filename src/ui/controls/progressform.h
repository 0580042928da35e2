//===- ui/controls/progressform.h - A window that shows the progress of work it cannot stop -*- C++ -*-===//
//
// TXProgressForm (a TXWinForm, not modal, without buttons): a heading ("Removing Tervik
// Calendar..."), the step being done (a path or a key, elided in the middle when it is too
// long: xepPathEllipsis) and a bar 0..100, at the same places in every language:
//
//   client Scaled(440) x Scaled(112); "HeadingLabel" at (16, 16), "StepLabel" at (16, 42), both
//   408 wide; "ProgressBar" at (16, 70), 408 x 20 (all scaled)
//
// The title bar's close does nothing: the work goes on until it is done (the program hides the
// form then). SetStep answers at once; the owner lets the loop paint (ProcessPaints) when the
// work runs on the main thread.
//
// Threads: main thread only. Construction: New<TXProgressForm>() / CreateInstance.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "ui/controls/forms.h"

class QProgressBar;
class TXLabel;

class TXProgressForm : public TXWinForm {
 public:
  explicit TXProgressForm(QWidget* parent = nullptr);
  ~TXProgressForm() override;

  void SetHeading(const std::string& Text);
  // The step's text and the bar's percent (clamped to 0..100).
  void SetStep(const std::string& Text, int Percent);

  TXLabel* HeadingLabel() const { return heading_; }
  TXLabel* StepLabel() const { return step_; }
  QProgressBar* Bar() const { return bar_; }

  // Lets the event loop paint what changed (no input is handled meanwhile).
  static void ProcessPaints();

 protected:
  void reject() override {}  // Escape does not hide it either

 private:
  void LayoutForm();
  TXLabel* heading_ = nullptr;
  TXLabel* step_ = nullptr;
  QProgressBar* bar_ = nullptr;
};
