// The version searches of TXInstall: is the product in a folder, and where are the old and the
// installed copies (install/script.h, install/sysitems.h).
#include <exception>
#include <string>

#include "framework/qvregistry.h"
#include "install/fileitems.h"
#include "install/macros.h"
#include "install/script.h"
#include "install/session.h"
#include "install/sysitems.h"
#include "platform/files.h"
#include "platform/registry.h"

namespace {

// The path up to and including its last "/"; "" when it has none.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string WithDelimiter(const std::string& folder) {
  return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// A registry value (a command line, an uninstall command, a plain path) reduced to the path it
// names, by the first marker it holds.
std::string PathInRegistryText(const std::string& text) {
  static const char* const kOpeners[] = {"-f\"", "/file:\"", "\"/UNINST=", " \"", "\""};
  for (const char* open : kOpeners)
    if (text.find(open) != std::string::npos) return ExtractBetween(open, "\"", text);
  return text;
}

// The file a registry search item names: the folder of the path its value holds, followed by
// its FileName; "" when the key or the value is missing or the registry fails.
std::string RegistrySearchPath(const TXUIRegSearchVersionItem& item) {
  try {
    TQvRegistry reg(platform::RegAccess::Read);
    reg.RootKey = EffectiveRegistryRoot(item.RootID);
    if (!reg.OpenKeyReadOnly(item.KeyName)) return {};
    if (!reg.ValueExists(item.ValueName)) return {};
    return FolderOf(PathInRegistryText(reg.ReadStringDef(item.ValueName, ""))) + item.FileName;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

bool TXInstall::FindVersionIn(const std::string& Folder, TXUISearchOptions Kind) {
  try {
    Categorize();
    const std::string folder = WithDelimiter(Folder);
    for (int i = 0; i < SearchItems->Count(); ++i) {
      auto* item = dynamic_cast<TXUICustomSearchVersionItem*>(SearchItems->Items(i));
      if (!item || item->Find != Kind) continue;
      item->FileName = ::ExpandMacros(item->FileName);
      // A registry item names its file relative to the product's folder; a folder item names a
      // file somewhere, of which only the name counts here.
      const std::string path =
          folder + (dynamic_cast<TXUIRegSearchVersionItem*>(item) ? item->FileName
                                                                  : FileNamePart(item->FileName));
      if (!platform::FileExists(path)) continue;
      if (item->VersionMatches(FileVersionOf(path))) return true;
    }
  } catch (const std::exception&) {
    return false;
  }
  return false;
}

bool TXInstall::IsReinstallIn(const std::string& Folder) {
  return FindVersionIn(Folder, optfReinstall);
}

void TXInstall::SearchInstalledVersions() {
  TXInstallSession& session = InstallSession();
  Categorize();
  session.OldVersion.clear();
  session.OldFolder.clear();
  session.ReinstallFolder.clear();
  for (int i = 0; i < SearchItems->Count(); ++i) {
    auto* item = dynamic_cast<TXUICustomSearchVersionItem*>(SearchItems->Items(i));
    if (!item) continue;
    const bool wanted = (item->Find == optfOld && session.OldFolder.empty()) ||
                        (item->Find == optfReinstall && session.ReinstallFolder.empty());
    if (!wanted) continue;
    item->FileName = ::ExpandMacros(item->FileName);
    std::string path;
    if (auto* reg = dynamic_cast<TXUIRegSearchVersionItem*>(item)) {
      reg->KeyName = ::ExpandMacros(reg->KeyName);
      reg->ValueName = ::ExpandMacros(reg->ValueName);
      path = RegistrySearchPath(*reg);
    } else {
      path = item->FileName;
    }
    if (path.empty() || !platform::FileExists(path)) continue;
    const FileVersion found = FileVersionOf(path);
    if (!item->VersionMatches(found)) continue;
    if (item->Find == optfOld) {
      session.OldFolder = FolderOf(path);
      session.OldVersion = found.ToText();
    } else {
      session.ReinstallFolder = FolderOf(path);
    }
  }
}
