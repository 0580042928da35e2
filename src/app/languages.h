//===- app/languages.h - The language files embedded in the program -*- C++ -*-===//
//
// The program carries three language files, compiled from resources/lang by xlgc at build time
// and embedded as byte arrays: English, Deutsch, Hrvatski (AppID 111, AppVer 510).
//
// AddEmbeddedLanguages creates one stream box per file, owned by Owner and named "enLgStream",
// "deLgStream" and "hrLgStream" (data class ".xlg", version "0.0.0.0", stored uncompressed), and
// hands their streams to the wizard's AddLanguage in that order. The boxes keep the streams the
// wizard's headers point at, so Owner must outlive the wizard's use of them.
//
// StartLanguageIndex finds the language a setup starts in (below).
//
// Threads: main thread (the boxes are components). Failure: a file the wizard refuses is skipped
// (AddLanguage); the answer counts the files added.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class TComponent;
class TXAppWizard;

inline constexpr uint32_t kSetupAppID = 111;
inline constexpr uint32_t kSetupAppVer = 510;

struct TXEmbeddedFile {
  const char* Name;  // the stream box's name: "enLgStream"
  const uint8_t* Data;
  size_t Size;
};

// The embedded files in the order English, Deutsch, Hrvatski.
std::span<const TXEmbeddedFile> EmbeddedLanguageFiles();

int AddEmbeddedLanguages(TXAppWizard& Wizard, TComponent* Owner);

// The one lookup of the language a setup starts in, for the window, the unattended mode and the
// tools: the index among the wizard's shown languages of the one with the id LgID, else of the
// first with the same primary language (1031 finds German, 7); 0 (the first shown: the
// system's language, else English) for LgID 0; -1 when none is offered.
int StartLanguageIndex(const TXAppWizard& Wizard, uint32_t LgID);
