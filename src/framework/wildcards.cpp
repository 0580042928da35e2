#include "framework/wildcards.h"

#include <vector>

namespace {

// Code points with ASCII letters folded to lower case; a byte outside valid UTF-8 is one unit.
std::vector<char32_t> Units(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    bool valid = len > 0 && i + len <= s.size();
    char32_t cp = 0;
    if (valid) {
      cp = len == 1 ? b : b & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (c & 0x3F);
      }
    }
    if (!valid) {
      // Keep invalid bytes apart from code points: mark them above the Unicode range.
      out.push_back(0x110000u + b);
      ++i;
      continue;
    }
    if (cp >= 'A' && cp <= 'Z') cp += 'a' - 'A';
    out.push_back(cp);
    i += len;
  }
  return out;
}

// The usual star matcher with one backtrack point (linear in practice).
bool Glob(const std::vector<char32_t>& name, const std::vector<char32_t>& mask) {
  size_t n = 0, m = 0, starM = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starM = m++;
      starN = n;
    } else if (starM != std::string_view::npos) {
      m = starM + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

bool HasDot(const std::vector<char32_t>& name) {
  for (char32_t c : name)
    if (c == U'.') return true;
  return false;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (name.empty() || mask.empty()) return false;
  const std::vector<char32_t> n = Units(name);
  std::vector<char32_t> m = Units(mask);
  if (Glob(n, m)) return true;
  const size_t size = m.size();
  if (size >= 2 && m[size - 2] == U'.' && m[size - 1] == U'*') {
    // "X.*": the ".*" may also match the end of the name.
    m.resize(size - 2);
    return Glob(n, m);
  }
  if (size >= 2 && m[size - 1] == U'.' && m[size - 2] != U'.') {
    m.resize(size - 1);
    return !HasDot(n) && Glob(n, m);
  }
  return false;
}
