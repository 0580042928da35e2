//===- app/tour.h - The guided tour: the wizard walked by a user who accepts every default -*- C++ -*-===//
//
// TXSetupTour drives the real main window: on each page, once it is idle (the page shown and
// painted, no background task running, nothing queued for the engine), it saves the window's
// client area (QWidget::grab) as DIR/NN-<page>.png and presses Next (a click on the real
// button); on the Finish page it saves the picture and presses the Finish page's button, which
// closes the window. NN counts from 01; page names: welcome, download, components, folder,
// icons, start, installing, finish. With each picture it logs what the page says, as a screen
// reader finds it ("tour: texts NN-<page>: TEXT | TEXT | ...": the shown controls' names and
// values in tree order).
//
// The working pages (Download, Installing) move on by themselves (their work may take less
// than a frame): the tour saves their picture when the page machine leaves them, at the
// update notification, while the page still shows its last state. A tour that a self-update
// restarted continues the numbering after the pictures already in DIR and leaves the Welcome
// page to the setup's own automatic Next; a fresh tour first removes the pictures of an earlier
// tour (files named NN-<page>.png only).
//
// Questions are answered with their default button (the dialog seam of ui/controls/msgdialog.h)
// and logged to standard error, as are the finish actions, which a tour never carries out
// (DisarmFinishActions: nothing is started or opened once the Finish page is reached; a
// self-update before it still starts the new setup, which continues the tour).
//
// Every page is checked as it is saved (LayoutFaults, at the screen's scale): a text that does
// not fit its control, a control that leaves its parent, a framed box whose border does not show
// in the picture. Each fault is logged ("tour: layout: ...") and kept (Faults).
//
// The tour fails (FinishReached false, Failure says why) when the setup goes back to the Welcome
// page (the server could not be reached or sent a message), when an installation fails, when a
// page offers no Next, when no page changes for a long time, or when the window closes early;
// a tour that reached the Finish page with layout faults fails as well.
//
// Threads: main thread only. Ownership: the window is not owned and must outlive Stop.
//===----------------------------------------------------------------------===//
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <string>
#include <vector>

#include "framework/observable.h"
#include "wizard/installpages.h"

class TXInstallMainFrm;
class TXInstallWizardEngine;

class TXSetupTour : public QObject {
 public:
  TXSetupTour(TXInstallMainFrm& Window, std::string Dir, bool Restarted);
  ~TXSetupTour() override;

  // Replaces the engine's system seams of the finish actions by log lines (from the Finish
  // page on; a restart before it starts the new program as usual).
  void DisarmFinishActions(TXInstallWizardEngine& Engine);
  // Makes DIR, finds the first number, installs the dialog answers and starts watching.
  bool Start(std::string& Error);
  // Stops watching and gives the dialog seam back.
  void Stop();

  bool FinishReached() const { return finished_; }
  // The setup updated itself: the new program was started and goes on with the tour.
  bool HandedOver() const { return handedOver_; }
  const std::string& Failure() const { return failure_; }
  // The pictures saved, in order.
  const std::vector<std::string>& Saved() const { return saved_; }

  // The page's name in file names ("welcome", ...); empty for pages without one.
  static std::string PageName(TSetupPageID Page);
  // The layout faults found, "<page>: <fault>".
  const std::vector<std::string>& Faults() const { return faults_; }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Poll();
  void Leaving(IXNotification* Notification);
  void PageEntered(TSetupPageID Page);
  bool Save(const QPixmap& Picture, TSetupPageID Page);
  void Fail(const std::string& Why);
  bool Idle() const;

  TXInstallMainFrm& window_;
  std::string dir_;
  bool restarted_;
  int next_ = 1;
  QTimer timer_;
  QElapsedTimer sinceChange_;
  TSetupPageID page_ = spUpgrade;   // the page being watched
  QPointer<QWidget> frame_;         // its frame
  bool painted_ = false;            // painted since it was entered
  bool done_ = false;               // its picture saved and its button pressed
  bool welcomeSeen_ = false;
  std::vector<TXInstallPageStateBase*> watched_;  // the working pages' states
  bool finished_ = false;
  bool handedOver_ = false;
  bool stopped_ = true;
  std::string failure_ = "the window closed before the Finish page";
  std::vector<std::string> saved_;
  std::vector<std::string> faults_;
};

// What is wrong with the layout of the widgets below Root (their texts, their places) and, in
// Shot (Root grabbed at the screen's scale), with the borders of its framed boxes: one line per
// fault, naming the widget by its object name; none when all is well.
std::vector<std::string> LayoutFaults(QWidget& Root, const QImage& Shot);

// The texts a screen reader finds in the shown part of Root, in tree order (each node's name and
// its value where they differ), joined by " | ".
std::string AccessibleTextLine(QWidget& Root);
