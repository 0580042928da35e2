//===- install/journal.h - The journal of an install run or an uninstall replay -*- C++ -*-===//
//
// A run changes the machine item by item and writes its undo logs only at its end; a run cut
// off in between (a killed process, a power loss, a full disk) would leave files, folders,
// registry values and profile entries that no log names. The journal closes that gap: before
// an item changes anything, the journal records what undoes the change; after the item, the
// undo record the run files. The next run (RecoverInterrupted) finds a journal that was left
// behind and rolls its run back, or, on request, completes its registration.
//
// One journal file per run or replay in JournalFolder() ($XDG_DATA_HOME/tervik/journal/), made
// when the run starts and removed when it ends: a completed run leaves no journal, and its
// undo logs and uninstall entries are what they are without one. The writer holds an exclusive
// lock (flock) on its file for its whole life, so recovery never touches the journal of a run
// that is still going (a killed process loses its lock).
//
// The journal file and its records are install/journalfile.h: one file per run or replay in
// JournalFolder() ($XDG_DATA_HOME/tervik/journal/, mode 0700; journals 0600), made when the run
// starts and removed when it ends: a completed run leaves no journal, and its undo logs and
// uninstall entries are what they are without one. The writer holds an exclusive lock (flock)
// on its file for its whole life, so recovery never touches the journal of a run that is still
// going (a killed process loses its lock). Records:
//   B  begin of a run: the product's keys; per undo log its header (a TXUndo whose Items are
//      the registration items of that log, in the undo log format) and the script indexes of
//      those items
//   P  before item i: the operations that undo what item i may change (install/undoops.h)
//   D  after item i: where one of its undo records went (a log, the temporary log, nowhere) and
//      the record (an object document); one D per record, at least one per item
//   I  every item ran and the run was not stopped: the logs are about to be saved
//   U  begin of an uninstall replay: the product's keys, the log file, the log (format as on
//      disk); R  record r of the log was replayed
//
// Undo operations are asked of the item before it runs (its kind's PlanUndo) and name only what
// did not exist then, or keep what did: a rollback removes what the run made and puts back, byte
// for byte with its permission bits, owner and times, every file the run overwrote, deleted or
// renamed (their old bytes are kept beside the journal, in its ".kept" folder: a hard link where
// the file system allows it, else a copy). Kinds whose changes these operations do not cover
// (programs, messages, whole registry keys removed) plan nothing; the journal is flushed to the
// disk before them, and before deletions and renames.
//
// Durability rule: every record is handed to the system (write) before the change it covers,
// so a killed process never outruns its journal. Records are flushed to the disk (fdatasync)
// when the journal starts (with its folder's entry), after every 64 items, before every item
// whose plan asks for it, and at the commit point (I); a power loss can therefore lose the
// records of the last items at most, whose files (written without a flush per file) are at the
// same risk.
//
// Trust: a journal is carried out only when it is ours (platform/ownfiles.h: a regular file, not
// a link, owned by the running user or root, writable by nobody else); anything else in the
// journal folder is refused with a line naming it, its owner and its mode, and left as it is.
//
// Recovery of a run journal: without I, Rollback carries out the undo operations of every item
// that started, newest first; CompleteRegistration instead undoes only the item that was cut
// off, carries out the registration items that had not run (an IsUndo item is only copied),
// saves the undo logs with the records the journal holds (merged with the logs on disk as
// SaveUndoLog does) and replays the temporary records: the product is then registered and its
// uninstaller removes what was installed. With I the run is completed either way. Recovery of
// an uninstall journal carries out the records not yet marked with the uninstaller's own removal
// (RemoveRecorded, install/uninstall.h); what fails is written back to the log file with a
// record that deletes the log itself (KeepUnremoved).
//
// Threads: the run's thread; one journal per run. Failure: Begin and the record calls answer
// false when the journal cannot be written or an old file cannot be kept (LastErrno() tells
// why); the run then stops and rolls back (RollBack) what its journal covers.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "install/journalfile.h"
#include "install/undoops.h"
#include "install/uninstall.h"

class TXInstall;
class TXUICustomItem;
class TXUndo;
class TXUndoList;

// The keys by which a journal is found for a product: "app:" + LogTitle and "log:" + the
// expanded UILog of each application that keeps a log, and "script:" + the script's Title.
std::vector<std::string> ProductKeys(const TXInstall& Script);
// The keys of an undo log (its primary application) and its file.
std::vector<std::string> UndoLogKeys(const TXUndo& Log, const std::string& File);

// Where the run filed an undo record.
inline constexpr int kFiledNowhere = -1;
inline constexpr int kFiledTemporary = -2;

class TXRunJournal {
 public:
  TXRunJournal() = default;
  TXRunJournal(const TXRunJournal&) = delete;
  TXRunJournal& operator=(const TXRunJournal&) = delete;

  // Makes the journal of a run: its keys, and per log of Logs its header and the registration
  // items of Script from index FirstRegistration on that file into it.
  bool Begin(const std::vector<std::string>& Keys, TXUndoList& Logs, const TXInstall& Script,
             int FirstRegistration);
  // Before item Index runs (macros expanded): keeps the old files its plan names and records
  // its undo operations; flushes by the rule.
  bool BeforeItem(int Index, const TXUICustomItem& Item);
  // After item Index: Records (none: the item filed nothing) were filed at Where (a log index or
  // kFiled...).
  bool AfterItem(int Index, const std::vector<const TXUICustomItem*>& Records, int Where);
  bool AfterItem(int Index, const TXUICustomItem* Record, int Where) {
    return AfterItem(Index, Record ? std::vector<const TXUICustomItem*>{Record}
                                   : std::vector<const TXUICustomItem*>{},
                     Where);
  }
  // The commit point: every item ran; flushed.
  bool ItemsDone();
  // Removes the journal and the old files it kept (the run completed, or RollBack undid it).
  void Finish();
  // Undoes what the started items changed (from memory, newest first): a run that stopped.
  int RollBack();

  bool Active() const { return file_.IsOpen(); }
  int LastErrno() const { return keepErrno_ ? keepErrno_ : file_.LastErrno(); }
  const std::string& Path() const { return file_.Path(); }
  // The paths the run's items named (their file systems are flushed at the end).
  const std::vector<std::string>& TouchedPaths() const { return touched_; }
  // Old files kept so far, and the bytes copied for those that could not be linked.
  int KeptFiles() const { return kept_; }
  uint64_t KeptBytesCopied() const { return keptBytes_; }

 private:
  TXJournalFile file_;
  int keepErrno_ = 0;
  int unflushed_ = 0;
  int kept_ = 0;
  uint64_t keptBytes_ = 0;
  std::vector<std::vector<TXJournalOp>> started_;  // the undo operations of every started item
  std::vector<std::string> touched_;
};

class TXUninstallJournal {
 public:
  TXUninstallJournal() = default;
  TXUninstallJournal(const TXUninstallJournal&) = delete;
  TXUninstallJournal& operator=(const TXUninstallJournal&) = delete;

  // Starts a pass over Log (the records as they are now), loaded from File.
  bool BeginPass(const std::vector<std::string>& Keys, const std::string& File, TXUndo& Log);
  // Record Index of the pass's log was replayed (and removed).
  bool Replayed(int Index);
  void Finish();
  int LastErrno() const { return file_.LastErrno(); }

 private:
  TXJournalFile file_;
};

enum class TXRecoverMode { Rollback, CompleteRegistration };

// What recovery did: one line per journal found (in the language-neutral form of the tools).
struct TXRecoveryReport {
  int Journals = 0;                // journals recovered
  int Busy = 0;                    // journals of runs still going (left alone)
  int Refused = 0;                 // journals that are not ours (left alone, not carried out)
  bool Failed = false;             // something could not be undone or saved
  std::vector<std::string> Lines;  // what was done, for the user
};

// Finds the journals left behind by runs and replays whose keys share one with Keys (all of
// them when Keys is empty) and recovers them as Mode says; reports progress like a replay.
// Call it before a run of the product: the tools and the setup program's engine do.
TXRecoveryReport RecoverInterrupted(const std::vector<std::string>& Keys, TXRecoverMode Mode,
                                    const TXProgressCallback& Progress);
