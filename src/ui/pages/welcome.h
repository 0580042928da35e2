//===- ui/pages/welcome.h - The Welcome and Finish pages -*- C++ -*-===//
//
// TXInstallWelcomeCodeFrm opens every run: the product's logo and title (the engine's
// ProductTitle, in TitleFontSize points and TitleColor, again after every language change).
// Entering it resets the engine (a new, empty run). In a setup that a self-update restarted
// (the engine's AutoNextPending), it queues one step to run after the page change: the step
// clears AutoNextPending, so it happens once per program start and never after a retry, and
// sends a Next action through the engine's MainView, which moves on exactly like a click. The
// engine stays restarted (IsRestarted), so the setup never updates itself a second time.
//
// TXInstallFinishFrm closes it: the logo and title, FinishTitle (word 0x8100F5CA) and the
// server's subtitle for this run (MainSubTitle, set on entering). Entering arms the engine's
// LaunchApp; the finish actions run when the window goes.
//
// Threads: main thread only. Failure: without an engine the handlers do nothing.
//===----------------------------------------------------------------------===//
#pragma once

#include "ui/controls/image.h"
#include "ui/controls/labels.h"
#include "ui/pages/frames.h"

inline constexpr uint32_t kWordFinishTitle = 0x8100F5CA;

class TXInstallWelcomeCodeFrm : public TXCustomInstallFrame {
  X_CLASS(TXInstallWelcomeCodeFrm, TXCustomInstallFrame)
 public:
  using TXCustomInstallFrame::TXCustomInstallFrame;

  TXImage* LogoImage = nullptr;
  TXEffectLabel* MainTitle = nullptr;
  // How many automatic Next steps ran (a restarted setup: one per program start).
  int AutoNextCount = 0;

 protected:
  void Init() override;
  void UpdateTexts() override;
  void ProcessInitPageDataNotification(IXNotification* Msg) override;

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

 protected:
  void Init() override;
  void UpdateTexts() override;
  void ProcessInitPageDataNotification(IXNotification* Msg) override;
  void paintEvent(QPaintEvent* event) override;
};

// The logo and title of the Welcome, Finish and working pages: LogoImage at 24, 165 (48 x 48),
// MainTitle at 86, 165 (220 x 48), in the engine's title size and colour.
void CreateProductHeader(TXCustomInstallFrame& Frame, TXInstallWizardEngine* Engine,
                         TXImage*& Logo, TXEffectLabel*& Title, TXImageObject* LogoPicture);
// The card behind the texts of the right-hand column (over the background's motif): a soft,
// nearly opaque rounded rectangle, so that text there stays readable.
void PaintTextCard(QWidget& Frame, const QRect& Rect);
