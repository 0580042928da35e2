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
// File: the 8 bytes "TVJRNL01", then records: u32 payload size, u32 CRC-32 of the payload, the
// payload (a kind byte and its fields; integers little-endian, texts as u32 size + bytes). A
// record cut short or with a wrong CRC ends the journal (a crash mid-write).
//   B  begin of a run: the product's keys; per undo log its header (a TXUndo whose Items are
//      the registration items of that log, in the undo log format) and the script indexes of
//      those items
//   P  before item i: the operations that undo what item i may create (below)
//   D  after item i: where its undo record went (a log, the temporary log, nowhere) and the
//      record (an object document)
//   I  every item ran and the run was not aborted: the logs are about to be saved
//   U  begin of an uninstall replay: the product's keys, the log file, the log (format as on
//      disk); R  record r of the log was replayed
//
// Undo operations (P) are worked out from the item before it runs and name only what did not
// exist then, so a rollback removes what the run made and nothing that was there before:
// missing folders (folder, group, file and shortcut items make their parents), the file or
// shortcut (and the temporary files of its atomic write), a missing registry key (the topmost
// one) or value, a registry value that existed (its old type and data are written back), and a
// profile file's whole old contents (or the file's removal when it was missing). Kinds whose
// changes cannot be undone cheaply (programs, messages, deletions, renames, copies by
// patterns) get no operations; the journal is flushed to the disk before them.
//
// Durability rule: every record is handed to the system (write) before the change it covers,
// so a killed process never outruns its journal. Records are flushed to the disk (fdatasync)
// when the journal starts, after every 64 items, before every item that cannot be undone
// cheaply, and at the commit point (I); a power loss can therefore lose the records of the
// last items at most, whose files (written without a flush per file) are at the same risk.
//
// Recovery of a run journal: without I, Rollback carries out the undo operations of every item
// that started, newest first; CompleteRegistration instead undoes only the item that was cut
// off, carries out the registration items that had not run (an IsUndo item is only copied),
// saves the undo logs with the records the journal holds (merged with the logs on disk as
// SaveUndoLog does) and replays the temporary records: the product is then registered and its
// uninstaller removes what was installed. With I the run is completed either way. Recovery of
// an uninstall journal replays the records not yet marked, in passes as the uninstaller does;
// what fails is written back to the log file with a record that deletes the log itself.
//
// Threads: the run's thread; one journal per run. Failure: Begin and the record calls answer
// false when the journal cannot be written (LastErrno() tells why); the run then stops and
// rolls back (RollBack) what its journal covers.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "install/uninstall.h"

class TXInstall;
class TXUICustomItem;
class TXUndo;
class TXUndoList;

// The folder of the journals (created when a journal is written).
std::string JournalFolder();

// The keys by which a journal is found for a product: "app:" + LogTitle and "log:" + the
// expanded UILog of each application that keeps a log, and "script:" + the script's Title.
std::vector<std::string> ProductKeys(const TXInstall& Script);
// The keys of an undo log (its primary application) and its file.
std::vector<std::string> UndoLogKeys(const TXUndo& Log, const std::string& File);

// One undo operation of the journal.
struct TXJournalOp {
  char Kind = 0;      // 'F' file, 'T' temporaries of a file, 'D' folder, 'K' key, 'V' value,
                      // 'W' value written back, 'S' file contents written back
  uint32_t Root = 0;  // K, V, W: the registry root (already redirected)
  std::string Path;   // F, T, D, S: the path; K, V, W: the key
  std::string Name;   // V, W: the value name
  uint32_t Type = 0;  // W: the data type; S: the permission bits
  std::string Data;   // W, S: the old data
};

// What undoes the changes Item may make (it has its macros expanded and has not run); empty
// for kinds that change nothing or cannot be undone cheaply (*Costly tells which).
std::vector<TXJournalOp> UndoOpsFor(const TXUICustomItem& Item, bool* Costly = nullptr);
// Carries the operations out, last first; answers how many changed something.
int CarryOutUndoOps(const std::vector<TXJournalOp>& Ops);

// Where the run filed an undo record.
inline constexpr int kFiledNowhere = -1;
inline constexpr int kFiledTemporary = -2;

class TXRunJournal {
 public:
  TXRunJournal();
  ~TXRunJournal();  // closes; the file stays unless Finish removed it
  TXRunJournal(const TXRunJournal&) = delete;
  TXRunJournal& operator=(const TXRunJournal&) = delete;

  // Makes the journal of a run: its keys, and per log of Logs its header and the registration
  // items of Script from index FirstRegistration on that file into it.
  bool Begin(const std::vector<std::string>& Keys, TXUndoList& Logs, const TXInstall& Script,
             int FirstRegistration);
  // Before item Index runs (macros expanded): records its undo operations; flushes by the rule.
  bool BeforeItem(int Index, const TXUICustomItem& Item);
  // After item Index: Record (may be null) was filed at Where (a log index or kFiled...).
  bool AfterItem(int Index, const TXUICustomItem* Record, int Where);
  // The commit point: every item ran; flushed.
  bool ItemsDone();
  // Removes the journal (the run completed, or RollBack undid it).
  void Finish();
  // Undoes what the started items made (from memory, newest first): the full-disk stop.
  int RollBack();

  bool Active() const { return file_ >= 0; }
  int LastErrno() const { return errno_; }
  const std::string& Path() const { return path_; }
  // The paths the run's items named (their file systems are flushed at the end).
  const std::vector<std::string>& TouchedPaths() const { return touched_; }

 private:
  bool Append(const std::string& Payload, bool Flush);
  int file_ = -1;
  uint64_t size_ = 0;
  int errno_ = 0;
  int unflushed_ = 0;
  std::string path_;
  std::vector<std::vector<TXJournalOp>> started_;  // the undo operations of every started item
  std::vector<std::string> touched_;
};

class TXUninstallJournal {
 public:
  TXUninstallJournal();
  ~TXUninstallJournal();
  TXUninstallJournal(const TXUninstallJournal&) = delete;
  TXUninstallJournal& operator=(const TXUninstallJournal&) = delete;

  // Starts a pass over Log (the records as they are now), loaded from File.
  bool BeginPass(const std::vector<std::string>& Keys, const std::string& File, TXUndo& Log);
  // Record Index of the pass's log was replayed (and removed).
  bool Replayed(int Index);
  void Finish();

 private:
  bool Append(const std::string& Payload, bool Flush);
  int file_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

enum class TXRecoverMode { Rollback, CompleteRegistration };

// What recovery did: one line per journal found (in the language-neutral form of the tools).
struct TXRecoveryReport {
  int Journals = 0;                // journals recovered
  int Busy = 0;                    // journals of runs still going (left alone)
  bool Failed = false;             // something could not be undone or saved
  std::vector<std::string> Lines;  // what was done, for the user
};

// Finds the journals left behind by runs and replays whose keys share one with Keys (all of
// them when Keys is empty) and recovers them as Mode says; reports progress like a replay.
// Call it before a run of the product: the tools and the setup program's engine do.
TXRecoveryReport RecoverInterrupted(const std::vector<std::string>& Keys, TXRecoverMode Mode,
                                    const TXProgressCallback& Progress);
