/*
 * ASCII-only case folding, comparison and trimming, strict integer parsing, %s text formatting,
 * conversions between UTF-8 and UTF-16 that replace malformed input with U+FFFD, and a
 * nearest-name search for unknown options. Each function works on its arguments alone and keeps no
 * state; UnknownSwitchText builds on NearestName, which builds on LowerCase.
 */
#include "framework/strutil.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace {
inline char Lower(char c) {
  // Only A to Z change; other bytes, including UTF-8 multibyte sequences, pass through unchanged.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

int CompareText(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // On a common prefix the shorter text sorts first: ab before abc.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Lower(c);
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = Upper(c);
  return r;
}

std::string_view Trim(std::string_view s) {
  // Every byte up to and including space counts as blank, so control characters are trimmed too.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// An empty text answers true.
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  // One leading '+' is accepted; from_chars refuses leading blanks, trailing text and overflow, so
  // +42 gives 42 while 42x, an empty text and ++1 give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string FormatText(std::string_view Format, std::initializer_list<std::string_view> Values) {
  std::string out;
  out.reserve(Format.size());
  auto next = Values.begin();
  for (size_t i = 0; i < Format.size(); ++i) {
    if (Format[i] == '%' && i + 1 < Format.size()) {
      if (Format[i + 1] == 's') {
        // A %s past the last value inserts nothing; %% gives one %, and any other % stays as
        // written: ("%s of %s%%", {3, 4}) gives "3 of 4%".
        if (next != Values.end()) out += *next++;
        ++i;
        continue;
      }
      if (Format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += Format[i];
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A byte that cannot start a sequence, stray continuation bytes included, becomes U+FFFD and
      // only that one byte is consumed.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms (C0 80 for 0 is below kMin[2] = 0x80), surrogate code points, values above
    // 0x10FFFF and truncated sequences give one U+FFFD and a restart at the next byte.
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // Above 0xFFFF a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving D800+0x3D = D83D and
      // DC00+0x200 = DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // An unpaired surrogate is written as U+FFFD, the bytes EF BF BD.
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string NearestName(std::string_view Given, const std::vector<std::string_view>& Known) {
  const std::string given = LowerCase(Given);
  // A third of the given length, kept between 1 and 3 edits: --yse (5 characters) allows 1, a name
  // of 9 or more allows 3.
  const size_t limit = std::min<size_t>(3, std::max<size_t>(1, given.size() / 3));
  std::string best;
  size_t bestDistance = limit + 1;
  std::vector<size_t> before, previous, current;
  for (std::string_view candidate : Known) {
    const std::string name = LowerCase(candidate);
    // Edit distance with transpositions of neighbours ("--yse" is one slip from "--yes"):
    // three rows of the table.
    before.assign(name.size() + 1, 0);
    previous.resize(name.size() + 1);
    current.resize(name.size() + 1);
    for (size_t j = 0; j <= name.size(); ++j) previous[j] = j;
    for (size_t i = 1; i <= given.size(); ++i) {
      current[0] = i;
      for (size_t j = 1; j <= name.size(); ++j) {
        size_t d = std::min({previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (given[i - 1] == name[j - 1] ? 0 : 1)});
        // Two swapped neighbours cost one edit, taken from the row two steps back, so --yse is 1
        // from --yes.
        if (i > 1 && j > 1 && given[i - 1] == name[j - 2] && given[i - 2] == name[j - 1])
          d = std::min(d, before[j - 2] + 1);
        current[j] = d;
      }
      std::swap(before, previous);
      std::swap(previous, current);
    }
    // Only a strictly smaller distance replaces the best, so ties keep the earliest candidate;
    // none within the limit leaves the answer empty.
    if (previous[name.size()] < bestDistance) {
      bestDistance = previous[name.size()];
      best = std::string(candidate);
    }
  }
  return best;
}

std::string UnknownSwitchText(std::string_view Arg, const std::vector<std::string_view>& Known) {
  // For an argument starting with --, the name stops before the first '=': --colour=red gives
  // --colour; other arguments are used whole.
  std::string name(Arg.substr(0, Arg.rfind("--", 0) == 0 ? Arg.find('=') : std::string_view::npos));
  std::string text = "unknown option \"" + name + "\"";
  std::string nearest = NearestName(name, Known);
  if (!nearest.empty()) text += "; did you mean " + nearest + "?";
  return text;
}
