/*
 * Picks one of three fixed text tables and a matching QLocale from a language id, and formats
 * month titles, long dates and weekday names with that locale. Every public lookup goes through
 * LanguageFor first, so any raw id, including an unknown one, folds into German, Croatian or
 * English before a table or locale is chosen. The tables are constant data, and callers hold
 * references to them.
 */
#include "product/texts.h"

#include <QRegularExpression>

#include "locale/aplocale.h"

namespace calendar {

namespace {

// The strings are positional and fill the members of TTexts in declaration order, so every table
// must list them in exactly the header's order; a missing entry shifts all later texts and leaves
// the last members null.
const TTexts kEnglishTexts = {
    kEnglish,
    "Tervik Calendar",
    "Today",
    "Previous month",
    "Next month",
    "Note",
    "Write a note for this day\u2026",
    "Notes are saved as you type.",
    "Saving\u2026",
    "The note could not be saved: %1",
    "The notes cannot be opened: %1",
    "Version %1",
    "Arrow keys move the day, Page Up and Page Down the month, Home goes to today.",
    "&Help",
    "Check for &Updates\u2026",
    "Check for Updates &Daily",
    "Updates",
    "%1 %2 is available \u2014 %3 to download. Update now?",
    "Update Now",
    "Later",
    "%1 %2 is up to date.",
    "Looking for updates failed: %1",
    "This installation cannot look for updates: %1",
    "The update could not be started: %1",
};

const TTexts kGermanTexts = {
    kGerman,
    "Tervik Kalender",
    "Heute",
    "Vorheriger Monat",
    "N\u00e4chster Monat",
    "Notiz",
    "Notiz zu diesem Tag schreiben\u2026",
    "Notizen werden beim Schreiben gespeichert.",
    "Wird gespeichert\u2026",
    "Die Notiz konnte nicht gespeichert werden: %1",
    "Die Notizen k\u00f6nnen nicht ge\u00f6ffnet werden: %1",
    "Version %1",
    "Pfeiltasten wechseln den Tag, Bild auf und Bild ab den Monat, Pos1 springt zu heute.",
    "&Hilfe",
    "Nach &Aktualisierungen suchen\u2026",
    "&T\u00e4glich nach Aktualisierungen suchen",
    "Aktualisierungen",
    "%1 %2 ist verf\u00fcgbar \u2014 %3 herunterzuladen. Jetzt aktualisieren?",
    "Jetzt aktualisieren",
    "Sp\u00e4ter",
    "%1 %2 ist auf dem neuesten Stand.",
    "Die Suche nach Aktualisierungen ist fehlgeschlagen: %1",
    "Diese Installation kann nicht nach Aktualisierungen suchen: %1",
    "Die Aktualisierung konnte nicht gestartet werden: %1",
};

const TTexts kCroatianTexts = {
    kCroatian,
    "Tervik Calendar",
    "Danas",
    "Prethodni mjesec",
    "Sljede\u0107i mjesec",
    "Bilje\u0161ka",
    "Napi\u0161ite bilje\u0161ku za ovaj dan\u2026",
    "Bilje\u0161ke se spremaju dok pi\u0161ete.",
    "Spremanje\u2026",
    "Bilje\u0161ka se nije mogla spremiti: %1",
    "Bilje\u0161ke se ne mogu otvoriti: %1",
    "Verzija %1",
    "Strelice mijenjaju dan, Page Up i Page Down mjesec, Home vodi na danas.",
    "&Pomo\u0107",
    "Potra\u017ei &a\u017euriranja\u2026",
    "&Svakodnevno tra\u017ei a\u017euriranja",
    "A\u017euriranja",
    "Dostupan je %1 %2 \u2014 %3 za preuzimanje. A\u017eurirati sada?",
    "A\u017euriraj sada",
    "Kasnije",
    "%1 %2 je a\u017euran.",
    "Tra\u017eenje a\u017euriranja nije uspjelo: %1",
    "Ova instalacija ne mo\u017ee tra\u017eiti a\u017euriranja: %1",
    "A\u017euriranje se nije moglo pokrenuti: %1",
};

// Only the first QChar is upper-cased and the rest is kept as it is; an empty string is returned
// unchanged.
QString Capitalised(QString text) {
  if (!text.isEmpty()) text[0] = text[0].toUpper();
  return text;
}

}  // namespace

// The locale layer reduces the id to its ISO language code, so a regional variant of German or
// Croatian maps to the same language; every other code, or an id the layer does not know, gives
// English.
uint32_t LanguageFor(uint32_t LgID) {
  const std::string iso = TXAPLocale::IsoLanguage(LgID);
  if (iso == "de") return kGerman;
  if (iso == "hr") return kCroatian;
  return kEnglish;
}

uint32_t UserLanguage() {
  return LanguageFor(ReadUserLgID());
}

// Goes through LanguageFor so that, for example, a regional German id still finds the German
// table.
const TTexts& TextsFor(uint32_t LgID) {
  switch (LanguageFor(LgID)) {
    case kGerman:
      return kGermanTexts;
    case kCroatian:
      return kCroatianTexts;
    default:
      return kEnglishTexts;
  }
}

// The country is fixed for each language, so date formats follow that country and not the user's
// region.
QLocale LocaleFor(uint32_t LgID) {
  switch (LanguageFor(LgID)) {
    case kGerman:
      return QLocale(QLocale::German, QLocale::Germany);
    case kCroatian:
      return QLocale(QLocale::Croatian, QLocale::Croatia);
    default:
      return QLocale(QLocale::English, QLocale::UnitedStates);
  }
}

// The standalone month name is the form used on its own, not the one used inside a date. It is
// capitalised because some locales write month names in lower case.
QString MonthTitle(const QLocale& Locale, QDate Month) {
  return Capitalised(Locale.standaloneMonthName(Month.month(), QLocale::LongFormat)) + ' ' +
         QString::number(Month.year());
}

QString LongDate(const QLocale& Locale, QDate Day) {
  // The locale's long format less its weekday field (and the separator after it).
  QString format = Locale.dateFormat(QLocale::LongFormat);
  // Removes "dddd" together with an optional following comma or period and any blanks after it;
  // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy". The trimmed call removes blanks left at either
  // end.
  format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
  return Locale.toString(Day, format.trimmed());
}

// dayOfWeek numbers Monday as 1, the same numbering that QLocale::dayName takes.
QString WeekdayName(const QLocale& Locale, QDate Day) {
  return Capitalised(Locale.dayName(Day.dayOfWeek(), QLocale::LongFormat));
}

}  // namespace calendar
