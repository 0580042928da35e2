/*
 * Answers the user's and the system's folders, names and the running program's path, mostly from
 * environment variables with fallbacks to the password database and fixed paths. Values from HOME
 * and the XDG variables pass through UsableFromEnvironment, so as root they are taken only when
 * CheckTrustedPath approves them, and a rejected value falls back as if it were unset. Answered
 * paths go through StripSlash. The one-file facts are decided once, by DecideOneFile at the first
 * call of OneFileFolder or SetupProgramFile, and kept in a function-local static; that first call
 * also removes the setup-file variable from the environment.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

#include "platform/onefile.h"
#include "platform/scope.h"
#include "platform/trustedpath.h"

namespace platform {
namespace {

// An unset variable and one set to the empty string both give "", so callers treat them alike.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Removes every trailing slash but keeps a lone "/", so "/a//" gives "/a" and "/" stays "/".
std::string StripSlash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool IsFolder(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first entry of a colon-separated list, or the fallback.
std::string FirstOf(const std::string& list, const char* fallback) {
  // Skips empty and relative entries: "rel::/usr/share/:/x" gives "/usr/share". The fallback is
  // used only when no entry is absolute.
  std::string_view v(list);
  while (!v.empty()) {
    size_t colon = v.find(':');
    std::string_view part = v.substr(0, colon);
    if (!part.empty() && part.front() == '/') return StripSlash(std::string(part));
    if (colon == std::string_view::npos) break;
    v.remove_prefix(colon + 1);
  }
  return fallback;
}

// An absolute path from the environment, else the fallback under $HOME.
std::string XdgBase(const char* var, const char* fallbackUnderHome) {
  std::string v = Env(var);
  // A relative value, or one that root may not use, is ignored as if the variable were unset.
  if (!v.empty() && v.front() == '/' && UsableFromEnvironment(v)) return StripSlash(v);
  return HomeFolder() + "/" + fallbackUnderHome;
}

std::string Folder(const std::string& path, bool create) {
  if (create) ForceFolder(path);
  return path;
}

}  // namespace

bool UsableFromEnvironment(const std::string& path) {
  // A non-root effective user may use any path; only root asks CheckTrustedPath.
  return ::geteuid() != 0 || CheckTrustedPath(path).Trusted;
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  // A rejected HOME is cleared so that the password database decides instead.
  if (!home.empty() && !UsableFromEnvironment(home)) home.clear();
  if (home.empty()) {
    // Root looks up uid 0; any other effective user looks up the real uid.
    const uid_t uid = ::geteuid() == 0 ? 0 : ::getuid();
    if (const passwd* pw = ::getpwuid(uid)) home = pw->pw_dir ? pw->pw_dir : "";
  }
  // With neither a usable HOME nor a database entry, the home is "/".
  return StripSlash(home.empty() ? "/" : home);
}

std::string XdgConfigHome() {
  return XdgBase("XDG_CONFIG_HOME", ".config");
}
std::string XdgDataHome() {
  return XdgBase("XDG_DATA_HOME", ".local/share");
}

std::string XdgStateHome() {
  return XdgBase("XDG_STATE_HOME", ".local/state");
}

std::string XdgUserDir(const std::string& name) {
  const std::string home = HomeFolder();
  const std::string key = "XDG_" + name + "_DIR=";
  // A missing file leaves the stream failed, so the loop does not run and the defaults below
  // apply.
  std::ifstream in(XdgConfigHome() + "/user-dirs.dirs");
  std::string line, found;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, key.size(), key) != 0) continue;
    // Example: the line `  XDG_MUSIC_DIR="$HOME/Music"` followed by a carriage return loses the
    // carriage return and the quotes, and "$HOME" is replaced to give home + "/Music".
    std::string value = line.substr(start + key.size());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0)
      value = home + value.substr(5);
    else if (value.empty() || value.front() != '/')
      continue;                 // only $HOME-relative and absolute paths are valid
    found = StripSlash(value);  // the last valid entry wins, as the shell would have it
  }
  if (!found.empty()) return found;
  // Without a valid entry, only DESKTOP gets a subfolder; every other name answers the home
  // itself.
  return name == "DESKTOP" ? home + "/Desktop" : home;
}

std::string TempFolder() {
  std::string t = Env("TMPDIR");
  // The stat follows links, so a TMPDIR that is a link to a folder is accepted; a missing or
  // relative TMPDIR gives "/tmp".
  if (!t.empty() && t.front() == '/' && IsFolder(t)) return StripSlash(t);
  return "/tmp";
}

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::getuid()))
    if (pw->pw_name && *pw->pw_name) return pw->pw_name;
  return Env("USER");
}

std::string ComputerName() {
  char buf[256] = {};
  // Passing one byte less than the zeroed buffer leaves a terminating zero even when the name is
  // cut short.
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(buf);
}

std::string ExecutablePath() {
  std::vector<char> buf(4096);
  // readlink writes no terminating zero, so the string is built from the returned length; a
  // failure gives "".
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

namespace {

struct TOneFile {
  std::string folder;  // "" when the running program is not an unpacked one-file program
  std::string file;    // the file it came from, else the running program
};

// The payload hash in hex of the one file at Path (its trailer: platform/onefile.h), or "" when
// it is no file of ours or carries none.
std::string OneFileHash(const std::string& Path) {
  struct stat st;
  // The file must be absolute and regular (links followed), owned by the effective user or root,
  // and not writable by group or others; otherwise no trailer is read.
  if (Path.empty() || Path.front() != '/' || ::stat(Path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode) || (st.st_uid != ::geteuid() && st.st_uid != 0) ||
      (st.st_mode & 022) != 0)
    return {};
  const std::optional<TOneFileTrailer> trailer = ReadOneFileTrailer(Path);
  return trailer ? trailer->HashHex() : std::string();
}

TOneFile DecideOneFile() {
  TOneFile one;
  // The variable is read and removed before any early return, so it is gone from the environment
  // whatever the outcome.
  const char* variable = std::getenv("TERVIK_SETUP_FILE");
  const std::string named = variable ? variable : "";
  if (variable) ::unsetenv("TERVIK_SETUP_FILE");
  one.file = ExecutablePath();
  const size_t slash = one.file.rfind('/');
  if (slash == std::string::npos) return one;
  const std::string folder = one.file.substr(0, slash);
  struct stat st;
  const std::string manifestPath = folder + "/MANIFEST";
  // lstat refuses a MANIFEST that is a link; it must be a regular file of the effective user that
  // group and others cannot write.
  if (::lstat(manifestPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return one;
  std::ifstream manifest(manifestPath);
  std::string hash;
  // Only a first line of exactly 64 characters counts as a hash; anything else leaves the program
  // treated as not unpacked.
  if (!std::getline(manifest, hash) || hash.size() != 64) return one;
  one.folder = folder;
  // The named file replaces the program path only when its trailer hash equals the MANIFEST line.
  if (!named.empty() && OneFileHash(named) == hash) one.file = named;
  return one;
}

const TOneFile& OneFile() {
  // Initialised once; later changes to the environment or the MANIFEST are not seen.
  static const TOneFile one = DecideOneFile();
  return one;
}

}  // namespace

std::string OneFileFolder() {
  return OneFile().folder;
}

std::string SetupProgramFile() {
  return OneFile().file;
}

bool ForceFolder(const std::string& path) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  size_t slash = path.find_last_of('/');
  // Parents are made first, and their result is ignored because the mkdir below reports the
  // outcome. For "/a/b/c" the recursion reaches "/a" and stops at the leading slash.
  if (slash != std::string::npos && slash > 0) ForceFolder(path.substr(0, slash));
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  // Another process may create the folder between the checks; EEXIST then still counts as success
  // when a folder is there.
  return errno == EEXIST && IsFolder(path);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

FolderFacts InspectFolder(const std::string& path) {
  FolderFacts facts;
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return facts;
  facts.Exists = true;
  facts.IsFolder = S_ISDIR(st.st_mode);
  facts.OwnedByUser = st.st_uid == ::geteuid();
  facts.WritableByOthers = (st.st_mode & S_IWOTH) != 0;
  return facts;
}

bool DeleteFileForce(const std::string& path) {
  struct stat st;
  // lstat acts on a link itself, never its target; a missing path or a missing parent counts as
  // already deleted.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISDIR(st.st_mode)) return false;
  // chmod on a link would change its target, so links are unlinked as they are.
  if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::string SpecialFolderPath(int csidl, bool create) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY:
      return Folder(DesktopFolder(), create);
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU:
      return Folder(ShareFolder() + "/applications", create);
    case CSIDL_STARTUP:
      return Folder(ConfigFolder() + "/autostart", create);
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS:
      return Folder(XdgUserDir("DOCUMENTS"), create);
    case CSIDL_MYMUSIC:
    case CSIDL_COMMON_MUSIC:
      return Folder(XdgUserDir("MUSIC"), create);
    case CSIDL_MYPICTURES:
    case CSIDL_COMMON_PICTURES:
      return Folder(XdgUserDir("PICTURES"), create);
    case CSIDL_APPDATA:
      return Folder(ConfigFolder(), create);
    case CSIDL_LOCAL_APPDATA:
      return Folder(ShareFolder(), create);
    case CSIDL_PROGRAM_FILES:
      return Folder("/opt", create);
    case CSIDL_COMMON_STARTMENU:
    case CSIDL_COMMON_PROGRAMS:
      return Folder(FirstOf(Env("XDG_DATA_DIRS"), "/usr/local/share") + "/applications", create);
    case CSIDL_COMMON_STARTUP:
      return Folder(FirstOf(Env("XDG_CONFIG_DIRS"), "/etc/xdg") + "/autostart", create);
    case CSIDL_COMMON_APPDATA:
      return Folder(FirstOf(Env("XDG_DATA_DIRS"), "/usr/local/share"), create);
    default:
      return {};
  }
}

std::string MakePrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string templ = StripSlash(parent) + "/" + prefix + "XXXXXX";
  // mkdtemp rewrites the six X characters in place, so it needs a writable, zero-terminated copy
  // of the template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) return {};
  return std::string(buf.data());
}

}  // namespace platform
