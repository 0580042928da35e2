//===- app/offline.h - Install --layout DIR and Install --from DIR -*- C++ -*-===//
//
// RunLayout is the whole of `Install --layout DIR`: the product settings as an install would
// take them (the server, the trusted keys, whether files signed one by one are allowed), then
// MakeOfflineCopy (wizard/layout.h). Standard error shows each step, one line each ("Install
// --layout: calendar.pkg 1.2 MiB"), and ends with the summary: the files, their bytes and the
// folder. Exit codes (setupexit): 0 the copy is complete and verified; 2 a wrong command line
// (a key file that cannot be read, a folder that is not new or empty); 4 the server or a
// download failed, or what it served was refused (a signature, a rule of the release, an offered
// setup that is not newer); 1 a file of the copy cannot be written.
//
// UseOfflineCopyOf is --from DIR at start-up: it opens the copy (net/source.h), makes the
// transport read from it for the rest of the run (no connection is ever made) and makes
// Options.FromDir absolute, so that a setup restarted by a self-update finds the copy too. A
// folder that is no copy is a wrong command line.
//
// CheckOfflineCopyOf is the first thing a setup with --from does once its log is open: the whole
// copy is verified as an online install verifies what it downloads (CheckOfflineCopy of
// wizard/layout.h), so a copy with any file altered is refused before anything is installed,
// also a file this run would not have read. It answers 0, or the exit code with the reason
// printed to standard error ("Install: the offline copy DIR is refused: ..." naming the file):
// 4 for a refusal, 2 for keys that cannot be read.
//
// Threads: main thread, before any transfer. Failure: exit codes and reasons; nothing throws.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>

#include "app/options.h"

int RunLayout(const TXSetupOptions& Options, const char* SetupVersion);

// False with the reason when Options.FromDir is no offline copy; true (doing nothing) without
// --from.
bool UseOfflineCopyOf(TXSetupOptions& Options, std::string* Error);

// 0 without --from or when the copy is sound; else the exit code, with *Text the reason.
int CheckOfflineCopyOf(const TXSetupOptions& Options, const char* SetupVersion,
                       std::string* Text);
