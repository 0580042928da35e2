#include "install/uninstall.h"

#include <algorithm>

#include "framework/errors.h"
#include "framework/qvregistry.h"
#include "framework/rounding.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/macros.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "locale/lgtable.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/shelllink.h"

namespace {

std::string UninstallEntryKey(const std::string& Name) {
  return std::string(kUninstallKey) + "\\" + Name;
}

// Names equal to Title, or beginning with Title and "_i", in list order.
std::vector<std::string> Candidates(const std::string& Title,
                                    const std::vector<std::string>& Keys) {
  std::vector<std::string> out;
  std::string prefix = Title + "_i";
  for (const std::string& key : Keys) {
    if (SameText(key, Title) || (key.size() >= prefix.size() &&
                                 SameText(std::string_view(key).substr(0, prefix.size()), prefix)))
      out.push_back(key);
  }
  return out;
}

bool Contains(const std::vector<std::string>& Names, const std::string& Name) {
  return std::any_of(Names.begin(), Names.end(),
                     [&](const std::string& n) { return SameText(n, Name); });
}

// Appends a new item of the registration: filed into the application's log; the rest stays at
// its default (always, component 0, every language, eoIgnore, optrNone).
template <class T>
T* AddRegistrationItem(TXInstall& Script, const TXUIAppItem& App, TXUISection Section) {
  TXOwn<T> item = New<T>();
  item->LogIdx = App.LogIdx;
  item->Section = Section;
  T* added = item.get();
  Script.Items->Add(item.release());
  return added;
}

// A registry item of the registration: the entry's key under Root, its undo record kept.
template <class T>
T* AddEntryItem(TXInstall& Script, const TXUIAppItem& App, platform::HKEY Root,
                const std::string& Key) {
  T* item = AddRegistrationItem<T>(Script, App, isReg);
  item->RootID = Root;
  item->KeyName = Key;
  item->SaveUndo = true;
  return item;
}

}  // namespace

int ProgressPercent(int64_t Done, int64_t Total, int Floor) {
  int64_t percent = Total > 0 ? RoundHalfEven(Done * 100, Total) : 0;
  return percent < Floor ? Floor : static_cast<int>(percent);
}

std::vector<std::string> ListUninstallKeys(platform::HKEY Root) {
  std::vector<std::string> names;
  try {
    TQvRegistry registry(platform::RegAccess::Read);
    registry.RootKey = Root;
    if (!registry.OpenKeyReadOnly(kUninstallKey)) return {};
    if (!registry.GetKeyNames(&names)) return {};
  } catch (...) {
    return {};
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
  names.erase(
      std::unique(names.begin(), names.end(),
                  [](const std::string& a, const std::string& b) { return SameText(a, b); }),
      names.end());
  return names;
}

std::string UninstallInfoText(const TXUIAppItem& App, const std::string& Name) {
  const uint32_t language = static_cast<uint32_t>(InstallSession().LanguageID);
  const TXStringItem* item = FindLocalizedString(*App.UIInfo, language, App.GetLgID(), &Name);
  return item ? item->s : std::string();
}

std::string ChooseUninstallKeyName(const TXUIAppItem& App, const std::string& LogFile,
                                   const std::vector<std::string>& Keys, platform::HKEY Root) {
  std::vector<std::string> candidates = Candidates(App.LogTitle, Keys);
  try {
    for (const std::string& candidate : candidates) {
      TQvRegistry registry(platform::RegAccess::Read);
      registry.RootKey = Root;
      if (!registry.OpenKeyReadOnly(UninstallEntryKey(candidate))) continue;
      std::string command = registry.ReadStringDef("UninstallString", "");
      if (command.empty()) continue;
      if (SameText(ExtractBetween("/file:\"", "\"", command), LogFile)) return candidate;
    }
  } catch (...) {
    // A failure while looking leaves the choice to the new-name rule.
  }
  std::string name = App.LogTitle;
  for (int i = 1; Contains(candidates, name); ++i) name = App.LogTitle + "_i" + std::to_string(i);
  return name;
}

void RegisterUninstall(TXInstall& Script, const TXUIAppItem& App, TXUndo& Log,
                       const std::vector<std::string>& Keys, platform::HKEY Root) {
  if (!App.optSaveLog || InstallSession().ConditionState.Contains(cdCardMode)) return;
  const TXUIAppItem& logged = *GetPrimaryApp(Log.AppItems.get());
  std::string key = UninstallEntryKey(ChooseUninstallKeyName(App, logged.UILog, Keys, Root));

  AddEntryItem<TXUIRegKeyItem>(Script, App, Root, key)->ErrorOptions = eoShow;

  const std::pair<const char*, std::string> values[] = {
      {"DisplayName", App.Title},
      {"DisplayIcon", App.Icon},
      {"DisplayVersion", App.Version},
      {"Publisher", UninstallInfoText(App, "Publisher")},
      {"URLInfoAbout", UninstallInfoText(App, "URLInfoAbout")},
      {"URLUpdateInfo", UninstallInfoText(App, "URLUpdateInfo")},
      {"HelpLink", UninstallInfoText(App, "HelpLink")},
      {"Contact", UninstallInfoText(App, "Contact")},
      {"Comments", LgWord(kWordUninstallComments) + ": " + ExpandMacros(App.Folder) + "\r\n" +
                       UninstallInfoText(App, "Comments")},
      {"UninstallString", "\"" + logged.UIExe + "\" /file:\"" + logged.UILog + "\""},
  };
  for (const auto& [name, value] : values) {
    auto* valueItem = AddEntryItem<TXUIRegValItem>(Script, App, Root, key);
    valueItem->ValueName = name;
    valueItem->Value = value;
    valueItem->ValueType = optrString;
  }

  // Not carried out: its copy in the log removes the log file at uninstall time.
  auto* logItem = AddRegistrationItem<TXUIDelFileItem>(Script, App, isFile);
  logItem->FileName = logged.UILog;
  logItem->IsUndo = true;
}

namespace {

// A record of a folder or key made above what its creator wrote: filed right before the
// creator's own record.
bool IsTidyRecord(const TXUICustomItem* Record) {
  return dynamic_cast<const TXUIDelEmptyFolderItem*>(Record) ||
         dynamic_cast<const TXUIDelEmptyRegKeyItem*>(Record);
}

// A record that goes back right before the next record of the old log that the new log repeats
// when the new log does not repeat it itself: the tidy records, and the deletion of a key that
// an earlier run made (a run over it finds the key there and files no record for it).
bool WaitsForItsEntry(const TXUICustomItem* Record) {
  return IsTidyRecord(Record) || dynamic_cast<const TXUIDelRegKeyItem*>(Record);
}

// Whether Record is about something inside the folder or key that the tidy record Tidy removes.
bool IsInside(const TXUICustomItem* Record, const TXUICustomItem* Tidy) {
  if (auto* key = dynamic_cast<const TXUICustomRegItem*>(Tidy)) {
    auto* other = dynamic_cast<const TXUICustomRegItem*>(Record);
    return other && other->RootID == key->RootID &&
           other->KeyName.size() > key->KeyName.size() + 1 &&
           SameText(std::string_view(other->KeyName).substr(0, key->KeyName.size() + 1),
                    key->KeyName + "\\");
  }
  std::string folder = dynamic_cast<const TXUIFolderItem*>(Tidy)->FolderName;
  if (folder.empty()) return false;
  if (folder.back() != '/') folder += '/';
  std::string path;
  if (auto* file = dynamic_cast<const TXUICustomFileItem*>(Record))
    path = file->FileName;
  else if (auto* made = dynamic_cast<const TXUIFolderItem*>(Record))
    path = made->FolderName;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

// Where a tidy record goes back into Log: before Before, or earlier, before the first record of
// something inside its folder or key (a single run files it with the first thing it makes
// there), and before the tidy records right ahead of that one.
int TidyPosition(const TXUndo& Log, const TXUICustomItem* Tidy, int Before) {
  if (!IsTidyRecord(Tidy)) return Before;
  for (int at = 0; at < Before; ++at)
    if (IsInside(Log.Items->Items(at), Tidy)) {
      while (at > 0 && IsTidyRecord(Log.Items->Items(at - 1))) --at;
      return at;
    }
  return Before;
}

int IndexOfEqual(const TXUndo& Log, const TXUICustomItem* Record) {
  for (int i = 0; i < Log.Items->Count(); ++i)
    if (ItemsEqual(Log.Items->Items(i), Record)) return i;
  return -1;
}

// Moves the records of Old that Log does not repeat into Log. They come before Log's own
// records, in their old order; the exception are the records of folders and keys made above
// an entry whose record Log repeats, and of a key an earlier run made (a run over an earlier one
// finds them made and files none): they go back right before that record, where a single run
// would have filed them, ahead of those of the same entry that Log holds itself.
void MergeOldRecords(TXUndo& Old, TXUndo& Log) {
  std::vector<TXOwn<TObject>> front, pending;
  while (Old.Items->Count() > 0) {
    TXOwn<TObject> record(Old.Items->Extract(0));
    auto* item = dynamic_cast<TXUICustomItem*>(record.get());
    if (!item) continue;
    const int at = IndexOfEqual(Log, item);
    if (WaitsForItsEntry(item) && at < 0) {
      pending.push_back(std::move(record));
      continue;
    }
    if (IsTidyRecord(item)) continue;
    if (!pending.empty() && at >= 0) {
      int before = at;
      while (before > 0 && IsTidyRecord(Log.Items->Items(before - 1))) --before;
      for (TXOwn<TObject>& tidy : pending) {
        const int to = TidyPosition(Log, dynamic_cast<TXUICustomItem*>(tidy.get()), before);
        Log.Items->Insert(to, tidy.release());
        ++before;
      }
    } else {
      for (TXOwn<TObject>& tidy : pending) front.push_back(std::move(tidy));
    }
    pending.clear();
    if (at < 0) front.push_back(std::move(record));
  }
  for (TXOwn<TObject>& tidy : pending) front.push_back(std::move(tidy));
  for (size_t i = 0; i < front.size(); ++i)
    Log.Items->Insert(static_cast<int>(i), front[i].release());
}

}  // namespace

bool SaveUndoLog(TXUndo& Log) {
  std::string file = GetPrimaryApp(Log.AppItems.get())->UILog;
  try {
    if (platform::FileExists(file)) {
      TXOwn<TXUndo> old = New<TXUndo>();
      if (LoadUndoLog(file, old.get())) MergeOldRecords(*old, Log);
    }
  } catch (...) {
    // An old log that cannot be read stays out of the merge.
  }
  // The folders the save makes are recorded at the front of the log, so that they are removed
  // after everything else, innermost first; an uninstall then leaves nothing of them.
  std::vector<std::string> made;
  for (std::string at = ParentFolder(file); !at.empty() && !platform::PathExists(at);) {
    made.push_back(at);
    at = ParentFolder(at);
  }
  if (!ForceDirectories(ParentFolder(file))) return false;
  TXOwn<TXUIFolderItem> creator = New<TXUIFolderItem>();
  for (const std::string& folder : made)
    Log.Items->Insert(0, MakeDelFolderUndo(*creator, folder).release());
  return SaveUndoLogFile(file, &Log);
}

int DropTidyRecords(TXUndo& Log) {
  int dropped = 0;
  for (int i = Log.Items->Count() - 1; i >= 0; --i) {
    const TXUICustomItem* record = Log.Items->Items(i);
    if (dynamic_cast<const TXUIDelEmptyFolderItem*>(record) ||
        dynamic_cast<const TXUIDelEmptyRegKeyItem*>(record)) {
      Log.Items->Delete(i);
      ++dropped;
    }
  }
  return dropped;
}

TXRemoval RemoveRecorded(TXUndo& Log, const TXProgressCallback& Progress,
                         const std::function<bool(TXUndo& Log)>& BeforePass,
                         const std::function<void(int Index)>& OnReplayed) {
  for (int left = Log.Items->Count(); left > 0;) {
    if (BeforePass && !BeforePass(Log)) return TXRemoval::Stopped;
    ReplayUndo(Log, Progress, OnReplayed);
    if (Log.Items->Count() == left) break;
    left = Log.Items->Count();
  }
  DropTidyRecords(Log);
  return Log.Items->Count() == 0 ? TXRemoval::Complete : TXRemoval::Incomplete;
}

bool KeepUnremoved(const std::string& File, TXUndo& Log) {
  bool deletesItself = false;
  for (int i = 0; i < Log.Items->Count() && !deletesItself; ++i) {
    auto* record = dynamic_cast<const TXUIDelFileItem*>(Log.Items->Items(i));
    deletesItself = record && record->FileName == File;
  }
  if (!deletesItself) {
    TXOwn<TXUIDelFileItem> self = New<TXUIDelFileItem>();
    self->FileName = File;
    self->IsUndo = true;
    self->Section = isFile;
    Log.Items->Add(self.release());
  }
  return SaveUndoLogFile(File, &Log);
}

bool ReplayUndo(TXUndo& Log, const TXProgressCallback& Progress,
                const std::function<void(int Index)>& OnReplayed) {
  bool result = true;
  int n = Log.Items->Count();
  for (int index = n - 1; index >= 0; --index) {
    TXUICustomItem* record = Log.Items->Items(index);
    if (!record) continue;
    std::string text = record->GetDisplayText();
    if (Progress) {
      int count = Log.Items->Count();
      Progress(nullptr, record->Section, text, ProgressPercent(count - index, count, 2));
    }
    try {
      record->SaveUndo = false;
      TXOwn<TXUICustomItem> undo;
      result = record->Execute(undo);
    } catch (...) {
      // The result stays as it was.
    }
    if (result) {
      Log.Items->Delete(index);
      if (OnReplayed) OnReplayed(index);
    }
  }
  platform::RefreshShellFolders();
  return result;
}
