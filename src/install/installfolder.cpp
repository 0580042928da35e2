#include "install/installfolder.h"

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "framework/strutil.h"
#include "locale/lgtable.h"
#include "platform/folders.h"
#include "platform/trustedpath.h"

namespace fs = std::filesystem;

namespace {

// ".", ".." and repeated "/" resolved, no trailing "/" ("/" stays "/").
std::string Normal(const std::string& Path) {
  std::string out = fs::path(Path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The path with the symbolic links of its existing part followed; the path itself when they
// cannot be resolved.
std::string Resolved(const std::string& Path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(Path, ec);
  return ec || resolved.empty() ? Path : Normal(resolved.string());
}

// The system folder that Path (absolute, normal) is or lies in; "" when none. /opt counts only
// itself: its subfolders are where programs go.
std::string SystemFolderOf(const std::string& Path) {
  if (Path == "/opt") return Path;
  std::string_view rest(Path);
  rest.remove_prefix(1);
  const std::string_view first = rest.substr(0, rest.find('/'));
  static constexpr std::string_view kSystem[] = {"usr", "etc",  "bin", "sbin", "boot",
                                                 "dev", "proc", "sys", "run",  "var"};
  for (std::string_view name : kSystem)
    if (first == name) return "/" + std::string(first);
  if (first.substr(0, 3) == "lib") return "/" + std::string(first);
  return {};
}

// Whether Path (normal) lies inside Folder (normal, not "/").
bool Inside(const std::string& Path, const std::string& Folder) {
  return Folder != "/" && Path.size() > Folder.size() &&
         Path.compare(0, Folder.size(), Folder) == 0 && Path[Folder.size()] == '/';
}

struct TWord {
  uint32_t Id;
  const char* English;
};

TWord WordOf(TXFolderRefusal Refusal) {
  switch (Refusal) {
    case TXFolderRefusal::Empty:
      return {folderword::Empty, "Please enter the folder to install into."};
    case TXFolderRefusal::Relative:
      return {folderword::Relative,
              "The folder %s is not a full path. Please enter a folder that begins with /."};
    case TXFolderRefusal::Root:
      return {folderword::Root,
              "Setup cannot install into the root folder %s. Please choose a folder of its own "
              "for the program."};
    case TXFolderRefusal::Home:
      return {folderword::Home,
              "Setup cannot install into your home folder %s itself. Please choose a folder "
              "inside it."};
    case TXFolderRefusal::System:
      return {folderword::System,
              "The folder %s is part of the operating system (%s). Please choose another "
              "folder."};
    case TXFolderRefusal::NotAFolder:
      return {folderword::NotAFolder, "%s is a file, not a folder. Please choose a folder."};
    case TXFolderRefusal::OtherOwner:
      return {folderword::OtherOwner,
              "The folder %s belongs to another user. Please choose a folder of your own."};
    case TXFolderRefusal::OthersWrite:
      return {folderword::OthersWrite,
              "Other users can change the folder %s. Please choose a folder that only you can "
              "change."};
    case TXFolderRefusal::UntrustedAbove:
      return {folderword::UntrustedAbove,
              "The folder %s lies below %s, which another user can change. Please choose a "
              "folder that only you (or the administrator) can change."};
    case TXFolderRefusal::None:
      break;
  }
  return {0, ""};
}

}  // namespace

TXFolderVerdict JudgeInstallFolder(const std::string& Folder) {
  TXFolderVerdict verdict;
  auto refuse = [&verdict](TXFolderRefusal Refusal) {
    verdict.Refusal = Refusal;
    return verdict;
  };
  if (Trim(Folder).empty()) return refuse(TXFolderRefusal::Empty);
  if (Folder.front() != '/') {
    verdict.Folder = Folder;
    return refuse(TXFolderRefusal::Relative);
  }
  verdict.Folder = Normal(Folder);
  const std::string written = verdict.Folder;
  const std::string resolved = Resolved(written);
  const std::string home = Normal(platform::HomeFolder());
  const std::string homeResolved = Resolved(home);

  if (written == "/" || resolved == "/") return refuse(TXFolderRefusal::Root);
  for (const std::string& path : {written, resolved})
    if (path == home || path == homeResolved) return refuse(TXFolderRefusal::Home);
  // A folder inside the home folder is the user's wherever the home lies (below /var/home, for
  // one); a link in the home that leads out of it is judged by where it leads.
  for (const std::string& path : {written, resolved}) {
    if (Inside(path, home) || Inside(path, homeResolved)) continue;
    verdict.SystemFolder = SystemFolderOf(path);
    if (!verdict.SystemFolder.empty()) return refuse(TXFolderRefusal::System);
  }

  // Every folder on the way from "/" (and every link) must be ours or root's and open to nobody
  // else: whoever may change one of them may later swap the program's files below it.
  const platform::PathTrust trust = platform::CheckTrustedPath(written);
  const platform::FolderFacts facts = platform::InspectFolder(resolved);
  if (trust.Error == ENOTDIR || (facts.Exists && !facts.IsFolder))
    return refuse(TXFolderRefusal::NotAFolder);
  if (!trust.Trusted && trust.Culprit != resolved) {
    verdict.Culprit = trust.Culprit;
    return refuse(TXFolderRefusal::UntrustedAbove);
  }
  if (facts.IsFolder && !facts.OwnedByUser) return refuse(TXFolderRefusal::OtherOwner);
  if (!trust.Trusted) return refuse(TXFolderRefusal::OthersWrite);
  return verdict;
}

std::string FolderRefusalText(const TXFolderVerdict& Verdict) {
  if (!Verdict.Refused()) return {};
  const TWord word = WordOf(Verdict.Refusal);
  std::string format = LgWord(word.Id);
  if (format.empty()) format = word.English;
  return FormatText(format, {Verdict.Folder, Verdict.Refusal == TXFolderRefusal::UntrustedAbove
                                                 ? Verdict.Culprit
                                                 : Verdict.SystemFolder});
}

std::optional<std::string> InstallFolderRefusal(const std::string& Folder) {
  const TXFolderVerdict verdict = JudgeInstallFolder(Folder);
  if (!verdict.Refused()) return std::nullopt;
  return FolderRefusalText(verdict);
}
