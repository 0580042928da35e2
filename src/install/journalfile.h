//===- install/journalfile.h - The journal's file and record format -*- C++ -*-===//
//
// File: the 8 bytes "TVJRNL01", then records: u32 payload size, u32 CRC-32 of the payload, the
// payload (a kind byte, TXJournalRecord, and its fields; integers little-endian, texts as
// u32 size + bytes). A record cut short or with a wrong CRC ends the journal (a crash
// mid-write). Undo operations (install/undoops.h) travel as u32 count, then per operation u32
// letter, u32 root, text path, text name, u32 type, text data.
//
// TXJournalFile is one journal file of JournalFolder(), shared by the run's and the uninstall's
// journal: made new (mode 0600, name chosen at random, in the folder made private, 0700; the
// folder's entry flushed to the disk once the file and its first bytes exist), locked
// exclusively for its whole life, appended to record by record, removed with the old files it
// kept (its ".kept" folder beside it). It keeps the system's error number of its last failure.
//
// Threads: one thread per journal file. Failure: calls answer false and LastErrno tells why.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/classes.h"
#include "install/undoops.h"

class TXUICustomItem;
class TXUndo;

// The folder of the journals (made private when a journal is written).
std::string JournalFolder();

// The kinds of records (the first byte of a payload).
enum class TXJournalRecord : uint8_t {
  Begin = 'B',        // a run: the product's keys, per undo log its header and the indexes
                      // of its registration items
  Pending = 'P',      // before item i: its undo operations
  Done = 'D',         // after item i: where one of its undo records went, and the record
  ItemsDone = 'I',    // every item ran and the run was not stopped: the logs are next
  ReplayBegin = 'U',  // an uninstall pass: the keys, the log file, the log's bytes
  Replayed = 'R',     // record r of the pass's log was replayed
};

inline constexpr char kJournalSuffix[] = ".journal";
inline constexpr char kRunJournalPrefix[] = "run-";
inline constexpr char kReplayJournalPrefix[] = "uninstall-";

// The whole records of a journal's bytes (a cut or damaged record ends them).
std::vector<std::string> ReadRecords(const std::string& Bytes);

// The records' fields. Each kind is written (Encode) and read (DecodeRecord) here and nowhere
// else, so the run, the uninstaller and recovery cannot disagree on a layout.
struct TXBeginRecord {
  struct TLog {
    std::string Header;             // the undo log's bytes, its registration items as its items
    std::vector<int> Registration;  // the script indexes of those items
  };
  std::vector<std::string> Keys;
  std::vector<TLog> Logs;
};
struct TXPendingRecord {
  int Index = 0;
  std::vector<TXJournalOp> Ops;
};
struct TXDoneRecord {
  int Index = 0;
  int Where = -1;        // the log the record went to (-1: none)
  std::string Document;  // the undo record as an object document; "" when the item filed none
};
struct TXItemsDoneRecord {};
struct TXReplayBeginRecord {
  std::vector<std::string> Keys;
  std::string File;  // the log file
  std::string Log;   // its bytes when the pass began
};
struct TXReplayedRecord {
  int Index = 0;
};
using TXJournalEntry = std::variant<TXBeginRecord, TXPendingRecord, TXDoneRecord, TXItemsDoneRecord,
                                    TXReplayBeginRecord, TXReplayedRecord>;

std::string Encode(const TXJournalEntry& Record);
// Null for a payload of no known kind or one that ends before its fields do.
std::optional<TXJournalEntry> DecodeRecord(std::string_view Payload);

// An undo log as the bytes of its file format, and back.
std::string UndoBytes(TXUndo& Log);
bool LoadUndoBytes(const std::string& Bytes, TXUndo& Log);
// An item from its object document (null when it is not one).
TXOwn<TXUICustomItem> ItemFromDocument(const std::string& Doc);

// The folder that holds the old files a journal kept: its path without ".journal", + ".kept/".
std::string KeptFolderOf(const std::string& JournalPath);

class TXJournalFile {
 public:
  TXJournalFile() = default;
  ~TXJournalFile();  // closes; the file stays unless Remove removed it
  TXJournalFile(const TXJournalFile&) = delete;
  TXJournalFile& operator=(const TXJournalFile&) = delete;

  // Makes a new journal named Prefix + random + ".journal" with its magic (see above).
  bool Create(const char* Prefix);
  // Appends one framed record; flushes (fdatasync) when asked. A record written in part is cut
  // off again, so that later records still follow a whole one.
  bool Append(const std::string& Payload, bool Flush);
  // Removes the file and its kept old files; closes.
  void Remove();

  bool IsOpen() const { return file_ >= 0; }
  int LastErrno() const { return errno_; }
  const std::string& Path() const { return path_; }
  std::string KeptFolder() const { return KeptFolderOf(path_); }

 private:
  bool Failed(int Errno);
  int file_ = -1;
  uint64_t size_ = 0;
  int errno_ = 0;
  std::string path_;
};
