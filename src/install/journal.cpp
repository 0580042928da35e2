#include "install/journal.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <system_error>

#include "framework/errors.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/macros.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "persistence/filer.h"
#include "persistence/streams.h"
#include "persistence/xmldoc.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shelllink.h"

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[] = "TVJRNL01";
constexpr size_t kMagicSize = 8;
constexpr int kFlushEvery = 64;
constexpr char kRunPrefix[] = "run-";
constexpr char kReplayPrefix[] = "uninstall-";
constexpr char kSuffix[] = ".journal";

enum : uint8_t {
  kBegin = 'B',
  kPending = 'P',
  kDone = 'D',
  kItemsDone = 'I',
  kReplayBegin = 'U',
  kReplayed = 'R'
};

// ---------------------------------------------------------------------------------------------
// Encoding.

class TWriter {
 public:
  explicit TWriter(uint8_t Kind) { bytes_ += static_cast<char>(Kind); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void Int(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Text(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_.append(s);
  }
  void Texts(const std::vector<std::string>& v) {
    U32(static_cast<uint32_t>(v.size()));
    for (const std::string& s : v) Text(s);
  }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class TReader {
 public:
  explicit TReader(std::string_view Bytes) : s_(Bytes) {}
  uint8_t U8() {
    if (at_ + 1 > s_.size()) return Fail();
    return static_cast<uint8_t>(s_[at_++]);
  }
  uint32_t U32() {
    if (at_ + 4 > s_.size()) return Fail();
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(s_[at_ + i])) << (8 * i);
    at_ += 4;
    return v;
  }
  int32_t Int() { return static_cast<int32_t>(U32()); }
  std::string Text() {
    uint32_t n = U32();
    if (!ok_ || n > s_.size() - at_) {
      Fail();
      return {};
    }
    std::string out(s_.substr(at_, n));
    at_ += n;
    return out;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (uint32_t n = U32(); ok_ && n > 0; --n) out.push_back(Text());
    return out;
  }
  bool Ok() const { return ok_; }

 private:
  uint8_t Fail() {
    ok_ = false;
    at_ = s_.size();
    return 0;
  }
  std::string_view s_;
  size_t at_ = 0;
  bool ok_ = true;
};

void WriteOps(TWriter& w, const std::vector<TXJournalOp>& Ops) {
  w.U32(static_cast<uint32_t>(Ops.size()));
  for (const TXJournalOp& op : Ops) {
    w.U32(static_cast<uint8_t>(op.Kind));
    w.U32(op.Root);
    w.Text(op.Path);
    w.Text(op.Name);
    w.U32(op.Type);
    w.Text(op.Data);
  }
}

std::vector<TXJournalOp> ReadOps(TReader& r) {
  std::vector<TXJournalOp> ops;
  for (uint32_t n = r.U32(); r.Ok() && n > 0; --n) {
    TXJournalOp op;
    op.Kind = static_cast<char>(r.U32());
    op.Root = r.U32();
    op.Path = r.Text();
    op.Name = r.Text();
    op.Type = r.U32();
    op.Data = r.Text();
    if (r.Ok()) ops.push_back(std::move(op));
  }
  return ops;
}

std::string UndoBytes(TXUndo& Log) {
  TMemoryStream stream;
  if (!SaveObject(&stream, TXUninstallFiler::StaticClass(), &Log)) return {};
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

bool LoadUndoBytes(const std::string& Bytes, TXUndo& Log) {
  TMemoryStream stream;
  if (!stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()))) return false;
  stream.SetPosition(0);
  return LoadObject(&stream, TXUninstallFiler::StaticClass(), &Log);
}

TXOwn<TXUICustomItem> ItemFromDocument(const std::string& Doc) {
  TXObjectComponent wrapper;
  if (!LoadWrapped(wrapper, Doc) || !wrapper.GetObj()) return {};
  TObject* obj = wrapper.ExtractObj();
  if (auto* item = dynamic_cast<TXUICustomItem*>(obj)) return TXOwn<TXUICustomItem>(item);
  FreeObject(obj);
  return {};
}

// ---------------------------------------------------------------------------------------------
// Files of the journal.

std::string NewJournalName(const char* Prefix) {
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%016llx%s", Prefix, static_cast<unsigned long long>(random()),
                kSuffix);
  return JournalFolder() + buf;
}

// Opens a new journal file with its magic, locked for this process; -1 with *Errno on failure.
int CreateJournal(const char* Prefix, std::string& Path, uint64_t& Size, int* Errno) {
  platform::FileError error;
  if (!platform::ForceFolder(JournalFolder())) {
    *Errno = errno ? errno : EIO;
    return -1;
  }
  Path = NewJournalName(Prefix);
  int file = platform::OpenFile(Path, platform::FileAccess::ReadWrite,
                                platform::FileCreation::CreateAlways,
                                platform::FileShare::Exclusive, &error);
  if (file < 0) {
    *Errno = error.Code;
    return -1;
  }
  if (!platform::WriteFileAt(file, 0, kMagic, kMagicSize, &error)) {
    *Errno = error.Code;
    platform::CloseFile(file);
    platform::DeleteFile(Path);
    return -1;
  }
  Size = kMagicSize;
  return file;
}

// Appends one framed record; flushes when asked.
bool AppendRecord(int File, uint64_t& Size, const std::string& Payload, bool Flush, int* Errno) {
  std::string frame;
  frame.reserve(Payload.size() + 8);
  uint32_t size = static_cast<uint32_t>(Payload.size());
  uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(Payload.data()), static_cast<uInt>(size)));
  for (uint32_t v : {size, crc})
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((v >> (8 * i)) & 0xFF);
  frame += Payload;
  platform::FileError error;
  if (!platform::WriteFileAt(File, Size, frame.data(), frame.size(), &error)) {
    // A record written in part is cut off again, so that later records still follow a whole one.
    platform::SetFileSize(File, Size);
    *Errno = error.Code ? error.Code : EIO;
    return false;
  }
  Size += frame.size();
  if (Flush && !platform::FlushFile(File, &error)) {
    *Errno = error.Code ? error.Code : EIO;
    return false;
  }
  return true;
}

// The whole records of a journal's bytes (a cut or damaged record ends them).
std::vector<std::string> ReadRecords(const std::string& Bytes) {
  std::vector<std::string> out;
  if (Bytes.size() < kMagicSize || Bytes.compare(0, kMagicSize, kMagic) != 0) return out;
  size_t at = kMagicSize;
  while (at + 8 <= Bytes.size()) {
    TReader head(std::string_view(Bytes).substr(at, 8));
    uint32_t size = head.U32(), crc = head.U32();
    if (size > Bytes.size() - at - 8) break;
    std::string payload = Bytes.substr(at + 8, size);
    if (crc32(0L, reinterpret_cast<const Bytef*>(payload.data()), size) != crc) break;
    out.push_back(std::move(payload));
    at += 8 + size;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Undo operations.

TXJournalOp Op(char Kind, std::string Path, uint32_t Root = 0, std::string Name = {},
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

std::string WithoutSlash(std::string Path) {
  while (Path.size() > 1 && Path.back() == '/') Path.pop_back();
  return Path;
}

// The folders of Path (itself included) that do not exist yet, outermost first.
void AddMissingFolders(const std::string& Folder, std::vector<TXJournalOp>& Ops) {
  std::vector<std::string> missing;
  for (std::string at = WithoutSlash(Folder); !at.empty() && at != "/";) {
    if (platform::PathExists(at)) break;
    missing.push_back(at);
    at = WithoutSlash(ParentFolder(at));
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) Ops.push_back(Op('D', *it));
}

void AddFile(const std::string& Path, std::vector<TXJournalOp>& Ops) {
  if (Path.empty()) return;
  AddMissingFolders(ParentFolder(Path), Ops);
  Ops.push_back(Op('T', Path));
  if (!platform::PathExists(Path)) Ops.push_back(Op('F', Path));
}

void AddKeyOrValue(uint32_t RootID, const std::string& Key, const std::string* Value,
                   std::vector<TXJournalOp>& Ops) {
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
      if (!registry.KeyExists(path)) {
        Ops.push_back(Op('K', path, root));
        return;
      }
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!Value || !registry.OpenKeyReadOnly(Key)) return;
  platform::RegDataType type = platform::REG_NONE;
  std::string data;
  if (registry.ReadRaw(*Value, &type, &data))
    Ops.push_back(Op('W', Key, root, *Value, static_cast<uint32_t>(type), data));
  else
    Ops.push_back(Op('V', Key, root, *Value));
}

void AddFileContents(const std::string& Path, std::vector<TXJournalOp>& Ops) {
  std::error_code ec;
  if (!fs::is_regular_file(Path, ec)) {
    AddFile(Path, Ops);
    return;
  }
  Ops.push_back(Op('T', Path));
  std::string bytes;
  if (FILE* f = std::fopen(Path.c_str(), "rb")) {
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  auto perms = static_cast<uint32_t>(fs::status(Path, ec).permissions()) & 07777;
  Ops.push_back(Op('S', Path, 0, {}, perms, std::move(bytes)));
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
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      removed = platform::DeleteFileForce(it->path().string()) || removed;
  }
  return removed;
}

bool CarryOut(const TXJournalOp& Op) {
  std::error_code ec;
  switch (Op.Kind) {
    case 'F':
      return platform::PathExists(Op.Path) && DeleteFileEx(Op.Path);
    case 'T':
      return RemoveTemporaries(Op.Path);
    case 'D':
      return fs::is_directory(fs::symlink_status(Op.Path, ec)) && fs::remove(Op.Path, ec);
    case 'K': {
      platform::TRegistry registry;
      registry.RootKey = Op.Root;
      return registry.KeyExists(Op.Path) && registry.DeleteKey(Op.Path);
    }
    case 'V':
    case 'W': {
      platform::TRegistry registry;
      registry.RootKey = Op.Root;
      if (!registry.OpenKey(Op.Path, Op.Kind == 'W')) return false;
      if (Op.Kind == 'V') return registry.ValueExists(Op.Name) && registry.DeleteValue(Op.Name);
      return registry.WriteRaw(Op.Name, static_cast<platform::RegDataType>(Op.Type), Op.Data);
    }
    case 'S':
      return platform::WriteFileAtomic(Op.Path, Op.Data, Op.Type);
    default:
      return false;
  }
}

// The file a profile item writes.
std::string ProfileFile(const TXUISysProfilesItem& Item) {
  bool isPrivate =
      Item.ProfileType == optPrivateProfileSection || Item.ProfileType == optPrivateProfileString;
  return isPrivate ? Item.FileName : platform::SystemProfilePath();
}

// ---------------------------------------------------------------------------------------------
// Recovery.

bool SharesKey(const std::vector<std::string>& A, const std::vector<std::string>& B) {
  for (const std::string& a : A)
    for (const std::string& b : B)
      if (SameText(a, b)) return true;
  return false;
}

std::string ReadWhole(int File) {
  std::string bytes;
  uint64_t size = 0;
  if (!platform::GetFileSize(File, &size)) return bytes;
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  if (!platform::ReadFileAt(File, 0, bytes.data(), bytes.size(), &done)) return {};
  bytes.resize(done);
  return bytes;
}

std::string ProductName(const std::vector<std::string>& Keys) {
  for (const char* prefix : {"app:", "script:", "log:"})
    for (const std::string& key : Keys)
      if (key.rfind(prefix, 0) == 0 && key.size() > std::strlen(prefix))
        return key.substr(std::strlen(prefix));
  return "a product";
}

struct TRunRecords {
  std::vector<std::string> Keys;
  std::vector<std::string> LogHeaders;         // per log: the undo-log bytes
  std::vector<std::vector<int>> Registration;  // per log: the script indexes of its items
  std::vector<std::pair<int, std::vector<TXJournalOp>>> Started;
  std::map<int, std::pair<int, std::string>> Done;  // index -> (where, record document)
  std::vector<int> DoneOrder;
  bool ItemsDone = false;
};

TRunRecords ParseRun(const std::vector<std::string>& Records) {
  TRunRecords run;
  for (const std::string& payload : Records) {
    TReader r(payload);
    switch (r.U8()) {
      case kBegin: {
        run.Keys = r.Texts();
        for (uint32_t n = r.U32(); r.Ok() && n > 0; --n) {
          run.LogHeaders.push_back(r.Text());
          std::vector<int> indexes;
          for (uint32_t m = r.U32(); r.Ok() && m > 0; --m) indexes.push_back(r.Int());
          run.Registration.push_back(std::move(indexes));
        }
        break;
      }
      case kPending: {
        int index = r.Int();
        std::vector<TXJournalOp> ops = ReadOps(r);
        if (r.Ok()) run.Started.emplace_back(index, std::move(ops));
        break;
      }
      case kDone: {
        int index = r.Int(), where = r.Int();
        std::string doc = r.Text();
        if (r.Ok() && run.Done.emplace(index, std::make_pair(where, std::move(doc))).second)
          run.DoneOrder.push_back(index);
        break;
      }
      case kItemsDone:
        run.ItemsDone = true;
        break;
      default:
        break;
    }
  }
  return run;
}

// Rolls a run back: the undo operations of every started item, newest first.
int RollBackRun(const TRunRecords& Run, const TXProgressCallback& Progress) {
  int changed = 0;
  const int n = static_cast<int>(Run.Started.size());
  for (int i = n - 1; i >= 0; --i) {
    if (Progress) Progress(nullptr, isNone, "", ProgressPercent(n - i, n, 2));
    changed += CarryOutUndoOps(Run.Started[i].second);
  }
  return changed;
}

// Completes a run's registration and saves its logs; false when a log could not be saved.
bool CompleteRun(const TRunRecords& Run, const TXProgressCallback& Progress,
                 std::vector<std::string>& Lines) {
  // The item that was cut off is undone; the run stopped before it completed.
  for (const auto& [index, ops] : Run.Started)
    if (!Run.Done.count(index)) CarryOutUndoOps(ops);

  bool ok = true;
  TXOwn<TXUndo> temporary = New<TXUndo>();
  std::vector<TXOwn<TXUndo>> logs;
  std::vector<std::vector<TXOwn<TXUICustomItem>>> registration;
  for (size_t k = 0; k < Run.LogHeaders.size(); ++k) {
    TXOwn<TXUndo> log = New<TXUndo>();
    std::vector<TXOwn<TXUICustomItem>> items;
    if (!LoadUndoBytes(Run.LogHeaders[k], *log)) ok = false;
    while (log->Items->Count() > 0)
      items.emplace_back(static_cast<TXUICustomItem*>(log->Items->Extract(0)));
    logs.push_back(std::move(log));
    registration.push_back(std::move(items));
  }
  for (int index : Run.DoneOrder) {
    const auto& [where, doc] = Run.Done.at(index);
    TXOwn<TXUICustomItem> record = ItemFromDocument(doc);
    if (!record) continue;
    if (where == kFiledTemporary)
      temporary->Items->Add(record.release());
    else if (where >= 0 && where < static_cast<int>(logs.size()))
      logs[where]->Items->Add(record.release());
  }
  for (size_t k = 0; k < logs.size(); ++k) {
    TXUndo& log = *logs[k];
    for (size_t j = 0; j < registration[k].size(); ++j) {
      const int index = j < Run.Registration[k].size() ? Run.Registration[k][j] : -1;
      if (Run.Done.count(index)) continue;
      TXUICustomItem& item = *registration[k][j];
      TXOwn<TXUICustomItem> undo;
      bool done = false;
      ClearError();
      try {
        if (item.IsUndo) {
          undo.reset(static_cast<TXUICustomItem*>(item.ClassType().Create()));
          undo->Assign(&item);
          done = true;
        } else {
          done = item.Execute(undo);
        }
      } catch (...) {
        done = false;
      }
      if (done && undo) log.Items->Add(undo.release());
    }
    const std::string file = GetPrimaryApp(log.AppItems.get())->UILog;
    RemoveTemporaries(file);  // of a save that was cut off
    if (SaveUndoLog(log)) {
      Lines.push_back("registered with the undo log " + file);
    } else {
      Lines.push_back("the undo log " + file + " could not be saved");
      ok = false;
    }
  }
  ReplayUndo(*temporary, Progress);
  return ok;
}

// Replays an uninstall journal's log as the uninstaller would and writes back what fails.
bool FinishReplay(const std::vector<std::string>& Records, const TXProgressCallback& Progress,
                  std::vector<std::string>& Lines) {
  std::string file, bytes;
  std::set<int> replayed;
  for (const std::string& payload : Records) {
    TReader r(payload);
    uint8_t kind = r.U8();
    if (kind == kReplayBegin) {
      r.Texts();
      std::string f = r.Text(), b = r.Text();
      if (!r.Ok()) continue;
      file = std::move(f);
      bytes = std::move(b);
      replayed.clear();
    } else if (kind == kReplayed) {
      int index = r.Int();
      if (r.Ok()) replayed.insert(index);
    }
  }
  if (file.empty()) return true;
  RemoveTemporaries(file);  // of a write-back that was cut off
  TXOwn<TXUndo> log = New<TXUndo>();
  if (!LoadUndoBytes(bytes, *log)) {
    Lines.push_back("the journal's copy of " + file + " could not be read");
    return false;
  }
  for (auto it = replayed.rbegin(); it != replayed.rend(); ++it)
    if (*it >= 0 && *it < log->Items->Count()) log->Items->Delete(*it);
  for (int left = log->Items->Count(); left > 0;) {
    ReplayUndo(*log, Progress);
    if (log->Items->Count() == left) break;
    left = log->Items->Count();
  }
  // The record in flight when the replay was cut off may have done its work already: a folder
  // record whose folder is gone is done.
  for (int i = log->Items->Count() - 1; i >= 0; --i) {
    auto* folder = dynamic_cast<TXUIDelFolderItem*>(log->Items->Items(i));
    if (folder && !platform::PathExists(folder->FolderName)) log->Items->Delete(i);
  }
  if (log->Items->Count() == 0) {
    DeleteFileEx(file);
    Lines.push_back("finished the interrupted removal (" + file + ")");
    return true;
  }
  bool deletesItself = false;
  for (int i = 0; i < log->Items->Count(); ++i) {
    auto* record = dynamic_cast<TXUIDelFileItem*>(log->Items->Items(i));
    deletesItself = deletesItself || (record && record->FileName == file);
  }
  if (!deletesItself) {
    TXOwn<TXUIDelFileItem> self = New<TXUIDelFileItem>();
    self->FileName = file;
    self->IsUndo = true;
    self->Section = isFile;
    log->Items->Add(self.release());
  }
  bool saved = SaveUndoLogFile(file, log.get());
  Lines.push_back("finished the interrupted removal; what could not be removed is kept in " + file +
                  (saved ? "" : " (which could not be written)"));
  return false;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

std::string JournalFolder() {
  std::string data = platform::XdgDataHome();
  if (!data.empty() && data.back() != '/') data += '/';
  return data + "tervik/journal/";
}

std::vector<std::string> ProductKeys(const TXInstall& Script) {
  std::vector<std::string> keys;
  for (int i = 0; i < Script.AppItems->Count(); ++i) {
    const TXUIAppItem& app = *Script.AppItems->Items(i);
    if (!app.optSaveLog) continue;
    if (!app.LogTitle.empty()) keys.push_back("app:" + app.LogTitle);
    std::string log = ExpandMacros(app.UILog);
    if (!log.empty()) keys.push_back("log:" + log);
  }
  if (!Script.Title.empty()) keys.push_back("script:" + Script.Title);
  return keys;
}

std::vector<std::string> UndoLogKeys(const TXUndo& Log, const std::string& File) {
  std::vector<std::string> keys;
  const TXUIAppItem& app = *GetPrimaryApp(Log.AppItems.get());
  if (!app.LogTitle.empty()) keys.push_back("app:" + app.LogTitle);
  keys.push_back("log:" + File);
  return keys;
}

std::vector<TXJournalOp> UndoOpsFor(const TXUICustomItem& Item, bool* Costly) {
  std::vector<TXJournalOp> ops;
  bool costly = false;
  if (Item.IsUndo) {
    // Not carried out by the run.
  } else if (dynamic_cast<const TXUIDelFolderItem*>(&Item) ||
             dynamic_cast<const TXUIDelGroupItem*>(&Item) ||
             dynamic_cast<const TXUIDelFileItem*>(&Item) ||
             dynamic_cast<const TXUIDelIconItem*>(&Item) ||
             dynamic_cast<const TXUIDelRegKeyItem*>(&Item) ||
             dynamic_cast<const TXUIDelRegValItem*>(&Item) ||
             dynamic_cast<const TXUIRenameFileItem*>(&Item) ||
             dynamic_cast<const TXUICustomFilesItem*>(&Item) ||
             dynamic_cast<const TXUIExecuteItem*>(&Item) ||
             dynamic_cast<const TXUIMessageItem*>(&Item)) {
    costly = true;
  } else if (auto* folder = dynamic_cast<const TXUIFolderItem*>(&Item)) {
    AddMissingFolders(folder->FolderName, ops);
  } else if (auto* group = dynamic_cast<const TXUIGroupItem*>(&Item)) {
    AddMissingFolders(group->GroupPath(), ops);
  } else if (auto* icon = dynamic_cast<const TXUIIconItem*>(&Item)) {
    AddFile(LinkFilePath(icon->FolderID, icon->LinkName), ops);
  } else if (dynamic_cast<const TXUIFileItem*>(&Item) ||
             dynamic_cast<const TXUITextFileItem*>(&Item) ||
             dynamic_cast<const TXUICopyFileItem*>(&Item)) {
    AddFile(static_cast<const TXUICustomFileItem&>(Item).FileName, ops);
  } else if (auto* value = dynamic_cast<const TXUIRegValItem*>(&Item)) {
    AddKeyOrValue(value->RootID, value->KeyName, &value->ValueName, ops);
  } else if (auto* key = dynamic_cast<const TXUIRegKeyItem*>(&Item)) {
    AddKeyOrValue(key->RootID, key->KeyName, nullptr, ops);
  } else if (auto* parameter = dynamic_cast<const TXUISysParametersItem*>(&Item)) {
    if (parameter->Options == optsUpdateIniFile || parameter->Action == kActionSetDeskWallpaper) {
      const std::string name = std::to_string(parameter->Action);
      AddKeyOrValue(platform::HKEY_CURRENT_USER, kSystemParametersKey, &name, ops);
    }
  } else if (auto* profile = dynamic_cast<const TXUISysProfilesItem*>(&Item)) {
    AddFileContents(ProfileFile(*profile), ops);
  }
  if (Costly) *Costly = costly;
  return ops;
}

int CarryOutUndoOps(const std::vector<TXJournalOp>& Ops) {
  int changed = 0;
  for (auto it = Ops.rbegin(); it != Ops.rend(); ++it)
    if (CarryOut(*it)) ++changed;
  return changed;
}

// ---------------------------------------------------------------------------------------------
// The run's journal.

TXRunJournal::TXRunJournal() = default;

TXRunJournal::~TXRunJournal() {
  if (file_ >= 0) platform::CloseFile(file_);
}

bool TXRunJournal::Append(const std::string& Payload, bool Flush) {
  if (file_ < 0) return false;
  return AppendRecord(file_, size_, Payload, Flush, &errno_);
}

bool TXRunJournal::Begin(const std::vector<std::string>& Keys, TXUndoList& Logs,
                         const TXInstall& Script, int FirstRegistration) {
  file_ = CreateJournal(kRunPrefix, path_, size_, &errno_);
  if (file_ < 0) return false;
  TWriter w(kBegin);
  w.Texts(Keys);
  w.U32(static_cast<uint32_t>(Logs.Count()));
  for (int k = 0; k < Logs.Count(); ++k) {
    TXUndo& log = *Logs.Items(k);
    std::vector<int> indexes;
    // The registration items of this log travel as the items of a copy of its header.
    TXOwn<TXUndo> header = New<TXUndo>();
    header->Assign(&log);
    for (int i = FirstRegistration; i < Script.Items->Count(); ++i) {
      TXUICustomItem* item = Script.Items->Items(i);
      if (!item || item->LogIdx != k) continue;
      TXOwn<TXUICustomItem> copy(static_cast<TXUICustomItem*>(item->ClassType().Create()));
      copy->Assign(item);
      header->Items->Add(copy.release());
      indexes.push_back(i);
    }
    w.Text(UndoBytes(*header));
    w.U32(static_cast<uint32_t>(indexes.size()));
    for (int i : indexes) w.Int(i);
    touched_.push_back(GetPrimaryApp(log.AppItems.get())->UILog);
  }
  touched_.push_back(platform::RegistryHivePath(platform::HKEY_CURRENT_USER));
  return Append(w.Bytes(), true);
}

bool TXRunJournal::BeforeItem(int Index, const TXUICustomItem& Item) {
  bool costly = false;
  std::vector<TXJournalOp> ops = UndoOpsFor(Item, &costly);
  for (const TXJournalOp& op : ops)
    if (op.Kind == 'F' || op.Kind == 'S' || op.Kind == 'T') touched_.push_back(op.Path);
  if (auto* file = dynamic_cast<const TXUICustomFileItem*>(&Item))
    touched_.push_back(file->FileName);
  TWriter w(kPending);
  w.Int(Index);
  WriteOps(w, ops);
  started_.push_back(std::move(ops));
  bool flush = costly || ++unflushed_ >= kFlushEvery;
  if (flush) unflushed_ = 0;
  return Append(w.Bytes(), flush);
}

bool TXRunJournal::AfterItem(int Index, const TXUICustomItem* Record, int Where) {
  TWriter w(kDone);
  w.Int(Index);
  w.Int(Record ? Where : kFiledNowhere);
  w.Text(Record ? SaveWrapped(const_cast<TXUICustomItem*>(Record)) : std::string());
  return Append(w.Bytes(), false);
}

bool TXRunJournal::ItemsDone() {
  return Append(TWriter(kItemsDone).Bytes(), true);
}

void TXRunJournal::Finish() {
  if (file_ < 0) return;
  platform::DeleteFile(path_);
  platform::CloseFile(file_);
  file_ = -1;
}

int TXRunJournal::RollBack() {
  int changed = 0;
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) changed += CarryOutUndoOps(*it);
  started_.clear();
  return changed;
}

// ---------------------------------------------------------------------------------------------
// The uninstaller's journal.

TXUninstallJournal::TXUninstallJournal() = default;

TXUninstallJournal::~TXUninstallJournal() {
  if (file_ >= 0) platform::CloseFile(file_);
}

bool TXUninstallJournal::Append(const std::string& Payload, bool Flush) {
  int error = 0;
  return file_ >= 0 && AppendRecord(file_, size_, Payload, Flush, &error);
}

bool TXUninstallJournal::BeginPass(const std::vector<std::string>& Keys, const std::string& File,
                                   TXUndo& Log) {
  if (file_ < 0) {
    int error = 0;
    file_ = CreateJournal(kReplayPrefix, path_, size_, &error);
    if (file_ < 0) return false;
  }
  TWriter w(kReplayBegin);
  w.Texts(Keys);
  w.Text(File);
  w.Text(UndoBytes(Log));
  return Append(w.Bytes(), true);
}

bool TXUninstallJournal::Replayed(int Index) {
  TWriter w(kReplayed);
  w.Int(Index);
  return Append(w.Bytes(), false);
}

void TXUninstallJournal::Finish() {
  if (file_ < 0) return;
  platform::DeleteFile(path_);
  platform::CloseFile(file_);
  file_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Recovery.

TXRecoveryReport RecoverInterrupted(const std::vector<std::string>& Keys, TXRecoverMode Mode,
                                    const TXProgressCallback& Progress) {
  TXRecoveryReport report;
  std::vector<std::string> paths;
  std::error_code ec;
  for (fs::directory_iterator it(JournalFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > std::strlen(kSuffix) &&
        name.compare(name.size() - std::strlen(kSuffix), std::string::npos, kSuffix) == 0)
      paths.push_back(it->path().string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    platform::FileError error;
    int file = platform::OpenFile(path, platform::FileAccess::ReadWrite,
                                  platform::FileCreation::OpenExisting,
                                  platform::FileShare::Exclusive, &error);
    if (file < 0) {
      if (error.Code == EWOULDBLOCK) ++report.Busy;
      continue;
    }
    std::vector<std::string> records = ReadRecords(ReadWhole(file));
    const bool replay = fs::path(path).filename().string().rfind(kReplayPrefix, 0) == 0;
    std::vector<std::string> keys;
    bool begun = false;
    if (!records.empty()) {
      TReader r(records.front());
      uint8_t kind = r.U8();
      if (kind == kBegin || kind == kReplayBegin) keys = r.Texts();
      begun = r.Ok() && (kind == kBegin || kind == kReplayBegin);
    }
    if (!begun) {
      // Cut off while it was being made: the run or replay had changed nothing yet.
      platform::DeleteFile(path);
      platform::CloseFile(file);
      continue;
    }
    if (!Keys.empty() && !SharesKey(keys, Keys)) {
      platform::CloseFile(file);
      continue;
    }
    ++report.Journals;
    const std::string product = ProductName(keys);
    if (replay) {
      if (!FinishReplay(records, Progress, report.Lines)) report.Failed = true;
    } else {
      TRunRecords run = ParseRun(records);
      if (run.ItemsDone || Mode == TXRecoverMode::CompleteRegistration) {
        report.Lines.push_back("completed the interrupted installation of " + product);
        if (!CompleteRun(run, Progress, report.Lines)) report.Failed = true;
      } else {
        int changed = RollBackRun(run, Progress);
        report.Lines.push_back("rolled back the interrupted installation of " + product + " (" +
                               std::to_string(run.Started.size()) + " items, " +
                               std::to_string(changed) + " changes undone)");
      }
      platform::RefreshShellFolders();
    }
    platform::DeleteFile(path);
    platform::CloseFile(file);
  }
  return report;
}
