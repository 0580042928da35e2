//===- ui/pages/welcome.h - The Welcome and Finish pages -*- C++ -*-===//
//
// TXInstallWelcomeCodeFrm opens every run: the product's logo and title (the engine's
// ProductTitle, in TitleFontSize points and TitleColor, again after every language change),
// IntroLabel below it (the setup will fetch the product from the internet) and, in a setup that
// a self-update started, UpdateNote ("Updated to setup 5.4": the running setup's version).
// Entering it resets the engine (a new, empty run). In a setup that a self-update restarted
// (the engine's AutoNextPending), it queues one step to run after the page change: the step
// clears AutoNextPending, so it happens once per program start and never after a retry, and
// sends a Next action through the engine's MainView, which moves on exactly like a click. The
// engine stays restarted (IsRestarted), so the setup never updates itself a second time.
//
// TXInstallFinishFrm closes it: the logo and title, FinishTitle (word 0x8100F5CA) and the
// server's subtitle for this run (MainSubTitle, set on entering). Under FinishTitle, on the
// card: FolderLabel (where the product went, after a run that went through) and two boxes,
// checked on every entry: LaunchChk (start the product; shown when the run went through and
// the first application names a program) and LinkChk (open the server's link; shown when it is
// a web address). The boxes set the engine's LaunchApp and OpenLink, which the finish actions
// follow when the window goes.
//
// Threads: main thread only. Failure: without an engine the handlers do nothing.
//===----------------------------------------------------------------------===//
#pragma once

#include "ui/controls/image.h"
#include "ui/controls/labels.h"
#include "ui/pages/frames.h"

class QCheckBox;

inline constexpr uint32_t kWordFinishTitle = 0x8100F5CA;


class TXInstallWelcomeCodeFrm : public TXCustomInstallFrame {
  X_CLASS(TXInstallWelcomeCodeFrm, TXCustomInstallFrame)
 public:
  using TXCustomInstallFrame::TXCustomInstallFrame;

  TXImage* LogoImage = nullptr;
  TXEffectLabel* MainTitle = nullptr;
  TXEffectLabel* IntroLabel = nullptr;
  TXEffectLabel* UpdateNote = nullptr;  // shown in a setup that a self-update started
  // How many automatic Next steps ran (a restarted setup: one per program start).
  int AutoNextCount = 0;

  std::string PageName() const override;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void ProcessInitPageDataNotification(IXNotification* Msg) override;
  void Shown() override;

 private:
  void AutoNext();
};

class TXInstallFinishFrm : public TXCustomInstallFrame {
  X_CLASS(TXInstallFinishFrm, TXCustomInstallFrame)
 public:
  using TXCustomInstallFrame::TXCustomInstallFrame;

  TXImage* LogoImage = nullptr;
  TXEffectLabel* MainTitle = nullptr;
  TXEffectLabel* FinishTitle = nullptr;
  TXEffectLabel* MainSubTitle = nullptr;
  TXEffectLabel* FolderLabel = nullptr;
  QCheckBox* LaunchChk = nullptr;
  QCheckBox* LinkChk = nullptr;

  std::string PageName() const override;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void ProcessInitPageDataNotification(IXNotification* Msg) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The boxes at the card's column, or further left when a caption needs the room.
  void PlaceBoxes();
  // The folder installed in, shortened in its middle when the label cannot hold it.
  void ShowFolder(const std::string& Title);
};

// The logo and title of the Welcome, Finish and working pages: LogoImage at 24, 165 (48 x 48),
// MainTitle at 86, 165 (220 x 48), in the engine's title size and colour, a heading for
// assistive technology.
void CreateProductHeader(TXCustomInstallFrame& Frame, TXInstallWizardEngine* Engine,
                         TXImage*& Logo, TXEffectLabel*& Title, TXImageObject* LogoPicture);
// The card behind the texts of the right-hand column (over the background's motif): a soft,
// nearly opaque rounded rectangle, so that text there stays readable.
void PaintTextCard(QWidget& Frame, const QRect& Rect);
