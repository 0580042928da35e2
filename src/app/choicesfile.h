//===- app/choicesfile.h - Answer files: the choices of one setup, saved and replayed -*- C++ -*-===//
//
// `Install --save-choices FILE` (the window or a tour) writes what the user chose once the
// installation has gone through; `Install --silent --choices FILE` replays it (a tour takes it as
// the pages' starting values), and a switch given on the command line wins over the file's line.
//
// The file is UTF-8 text, one "KEY = VALUE" a line (blanks around both are ignored); empty lines
// and lines whose first non-blank character is "#" are comments (a value is taken whole, so a
// folder may hold "#" or "="). Each key at most once, every key optional:
//
//   mode           typical | advanced
//   language       a language id: 9 English, 7 German, 1050 Croatian
//   components     the whole selection, component numbers separated by commas (empty: only
//                  what the setup requires); unlike --components, which adds to the defaults
//   folder         the install folder (absolute)
//   group          the Start-menu group
//   desktop-icons  yes | no
//   launch         yes | no: the Finish page's box that starts the program
//   open-link      yes | no: the Finish page's box that opens the product's page
//
// The finish boxes are recorded for the record: an unattended run starts nothing and opens
// nothing (the install log says so). A line that is not a comment and not "KEY = VALUE", an
// unknown key, a key given twice or a value out of its range refuses the whole file with
// "FILE:LINE: what is wrong; the fix" (an unknown key names the nearest known one).
//
// Threads: any. Failure: answers false with Error; nothing throws but std::bad_alloc.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wizard/choices.h"

struct TXSetupOptions;

struct TXRecordedChoices {
  std::optional<bool> Advanced;
  std::optional<int32_t> LanguageID;
  std::optional<std::vector<uint8_t>> Components;  // the whole selection, without 0
  std::optional<std::string> Folder;
  std::optional<std::string> Group;
  std::optional<bool> DesktopIcons;
  std::optional<bool> Launch;
  std::optional<bool> OpenLink;
};

// The file's text for Choices (every field given is written, with the format's comment first).
std::string FormatChoices(const TXRecordedChoices& Choices);
// Reads Text (Name: the file's name for messages) into *Out.
bool ParseChoices(const std::string& Text, const std::string& Name, TXRecordedChoices* Out,
                  std::string* Error);
// The file at Path, read (at most 64 KiB) and parsed.
bool LoadChoicesFile(const std::string& Path, TXRecordedChoices* Out, std::string* Error);
// Writes the file at Path whole (a temporary file beside it, renamed over it).
bool SaveChoicesFile(const std::string& Path, const TXRecordedChoices& Choices,
                     std::string* Error);

// Fills what Options' command line did not give from Choices: --advanced, --lang, the
// components (the file's whole selection, unless --components was given), --folder, --group,
// the desktop icons, and the finish boxes.
void MergeChoices(const TXRecordedChoices& Choices, TXSetupOptions& Options);

// The choices of Options as the engine takes them (TXInstallWizardEngine::RequestedChoices):
// what is given is applied, the rest keeps the setup's proposals.
TXChoiceRequest ChoicesOf(const TXSetupOptions& Options);
// Whether Options give any choice at all.
bool HasChoices(const TXSetupOptions& Options);
// What the window's run chose, from the engine's mode, InstallSession and the Finish page's
// boxes (Launch: the engine's LaunchApp; OpenLink).
TXRecordedChoices RecordedChoices(bool Typical, bool LaunchApp, bool OpenLink);
