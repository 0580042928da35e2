#include "ui/pages/pageframes.h"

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
    case spFolder:
    case spIcons:
    case spStart:
      // Plain pages until the option pages arrive.
      return CreateFrame<TXCustomInstallFrame>(Engine, Parent);
    case spInstalling:
      return CreateFrame<TXInstallInstallingFrm>(Engine, Parent);
    case spFinish:
      return CreateFrame<TXInstallFinishFrm>(Engine, Parent);
    default:
      return nullptr;
  }
}
