//===- wizard/aspects.h - Page ids and the aspects of the install wizard -*- C++ -*-===//
//
// The events by which the page machine, the window, the page frames, the engine and the
// download workflow talk to each other. None carries more than a few plain fields; each is
// published in a TXNotification<T> (framework/observable.h).
//
//   install aspects   TXInstallInitAspect (the engine's Reset: every page fills itself again),
//                     and below TXCustomInstallAspect: TXInstallActionDownload (the Download page
//                     was entered), TXInstallAction (the Installing page was entered),
//                     TXDownloadCompletedAspect, TXInstallCompletedAspect (move on),
//                     TXInstallRetryAspect (back to the Welcome page).
//   wizard aspects    page changes, header changes, control and button changes published by the
//                     page states; the dialog init/update pair that tells a frame to load or
//                     save its data.
//
// Threads: aspects are plain data; they travel with their notification.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "framework/aspects.h"

// The pages of the setup, in walking order. spWelcome, the type's default, also means "no
// page" in a page's neighbour fields and in a cancel target. No page exists for spUpgrade and
// spUpgrading.
enum TSetupPageID : uint8_t {
  spWelcome,
  spDownload,
  spComponents,
  spFolder,
  spIcons,
  spStart,
  spInstalling,
  spUpgrade,
  spUpgrading,
  spFinish
};
X_ENUM(TSetupPageID, "spWelcome", "spDownload", "spComponents", "spFolder", "spIcons", "spStart",
       "spInstalling", "spUpgrade", "spUpgrading", "spFinish");

// ---------------------------------------------------------------------------------------------
// Install aspects.

class TXInstallInitAspect : public TXCustomAspect {
  X_CLASS(TXInstallInitAspect, TXCustomAspect)
};

class TXCustomInstallAspect : public TXCustomAspect {
  X_CLASS(TXCustomInstallAspect, TXCustomAspect)
};

class TXInstallActionDownload : public TXCustomInstallAspect {
  X_CLASS(TXInstallActionDownload, TXCustomInstallAspect)
};

class TXInstallAction : public TXCustomInstallAspect {
  X_CLASS(TXInstallAction, TXCustomInstallAspect)
};

class TXDownloadCompletedAspect : public TXCustomInstallAspect {
  X_CLASS(TXDownloadCompletedAspect, TXCustomInstallAspect)
};

class TXInstallCompletedAspect : public TXCustomInstallAspect {
  X_CLASS(TXInstallCompletedAspect, TXCustomInstallAspect)
};

class TXInstallRetryAspect : public TXCustomInstallAspect {
  X_CLASS(TXInstallRetryAspect, TXCustomInstallAspect)
};

// ---------------------------------------------------------------------------------------------
// Wizard aspects.

class TXWizardPageChangedAspect : public TXChangedAspect {
  X_CLASS(TXWizardPageChangedAspect, TXChangedAspect)
};

// The page now shown; one metaclass per page id type.
template <class TPageID>
class TXWizardPageChangedAspectOf : public TXWizardPageChangedAspect {
  X_TEMPLATE_CLASS(TXWizardPageChangedAspectOf, TXWizardPageChangedAspect,
                   "TXWizardPageChangedAspect<T>")
 public:
  TPageID PageID{};
};

class TXWizardHeaderShowAspect : public TXChangedAspect {
  X_CLASS(TXWizardHeaderShowAspect, TXChangedAspect)
};

class TXWizardHeaderHideAspect : public TXChangedAspect {
  X_CLASS(TXWizardHeaderHideAspect, TXChangedAspect)
};

class TXWizardHeaderChangedAspect : public TXChangedAspect {
  X_CLASS(TXWizardHeaderChangedAspect, TXChangedAspect)
 public:
  std::string Title;
  std::string Subtitle;
  uint8_t HeaderFlag = 0;
};

// A control of the window changes. Besides the three buttons the pages use "mode" (the mode and
// language boxes, by Visible) and "background" (the background picture, by Visible).
class TXWizardControlChangedAspect : public TXChangedAspect {
  X_CLASS(TXWizardControlChangedAspect, TXChangedAspect)
 public:
  std::string ControlName;
  std::string Caption;
  bool Visible = false;
  bool Enabled = false;
};

class TXWizardButtonChangedAspect : public TXWizardControlChangedAspect {
  X_CLASS(TXWizardButtonChangedAspect, TXWizardControlChangedAspect)
};

class TXWizardPreviousButtonChangedAspect : public TXWizardButtonChangedAspect {
  X_CLASS(TXWizardPreviousButtonChangedAspect, TXWizardButtonChangedAspect)
 public:
  TXWizardPreviousButtonChangedAspect() { ControlName = "Prev"; }
};

class TXWizardNextButtonChangedAspect : public TXWizardButtonChangedAspect {
  X_CLASS(TXWizardNextButtonChangedAspect, TXWizardButtonChangedAspect)
 public:
  TXWizardNextButtonChangedAspect() { ControlName = "Next"; }
};

class TXWizardCancelButtonChangedAspect : public TXWizardButtonChangedAspect {
  X_CLASS(TXWizardCancelButtonChangedAspect, TXWizardButtonChangedAspect)
 public:
  TXWizardCancelButtonChangedAspect() { ControlName = "Cancel"; }
};

class TXDialogInitDataAspect : public TXCustomAspect {
  X_CLASS(TXDialogInitDataAspect, TXCustomAspect)
};

// A page is being entered: its frame loads its data.
class TXDialogInitPageDataAspect : public TXDialogInitDataAspect {
  X_CLASS(TXDialogInitPageDataAspect, TXDialogInitDataAspect)
};

class TXDialogUpdateDataAspect : public TXCustomAspect {
  X_CLASS(TXDialogUpdateDataAspect, TXCustomAspect)
};

// A page is being left: its frame saves its data.
class TXDialogUpdatePageDataAspect : public TXDialogUpdateDataAspect {
  X_CLASS(TXDialogUpdatePageDataAspect, TXDialogUpdateDataAspect)
};
