/*
 * Stores named groups of data and headers of entries as a chain of blocks after a file header:
 * each block is preceded by a link whose Next is the offset where the block ends and the next link
 * begins, and the chain ends with an end marker. TXRStream keeps the state and the error idiom:
 * helpers throw through Fail after recording the failure, and each public operation clears the
 * record, catches everything and reports; TXQStream supplies the byte layouts, reading and
 * writing. Opening reads the file header, then either scans and verifies every block (Open) or
 * only finds the end and learns the group numbers (OpenForAppend). Every append first writes an
 * end marker at the current end and writes the link over it last, so a failed write is cut back to
 * that marker.
 */
#include "persistence/container.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "framework/worker.h"
#include "persistence/codec.h"

X_CLASS_IMPL(TXRObject);
X_CLASS_IMPL(TXRHeaderObject);
X_CLASS_IMPL(TXRGroupObject);
X_CLASS_IMPL(TXQHeaderObject);
X_CLASS_IMPL(TXQGroupObject);
X_CLASS_IMPL(TXRGroupList);
X_CLASS_IMPL(TXRStream);
X_CLASS_IMPL(TXQStream);

using namespace xcodec;

namespace {

// A recorded failure on its way to the operation's guard; carries the text for the scan's
// report.
class EXContainerError : public EXError {
 public:
  EXContainerError(int32_t code, std::string text) : EXError(code), text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// SetErrorIfNone records the code, detail and text before the throw; the exception carries the
// text on to ScanChain, which reads it back for its report.
[[noreturn]] void XFail(int32_t code, const std::string& text, int32_t detail = 0) {
  SetErrorIfNone(code, detail, text, false);
  throw EXContainerError(code, text);
}

std::string At(int64_t offset) {
  return " at offset " + std::to_string(offset);
}

// The most an inflate of `stored` bytes may yield.
int64_t InflateBound(int64_t stored) {
  // Saturates instead of overflowing; example: 100 stored bytes may yield 100 x 1032 + 65536 =
  // 168736.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (stored > (kMax - kInflateAllowance) / kMaxInflateRatio) return kMax;
  return stored * kMaxInflateRatio + kInflateAllowance;
}

// Maps a codec result to a recorded failure; `what` names the data and where it is.
void CheckZ(TZResult r, const std::string& what, bool writing) {
  // While writing, a read error means the data being stored could not be read and bad zlib data
  // means the deflater failed, both write failures; while reading, bad or oversized zlib data
  // counts as a CRC mismatch.
  switch (r) {
    case TZResult::Ok:
      return;
    case TZResult::ReadError:
      XFail(writing ? XErr::Write : XErr::Read, "reading " + what + " failed");
    case TZResult::WriteError:
      XFail(XErr::Write, "writing " + what + " failed");
    case TZResult::DataError:
      XFail(writing ? XErr::Write : XErr::CrcMismatch, "bad zlib data in " + what);
    case TZResult::TooLarge:
      XFail(XErr::CrcMismatch, "zlib data in " + what + " inflates beyond its bound");
  }
  // Reached only for a value outside the enumerators above.
  XFail(XErr::Read, what);
}

// A record's body CRC, written at bytes 4..7 over bytes 8 to its end.
void SealRecord(uint8_t* record, int64_t size) {
  // Bytes 0..3 hold the signature and are not covered; size must be at least 8.
  PutLE32(record + 4, Crc32(record + 8, static_cast<size_t>(size - 8)));
}

// True when a record's body CRC (bytes 4..7) matches bytes 8 to its end.
bool RecordIntact(const uint8_t* record, int64_t size) {
  return GetLE32(record + 4) == Crc32(record + 8, static_cast<size_t>(size - 8));
}

// Checks a record's signature and body CRC; a mismatch is 41, naming what and where.
void CheckRecord(const uint8_t* record, uint32_t signature, int64_t size, const std::string& what,
                 const std::string& where) {
  // The signature is checked first, so a record of another kind reports as such rather than as a
  // CRC mismatch.
  if (GetLE32(record) != signature)
    XFail(XErr::CrcMismatch, "unexpected " + what + " signature" + where);
  if (!RecordIntact(record, size)) XFail(XErr::CrcMismatch, what + " record CRC mismatch" + where);
}

// A link: its signature, Next, and the CRC of Next.
void EncodeLink(uint8_t* link, uint32_t signature, uint64_t next) {
  // Zero filled first so the bytes past Next are zero and the seal covers a known body; the CRC
  // covers Next.
  std::fill(link, link + xq::kLinkSize, uint8_t{0});
  PutLE32(link, signature);
  PutLE64(link + 8, next);
  SealRecord(link, xq::kLinkSize);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ShortString[50]

void EncodeShortString(uint8_t* Out, std::string_view Text) {
  // Text beyond kShortStringMax bytes is cut silently; the field is always a length byte plus
  // kShortStringMax bytes, zero padded: "abc" is 3, 'a', 'b', 'c' and zeros.
  size_t n = std::min(Text.size(), xq::kShortStringMax);
  Out[0] = static_cast<uint8_t>(n);
  std::memset(Out + 1, 0, xq::kShortStringMax);
  std::memcpy(Out + 1, Text.data(), n);
}

bool DecodeShortString(const uint8_t* In, std::string* Text) {
  // A length byte above kShortStringMax is refused rather than read past the field.
  if (In[0] > xq::kShortStringMax) return false;
  Text->assign(reinterpret_cast<const char*>(In + 1), In[0]);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Records

int64_t TXRHeaderObject::EntryOffset(int Index) const {
  // Entries lie back to back from DataOffset, so entry Index starts after the stored sizes of the
  // entries before it; every entry up to and including Index must fit before BlockEnd or the
  // answer is -1.
  if (Index < 0 || Index >= EntryCount()) return -1;
  int64_t offset = DataOffset();
  if (offset > BlockEnd) return -1;
  for (int k = 0; k <= Index; ++k) {
    uint64_t room = static_cast<uint64_t>(BlockEnd - offset);
    // Compared as unsigned room so a huge StoredSize from a damaged table cannot overflow the sum;
    // example: DataOffset 100, BlockEnd 400, sizes 50 and 80 put entry 1 at 150 after checking 80
    // <= 250.
    if (Entries[static_cast<size_t>(k)].StoredSize > room) return -1;
    if (k < Index) offset += static_cast<int64_t>(Entries[static_cast<size_t>(k)].StoredSize);
  }
  return offset;
}

std::string TXRHeaderObject::EncodeTable() const {
  // One kResRecSize record per entry: data CRC at 0, Id at 4, stored size at 8; ReadTable decodes
  // the same layout.
  std::string table(Entries.size() * xq::kResRecSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(table.data());
  for (const TXRResRec& e : Entries) {
    PutLE32(p, e.DataCrc);
    PutLE32(p + 4, static_cast<uint32_t>(e.Id));
    PutLE64(p + 8, e.StoredSize);
    p += xq::kResRecSize;
  }
  return table;
}

uint32_t TXRHeaderObject::ComputeTableCrc() const {
  // The CRC of the encoded table is what the header record stores as TableCrc and ReadTable
  // checks.
  std::string table = EncodeTable();
  return Crc32(table.data(), table.size());
}

TXRHeaderObject* TXRHeaderList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EArgumentOutOfRange();
  return items_[static_cast<size_t>(Index)].get();
}

TXRHeaderObject* TXRHeaderList::Add(TXOwn<TXRHeaderObject> Header) {
  items_.push_back(std::move(Header));
  return items_.back().get();
}

void TXRGroupObject::Init() {
  inherited::Init();
  // Each group carries its uncompressed data in its own memory stream.
  Data = New<TMemoryStream>();
}

std::string TXQHeaderObject::EncodeRecord() const {
  // Header record layout: signature 0, seal 4, TableCrc 8, GroupId 12, HeaderKind 16, entry count
  // 26 (16 bits), other bytes zero; the entry table itself follows the record.
  std::string record(xq::kHeaderRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  PutLE32(p, xq::kHeaderSignature);
  PutLE32(p + 8, TableCrc);
  PutLE32(p + 12, static_cast<uint32_t>(GroupId));
  PutLE32(p + 16, static_cast<uint32_t>(HeaderKind));
  PutLE16(p + 26, static_cast<uint16_t>(Entries.size()));
  SealRecord(p, xq::kHeaderRecordSize);
  return record;
}

uint16_t TXQHeaderObject::DecodeRecord(const uint8_t* Record, int64_t At_) {
  // Throws on a wrong signature or seal before any field changes; the answer is the entry count
  // that ReadTable needs, and Entries stays empty until then.
  CheckRecord(Record, xq::kHeaderSignature, xq::kHeaderRecordSize, "header", At(At_));
  Signature = xq::kHeaderSignature;
  TableCrc = GetLE32(Record + 8);
  GroupId = static_cast<int32_t>(GetLE32(Record + 12));
  HeaderKind = static_cast<int32_t>(GetLE32(Record + 16));
  Entries.clear();
  return GetLE16(Record + 26);
}

void TXQHeaderObject::ReadTable(TXRStream& Container, uint16_t EntryCount) {
  // At most 65535 entries, so the size cannot overflow; it is checked against the block before
  // anything is allocated or read.
  int64_t size = xq::kResRecSize * EntryCount;
  // TableOffset() does not depend on the table, which is still empty here.
  if (TableOffset() + size > BlockEnd)
    XFail(XErr::Read, "entry table larger than its block" + At(Offset));
  std::string table(static_cast<size_t>(size), '\0');
  Container.ReadAt(TableOffset(), table.data(), size, "entry table");
  if (Crc32(table.data(), table.size()) != TableCrc)
    XFail(XErr::CrcMismatch, "entry table CRC mismatch" + At(Offset));
  const auto* p = reinterpret_cast<const uint8_t*>(table.data());
  Entries.resize(EntryCount);
  for (TXRResRec& e : Entries) {
    e.DataCrc = GetLE32(p);
    e.Id = static_cast<int32_t>(GetLE32(p + 4));
    e.StoredSize = GetLE64(p + 8);
    p += xq::kResRecSize;
  }
}

std::string TXQGroupObject::EncodeRecord() const {
  // Group record layout: signature 0, seal 4, data CRC 8, GroupId 12, name at 16 (length byte and
  // 50 bytes), stored data size at 85 (64 bits).
  std::string record(xq::kGroupRecordSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  PutLE32(p, xq::kGroupSignature);
  PutLE32(p + 8, DataCrc);
  PutLE32(p + 12, static_cast<uint32_t>(GroupId));
  EncodeShortString(p + 16, Name);
  PutLE64(p + 85, DataSize);
  SealRecord(p, xq::kGroupRecordSize);
  return record;
}

void TXQGroupObject::DecodeRecord(const uint8_t* Record, int64_t At_) {
  CheckRecord(Record, xq::kGroupSignature, xq::kGroupRecordSize, "group", At(At_));
  // The name is decoded before the other fields are set, so a refused record leaves them as they
  // were.
  if (!DecodeShortString(Record + 16, &Name))
    XFail(XErr::CrcMismatch, "group name longer than 50 bytes" + At(At_));
  Signature = xq::kGroupSignature;
  DataCrc = GetLE32(Record + 8);
  GroupId = static_cast<int32_t>(GetLE32(Record + 12));
  DataSize = GetLE64(Record + 85);
}

void TXQGroupObject::ReadData(TXRStream& Container, IXWorker* Worker) {
  Data->Clear();
  // WriteData stores nothing and a CRC of 0 for empty data, so any other CRC with size 0 is
  // damage.
  if (DataSize == 0) {
    if (DataCrc != 0) XFail(XErr::CrcMismatch, "group data CRC mismatch" + At(Offset));
    return;
  }
  int64_t dataStart = Offset + xq::kGroupRecordSize;
  // The data follows the group record directly and must end inside the block.
  if (DataSize > static_cast<uint64_t>(BlockEnd - dataStart))
    XFail(XErr::Read, "group data larger than its block" + At(Offset));
  auto stored = static_cast<int64_t>(DataSize);
  Container.SeekTo(dataStart, XErr::Read);
  uint32_t crc = 0;
  // The inflate is bounded by InflateBound, and the CRC compared below is of the inflated bytes.
  TZResult r =
      Inflate(Container.stream_, stored, Data.get(), InflateBound(stored), &crc, nullptr, Worker);
  CheckZ(r, "group data" + At(Offset), false);
  if (crc != DataCrc) XFail(XErr::CrcMismatch, "group data CRC mismatch" + At(Offset));
  // Rewound so a reader of Data starts at its first byte.
  Data->SetPosition(0);
}

void TXQGroupObject::WriteData(TXRStream& Container, IXWorker* Worker) {
  // Needs Offset set first (AppendGroup does); the data is deflated right after the group record's
  // place, and the record is written afterwards with the CRC and size found here.
  uint32_t crc = 0;
  int64_t stored = 0;
  int64_t size = Data->Size();
  // Empty data writes nothing and leaves DataCrc and DataSize 0.
  if (size > 0) {
    Container.SeekTo(Offset + xq::kGroupRecordSize, XErr::Write);
    Data->SetPosition(0);
    TZResult r =
        Deflate(Data.get(), size, Container.stream_, kDefaultZLevel, &crc, &stored, Worker);
    CheckZ(r, "group data" + At(Offset), true);
    Data->SetPosition(0);
  }
  DataCrc = crc;
  DataSize = static_cast<uint64_t>(stored);
}

// ---------------------------------------------------------------------------------------------
// TXRGroupList

TXRGroupObject* TXRGroupList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EArgumentOutOfRange();
  return items_[static_cast<size_t>(Index)].get();
}

TXRGroupObject* TXRGroupList::Find(std::string_view Name) {
  // The group last found is checked first; placeholders never match since they stand only for a
  // number. The first group with the name wins.
  if (current_ && !current_->Placeholder && current_->Name == Name) return current_;
  for (const auto& g : items_) {
    if (!g->Placeholder && g->Name == Name) {
      current_ = g.get();
      return current_;
    }
  }
  return nullptr;
}

TXRGroupObject* TXRGroupList::FindById(int32_t Id) const {
  // byId_ keeps the first group added for each number, placeholders included.
  auto it = byId_.find(Id);
  return it == byId_.end() ? nullptr : it->second;
}

int32_t TXRGroupList::LargestId() const {
  // 0 for an empty list, so the first new group gets number 1; placeholders count too.
  int32_t largest = 0;
  for (const auto& g : items_) largest = std::max(largest, g->GroupId);
  return largest;
}

TXOwn<TXRGroupObject> TXRGroupList::NewGroup() const {
  // GroupClass must be set (TXQStream::Init sets it); an object of the wrong class is freed before
  // the throw.
  TObject* obj = GroupClass->Create();
  auto* group = dynamic_cast<TXRGroupObject*>(obj);
  if (!group) {
    FreeObject(obj);
    throw EConvertError("The group class makes no group objects");
  }
  return TXOwn<TXRGroupObject>(group);
}

TXOwn<TXRHeaderObject> TXRGroupList::NewHeader() const {
  TObject* obj = HeaderClass->Create();
  auto* header = dynamic_cast<TXRHeaderObject*>(obj);
  if (!header) {
    FreeObject(obj);
    throw EConvertError("The header class makes no header objects");
  }
  return TXOwn<TXRHeaderObject>(header);
}

TXRGroupObject* TXRGroupList::Add(TXOwn<TXRGroupObject> Group) {
  TXRGroupObject* g = Group.get();
  items_.push_back(std::move(Group));
  // try_emplace leaves an existing entry in place, so a later group with a used number is listed
  // but not found by number.
  byId_.try_emplace(g->GroupId, g);
  return g;
}

void TXRGroupList::Clear() {
  // current_ is cleared along with the groups so Find never answers a freed one.
  current_ = nullptr;
  byId_.clear();
  items_.clear();
}

// ---------------------------------------------------------------------------------------------
// TXRStream: state, the error idiom and the generic parts of every operation

void TXRStream::Init() {
  inherited::Init();
  groups_ = New<TXRGroupList>();
}

void TXRStream::DoClear() {
  // Level 2 stands for zlib's default level (ZLevelOf).
  FormatVersion = xq::kFormatVersion;
  Kind = Project = ProjectVersion = Extra1 = Extra2 = 0;
  Title.clear();
  CompressionLevel = 2;
}

void TXRStream::BeforeDestruction() {
  // Closing here abandons an unfinished header and closes an owned file before the object goes.
  Close();
  inherited::BeforeDestruction();
}

void TXRStream::Fail(int32_t Code, const std::string& Text, int32_t Detail) {
  XFail(Code, Text, Detail);
}

int64_t TXRStream::RelativeSize() {
  // Offsets are relative to start_; no stream or an unknown size fails, and a stream shorter than
  // start_ gives 0.
  int64_t size = stream_ ? stream_->Size() : -1;
  if (size < 0) Fail(XErr::Read, "the stream's size is unknown");
  return std::max<int64_t>(0, size - start_);
}

void TXRStream::SeekTo(int64_t Offset, int32_t Code) {
  // Rejects negative offsets and ones whose sum with start_ would overflow int64, besides a
  // failing SetPosition.
  if (Offset < 0 || Offset > std::numeric_limits<int64_t>::max() - start_ ||
      !stream_->SetPosition(start_ + Offset))
    Fail(Code, "seeking" + At(Offset) + " failed");
}

void TXRStream::ReadAt(int64_t Offset, void* Buffer, int64_t Count, std::string_view What) {
  SeekTo(Offset, XErr::Read);
  // All Count bytes or a failure; there is no short read.
  if (!stream_->ReadBuffer(Buffer, Count))
    Fail(XErr::Read, "reading the " + std::string(What) + At(Offset) + " failed");
}

void TXRStream::WriteAt(int64_t Offset, const void* Buffer, int64_t Count, std::string_view What) {
  SeekTo(Offset, XErr::Write);
  if (!stream_->WriteBuffer(Buffer, Count))
    Fail(XErr::Write, "writing the " + std::string(What) + At(Offset) + " failed");
}

void TXRStream::CutAfter(int64_t Offset) {
  // Only shortens, so whatever an earlier container left after the new end is dropped.
  int64_t size = stream_->Size();
  if (size > start_ + Offset && !stream_->SetSize(start_ + Offset))
    Fail(XErr::Write, "cutting the stream" + At(Offset) + " failed");
}

void TXRStream::AddOtherBlock(TXOwn<TXRObject> Block) {
  // otherBlocks_ owns the block; chain_ holds the blocks in file order without owning them.
  chain_.push_back(Block.get());
  otherBlocks_.push_back(std::move(Block));
}

void TXRStream::FileGroup(TXOwn<TXRGroupObject> Group) {
  // A header of this number came first and made a placeholder; the record's fields are copied into
  // it so the headers already filed under it, and its pointer in byId_, stay valid.
  TXRGroupObject* existing = groups_->FindById(Group->GroupId);
  if (existing && existing->Placeholder) {
    existing->Offset = Group->Offset;
    existing->BlockEnd = Group->BlockEnd;
    existing->Signature = Group->Signature;
    existing->Intact = Group->Intact;
    existing->DataCrc = Group->DataCrc;
    existing->Name = Group->Name;
    existing->DataSize = Group->DataSize;
    existing->Data = std::move(Group->Data);
    existing->Placeholder = false;
    // Only now does the group take its place in the chain, at the position of its own record.
    chain_.push_back(existing);
    return;
  }
  // A second record with a number already used stays a group of its own; headers of that
  // number belong to the first.
  chain_.push_back(groups_->Add(std::move(Group)));
}

void TXRStream::FileHeader(TXOwn<TXRHeaderObject> Header) {
  // A header whose group has not been filed yet gets a nameless placeholder with its number; the
  // placeholder joins the group list but not the chain.
  TXRGroupObject* group = groups_->FindById(Header->GroupId);
  if (!group) {
    TXOwn<TXRGroupObject> placeholder = groups_->NewGroup();
    placeholder->GroupId = Header->GroupId;
    placeholder->Placeholder = true;
    group = groups_->Add(std::move(placeholder));
  }
  chain_.push_back(group->Headers.Add(std::move(Header)));
}

void TXRStream::Close() {
  // Abandoned first, while stream_ is still set, because AbandonHeader cuts the stream.
  if (writing_) AbandonHeader();
  writing_.reset();
  writingGroup_ = nullptr;
  entryCounter_ = 0;
  writePos_ = 0;
  stream_ = nullptr;
  if (file_) {
    file_->Close();
    file_.reset();
  }
  chain_.clear();
  otherBlocks_.clear();
  if (groups_) groups_->Clear();
  start_ = end_ = 0;
  flags_ = 0;
}

bool TXRStream::OpenStream(uint32_t Flags, TStream* Stream, int64_t StartOffset, IXWorker* Worker,
                           bool Scan, TXOwn<TFileStream> Owned) {
  // Close resets everything but damaged_, complete_ and the scan failure, which are reset here.
  Close();
  damaged_ = complete_ = false;
  scanFailure_ = {};
  // Taken before any check so that a failure still has the owned file closed by the guard's Close.
  file_ = std::move(Owned);
  if (!Stream) Fail(XErr::Read, "no stream to open");
  if (StartOffset < 0) Fail(XErr::Read, "negative start offset");
  stream_ = Stream;
  start_ = StartOffset;
  flags_ = Flags;
  int64_t size = Stream->Size();
  if (size < 0) Fail(XErr::Read, "the stream's size is unknown");
  // Example: with xofCreateIfEmpty, an empty stream at StartOffset 0 gets a fresh file header
  // instead of failing to read one.
  if ((Flags & xofCreate) || ((Flags & xofCreateIfEmpty) && size <= StartOffset)) {
    WriteFileHeader();
    end_ = xq::kFileHeaderSize;
    return true;
  }
  ReadFileHeader();
  if (!Scan) {
    FindEnd();
    return true;
  }
  // With Scan every block is read and verified; without it FindEnd only locates the end for
  // appending.
  return ScanChain(Worker);
}

namespace {

// One way of opening: the error record cleared first; a failure (also an exception) closes the
// container again and is reported (the generic read error unless a code was recorded).
template <class Step>
bool OpenGuarded(TXRStream& Container, bool Raise, Step step) {
  // The exception itself is dropped: Fail recorded the failure before throwing, and otherwise the
  // generic read error is reported.
  ClearError();
  bool ok = false;
  try {
    ok = step();
  } catch (...) {
  }
  if (!ok) Container.Close();
  ReportErrorIfNone(ok, XErr::Read, 0, {}, Raise);
  return ok;
}

}  // namespace

bool TXRStream::Open(uint32_t Flags, TStream* Stream, int64_t StartOffset, IXWorker* Worker,
                     bool Raise) {
  return OpenGuarded(*this, Raise,
                     [&] { return OpenStream(Flags, Stream, StartOffset, Worker, true, nullptr); });
}

bool TXRStream::OpenForAppend(uint32_t Flags, TStream* Stream, int64_t StartOffset,
                              IXWorker* Worker, bool Raise) {
  return OpenGuarded(
      *this, Raise, [&] { return OpenStream(Flags, Stream, StartOffset, Worker, false, nullptr); });
}

bool TXRStream::OpenFile(uint32_t Flags, const std::string& FileName, int64_t StartOffset,
                         IXWorker* Worker, bool Scan, bool Raise) {
  return OpenGuarded(*this, Raise, [&] {
    Close();
    damaged_ = complete_ = false;
    scanFailure_ = {};
    if (StartOffset < 0) Fail(XErr::Read, "negative start offset");
    bool exists = platform::FileExists(FileName);
    TFileMode mode = TFileMode::fmOpenReadWrite;
    platform::FileShare share = platform::FileShare::Exclusive;
    if (Flags & xofCreate) {
      // With xofCreate an existing file is truncated only when the container starts at 0, so bytes
      // before a later start offset stay.
      if (StartOffset == 0 || !exists) mode = TFileMode::fmCreate;
    } else if (Flags & xofCreateIfEmpty) {
      if (!exists) mode = TFileMode::fmCreate;
    } else if (!(Flags & xofWrite)) {
      // Without create or write flags the file opens read-only and others may read but not write
      // it; every other case opens it read-write and exclusive.
      mode = TFileMode::fmOpenRead;
      share = platform::FileShare::DenyWrite;
    }
    TXOwn<TFileStream> file = New<TFileStream>();
    if (!file->Open(FileName, mode, share))
      Fail(XErr::FileOpen, file->LastErrorText(), file->LastError());
    // The raw pointer is taken before the owner moves into OpenStream.
    TFileStream* stream = file.get();
    return OpenStream(Flags, stream, StartOffset, Worker, Scan, std::move(file));
  });
}

bool TXRStream::Open(uint32_t Flags, const std::string& FileName, int64_t StartOffset,
                     IXWorker* Worker, bool Raise) {
  return OpenFile(Flags, FileName, StartOffset, Worker, true, Raise);
}

bool TXRStream::OpenForAppend(uint32_t Flags, const std::string& FileName, int64_t StartOffset,
                              IXWorker* Worker, bool Raise) {
  return OpenFile(Flags, FileName, StartOffset, Worker, false, Raise);
}

void TXRStream::SetIdentity(const TXRIdentity& Identity) {
  Kind = Identity.Kind;
  Project = Identity.Project;
  ProjectVersion = Identity.ProjectVersion;
  Extra1 = Identity.Extra1;
  Extra2 = Identity.Extra2;
  // Cut to the title's stored length, as the file header will store it.
  Title = Identity.Title.substr(0, xq::kShortStringMax);
}

TXRIdentity TXRStream::Identity() const {
  TXRIdentity id;
  id.Kind = Kind;
  id.Project = Project;
  id.ProjectVersion = ProjectVersion;
  id.Extra1 = Extra1;
  id.Extra2 = Extra2;
  id.Title = Title;
  // Full marks Extra1, Extra2 and Title as meaningful for MatchesIdentity.
  id.Full = true;
  return id;
}

bool TXRStream::MatchesIdentity(const TXRIdentity& Identity) const {
  if (Kind != Identity.Kind || Project != Identity.Project ||
      ProjectVersion != Identity.ProjectVersion)
    return false;
  // A partial identity matches on kind, project and project version alone; the title is compared
  // after the same cut SetIdentity makes.
  if (!Identity.Full) return true;
  return Extra1 == Identity.Extra1 && Extra2 == Identity.Extra2 &&
         Title == Identity.Title.substr(0, xq::kShortStringMax);
}

void TXRStream::RequireWrite() {
  if (!stream_ || !(flags_ & xofWrite)) Fail(XErr::Write, "the container is not open for writing");
}

bool TXRStream::AddGroup(const std::string& Name, TStream* Data, IXWorker* Worker, bool Raise) {
  ClearError();
  bool ok = false;
  try {
    RequireWrite();
    if (writing_) Fail(XErr::Write, "a header is being written");
    if (Name.size() > xq::kShortStringMax)
      Fail(XErr::Write, "group name \"" + Name + "\" longer than 50 bytes");
    // A group of that name already present makes the call succeed without writing, and Data is not
    // looked at.
    if (groups_->Find(Name)) {
      ok = true;
    } else {
      // Computed in 64 bits so the step past the largest int32 number is caught.
      int64_t id = static_cast<int64_t>(groups_->LargestId()) + 1;
      if (id > std::numeric_limits<int32_t>::max()) Fail(XErr::Write, "no group number left");
      TXOwn<TXRGroupObject> group = groups_->NewGroup();
      group->GroupId = static_cast<int32_t>(id);
      group->Name = Name;
      // A negative result of CopyFrom counts as a failure, before anything is written.
      if (Data && group->Data->CopyFrom(Data, -1) < 0)
        Fail(XErr::Write, "reading the data of group \"" + Name + "\" failed");
      // Written before being listed, so a failed write leaves no group in the list or chain.
      AppendGroup(group.get(), Worker);
      chain_.push_back(groups_->Add(std::move(group)));
      ok = true;
    }
  } catch (...) {
  }
  ReportErrorIfNone(ok, XErr::Write, 0, {}, Raise);
  return ok;
}

bool TXRStream::BeginHeader(const std::string& GroupName, int32_t HeaderKind, uint16_t EntryCount,
                            bool Raise) {
  ClearError();
  bool ok = false;
  try {
    RequireWrite();
    if (writing_) Fail(XErr::Write, "a header is being written");
    TXRGroupObject* group = groups_->Find(GroupName);
    if (!group) Fail(XErr::Write, "no group named \"" + GroupName + "\"");
    TXOwn<TXRHeaderObject> header = groups_->NewHeader();
    header->GroupId = group->GroupId;
    header->HeaderKind = HeaderKind;
    // The count is fixed now because StartHeader reserves the table's space before any entry data.
    header->Entries.assign(EntryCount, TXRResRec{});
    StartHeader(header.get());
    // writing_ is set only after StartHeader succeeded; a failure there leaves no header open.
    writing_ = std::move(header);
    writingGroup_ = group;
    entryCounter_ = 0;
    ok = true;
  } catch (...) {
  }
  ReportErrorIfNone(ok, XErr::Write, 0, {}, Raise);
  return ok;
}

bool TXRStream::WriteEntry(int32_t Id, const void* Data, size_t Size, IXWorker* Worker,
                           bool Raise) {
  ClearError();
  bool ok = false;
  try {
    RequireWrite();
    if (!writing_) Fail(XErr::Write, "no header is being written");
    if (entryCounter_ >= writing_->EntryCount())
      Fail(XErr::Write,
           "the header has all its " + std::to_string(writing_->EntryCount()) + " entries");
    // A null buffer is allowed for an empty entry.
    if (!Data && Size > 0) Fail(XErr::Write, "no data");
    // A negative Id stores the entry deflated; any other Id stores it as it is (AppendEntry).
    AppendEntry(Id, nullptr, Data, Size, Worker);
    ok = true;
  } catch (...) {
  }
  ReportErrorIfNone(ok, XErr::Write, 0, {}, Raise);
  return ok;
}

bool TXRStream::WriteEntry(int32_t Id, TStream* Data, IXWorker* Worker, bool Raise) {
  ClearError();
  bool ok = false;
  try {
    RequireWrite();
    if (!writing_) Fail(XErr::Write, "no header is being written");
    if (entryCounter_ >= writing_->EntryCount())
      Fail(XErr::Write,
           "the header has all its " + std::to_string(writing_->EntryCount()) + " entries");
    if (!Data) Fail(XErr::Write, "no data stream");
    // The entry is the stream's bytes from its position to its end.
    AppendEntry(Id, Data, nullptr, 0, Worker);
    ok = true;
  } catch (...) {
  }
  ReportErrorIfNone(ok, XErr::Write, 0, {}, Raise);
  return ok;
}

bool TXRStream::EndHeader(bool Raise) {
  ClearError();
  bool ok = false;
  try {
    RequireWrite();
    if (!writing_) Fail(XErr::Write, "no header is being written");
    // A header with fewer entries than announced is refused and then abandoned with all its
    // written entries.
    if (entryCounter_ != writing_->EntryCount())
      Fail(XErr::Write, std::to_string(entryCounter_) + " of " +
                            std::to_string(writing_->EntryCount()) + " entries written");
    FinishHeader();
    chain_.push_back(writingGroup_->Headers.Add(std::move(writing_)));
    writingGroup_ = nullptr;
    entryCounter_ = 0;
    ok = true;
  } catch (...) {
  }
  // The container is cut back to the end marker before the header, so nothing of it stays; the
  // header must be begun again.
  if (!ok && writing_) {
    AbandonHeader();
    writing_.reset();
    writingGroup_ = nullptr;
    entryCounter_ = 0;
  }
  ReportErrorIfNone(ok, XErr::Write, 0, {}, Raise);
  return ok;
}

bool TXRStream::ReadEntry(TXRHeaderObject* Header, int EntryIndex, TStream* Target,
                          IXWorker* Worker, bool Raise) {
  ClearError();
  bool ok = false;
  int64_t targetStart = -1;
  int64_t targetSize = -1;
  try {
    if (!stream_ || !(flags_ & xofRead)) Fail(XErr::Read, "the container is not open for reading");
    if (!Header || !Target) Fail(XErr::Read, "no header or no target");
    // Target's position and size are taken before reading so a failure can undo the partial
    // output.
    targetStart = Target->Position();
    targetSize = Target->Size();
    ReadEntryData(Header, EntryIndex, Target, Worker);
    ok = true;
  } catch (...) {
  }
  // Only when the target was being appended to (its position at its end) is it cut back; otherwise
  // it is left as the failure left it.
  if (!ok && targetStart >= 0 && targetStart == targetSize) {
    Target->SetSize(targetStart);
    Target->SetPosition(targetStart);
  }
  ReportErrorIfNone(ok, XErr::Read, 0, {}, Raise);
  return ok;
}

bool TXRStream::ReadEntry(const std::string& GroupName, int HeaderIndex, int EntryIndex,
                          TStream* Target, IXWorker* Worker, bool Raise) {
  // Without an open stream, a known group and a header of that index, the failure is recorded here
  // without any exception.
  TXRHeaderObject* header = nullptr;
  if (stream_) {
    if (TXRGroupObject* group = groups_->Find(GroupName)) {
      if (HeaderIndex >= 0 && HeaderIndex < group->Headers.Count())
        header = group->Headers.Items(HeaderIndex);
    }
  }
  if (!header) {
    ClearError();
    SetErrorIfNone(XErr::Read, 0,
                   "no header " + std::to_string(HeaderIndex) + " in group \"" + GroupName + "\"");
    ReportErrorIfNone(false, XErr::Read, 0, {}, Raise);
    return false;
  }
  return ReadEntry(header, EntryIndex, Target, Worker, Raise);
}

bool TXRStream::ReadEntry(const std::string& GroupName, int HeaderIndex, int EntryIndex,
                          std::string& Target, IXWorker* Worker, bool Raise) {
  TXOwn<TMemoryStream> bytes = New<TMemoryStream>();
  bool ok = ReadEntry(GroupName, HeaderIndex, EntryIndex, bytes.get(), Worker, Raise);
  // Target is assigned only on success, so a failure leaves it unchanged.
  if (ok) Target = bytes->ToString();
  return ok;
}

bool TXRStream::EntryLocation(TXRHeaderObject* Header, int EntryIndex, TXEntryRef* Ref) {
  // Records a failure but reports and throws nothing; Ref->Source is left as the caller set it.
  ClearError();
  const int64_t offset =
      Header && EntryIndex >= 0 && EntryIndex < Header->EntryCount() ? Header->EntryOffset(EntryIndex)
                                                                     : -1;
  if (offset < 0 || !Ref) {
    SetErrorIfNone(XErr::Read, 0, "entry " + std::to_string(EntryIndex) + " does not fit its block");
    return false;
  }
  const TXRResRec& rec = Header->Entries[static_cast<size_t>(EntryIndex)];
  // start_ is added so the offset is absolute in the underlying stream, for reading with
  // ReadEntryRef outside the container.
  Ref->Offset = start_ + offset;
  Ref->Stored = static_cast<int64_t>(rec.StoredSize);
  // A negative Id means the entry was stored deflated.
  Ref->Compressed = rec.Id < 0;
  Ref->Crc = rec.DataCrc;
  return true;
}

bool ReadEntryRef(const TXEntryRef& Ref, TStream* Target, std::string* Why) {
  // Needs no container: it answers through Why only and touches no error record.
  auto fail = [Why](std::string why) {
    if (Why) *Why = std::move(why);
    return false;
  };
  if (!Ref.Source || !Target) return fail("no stored entry");
  if (!Ref.Source->SetPosition(Ref.Offset)) return fail("the package cannot be read");
  uint32_t crc = 0;
  // The same bound and the same CRC check as ReadEntryData.
  const TZResult r =
      Ref.Compressed
          ? Inflate(Ref.Source.get(), Ref.Stored, Target, InflateBound(Ref.Stored), &crc, nullptr,
                    nullptr)
          : Copy(Ref.Source.get(), Ref.Stored, Target, &crc, nullptr);
  switch (r) {
    case TZResult::Ok:
      break;
    case TZResult::ReadError:
      return fail("the package cannot be read");
    case TZResult::WriteError:
      return fail("the file cannot be written" +
                  (Target->LastErrorText().empty() ? "" : ": " + Target->LastErrorText()));
    // DataError and TooLarge both mean damaged data.
    default:
      return fail("the package's data is damaged");
  }
  if (crc != Ref.Crc) return fail("the package's data is damaged (CRC mismatch)");
  return true;
}

bool TXRStream::Pack(TStream* Target, IXWorker* Worker, bool Raise) {
  ClearError();
  bool ok = false;
  try {
    if (!stream_ || !(flags_ & xofRead)) Fail(XErr::Read, "the container is not open for reading");
    if (writing_) Fail(XErr::Write, "a header is being written");
    // The target must be another stream, since PackTo reads the source while writing.
    if (!Target || Target == stream_) Fail(XErr::Write, "no target to pack into");
    PackTo(Target, Worker);
    ok = true;
  } catch (...) {
  }
  ReportErrorIfNone(ok, XErr::Write, 0, {}, Raise);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// TXQStream: the format

void TXQStream::Init() {
  inherited::Init();
  // The signatures live in members, set here from the xq constants.
  FileSignature = xq::kFileSignature;
  LinkSignature = xq::kLinkSignature;
  GroupSignature = xq::kGroupSignature;
  HeaderSignature = xq::kHeaderSignature;
  EndSignature = xq::kEndSignature;
  // So NewGroup and NewHeader make the objects this format decodes into.
  Groups()->GroupClass = &TXQGroupObject::StaticClass();
  Groups()->HeaderClass = &TXQHeaderObject::StaticClass();
}

void TXQStream::WriteFileHeader() {
  // File header layout: signature 0, CRC 4 over kFileHeaderCrcSize bytes from kFileHeaderCrcFrom,
  // version 8, Kind 12, Project 16, ProjectVersion 20, Extra1 24, Extra2 28, title at 32.
  uint8_t h[xq::kFileHeaderSize] = {};
  PutLE32(h, FileSignature);
  PutLE32(h + 8, static_cast<uint32_t>(xq::kFormatVersion));
  PutLE32(h + 12, Kind);
  PutLE32(h + 16, Project);
  PutLE32(h + 20, ProjectVersion);
  PutLE32(h + 24, Extra1);
  PutLE32(h + 28, Extra2);
  EncodeShortString(h + 32, Title);
  PutLE32(h + 4, Crc32(h + xq::kFileHeaderCrcFrom, xq::kFileHeaderCrcSize));
  WriteAt(0, h, sizeof h, "file header");
  // Everything after the new header is cut off, so creating over an old container drops its
  // blocks.
  CutAfter(xq::kFileHeaderSize);
  FormatVersion = xq::kFormatVersion;
  Title = Title.substr(0, xq::kShortStringMax);
}

void TXQStream::ReadFileHeader() {
  uint8_t h[xq::kFileHeaderSize];
  ReadAt(0, h, sizeof h, "file header");
  auto version = static_cast<int32_t>(GetLE32(h + 8));
  // The version is checked before signature and CRC, so a file of another version reports as
  // Version.
  if (version != xq::kFormatVersion)
    Fail(XErr::Version, "format version " + std::to_string(version) + " is not 1");
  if (GetLE32(h) != FileSignature ||
      GetLE32(h + 4) != Crc32(h + xq::kFileHeaderCrcFrom, xq::kFileHeaderCrcSize))
    Fail(XErr::CrcMismatch, "file header signature or CRC mismatch" + At(0));
  std::string title;
  if (!DecodeShortString(h + 32, &title))
    Fail(XErr::CrcMismatch, "title longer than 50 bytes" + At(0));
  // Fields are taken only after every check passed; the callback then sees them and may still
  // refuse the file.
  FormatVersion = version;
  Kind = GetLE32(h + 12);
  Project = GetLE32(h + 16);
  ProjectVersion = GetLE32(h + 20);
  Extra1 = GetLE32(h + 24);
  Extra2 = GetLE32(h + 28);
  Title = std::move(title);
  bool accept = true;
  if (OnHeaderCheck) OnHeaderCheck(this, accept);
  if (!accept) Fail(XErr::CrcMismatch, "the file header was refused");
}

void TXQStream::FindEnd() {
  // No scan: when the last kLinkSize bytes begin with an end marker or a link, the next block is
  // written over them; otherwise the end is the stream's end.
  int64_t size = RelativeSize();
  end_ = size;
  if (size >= xq::kFileHeaderSize + xq::kLinkSize) {
    uint8_t last[xq::kLinkSize];
    ReadAt(size - xq::kLinkSize, last, sizeof last, "last record");
    uint32_t sig = GetLE32(last);
    if (sig == EndSignature || sig == LinkSignature) end_ = size - xq::kLinkSize;
    // Complete only when the stream ends with an end marker.
    complete_ = sig == EndSignature;
  }
  // Appending needs the numbers and names of the groups already stored, so AddGroup picks fresh
  // numbers and finds existing names.
  LearnGroupNumbers(size);
}

void TXQStream::LearnGroupNumbers(int64_t Size) {
  // Follows the links and reads only the group records whose checksums match; stops quietly
  // at anything else. Neither data, tables nor errors: this is no scan.
  int64_t pos = xq::kFileHeaderSize;
  while (pos < end_ && Size - pos >= xq::kLinkSize) {
    uint8_t link[xq::kLinkSize];
    if (!stream_->SetPosition(start_ + pos) || !stream_->ReadBuffer(link, sizeof link)) return;
    uint64_t next = GetLE64(link + 8);
    // A link is followed only when intact and when Next lies past the link and a block prefix and
    // not past the stream's end.
    if (GetLE32(link) != LinkSignature || next == 0 || !RecordIntact(link, xq::kLinkSize) ||
        next < static_cast<uint64_t>(pos + xq::kLinkSize + xq::kBlockPrefixSize) ||
        next > static_cast<uint64_t>(Size))
      return;
    int64_t blockStart = pos + xq::kLinkSize;
    uint8_t record[xq::kGroupRecordSize];
    // The block must hold a whole group record, the prefix is read first to check the signature,
    // and the name's length byte is checked, so DecodeRecord below cannot throw.
    if (static_cast<int64_t>(next) - blockStart >= xq::kGroupRecordSize &&
        stream_->ReadBuffer(record, xq::kBlockPrefixSize) && GetLE32(record) == GroupSignature &&
        stream_->ReadBuffer(record + xq::kBlockPrefixSize,
                            xq::kGroupRecordSize - xq::kBlockPrefixSize) &&
        RecordIntact(record, xq::kGroupRecordSize) && record[16] <= xq::kShortStringMax) {
      TXOwn<TXRGroupObject> group = Groups()->NewGroup();
      if (auto* q = dynamic_cast<TXQGroupObject*>(group.get())) {
        q->DecodeRecord(record, blockStart);  // checked above: it cannot fail
        q->Offset = blockStart;
        q->BlockEnd = static_cast<int64_t>(next);
        // The first group of each number is kept; the one just decoded is dropped.
        if (!Groups()->FindById(q->GroupId)) Groups()->Add(std::move(group));
      }
    }
    pos = static_cast<int64_t>(next);
  }
}

int64_t TXQStream::FollowLink(const uint8_t* Link, int64_t Pos, int64_t End) {
  // The caller checks the signature; this checks the seal and that Next points past the block's
  // prefix and no further than End.
  uint64_t next = GetLE64(Link + 8);
  if (!RecordIntact(Link, xq::kLinkSize)) Fail(XErr::CrcMismatch, "link CRC mismatch" + At(Pos));
  int64_t blockStart = Pos + xq::kLinkSize;
  if (next < static_cast<uint64_t>(blockStart + xq::kBlockPrefixSize))
    Fail(XErr::CrcMismatch, "link" + At(Pos) + " does not point past its block");
  if (next > static_cast<uint64_t>(End))
    Fail(XErr::Read, "link" + At(Pos) + " points past the end of the stream");
  return static_cast<int64_t>(next);
}

bool TXQStream::ScanChain(IXWorker* Worker) {
  int64_t pos = xq::kFileHeaderSize;
  try {
    int64_t end = RelativeSize();
    TPercentReporter progress(Worker, end);
    while (pos < end) {
      progress.Report(pos);
      uint8_t link[xq::kLinkSize];
      ReadAt(pos, link, sizeof link, "link");
      uint32_t sig = GetLE32(link);
      // The end marker ends the chain as complete; pos stays at it, so end_ points to it and the
      // next append overwrites it.
      if (sig == EndSignature) {
        complete_ = true;
        break;
      }
      if (sig != LinkSignature) Fail(XErr::CrcMismatch, "unexpected signature" + At(pos));
      // Next 0 ends the chain without making it complete; end_ points to this link.
      if (GetLE64(link + 8) == 0) break;
      int64_t next = FollowLink(link, pos, end);
      // Blocks are filed as they are verified, so those before a failure stay usable.
      ReadBlock(pos + xq::kLinkSize, next, Worker);
      pos = next;
    }
    // 100 % only when the chain ended properly or reached the stream's end.
    if (complete_ || pos >= end) progress.Report(end);
  } catch (const std::exception& e) {
    auto* failure = dynamic_cast<const EXContainerError*>(&e);
    // The code and text come from the recorded failure when it was an EXContainerError, else the
    // generic read error and the exception's message; pos is the link where the scan stopped.
    scanFailure_.Code = failure ? failure->Code() : XErr::Read;
    scanFailure_.Offset = pos;
    scanFailure_.Text = failure ? failure->Text() : std::string(e.what());
    damaged_ = true;
    SetError(XErr::Scan, 0, "the scan stopped at the link" + At(pos) + ": " + scanFailure_.Text);
  }
  // end_ becomes the end marker, the stopping link or the damaged link, wherever the walk stopped.
  end_ = pos;
  // A missing end marker is recorded but does not make the open fail; only damage does.
  if (!complete_)
    SetError(XErr::NoEndMarker, 0, "the chain ends" + At(pos) + " without an end marker");
  return !damaged_;
}

void TXQStream::ReadBlock(int64_t BlockStart, int64_t Next, IXWorker* Worker) {
  // Dispatches on the signature in the block's first kBlockPrefixSize bytes.
  uint8_t prefix[xq::kBlockPrefixSize];
  ReadAt(BlockStart, prefix, sizeof prefix, "block");
  uint32_t sig = GetLE32(prefix);
  int64_t length = Next - BlockStart;
  if (sig == GroupSignature) {
    // The whole record must lie inside the block before it is read.
    if (length < xq::kGroupRecordSize)
      Fail(XErr::Read, "group record larger than its block" + At(BlockStart));
    uint8_t record[xq::kGroupRecordSize];
    ReadAt(BlockStart, record, sizeof record, "group record");
    TXOwn<TXRGroupObject> group = Groups()->NewGroup();
    auto* q = dynamic_cast<TXQGroupObject*>(group.get());
    if (!q) Fail(XErr::Read, "the group list makes no TXQGroupObject");
    q->Offset = BlockStart;
    q->BlockEnd = Next;
    q->DecodeRecord(record, BlockStart);
    // The group's data is inflated and its CRC checked now, so a scanned group holds its data in
    // memory.
    q->ReadData(*this, Worker);
    q->Intact = true;
    FileGroup(std::move(group));
  } else if (sig == HeaderSignature) {
    if (length < xq::kHeaderRecordSize)
      Fail(XErr::Read, "header record larger than its block" + At(BlockStart));
    uint8_t record[xq::kHeaderRecordSize];
    ReadAt(BlockStart, record, sizeof record, "header record");
    TXOwn<TXRHeaderObject> header = Groups()->NewHeader();
    auto* q = dynamic_cast<TXQHeaderObject*>(header.get());
    if (!q) Fail(XErr::Read, "the group list makes no TXQHeaderObject");
    q->Offset = BlockStart;
    q->BlockEnd = Next;
    uint16_t count = q->DecodeRecord(record, BlockStart);
    // The table is read and checked against the record's TableCrc; entry data is not read.
    q->ReadTable(*this, count);
    q->Intact = true;
    FileHeader(std::move(header));
  } else {
    // A block of another kind is kept in the chain and otherwise skipped.
    TXOwn<TXRObject> other = New<TXRObject>();
    other->Offset = BlockStart;
    other->BlockEnd = Next;
    other->Signature = sig;
    AddOtherBlock(std::move(other));
  }
}

void TXQStream::WriteLink(int64_t At_, int64_t Next) {
  uint8_t link[xq::kLinkSize];
  EncodeLink(link, LinkSignature, static_cast<uint64_t>(Next));
  WriteAt(At_, link, sizeof link, "link");
}

void TXQStream::WriteEndMarker(int64_t At_) {
  // The end marker is its signature followed by zeros, with no CRC.
  uint8_t marker[xq::kEndMarkerSize] = {};
  PutLE32(marker, EndSignature);
  WriteAt(At_, marker, sizeof marker, "end marker");
}

void TXQStream::AppendGroup(TXRGroupObject* Group, IXWorker* Worker) {
  auto* q = dynamic_cast<TXQGroupObject*>(Group);
  if (!q) Fail(XErr::Write, "the group list makes no TXQGroupObject");
  int64_t e = end_;
  try {
    // The marker at e comes first: until the link below replaces it, the chain still ends at e.
    WriteEndMarker(e);
    q->Offset = e + xq::kLinkSize;
    // The data goes after the record's place and is written first, because the record needs the
    // stored size and CRC.
    q->WriteData(*this, Worker);
    // Example: e 100, a link of L bytes, a record of R bytes and 500 stored bytes give Offset 100
    // + L and BlockEnd 100 + L + R + 500.
    q->BlockEnd = q->Offset + xq::kGroupRecordSize + static_cast<int64_t>(q->DataSize);
    std::string record = q->EncodeRecord();
    WriteAt(q->Offset, record.data(), xq::kGroupRecordSize, "group record");
    // The link over the marker at e makes the block part of the chain; the new marker after it
    // ends the chain again.
    WriteLink(e, q->BlockEnd);
    WriteEndMarker(q->BlockEnd);
    // Stale bytes past the new end marker are cut.
    CutAfter(q->BlockEnd + xq::kEndMarkerSize);
  } catch (...) {
    // Leave the end marker at e as the container's last record.
    if (stream_->Size() > start_ + e + xq::kEndMarkerSize)
      stream_->SetSize(start_ + e + xq::kEndMarkerSize);
    throw;
  }
  q->Signature = GroupSignature;
  q->Intact = true;
  end_ = q->BlockEnd;
  complete_ = true;
}

void TXQStream::StartHeader(TXRHeaderObject* Header) {
  // Writes the end marker at the current end, then the record with a zero TableCrc and a zeroed
  // table to reserve its space; no link yet, so the chain still ends at e.
  auto* q = dynamic_cast<TXQHeaderObject*>(Header);
  if (!q) Fail(XErr::Write, "the group list makes no TXQHeaderObject");
  int64_t e = end_;
  try {
    WriteEndMarker(e);
    q->Offset = e + xq::kLinkSize;
    q->TableCrc = 0;
    std::string record = q->EncodeRecord();
    record.append(static_cast<size_t>(xq::kResRecSize) * q->Entries.size(), '\0');
    WriteAt(q->Offset, record.data(), static_cast<int64_t>(record.size()), "header record");
  } catch (...) {
    if (stream_->Size() > start_ + e + xq::kEndMarkerSize)
      stream_->SetSize(start_ + e + xq::kEndMarkerSize);
    throw;
  }
  q->Signature = HeaderSignature;
  // Entry data starts after the reserved table.
  writePos_ = q->DataOffset();
}

void TXQStream::AppendEntry(int32_t Id, TStream* Source, const void* Buffer, size_t Size,
                            IXWorker* Worker) {
  // Entries are filled in order; entryCounter_ is the next one.
  TXRResRec& rec = writing_->Entries[static_cast<size_t>(entryCounter_)];
  SeekTo(writePos_, XErr::Write);
  std::string what = "entry " + std::to_string(entryCounter_) + At(writePos_);
  uint32_t crc = 0;
  int64_t stored = 0;
  if (Source) {
    int64_t size = Source->Size();
    int64_t pos = Source->Position();
    if (size < 0 || pos < 0) Fail(XErr::Write, "the size of the data of " + what + " is unknown");
    // The entry is the source from its position to its end; an empty rest stores 0 bytes.
    int64_t count = std::max<int64_t>(0, size - pos);
    if (Id < 0) {
      // The CRC is of the uncompressed bytes in both branches, as ReadEntryData checks it.
      CheckZ(Deflate(Source, count, stream_, ZLevelOf(CompressionLevel), &crc, &stored, Worker),
             what, true);
    } else {
      CheckZ(Copy(Source, count, stream_, &crc, Worker), what, true);
      stored = count;
    }
  } else if (Id < 0) {
    CheckZ(DeflateBuffer(Buffer, Size, stream_, ZLevelOf(CompressionLevel), &crc, &stored, Worker),
           what, true);
  } else {
    if (!stream_->WriteBuffer(Buffer, static_cast<int64_t>(Size)))
      Fail(XErr::Write, "writing " + what + " failed");
    crc = Crc32(Buffer, Size);
    stored = static_cast<int64_t>(Size);
    // A plain buffer write reports 100 % once.
    TPercentReporter(Worker, 1).Report(1);
  }
  rec.DataCrc = crc;
  rec.Id = Id;
  rec.StoredSize = static_cast<uint64_t>(stored);
  // The next entry follows this one's stored bytes.
  writePos_ += stored;
  ++entryCounter_;
}

void TXQStream::FinishHeader() {
  auto* q = dynamic_cast<TXQHeaderObject*>(writing_.get());
  if (!q) Fail(XErr::Write, "the header being written is no TXQHeaderObject");
  // The table now holds every entry's CRC, Id and stored size, so the record and table are written
  // again over their reserved place.
  q->TableCrc = q->ComputeTableCrc();
  std::string record = q->EncodeRecord() + q->EncodeTable();
  WriteAt(q->Offset, record.data(), static_cast<int64_t>(record.size()), "header record");
  // The link to the end of the last entry is written last, making the header part of the chain.
  WriteLink(q->LinkOffset(), writePos_);
  WriteEndMarker(writePos_);
  CutAfter(writePos_ + xq::kEndMarkerSize);
  q->BlockEnd = writePos_;
  q->Intact = true;
  end_ = writePos_;
  complete_ = true;
}

void TXQStream::AbandonHeader() {
  // The end marker written at the header's link offset ends the container again.
  if (writing_ && stream_) {
    // The end marker StartHeader wrote sits at the header's link offset; cutting right after it
    // drops the record and every entry written.
    int64_t cut = start_ + writing_->LinkOffset() + xq::kEndMarkerSize;
    if (stream_->Size() > cut) stream_->SetSize(cut);
  }
}

void TXQStream::ReadEntryData(TXRHeaderObject* Header, int EntryIndex, TStream* Target,
                              IXWorker* Worker) {
  if (EntryIndex < 0 || EntryIndex >= Header->EntryCount())
    Fail(XErr::Read,
         "no entry " + std::to_string(EntryIndex) + " in the header" + At(Header->Offset));
  // -1 when the entry does not fit its block, checked before any read.
  int64_t offset = Header->EntryOffset(EntryIndex);
  std::string what = "entry " + std::to_string(EntryIndex) + " of the header" + At(Header->Offset);
  if (offset < 0) Fail(XErr::Read, what + " does not fit its block");
  const TXRResRec& rec = Header->Entries[static_cast<size_t>(EntryIndex)];
  auto stored = static_cast<int64_t>(rec.StoredSize);
  SeekTo(offset, XErr::Read);
  uint32_t crc = 0;
  if (rec.Id < 0) {
    CheckZ(Inflate(stream_, stored, Target, InflateBound(stored), &crc, nullptr, Worker), what,
           false);
  } else {
    // Reserved only for stored entries, whose size is known exactly.
    Target->Reserve(stored);  // bounded by the block, which lies inside the stream
    CheckZ(Copy(stream_, stored, Target, &crc, Worker), what, false);
  }
  // The CRC is of the bytes written to Target, after inflating when compressed.
  if (crc != rec.DataCrc) Fail(XErr::CrcMismatch, "CRC mismatch in " + what);
}

void TXQStream::PackTo(TStream* Target, IXWorker* Worker) {
  // The packed container starts at Target's position; its offsets are relative to that start, as
  // the source's are to start_.
  if (Target->Position() < 0) Fail(XErr::Write, "the target's position is unknown");
  auto put = [Target](const void* bytes, int64_t count, const char* what) {
    if (!Target->WriteBuffer(bytes, count))
      XFail(XErr::Write, std::string("writing the ") + what + " of the packed container failed");
  };
  uint8_t header[xq::kFileHeaderSize];
  ReadAt(0, header, sizeof header, "file header");
  // The file header is copied unchanged.
  put(header, sizeof header, "file header");
  int64_t end = RelativeSize();
  int64_t pos = xq::kFileHeaderSize;
  int64_t out = xq::kFileHeaderSize;
  TPercentReporter progress(Worker, end);
  while (pos < end) {
    uint8_t link[xq::kLinkSize];
    ReadAt(pos, link, sizeof link, "link");
    uint32_t sig = GetLE32(link);
    if (sig == EndSignature) break;
    if (sig != LinkSignature) Fail(XErr::CrcMismatch, "unexpected signature" + At(pos));
    if (GetLE64(link + 8) == 0) break;
    // Links are checked as in the scan, but the blocks themselves are copied without decoding or
    // checking their CRCs.
    int64_t next = FollowLink(link, pos, end);
    int64_t length = next - (pos + xq::kLinkSize);
    out += xq::kLinkSize;
    uint8_t relinked[xq::kLinkSize];
    // Each link is rewritten with the block's new end; example: with a file header of H bytes, a
    // link of L and a first block of 200 bytes, the first link points to H + L + 200.
    EncodeLink(relinked, LinkSignature, static_cast<uint64_t>(out + length));
    put(relinked, sizeof relinked, "link");
    SeekTo(pos + xq::kLinkSize, XErr::Read);
    CheckZ(Copy(stream_, length, Target, nullptr, nullptr), "block" + At(pos + xq::kLinkSize),
           false);
    out += length;
    pos = next;
    progress.Report(pos);
  }
  // Whatever lay after the chain's end is not copied; the packed container always ends with a
  // fresh end marker.
  uint8_t marker[xq::kEndMarkerSize] = {};
  PutLE32(marker, EndSignature);
  put(marker, sizeof marker, "end marker");
  progress.Report(end);
}
