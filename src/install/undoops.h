//===- install/undoops.h - What undoes an item's changes, worked out before it runs -*- C++ -*-===//
//
// Before an item runs, the journal asks it what undoes the changes it may make
// (TXUICustomItem::PlanUndo, answered per kind) and records the answer; a rollback carries the
// operations out, last first. Operations name only what did not exist before the item, or keep
// what did, so that a rollback removes what the run made and puts back what it replaced:
//
//   F  a file the item makes (it did not exist): deleted
//   T  the temporary files of a file's safe write (".<name>.tmp-XXXXXX" beside it): deleted
//   D  a folder the item makes (it did not exist): removed when empty
//   K  the outermost registry key the item makes: deleted with everything below it
//   V  a registry value the item makes: deleted
//   W  a registry value that existed: its old type (Type) and data (Data) written back
//   S  a file's old contents (Data, permission bits Type) written back (journals of earlier
//      versions; profiles are now kept as O)
//   O  a file that existed and that the item may overwrite, delete or rename: before the item
//      runs, the journal keeps its bytes under Data (KeepOldFiles: a hard link in the journal's
//      folder where the file system allows it, else a copy); a rollback puts them back with the
//      old permission bits (Type), owner (Root = uid, Name = "gid atime-ns mtime-ns") and times
//
// A kind whose changes these operations do not cover (programs, messages, removals of whole
// registry keys) plans nothing and asks for the journal to reach the disk before it runs
// (FlushBefore): that is the default of TXUICustomItem, so a kind that says nothing is never
// journaled as harmless.
//
// Cost of keeping old files: a hard link costs one entry in the journal's folder per file (no
// bytes are copied); where the file is on another file system than the journal (or the system
// refuses the link) the file is copied, which costs reading and writing its bytes once and as
// much disk space until the run ends.
//
// Threads: the run's thread. Failure: KeepOldFiles answers false (with errno) when a file
// cannot be kept (the run then stops and rolls back); carrying an operation out answers whether
// it changed something, failures are skipped.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TXUICustomItem;

// The operation letters (the bytes the journal stores).
enum class TXUndoOpKind : char {
  NewFile = 'F',
  Temporaries = 'T',
  NewFolder = 'D',
  NewKey = 'K',
  NewValue = 'V',
  OldValue = 'W',
  OldContents = 'S',
  OldFile = 'O',
};

// One undo operation of the journal.
struct TXJournalOp {
  TXUndoOpKind Kind = TXUndoOpKind::NewFile;
  uint32_t Root = 0;  // K, V, W: the registry root (already redirected); O: the owner's uid
  std::string Path;   // F, T, D, S, O: the path; K, V, W: the key
  std::string Name;   // V, W: the value name; O: "gid atime-ns mtime-ns"
  uint32_t Type = 0;  // W: the data type; S, O: the permission bits
  std::string Data;   // W, S: the old data; O: where the old bytes are kept
};

// What undoes an item's changes, and whether the journal must reach the disk before the item.
struct TXUndoPlan {
  std::vector<TXJournalOp> Ops;
  bool FlushBefore = true;
};

// The plan for Item (macros expanded, not yet run): an IsUndo item is only copied by the run
// (nothing, no flush); any other answers by its kind.
TXUndoPlan UndoPlanFor(const TXUICustomItem& Item);

// Helpers for the kinds' plans.
// The folders of Folder (itself included) that do not exist yet, outermost first.
void PlanMissingFolders(const std::string& Folder, TXUndoPlan& Plan);
// A file the item writes: its missing folders, its temporaries, and the file itself (new: F;
// existing: kept, O).
void PlanFile(const std::string& Path, TXUndoPlan& Plan);
// A file the item deletes or moves away: kept (O) when it exists.
void PlanKeptFile(const std::string& Path, TXUndoPlan& Plan);
// A registry key (Value null) or value the item writes under the (unredirected) root.
void PlanKeyOrValue(uint32_t RootID, const std::string& Key, const std::string* Value,
                    TXUndoPlan& Plan);
// A profile file the item rewrites: as PlanFile (kept when it exists, else new).
void PlanFileContents(const std::string& Path, TXUndoPlan& Plan);

// Keeps the old bytes of every O operation of Ops in KeptFolder (made private when missing),
// numbering the kept files from *Serial on; fills in where each went and the file's status.
// An O operation whose file is gone meanwhile becomes F. False with *Errno when one cannot be
// kept; *Bytes (may be null) grows by the bytes copied where no link was possible.
bool KeepOldFiles(std::vector<TXJournalOp>& Ops, const std::string& KeptFolder, int* Serial,
                  int* Errno, uint64_t* Bytes = nullptr);

// Carries the operations out, last first; answers how many changed something.
int CarryOutUndoOps(const std::vector<TXJournalOp>& Ops);

// Removes the temporary files of a safe write of Path; true when one was removed.
bool RemoveTemporaries(const std::string& Path);
