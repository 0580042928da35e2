//===- ui/pages/working.h - The working pages: Download and Installing -*- C++ -*-===//
//
// TXInstallWorkingFrm is the common look of a page that shows long work: the product's logo and
// title on the left, the subtitle below them, and on the right a progress bar (0..1000) with the
// working text under it, on a soft card over the background's motif. It is the host of its
// page's workflow (wizard/workflow.h): the workflow's texts, bar and questions arrive through
// IXWorkflowHost; outcomes are posted on the engine's view gear (TXWorkflowHostBase).
//
// TXInstallDownloadFrm runs the download chain (TXDownloadWorkflow) when the page machine
// notifies TXInstallActionDownload; TXInstallInstallingFrm runs the installation
// (TXInstallingWorkflow) on TXInstallAction: its bar starts at 20 (a 2 % share finished at once).
//
// For assistive technology the working text is the page's status (a status bar, focused when
// the page is entered, so a reader hears every phase): its name is the working text, or, when
// there is none, the subtitle (the outcome once the run has ended), or else the page's name;
// every change of it is announced. The bar is named by what it measures ("Download progress",
// "Installation progress") and its value is announced as it moves.
//
// A run that did not go through (Typical on the Download page, or the Installing page: the
// result InstallFailed or Cancelled) stays on the page with "FAILED " and the reason as subtitle,
// no finish action follows, and the page offers the way out: the page publishes the
// control "closable" (captioned with the Close word), which the main window shows as its Cancel
// button; that button and the window's close box then close the window without a question.
//
// Threads: main thread only; values from tasks arrive through the workflow's guardian. The
// workflow (and with it its guardian) ends in Done, before the widgets go.
//===----------------------------------------------------------------------===//
#pragma once

#include <QProgressBar>
#include <memory>
#include <optional>

#include "ui/controls/image.h"
#include "ui/controls/labels.h"
#include "ui/pages/frames.h"
#include "wizard/workflow.h"

inline constexpr uint32_t kWordClose = 0x8100CAD2;

class TXInstallWorkingFrm : public TXCustomInstallFrame, public TXWorkflowHostBase {
  X_CLASS(TXInstallWorkingFrm, TXCustomInstallFrame)
 public:
  TXInstallWorkingFrm(IXEngine* Engine, QWidget* Parent);

  TXImage* LogoImage = nullptr;
  TXEffectLabel* MainTitle = nullptr;
  TXEffectLabel* MainSubTitle = nullptr;
  QProgressBar* MainProgressBar = nullptr;
  TXEffectLabel* WorkingTitle = nullptr;
  // The outcome of the page's installation when it failed and the page offers the way out.
  std::optional<TXWorkflowResult> Failure;

  // IXWorkflowHost.
  void ShowSubtitle(const std::string& Text) override;
  void ShowWorkingText(const std::string& Text) override;
  void ShowBar(bool Visible) override;
  void SetBarMarquee(bool Marquee) override;
  void SetBarPosition(int32_t Value) override;

  // What the status tells assistive technology now (see the file comment).
  std::string StatusText() const;

 protected:
  // A run that did not go through: "FAILED " and the reason as the subtitle, the Close way out.
  bool ShowFailure(const TXWorkflowResult& Result) override;
  void Init() override;
  void Done() override;
  void UpdateTexts() override;
  void paintEvent(QPaintEvent* event) override;
  // The page's workflow (made in Init by the subclasses' CreateWorkflow).
  virtual void CreateWorkflow() {}
  virtual void EndWorkflow() {}
  // The word that names the bar (0: none).
  virtual uint32_t BarWord() const { return 0; }
  void TextsUpdated() override;

 private:
  // Names the status by StatusText (an announced change when it differs).
  void UpdateStatus();
};

class TXInstallDownloadFrm : public TXInstallWorkingFrm {
  X_CLASS(TXInstallDownloadFrm, TXInstallWorkingFrm)
 public:
  using TXInstallWorkingFrm::TXInstallWorkingFrm;
  std::unique_ptr<TXDownloadWorkflow> Workflow;
  std::string PageName() const override;

 protected:
  uint32_t BarWord() const override;
  void CreateWorkflow() override;
  void EndWorkflow() override { Workflow.reset(); }
  void ProcessInitPageDataNotification(IXNotification* Msg) override;
};

class TXInstallInstallingFrm : public TXInstallWorkingFrm {
  X_CLASS(TXInstallInstallingFrm, TXInstallWorkingFrm)
 public:
  using TXInstallWorkingFrm::TXInstallWorkingFrm;
  std::unique_ptr<TXInstallingWorkflow> Workflow;
  std::string PageName() const override;

 protected:
  uint32_t BarWord() const override;
  void CreateWorkflow() override;
  void EndWorkflow() override { Workflow.reset(); }
  void ProcessInitPageDataNotification(IXNotification* Msg) override;
};
