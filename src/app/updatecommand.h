//===- app/updatecommand.h - Install --check-update and Install --silent --update -*- C++ -*-===//
//
// The unattended mode's update commands, over the update step of wizard/update.h:
//
//   --check-update   asks the server (the description and the signed manifest, nothing else)
//                    and prints to standard output, one "name: value" a line:
//                      installed: 1.0
//                      offered: 1.1                      (only when newer than installed)
//                      download: 1234567 bytes (1.2 MB)  (only when offered)
//                    exit 0 up to date, 10 an update is offered (setupexit::UpdateOffered),
//                    1 the product is not installed, 4 the server or the release failed.
//   --update         with --silent: when an update is offered, says "Updating TITLE 1.0 to 1.1
//                    - 1.2 MB to download" and runs it (plan -> fetch -> run: only the files that
//                    changed are fetched, as patches or ranges, falling back to whole packages);
//                    exit 0 updated or up to date, else as Install --silent.
//
// Threads: the main thread. Failure: an exit code, the reason on standard error (Why).
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "app/options.h"

class TXInstallWizardEngine;
class TXConsoleProgress;

int RunUpdateCommand(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                     TXConsoleProgress& Progress, std::string& Why);
