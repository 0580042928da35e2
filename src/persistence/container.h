//===- persistence/container.h - The checksummed block container -*- C++ -*-===//
//
// A container is a chain of checksummed blocks inside a stream or file, starting at a start
// offset (every offset below is relative to it). It holds named groups; a group holds header
// records; a header lists a fixed number of entries, each a run of bytes, zlib-compressed when
// its Id is negative and stored as it is otherwise.
//
//   0    file header, 107 bytes ("XXFQ", CRC of bytes 8..82, FormatVersion 1, Kind, Project,
//        ProjectVersion, Extra1, Extra2, Title as length byte + 50 bytes, 24 zero bytes)
//   107  link, 16 bytes ("XXNQ", CRC of bytes 8..15, Next: 8 bytes)
//        block: a group record (93 bytes, then its zlib-compressed data) or a header record
//        (36 bytes, then 16 bytes per entry, then the entries' bytes); the block ends at Next
//   Next another link ... and finally the end marker ("XXEQ" and 12 zero bytes).
//
// Classes
//   TXRObject        a record met in the chain: its offset (right after its link), where its
//                    block ends, and whether it was read intact.
//   TXRHeaderObject  a header record and its entry table (TXRResRec); an entry's offset is
//                    computed from the table (EntryOffset), never by reading earlier entries.
//   TXRGroupObject   a group record, its data (unpacked, in memory) and its headers.
//   TXQHeaderObject / TXQGroupObject  the same with this format's encoding and I/O.
//   TXRGroupList     the groups in the order met, found by name (the last one found is tried
//                    first) or by number; it creates groups and headers of its classes.
//   TXRStream        the container: opening (scan or append), writing groups and headers,
//                    reading entries, packing. Abstract in the format's I/O.
//   TXQStream        the concrete format above. Create it with New<TXQStream>().
//
// Open flags: xofCreate (1) writes a new file header; xofCreateIfEmpty (2) creates when the
// stream is empty at the start offset and opens it otherwise; xofRead (4) allows ReadEntry and
// Pack; xofWrite (8) allows AddGroup and BeginHeader/WriteEntry/EndHeader. Opening a file
// chooses its share mode: flag 1 at offset 0 or on a missing file, and flag 2 on a missing
// file, create it exclusively; flag 1 at a later offset of an existing file, flag 2 on an
// existing file, and flag 8 open it read-write exclusively; anything else opens it read-only,
// denying others write access. Creating cuts the stream right after the new file header.
//
// Appending writes an end marker at the end offset first, then the block after the room for a
// link, then the link, then the end marker after the block; so an interrupted write leaves a
// readable container. The stream is cut after the new end marker.
//
// Failure: every operation starts with ClearError and answers success; failures are recorded
// on the error channel and raise EXError only when the final Raise argument is true:
//   4   opening or creating the file failed (Detail: errno, Text: the system's message)
//   41  CRC mismatch, unexpected signature, a link that does not point forward, bad zlib data
//       (also an inflate that yields more than kMaxInflateRatio times its stored size), a
//       header refused by OnHeaderCheck
//   42  FormatVersion other than 1
//   44  reading failed: the bytes are not there (cut stream, a size or link past the end or
//       past its block), a missing group, an index out of range, no read access
//   45  writing failed (also: no write access, a header in progress, too many entries)
//   46  the scan failed (recorded after the specific code; the container is marked damaged)
//   47  the chain ends without an end marker (recorded last, also when the open succeeds)
// Texts name what failed and the offset (relative to the start). A damaged entry fails only
// its own read; a failed open closes the container but keeps Damaged() and ScanFailure().
//
// Threads: one thread at a time; no locks. Ownership: the container owns its groups, their
// headers and the file stream it opened; a stream given to Open stays the caller's and must
// outlive the open container.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/errors.h"
#include "framework/persistent.h"
#include "persistence/streams.h"

class IXWorker;
class TXRStream;

// The byte layout of the format.
namespace xq {
constexpr uint32_t Sig(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24);
}
inline constexpr uint32_t kFileSignature = Sig('X', 'X', 'F', 'Q');
inline constexpr uint32_t kLinkSignature = Sig('X', 'X', 'N', 'Q');
inline constexpr uint32_t kGroupSignature = Sig('X', 'X', 'G', 'Q');
inline constexpr uint32_t kHeaderSignature = Sig('X', 'X', 'H', 'Q');
inline constexpr uint32_t kEndSignature = Sig('X', 'X', 'E', 'Q');

inline constexpr int64_t kFileHeaderSize = 107;
inline constexpr int64_t kFileHeaderCrcFrom = 8;  // CRC over bytes 8..82
inline constexpr int64_t kFileHeaderCrcSize = 75;
inline constexpr int64_t kLinkSize = 16;
inline constexpr int64_t kEndMarkerSize = 16;
inline constexpr int64_t kGroupRecordSize = 93;
inline constexpr int64_t kHeaderRecordSize = 36;
inline constexpr int64_t kResRecSize = 16;
inline constexpr int64_t kBlockPrefixSize = 8;
inline constexpr size_t kShortStringMax = 50;  // ShortString[50]: a length byte + 50 bytes
inline constexpr int32_t kFormatVersion = 1;
}  // namespace xq

enum : uint32_t { xofCreate = 1, xofCreateIfEmpty = 2, xofRead = 4, xofWrite = 8 };

// One slot of an entry table.
struct TXRResRec {
  uint32_t DataCrc = 0;     // CRC-32 of the unpacked bytes
  int32_t Id = 0;           // negative: zlib-compressed; 0 or more: stored as they are
  uint64_t StoredSize = 0;  // bytes in the container
  bool operator==(const TXRResRec&) const = default;
};

// What identifies a container's content (the file header's identity fields).
struct TXRIdentity {
  uint32_t Kind = 0;
  uint32_t Project = 0;
  uint32_t ProjectVersion = 0;
  uint32_t Extra1 = 0;
  uint32_t Extra2 = 0;
  std::string Title;  // at most 50 bytes are kept
  bool Full = false;  // MatchesIdentity also compares Extra1, Extra2 and Title
};

// Where and why a scan stopped.
struct TXRScanFailure {
  int32_t Code = 0;     // the specific code (41, 44, ...); 0 when the scan did not fail
  int64_t Offset = -1;  // the link whose block failed, relative to the start
  std::string Text;
};

class TXRObject : public TXObject {
  X_CLASS(TXRObject, TXObject)
 public:
  int64_t Offset = 0;      // right after its link
  int64_t BlockEnd = 0;    // its link's Next: where the block ends
  uint32_t Signature = 0;  // of the record, as read or written
  bool Intact = false;     // read with matching checksums, or written by us
  int64_t LinkOffset() const { return Offset - xq::kLinkSize; }
};

class TXRHeaderObject : public TXRObject {
  X_CLASS(TXRHeaderObject, TXRObject)
 public:
  uint32_t TableCrc = 0;
  int32_t GroupId = 0;
  int32_t HeaderKind = 0;
  std::vector<TXRResRec> Entries;

  int EntryCount() const { return static_cast<int>(Entries.size()); }
  int64_t TableOffset() const { return Offset + xq::kHeaderRecordSize; }
  int64_t DataOffset() const {
    return TableOffset() + xq::kResRecSize * static_cast<int64_t>(Entries.size());
  }
  // Where entry Index's bytes start: DataOffset plus the stored sizes of the earlier entries.
  // -1 when Index is out of range or the entry would not end inside the block.
  int64_t EntryOffset(int Index) const;
  // The table as stored (16 bytes per entry) and its CRC-32.
  std::string EncodeTable() const;
  uint32_t ComputeTableCrc() const;
};

// A group's headers in the order met; owns them.
class TXRHeaderList {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  TXRHeaderObject* Items(int Index) const;  // EArgumentOutOfRange outside 0..Count-1
  TXRHeaderObject* Add(TXOwn<TXRHeaderObject> Header);
  void Clear() { items_.clear(); }

 private:
  std::vector<TXOwn<TXRHeaderObject>> items_;
};

class TXRGroupObject : public TXRObject {
  X_CLASS(TXRGroupObject, TXRObject)
 public:
  uint32_t DataCrc = 0;  // of the unpacked data; 0 for none
  int32_t GroupId = 0;
  std::string Name;           // at most 50 bytes, compared byte for byte
  uint64_t DataSize = 0;      // stored (compressed) bytes of data
  TXOwn<TMemoryStream> Data;  // the unpacked data
  TXRHeaderList Headers;
  bool Placeholder = false;  // made for headers whose group record was not met yet

  void Init() override;
};

class TXQHeaderObject : public TXRHeaderObject {
  X_CLASS(TXQHeaderObject, TXRHeaderObject)
 public:
  // The 36-byte record with its CRC.
  std::string EncodeRecord() const;
  // Fills the fields from a 36-byte record and answers its EntryCount (the table is read by
  // ReadTable); records 41 and raises on a bad signature or CRC.
  uint16_t DecodeRecord(const uint8_t* Record, int64_t At);
  // Reads the entry table of EntryCount slots that follows the record (Offset must be set)
  // and checks it against TableCrc (44 when it does not fit the block, 41 on a mismatch).
  void ReadTable(TXRStream& Container, uint16_t EntryCount);
};

class TXQGroupObject : public TXRGroupObject {
  X_CLASS(TXQGroupObject, TXRGroupObject)
 public:
  std::string EncodeRecord() const;
  void DecodeRecord(const uint8_t* Record, int64_t At);
  // Inflates the DataSize bytes after the record into Data and checks DataCrc.
  void ReadData(TXRStream& Container, IXWorker* Worker);
  // Deflates Data after the record (at Offset + 93) and sets DataCrc and DataSize.
  void WriteData(TXRStream& Container, IXWorker* Worker);
};

class TXRGroupList : public TXObject {
  X_CLASS(TXRGroupList, TXObject)
 public:
  const TXClass* GroupClass = &TXRGroupObject::StaticClass();
  const TXClass* HeaderClass = &TXRHeaderObject::StaticClass();

  int Count() const { return static_cast<int>(items_.size()); }
  TXRGroupObject* Items(int Index) const;  // EArgumentOutOfRange outside 0..Count-1
  // By exact name; the group found last is tried first. Placeholders never match.
  TXRGroupObject* Find(std::string_view Name);
  TXRGroupObject* FindById(int32_t Id) const;  // the first group with that number
  TXRGroupObject* Current() const { return current_; }
  int32_t LargestId() const;  // 0 when empty
  TXOwn<TXRGroupObject> NewGroup() const;
  TXOwn<TXRHeaderObject> NewHeader() const;
  // Appends; the number is indexed unless an earlier group holds it already.
  TXRGroupObject* Add(TXOwn<TXRGroupObject> Group);
  void Clear();

 private:
  std::vector<TXOwn<TXRGroupObject>> items_;
  std::unordered_map<int32_t, TXRGroupObject*> byId_;
  TXRGroupObject* current_ = nullptr;
};

class TXRStream : public TXPersistent {
  X_CLASS(TXRStream, TXPersistent)
 public:
  // Signatures of the format's records.
  uint32_t FileSignature = 0;
  uint32_t LinkSignature = 0;
  uint32_t GroupSignature = 0;
  uint32_t HeaderSignature = 0;
  uint32_t EndSignature = 0;
  // File header fields (read by Open, written when creating).
  int32_t FormatVersion = xq::kFormatVersion;
  uint32_t Kind = 0;
  uint32_t Project = 0;
  uint32_t ProjectVersion = 0;
  uint32_t Extra1 = 0;
  uint32_t Extra2 = 0;
  std::string Title;             // written as a ShortString[50]: longer titles are cut
  uint8_t CompressionLevel = 2;  // for entries with negative Ids: 0 none, 1 fast, 2 default, 3 best
  // Asked after the file header was read; Accept false refuses the container (41).
  std::function<void(TObject* Sender, bool& Accept)> OnHeaderCheck;

  void Init() override;
  void DoClear() override;  // identity fields and CompressionLevel back to their defaults
  void BeforeDestruction() override;

  // Opens a complete container: the file header, then the scan of the chain; or creates one.
  virtual bool Open(uint32_t Flags, TStream* Stream, int64_t StartOffset = 0,
                    IXWorker* Worker = nullptr, bool Raise = false);
  virtual bool Open(uint32_t Flags, const std::string& FileName, int64_t StartOffset = 0,
                    IXWorker* Worker = nullptr, bool Raise = false);
  // Opens for appending without scanning: checks the file header and finds the end (after
  // the last 16 bytes when they are an end marker or a link, else after the stream). So that
  // new groups neither repeat a number nor a name, it also learns the groups along the links
  // (number and name of each intact group record; no data, no headers, no error when the chain
  // cannot be followed).
  virtual bool OpenForAppend(uint32_t Flags, TStream* Stream, int64_t StartOffset = 0,
                             IXWorker* Worker = nullptr, bool Raise = false);
  virtual bool OpenForAppend(uint32_t Flags, const std::string& FileName, int64_t StartOffset = 0,
                             IXWorker* Worker = nullptr, bool Raise = false);
  // Forgets the stream (closing the owned file), the groups, the end offset and the flags. A
  // header still being written is abandoned (the stream is cut back before it).
  virtual void Close();

  void SetIdentity(const TXRIdentity& Identity);
  TXRIdentity Identity() const;
  bool MatchesIdentity(const TXRIdentity& Identity) const;

  // Appends a group with the bytes of Data from its position to its end (nullptr: none); a
  // group of that name already there makes this a successful no-op.
  virtual bool AddGroup(const std::string& Name, TStream* Data = nullptr,
                        IXWorker* Worker = nullptr, bool Raise = false);
  virtual bool BeginHeader(const std::string& GroupName, int32_t HeaderKind, uint16_t EntryCount,
                           bool Raise = false);
  virtual bool WriteEntry(int32_t Id, const void* Data, size_t Size, IXWorker* Worker = nullptr,
                          bool Raise = false);
  // The bytes of Data from its position to its end.
  virtual bool WriteEntry(int32_t Id, TStream* Data, IXWorker* Worker = nullptr,
                          bool Raise = false);
  bool WriteEntry(int32_t Id, std::string_view Text, IXWorker* Worker = nullptr,
                  bool Raise = false) {
    return WriteEntry(Id, Text.data(), Text.size(), Worker, Raise);
  }
  virtual bool EndHeader(bool Raise = false);

  // Unpacks an entry at Target's position; on failure a target that was written at its end is
  // cut back to where it was.
  virtual bool ReadEntry(const std::string& GroupName, int HeaderIndex, int EntryIndex,
                         TStream* Target, IXWorker* Worker = nullptr, bool Raise = false);
  bool ReadEntry(const std::string& GroupName, int HeaderIndex, int EntryIndex, std::string& Target,
                 IXWorker* Worker = nullptr, bool Raise = false);
  virtual bool ReadEntry(TXRHeaderObject* Header, int EntryIndex, TStream* Target,
                         IXWorker* Worker = nullptr, bool Raise = false);

  // Where entry EntryIndex of Header lies in the container's stream (Ref's Source is left for
  // the caller, who shares the stream); false (code 44) when it does not fit its block.
  bool EntryLocation(TXRHeaderObject* Header, int EntryIndex, TXEntryRef* Ref);

  // Copies the chain block by block into a new container at Target's position.
  virtual bool Pack(TStream* Target, IXWorker* Worker = nullptr, bool Raise = false);

  TXRGroupObject* FindGroup(std::string_view Name) { return groups_->Find(Name); }
  TXRGroupList* Groups() const { return groups_.get(); }
  // Every block in chain order: groups, headers, and blocks of other signatures (TXRObject).
  const std::vector<TXRObject*>& Chain() const { return chain_; }

  bool Active() const { return stream_ != nullptr; }
  TStream* Stream() const { return stream_; }
  uint32_t OpenFlags() const { return flags_; }
  int64_t StartOffset() const { return start_; }
  int64_t EndOffset() const { return end_; }
  bool Damaged() const { return damaged_; }
  bool Complete() const { return complete_; }
  bool WritingHeader() const { return static_cast<bool>(writing_); }
  const TXRScanFailure& ScanFailure() const { return scanFailure_; }

 protected:
  // Format hooks. Each records its code (Fail) and raises EXError on failure.
  virtual void WriteFileHeader() = 0;
  virtual void ReadFileHeader() = 0;
  virtual bool ScanChain(IXWorker* Worker) = 0;  // false: the scan failed (46 and 47 recorded)
  virtual void FindEnd() = 0;
  virtual void AppendGroup(TXRGroupObject* Group, IXWorker* Worker) = 0;
  virtual void StartHeader(TXRHeaderObject* Header) = 0;
  virtual void AppendEntry(int32_t Id, TStream* Source, const void* Buffer, size_t Size,
                           IXWorker* Worker) = 0;
  virtual void FinishHeader() = 0;
  virtual void AbandonHeader() = 0;
  virtual void ReadEntryData(TXRHeaderObject* Header, int EntryIndex, TStream* Target,
                             IXWorker* Worker) = 0;
  virtual void PackTo(TStream* Target, IXWorker* Worker) = 0;

  // Helpers for the hooks; offsets are relative to the start offset.
  [[noreturn]] void Fail(int32_t Code, const std::string& Text, int32_t Detail = 0);
  int64_t RelativeSize();  // bytes from the start offset to the stream's end (44 on failure)
  void ReadAt(int64_t Offset, void* Buffer, int64_t Count, std::string_view What);
  void WriteAt(int64_t Offset, const void* Buffer, int64_t Count, std::string_view What);
  void SeekTo(int64_t Offset, int32_t Code);
  // Cuts the stream right after Offset bytes of container when it is longer (45 on failure).
  void CutAfter(int64_t Offset);
  void AddToChain(TXRObject* Block) { chain_.push_back(Block); }
  void AddOtherBlock(TXOwn<TXRObject> Block);
  // Files a group record met in the scan (filling a placeholder of its number) or a header
  // (under its group, made as a placeholder when not met yet).
  void FileGroup(TXOwn<TXRGroupObject> Group);
  void FileHeader(TXOwn<TXRHeaderObject> Header);

  TStream* stream_ = nullptr;
  int64_t start_ = 0;
  int64_t end_ = 0;
  uint32_t flags_ = 0;
  bool damaged_ = false;
  bool complete_ = false;
  TXRScanFailure scanFailure_;
  // The header being written: its group, its object, the entries written, the write position.
  TXRGroupObject* writingGroup_ = nullptr;
  TXOwn<TXRHeaderObject> writing_;
  int entryCounter_ = 0;
  int64_t writePos_ = 0;

 private:
  friend class TXQHeaderObject;
  friend class TXQGroupObject;
  bool OpenStream(uint32_t Flags, TStream* Stream, int64_t StartOffset, IXWorker* Worker, bool Scan,
                  TXOwn<TFileStream> Owned);
  bool OpenFile(uint32_t Flags, const std::string& FileName, int64_t StartOffset, IXWorker* Worker,
                bool Scan, bool Raise);
  void RequireWrite();
  TXOwn<TXRGroupList> groups_;
  TXOwn<TFileStream> file_;
  std::vector<TXRObject*> chain_;
  std::vector<TXOwn<TXRObject>> otherBlocks_;
};

class TXQStream : public TXRStream {
  X_CLASS(TXQStream, TXRStream)
 public:
  void Init() override;

 protected:
  void WriteFileHeader() override;
  void ReadFileHeader() override;
  bool ScanChain(IXWorker* Worker) override;
  void FindEnd() override;
  void AppendGroup(TXRGroupObject* Group, IXWorker* Worker) override;
  void StartHeader(TXRHeaderObject* Header) override;
  void AppendEntry(int32_t Id, TStream* Source, const void* Buffer, size_t Size,
                   IXWorker* Worker) override;
  void FinishHeader() override;
  void AbandonHeader() override;
  void ReadEntryData(TXRHeaderObject* Header, int EntryIndex, TStream* Target,
                     IXWorker* Worker) override;
  void PackTo(TStream* Target, IXWorker* Worker) override;

 private:
  void ReadBlock(int64_t BlockStart, int64_t Next, IXWorker* Worker);
  void WriteLink(int64_t At, int64_t Next);
  void WriteEndMarker(int64_t At);
  // Validates the link at Pos (already read into Link) against the stream's end; answers its
  // Next. Records 41/44 and raises when it cannot be followed.
  int64_t FollowLink(const uint8_t* Link, int64_t Pos, int64_t End);
  // For appending: the numbers and names of the groups along the chain (see OpenForAppend).
  void LearnGroupNumbers(int64_t Size);
};

// Encodes a ShortString[50] (length byte + 50 bytes, unused bytes zero); longer text is cut.
void EncodeShortString(uint8_t* Out, std::string_view Text);
// Decodes one; answers false when the length byte exceeds 50.
bool DecodeShortString(const uint8_t* In, std::string* Text);

// Unpacks the entry Ref names at Target's position, checking its CRC; false with *Why on a
// failure (the source cannot be read, damaged data, a CRC mismatch, a target that refuses).
bool ReadEntryRef(const TXEntryRef& Ref, TStream* Target, std::string* Why);
