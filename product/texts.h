//===- product/texts.h - The words of Tervik Calendar in its three languages -*- C++ -*-===//
//
// The program speaks English (language id 9), German (7) and Croatian (1050), following the
// user's language (LC_ALL, LC_MESSAGES, LANG as the locale layer reads them); any other
// language gets English. Dates, month and weekday names come from the QLocale of the language.
//
// Threads: any (constant data). Failure: none.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

#include <cstdint>

namespace calendar {

inline constexpr uint32_t kEnglish = 9;
inline constexpr uint32_t kGerman = 7;
inline constexpr uint32_t kCroatian = 1050;

struct TTexts {
  uint32_t LgID;
  const char* Title;        // the window's title
  const char* Today;        // the Today button
  const char* PrevMonth;    // tool tips of the month buttons
  const char* NextMonth;
  const char* NoteCaption;  // above the note editor
  const char* Placeholder;  // the empty note editor
  const char* AutoSaved;    // status line while all is saved
  const char* Saving;       // status line while a change waits to be saved
  const char* SaveFailed;   // %1: the reason
  const char* OpenFailed;   // %1: the reason
  const char* Version;      // %1: the version
  const char* KeysHint;     // the month view's tool tip
  // Updates (the Help menu; %1 the product's title, %2 a version, %3 the download's size).
  const char* HelpMenu;
  const char* CheckUpdates;    // the menu entry that looks for an update now
  const char* CheckDaily;      // the checkable entry: look once a day at start
  const char* UpdatesCaption;  // the title of the update messages
  const char* UpdateOffered;   // %1 %2 %3: "Tervik Calendar 1.1 is available — 1.2 MB ..."
  const char* UpdateNow;       // the offer's buttons
  const char* Later;
  const char* UpToDate;     // %1 %2
  const char* CheckFailed;  // %1: the reason
  const char* NoSetup;      // %1: the reason
  const char* StartFailed;  // %1: the reason
};

// The program's language for a language id: 7 and ids of German give German, ids of
// Croatian give Croatian, everything else English. UserLanguage reads the environment.
uint32_t LanguageFor(uint32_t LgID);
uint32_t UserLanguage();

const TTexts& TextsFor(uint32_t LgID);
QLocale LocaleFor(uint32_t LgID);

// "Dezember 2026", "Prosinac 2026": the month's own name with a capital first letter.
QString MonthTitle(const QLocale& Locale, QDate Month);
// The long date without the weekday: "13. Dezember 2026", "December 13, 2026".
QString LongDate(const QLocale& Locale, QDate Day);
// The weekday's name with a capital first letter: "Sonntag", "Nedjelja".
QString WeekdayName(const QLocale& Locale, QDate Day);

}  // namespace calendar
