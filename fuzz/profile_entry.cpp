/*
 * Makes one edit to an INI-style profile file through the platform profile functions and checks
 * that it changes only what it should. The first byte is the mode, and the rest is split at NUL
 * bytes into the file's starting contents, a section, a key, a value and replacement lines. Before
 * the edit, Probes collects section and key names from the file and their values are read.
 * Afterwards a refused edit must leave the file untouched, an accepted edit must have been valid,
 * some edits must give the same file when made twice, other sections must read as before, and the
 * edited values must read back. The two-argument overload makes a temporary folder once.
 */
#include "profile_entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;
using platform::GetPrivateProfileString;

// Trims spaces and tabs only, and an empty or all-blank text becomes an empty view; e.g. " \tab "
// gives "ab".
std::string_view Blank(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string ValueRead(std::string_view written) {
  std::string_view v = Blank(written);
  // One matching pair of double or single quotes around the trimmed text is removed; e.g. ' "x" '
  // reads as x, while "x' keeps both quote marks.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

bool Breaks(std::string_view s) {
  // The explicit length of 3 keeps the NUL byte among the characters searched for.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidSection(std::string_view s) {
  return !Blank(s).empty() && s.find(']') == std::string_view::npos && !Breaks(s);
}

bool ValidKey(std::string_view k) {
  const std::string_view t = Blank(k);
  // After trimming, a key may not begin with '[', ';' or '#', and it may not contain '=' or a line
  // break.
  return !t.empty() && t[0] != '[' && t[0] != ';' && t[0] != '#' &&
         k.find('=') == std::string_view::npos && !Breaks(k);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so names match without regard to case in ASCII only.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string ReadAll(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names to read back: every bracketed name and every text before a "=", paired.
std::vector<std::pair<std::string, std::string>> Probes(const std::string& bytes) {
  std::vector<std::string> sections, keys;
  size_t start = 0;
  // The loop stops once either list holds 8 names, which keeps the pairs below small.
  while (start < bytes.size() && sections.size() < 8 && keys.size() < 8) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line = Blank(std::string_view(bytes).substr(start, end - start));
    if (!line.empty() && line[0] == '[')
      sections.emplace_back(Blank(line.substr(1, line.find(']') - 1)));
    else if (line.find('=') != std::string_view::npos)
      keys.emplace_back(Blank(line.substr(0, line.find('='))));
    start = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> probes;
  for (const std::string& s : sections)
    for (const std::string& k : keys)
      if (!Blank(s).empty() && !Blank(k).empty()) probes.emplace_back(s, k);
  return probes;
}

}  // namespace

std::string FuzzProfileInput(const uint8_t* data, size_t size, const std::string& Folder) {
  if (size == 0) return {};
  const uint8_t mode = data[0];
  std::vector<std::string> parts;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // Bytes after the fifth NUL are ignored, and a trailing NUL yields one more empty part because
  // start may equal the size.
  for (size_t start = 0; start <= rest.size() && parts.size() < 5;) {
    size_t stop = rest.find('\0', start);
    if (stop == std::string_view::npos) stop = rest.size();
    parts.emplace_back(rest.substr(start, stop - start));
    start = stop + 1;
  }
  // Missing parts become empty strings, so a mode byte alone gives an empty file, section, key,
  // value and lines.
  parts.resize(5);
  const std::string& section = parts[1];
  const std::string& key = parts[2];
  const std::string& value = parts[3];
  const std::string& lines = parts[4];

  const std::string file = Folder + "/fuzz.ini";
  std::error_code ec;
  fs::remove(file, ec);
  // With bit 7 set no file is written, so edits also meet a missing file.
  if (!(mode & 0x80)) {
    std::ofstream(file, std::ios::binary) << parts[0];
  }
  const std::string before = ReadAll(file);
  const auto probes = Probes(before);
  std::vector<std::optional<std::string>> probed;
  for (const auto& [s, k] : probes) probed.push_back(GetPrivateProfileString(s, k, file));
  // Read before the edit for the removal check further down.
  const std::optional<std::string> old = GetPrivateProfileString(section, key, file);

  bool valid = ValidSection(section);
  std::function<bool()> edit;
  // Modes 0 to 3 write a value, remove a key, remove a section and replace a section's lines; mode
  // 4 returns at once.
  switch (mode % 5) {
    case 0:
      valid = valid && ValidKey(key) && !Breaks(value);
      edit = [&] { return platform::WritePrivateProfileString(section, key, value, file); };
      break;
    case 1:
      valid = valid && ValidKey(key);
      edit = [&] { return platform::WritePrivateProfileString(section, key, std::nullopt, file); };
      break;
    case 2:
      edit = [&] {
        return platform::WritePrivateProfileString(section, std::nullopt, std::nullopt, file);
      };
      break;
    case 3: {
      size_t start = 0;
      while (start <= lines.size()) {
        size_t stop = lines.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = lines.size();
        const std::string_view t = Blank(std::string_view(lines).substr(start, stop - start));
        // A replacement line that begins with '[' after trimming would start a new section, so the
        // edit is invalid.
        if (!t.empty() && t[0] == '[') valid = false;
        start = stop + 1;
      }
      edit = [&] { return platform::WritePrivateProfileSection(section, lines, file); };
      break;
    }
    default:
      return {};
  }

  const bool done = edit();
  const std::string after = ReadAll(file);
  if (!done) {
    if (after != before) return "a refused edit changed the file";
    if (valid) return "a valid edit was refused";
    return {};
  }
  if (!valid) return "an edit that breaks the file's structure was made";
  // A removal made twice may meet a second section or entry of the same name; the others may not.
  const bool repeatable = mode % 5 == 0 || mode % 5 == 3;
  // The second edit must succeed and leave the file byte for byte as the first one left it.
  if (repeatable && (!edit() || ReadAll(file) != after))
    return "the same edit made twice changed the file again";

  for (size_t i = 0; i < probes.size(); ++i) {
    // Probes in the edited section are skipped, matched by trimmed name without regard to ASCII
    // case.
    if (SameName(Blank(probes[i].first), Blank(section))) continue;
    if (GetPrivateProfileString(probes[i].first, probes[i].second, file) != probed[i])
      return "an edit of [" + section + "] changed [" + probes[i].first + "] " + probes[i].second;
  }
  switch (mode % 5) {
    case 0:
      if (GetPrivateProfileString(section, key, file) != ValueRead(value))
        return "a value written does not read back";
      break;
    case 1:
      // The file must change exactly when the entry existed before the removal.
      if (old.has_value() == (after == before))
        return old ? "removing an entry left the file" : "removing a missing entry changed the file";
      break;
    case 3: {
      std::vector<std::string> seen;
      size_t start = 0;
      while (start <= lines.size()) {
        size_t stop = lines.find_first_of("\r\n", start);
        if (stop == std::string::npos) stop = lines.size();
        const std::string_view line = std::string_view(lines).substr(start, stop - start);
        start = stop + 1;
        const size_t eq = line.find('=');
        const std::string_view t = Blank(line);
        if (eq == std::string_view::npos || t.empty() || t[0] == ';' || t[0] == '#') continue;
        const std::string k(Blank(line.substr(0, eq)));
        if (k.empty()) continue;
        bool first = true;
        // Only the first line for each key, compared without regard to ASCII case, is checked
        // against what reading returns.
        for (const std::string& s : seen) first = first && !SameName(s, k);
        if (!first) continue;
        seen.push_back(k);
        if (GetPrivateProfileString(section, k, file) != ValueRead(line.substr(eq + 1)))
          return "an entry of a replaced section does not read back: " + k;
      }
      break;
    }
    default:
      break;
  }
  return {};
}

std::string FuzzProfileInput(const uint8_t* data, size_t size) {
  // Made once with mkdtemp, which fills in the XXXXXX; a function-local static copy lets the
  // capture-free atexit lambda remove the folder at exit.
  static const std::string folder = [] {
    std::string pattern = (fs::temp_directory_path() / "tervik-fuzz-profile-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(made, ec);
    });
    return pattern;
  }();
  return FuzzProfileInput(data, size, folder);
}
