//===- app/setupcopy.h - The setup keeps a copy of itself for the product -*- C++ -*-===//
//
// KeepSetupForProduct runs after an installation or update that went through (the window, the
// unattended mode, the update window): it copies the setup program that the user started
// (platform::SetupProgramFile: the one file when running as one, else this program) into the
// product's kept-setup folder (platform/keptsetup.h), with copies of the key files given with
// --trust-key, and records the program and the arguments it must be given again (--server,
// --trust-key with the kept copies, --all-users) in the release memory. The product runs that
// copy for Install --check-update and Install --update.
//
// The folder is made 0700 below ProgramDataFolder() and checked from "/" down before anything
// is written (OpenTrustedFolder); each file is kept in one step (a temporary name, then a
// rename), as a second name of the same file (a hard link: the setup program replaces itself by
// a rename, never by writing into its file) where the file system allows it and only the owner
// may write the file, else as a copy (CopyFileReplacing, mode 0755). A product that starts the
// kept setup meanwhile runs the old or the new one, never half of one. The setup that runs from
// the kept file itself (the product's update) leaves it as it is.
//
// Threads: main thread. Failure: false with the reason in *Why (the installation stays done;
// the caller logs it). Nothing throws.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "app/options.h"

class TXInstallWizardEngine;

// Product is the setup's application id (the engine's AppId). Program is the file to keep
// ("" for platform::SetupProgramFile()).
bool KeepSetupForProduct(const std::string& Product, const TXSetupOptions& Options,
                         std::string* Why, const std::string& Program = "");

// When Engine's last run went through: KeepSetupForProduct for the engine's product, the outcome
// written to the install log. The window, the unattended mode and the update window call it.
void KeepSetupAfterInstall(const TXInstallWizardEngine& Engine, const TXSetupOptions& Options);
