// The locale service: language id formats and names, the user's language from the POSIX
// locale variables, the shared items, and the list of language ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "locale/aplocale.h"

namespace {

// A language-only id: only the low byte is set, so no sublanguage is given, unlike kGermanDE,
// where 1031 = 0x0407 carries sublanguage 0x04 in the high byte.
constexpr uint32_t kGerman = 7;
constexpr uint32_t kEnglishUS = 1033;      // 0x0409
constexpr uint32_t kGermanDE = 1031;       // 0x0407
constexpr uint32_t kCroatian = 1050;       // 0x041A
constexpr uint32_t kUnknownLgID = 0x0FFF;  // no Windows locale has this language

// ---------------------------------------------------------------------------------------------
// FormatLgID: every format for each id.

struct FormatCase {
  // The test reads Expected[format], so the five strings must follow the enum order lgfID, lgfIso,
  // lgfIsoLgCountry, lgfEng, lgfNative. That order only works if those values convert to indices 0
  // to 4.
  uint32_t LgID;
  const char* Expected[5];  // indexed by TXLocaleFormat
};

// gtest finds this overload by argument-dependent lookup. A failing case is then reported by its
// id instead of a raw dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "LgID " << c.LgID;
}

class FormatLgIDTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatLgIDTest, AnswersEveryFormat) {
  const FormatCase& c = GetParam();
  // All five formats are checked in one test per id. The SCOPED_TRACE of the format's enum name
  // tells which of them failed.
  for (TXLocaleFormat format : {lgfID, lgfIso, lgfIsoLgCountry, lgfEng, lgfNative}) {
    SCOPED_TRACE(TXEnumTraits<TXLocaleFormat>::Info().NameOf(format));
    EXPECT_EQ(TXAPLocale::FormatLgID(c.LgID, format), c.Expected[format]);
  }
}

// In lgfID, ids are zero-padded to four uppercase hexadecimal digits (9 gives "0009", 1050 gives
// "041A"). Longer ids keep all their digits (0x10407 gives "10407"). A language-only id such as 7
// still gets a country: "de-DE".
INSTANTIATE_TEST_SUITE_P(
    Ids, FormatLgIDTest,
    ::testing::Values(
        // Expected: lgfID, lgfIso, lgfIsoLgCountry, lgfEng, lgfNative.
        FormatCase{kEnglishLgID, {"0009", "en", "en-US", "English", "English"}},
        FormatCase{kGerman, {"0007", "de", "de-DE", "German", "Deutsch"}},
        FormatCase{kEnglishUS, {"0409", "en", "en-US", "English", "English"}},
        FormatCase{kGermanDE, {"0407", "de", "de-DE", "German", "Deutsch"}},
        FormatCase{kCroatian, {"041A", "hr", "hr-HR", "Croatian", "hrvatski"}},
        FormatCase{0, {"0000", "00", "00-00", "Neutral", "Neutral"}},
        // A sort id above the 16 bits: all hexadecimal digits, the names of the language.
        FormatCase{0x10407, {"10407", "de", "de-DE", "German", "Deutsch"}},
        // No locale information: the hexadecimal form only.
        FormatCase{kUnknownLgID, {"0FFF", "", "", "", ""}}));

// ---------------------------------------------------------------------------------------------
// The name functions and SplitLgID.

struct NameCase {
  uint32_t LgID;
  const char* Iso;
  const char* Country;
  const char* IsoLanguageCountry;
  const char* English;
  // This is empty when the locale tables give no native name, even if the other names exist. In
  // every case the pair is IsoLanguageCountry = Iso + "-" + Country.
  const char* Native;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << "LgID " << c.LgID;
}

class LanguageNamesTest : public ::testing::TestWithParam<NameCase> {};

// Each name function is called on its own, so a failure points at the one function whose table
// lookup differs.
TEST_P(LanguageNamesTest, ComeFromTheLocaleTables) {
  const NameCase& c = GetParam();
  EXPECT_EQ(TXAPLocale::IsoLanguage(c.LgID), c.Iso);
  EXPECT_EQ(TXAPLocale::IsoCountry(c.LgID), c.Country);
  EXPECT_EQ(TXAPLocale::IsoLanguageCountry(c.LgID), c.IsoLanguageCountry);
  EXPECT_EQ(TXAPLocale::EnglishLanguage(c.LgID), c.English);
  EXPECT_EQ(TXAPLocale::NativeLanguage(c.LgID), c.Native);
}

// 0x101A, 0x241A and 0x281A share low byte 0x1A with 0x041A, yet give other countries, languages
// or scripts. The names therefore depend on the whole id, not only the primary language.
INSTANTIATE_TEST_SUITE_P(
    Ids, LanguageNamesTest,
    ::testing::Values(
        // Language-only ids get the country the language most likely goes with.
        NameCase{kEnglishLgID, "en", "US", "en-US", "English", "English"},
        NameCase{kGerman, "de", "DE", "de-DE", "German", "Deutsch"},
        NameCase{kCroatian, "hr", "HR", "hr-HR", "Croatian", "hrvatski"},
        NameCase{0x101A, "hr", "BA", "hr-BA", "Croatian", "hrvatski"},  // Croatian (Bosnia)
        NameCase{0x241A, "sr", "RS", "sr-RS", "Serbian", "srpski"},     // Serbian (Latin)
        NameCase{0x281A, "sr", "RS", "sr-RS", "Serbian", "српски"},     // Serbian (Cyrillic)
        // ICU has no name of Latin in Latin.
        NameCase{0x0076, "la", "VA", "la-VA", "Latin", ""},
        // The neutral id and ids without locale information have no names.
        NameCase{0, "", "", "", "", ""}, NameCase{0x0400, "", "", "", "", ""},
        NameCase{kUnknownLgID, "", "", "", "", ""}));

// The low byte is bits 0 to 7 and the high byte bits 8 to 15. Anything above is dropped, as
// 0x12340C1A shows: it gives 0x1A and 0x0C, and 0x1234 is lost.
TEST(SplitLgID, AnswersTheLowAndTheHighByte) {
  struct Case {
    uint32_t LgID;
    uint8_t Low, High;
  };
  for (const Case& c :
       {Case{kEnglishLgID, 0x09, 0x00}, Case{kGermanDE, 0x07, 0x04}, Case{kCroatian, 0x1A, 0x04},
        Case{0xFFFF, 0xFF, 0xFF}, Case{0x12340C1A, 0x1A, 0x0C}}) {
    SCOPED_TRACE(c.LgID);
    // Both outputs start at 0xEE, which no case expects. A SplitLgID that left an output unwritten
    // would then fail rather than pass by chance.
    uint8_t low = 0xEE, high = 0xEE;
    TXAPLocale::SplitLgID(c.LgID, low, high);
    EXPECT_EQ(low, c.Low);
    EXPECT_EQ(high, c.High);
  }
}

// ---------------------------------------------------------------------------------------------
// The user's language.

// Sets LC_ALL, LC_MESSAGES and LANG for one test (nullopt unsets) and restores them afterwards.
class LocaleEnvironment {
 public:
  // The destructor restores by position, so this order must match the order in which the
  // constructor pushes values into saved_.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

  // An unset variable is stored as nullopt, not as an empty string. The destructor can then unset
  // it again, because an empty value and an absent one are different cases for the user-language
  // lookup.
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Variables that were absent when the object was built are unset again. Later tests then see the
  // environment the process started with.
  ~LocaleEnvironment() {
    for (size_t i = 0; i < saved_.size(); ++i) Put(kNames[i], saved_[i]);
  }
  // Copying is deleted because each copy's destructor would restore the snapshot, and a copy dying
  // early would undo the values a test had just set.
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

  // All three variables are written on every call. This keeps a value from one case out of the
  // next, which sets only some of them.
  void Set(std::optional<std::string> lcAll, std::optional<std::string> lcMessages,
           std::optional<std::string> lang) {
    Put("LC_ALL", lcAll);
    Put("LC_MESSAGES", lcMessages);
    Put("LANG", lang);
  }

 private:
  // POSIX setenv with overwrite 1 replaces any existing value; unsetenv removes the variable
  // altogether.
  static void Put(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::vector<std::optional<std::string>> saved_;
};

// A name is language, optional _COUNTRY, optional .codeset and optional @modifier. The codeset
// never changes the id, and a modifier changes it only when it names a script or a variant. C,
// POSIX, the empty name, unknown names and "../../etc" all fall back to kEnglishLgID.
TEST(LgIDFromPosixLocale, MapsLocaleNamesToLanguageIds) {
  struct Case {
    const char* Name;
    uint16_t LgID;
  };
  for (const Case& c : {
           Case{"hr_HR.UTF-8", 0x041A},
           Case{"hr_HR", 0x041A},
           Case{"en_US.UTF-8", 0x0409},
           Case{"de_DE.ISO-8859-15@euro", 0x0407},  // a modifier that is no script
           Case{"de_AT.UTF-8", 0x0C07},
           Case{"de", 0x0007},                    // a language alone: the neutral id
           Case{"sr_RS.UTF-8@latin", 0x241A},     // a script modifier: Serbian (Latin)
           Case{"sr_RS.UTF-8", 0x7C1A},           // no script: ICU's neutral Serbian
           Case{"ca_ES.UTF-8@valencia", 0x0803},  // another modifier: a variant
           Case{"zh_TW.UTF-8", 0x0404},
           Case{"C", kEnglishLgID},
           Case{"C.UTF-8", kEnglishLgID},
           Case{"POSIX", kEnglishLgID},
           Case{"", kEnglishLgID},
           Case{"xx_YY.UTF-8", kEnglishLgID},          // unknown to the locale tables
           Case{"hr_HR@collation=phonebook", 0x041A},  // not a modifier: ignored
           Case{"../../etc", kEnglishLgID},
       }) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(LgIDFromPosixLocale(c.Name), c.LgID);
  }
}

// The first variable that is set and non-empty wins, in the order LC_ALL, LC_MESSAGES, LANG. Its
// value is used even when it is C or POSIX, which then gives English instead of falling through to
// LANG. With none set, the locale name is empty and the id is kEnglishLgID.
TEST(UserLanguage, ComesFromTheFirstSetLocaleVariable) {
  using S = std::optional<std::string>;
  struct Case {
    const char* What;
    S LcAll, LcMessages, Lang;
    const char* PosixLocale;
    uint16_t LgID;
  };
  const S none;
  // One snapshot serves every case; the environment is restored only when the test ends.
  LocaleEnvironment env;
  for (const Case& c : {
           Case{"nothing set", none, none, none, "", kEnglishLgID},
           Case{"LANG alone", none, none, "hr_HR.UTF-8", "hr_HR.UTF-8", 0x041A},
           Case{"LC_MESSAGES over LANG", none, "de_DE.UTF-8", "hr_HR.UTF-8", "de_DE.UTF-8", 0x0407},
           Case{"LC_ALL over both", "en_US.UTF-8", "de_DE.UTF-8", "hr_HR.UTF-8", "en_US.UTF-8",
                0x0409},
           Case{"empty LC_ALL counts as unset", "", "de_DE.UTF-8", "hr_HR.UTF-8", "de_DE.UTF-8",
                0x0407},
           Case{"empty LC_ALL and LC_MESSAGES", "", "", "hr_HR.UTF-8", "hr_HR.UTF-8", 0x041A},
           Case{"C in LC_ALL wins over LANG", "C", none, "hr_HR.UTF-8", "C", kEnglishLgID},
           Case{"POSIX in LC_MESSAGES", none, "POSIX", "de_DE.UTF-8", "POSIX", kEnglishLgID},
           Case{"unknown in LANG", none, none, "xx_YY.UTF-8", "xx_YY.UTF-8", kEnglishLgID},
       }) {
    SCOPED_TRACE(c.What);
    env.Set(c.LcAll, c.LcMessages, c.Lang);
    EXPECT_EQ(UserPosixLocale(), c.PosixLocale);
    // ReadUserLgID agrees with LgIDFromPosixLocale applied to the name in each case: for example,
    // hr_HR.UTF-8 gives 0x041A in both tests.
    EXPECT_EQ(ReadUserLgID(), c.LgID);
  }
}

// The instance reads the environment while it is being constructed, so the variables must be set
// before New is called.
TEST(UserLanguage, IsReadWhenTheServiceIsInitialised) {
  LocaleEnvironment env;
  env.Set(std::nullopt, std::nullopt, "hr_HR.UTF-8");
  TXOwn<TXAPLocale> locale = New<TXAPLocale>();
  EXPECT_EQ(locale->UserLgID(), 0x041A);
  // The primary id keeps only the low byte: 0x041A becomes 0x001A.
  EXPECT_EQ(locale->UserPrimaryLgID(), 0x001A);
  // These codes are four lowercase hexadecimal digits ("041a"), unlike FormatLgID's uppercase
  // "041A".
  EXPECT_EQ(locale->UserLgCode(), "041a");
  EXPECT_EQ(locale->UserPrimaryLgCode(), "001a");
  EXPECT_EQ(locale->UserIsoLanguageCountry(), "hr-HR");

  // A later change is not seen by this instance; a new one reads it.
  env.Set(std::nullopt, std::nullopt, "de_AT.UTF-8");
  // LANG has changed, but this instance still answers 0x041A, the value it read when it was
  // constructed.
  EXPECT_EQ(locale->UserLgID(), 0x041A);
  TXOwn<TXAPLocale> later = New<TXAPLocale>();
  EXPECT_EQ(later->UserLgID(), 0x0C07);
  EXPECT_EQ(later->UserPrimaryLgID(), 0x0007);
  EXPECT_EQ(later->UserLgCode(), "0c07");
  EXPECT_EQ(later->UserPrimaryLgCode(), "0007");
  EXPECT_EQ(later->UserIsoLanguageCountry(), "de-AT");

  // LC_ALL=C wins over LANG=de_AT.UTF-8, so the id is 9. Its primary id is also 9, which is why
  // both codes read "0009".
  env.Set("C", std::nullopt, "de_AT.UTF-8");
  TXOwn<TXAPLocale> plain = New<TXAPLocale>();
  EXPECT_EQ(plain->UserLgID(), kEnglishLgID);
  EXPECT_EQ(plain->UserLgCode(), "0009");
  EXPECT_EQ(plain->UserPrimaryLgCode(), "0009");
  EXPECT_EQ(plain->UserIsoLanguageCountry(), "en-US");
}

// ---------------------------------------------------------------------------------------------
// The program-wide instance and its shared items.

TEST(APLocale, IsTheInstanceConstructedLastUntilItIsFreed) {
  // This expects that no other test leaves an instance alive; otherwise the first check fails.
  EXPECT_EQ(APLocale(), nullptr);
  TXOwn<TXAPLocale> first = New<TXAPLocale>();
  EXPECT_EQ(APLocale(), first.get());
  // Freeing the instance clears the program-wide pointer, so APLocale never points at a freed
  // object.
  first.reset();
  EXPECT_EQ(APLocale(), nullptr);
}

// ItemFor makes an item on the first request for an id and returns that same item afterwards.
// Three calls for two ids therefore leave a Count of 2.
TEST(APLocale, ItemForSharesOneItemPerLanguageId) {
  TXOwn<TXAPLocale> locale = New<TXAPLocale>();
  ASSERT_NE(locale->Items(), nullptr);
  EXPECT_EQ(locale->Items()->Count(), 0);

  TXLocalizedCollectionItem* croatian = locale->ItemFor(kCroatian);
  TXLocalizedCollectionItem* german = locale->ItemFor(kGerman);
  ASSERT_NE(croatian, nullptr);
  ASSERT_NE(german, nullptr);
  EXPECT_NE(croatian, german);
  EXPECT_EQ(croatian->GetLgID(), kCroatian);
  EXPECT_EQ(german->GetLgID(), kGerman);
  EXPECT_EQ(locale->ItemFor(kCroatian), croatian);
  EXPECT_EQ(locale->Items()->Count(), 2);
  // The items live in the locale's own collection, so they belong to it and not to the caller.
  EXPECT_EQ(croatian->Collection(), locale->Items());
}

// ---------------------------------------------------------------------------------------------
// TXLocaleIDStringList.

TEST(LocaleIDStringList, DefaultLgIDIsAPublishedNineAtCreation) {
  TXOwn<TXLocaleIDStringList> list = New<TXLocaleIDStringList>();
  EXPECT_EQ(list->GetDefaultLgID(), kEnglishLgID);
  // The published property and the getter must give the same value.
  EXPECT_EQ(GetOrdProp(list.get(), "DefaultLgID"), kEnglishLgID);
  const TXPropInfo& info = GetPropInfo(list.get(), "DefaultLgID");
  EXPECT_EQ(info.Kind, TXPropKind::pkInteger);
  EXPECT_TRUE(info.Unsigned);
  // IsDefault is true while the value is 9 and false after 1050 is set, so streaming can leave out
  // only the unchanged value.
  EXPECT_TRUE(info.IsDefault(list.get()));

  SetOrdProp(list.get(), "DefaultLgID", kCroatian);
  EXPECT_EQ(list->GetDefaultLgID(), kCroatian);
  EXPECT_FALSE(info.IsDefault(list.get()));

  // Created by class name, as stored formats do.
  TXOwn<TObject> byName(CreateObject("TXLocaleIDStringList"));
  // dynamic_cast fails unless the class registered under this name really is TXLocaleIDStringList.
  auto* created = dynamic_cast<TXLocaleIDStringList*>(byName.get());
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->GetDefaultLgID(), kEnglishLgID);
}

TEST(LocaleIDStringList, SettingDefaultLgIDFiresTheChangeEvent) {
  TXOwn<TXLocaleIDStringList> list = New<TXLocaleIDStringList>();
  std::vector<std::pair<TObject*, uint32_t>> events;  // sender, DefaultLgID when fired
  // The handler stores the value seen at the moment the event fires. This shows the new id is
  // already in place when OnChange runs.
  list->OnChange = [&](TObject* sender) {
    events.emplace_back(sender, static_cast<TXLocaleIDStringList*>(sender)->GetDefaultLgID());
  };

  list->SetDefaultLgID(kGerman);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, list.get());
  EXPECT_EQ(events[0].second, kGerman);

  SetOrdProp(list.get(), "DefaultLgID", kCroatian);  // through the published property
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, kCroatian);

  // Inside an update the event waits for its end, as for any other change of the list.
  list->BeginUpdate();
  // Inside BeginUpdate/EndUpdate, the id change and the Add produce a single event at EndUpdate.
  // That event sees the last id set, 9.
  list->SetDefaultLgID(kEnglishLgID);
  list->Add("1050");
  EXPECT_EQ(events.size(), 2u);
  list->EndUpdate();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].second, kEnglishLgID);
}

// A line must hold a whole decimal number from 0 to 4294967295, with surrounding spaces allowed.
// Hexadecimal, signs, trailing text, empty lines and overflow all give 9.
TEST(LocaleIDStringList, LgIDAtReadsDecimalLinesAndFallsBackToNine) {
  struct Case {
    const char* Line;
    uint32_t LgID;
  };
  const std::vector<Case> cases = {{"1050", kCroatian},          {"7", kGerman},
                                   {" 1031 ", kGermanDE},        {"0", 0},
                                   {"4294967295", 0xFFFFFFFF},   {"x", kEnglishLgID},
                                   {"", kEnglishLgID},           {"-7", kEnglishLgID},
                                   {"4294967296", kEnglishLgID}, {"041A", kEnglishLgID},
                                   {"10x", kEnglishLgID}};
  TXOwn<TXLocaleIDStringList> list = New<TXLocaleIDStringList>();
  // The default is set to 7 so that a fallback taken from the default would show up as 7, not as
  // 9.
  list->SetDefaultLgID(kGerman);  // the fallback is 9, not the list's default
  for (const Case& c : cases) list->Add(c.Line);
  // The list starts empty and gets the lines in case order, so index i matches cases[i].
  for (int i = 0; i < list->Count(); ++i) {
    SCOPED_TRACE(cases[static_cast<size_t>(i)].Line);
    EXPECT_EQ(list->LgIDAt(i), cases[static_cast<size_t>(i)].LgID);
  }
  // Both ends are checked: -1 and Count() are the first indices past the valid range.
  EXPECT_THROW(list->LgIDAt(-1), EArgumentOutOfRange);
  EXPECT_THROW(list->LgIDAt(list->Count()), EArgumentOutOfRange);
}

// Assigning from another TXLocaleIDStringList copies the lines and DefaultLgID. Assigning from a
// plain TStringList replaces only the lines and keeps the earlier 1050.
TEST(LocaleIDStringList, AssignCopiesLinesAndDefaultLgID) {
  TXOwn<TXLocaleIDStringList> source = New<TXLocaleIDStringList>();
  source->SetText("1050\r\n7\r\n");
  source->SetDefaultLgID(kCroatian);

  TXOwn<TXLocaleIDStringList> copy = New<TXLocaleIDStringList>();
  copy->Assign(source.get());
  EXPECT_EQ(copy->Text(), "1050\r\n7\r\n");
  EXPECT_EQ(copy->GetDefaultLgID(), kCroatian);

  // From a plain string list only the lines come.
  TXOwn<TStringList> plain = New<TStringList>();
  plain->Add("1031");
  copy->Assign(plain.get());
  EXPECT_EQ(copy->Text(), "1031\r\n");
  EXPECT_EQ(copy->GetDefaultLgID(), kCroatian);
}

}  // namespace
