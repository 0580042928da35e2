#include "install/fileitems.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "framework/errors.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "framework/wildcards.h"
#include "install/macros.h"
#include "install/undoops.h"
#include "locale/aplocale.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "persistence/container.h"
#include "platform/files.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/ownfiles.h"
#include "platform/shelllink.h"

namespace fs = std::filesystem;

X_CLASS_IMPL(TXUIFolderItem, X_PROP(FolderName));
X_CLASS_IMPL(TXUIDelFolderItem);
X_CLASS_IMPL(TXUIDelEmptyFolderItem);
X_CLASS_IMPL(TXUIFileItem, X_PROP(Options).Default(optfNone), X_PROP(ProtectedRelease),
             X_PROP(Data));
X_CLASS_IMPL(TXUICopyFileItem, X_PROP(SourceName), X_PROP(Options).Default(optfNone));
X_CLASS_IMPL(TXUIDelFileItem);
X_CLASS_IMPL(TXUIRenameFileItem, X_PROP(SourceName), X_PROP(Options).Default(optfNone));
X_CLASS_IMPL(TXUICustomFilesItem, X_PROP(IncludeSubFolders).Default(false), X_PROP(FolderName),
             X_PROP(Filter));
X_CLASS_IMPL(TXUICopyFilesItem, X_PROP(SourceFolder), X_PROP(Options).Default(optfNone));
X_CLASS_IMPL(TXUIDelFilesItem);
X_CLASS_IMPL(TXUIRenameFilesItem, X_PROP(SourceFilter), X_PROP(Options).Default(optfNone));
// FolderID has no default in the base; the kinds redeclare it (in place) with theirs.
X_CLASS_IMPL(TXUICustomGroupItem, X_PROP(FolderID));
X_CLASS_IMPL(TXUIGroupItem, X_PROP(FolderID).Default(2), X_PROP(GroupName));
X_CLASS_IMPL(TXUIDelGroupItem);
X_CLASS_IMPL(TXUIIconItem, X_PROP(FolderID).Default(2), X_PROP(IconIndex).Default(0),
             X_PROP(IsDesktop).Default(false), X_PROP(LinkName), X_PROP(Description),
             X_PROP(FileName), X_PROP(Parameters), X_PROP(WorkingFolder), X_PROP(IconFile),
             X_PROP(Categories), X_PROP(StartupWMClass), X_PROP(Names), X_PROP(Descriptions));
X_CLASS_IMPL(TXUIDelIconItem, X_PROP(FolderID).Default(2), X_PROP(LinkName));

namespace {

constexpr int32_t kProgramsFolder = 2;  // CSIDL_PROGRAMS
constexpr const char* kLineBreak = "\r\n";

// ---------------------------------------------------------------------------------------------
// Names.

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder part with its trailing "/"; "" when the path has none.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// From the last "." of the file name on ("" when the name has none).
std::string ExtensionOf(const std::string& path) {
  size_t start = path.rfind('/');
  start = start == std::string::npos ? 0 : start + 1;
  size_t dot = path.rfind('.');
  return dot == std::string::npos || dot < start ? std::string() : path.substr(dot);
}

std::string ChangeExtension(const std::string& path, const std::string& ext) {
  std::string current = ExtensionOf(path);
  return path.substr(0, path.size() - current.size()) + ext;
}

std::string WithSlash(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + "/";
}

// The patterns of a filter: ";" separates them like line breaks separate the lines of a text
// (CR, LF or CR LF; a separator at the very end opens no further pattern).
std::vector<std::string> SplitPatterns(const std::string& filter) {
  std::vector<std::string> out;
  std::string current;
  for (size_t i = 0; i < filter.size(); ++i) {
    char c = filter[i];
    if (c == ';' || c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < filter.size() && filter[i + 1] == '\n') ++i;
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Folder listings.

struct TEntry {
  std::string Name;
  bool Folder = false;  // a real folder (not a link to one)
  bool File = false;    // a regular file, or a link to one
};

// The entries of a folder in name order; an unreadable folder lists nothing.
std::vector<TEntry> ListFolder(const std::string& folder) {
  std::vector<TEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder.empty() ? "." : folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    TEntry e;
    e.Name = it->path().filename().string();
    std::error_code kindError;
    e.Folder = fs::is_directory(it->symlink_status(kindError));
    e.File = !e.Folder && fs::is_regular_file(it->status(kindError));
    out.push_back(std::move(e));
  }
  std::sort(out.begin(), out.end(),
            [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
  return out;
}

std::vector<std::string> MatchingFiles(const std::string& folder, const std::string& pattern) {
  std::vector<std::string> out;
  for (const TEntry& e : ListFolder(folder))
    if (e.File && MatchesMask(e.Name, pattern)) out.push_back(e.Name);
  return out;
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// Removes a folder that is empty (a file or a folder with entries stays: false).
bool RemoveEmptyFolder(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !fs::is_directory(fs::symlink_status(path, ec))) return false;
  return fs::remove(path, ec) && !ec;
}

// ---------------------------------------------------------------------------------------------
// File operations.

// Copies src onto dst with src's last-write time, as the platform's copy does; dst is replaced in
// one step (never written into), so a hard link to the old dst keeps the old bytes.
bool CopyFileOver(const std::string& src, const std::string& dst) {
  return platform::CopyFileReplacing(src, dst);
}

// Moves a file; across file systems by a copy and a delete.
bool MoveFileTo(const std::string& src, const std::string& dst) {
  std::error_code ec;
  if (!platform::FileExists(src)) return false;
  fs::rename(src, dst, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  return CopyFileOver(src, dst) && platform::DeleteFile(src);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || fs::equivalent(a, b, ec);
}

// The ".HLP" part of DeleteFileEx: the help index companions (results ignored).
void DeleteHelpCompanions(const std::string& path) {
  if (!SameText(ExtensionOf(path), ".HLP")) return;
  for (const char* ext : {".GID", ".FTS", ".gid", ".fts"})
    platform::DeleteFileForce(ChangeExtension(path, ext));
}

// Programs need execute permission where permissions decide what runs.
unsigned ModeFor(std::string_view bytes) {
  bool program = bytes.substr(0, 4) == std::string_view(
                                           "\x7f"
                                           "ELF",
                                           4) ||
                 bytes.substr(0, 2) == "#!";
  return program ? 0755 : 0644;
}

// Writes a whole file safely (temporary name, then rename) after making its folder. The run
// flushes the disks once at its end rather than after every file. A failure records error 30
// with the system's error number as the detail (the run tells a full disk by it).
bool WriteWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  ForceDirectories(FolderOf(path));
  platform::FileError error;
  if (platform::WriteFileAtomic(path, bytes, mode, &error, platform::FileFlush::Later)) return true;
  SetError(XErr::WriteFile, error.Code, path);
  return false;
}

// The same for a payload that stays in its package: unpacked from there into the file in
// pieces, so that no file is ever held in memory whole.
bool WriteDeferredFile(const std::string& path, const TXEntryRef& payload) {
  ForceDirectories(FolderOf(path));
  platform::FileError error;
  std::string why;
  auto fill = [&payload, &why](platform::FileHandle fd, unsigned* mode,
                               platform::FileError* fillError) {
    const int own = ::dup(fd);
    if (own < 0) return platform::FailWith(fillError, errno);
    auto target = New<TFileStream>();
    target->Adopt(own, "");
    if (!ReadEntryRef(payload, target.get(), &why)) {
      const int code = target->LastError();
      return platform::FailWith(fillError, code ? code : EIO, why);
    }
    char head[4] = {};
    size_t got = 0;
    platform::ReadFileAt(fd, 0, head, sizeof head, &got);
    *mode = ModeFor(std::string_view(head, got));
    return true;
  };
  if (platform::WriteFileAtomicWith(path, fill, 0644, &error, platform::FileFlush::Later))
    return true;
  SetError(XErr::WriteFile, error.Code, path);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Questions.

// A word of the language table with its values ("%s" in order).
std::string FormatWord(uint32_t id, std::initializer_list<std::string_view> values) {
  return FormatText(LgWord(id), values);
}

struct TQuestionValues {
  std::string Path, ExistingVersion, ExistingDate, NewVersion, NewDate;
};

TQuestionValues QuestionValues(const std::string& path, const FileVersion& existing,
                               const std::string* newVersion, TDateTime newDate) {
  return {path, existing.ToText(), FormatLocalDateTime(FileDateOf(path)),
          FileVersion::FromText(newVersion ? *newVersion : std::string()).ToText(),
          FormatLocalDateTime(newDate)};
}

bool AskYesNo(const TQuestionValues& v) {
  std::string text =
      FormatWord(fileword::ConfirmText, {v.Path, v.ExistingVersion, v.ExistingDate}) + kLineBreak +
      FormatWord(fileword::NewFileText, {v.NewVersion, v.NewDate});
  return MessageBox(text, LgWord(fileword::ConfirmCaption), kIconQuestion,
                    TXCmdYesNo::StaticClass(), kTagYes) == kTagYes;
}

// Rename, Overwrite or Cancel; Rename asks for a name that is free in the target's folder.
bool AskRenameOverwrite(const TQuestionValues& v, std::string& path) {
  std::string text = FormatWord(fileword::ExistsText, {v.Path, v.ExistingVersion, v.ExistingDate}) +
                     FormatWord(fileword::NewFileText, {v.NewVersion, v.NewDate});
  int32_t answer = MessageBox(text, LgWord(fileword::ExistsCaption), kIconQuestion,
                              TXCmdRenameOverwriteCancel::StaticClass(), kTagOK);
  if (answer == kTagOverwrite) return true;
  if (answer != kTagOK) return false;
  const std::string folder = FolderOf(path);
  std::string name = FileNameOf(path);
  bool confirmed = false;
  do {
    confirmed = InputQuery(LgWord(fileword::RenameCaption), LgWord(fileword::RenamePrompt), name);
  } while (confirmed && platform::PathExists(folder + name));
  if (confirmed) path = folder + name;
  return confirmed;
}

// Whether the existing date is later than the new one (half a millisecond counts as equal).
bool IsLater(TDateTime existing, TDateTime candidate) {
  return existing - candidate > 0.0005 / 86400.0;
}

// ---------------------------------------------------------------------------------------------
// The walks of the files kinds.

// What a copy by patterns made: folders (outermost first) and files that were not there.
struct TMade {
  std::vector<std::string> Folders;
  std::vector<std::string> Files;
};

// Makes a folder with its missing parents, noting those it made.
void MakeFolder(const std::string& folder, TMade* made) {
  if (made) {
    std::vector<std::string> missing;
    for (std::string at = folder; !at.empty() && at != "/" && !platform::PathExists(at);) {
      while (at.size() > 1 && at.back() == '/') at.pop_back();
      missing.push_back(at);
      at = ParentFolder(at);
    }
    made->Folders.insert(made->Folders.end(), missing.rbegin(), missing.rend());
  }
  ForceDirectories(folder);
}

// Copies one file as the copy kind does; target may become the user's new name. A file that
// was not there before is noted in *made.
bool CopyOne(TXUIFileOptions options, const std::string& source, std::string& target,
             TMade* made = nullptr) {
  const std::string version = FileVersionOf(source).ToText();
  if (!MayOverwrite(options, target, nullptr, &version, FileDateOf(source))) return false;
  const bool existed = platform::PathExists(target);
  MakeFolder(FolderOf(target), made);
  if (!CopyFileOver(source, target)) return false;
  if (made && !existed) made->Files.push_back(target);
  return true;
}

// Moves one file as the rename kind does; target may become the user's new name.
bool MoveOne(TXUIFileOptions options, const std::string& source, std::string& target) {
  if (SameFile(source, target)) return platform::FileExists(source);
  const std::string version = FileVersionOf(source).ToText();
  if (!MayOverwrite(options, target, nullptr, &version, FileDateOf(source))) return false;
  if (platform::PathExists(target)) DeleteFileEx(target);
  return MoveFileTo(source, target);
}

bool CopyFolder(TXUIFileOptions options, std::string target, std::string source, bool subFolders,
                const std::vector<std::string>& patterns, TMade* made) {
  target = WithSlash(target);
  source = WithSlash(source);
  MakeFolder(target, made);
  bool result = true;
  if (subFolders) {
    for (const TEntry& e : ListFolder(source))
      if (e.Folder)
        result =
            CopyFolder(options, target + e.Name, source + e.Name, true, patterns, made) && result;
  }
  for (const std::string& pattern : patterns) {
    std::vector<std::string> matches = MatchingFiles(source, pattern);
    if (!matches.empty() && !IsFolder(target)) MakeFolder(target, made);
    for (const std::string& name : matches) {
      std::string to = target + name;
      result = CopyOne(options, source + name, to, made) && result;
    }
  }
  return result;
}

// The pairs (source file, target file) a copy or rename by patterns would handle, found by the
// same walk as the copy and the rename; targets as named before any question.
void PatternPairs(std::string target, std::string source, bool subFolders,
                  const std::vector<std::string>& sources, const std::vector<std::string>* targets,
                  std::vector<std::pair<std::string, std::string>>& out) {
  target = WithSlash(target);
  source = WithSlash(source);
  if (subFolders) {
    for (const TEntry& e : ListFolder(source))
      if (e.Folder) PatternPairs(target + e.Name, source + e.Name, true, sources, targets, out);
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    if (targets && i >= targets->size()) break;
    const std::string ext = targets ? ExtensionOf((*targets)[i]) : std::string();
    for (const std::string& name : MatchingFiles(source, sources[i]))
      out.emplace_back(source + name, target + (targets ? ChangeExtension(name, ext) : name));
  }
}

bool DeleteFolderFiles(std::string folder, const std::vector<std::string>& patterns,
                       bool subFolders) {
  folder = WithSlash(folder);
  bool result = true;
  if (subFolders) {
    for (const TEntry& e : ListFolder(folder))
      if (e.Folder) result = DeleteFolderFiles(folder + e.Name, patterns, true) && result;
  }
  for (const std::string& pattern : patterns)
    for (const std::string& name : MatchingFiles(folder, pattern))
      result = DeleteFileEx(folder + name) && result;
  return result;
}

bool RenameFolderFiles(TXUIFileOptions options, std::string target, std::string source,
                       bool subFolders, const std::vector<std::string>& sources,
                       const std::vector<std::string>& targets) {
  target = WithSlash(target);
  source = WithSlash(source);
  bool result = true;
  if (subFolders) {
    for (const TEntry& e : ListFolder(source))
      if (e.Folder)
        result =
            RenameFolderFiles(options, target + e.Name, source + e.Name, true, sources, targets) &&
            result;
  }
  for (size_t i = 0; i < sources.size(); ++i) {
    std::vector<std::string> matches = MatchingFiles(source, sources[i]);
    if (matches.empty()) continue;
    if (i >= targets.size())
      throw std::out_of_range("no target pattern for the source pattern \"" + sources[i] + "\"");
    if (!IsFolder(target)) ForceDirectories(target);
    const std::string ext = ExtensionOf(targets[i]);
    for (const std::string& name : matches) {
      // A pattern's wildcard is no part of a file name: such a move fails.
      if (ext.find_first_of("*?") != std::string::npos) {
        result = false;
        continue;
      }
      std::string to = target + ChangeExtension(name, ext);
      result = MoveOne(options, source + name, to) && result;
    }
  }
  return result;
}

// The records of folders an item made above its target (outermost first): removed when empty.
std::vector<TXOwn<TXUICustomItem>> FolderRecords(const TXUICustomItem& creator,
                                                 const std::vector<std::string>& folders) {
  std::vector<TXOwn<TXUICustomItem>> records;
  for (const std::string& folder : folders)
    records.push_back(MakeDelEmptyFolderUndo(creator, folder));
  return records;
}

// The records of a file written into folders partly made for it: the folders, then the file.
std::vector<TXOwn<TXUICustomItem>> FileRecords(const TXUICustomItem& creator,
                                               const std::vector<std::string>& folders,
                                               const std::string& file) {
  std::vector<TXOwn<TXUICustomItem>> records = FolderRecords(creator, folders);
  records.push_back(MakeDelFileUndo(creator, file));
  return records;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared operations.

std::string SpecialFolderPath(int Csidl) {
  std::string path = platform::SpecialFolderPath(Csidl, false);
  return path.empty() ? path : WithSlash(path);
}

std::vector<std::string> MissingFolders(const std::string& Folder) {
  std::vector<std::string> missing;
  std::string at = Folder;
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  while (!at.empty() && at != "/" && !platform::PathExists(at)) {
    missing.push_back(at);
    at = ParentFolder(at);
    while (at.size() > 1 && at.back() == '/') at.pop_back();
  }
  return {missing.rbegin(), missing.rend()};
}

std::vector<std::pair<std::string, std::string>> TranslationLines(const std::string& List) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < List.size()) {
    size_t end = List.find_first_of("\r\n", start);
    if (end == std::string::npos) end = List.size();
    const std::string line = List.substr(start, end - start);
    start = end + 1;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string locale(Trim(std::string_view(line).substr(0, equals)));
    std::string text(Trim(std::string_view(line).substr(equals + 1)));
    if (!locale.empty() && !text.empty()) out.emplace_back(std::move(locale), std::move(text));
  }
  return out;
}

bool ForceDirectories(const std::string& Path) {
  return platform::ForceFolder(Path);
}

bool DeleteFileEx(const std::string& Path) {
  DeleteHelpCompanions(Path);
  if (!platform::PathExists(Path)) return true;
  platform::SetReadOnly(Path, false);
  return platform::DeleteFile(Path);
}

bool IsNewerRelease(const FileVersion& E, const FileVersion& P, const FileVersion& N) {
  if (!P.IsZero() && E.Compare(P) > 0) {
    if (E.Release == N.Release) return N.Compare(E) >= 0;
    return E.Release < N.Release;
  }
  if (E.Major == N.Major && E.Minor == N.Minor) {
    if (N.Release > E.Release) return N.Build >= E.Build;
    return N.Build > E.Build;
  }
  return N.Major > E.Major || (N.Major == E.Major && N.Minor > E.Minor);
}

bool MayOverwrite(TXUIFileOptions Options, std::string& Path, const std::string* ProtectedRelease,
                  const std::string* NewVersion, TDateTime NewDate) {
  if (!platform::PathExists(Path)) return true;
  bool overwrite = false;
  switch (Options) {
    case optfNone:
      overwrite = true;
      break;
    case optfFailIfExists:
      overwrite = false;
      break;
    case optfConfirmOverwrite:
      overwrite = AskYesNo(QuestionValues(Path, FileVersionOf(Path), NewVersion, NewDate));
      break;
    case optfIfNewer:
    case optfConfirmIfOlder: {
      const FileVersion existing = FileVersionOf(Path);
      const FileVersion incoming = FileVersion::FromText(NewVersion ? *NewVersion : "");
      if (existing.IsZero() || incoming.IsZero()) {
        const TDateTime existingDate = FileDateOf(Path);
        overwrite = NewDate == 0 || existingDate == 0 || !IsLater(existingDate, NewDate);
      } else {
        const FileVersion protectedRelease =
            FileVersion::FromText(ProtectedRelease ? *ProtectedRelease : "");
        overwrite = IsNewerRelease(existing, protectedRelease, incoming);
      }
      if (!overwrite && Options == optfConfirmIfOlder)
        overwrite = AskYesNo(QuestionValues(Path, existing, NewVersion, NewDate));
      break;
    }
    case optfRename:
      overwrite =
          AskRenameOverwrite(QuestionValues(Path, FileVersionOf(Path), NewVersion, NewDate), Path);
      break;
  }
  if (overwrite && platform::PathExists(Path)) platform::SetReadOnly(Path, false);
  return overwrite;
}

FileVersion FileVersionOf(const std::string& Path, bool* Found) {
  FileVersion v;
  bool found = platform::ReadFileVersion(Path, &v.Major, &v.Minor, &v.Release, &v.Build);
  if (!found) v = FileVersion{};
  if (Found) *Found = found;
  return v;
}

TDateTime FileDateOf(const std::string& Path) {
  int64_t seconds = 0;
  if (Path.empty() || !platform::GetFileTime(Path, &seconds)) return 0;
  return UnixToLocalDateTime(seconds);
}

std::string LinkFilePath(int32_t FolderID, const std::string& LinkName) {
  std::string folder = SpecialFolderPath(FolderID);
  if (folder.empty()) return {};
  std::string path = folder + LinkName;
  const std::string ext = ExtensionOf(path);
  if (SameText(ext, ".desktop")) return path;
  if (SameText(ext, ".lnk")) return ChangeExtension(path, ".desktop");
  return path + ".desktop";
}

std::string FileClassIcon(const std::string& Target) {
  std::string extension = ExtensionOf(Target);
  if (extension.empty()) return {};
  try {
    auto defaultValue = [](const std::string& key) {
      TQvRegistry registry(platform::RegAccess::Read);
      registry.RootKey = platform::HKEY_CLASSES_ROOT;
      return registry.OpenKeyReadOnly(key) ? registry.ReadStringDef("", "") : std::string();
    };
    std::string progID = defaultValue(extension);
    std::string classID = progID.empty() ? std::string() : defaultValue(progID + "\\CLSID");
    if (classID.empty()) return {};
    if (classID.front() != '{') classID = "{" + classID + "}";
    std::string icon = defaultValue("CLSID\\" + classID + "\\DefaultIcon");
    return icon.substr(0, icon.find(','));  // "file,index": a Desktop Entry takes the file
  } catch (...) {
    return {};
  }
}

void CreateShellLink(const std::string& LinkPath, const std::string& Description,
                     const std::string& Target, int32_t IconIndex, const std::string& IconFile,
                     const std::string& WorkingFolder, const std::string& Arguments) {
  // A Desktop Entry names a whole icon, so an index within a file has no use here.
  std::string icon = !IconFile.empty() ? IconFile : IconIndex == -1 ? FileClassIcon(Target) : "";
  platform::FileError error;
  if (!platform::CreateShellLink(LinkPath, Target, Arguments, WorkingFolder, icon, Description,
                                 &error))
    throw std::runtime_error("cannot write the shortcut " + LinkPath + ": " + error.Message);
}

TXOwn<TXUICustomItem> MakeDelFolderUndo(const TXUICustomItem& Creator,
                                        const std::string& FolderName) {
  TXOwn<TXUIDelFolderItem> undo = New<TXUIDelFolderItem>();
  InitUndoRecord(*undo, Creator);
  undo->FolderName = FolderName;
  return TXOwn<TXUICustomItem>(undo.release());
}

TXOwn<TXUICustomItem> MakeDelEmptyFolderUndo(const TXUICustomItem& Creator,
                                             const std::string& FolderName) {
  TXOwn<TXUIDelEmptyFolderItem> undo = New<TXUIDelEmptyFolderItem>();
  InitUndoRecord(*undo, Creator);
  undo->FolderName = FolderName;
  return TXOwn<TXUICustomItem>(undo.release());
}

TXOwn<TXUICustomItem> MakeDelFileUndo(const TXUICustomItem& Creator, const std::string& FileName) {
  TXOwn<TXUIDelFileItem> undo = New<TXUIDelFileItem>();
  InitUndoRecord(*undo, Creator);
  undo->FileName = FileName;
  return TXOwn<TXUICustomItem>(undo.release());
}

TXOwn<TXUICustomItem> MakeDelFilesUndo(const TXUICustomItem& Creator, bool IncludeSubFolders,
                                       const std::string& FolderName, const std::string& Filter) {
  TXOwn<TXUIDelFilesItem> undo = New<TXUIDelFilesItem>();
  InitUndoRecord(*undo, Creator);
  undo->IncludeSubFolders = IncludeSubFolders;
  undo->FolderName = FolderName;
  undo->Filter = Filter;
  return TXOwn<TXUICustomItem>(undo.release());
}

// ---------------------------------------------------------------------------------------------
// Folders.

void TXUIFolderItem::DoClear() {
  inherited::DoClear();
  Section = isFolder;
}

void TXUIFolderItem::ExpandMacros() {
  FolderName = ::ExpandMacros(FolderName);
}

bool TXUIFolderItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  std::vector<std::string> missing = MissingFolders(FolderName);
  if (!ForceDirectories(FolderName)) {
    SetErrorIfNone(XErr::CreateFolder, 0, FolderName);
    return false;
  }
  if (SaveUndo) {
    // The folders made above it ("~/Programs" above the install folder) are tidied away when
    // empty; the folder itself is the item's own, as always.
    if (!missing.empty()) missing.pop_back();
    std::vector<TXOwn<TXUICustomItem>> records = FolderRecords(*this, missing);
    records.push_back(MakeDelFolderUndo(*this, FolderName));
    HandBackUndo(std::move(records), Undo);
  }
  return true;
}

bool TXUIDelFolderItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // A folder that is already gone (another uninstall took it) is done, not a failure.
  if (!platform::PathExists(FolderName)) return true;
  return RemoveEmptyFolder(FolderName);
}

bool TXUIDelEmptyFolderItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  if (!IsFolder(FolderName)) return true;
  return RemoveEmptyFolder(FolderName);  // a folder that holds something stays: false
}

// ---------------------------------------------------------------------------------------------
// Single files.

void TXUIFileItem::Init() {
  inherited::Init();
  Data = New<TXStreamObject>();
}

void TXUIFileItem::DoClear() {
  inherited::DoClear();
  PayloadIdx = 0;
}

bool TXUIFileItem::AssignFrom(TObject* Source) {
  bool answer = inherited::AssignFrom(Source);  // Data is a property: assigned as a whole
  if (auto* s = dynamic_cast<TXUIFileItem*>(Source); s && s != this) PayloadIdx = s->PayloadIdx;
  return answer;
}

void TXUIFileItem::SetStorePayload(bool Value) {
  Data->SetStorePayload(Value);
}

bool TXUIFileItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  std::string path = FileName;
  if (!MayOverwrite(Options, path, &ProtectedRelease, &Data->Version, Data->TimeStamp))
    return false;
  const std::vector<std::string> missing = MissingFolders(FolderOf(path));
  // The old file is replaced in one step by the write below, so it stays when the write fails.
  if (platform::PathExists(path)) DeleteHelpCompanions(path);
  if (Data->Deferred) {
    if (!WriteDeferredFile(path, Data->Deferred)) return false;
  } else {
    TMemoryStream& stream = *Data->DataStream;
    std::string_view bytes(reinterpret_cast<const char*>(stream.Memory()),
                           static_cast<size_t>(stream.Size()));
    if (!WriteWholeFile(path, bytes, ModeFor(bytes))) return false;
  }
  if (Data->TimeStamp != 0) platform::SetFileTime(path, LocalDateTimeToUnix(Data->TimeStamp));
  if (SaveUndo) HandBackUndo(FileRecords(*this, missing, path), Undo);
  return true;
}

bool TXUITextFileItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  std::string path = FileName;
  if (!MayOverwrite(Options, path, nullptr, nullptr, 0)) return false;
  const std::vector<std::string> missing = MissingFolders(FolderOf(path));
  // The text is UTF-8, the system's code page here; no byte-order mark.
  if (!WriteWholeFile(path, Contents, 0644)) return false;
  if (SaveUndo) HandBackUndo(FileRecords(*this, missing, path), Undo);
  return true;
}

void TXUICopyFileItem::ExpandMacros() {
  inherited::ExpandMacros();
  SourceName = ::ExpandMacros(SourceName);
}

bool TXUICopyFileItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  TMade made;
  if (!CopyOne(Options, SourceName, FileName, &made)) return false;
  if (SaveUndo) HandBackUndo(FileRecords(*this, made.Folders, FileName), Undo);
  return true;
}

bool TXUIDelFileItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return DeleteFileEx(FileName);
}

void TXUIRenameFileItem::ExpandMacros() {
  inherited::ExpandMacros();
  SourceName = ::ExpandMacros(SourceName);
}

bool TXUIRenameFileItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return MoveOne(Options, SourceName, FileName);
}

// ---------------------------------------------------------------------------------------------
// Files by patterns.

void TXUICustomFilesItem::DoClear() {
  inherited::DoClear();
  Section = isFile;
}

void TXUICustomFilesItem::ExpandMacros() {
  FolderName = ::ExpandMacros(FolderName);
}

void TXUICopyFilesItem::ExpandMacros() {
  inherited::ExpandMacros();
  SourceFolder = ::ExpandMacros(SourceFolder);
}

bool TXUICopyFilesItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  moreUndo_.clear();
  TMade made;
  bool ok = CopyFolder(Options, FolderName, SourceFolder, IncludeSubFolders, SplitPatterns(Filter),
                       &made);
  if (ok && SaveUndo) {
    // Folders first: the replay (last filed first) removes the files, then the folders, inner
    // ones first.
    std::vector<TXOwn<TXUICustomItem>> records;
    for (const std::string& folder : made.Folders)
      records.push_back(MakeDelFolderUndo(*this, folder));
    for (const std::string& file : made.Files) records.push_back(MakeDelFileUndo(*this, file));
    HandBackUndo(std::move(records), Undo);
  }
  return ok;
}

bool TXUIDelFilesItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return DeleteFolderFiles(FolderName, SplitPatterns(Filter), IncludeSubFolders);
}

bool TXUIRenameFilesItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return RenameFolderFiles(Options, FolderName, FolderName, IncludeSubFolders,
                           SplitPatterns(SourceFilter), SplitPatterns(Filter));
}

// ---------------------------------------------------------------------------------------------
// Groups and shortcuts.

void TXUICustomGroupItem::DoClear() {
  inherited::DoClear();
  Section = isGroup;
}

void TXUIGroupItem::ExpandMacros() {
  GroupName = ::ExpandMacros(GroupName);
}

std::string TXUIGroupItem::GroupPath() const {
  std::string folder = SpecialFolderPath(FolderID);
  return folder.empty() ? folder : folder + GroupName;
}

bool TXUIGroupItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  const std::string path = GroupPath();
  const std::vector<std::string> missing = path.empty() ? std::vector<std::string>()
                                                        : MissingFolders(ParentFolder(path));
  if (path.empty() || !ForceDirectories(path)) {
    SetErrorIfNone(XErr::CreateFolder, 0, path.empty() ? GroupName : path);
    return false;
  }
  if (SaveUndo) {
    // The shell folder above the group, when this made it, goes again once it is empty.
    std::vector<TXOwn<TXUICustomItem>> records = FolderRecords(*this, missing);
    records.push_back(MakeDelFolderUndo(*this, path));
    HandBackUndo(std::move(records), Undo);
  }
  return true;
}

bool TXUIDelGroupItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  const std::string path = GroupPath();
  if (!IsFolder(path)) return true;
  return RemoveEmptyFolder(path);
}

void TXUIIconItem::DoClear() {
  inherited::DoClear();
  Section = isIcon;
}

void TXUIIconItem::ExpandMacros() {
  LinkName = ::ExpandMacros(LinkName);
  FileName = ::ExpandMacros(FileName);
  Parameters = ::ExpandMacros(Parameters);
  WorkingFolder = ::ExpandMacros(WorkingFolder);
  IconFile = ::ExpandMacros(IconFile);
}

platform::TDesktopEntry TXUIIconItem::DesktopEntry() const {
  platform::TDesktopEntry entry;
  entry.Target = FileName;
  entry.Arguments = Parameters;
  entry.WorkingFolder = WorkingFolder;
  // A Desktop Entry names a whole icon, so an index within a file has no use here.
  entry.Icon = !IconFile.empty() ? IconFile : IconIndex == -1 ? FileClassIcon(FileName) : "";
  entry.Description = Description;
  entry.Categories = Categories;
  entry.StartupWMClass = StartupWMClass;
  entry.Names = TranslationLines(Names);
  entry.Comments = TranslationLines(Descriptions);
  return entry;
}

bool TXUIIconItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  if (IsDesktop && !InstallSession().CreateDesktopIcons) return true;
  const std::string link = LinkFilePath(FolderID, LinkName);
  std::vector<std::string> missing;
  try {
    if (link.empty()) throw std::runtime_error("no such shell folder");
    // The shell folder is made when missing (a desktop that is not there yet), a group below
    // it is not: that is its group item's.
    const std::string shellFolder = SpecialFolderPath(FolderID);
    missing = MissingFolders(shellFolder);
    ForceDirectories(shellFolder);
    platform::FileError error;
    if (!platform::CreateShellLink(link, DesktopEntry(), &error))
      throw std::runtime_error("cannot write the shortcut " + link + ": " + error.Message);
  } catch (const std::exception&) {
    SetErrorIfNone(XErr::WriteFile, 0, link.empty() ? LinkName : link);
    return false;
  }
  if (SaveUndo) {
    std::vector<TXOwn<TXUICustomItem>> records = FolderRecords(*this, missing);
    records.push_back(MakeDelFileUndo(*this, link));
    HandBackUndo(std::move(records), Undo);
  }
  return true;
}

void TXUIDelIconItem::DoClear() {
  inherited::DoClear();
  Section = isIcon;
}

void TXUIDelIconItem::ExpandMacros() {
  LinkName = ::ExpandMacros(LinkName);
}

bool TXUIDelIconItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  const std::string path = LinkFilePath(FolderID, LinkName);
  if (path.empty() || !platform::PathExists(path)) return true;
  return platform::DeleteFile(path);
}

// ---------------------------------------------------------------------------------------------
// Undo plans.

namespace {

// The help-index companions a deletion of a ".HLP" file removes too.
void PlanHelpCompanions(const std::string& path, TXUndoPlan& plan) {
  if (!SameText(ExtensionOf(path), ".HLP")) return;
  for (const char* ext : {".GID", ".FTS", ".gid", ".fts"})
    PlanKeptFile(ChangeExtension(path, ext), plan);
}

// Nothing undone: the journal reaches the disk first.
void PlanNothing(TXUndoPlan& plan) {
  plan.FlushBefore = true;
}

}  // namespace

void TXUIFolderItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanMissingFolders(FolderName, Plan);
  Plan.FlushBefore = false;
}

void TXUIDelFolderItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanNothing(Plan);
}

void TXUIFileItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanHelpCompanions(FileName, Plan);
  PlanFile(FileName, Plan);
  Plan.FlushBefore = false;
}

void TXUITextFileItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanFile(FileName, Plan);
  Plan.FlushBefore = false;
}

void TXUICopyFileItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanFile(FileName, Plan);
  Plan.FlushBefore = false;
}

// Deletions and renames destroy what was there: its bytes are kept, and the journal reaches the
// disk before them.
void TXUIDelFileItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanHelpCompanions(FileName, Plan);
  PlanKeptFile(FileName, Plan);
  Plan.FlushBefore = true;
}

void TXUIRenameFileItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanKeptFile(SourceName, Plan);
  PlanHelpCompanions(FileName, Plan);
  PlanFile(FileName, Plan);
  Plan.FlushBefore = true;
}

void TXUICopyFilesItem::PlanUndo(TXUndoPlan& Plan) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  PlanMissingFolders(FolderName, Plan);
  PatternPairs(FolderName, SourceFolder, IncludeSubFolders, SplitPatterns(Filter), nullptr, pairs);
  for (const auto& [source, target] : pairs) PlanFile(target, Plan);
  Plan.FlushBefore = false;
}

void TXUIDelFilesItem::PlanUndo(TXUndoPlan& Plan) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  PatternPairs(FolderName, FolderName, IncludeSubFolders, SplitPatterns(Filter), nullptr, pairs);
  for (const auto& [source, target] : pairs) {
    PlanHelpCompanions(source, Plan);
    PlanKeptFile(source, Plan);
  }
  Plan.FlushBefore = true;
}

void TXUIRenameFilesItem::PlanUndo(TXUndoPlan& Plan) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::vector<std::string> targets = SplitPatterns(Filter);
  PatternPairs(FolderName, FolderName, IncludeSubFolders, SplitPatterns(SourceFilter), &targets,
               pairs);
  for (const auto& [source, target] : pairs) {
    PlanKeptFile(source, Plan);
    PlanFile(target, Plan);
  }
  Plan.FlushBefore = true;
}

void TXUIGroupItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanMissingFolders(GroupPath(), Plan);
  Plan.FlushBefore = false;
}

void TXUIDelGroupItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanNothing(Plan);
}

void TXUIIconItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanFile(LinkFilePath(FolderID, LinkName), Plan);
  Plan.FlushBefore = false;
}

void TXUIDelIconItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanKeptFile(LinkFilePath(FolderID, LinkName), Plan);
  Plan.FlushBefore = true;
}
