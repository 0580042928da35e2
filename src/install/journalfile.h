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
#include <string>
#include <string_view>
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

// A record's payload being written.
class TXRecordWriter {
 public:
  explicit TXRecordWriter(TXJournalRecord Kind) { bytes_ += static_cast<char>(Kind); }
  void U32(uint32_t v);
  void Int(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void Text(std::string_view s);
  void Texts(const std::vector<std::string>& v);
  void Ops(const std::vector<TXJournalOp>& Ops);
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A record's payload being read; a read past the end fails the reader (Ok) and answers zeros.
class TXRecordReader {
 public:
  explicit TXRecordReader(std::string_view Bytes) : s_(Bytes) {}
  uint8_t U8();
  uint32_t U32();
  int32_t Int() { return static_cast<int32_t>(U32()); }
  std::string Text();
  std::vector<std::string> Texts();
  std::vector<TXJournalOp> Ops();
  bool Ok() const { return ok_; }

 private:
  uint8_t Fail();
  std::string_view s_;
  size_t at_ = 0;
  bool ok_ = true;
};

// The whole records of a journal's bytes (a cut or damaged record ends them).
std::vector<std::string> ReadRecords(const std::string& Bytes);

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
