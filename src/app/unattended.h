//===- app/unattended.h - The setup without a window: Install --silent -*- C++ -*-===//
//
// RunUnattended runs one setup as the window would, with nobody watching: the same engine, the
// same product settings (ApplyProductSettings) and the same download and installing workflows
// (wizard/workflow.h), driven by a host that shows their progress on standard error instead of
// pages. No QApplication is needed: the tasks hand their results over on the platform's message
// queue, which RunUnattended pumps itself.
//
//   language   --lang, else (after a self-update) the restart's -lg, else the language the
//              window starts with (the system's, else English)
//   mode       Typical, or Advanced with --advanced (the same choices; the download asks for
//              every package, as the window's Advanced mode does).
//   choices    in either mode, the option pages' choices come from the options, checked and
//              applied (wizard/choices.h) as soon as the packages are loaded, before anything
//              is installed; what is not given keeps the setup's proposal (the Typical value):
//                components  every application and its components of the run's language,
//                            plus --components N,N... (a number the setup does not have: 2)
//                folder      --folder DIR (made absolute), else the earlier installation's
//                            folder, else DefaultFolderName expanded (a refused one: 2)
//                group       --group NAME, else DefaultGroupName expanded
//                desktop     --desktop-icons / --no-desktop-icons, else as the script offers
//              (an answer file, --choices FILE, fills in what the command line leaves out,
//              its components as the whole selection: app/choicesfile.h; its Finish-page boxes
//              are only logged)
//   questions  TERVIK_ANSWERS first (as xinstall run takes them), then each question's default
//              button; never the terminal. A rename asks for a name only from TERVIK_ANSWERS.
//   progress   standard error: a bar on a terminal, otherwise plain lines (the working texts,
//              "download 40%", "install 70%"); a busy server's wait (net/busy.h) is a line of
//              its own, "Install: The server is busy; trying again in N seconds".
//   self-update  when the server offers a newer setup, the verified program replaces this one
//              (the engine's Restart) and is started with the restart switches and the options
//              (RestartSwitches: --silent and its choices); RunUnattended waits for it and
//              answers its exit code, so a caller that waits for Install waits for the install.
//   journal    a run of the product that was cut off is rolled back before the script runs
//              (the engine's RunInstallation).
//
// Exit codes (setupexit of app/options.h): 0 installed; 1 the installation failed (an item
// aborted it, a package does not load, the run cannot start, the new setup cannot start);
// 2 a wrong command line (an unknown language or component, a key file that cannot be read,
// a folder the rule refuses); 3 cancelled or declined (a running copy of the product that
// the answers did not let close, the server's message that ends the run); 4 the server cannot
// be reached or a download failed (a cut transfer is first tried again --retries times, 3 by
// default, each continuing where the last one ended; the first download that fails after its
// retries ends the run).
//
// The settings in effect and the outcome go to the install log (app/installlog.h) when the
// caller keeps one. Standard error says why a run ended once, in one line (a failed request
// or download by its cause and the fix, when it has one: net/netcause.h); what the workflows
// log on the way goes to the install log only. A run that did not install (and did not hand
// over to a new setup, which says its own) ends with the line "Install: the install log is
// LOGPATH" when LogPath is given.
//
// Threads: the main thread (the one that called InitMainThreadDispatch, or the first caller).
// It replaces the process's message-box and input-query hooks while it runs and restores them.
// Failure: every failure is an exit code with its reason on standard error; nothing throws.
//===----------------------------------------------------------------------===//
#pragma once

#include "app/options.h"

#include <string>

int RunUnattended(const TXSetupOptions& Options, const char* SetupVersion,
                  const std::string& LogPath = "");
