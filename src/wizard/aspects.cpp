/*
 * Gives each non-template install and wizard aspect of wizard/aspects.h its X_CLASS_IMPL, the
 * install aspects first and then the wizard ones; the template TXWizardPageChangedAspectOf gets
 * none here.
 */
#include "wizard/aspects.h"

X_CLASS_IMPL(TXInstallInitAspect);
X_CLASS_IMPL(TXCustomInstallAspect);
X_CLASS_IMPL(TXInstallActionDownload);
X_CLASS_IMPL(TXInstallAction);
X_CLASS_IMPL(TXDownloadCompletedAspect);
X_CLASS_IMPL(TXInstallCompletedAspect);
X_CLASS_IMPL(TXInstallRetryAspect);
X_CLASS_IMPL(TXWizardPageChangedAspect);
X_CLASS_IMPL(TXWizardHeaderShowAspect);
X_CLASS_IMPL(TXWizardHeaderHideAspect);
X_CLASS_IMPL(TXWizardHeaderChangedAspect);
X_CLASS_IMPL(TXWizardControlChangedAspect);
X_CLASS_IMPL(TXWizardButtonChangedAspect);
X_CLASS_IMPL(TXWizardPreviousButtonChangedAspect);
X_CLASS_IMPL(TXWizardNextButtonChangedAspect);
X_CLASS_IMPL(TXWizardCancelButtonChangedAspect);
X_CLASS_IMPL(TXDialogInitDataAspect);
X_CLASS_IMPL(TXDialogInitPageDataAspect);
X_CLASS_IMPL(TXDialogUpdateDataAspect);
X_CLASS_IMPL(TXDialogUpdatePageDataAspect);
