//===- locale/aplocale.h - Language ids, locale names, the user's language -*- C++ -*-===//
//
// Languages are identified by Windows language ids (LgID: 32-bit unsigned; 9 English, 7 German,
// 1050 Croatian). The names of a language come from ICU: the id is taken as a Windows locale id,
// mapped to an ICU locale (uloc_getLocaleForLCID), and asked for its ISO 639 language, its
// ISO 3166 country (for a language-only id such as 9, the likely country: "US"), and its
// language name in English and in the language itself.
//
// The user's language is the POSIX locale of the process as its environment gives it: the first
// non-empty of LC_ALL, LC_MESSAGES, LANG; mapped to a language id with ICU (uloc_getLCID).
// "C", "POSIX", no setting at all and names ICU does not know give 9 (English).
//
// TXAPLocale           the program-wide locale service (APLocale()): the user's language, read
//                      once in Initialize, and one shared item per language id asked for.
// TXLocaleIDStringList a string list of language ids in decimal, with a published DefaultLgID.
//
// Owner: the application creates one TXAPLocale at start-up and frees it at its end.
// Threads: TXAPLocale and the string list belong to the main thread; the free functions and the
// static name functions may be called from any thread (they read the environment, which must not
// be changed meanwhile). Failure: an id without locale information gives empty names; nothing
// throws but LgIDAt with a bad index (EArgumentOutOfRange) and allocation.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/datetime.h"
#include "framework/persistent.h"

// The text form of a language id (FormatLgID).
enum TXLocaleFormat : uint8_t {
  lgfID,            // four or more upper-case hexadecimal digits: "041A"
  lgfIso,           // ISO 639 language: "hr"
  lgfIsoLgCountry,  // ISO language, hyphen, ISO country: "hr-HR"
  lgfEng,           // the language's English name: "Croatian"
  lgfNative,        // the language's own name: "hrvatski"
};
X_ENUM(TXLocaleFormat, "lgfID", "lgfIso", "lgfIsoLgCountry", "lgfEng", "lgfNative");

// English, the language of "C", of unknown locales and of unparsable id lines.
constexpr uint32_t kEnglishLgID = 9;

// The POSIX locale name that governs the process's messages: the first non-empty value of
// LC_ALL, LC_MESSAGES and LANG, read now; empty when none is set.
std::string UserPosixLocale();

// The language id of a POSIX locale name "language[_territory][.codeset][@modifier]":
// "hr_HR.UTF-8" gives 0x041A, "sr_RS@latin" 0x241A, "de" 7. 9 for "C", "POSIX" (with or without a
// codeset), an empty name and names ICU has no language id for.
uint16_t LgIDFromPosixLocale(std::string_view name);

// The user's language id from the environment as it is now (LgIDFromPosixLocale of
// UserPosixLocale). Every call reads afresh.
uint16_t ReadUserLgID();

class TXAPLocale : public TXInitializableObject {
  X_CLASS(TXAPLocale, TXInitializableObject)
 public:
  using TItems = TXLocalizedCollection<TXLocalizedCollectionItem>;

  TXAPLocale();  // becomes the program-wide instance
  ~TXAPLocale() override;
  void Init() override;        // creates Items
  void Initialize() override;  // reads the user's language (ReadUserLgID)

  // The user's language id, as read when the object was initialised, and its low byte.
  uint16_t UserLgID() const { return userLgID_; }
  uint16_t UserPrimaryLgID() const { return userPrimaryLgID_; }
  std::string UserLgCode() const;              // UserLgID, four lower-case hex digits: "041a"
  std::string UserPrimaryLgCode() const;       // UserPrimaryLgID, the same way: "001a"
  std::string UserIsoLanguageCountry() const;  // IsoLanguageCountry(UserLgID): "hr-HR"

  // The shared items, one per language id asked for through ItemFor; they live as long as this
  // object. ItemFor answers the item with that LgID, created and added on the first request.
  TItems* Items() const { return items_.get(); }
  TXLocalizedCollectionItem* ItemFor(uint32_t LgID);

  // The low and the high byte of the 16-bit id (bits above 15 are ignored).
  static void SplitLgID(uint32_t LgID, uint8_t& Low, uint8_t& High);

  // Locale information of the id taken as a Windows locale id; empty when there is none.
  static std::string IsoLanguage(uint32_t LgID);      // ISO 639: "de"
  static std::string EnglishLanguage(uint32_t LgID);  // "German"
  static std::string NativeLanguage(uint32_t LgID);   // "Deutsch"
  static std::string IsoCountry(uint32_t LgID);       // ISO 3166: "DE"
  // IsoLanguage "-" IsoCountry: "de-DE"; empty when the id has no language.
  static std::string IsoLanguageCountry(uint32_t LgID);

  // The id as text in a format. Id 0 is the neutral language: "0000", "00", "00-00", "Neutral",
  // "Neutral". Other ids: hexadecimal digits, or the name functions above.
  static std::string FormatLgID(uint32_t LgID, TXLocaleFormat Format);

 private:
  uint16_t userLgID_ = kEnglishLgID;
  uint16_t userPrimaryLgID_ = kEnglishLgID;
  TXOwn<TItems> items_;
};

// The program-wide locale service: the TXAPLocale constructed last and not yet freed, or nullptr.
TXAPLocale* APLocale();

// Language ids, one a line in decimal (a preferred-languages list), and a default id.
class TXLocaleIDStringList : public TStringList {
  X_CLASS(TXLocaleIDStringList, TStringList)
 public:
  // The line at Index as a language id; 9 when it is not a decimal number of 32 bits.
  // EArgumentOutOfRange for an index outside 0..Count-1.
  uint32_t LgIDAt(int Index) const;

  // Published "DefaultLgID", 9 at creation. Setting it fires the list's change event (OnChange,
  // deferred like any change while an update is open).
  uint32_t GetDefaultLgID() const { return defaultLgID_; }
  void SetDefaultLgID(uint32_t Value);

  // From another id list: its lines and its DefaultLgID; from other string lists: the lines.
  bool AssignFrom(TObject* Source) override;

 private:
  uint32_t defaultLgID_ = kEnglishLgID;
};

// A local date-time in the default date and time format of the user's locale (medium date, short
// time); "YYYY-MM-DD hh:mm:ss" when the locale data cannot format it.
std::string FormatLocalDateTime(TDateTime Value);
