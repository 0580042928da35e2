/*
 * Builds the text of a freedesktop Desktop Entry for a shell link, writes it atomically, and asks
 * the desktop's helper programs to rebuild their menu and icon caches. DesktopEntryText first
 * assembles the Exec command from the target and the split arguments, quoting each piece with
 * ExecArgument, and then escapes every value with EscapeValue, so the escaping happens in two
 * layers and in that order. Both CreateShellLink overloads only build that text and hand it to
 * WriteFileAtomic. RefreshShellFolders finds each helper on PATH and runs it through RunBriefly,
 * which kills and reaps a child that is still running when the time runs out.
 */
#include "platform/shelllink.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "platform/folders.h"
#include "platform/scope.h"
#include "platform/process.h"

extern char** environ;

namespace platform {

namespace {

// Characters that make ExecArgument put an argument in double quotes; % is not among them because
// it is doubled whether the argument is quoted or not.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr int kRefreshWaitMs = 5000;

// One argument of the Exec key, before the string escaping of the whole value.
std::string ExecArgument(std::string_view arg) {
  std::string out;
  // Examples: My File becomes "My File", a$b becomes "a\$b", 50% becomes 50%% unquoted, and an
  // empty argument becomes "" so that it still counts as one argument.
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The escaping of a Desktop Entry value of type string.
std::string EscapeValue(std::string_view value) {
  // Applied to the whole Exec line after ExecArgument, so a backslash is doubled twice: the
  // argument C:\x becomes "C:\\x" in the Exec command and "C:\\\\x" in the file.
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// /x/Editor.desktop gives Editor; only the last extension goes (a.b.desktop gives a.b), and a
// leading dot is kept, so .hidden stays .hidden.
std::string LinkTitle(const std::string& linkPath) {
  size_t slash = linkPath.rfind('/');
  std::string name = slash == std::string::npos ? linkPath : linkPath.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// A document is an existing regular file, reached through links by stat, with no execute bit for
// owner, group or others; a missing target is not a document, so its Exec names the target
// directly.
bool IsDocument(const std::string& target) {
  struct stat st;
  return ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0;
}

// The full path of a program found on PATH, or "". Only absolute entries are searched: an
// empty or relative one ("", ".", "bin") would name whatever folder the process happens to be in.
std::string FindOnPath(const std::string& program) {
  const char* path = ::getenv("PATH");
  // An unset PATH falls back to a fixed list of system folders; a PATH that is set but empty
  // searches nothing and answers "".
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    if (dir.empty() || dir.front() != '/') continue;
    std::string candidate = std::string(dir) + "/" + program;
    struct stat st;
    // The first folder that holds a regular file this process may execute wins.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// "Office; Calendar" -> "Office;Calendar;": parts trimmed, empty ones dropped, each ended by ";".
std::string CategoryList(std::string_view categories) {
  // Example: " ;Game;;" gives "Game;", and "" or ";;" gives "", so no Categories key is written.
  std::string out;
  while (!categories.empty()) {
    size_t semicolon = categories.find(';');
    std::string_view part = categories.substr(0, semicolon);
    categories = semicolon == std::string_view::npos ? std::string_view()
                                                      : categories.substr(semicolon + 1);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part.empty()) continue;
    out += part;
    out += ';';
  }
  return out;
}

// Runs Program with Args (no shell, no output), waiting at most kRefreshWaitMs for its end.
void RunBriefly(const std::string& program, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // args is taken by value so that the program path can be put first as argv[0]; argv points into
  // these strings, so they must outlive posix_spawn.
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes program as a path and does not search PATH, which is why callers pass the
  // result of FindOnPath; stdin, stdout and stderr are all /dev/null.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return;

  // Bounded wait: poll for the child's end, then stop it.
  for (int waited = 0; waited < kRefreshWaitMs; waited += 10) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return;
    struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  ::kill(pid, SIGKILL);
  // Once the bound is reached the child is killed and then reaped with a blocking waitpid, so it
  // does not stay behind as a zombie.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool IsDesktopEntryLocale(const std::string& Locale) {
  // lang[_COUNTRY][.ENCODING][@MODIFIER], each part present at most once and in this order.
  auto isWord = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  };
  size_t i = 0;
  // Example: pt_BR.UTF-8@euro passes; de_ fails because a separator needs a part after it; de@x_Y
  // fails because the _ after the @ is out of order and is left unread.
  while (i < Locale.size() && ((Locale[i] >= 'a' && Locale[i] <= 'z') ||
                               (Locale[i] >= 'A' && Locale[i] <= 'Z')))
    ++i;
  if (i == 0) return false;
  for (char separator : {'_', '.', '@'}) {
    if (i < Locale.size() && Locale[i] == separator) {
      size_t start = ++i;
      while (i < Locale.size() && isWord(Locale[i])) ++i;
      if (i == start) return false;
    }
  }
  return i == Locale.size();
}

std::string DesktopEntryText(const std::string& linkPath, const TDesktopEntry& entry) {
  std::string exec;
  // The xdg-open prefix is added before escaping and is the only piece that does not pass through
  // ExecArgument.
  if (IsDocument(entry.Target)) exec = "xdg-open ";
  exec += ExecArgument(entry.Target);
  for (const std::string& arg : SplitCommandLine(entry.Arguments)) {
    exec += ' ';
    exec += ExecArgument(arg);
  }
  // Keys come in a fixed order: Name and its translations, Comment and its translations, Exec,
  // then the optional Path, Icon, Categories and StartupWMClass.
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + EscapeValue(LinkTitle(linkPath)) + "\n";
  auto translations = [&text](const char* key,
                              const std::vector<std::pair<std::string, std::string>>& list) {
    // The locale is inserted without escaping; IsDesktopEntryLocale admits only letters, digits
    // and - _ . @, none of which EscapeValue would change.
    for (const auto& [locale, value] : list)
      if (!value.empty() && IsDesktopEntryLocale(locale))
        text += std::string(key) + "[" + locale + "]=" + EscapeValue(value) + "\n";
  };
  translations("Name", entry.Names);
  if (!entry.Description.empty()) text += "Comment=" + EscapeValue(entry.Description) + "\n";
  translations("Comment", entry.Comments);
  text += "Exec=" + EscapeValue(exec) + "\n";
  if (!entry.WorkingFolder.empty()) text += "Path=" + EscapeValue(entry.WorkingFolder) + "\n";
  if (!entry.Icon.empty()) text += "Icon=" + EscapeValue(entry.Icon) + "\n";
  const std::string categories = CategoryList(entry.Categories);
  if (!categories.empty()) text += "Categories=" + EscapeValue(categories) + "\n";
  if (!entry.StartupWMClass.empty())
    text += "StartupWMClass=" + EscapeValue(entry.StartupWMClass) + "\n";
  return text;
}

std::string DesktopEntryText(const std::string& linkPath, const std::string& target,
                             const std::string& arguments, const std::string& workingFolder,
                             const std::string& iconLocation, const std::string& description) {
  // Categories, StartupWMClass and the translations stay empty here, so this overload never writes
  // those keys.
  TDesktopEntry entry;
  entry.Target = target;
  entry.Arguments = arguments;
  entry.WorkingFolder = workingFolder;
  entry.Icon = iconLocation;
  entry.Description = description;
  return DesktopEntryText(linkPath, entry);
}

bool CreateShellLink(const std::string& linkPath, const TDesktopEntry& entry, FileError* error) {
  // The text is built from the same linkPath the file is written to, which is where the Name key
  // comes from; success and errors come only from WriteFileAtomic.
  return WriteFileAtomic(linkPath, DesktopEntryText(linkPath, entry), 0755, error);
}

bool CreateShellLink(const std::string& linkPath, const std::string& target,
                     const std::string& arguments, const std::string& workingFolder,
                     const std::string& iconLocation, const std::string& description,
                     FileError* error) {
  return WriteFileAtomic(
      linkPath,
      DesktopEntryText(linkPath, target, arguments, workingFolder, iconLocation, description), 0755,
      error);
}

void RefreshShellFolders() {
  // Each helper runs only when its folder or cache exists and the program is found; a missing
  // helper is skipped without a word, and RunBriefly reports nothing.
  const std::string menu = ShareFolder() + "/applications";
  if (PathExists(menu)) {
    const std::string program = FindOnPath("update-desktop-database");
    if (!program.empty()) RunBriefly(program, {menu});
  }
  const std::string icons = ShareFolder() + "/icons/hicolor";
  if (PathExists(icons + "/icon-theme.cache")) {
    const std::string program = FindOnPath("gtk-update-icon-cache");
    // --force: the cache is written although the folder has no index.theme of its own (the
    // system's hicolor has it); --ignore-theme-index: the user's hicolor has none.
    if (!program.empty()) RunBriefly(program, {"--force", "--ignore-theme-index", "--quiet", icons});
  }
}

}  // namespace platform
