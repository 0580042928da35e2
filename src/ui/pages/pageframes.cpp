/*
 * Maps a wizard page id to the frame class that shows it and builds that frame through CreateFrame
 * with Engine and Parent. The option pages come from optionpages.h, the others from welcome.h and
 * working.h.
 */
#include "ui/pages/pageframes.h"

#include "ui/pages/optionpages.h"
#include "ui/pages/welcome.h"
#include "ui/pages/working.h"

TXInstallFrame* CreateInstallPageFrame(TSetupPageID Page, TXInstallWizardEngine* Engine,
                                       QWidget* Parent) {
  switch (Page) {
    case spWelcome:
      return CreateFrame<TXInstallWelcomeCodeFrm>(Engine, Parent);
    case spDownload:
      return CreateFrame<TXInstallDownloadFrm>(Engine, Parent);
    case spComponents:
      return CreateFrame<TXInstallComponentsFrm>(Engine, Parent);
    case spFolder:
      return CreateFrame<TXInstallFolderFrm>(Engine, Parent);
    case spIcons:
      return CreateFrame<TXInstallIconsFrm>(Engine, Parent);
    case spStart:
      return CreateFrame<TXInstallStartFrm>(Engine, Parent);
    case spInstalling:
      return CreateFrame<TXInstallInstallingFrm>(Engine, Parent);
    case spFinish:
      return CreateFrame<TXInstallFinishFrm>(Engine, Parent);
    // Any id without a frame of its own answers nullptr, so the caller must check the result
    // before it uses it.
    default:
      return nullptr;
  }
}
