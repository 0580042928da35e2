#include "platform/shellexec.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameVerb(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The file's text without its surrounding double quotes (a doubled one inside stands for one).
std::string Unquote(const std::string& file) {
  if (file.empty() || file[0] != '"') return file;
  std::string out;
  for (size_t i = 1; i < file.size(); ++i) {
    if (file[i] == '"') {
      if (i + 1 < file.size() && file[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    out += file[i];
  }
  return out;
}

// "scheme:..." with a scheme of two characters or more (so "c:" is no address).
bool IsAddress(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (i == 0 ? !letter : !(letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return false;
  }
  return true;
}

// An absolute path for a path given relative to folder (or to the current folder).
std::string Absolute(const std::string& path, const std::string& folder) {
  if (path.empty() || path[0] == '/') return path;
  if (!folder.empty() && folder[0] == '/') return folder + "/" + path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
  std::string base(cwd);
  if (!folder.empty()) base += "/" + folder;
  return base + "/" + path;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Start(const std::vector<std::string>& argv, const std::string& folder) {
  int pid = 0;
  if (!StartProgramArgs(argv, folder, &pid)) return false;
  ReapInBackground(pid);
  return true;
}

bool OpenWithDesktop(const std::string& target, const std::string& folder) {
  return Start({"xdg-open", target}, IsFolder(folder) ? folder : std::string());
}

}  // namespace

bool ShellExecute(std::string_view Verb, const std::string& File, const std::string& Parameters,
                  const std::string& Folder) {
  const std::string file = Unquote(File);
  if (file.empty()) return false;
  const bool open = Verb.empty() || SameVerb(Verb, "open");
  const bool explore = SameVerb(Verb, "explore");
  if (!open && !explore) return false;  // print, install and unknown verbs

  const std::string path = Absolute(file, Folder);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    // Not a file here: an address, or nothing that can be opened.
    return open && file[0] != '/' && IsAddress(file) && OpenWithDesktop(file, Folder);
  }
  if (explore) return S_ISDIR(st.st_mode) && OpenWithDesktop(path, Folder);

  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) {
    std::vector<std::string> argv = SplitCommandLine(Parameters);
    argv.insert(argv.begin(), path);
    return Start(argv, Folder);
  }
  return OpenWithDesktop(path, Folder);
}

bool IsWebAddress(const std::string& Address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (Address.size() <= scheme.size() || !SameVerb(Address.substr(0, scheme.size()), scheme))
      continue;
    const char first = Address[scheme.size()];
    if (first == '/' || first == '?' || first == '#' || first == '@' || first == ':') return false;
    for (char c : Address)
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
  }
  return false;
}

bool OpenAddress(const std::string& Address) {
  // The opener takes a text with a scheme for an address, never for a file of that name.
  return IsWebAddress(Address) && Start({"xdg-open", Address}, std::string());
}

}  // namespace platform
