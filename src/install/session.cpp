/*
 * Holds the single process-wide TXInstallSession and the text form and order of FileVersion. Reset
 * returns the record to its defaults except the language, and Compare orders versions build first.
 */
#include "install/session.h"

#include <charconv>

void TXInstallSession::Reset() {
  // Saved before the reset, because the reset sets LanguageID back to 9.
  int32_t language = LanguageID;
  *this = TXInstallSession{};
  LanguageID = language;
}

TXInstallSession& InstallSession() {
  static TXInstallSession session;
  return session;
}

FileVersion FileVersion::FromText(std::string_view text) {
  FileVersion v;
  uint32_t* parts[] = {&v.Major, &v.Minor, &v.Release, &v.Build};
  for (int i = 0; i < 4 && !text.empty(); ++i) {
    size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    uint32_t n = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
    *parts[i] = (ec == std::errc() && p == part.data() + part.size()) ? n : 0;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return v;
}

std::string FileVersion::ToText() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Release) + "." +
         std::to_string(Build);
}

int FileVersion::Compare(const FileVersion& o) const {
  const uint32_t a[] = {Build, Major, Minor, Release};
  const uint32_t b[] = {o.Build, o.Major, o.Minor, o.Release};
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
