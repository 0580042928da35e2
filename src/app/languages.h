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
