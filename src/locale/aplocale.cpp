/*
 * Maps the user's POSIX locale settings to a Windows-style language id through ICU, and answers
 * codes and names of languages and countries for such ids. Constructing a TXAPLocale makes it the
 * instance APLocale answers, and its Initialize reads the user's language once, keeping the full
 * id and its low byte. Every ICU lookup reports failure, truncation or empty output as an empty
 * string, and callers fall back from there. TXLocaleIDStringList reads its entries as language
 * ids, and FormatLocalDateTime formats an already-local time through ICU or, failing that, in a
 * fixed numeric form.
 */
#include "locale/aplocale.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/utypes.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/strutil.h"

X_CLASS_IMPL(TXAPLocale);
X_CLASS_IMPL(TXLocaleIDStringList,
             X_PROP_RW(DefaultLgID, GetDefaultLgID, SetDefaultLgID).Default(kEnglishLgID));

namespace {

// Each constructor sets this. A destructor clears it only if it still points at that instance, so
// destroying an older instance leaves a newer one in place.
TXAPLocale* gAPLocale = nullptr;

// ---------------------------------------------------------------------------------------------
// POSIX locale names.

bool IsIdentifier(std::string_view s) {
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  // An empty name fails here, so "" and a name that is only a codeset, such as ".UTF-8", give no
  // ICU id.
  return !s.empty();
}

// The script a glibc locale modifier stands for ("sr_RS@latin"), or an empty view.
std::string_view ScriptOfModifier(std::string_view modifier) {
  if (SameText(modifier, "latin")) return "Latn";
  if (SameText(modifier, "cyrillic")) return "Cyrl";
  if (SameText(modifier, "devanagari")) return "Deva";
  return {};
}

// The ICU locale id of a POSIX name: the codeset dropped, a script modifier made the script
// subtag, another modifier the variant (which ICU's language ids mostly ignore: "de_DE@euro" is
// de_DE). Empty for "C", "POSIX" and malformed names.
std::string IcuIdOfPosixName(std::string_view name) {
  name = Trim(name);
  std::string_view modifier;
  if (size_t at = name.find('@'); at != std::string_view::npos) {
    modifier = name.substr(at + 1);
    name = name.substr(0, at);
  }
  if (size_t dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  // Names over 32 characters, or with characters outside letters, digits, '_' and '-', are
  // rejected before ICU sees them.
  if (!IsIdentifier(name) || name.size() > 32) return {};
  if (SameText(name, "C") || SameText(name, "POSIX")) return {};
  // A malformed modifier is dropped rather than failing the whole name.
  if (!IsIdentifier(modifier) || modifier.size() > 32) modifier = {};

  std::string_view language = name, territory;
  // Only the first separator splits. For example, "sr_RS.UTF-8@latin" becomes modifier "latin" and
  // name "sr_RS", so language "sr" and territory "RS", and it is built below as "sr_Latn_RS".
  if (size_t sep = name.find_first_of("_-"); sep != std::string_view::npos) {
    language = name.substr(0, sep);
    territory = name.substr(sep + 1);
  }
  std::string id(language);
  if (std::string_view script = ScriptOfModifier(modifier); !script.empty()) {
    id.append("_").append(script);
    modifier = {};
  }
  if (!territory.empty()) id.append("_").append(territory);
  if (!modifier.empty()) {
    // A variant with no territory gets two underscores. For example, "ca@valencia" gives
    // "ca__VALENCIA".
    if (territory.empty()) id.append("_");  // ICU's form of a variant without a country
    id.append("_").append(UpperCase(modifier));
  }

  char canonical[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_canonicalize(id.c_str(), canonical, sizeof canonical, &status);
  // A result that filled the buffer without a terminator counts as a failure, like an error.
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return {};
  return std::string(canonical, static_cast<size_t>(length));
}

uint16_t LgIDOfIcuId(const std::string& id) {
  // uloc_getLCID answers 0 for an id it cannot map, and 0 makes the caller fall back to English.
  return id.empty() ? 0 : static_cast<uint16_t>(uloc_getLCID(id.c_str()) & 0xFFFF);
}

// ---------------------------------------------------------------------------------------------
// Locale information of a language id.

// The ICU locale of a Windows locale id with a language, or empty.
std::string LocaleOfLgID(uint32_t lgID) {
  if (lgID == 0) return {};
  char locale[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(lgID, locale, sizeof locale, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return {};
  return std::string(locale, static_cast<size_t>(length));
}

// A subtag read by one of ICU's uloc_get... functions; empty on failure.
using TSubtagFn = int32_t (*)(const char*, char*, int32_t, UErrorCode*);
std::string Subtag(TSubtagFn fn, const std::string& locale) {
  if (locale.empty()) return {};
  char buffer[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = fn(locale.c_str(), buffer, sizeof buffer, &status);
  if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return {};
  return std::string(buffer, static_cast<size_t>(length));
}

// The locale's language named in displayLocale; empty when ICU has no name for it (it would
// answer the code itself with U_USING_DEFAULT_WARNING).
std::string LanguageName(const std::string& locale, const char* displayLocale) {
  // Checking the language subtag first keeps an empty or unmappable locale from reaching the
  // display lookup.
  if (Subtag(&uloc_getLanguage, locale).empty()) return {};
  std::vector<UChar> buffer(64);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(locale.c_str(), displayLocale, buffer.data(),
                                                   static_cast<int32_t>(buffer.size()), &status);
    // On overflow ICU reports the length it needs. The buffer grows to that length plus one and
    // the call is repeated.
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
      buffer.resize(static_cast<size_t>(length) + 1);
      continue;
    }
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0) return {};
    return Utf16ToUtf8(std::u16string_view(buffer.data(), static_cast<size_t>(length)));
  }
}

std::string Hex(uint32_t value, bool upper) {
  char text[16];
  // The value is zero-padded to at least four hex digits, and wider values keep all their digits.
  // For example, 0x7 gives "0007" in lower case.
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The user's language.

std::string UserPosixLocale() {
  // LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable that is set but empty is
  // skipped.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return {};
}

uint16_t LgIDFromPosixLocale(std::string_view name) {
  const uint16_t lgID = LgIDOfIcuId(IcuIdOfPosixName(name));
  // "C", "POSIX", an unset environment and any name ICU cannot map all end up as kEnglishLgID.
  return lgID != 0 ? lgID : static_cast<uint16_t>(kEnglishLgID);
}

uint16_t ReadUserLgID() {
  return LgIDFromPosixLocale(UserPosixLocale());
}

// ---------------------------------------------------------------------------------------------
// TXAPLocale.

TXAPLocale* APLocale() {
  return gAPLocale;
}

TXAPLocale::TXAPLocale() {
  gAPLocale = this;
}

TXAPLocale::~TXAPLocale() {
  if (gAPLocale == this) gAPLocale = nullptr;
}

void TXAPLocale::Init() {
  inherited::Init();
  items_ = New<TItems>();
}

void TXAPLocale::Initialize() {
  inherited::Initialize();
  userLgID_ = ReadUserLgID();
  // The low byte of the id is kept separately. For example, 0x0C07 gives 0x07.
  userPrimaryLgID_ = userLgID_ & 0xFF;
}

std::string TXAPLocale::UserLgCode() const {
  return Hex(userLgID_, false);
}

std::string TXAPLocale::UserPrimaryLgCode() const {
  return Hex(userPrimaryLgID_, false);
}

std::string TXAPLocale::UserIsoLanguageCountry() const {
  return IsoLanguageCountry(userLgID_);
}

TXLocalizedCollectionItem* TXAPLocale::ItemFor(uint32_t LgID) {
  // The search is linear. When no item has the id, a new one is added, so this never answers null
  // and repeated calls with one id share one item.
  for (int i = 0; i < items_->Count(); ++i)
    if (items_->Items(i)->GetLgID() == LgID) return items_->Items(i);
  TXLocalizedCollectionItem* item = items_->Add();
  item->SetLgID(LgID);
  return item;
}

void TXAPLocale::SplitLgID(uint32_t LgID, uint8_t& Low, uint8_t& High) {
  Low = static_cast<uint8_t>(LgID & 0xFF);
  High = static_cast<uint8_t>((LgID >> 8) & 0xFF);
}

std::string TXAPLocale::IsoLanguage(uint32_t LgID) {
  return Subtag(&uloc_getLanguage, LocaleOfLgID(LgID));
}

std::string TXAPLocale::EnglishLanguage(uint32_t LgID) {
  return LanguageName(LocaleOfLgID(LgID), "en");
}

std::string TXAPLocale::NativeLanguage(uint32_t LgID) {
  const std::string locale = LocaleOfLgID(LgID);
  return LanguageName(locale, locale.c_str());
}

std::string TXAPLocale::IsoCountry(uint32_t LgID) {
  const std::string locale = LocaleOfLgID(LgID);
  if (Subtag(&uloc_getLanguage, locale).empty()) return {};
  std::string country = Subtag(&uloc_getCountry, locale);
  // A language-only id ("en"): the country the language most likely goes with ("en_Latn_US").
  if (country.empty()) country = Subtag(&uloc_getCountry, Subtag(&uloc_addLikelySubtags, locale));
  return country;
}

std::string TXAPLocale::IsoLanguageCountry(uint32_t LgID) {
  std::string language = IsoLanguage(LgID);
  if (language.empty()) return {};
  // When no country can be found, the result ends in a bare "-".
  return language + "-" + IsoCountry(LgID);
}

std::string TXAPLocale::FormatLgID(uint32_t LgID, TXLocaleFormat Format) {
  switch (Format) {
    case lgfID:
      return Hex(LgID, true);
    case lgfIso:
      // Id 0 gets fixed placeholders instead of an ICU lookup, because LocaleOfLgID answers empty
      // for 0.
      return LgID ? IsoLanguage(LgID) : "00";
    case lgfIsoLgCountry:
      return LgID ? IsoLanguageCountry(LgID) : "00-00";
    case lgfEng:
      return LgID ? EnglishLanguage(LgID) : "Neutral";
    case lgfNative:
      return LgID ? NativeLanguage(LgID) : "Neutral";
  }
  // Reached only for a value outside the listed formats.
  return {};
}

// ---------------------------------------------------------------------------------------------
// TXLocaleIDStringList.

uint32_t TXLocaleIDStringList::LgIDAt(int Index) const {
  // Entries are trimmed first. An entry that does not parse, or that lies outside the uint32_t
  // range, reads as kEnglishLgID.
  const std::optional<int64_t> value = ParseInt64(Trim((*this)[Index]));
  if (!value || *value < 0 || *value > int64_t{UINT32_MAX}) return kEnglishLgID;
  return static_cast<uint32_t>(*value);
}

void TXLocaleIDStringList::SetDefaultLgID(uint32_t Value) {
  defaultLgID_ = Value;
  Changed();
}

bool TXLocaleIDStringList::AssignFrom(TObject* Source) {
  // The default id is copied only from another TXLocaleIDStringList. The inherited assignment then
  // copies the rest.
  if (auto* source = dynamic_cast<TXLocaleIDStringList*>(Source))
    defaultLgID_ = source->defaultLgID_;
  return inherited::AssignFrom(Source);
}

std::string FormatLocalDateTime(TDateTime Value) {
  // The value is already local: format its fields in a zone without offsets.
  UErrorCode status = U_ZERO_ERROR;
  UDateFormat* format =
      udat_open(UDAT_MEDIUM, UDAT_SHORT, nullptr, u"UTC", -1, nullptr, 0, &status);
  std::string out;
  if (U_SUCCESS(status)) {
    UChar buffer[128];
    // ICU takes milliseconds, so the seconds from DateTimeToUnix are scaled by 1000.
    int32_t n = udat_format(format, DateTimeToUnix(Value) * 1000.0, buffer, 128, nullptr, &status);
    if (U_SUCCESS(status) && n <= 128)
      out = Utf16ToUtf8(
          std::u16string_view(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n)));
  }
  if (format) udat_close(format);
  if (out.empty()) {  // no locale data: an unambiguous form
    double days = std::floor(Value);
    int y = 0, m = 0, d = 0;
    CivilFromDays(static_cast<int64_t>(days) - static_cast<int64_t>(kUnixEpochDays), y, m, d);
    // The day fraction is rounded to whole seconds, and % 86400 turns a fraction that rounds up to
    // a whole day into 00:00:00 without advancing the date. For example, a fraction of 0.75 gives
    // 64800, which prints as 18:00:00.
    int64_t s = std::llround((Value - days) * 86400.0) % 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d,
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    out = text;
  }
  return out;
}
