/*
 * Writes the journal of an install run and of an uninstall pass through one TXJournalFile each.
 * Begin opens the run's file and flushes a begin record. BeforeItem and AfterItem then bracket
 * every item with a pending record and one or more done records. ItemsDone marks the commit point,
 * and Finish deletes the file. The run also keeps each started item's undo operations in memory,
 * so RollBack works without reading the file back.
 */
#include "install/journal.h"

#include "install/installfiler.h"
#include "install/items.h"
#include "install/macros.h"
#include "install/script.h"
#include "persistence/xmldoc.h"
#include "platform/registry.h"

namespace {

// BeforeItem counts items since the last flush and flushes when the count reaches this. For
// example, the 64th quiet item after a flush forces one, and counting restarts at zero.
constexpr int kFlushEvery = 64;

}  // namespace

// Only applications with optSaveLog add keys. An empty LogTitle or an empty expanded UILog adds
// none, so a script with neither and no Title yields an empty vector.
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
  TXBeginRecord begin{Keys, {}};
  for (int k = 0; k < Logs.Count(); ++k) {
    TXUndo& log = *Logs.Items(k);
    std::vector<int> indexes;
    // The registration items of this log travel as the items of a copy of its header.
    TXOwn<TXUndo> header = New<TXUndo>();
    header->Assign(&log);
    // For example, with FirstRegistration 10, script item 12 with LogIdx 0 goes into log 0's
    // header, and 12 into its index list. Null entries are skipped.
    for (int i = FirstRegistration; i < Script.Items->Count(); ++i) {
      TXUICustomItem* item = Script.Items->Items(i);
      if (!item || item->LogIdx != k) continue;
      // ClassType().Create() makes an object of the item's own class, so Assign copies the derived
      // kind's fields. copy owns it until release hands it to the header's Items.
      TXOwn<TXUICustomItem> copy(static_cast<TXUICustomItem*>(item->ClassType().Create()));
      copy->Assign(item);
      header->Items->Add(copy.release());
      indexes.push_back(i);
    }
    // The header's n-th item is script item indexes[n].
    begin.Logs.push_back({UndoBytes(*header), std::move(indexes)});
    touched_.push_back(GetPrimaryApp(log.AppItems.get())->UILog);
  }
  touched_.push_back(platform::RegistryHivePath(platform::HKEY_CURRENT_USER));
  return file_.Append(Encode(begin), true);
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
  // Encoded before plan.Ops is moved into started_.
  const std::string record = Encode(TXPendingRecord{Index, plan.Ops});
  started_.push_back(std::move(plan.Ops));
  // A flush is forced when the plan asks for it or on the kFlushEvery-th item since the last one,
  // and either resets the count. When FlushBefore is set, the short-circuit skips the increment.
  bool flush = plan.FlushBefore || ++unflushed_ >= kFlushEvery;
  if (flush) unflushed_ = 0;
  return file_.Append(record, flush);
}

bool TXRunJournal::AfterItem(int Index, const std::vector<const TXUICustomItem*>& Records,
                             int Where) {
  // Where is ignored here: an item that filed nothing still gets one done record, with
  // kFiledNowhere and an empty document.
  if (Records.empty()) return file_.Append(Encode(TXDoneRecord{Index, kFiledNowhere, {}}), false);
  for (const TXUICustomItem* record : Records) {
    const std::string document = SaveWrapped(const_cast<TXUICustomItem*>(record));
    // Done records are not flushed. The first failed append stops the loop, and this item's later
    // records are not written.
    if (!file_.Append(Encode(TXDoneRecord{Index, Where, document}), false)) return false;
  }
  return true;
}

bool TXRunJournal::ItemsDone() {
  // Flushed, so that once this record is on the disk recovery completes the run instead of rolling
  // it back.
  return file_.Append(Encode(TXItemsDoneRecord{}), true);
}

void TXRunJournal::Finish() {
  file_.Remove();
}

int TXRunJournal::RollBack() {
  int changed = 0;
  // Newest first, so a file an item overwrote is put back before an earlier item's removal of it
  // runs. An item whose keep failed has an empty entry and changes nothing. The result sums
  // CarryOutUndoOps' counts.
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) changed += CarryOutUndoOps(*it);
  // Cleared, so a second RollBack changes nothing.
  started_.clear();
  return changed;
}

// ---------------------------------------------------------------------------------------------
// The uninstaller's journal.

bool TXUninstallJournal::BeginPass(const std::vector<std::string>& Keys, const std::string& File,
                                   TXUndo& Log) {
  // Later passes reuse the open file, so one journal can hold several U records, each followed by
  // its R records.
  if (!file_.IsOpen() && !file_.Create(kReplayJournalPrefix)) return false;
  return file_.Append(Encode(TXReplayBeginRecord{Keys, File, UndoBytes(Log)}), true);
}

bool TXUninstallJournal::Replayed(int Index) {
  return file_.Append(Encode(TXReplayedRecord{Index}), false);
}

void TXUninstallJournal::Finish() {
  file_.Remove();
}
