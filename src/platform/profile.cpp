/*
 * Reads and edits INI-style profile files of "[section]" headers, key=value entries and ';' or '#'
 * comment lines, matching section and key names without regard to ASCII case. Each call reads the
 * whole file (ReadProfile, capped at kMaxProfileBytes), splits it into TLines that keep each
 * line's own line end, edits that vector and writes it back whole through WriteProfile and
 * WriteFileAtomic. Lines an edit does not touch keep their exact bytes, so comments, blank lines
 * and unknown text survive. Only the first section of a name and the first entry of a key are ever
 * read or changed. The calls without "Private" act on win.ini in ProgramConfigFolder.
 */
#include "platform/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/files.h"
#include "platform/folders.h"
#include "platform/scope.h"

namespace platform {
namespace {

// One line of the file: its text and its own line end ("\r\n", "\n", or "" for a last line
// without one).
struct TLine {
  // Text excludes the line end; a carriage return not followed by a line feed stays part of Text.
  std::string Text;
  std::string End;
};

using TLines = std::vector<TLine>;

std::string_view Trim(std::string_view s) {
  // Only spaces and tabs are trimmed; an all-blank text gives an empty view.
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

char AsciiLower(char c) {
  // Only A to Z are folded, so names with other bytes match only byte for byte.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

TLines SplitLines(const std::string& bytes) {
  // Example: "a\r\nb\nc" gives {a, CR LF}, {b, LF}, {c, ""}; a final line feed adds no empty line
  // and an empty file gives no lines, so JoinLines rebuilds the bytes exactly.
  TLines lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t nl = bytes.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back({bytes.substr(start), ""});
      break;
    }
    const bool crlf = nl > start && bytes[nl - 1] == '\r';
    const size_t textEnd = crlf ? nl - 1 : nl;
    lines.push_back({bytes.substr(start, textEnd - start), crlf ? "\r\n" : "\n"});
    start = nl + 1;
  }
  return lines;
}

std::string JoinLines(const TLines& lines) {
  std::string bytes;
  for (const TLine& l : lines) bytes += l.Text + l.End;
  return bytes;
}

// The line end for added lines: the first one the file uses, else LF; but CR LF after a file's
// only line when that ends with a CR (which InsertLines ends with CR LF: the file's first line end).
std::string LineEnd(const TLines& lines) {
  for (const TLine& l : lines)
    if (!l.End.empty()) return l.End;
  // Example: a file of just "a\r" has no line end anywhere and ends with CR, so CR LF is chosen.
  if (!lines.empty() && !lines.back().Text.empty() && lines.back().Text.back() == '\r')
    return "\r\n";
  return "\n";
}

// A "[name]" header: answers true and the trimmed name.
bool IsHeader(const std::string& text, std::string_view* name) {
  const std::string_view t = Trim(text);
  if (t.empty() || t[0] != '[') return false;
  // A header without ']' takes the rest of the line as its name, and text after ']' is ignored: "[
  // Main ] x" names Main.
  const size_t close = t.find(']');
  *name = Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  return true;
}

bool IsComment(const std::string& text) {
  const std::string_view t = Trim(text);
  return !t.empty() && (t[0] == ';' || t[0] == '#');
}

// A "key=value" entry: answers true, the trimmed key and the raw value.
bool IsEntry(const std::string& text, std::string_view* key, std::string_view* value) {
  std::string_view unused;
  // Comments and headers are never entries, even when they hold '='.
  if (IsComment(text) || IsHeader(text, &unused)) return false;
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  const std::string_view t(text);
  *key = Trim(t.substr(0, eq));
  *value = t.substr(eq + 1);
  return true;
}

// The first section of that name: [*header, *end) are its header and lines; false when missing.
bool FindSection(const TLines& lines, std::string_view section, size_t* header, size_t* end) {
  size_t i = 0;
  std::string_view name;
  while (i < lines.size() && !(IsHeader(lines[i].Text, &name) && SameName(name, section))) ++i;
  if (i == lines.size()) return false;
  *header = i;
  size_t j = i + 1;
  while (j < lines.size() && !IsHeader(lines[j].Text, &name)) ++j;
  *end = j;
  return true;
}

// The first entry of that key in [from, to); to when missing.
size_t FindEntry(const TLines& lines, size_t from, size_t to, std::string_view key) {
  std::string_view k, v;
  for (size_t i = from; i < to; ++i)
    if (IsEntry(lines[i].Text, &k, &v) && SameName(k, key)) return i;
  return to;
}

// Inserts added lines at position at, giving the line before them a line end when it has none.
// A text that ends with a carriage return gets CR LF, so that its own CR stays text instead of
// turning into the start of the line end (which would change the line's value).
void InsertLines(TLines& lines, size_t at, const std::vector<std::string>& texts,
                 const std::string& eol) {
  if (texts.empty()) return;
  // A missing line end can only be on the file's last line, so at is that line's position plus one
  // when inserting at the end.
  if (at > 0 && lines[at - 1].End.empty()) {
    const std::string& text = lines[at - 1].Text;
    lines[at - 1].End = !text.empty() && text.back() == '\r' ? "\r\n" : eol;
  }
  std::vector<TLine> added;
  // Every added line gets eol, so the file ends with a line end after an insertion.
  for (const std::string& t : texts) added.push_back({t, eol});
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
}

bool ValidSection(std::string_view s) {
  // A ']' would end the header early and a line break would split it, so either would not read
  // back as the same name.
  return !Trim(s).empty() && s.find(']') == std::string_view::npos && !HasLineBreak(s) &&
         s.find('\0') == std::string_view::npos;
}

bool ValidKey(std::string_view k) {
  const std::string_view t = Trim(k);
  // A key starting with '[', ';' or '#' would read back as a header or comment, and an '=' would
  // split it.
  return !t.empty() && t[0] != '[' && t[0] != ';' && t[0] != '#' &&
         k.find('=') == std::string_view::npos && !HasLineBreak(k) &&
         k.find('\0') == std::string_view::npos;
}

// Reads the whole file; a missing file is empty with *exists false.
bool ReadProfile(const std::string& file, std::string* bytes, bool* exists) {
  bytes->clear();
  *exists = false;
  struct stat st;
  // A missing file or a missing folder counts as an empty profile (true, *exists false); any other
  // stat failure answers false.
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxProfileBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // The size is checked again because the file can grow between the stat and the read.
  if (in.bad() || bytes->size() > kMaxProfileBytes) return false;
  *exists = true;
  return true;
}

bool WriteProfile(const std::string& file, const TLines& lines) {
  unsigned mode = 0644;
  struct stat st;
  if (::stat(file.c_str(), &st) == 0) {
    // An existing file keeps its permission bits; a new one gets 0644 and its folder is made
    // first, except for a path directly under "/" or without a folder.
    mode = st.st_mode & 07777;
  } else {
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0 && !ForceFolder(file.substr(0, slash)))
      return false;
  }
  return WriteFileAtomic(file, JoinLines(lines), mode);
}

}  // namespace

std::string SystemProfilePath() {
  return ProgramConfigFolder() + "/win.ini";
}

bool WritePrivateProfileString(std::string_view Section, const std::optional<std::string>& Key,
                               const std::optional<std::string>& Value, const std::string& File) {
  // Everything is checked before the file is read, so a refused call leaves the file untouched.
  if (File.empty() || !ValidSection(Section)) return false;
  if (Key && !ValidKey(*Key)) return false;
  if (Key && Value && (HasLineBreak(*Value) || Value->find('\0') != std::string::npos))
    return false;
  const std::string_view section = Trim(Section);

  std::string bytes;
  bool exists = false;
  if (!ReadProfile(File, &bytes, &exists)) return false;
  TLines lines = SplitLines(bytes);
  // The line end is chosen once from the unedited lines and used for every line this call adds.
  const std::string eol = LineEnd(lines);
  size_t header = 0, end = 0;
  const bool found = FindSection(lines, section, &header, &end);

  if (!Key) {  // remove the section
    if (!found) return true;
    // Removal takes the header and every line up to the next header, comments and blank lines
    // included.
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header),
                lines.begin() + static_cast<std::ptrdiff_t>(end));
    return WriteProfile(File, lines);
  }
  const std::string_view key = Trim(*Key);
  if (!Value) {  // remove the entry
    if (!found) return true;
    const size_t at = FindEntry(lines, header + 1, end, key);
    // Removing what is not there answers true without writing.
    if (at == end) return true;
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
    return WriteProfile(File, lines);
  }

  if (!found) {
    // A missing section is appended at the end of the file with its header and the one entry.
    InsertLines(lines, lines.size(),
                {"[" + std::string(section) + "]", std::string(key) + "=" + *Value}, eol);
    return WriteProfile(File, lines);
  }
  const size_t at = FindEntry(lines, header + 1, end, key);
  if (at != end) {
    std::string_view k, v;
    IsEntry(lines[at].Text, &k, &v);
    // The key keeps its spelling from the file and spacing around '=' is dropped: "Name = old"
    // becomes "Name=new". An unchanged line is not written.
    std::string text = std::string(k) + "=" + *Value;
    if (text == lines[at].Text) return true;
    lines[at].Text = std::move(text);
    return WriteProfile(File, lines);
  }
  // A new entry goes after the section's last entry, so trailing comments and blank lines stay
  // after it; with no entries it follows the header.
  size_t after = header;  // after the section's last entry
  std::string_view k, v;
  for (size_t i = header + 1; i < end; ++i)
    if (IsEntry(lines[i].Text, &k, &v)) after = i;
  InsertLines(lines, after + 1, {std::string(key) + "=" + *Value}, eol);
  return WriteProfile(File, lines);
}

bool WritePrivateProfileSection(std::string_view Section, std::string_view Lines,
                                const std::string& File) {
  if (File.empty() || !ValidSection(Section)) return false;
  const std::string_view section = Trim(Section);
  std::vector<std::string> entries;
  size_t start = 0;
  // Lines is cut at every NUL, CR or LF; blank pieces are skipped and one starting with '['
  // refuses the whole call. Example: "a=1\0b=2\0\0" gives a=1 and b=2. Pieces are kept untrimmed.
  while (start <= Lines.size()) {
    size_t stop = Lines.find_first_of(std::string_view("\0\r\n", 3), start);
    if (stop == std::string_view::npos) stop = Lines.size();
    const std::string_view entry = Lines.substr(start, stop - start);
    if (!Trim(entry).empty()) {
      if (Trim(entry)[0] == '[') return false;
      entries.emplace_back(entry);
    }
    start = stop + 1;
  }

  std::string bytes;
  bool exists = false;
  if (!ReadProfile(File, &bytes, &exists)) return false;
  TLines lines = SplitLines(bytes);
  const std::string eol = LineEnd(lines);
  size_t header = 0, end = 0;
  if (!FindSection(lines, section, &header, &end)) {
    entries.insert(entries.begin(), "[" + std::string(section) + "]");
    InsertLines(lines, lines.size(), entries, eol);
    return WriteProfile(File, lines);
  }
  // The section's lines up to its last non-blank one give way to the entries.
  size_t last = header;
  // Trailing blank lines of the section stay in place after the new entries; a section of only
  // blanks loses nothing and the entries follow its header.
  for (size_t i = header + 1; i < end; ++i)
    if (!Trim(lines[i].Text).empty()) last = i;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(header + 1),
              lines.begin() + static_cast<std::ptrdiff_t>(last + 1));
  InsertLines(lines, header + 1, entries, eol);
  return WriteProfile(File, lines);
}

std::optional<std::string> GetPrivateProfileString(std::string_view Section, std::string_view Key,
                                                   const std::string& File) {
  // A blank section or key, a missing or unreadable file, a missing section and a missing key all
  // answer nullopt; an entry with an empty value answers "".
  if (File.empty() || Trim(Section).empty() || Trim(Key).empty()) return std::nullopt;
  std::string bytes;
  bool exists = false;
  if (!ReadProfile(File, &bytes, &exists) || !exists) return std::nullopt;
  const TLines lines = SplitLines(bytes);
  size_t header = 0, end = 0;
  if (!FindSection(lines, Trim(Section), &header, &end)) return std::nullopt;
  const size_t at = FindEntry(lines, header + 1, end, Trim(Key));
  if (at == end) return std::nullopt;
  std::string_view k, value;
  IsEntry(lines[at].Text, &k, &value);
  value = Trim(value);
  // One pair of matching quotes around the trimmed value is removed: "a b" in double quotes gives
  // a b, while mismatched quotes stay.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

bool WriteProfileString(std::string_view Section, const std::optional<std::string>& Key,
                        const std::optional<std::string>& Value) {
  // These three calls only pass SystemProfilePath() as the file to the Private forms.
  return WritePrivateProfileString(Section, Key, Value, SystemProfilePath());
}

bool WriteProfileSection(std::string_view Section, std::string_view Lines) {
  return WritePrivateProfileSection(Section, Lines, SystemProfilePath());
}

std::optional<std::string> GetProfileString(std::string_view Section, std::string_view Key) {
  return GetPrivateProfileString(Section, Key, SystemProfilePath());
}

}  // namespace platform
