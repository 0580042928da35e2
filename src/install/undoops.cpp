/*
 * Builds and carries out the undo journal of install items. Each item's PlanUndo fills a
 * TXUndoPlan with TXJournalOp records taken before it runs: new or existing folders, files,
 * registry keys and values. KeepOldFiles then saves each existing file into a kept folder and
 * stores that copy's path and status in its record. CarryOutUndoOps replays the records backwards
 * to put things back. Plans list outer folders and keys before what lies inside them, which is why
 * undo runs in reverse.
 */
#include "install/undoops.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "install/fileitems.h"
#include "install/items.h"
#include "install/macros.h"
#include "install/sysitems.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ownfiles.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

namespace {

// Packs one journal record; Root, Name, Type and Data mean different things per Kind (registry
// root, value name, type and bytes for values; mode, owner, group and times for kept files).
TXJournalOp Op(TXUndoOpKind Kind, std::string Path, uint32_t Root = 0, std::string Name = {},
               uint32_t Type = 0, std::string Data = {}) {
  TXJournalOp op;
  op.Kind = Kind;
  op.Root = Root;
  op.Path = std::move(Path);
  op.Name = std::move(Name);
  op.Type = Type;
  op.Data = std::move(Data);
  return op;
}

// Strips trailing slashes but keeps a lone "/", so "/a/b/" becomes "/a/b" and the root stays a
// usable path.
std::string WithoutSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// The status an O operation carries (Type, Root, Name).
platform::FileStatus StatusOf(const TXJournalOp& Op) {
  platform::FileStatus status;
  status.Mode = Op.Type;
  status.Uid = Op.Root;
  long long gid = 0, access = 0, write = 0;
  if (std::sscanf(Op.Name.c_str(), "%lld %lld %lld", &gid, &access, &write) == 3) {
    status.Gid = static_cast<uint32_t>(gid);
    status.AccessNs = access;
    status.WriteNs = write;
  }
  return status;
}

// Undoes one record and answers whether it changed something; a new file, folder, key or value
// that is already gone answers false instead of being treated as an error.
bool CarryOut(const TXJournalOp& Op) {
  std::error_code ec;
  switch (Op.Kind) {
    case TXUndoOpKind::NewFile:
      return platform::PathExists(Op.Path) && DeleteFileEx(Op.Path);
    case TXUndoOpKind::Temporaries:
      return RemoveTemporaries(Op.Path);
    case TXUndoOpKind::NewFolder:
      // fs::remove deletes only an empty directory, so a folder that still holds other files
      // stays; symlink_status keeps a link to a folder from counting as a folder.
      return fs::is_directory(fs::symlink_status(Op.Path, ec)) && fs::remove(Op.Path, ec);
    case TXUndoOpKind::NewKey: {
      platform::TRegistry registry;
      registry.RootKey = Op.Root;
      return registry.KeyExists(Op.Path) && registry.DeleteKey(Op.Path);
    }
    case TXUndoOpKind::NewValue:
    case TXUndoOpKind::OldValue: {
      const bool back = Op.Kind == TXUndoOpKind::OldValue;
      platform::TRegistry registry;
      registry.RootKey = Op.Root;
      if (!registry.OpenKey(Op.Path, back)) return false;
      // NewValue deletes the value the item added, while OldValue writes the saved type and raw
      // bytes back.
      if (!back) return registry.ValueExists(Op.Name) && registry.DeleteValue(Op.Name);
      return registry.WriteRaw(Op.Name, static_cast<platform::RegDataType>(Op.Type), Op.Data);
    }
    case TXUndoOpKind::OldContents:
      return platform::WriteFileAtomic(Op.Path, Op.Data, Op.Type);
    case TXUndoOpKind::OldFile:
      // Not kept (the run stopped before the item): the file was never touched.
      return !Op.Data.empty() && platform::RestoreFile(Op.Data, Op.Path, StatusOf(Op));
  }
  return false;
}

}  // namespace

TXUndoPlan UndoPlanFor(const TXUICustomItem& Item) {
  TXUndoPlan plan;
  if (Item.IsUndo) {
    plan.FlushBefore = false;  // not carried out by the run: only copied into its log
    return plan;
  }
  Item.PlanUndo(plan);
  return plan;
}

// Walks up until a path exists and records the missing ones outermost first: for "/opt/x/y/" with
// "/opt" present the plan gets NewFolder "/opt/x", then "/opt/x/y".
void PlanMissingFolders(const std::string& Folder, TXUndoPlan& Plan) {
  std::vector<std::string> missing;
  for (std::string at = WithoutSlash(Folder); !at.empty() && at != "/";) {
    if (platform::PathExists(at)) break;
    missing.push_back(at);
    at = WithoutSlash(ParentFolder(at));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    Plan.Ops.push_back(Op(TXUndoOpKind::NewFolder, *it));
}

// A path that exists but is not a regular file, such as a folder, gets neither OldFile nor
// NewFile. Undo runs backwards, so the file is restored or deleted first, then its stray
// temporaries, then the folders made for it.
void PlanFile(const std::string& Path, TXUndoPlan& Plan) {
  if (Path.empty()) return;
  PlanMissingFolders(ParentFolder(Path), Plan);
  Plan.Ops.push_back(Op(TXUndoOpKind::Temporaries, Path));
  if (platform::GetRegularFileStatus(Path, nullptr))
    Plan.Ops.push_back(Op(TXUndoOpKind::OldFile, Path));
  else if (!platform::PathExists(Path))
    Plan.Ops.push_back(Op(TXUndoOpKind::NewFile, Path));
}

// Records only an existing regular file to restore; no folders, temporaries or NewFile are
// planned.
void PlanKeptFile(const std::string& Path, TXUndoPlan& Plan) {
  if (!Path.empty() && platform::GetRegularFileStatus(Path, nullptr))
    Plan.Ops.push_back(Op(TXUndoOpKind::OldFile, Path));
}

// Plans the outermost missing key of Key, or else the value named by Value. Empty parts are
// skipped, so a doubled backslash adds no level.
void PlanKeyOrValue(uint32_t RootID, const std::string& Key, const std::string* Value,
                    TXUndoPlan& Plan) {
  const uint32_t root = EffectiveRegistryRoot(RootID);
  platform::TRegistry registry(platform::RegAccess::Read);
  registry.RootKey = root;
  // The outermost key of the path that is missing: deleting it removes all the item makes.
  std::string path;
  size_t start = 0;
  while (start <= Key.size()) {
    size_t slash = Key.find('\\', start);
    std::string part =
        Key.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty()) {
      path += (path.empty() ? "" : "\\") + part;
      // For "A\\B\\C" with A present and B missing, only NewKey "A\\B" is planned, since deleting
      // it removes C too.
      if (!registry.KeyExists(path)) {
        Plan.Ops.push_back(Op(TXUndoOpKind::NewKey, path, root));
        return;
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A value is planned only when the whole key exists: its old type and bytes are saved, or, when
  // it cannot be read, it is recorded as new.
  if (!Value || !registry.OpenKeyReadOnly(Key)) return;
  platform::RegDataType type = platform::REG_NONE;
  std::string data;
  if (registry.ReadRaw(*Value, &type, &data))
    Plan.Ops.push_back(
        Op(TXUndoOpKind::OldValue, Key, root, *Value, static_cast<uint32_t>(type), data));
  else
    Plan.Ops.push_back(Op(TXUndoOpKind::NewValue, Key, root, *Value));
}

void PlanFileContents(const std::string& Path, TXUndoPlan& Plan) {
  // A profile is rewritten by a rename like every file of the engine: its old file is kept as
  // any other (bytes, mode, owner and times), not copied into the journal.
  PlanFile(Path, Plan);
}

bool KeepOldFiles(std::vector<TXJournalOp>& Ops, const std::string& KeptFolder, int* Serial,
                  int* Errno, uint64_t* Bytes) {
  bool folderMade = false;
  for (TXJournalOp& op : Ops) {
    // Records that already hold a kept copy are skipped, so a repeated call keeps only the rest.
    if (op.Kind != TXUndoOpKind::OldFile || !op.Data.empty()) continue;
    platform::FileError error;
    if (!folderMade) {
      if (!platform::ForcePrivateFolder(KeptFolder, &error)) {
        *Errno = error.Code ? error.Code : EIO;
        return false;
      }
      folderMade = true;
    }
    // Copies are numbered by Serial: 7 gives KeptFolder/7 and leaves Serial at 8.
    std::string kept = WithoutSlash(KeptFolder) + "/" + std::to_string((*Serial)++);
    platform::FileStatus status;
    bool linked = false;
    if (!platform::KeepFile(op.Path, kept, &status, &linked, &error)) {
      if (!platform::PathExists(op.Path)) {
        op.Kind = TXUndoOpKind::NewFile;  // gone meanwhile: what comes there is new
        continue;
      }
      *Errno = error.Code ? error.Code : EIO;
      return false;
    }
    if (!linked && Bytes) {
      std::error_code ec;
      *Bytes += static_cast<uint64_t>(fs::file_size(kept, ec));
    }
    op.Data = kept;
    op.Type = status.Mode;
    op.Root = status.Uid;
    op.Name = std::to_string(status.Gid) + " " + std::to_string(status.AccessNs) + " " +
              std::to_string(status.WriteNs);
  }
  return true;
}

// Reverse order undoes inner items before the folders and keys that hold them; the count is the
// number of records that changed something.
int CarryOutUndoOps(const std::vector<TXJournalOp>& Ops) {
  int changed = 0;
  for (auto it = Ops.rbegin(); it != Ops.rend(); ++it)
    if (CarryOut(*it)) ++changed;
  return changed;
}

bool RemoveTemporaries(const std::string& Path) {
  const std::string folder = ParentFolder(Path);
  std::string base = Path.substr(folder.size());
  const std::string prefix = "." + base + ".tmp-";
  bool removed = false;
  std::error_code ec;
  for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Matches a dot, the part of Path after its folder, ".tmp-" and exactly six more characters,
    // as in ".b.txt.tmp-a1b2c3" for "b.txt".
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      removed = platform::DeleteFileForce(it->path().string()) || removed;
  }
  return removed;
}
