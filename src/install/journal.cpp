#include "install/journal.h"

#include "install/installfiler.h"
#include "install/items.h"
#include "install/macros.h"
#include "install/script.h"
#include "persistence/xmldoc.h"
#include "platform/registry.h"

namespace {

constexpr int kFlushEvery = 64;

}  // namespace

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

// ---------------------------------------------------------------------------------------------
// The run's journal.

bool TXRunJournal::Begin(const std::vector<std::string>& Keys, TXUndoList& Logs,
                         const TXInstall& Script, int FirstRegistration) {
  if (!file_.Create(kRunJournalPrefix)) return false;
  TXRecordWriter w(TXJournalRecord::Begin);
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
  return file_.Append(w.Bytes(), true);
}

bool TXRunJournal::BeforeItem(int Index, const TXUICustomItem& Item) {
  TXUndoPlan plan = UndoPlanFor(Item);
  // The old bytes of what the item may replace are kept before the record that names them.
  if (!KeepOldFiles(plan.Ops, file_.KeptFolder(), &kept_, &keepErrno_, &keptBytes_)) {
    // What was kept so far is named by no record: the item never ran.
    started_.push_back({});
    return false;
  }
  for (const TXJournalOp& op : plan.Ops) {
    switch (op.Kind) {
      case TXUndoOpKind::NewFile:
      case TXUndoOpKind::OldContents:
      case TXUndoOpKind::Temporaries:
      case TXUndoOpKind::OldFile:
        touched_.push_back(op.Path);
        break;
      default:
        break;
    }
  }
  TXRecordWriter w(TXJournalRecord::Pending);
  w.Int(Index);
  w.Ops(plan.Ops);
  started_.push_back(std::move(plan.Ops));
  bool flush = plan.FlushBefore || ++unflushed_ >= kFlushEvery;
  if (flush) unflushed_ = 0;
  return file_.Append(w.Bytes(), flush);
}

bool TXRunJournal::AfterItem(int Index, const std::vector<const TXUICustomItem*>& Records,
                             int Where) {
  if (Records.empty()) {
    TXRecordWriter w(TXJournalRecord::Done);
    w.Int(Index);
    w.Int(kFiledNowhere);
    w.Text(std::string());
    return file_.Append(w.Bytes(), false);
  }
  for (const TXUICustomItem* record : Records) {
    TXRecordWriter w(TXJournalRecord::Done);
    w.Int(Index);
    w.Int(Where);
    w.Text(SaveWrapped(const_cast<TXUICustomItem*>(record)));
    if (!file_.Append(w.Bytes(), false)) return false;
  }
  return true;
}

bool TXRunJournal::ItemsDone() {
  return file_.Append(TXRecordWriter(TXJournalRecord::ItemsDone).Bytes(), true);
}

void TXRunJournal::Finish() {
  file_.Remove();
}

int TXRunJournal::RollBack() {
  int changed = 0;
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) changed += CarryOutUndoOps(*it);
  started_.clear();
  return changed;
}

// ---------------------------------------------------------------------------------------------
// The uninstaller's journal.

bool TXUninstallJournal::BeginPass(const std::vector<std::string>& Keys, const std::string& File,
                                   TXUndo& Log) {
  if (!file_.IsOpen() && !file_.Create(kReplayJournalPrefix)) return false;
  TXRecordWriter w(TXJournalRecord::ReplayBegin);
  w.Texts(Keys);
  w.Text(File);
  w.Text(UndoBytes(Log));
  return file_.Append(w.Bytes(), true);
}

bool TXUninstallJournal::Replayed(int Index) {
  TXRecordWriter w(TXJournalRecord::Replayed);
  w.Int(Index);
  return file_.Append(w.Bytes(), false);
}

void TXUninstallJournal::Finish() {
  file_.Remove();
}
