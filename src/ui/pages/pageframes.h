//===- ui/pages/pageframes.h - The page factory of the setup's main window -*- C++ -*-===//
//
// CreateInstallPageFrame makes the frame of one wizard page for Engine, owned by Parent (the
// main window's page area): Welcome, Download, Components, Folder, Icons, Start, Installing
// and Finish. The main window's CreatePageFrame calls it once per page when the view gear
// builds the wizard. Pages without a frame (spUpgrade, spUpgrading) answer nullptr.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QWidget>

#include "wizard/installpages.h"

TXInstallFrame* CreateInstallPageFrame(TSetupPageID Page, TXInstallWizardEngine* Engine,
                                       QWidget* Parent);
