/*
 * Defines the journal's bytes and the file that holds them. TXRecordWriter and TXRecordReader lay
 * fields out little-endian, with texts prefixed by their size, and TEncode and DecodeRecord map
 * each record kind to its fields. TXJournalFile frames each payload with its size and CRC-32 and
 * writes it at the offset it tracks. ReadRecords undoes the framing and stops at the first short
 * or damaged frame, so the whole records before a cut write stay readable. Remove deletes the
 * journal and then its kept folder, whose path is derived from the journal's path.
 */
#include "install/journalfile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "install/installfiler.h"
#include "install/items.h"
#include "install/script.h"
#include "persistence/filer.h"
#include "persistence/streams.h"
#include "persistence/xmldoc.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ownfiles.h"
#include "platform/scope.h"

namespace fs = std::filesystem;

namespace {

// kMagicSize leaves out the array's terminating zero, so exactly these 8 bytes are written and
// compared.
constexpr char kMagic[] = "TVJRNL01";
constexpr size_t kMagicSize = 8;

// The generator is seeded once per process from random_device mixed with the steady clock. Each
// name is the prefix, 16 hex digits of a 64-bit draw, and ".journal".
std::string NewJournalName(const char* Prefix) {
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  // 64 bytes hold the longest prefix ("uninstall-", 10), 16 digits, ".journal" (8) and the
  // terminator.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s%016llx%s", Prefix, static_cast<unsigned long long>(random()),
                kJournalSuffix);
  // JournalFolder ends in "/", so the name is joined directly.
  return JournalFolder() + buf;
}

// Removes a folder of kept old files. Removing the last name of a file whose blocks are on the
// disk waits for the file system to free them (with online discard, milliseconds per file);
// several threads overlap those waits, so an upgrade of thousands of files does not pay them
// one after another.
void RemoveKeptFolder(const std::string& Folder) {
  // Listing errors stop the listing quietly: a missing or unreadable folder yields no names, and
  // remove_all still runs.
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().string());
  constexpr size_t kThreads = 8, kPerThread = 16;
  // One thread per 16 names, at most 8. For example, 40 names give 2 threads and 300 give 8. Fewer
  // than 32 names use no thread at all, leaving everything to remove_all.
  const size_t threads = std::min(kThreads, names.size() / kPerThread);
  if (threads > 1) {
    std::vector<std::thread> pool;
    try {
      for (size_t t = 0; t < threads; ++t)
        pool.emplace_back([&names, t, threads] {
          for (size_t i = t; i < names.size(); i += threads) platform::DeleteFile(names[i]);
        });
    } catch (const std::system_error&) {
      // No more threads: those started finish their share, remove_all the rest.
    }
    // Every started thread is joined before remove_all runs and before names goes out of scope.
    for (std::thread& thread : pool) thread.join();
  }
  // Removes whatever the threads did not reach or could not delete, then the folder itself.
  fs::remove_all(Folder, ec);
}

// A record's payload being written.
class TXRecordWriter {
 public:
  // The kind byte comes first, so DecodeRecord can dispatch on the payload's first byte.
  explicit TXRecordWriter(TXJournalRecord Kind) { bytes_ += static_cast<char>(Kind); }
  void U32(uint32_t v);
  // A signed value travels as its two's-complement bits: -1 is written as FF FF FF FF, and Int()
  // reads it back as -1.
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

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record encoding.

void TXRecordWriter::U32(uint32_t v) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void TXRecordWriter::Text(std::string_view s) {
  U32(static_cast<uint32_t>(s.size()));
  bytes_.append(s);
}

void TXRecordWriter::Texts(const std::vector<std::string>& v) {
  U32(static_cast<uint32_t>(v.size()));
  for (const std::string& s : v) Text(s);
}

void TXRecordWriter::Ops(const std::vector<TXJournalOp>& Ops) {
  U32(static_cast<uint32_t>(Ops.size()));
  for (const TXJournalOp& op : Ops) {
    // The kind is widened through uint8_t to a u32, and Ops() narrows it back through char.
    U32(static_cast<uint8_t>(op.Kind));
    U32(op.Root);
    Text(op.Path);
    Text(op.Name);
    U32(op.Type);
    Text(op.Data);
  }
}

uint8_t TXRecordReader::Fail() {
  ok_ = false;
  // Moving to the end makes every later read fail too, so one short field zeros all the fields
  // after it.
  at_ = s_.size();
  return 0;
}

uint8_t TXRecordReader::U8() {
  if (at_ + 1 > s_.size()) return Fail();
  return static_cast<uint8_t>(s_[at_++]);
}

uint32_t TXRecordReader::U32() {
  if (at_ + 4 > s_.size()) return Fail();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(s_[at_ + i])) << (8 * i);
  at_ += 4;
  return v;
}

std::string TXRecordReader::Text() {
  uint32_t n = U32();
  // n is checked against the bytes left, so a corrupt size cannot read or allocate past the
  // payload.
  if (!ok_ || n > s_.size() - at_) {
    Fail();
    return {};
  }
  std::string out(s_.substr(at_, n));
  at_ += n;
  return out;
}

std::vector<std::string> TXRecordReader::Texts() {
  std::vector<std::string> out;
  // The loop stops at the first failed read, so a huge corrupt count costs only one failed read.
  for (uint32_t n = U32(); ok_ && n > 0; --n) out.push_back(Text());
  return out;
}

std::vector<TXJournalOp> TXRecordReader::Ops() {
  std::vector<TXJournalOp> ops;
  for (uint32_t n = U32(); ok_ && n > 0; --n) {
    TXJournalOp op;
    op.Kind = static_cast<TXUndoOpKind>(static_cast<char>(U32()));
    op.Root = U32();
    op.Path = Text();
    op.Name = Text();
    op.Type = U32();
    op.Data = Text();
    // A half-read operation is dropped, and the caller's Ok check then discards the whole record.
    if (ok_) ops.push_back(std::move(op));
  }
  return ops;
}

std::vector<std::string> ReadRecords(const std::string& Bytes) {
  std::vector<std::string> out;
  // Bytes without the magic, including any shorter than 8, hold no records.
  if (Bytes.size() < kMagicSize || Bytes.compare(0, kMagicSize, kMagic) != 0) return out;
  size_t at = kMagicSize;
  // Each frame is an 8-byte head (size, CRC) followed by the payload. For example, a 5-byte first
  // payload fills offsets 16 to 20, and the next head starts at 21.
  while (at + 8 <= Bytes.size()) {
    TXRecordReader head(std::string_view(Bytes).substr(at, 8));
    uint32_t size = head.U32(), crc = head.U32();
    // Comparing against what remains avoids overflow for a huge size. A frame longer than the
    // bytes left is a cut write and ends the list.
    if (size > Bytes.size() - at - 8) break;
    std::string payload = Bytes.substr(at + 8, size);
    // A CRC mismatch ends the list too, and nothing after a damaged frame is read.
    if (crc32(0L, reinterpret_cast<const Bytef*>(payload.data()), size) != crc) break;
    out.push_back(std::move(payload));
    at += 8 + size;
  }
  return out;
}

namespace {

// The writer and reader of each kind's fields, in one place per kind.
struct TEncode {
  // Each overload writes fields in the order DecodeRecord reads them, so changing one side means
  // changing the other.
  TXRecordWriter operator()(const TXBeginRecord& r) const {
    TXRecordWriter w(TXJournalRecord::Begin);
    w.Texts(r.Keys);
    w.U32(static_cast<uint32_t>(r.Logs.size()));
    for (const TXBeginRecord::TLog& log : r.Logs) {
      w.Text(log.Header);
      w.U32(static_cast<uint32_t>(log.Registration.size()));
      for (int i : log.Registration) w.Int(i);
    }
    return w;
  }
  TXRecordWriter operator()(const TXPendingRecord& r) const {
    TXRecordWriter w(TXJournalRecord::Pending);
    w.Int(r.Index);
    w.Ops(r.Ops);
    return w;
  }
  TXRecordWriter operator()(const TXDoneRecord& r) const {
    TXRecordWriter w(TXJournalRecord::Done);
    w.Int(r.Index);
    w.Int(r.Where);
    w.Text(r.Document);
    return w;
  }
  TXRecordWriter operator()(const TXItemsDoneRecord&) const {
    return TXRecordWriter(TXJournalRecord::ItemsDone);
  }
  TXRecordWriter operator()(const TXReplayBeginRecord& r) const {
    TXRecordWriter w(TXJournalRecord::ReplayBegin);
    w.Texts(r.Keys);
    w.Text(r.File);
    w.Text(r.Log);
    return w;
  }
  TXRecordWriter operator()(const TXReplayedRecord& r) const {
    TXRecordWriter w(TXJournalRecord::Replayed);
    w.Int(r.Index);
    return w;
  }
};

}  // namespace

std::string Encode(const TXJournalEntry& Record) {
  // std::visit picks the overload for the variant's active kind.
  return std::visit(TEncode{}, Record).Bytes();
}

std::optional<TXJournalEntry> DecodeRecord(std::string_view Payload) {
  TXRecordReader r(Payload);
  std::optional<TXJournalEntry> out;
  // An empty payload makes U8 fail and answer 0, which, like an unknown kind byte, falls to
  // default and yields null.
  switch (static_cast<TXJournalRecord>(r.U8())) {
    case TXJournalRecord::Begin: {
      TXBeginRecord begin;
      begin.Keys = r.Texts();
      // A partly read begin record is discarded by the Ok check below.
      for (uint32_t n = r.U32(); r.Ok() && n > 0; --n) {
        TXBeginRecord::TLog log;
        log.Header = r.Text();
        for (uint32_t m = r.U32(); r.Ok() && m > 0; --m) log.Registration.push_back(r.Int());
        begin.Logs.push_back(std::move(log));
      }
      out = std::move(begin);
      break;
    }
    case TXJournalRecord::Pending: {
      TXPendingRecord pending;
      pending.Index = r.Int();
      pending.Ops = r.Ops();
      out = std::move(pending);
      break;
    }
    case TXJournalRecord::Done: {
      TXDoneRecord done;
      done.Index = r.Int();
      done.Where = r.Int();
      done.Document = r.Text();
      out = std::move(done);
      break;
    }
    case TXJournalRecord::ItemsDone:
      out = TXItemsDoneRecord{};
      break;
    case TXJournalRecord::ReplayBegin: {
      TXReplayBeginRecord begin;
      begin.Keys = r.Texts();
      begin.File = r.Text();
      begin.Log = r.Text();
      out = std::move(begin);
      break;
    }
    case TXJournalRecord::Replayed:
      out = TXReplayedRecord{r.Int()};
      break;
    default:
      break;
  }
  // Bytes left over after the fields are not checked; only a read past the end rejects a record.
  if (!r.Ok()) out.reset();
  return out;
}

std::string UndoBytes(TXUndo& Log) {
  TMemoryStream stream;
  // A failed save answers an empty string.
  if (!SaveObject(&stream, TXUninstallFiler::StaticClass(), &Log)) return {};
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Size()));
}

bool LoadUndoBytes(const std::string& Bytes, TXUndo& Log) {
  TMemoryStream stream;
  if (!stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()))) return false;
  // Rewound, so loading starts at the first byte that was written.
  stream.SetPosition(0);
  return LoadObject(&stream, TXUninstallFiler::StaticClass(), &Log);
}

TXOwn<TXUICustomItem> ItemFromDocument(const std::string& Doc) {
  TXObjectComponent wrapper;
  if (!LoadWrapped(wrapper, Doc) || !wrapper.GetObj()) return {};
  TObject* obj = wrapper.ExtractObj();
  // The wrapper gives up the object. One that is not an item is freed here, so the caller receives
  // either an item or null.
  if (auto* item = dynamic_cast<TXUICustomItem*>(obj)) return TXOwn<TXUICustomItem>(item);
  FreeObject(obj);
  return {};
}

std::string JournalFolder() {
  return platform::ProgramDataFolder() + "/journal/";
}

std::string KeptFolderOf(const std::string& JournalPath) {
  std::string base = JournalPath;
  const size_t n = std::char_traits<char>::length(kJournalSuffix);
  // Only a trailing ".journal" is cut: "/j/run-ab.journal" gives "/j/run-ab.kept/", and any other
  // path just gains ".kept/".
  if (base.size() > n && base.compare(base.size() - n, n, kJournalSuffix) == 0)
    base.resize(base.size() - n);
  return base + ".kept/";
}

// ---------------------------------------------------------------------------------------------
// The file.

TXJournalFile::~TXJournalFile() {
  // Closes only; the file stays on the disk for recovery.
  if (file_ >= 0) platform::CloseFile(file_);
}

bool TXJournalFile::Failed(int Errno) {
  // An error number of 0 would read as no error in LastErrno, so it becomes EIO.
  errno_ = Errno ? Errno : EIO;
  return false;
}

bool TXJournalFile::Create(const char* Prefix) {
  platform::FileError error;
  if (!platform::ForcePrivateFolder(JournalFolder(), &error)) return Failed(error.Code);
  path_ = NewJournalName(Prefix);
  file_ = platform::CreateOwnFile(path_, 0600, platform::FileShare::Exclusive, &error);
  if (file_ < 0) return Failed(error.Code);
  // Without its magic the file would read as having no records, so it is removed and the write's
  // error kept.
  if (!platform::WriteFileAt(file_, 0, kMagic, kMagicSize, &error)) {
    // Copied before Remove runs, so the write's error is the one reported.
    const int code = error.Code;
    Remove();
    return Failed(code);
  }
  // size_ is the offset where the next frame is written.
  size_ = kMagicSize;
  // The journal's name reaches the disk with the folder, so a power loss does not lose it.
  platform::FlushFolder(JournalFolder());
  return true;
}

bool TXJournalFile::Append(const std::string& Payload, bool Flush) {
  if (file_ < 0) return Failed(EBADF);
  std::string frame;
  frame.reserve(Payload.size() + 8);
  uint32_t size = static_cast<uint32_t>(Payload.size());
  uint32_t crc = static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(Payload.data()), static_cast<uInt>(size)));
  // The same little-endian layout that TXRecordReader::U32 reads.
  for (uint32_t v : {size, crc})
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((v >> (8 * i)) & 0xFF);
  frame += Payload;
  platform::FileError error;
  if (!platform::WriteFileAt(file_, size_, frame.data(), frame.size(), &error)) {
    // A partly written frame is cut back, so the file ends on a whole record, and size_ stays
    // where it was.
    platform::SetFileSize(file_, size_);
    return Failed(error.Code);
  }
  size_ += frame.size();
  // On a failed flush the bytes stay written, and size_ already counts them.
  if (Flush && !platform::FlushFile(file_, &error)) return Failed(error.Code);
  return true;
}

void TXJournalFile::Remove() {
  // A journal that was never created has no path and nothing to remove.
  if (path_.empty()) return;
  // The journal first: a kept folder without its journal is an orphan that recovery removes,
  // while a journal without the files it kept could not put them back.
  platform::DeleteFile(path_);
  if (file_ >= 0) platform::CloseFile(file_);
  // Marked closed, so the destructor does not close it again and IsOpen answers false.
  file_ = -1;
  // path_ is kept, so KeptFolder still resolves after the file is closed.
  RemoveKeptFolder(KeptFolder());
}
