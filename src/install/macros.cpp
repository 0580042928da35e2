/*
 * Expands angle-bracket macros in install paths and supplies small path and file helpers.
 * ExpandMacros runs each registered provider over the text in turn, then applies the special
 * transforms, but only when a '<' is still left. Providers live in one function-local list of
 * (owner, function) pairs. InitMacroProviders adds the system-folder, application and install-path
 * providers once, and ExpandMacros calls it first, so the first expansion registers them. System
 * and application values are built on their provider's first call and then kept, while install
 * paths are read from the session on every call.
 */
#include "install/macros.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "framework/datetime.h"
#include "framework/strutil.h"
#include "install/session.h"
#include "platform/folders.h"
#include "platform/scope.h"

namespace {

// Owner is only an identity that UnregisterMacroProvider compares; it is never dereferenced.
struct ProviderEntry {
  const void* owner;
  MacroProvider provider;
};

// A function-local static, built on first use, so a registration made during another file's static
// initialization still finds a constructed list. List order is expansion order.
std::vector<ProviderEntry>& Providers() {
  static std::vector<ProviderEntry> providers;
  return providers;
}

// Set before the three registrations, so a repeated InitMacroProviders call, including the one in
// every ExpandMacros, adds no duplicates.
bool gInitialized = false;

// Unlike WithTrailingDelimiter, an empty path becomes "/" here, so a folder lookup that yields
// nothing still expands to "/".
std::string WithSlash(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

// The system folder values, computed once.
struct SystemValues {
  std::vector<std::pair<std::string, std::string>> macros;
  SystemValues() {
    using namespace platform;
    std::string mydoc = WithSlash(SpecialFolderPath(CSIDL_PERSONAL, false));
    std::string home = WithSlash(HomeFolder());
    // At most 15 characters: a 20-character host name keeps its first 15, and a shorter one is
    // kept whole.
    std::string computer = ComputerName().substr(0, 15);
    // ReplaceEach goes down this list once, replacing each macro in the whole current text. A
    // value inserted by one entry is therefore still scanned for the macros of later entries, but
    // never for earlier ones.
    macros = {
        {"<win>", "/usr/share/"},
        {"<sys>", "/usr/lib/"},
        {"<tmp>", WithSlash(TempFolder())},
        {"<pf>", WithSlash(SpecialFolderPath(CSIDL_PROGRAM_FILES, false))},
        {"<wpf>", WithSlash(ProgramsFolder())},
        {"<home>", home},
        // Named, not made: an item that writes into one of these folders makes it (and records
        // that it did), so an install that puts nothing on the desktop makes no desktop.
        {"<desk>", WithSlash(SpecialFolderPath(CSIDL_DESKTOPDIRECTORY, false))},
        {"<appdata>", WithSlash(SpecialFolderPath(CSIDL_APPDATA, false))},
        {"<localappdata>", WithSlash(SpecialFolderPath(CSIDL_LOCAL_APPDATA, false))},
        {"<mydoc>", mydoc},
        {"<mymusic>", WithSlash(SpecialFolderPath(CSIDL_MYMUSIC, false))},
        {"<mypictures>", WithSlash(SpecialFolderPath(CSIDL_MYPICTURES, false))},
        {"<com>", computer},
        {"<user>", platform::UserName()},
    };
  }
};

// Takes the text by value and returns it; the find check skips the rebuild ReplaceAll would do
// when the macro is absent.
std::string ReplaceEach(std::string text,
                        const std::vector<std::pair<std::string, std::string>>& macros) {
  for (const auto& [macro, value] : macros)
    if (text.find(macro) != std::string::npos) text = ReplaceAll(text, macro, value);
  return text;
}

std::string SystemProvider(std::string_view text) {
  // Built on the first call only (a function-local static, whose construction C++ makes
  // thread-safe), so the folder lookups run once per process.
  static const SystemValues values;
  return ReplaceEach(std::string(text), values.macros);
}

std::string ApplicationProvider(std::string_view text) {
  // <exe> is ParentFolder of the setup file and so ends in '/': "/tmp/dl/setup" gives "/tmp/dl/".
  // <data> always expands to the empty string, so "<data>x" becomes "x".
  static const std::vector<std::pair<std::string, std::string>> values = [] {
    // The file the user started (the one file itself, not the program unpacked from it).
    std::string exe = platform::SetupProgramFile();
    return std::vector<std::pair<std::string, std::string>>{
        {"<exe>", ParentFolder(exe)}, {"<exen>", exe}, {"<data>", ""}};
  }();
  return ReplaceEach(std::string(text), values);
}

std::string InstallPathProvider(std::string_view text) {
  // Reads the session on every call, so a path set after the first expansion, such as the
  // UninstallInfoFolder that the run places before its items, is seen.
  const TXInstallSession& s = InstallSession();
  return ReplaceEach(std::string(text), {{"<install>", s.InstallFolder},
                                         {"<group>", s.GroupName},
                                         {"<old>", s.OldFolder},
                                         {"<ui>", s.UninstallInfoFolder}});
}

// Only their addresses are used, as the owner keys of the three standard providers.
int gSystemOwner, gApplicationOwner, gInstallOwner;

// "<short>"/"<reg>": in each line that holds the macro, the rest after its first occurrence is
// transformed; lines are joined again and the whole text trimmed.
std::string TransformLines(const std::string& text, std::string_view macro,
                           const std::function<std::string(const std::string&)>& transform) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    // CR LF counts as one break and a lone CR or LF as one each, so "a\r\nb\rc" gives lines a, b,
    // c; a trailing break leaves a final empty line.
    size_t end = text.find_first_of("\r\n", start);
    lines.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    // Only the first occurrence in a line is cut; the rest of the line, including any later
    // occurrence, goes to transform. For example, "x<reg>a/b" becomes "x" + MakeSafeName("a/b") =
    // "xa_b".
    size_t at = line.find(macro);
    if (at != std::string::npos)
      line = line.substr(0, at) + transform(line.substr(at + macro.size()));
    // Lines are rejoined with "\n" only, so CR LF and CR breaks in the input come out as LF.
    if (i > 0) out += "\n";
    out += line;
  }
  // The whole text is trimmed, not each line, which also drops the empty last line that a trailing
  // break produced.
  return std::string(Trim(out));
}

std::string NowText() {
  // The whole part of the value is printed, then its fraction times 10000, truncated: 45000.25
  // gives "45000.2500".
  TDateTime now = LocalNow();
  double day = std::floor(now);
  int64_t fraction = static_cast<int64_t>((now - day) * 10000);
  return std::to_string(static_cast<int64_t>(day)) + "." + std::to_string(fraction);
}

}  // namespace

void RegisterMacroProvider(const void* owner, MacroProvider provider) {
  // Appends, so a provider registered later runs after the standard three and sees their output.
  // The same owner may be registered more than once.
  Providers().push_back({owner, std::move(provider)});
}

// Removes only the first entry with this owner and returns at once, since erase invalidates the
// loop's iterator. An unknown owner changes nothing.
void UnregisterMacroProvider(const void* owner) {
  auto& list = Providers();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->owner == owner) {
      list.erase(it);
      return;
    }
  }
}

void InitMacroProviders() {
  if (gInitialized) return;
  gInitialized = true;
  RegisterMacroProvider(&gSystemOwner, SystemProvider);
  RegisterMacroProvider(&gApplicationOwner, ApplicationProvider);
  RegisterMacroProvider(&gInstallOwner, InstallPathProvider);
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from returns the text unchanged, which also keeps the loop from matching at the same
  // place forever.
  if (from.empty()) return std::string(text);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text, start, at - start);
    out.append(to);
    // The scan resumes after each match, so "aaa" with "aa" replaced by "b" gives "ba", and a to
    // that contains from is never rescanned.
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string ExpandMacros(std::string_view text) {
  InitMacroProviders();
  std::string result(text);
  // Each provider gets the previous provider's result, so the registration order decides which
  // provider sees which macro first.
  for (const ProviderEntry& p : Providers()) result = p.provider(result);
  if (result.find('<') == std::string::npos) return result;
  if (result.find("<now>") != std::string::npos) result = ReplaceAll(result, "<now>", NowText());
  // <low> and <up> are removed and then change the case of the whole text, not just what follows
  // them: "A<low>B" becomes "ab". When both are present, <low> runs first and <up> decides the
  // result.
  if (result.find("<low>") != std::string::npos)
    result = LowerCase(ReplaceAll(result, "<low>", ""));
  if (result.find("<up>") != std::string::npos) result = UpperCase(ReplaceAll(result, "<up>", ""));
  // "<short>/opt/x" stays "/opt/x" when that path exists and becomes "" when it does not.
  if (result.find("<short>") != std::string::npos)
    result = TransformLines(result, "<short>", [](const std::string& path) {
      return PathExists(path) ? path : std::string();  // no short forms: the path as it is
    });
  if (result.find("<reg>") != std::string::npos)
    result = TransformLines(result, "<reg>", [](const std::string& s) { return MakeSafeName(s); });
  return result;
}

std::string MakeSafeName(std::string_view text) {
  // One "_" per character: a multi-byte UTF-8 sequence is one character.
  std::string_view in = Trim(text);
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    unsigned char u = static_cast<unsigned char>(c);
    // A byte of 0x80 or above starts a character, and the following bytes of the form 10xxxxxx are
    // skipped, so the two bytes of "é" give one "_". A stray continuation byte with nothing before
    // it counts as its own character.
    if (u >= 0x80) {
      while (i + 1 < in.size() && (static_cast<unsigned char>(in[i + 1]) & 0xC0) == 0x80) ++i;
      out += '_';
      continue;
    }
    bool keep = c == ' ' || c == '!' || c == '#' || c == '*' || c == '-' || c == '.' ||
                (c >= '0' && c <= '9') || c == ':' || (c >= 'A' && c <= 'Z') ||
                (c >= 'a' && c <= 'z') || c == '_';
    out += keep ? c : '_';
  }
  return out;
}

std::string WithTrailingDelimiter(std::string Path) {
  // An empty path stays empty here, unlike WithSlash and WithDelimiter, which make it "/".
  if (!Path.empty() && Path.back() != '/') Path += '/';
  return Path;
}

bool PathExists(const std::string& path) {
  return platform::PathExists(path);
}

std::string ParentFolder(const std::string& path) {
  // "/a/b/" and "/a/b" both give "/a/", "/b" gives "/", and "b" gives "".
  std::string p = path;
  if (!p.empty() && p.back() == '/') p.pop_back();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string UniqueFileName(const std::string& name) {
  std::string folder = ParentFolder(name);
  // The parent folder is made first, without the trailing '/' that ParentFolder always leaves.
  if (!folder.empty()) platform::ForceFolder(folder.substr(0, folder.size() - 1));
  if (!PathExists(name)) return name;
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  // A dot counts only after the last slash: "/a/r.txt" tries "/a/r1.txt", while "/x.d/file" tries
  // "/x.d/file1".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
  std::string stem = name.substr(0, dot), ext = name.substr(dot);
  // Each candidate costs one existence check; numbering stops at 2147483646 and then returns "".
  for (int64_t i = 1; i < 2147483647; ++i) {
    std::string candidate = stem + std::to_string(i) + ext;
    if (!PathExists(candidate)) return candidate;
  }
  return {};
}

bool DeleteFileIfExists(const std::string& path) {
  return platform::DeleteFileForce(path);
}

bool DeleteFileRetry(const std::string& path, int attempts, int pauseMs) {
  bool ok = false;
  // Pauses only between attempts, never after the last, so the defaults of 101 attempts and 100 ms
  // pause at most about 10 s. With attempts of zero or less, nothing is tried and the result is
  // false.
  for (int i = 0; i < attempts; ++i) {
    ok = platform::DeleteFileForce(path);
    if (ok) break;
    if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  return ok;
}
