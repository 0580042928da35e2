// Recovery of the journals that runs and uninstall replays left behind (install/journal.h).
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "framework/errors.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/script.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ownfiles.h"
#include "platform/shelllink.h"

namespace fs = std::filesystem;

namespace {


// Names are compared with SameText. An empty list on either side gives false.
bool SharesKey(const std::vector<std::string>& A, const std::vector<std::string>& B) {
  for (const std::string& a : A)
    for (const std::string& b : B)
      if (SameText(a, b)) return true;
  return false;
}

// Any read failure yields the empty string, and a short read keeps only the bytes read. An empty
// text gives no records, so the caller treats the journal as not begun and deletes it.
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
  // Prefixes are tried in order across all keys, so an "app:" key wins even behind a "script:"
  // key: {"script:S","app:A"} gives "A". A prefix with nothing after it is passed over.
  for (const char* prefix : {"app:", "script:", "log:"})
    for (const std::string& key : Keys)
      if (key.rfind(prefix, 0) == 0 && key.size() > std::strlen(prefix))
        return key.substr(std::strlen(prefix));
  return "a product";
}

bool EndsWith(const std::string& Text, const char* Suffix) {
  const size_t n = std::strlen(Suffix);
  // The text must be strictly longer than the suffix, so a name that is only the suffix does not
  // match.
  return Text.size() > n && Text.compare(Text.size() - n, n, Suffix) == 0;
}

// Where holds a log index, kFiledTemporary or kFiledNowhere, as the run's FileRecords chose it.
struct TFiled {
  int Index = 0;
  int Where = kFiledNowhere;
  std::string Document;
};

struct TRunRecords {
  std::vector<std::string> Keys;
  std::vector<std::string> LogHeaders;         // per log: the undo-log bytes
  std::vector<std::vector<int>> Registration;  // per log: the script indexes of its items
  // Pending records in journal order, each with its undo operations; an index here but not in Done
  // is the item the run was cut off in.
  std::vector<std::pair<int, std::vector<TXJournalOp>>> Started;
  std::set<int> Done;          // items that ended
  std::vector<TFiled> Filed;   // their undo records, in the order filed
  bool ItemsDone = false;
};

TRunRecords ParseRun(const std::vector<std::string>& Records) {
  TRunRecords run;
  for (const std::string& payload : Records) {
    std::optional<TXJournalEntry> record = DecodeRecord(payload);
    // A record that does not decode is skipped and the others are still read.
    if (!record) continue;
    if (auto* begin = std::get_if<TXBeginRecord>(&*record)) {
      run.Keys = std::move(begin->Keys);
      for (TXBeginRecord::TLog& log : begin->Logs) {
        run.LogHeaders.push_back(std::move(log.Header));
        run.Registration.push_back(std::move(log.Registration));
      }
    } else if (auto* pending = std::get_if<TXPendingRecord>(&*record)) {
      run.Started.emplace_back(pending->Index, std::move(pending->Ops));
    } else if (auto* done = std::get_if<TXDoneRecord>(&*record)) {
      run.Done.insert(done->Index);
      // A done record without a document marks the item as ended but files nothing.
      if (!done->Document.empty())
        run.Filed.push_back({done->Index, done->Where, std::move(done->Document)});
    } else if (std::holds_alternative<TXItemsDoneRecord>(*record)) {
      run.ItemsDone = true;
    }
  }
  return run;
}

// Rolls a run back: the undo operations of every started item, newest first.
int RollBackRun(const TRunRecords& Run, const TXProgressCallback& Progress) {
  int changed = 0;
  const int n = static_cast<int>(Run.Started.size());
  for (int i = n - 1; i >= 0; --i) {
    // Progress counts 1 of n, 2 of n, and so on while the items are undone from last to first. The
    // result is the sum of what CarryOutUndoOps reports.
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
  // Collects the records filed as kFiledTemporary; they are replayed at the end, never saved.
  TXOwn<TXUndo> temporary = New<TXUndo>();
  std::vector<TXOwn<TXUndo>> logs;
  std::vector<std::vector<TXOwn<TXUICustomItem>>> registration;
  // Each log is rebuilt from its header bytes. Its loaded items are taken as the registration
  // items, matched by position to Run.Registration[k], and moved out so that the log can take undo
  // records instead.
  for (size_t k = 0; k < Run.LogHeaders.size(); ++k) {
    TXOwn<TXUndo> log = New<TXUndo>();
    std::vector<TXOwn<TXUICustomItem>> items;
    // A header that fails to load still gets a log, so the log numbers in Filed keep pointing at
    // the right logs, but the result becomes false.
    if (!LoadUndoBytes(Run.LogHeaders[k], *log)) ok = false;
    while (log->Items->Count() > 0)
      items.emplace_back(static_cast<TXUICustomItem*>(log->Items->Extract(0)));
    logs.push_back(std::move(log));
    registration.push_back(std::move(items));
  }
  // Records are added in the order they were filed; a document that does not decode, or a log
  // number out of range, is dropped.
  for (const TFiled& filed : Run.Filed) {
    TXOwn<TXUICustomItem> record = ItemFromDocument(filed.Document);
    if (!record) continue;
    if (filed.Where == kFiledTemporary)
      temporary->Items->Add(record.release());
    else if (filed.Where >= 0 && filed.Where < static_cast<int>(logs.size()))
      logs[filed.Where]->Items->Add(record.release());
  }
  for (size_t k = 0; k < logs.size(); ++k) {
    TXUndo& log = *logs[k];
    for (size_t j = 0; j < registration[k].size(); ++j) {
      // A position beyond the recorded indexes gets -1 and is looked up in Done like any other
      // index.
      const int index = j < Run.Registration[k].size() ? Run.Registration[k][j] : -1;
      // A registration item that ended before the cut-off has already filed its records in the
      // loop above, so running it again would duplicate them.
      if (Run.Done.count(index)) continue;
      TXUICustomItem& item = *registration[k][j];
      TXOwn<TXUICustomItem> undo;
      bool done = false;
      ClearError();
      // As in the run, an undo item is copied, not executed, and any exception counts as not done.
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
      // A registration item that made keys above its entry hands back their records too.
      for (TXOwn<TXUICustomItem>& more : item.TakeMoreUndo())
        if (done && more) log.Items->Add(more.release());
    }
    // The file name comes from the log's primary application item.
    const std::string file = GetPrimaryApp(log.AppItems.get())->UILog;
    RemoveTemporaries(file);  // of a save that was cut off
    if (SaveUndoLog(log)) {
      Lines.push_back("registered with the undo log " + file);
    } else {
      Lines.push_back("the undo log " + file + " could not be saved");
      ok = false;
    }
  }
  // The temporary records are replayed only after every log has been saved or has failed.
  ReplayUndo(*temporary, Progress);
  return ok;
}

// Replays an uninstall journal's log as the uninstaller would and writes back what fails.
bool FinishReplay(const std::vector<std::string>& Records, const TXProgressCallback& Progress,
                  std::vector<std::string>& Lines) {
  std::string file, bytes;
  // Each replay-begin record resets the file, the bytes and the replayed set, so only the last
  // pass counts.
  std::set<int> replayed;
  for (const std::string& payload : Records) {
    std::optional<TXJournalEntry> record = DecodeRecord(payload);
    if (!record) continue;
    if (auto* begin = std::get_if<TXReplayBeginRecord>(&*record)) {
      file = std::move(begin->File);
      bytes = std::move(begin->Log);
      replayed.clear();
    } else if (auto* done = std::get_if<TXReplayedRecord>(&*record)) {
      replayed.insert(done->Index);
    }
  }
  // Without a begin record there is nothing to finish, which counts as success.
  if (file.empty()) return true;
  RemoveTemporaries(file);  // of a write-back that was cut off
  TXOwn<TXUndo> log = New<TXUndo>();
  if (!LoadUndoBytes(bytes, *log)) {
    Lines.push_back("the journal's copy of " + file + " could not be read");
    return false;
  }
  // Deleting from the highest index down keeps earlier deletions from shifting later ones. For
  // example, {1,3} in a 5-item log removes 3, then 1, leaving the original items 0, 2 and 4.
  // Indexes out of range are ignored.
  for (auto it = replayed.rbegin(); it != replayed.rend(); ++it)
    if (*it >= 0 && *it < log->Items->Count()) log->Items->Delete(*it);
  // A complete removal deletes the log file. Otherwise the remainder is written back, and the
  // result is false even when that write succeeds.
  if (RemoveRecorded(*log, Progress) == TXRemoval::Complete) {
    DeleteFileEx(file);
    Lines.push_back("finished the interrupted removal (" + file + ")");
    return true;
  }
  const bool saved = KeepUnremoved(file, *log);
  Lines.push_back("finished the interrupted removal; what could not be removed is kept in " + file +
                  (saved ? "" : " (which could not be written)"));
  return false;
}

// Whether the journal folder is one recovery may read: missing, or a folder of the running
// user (tightened to 0700 when an older version left it open).
bool FolderTrusted(TXRecoveryReport& Report) {
  std::error_code ec;
  // symlink_status does not follow a link at the folder's path. A missing folder is accepted, and
  // the directory iteration then fails at once and finds no journals.
  const fs::file_status status = fs::symlink_status(JournalFolder(), ec);
  if (!fs::exists(status)) return true;
  platform::FileError error;
  if (platform::ForcePrivateFolder(JournalFolder(), &error)) return true;
  ++Report.Refused;
  Report.Lines.push_back("refused the journals: " + error.Message);
  return false;
}

}  // namespace

// Journals are handled in sorted path order, and each is opened read-write and exclusive. One
// already held is counted as busy, one that vanished is skipped silently, and any other open error
// is refused, counted and reported.
TXRecoveryReport RecoverInterrupted(const std::vector<std::string>& Keys, TXRecoverMode Mode,
                                    const TXProgressCallback& Progress) {
  TXRecoveryReport report;
  if (!FolderTrusted(report)) return report;
  std::vector<std::string> paths, kept;
  std::error_code ec;
  // Iteration stops at the first error; the entries listed so far are still processed.
  for (fs::directory_iterator it(JournalFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string path = it->path().string();
    if (EndsWith(path, kJournalSuffix)) paths.push_back(path);
    if (EndsWith(path, ".kept")) kept.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    platform::FileError error;
    int file = platform::OpenOwnFile(path, platform::FileAccess::ReadWrite,
                                     platform::FileShare::Exclusive, &error);
    if (file < 0) {
      if (error.Code == EWOULDBLOCK) {
        ++report.Busy;
      } else if (error.Code != ENOENT) {
        // Not ours (or not readable): never carried out, left for the user to look at.
        ++report.Refused;
        report.Lines.push_back("refused the journal " + error.Message);
      }
      continue;
    }
    std::vector<std::string> records = ReadRecords(ReadWhole(file));
    // The file-name prefix says whether a journal is a replay, but either kind is handled only
    // when its first record is a begin record.
    const bool replay =
        fs::path(path).filename().string().rfind(kReplayJournalPrefix, 0) == 0;
    std::vector<std::string> keys;
    bool begun = false;
    if (std::optional<TXJournalEntry> first =
            records.empty() ? std::nullopt : DecodeRecord(records.front())) {
      if (auto* run = std::get_if<TXBeginRecord>(&*first)) {
        keys = run->Keys;
        begun = true;
      } else if (auto* pass = std::get_if<TXReplayBeginRecord>(&*first)) {
        keys = pass->Keys;
        begun = true;
      }
    }
    // The journal is deleted before its handle is closed, so the exclusive hold lasts until the
    // file is gone; its kept-files folder goes last.
    const auto remove = [&] {
      platform::DeleteFile(path);
      platform::CloseFile(file);
      std::error_code removeError;
      fs::remove_all(KeptFolderOf(path), removeError);
    };
    if (!begun) {
      // Cut off while it was being made: the run or replay had changed nothing yet.
      remove();
      continue;
    }
    // With keys given, only journals sharing one of them are handled; the others are closed, left
    // in place and not counted. An empty Keys handles every journal.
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
      // A run that reached ItemsDone was past its commit point and is always completed; before
      // that, the mode chooses between completing and rolling back.
      if (run.ItemsDone || Mode == TXRecoverMode::CompleteRegistration) {
        report.Lines.push_back("completed the interrupted installation of " + product);
        if (!CompleteRun(run, Progress, report.Lines)) report.Failed = true;
      } else {
        int changed = RollBackRun(run, Progress);
        report.Lines.push_back("rolled back the interrupted installation of " + product + " (" +
                               std::to_string(run.Started.size()) + " items, " +
                               std::to_string(changed) + " changes undone)");
      }
      // Refreshed after a run journal, whichever way it ended, but not after a replay.
      platform::RefreshShellFolders();
    }
    // The journal is removed even when completing or replaying failed; the failure shows in
    // report.Failed and in the lines.
    remove();
  }
  // Old files kept by a journal that is gone (removed before its kept files were).
  for (const std::string& folder : kept) {
    // A folder "X.kept" belongs to the journal "X" plus kJournalSuffix and is removed only when no
    // such journal exists. That also covers folders listed before their journal was removed above.
    std::string journal = folder.substr(0, folder.size() - std::strlen(".kept")) + kJournalSuffix;
    std::error_code removeError;
    if (!fs::exists(fs::symlink_status(journal, removeError))) fs::remove_all(folder, removeError);
  }
  return report;
}
