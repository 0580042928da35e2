/*
 * Implements the streams. TStream builds whole-buffer reads, writes and chunked copies on the
 * virtual Read, Write, Size and Position of its descendants. TMemoryStream keeps one growable
 * block with separate size, capacity and position. TFileStream tracks its own position and passes
 * it to the platform's positional read and write calls, and TNullStream only counts bytes.
 * Failures answer -1 or false, and most also record an errno-style code through SetLastError. A
 * seek may go past the end; in a memory stream, the next write fills the gap with zeros.
 */
#include "persistence/streams.h"

#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <limits>

X_CLASS_IMPL(TStream);
X_CLASS_IMPL(TMemoryStream);
X_CLASS_IMPL(TFileStream);
X_CLASS_IMPL(TNullStream);

namespace {
// The copy buffer never exceeds this, however large Count is.
constexpr int64_t kCopyPiece = 0x100000;  // 1 MiB
constexpr int kEINVAL = 22;               // errno-style numbers used without system headers
constexpr int kEIO = 5;
constexpr int kEBADF = 9;

// New position for a seek, or -1 when it would be negative or overflow.
int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? position
                                                    : size;
  // Only a positive offset can overflow. For example, with soEnd and a size of 10, an offset of -4
  // gives 6 and an offset of -11 gives -1.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) return -1;
  int64_t target = base + offset;
  return target < 0 ? -1 : target;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// TStream

bool TStream::ReadBuffer(void* Buffer, int64_t Count) {
  // Read may return fewer bytes than asked, so the loop repeats. A return of zero (end of data) or
  // below fails the call, and the bytes already read stay consumed.
  if (Count < 0) return false;
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    int64_t n = Read(p, Count);
    if (n <= 0) return false;
    p += n;
    Count -= n;
  }
  return true;
}

bool TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count < 0) return false;
  // The whole buffer must go in one Write call; a short write counts as failure.
  return Count == 0 || Write(Buffer, Count) == Count;
}

int64_t TStream::CopyFrom(TStream* Source, int64_t Count) {
  if (!Source) return -1;
  // A negative Count copies the rest of Source from its position; for example, size 100 and
  // position 30 copy 70 bytes.
  if (Count < 0) {
    int64_t size = Source->Size();
    int64_t pos = Source->Position();
    if (size < 0 || pos < 0) return -1;
    Count = std::max<int64_t>(0, size - pos);
  }
  if (Count == 0) return 0;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[std::min(Count, kCopyPiece)]);
  int64_t copied = 0;
  while (copied < Count) {
    int64_t piece = std::min(Count - copied, kCopyPiece);
    // Any failure answers -1, even though earlier pieces were already written.
    if (!Source->ReadBuffer(buffer.get(), piece)) return -1;
    if (!WriteBuffer(buffer.get(), piece)) return -1;
    copied += piece;
  }
  return copied;
}

// ---------------------------------------------------------------------------------------------
// TMemoryStream

void TMemoryStream::Grow(int64_t needed) {
  if (needed <= capacity_) return;
  // Doubling keeps appends linear; small blocks start at 4 KiB, larger ones are whole 64 KiB
  // pieces, so that a run of 64 KiB writes fills powers of two exactly.
  int64_t cap = std::max<int64_t>(needed, capacity_ < 4096 ? 4096 : capacity_ * 2);
  constexpr int64_t kPiece = 0x10000;
  // The bound keeps the rounding from overflowing near the largest int64.
  if (cap > kPiece && cap <= std::numeric_limits<int64_t>::max() - kPiece)
    cap = (cap + kPiece - 1) / kPiece * kPiece;
  SetCapacity(cap);
}

void TMemoryStream::SetCapacity(int64_t NewCapacity, bool Prefault) {
  // Capacity never drops below size_, so the block is freed only when the stream holds no data.
  NewCapacity = std::max(NewCapacity, size_);
  if (NewCapacity == capacity_) return;
  if (NewCapacity == 0) {
    data_.reset();
    capacity_ = 0;
    return;
  }
  std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(NewCapacity)]);
  if (Prefault) platform::PrefaultMemory(block.get(), static_cast<size_t>(NewCapacity));
  // Only the stored bytes are copied; the rest of the new block is uninitialized, which is why
  // writes and resizes past the end zero-fill their gap.
  if (size_ > 0) std::memcpy(block.get(), data_.get(), static_cast<size_t>(size_));
  data_ = std::move(block);
  capacity_ = NewCapacity;
}

void TMemoryStream::Reserve(int64_t Count) {
  // Room is measured from the position, not the size; the block only ever grows here.
  if (Count > 0 && position_ <= std::numeric_limits<int64_t>::max() - Count &&
      position_ + Count > capacity_)
    SetCapacity(position_ + Count);
}

void TMemoryStream::Clear() {
  data_.reset();
  size_ = capacity_ = position_ = 0;
}

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  if (Count < 0) return -1;
  // A position at or past the end reads nothing and answers 0 rather than an error.
  if (position_ >= size_ || Count == 0) return 0;
  int64_t n = std::min(Count, size_ - position_);
  std::memcpy(Buffer, data_.get() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count < 0) return -1;
  if (Count == 0) return 0;
  if (position_ > std::numeric_limits<int64_t>::max() - Count) {
    SetLastError(kEINVAL, "Write beyond the largest stream size");
    return -1;
  }
  Grow(position_ + Count);
  // A write beyond the end leaves zeros in the gap.
  if (position_ > size_)
    std::memset(data_.get() + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(data_.get() + position_, Buffer, static_cast<size_t>(Count));
  CommitWrite(Count);
  return Count;
}

// Hands out the space from the position to the capacity for direct filling; the caller then passes
// the count written to CommitWrite. The gap is zeroed first so committed data never exposes
// uninitialized bytes. Without spare capacity, for example before a Reserve, it answers null with
// zero room.
uint8_t* TMemoryStream::WriteRoom(int64_t* Room) {
  *Room = 0;
  if (position_ >= capacity_) return nullptr;
  if (position_ > size_)
    std::memset(data_.get() + size_, 0, static_cast<size_t>(position_ - size_));
  *Room = capacity_ - position_;
  return data_.get() + position_;
}

void TMemoryStream::CommitWrite(int64_t Count) {
  // Advances the position and extends the size when the write went past the old end; a count of
  // zero or below changes nothing.
  if (Count <= 0) return;
  position_ += Count;
  if (position_ > size_) size_ = position_;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // A target past the end is accepted; only negative or overflowing targets fail.
  int64_t target = SeekTarget(Offset, Origin, position_, size_);
  if (target < 0) {
    SetLastError(kEINVAL, "Seek before the start of the stream");
    return -1;
  }
  position_ = target;
  return position_;
}

bool TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) return false;
  // Growing zero-fills the new bytes; shrinking keeps the capacity and pulls the position back to
  // the new end.
  if (NewSize > capacity_) SetCapacity(NewSize);
  if (NewSize > size_) std::memset(data_.get() + size_, 0, static_cast<size_t>(NewSize - size_));
  size_ = NewSize;
  if (position_ > size_) position_ = size_;
  return true;
}

const uint8_t* TMemoryStream::PeekMemory(int64_t Offset, int64_t Count) {
  // The check never adds Offset and Count, so it cannot overflow. With size 10, offset 8 and count
  // 2 pass, while count 3 gives null. The pointer is good only until the block is reallocated.
  if (Offset < 0 || Count < 0 || Offset > size_ || Count > size_ - Offset) return nullptr;
  return data_.get() + Offset;
}

std::string TMemoryStream::ToString() const {
  return size_ ? std::string(reinterpret_cast<const char*>(data_.get()), static_cast<size_t>(size_))
               : std::string();
}

void TMemoryStream::Assign(const void* Bytes, int64_t Count) {
  // Existing capacity is kept when it is larger. A Count of zero leaves an empty stream that still
  // holds its block.
  size_ = position_ = 0;
  if (Count > 0) {
    SetCapacity(std::max(capacity_, Count));
    std::memcpy(data_.get(), Bytes, static_cast<size_t>(Count));
    size_ = Count;
  }
}

bool TMemoryStream::LoadFromStream(TStream* Source) {
  if (!Source) return false;
  int64_t size = Source->Size();
  // Source is rewound, so its whole content is copied wherever its position was.
  if (size < 0 || !Source->SetPosition(0)) return false;
  // The size is zeroed before SetCapacity, so the old bytes are not carried into a new block.
  size_ = position_ = 0;
  SetCapacity(std::max(capacity_, size));
  if (CopyFrom(Source, size) != size) {
    size_ = position_ = 0;
    return false;
  }
  // The copy moved the position to the end; readers start again at the first byte.
  position_ = 0;
  return true;
}

bool TMemoryStream::LoadFromFile(const std::string& FileName) {
  TXOwn<TFileStream> file = New<TFileStream>();
  if (!file->Open(FileName, TFileMode::fmOpenRead, platform::FileShare::DenyWrite)) {
    // The file's error is copied here, because the temporary file stream is destroyed on return.
    SetLastError(file->LastError(), file->LastErrorText());
    return false;
  }
  return LoadFromStream(file.get());
}

bool TMemoryStream::SaveToStream(TStream* Target) const {
  // Writes at Target's position. With no data, WriteBuffer succeeds without touching the empty
  // block.
  return Target && Target->WriteBuffer(data_.get(), size_);
}

bool TMemoryStream::SaveToFile(const std::string& FileName) const {
  TXOwn<TFileStream> file = New<TFileStream>();
  if (!file->Open(FileName, TFileMode::fmCreate, platform::FileShare::Exclusive)) return false;
  // A failing close fails the save as well. After a failed write, the destructor still closes the
  // file.
  return SaveToStream(file.get()) && file->Close();
}

// ---------------------------------------------------------------------------------------------
// TFileStream

TFileStream::~TFileStream() {
  // Any error from this close is recorded on an object that is being destroyed, so nobody sees it.
  Close();
}

bool TFileStream::Fail(const platform::FileError& e) {
  SetLastError(e.Code, e.Message);
  return false;
}

bool TFileStream::Open(const std::string& FileName, TFileMode Mode, platform::FileShare Share) {
  // Reopening closes the previous handle first, so an object never holds two files.
  Close();
  using platform::FileAccess;
  using platform::FileCreation;
  // fmOpenRead alone is read-only. fmCreate always creates the file, fmOpenOrCreate opens it or
  // creates it, and any other mode needs an existing file.
  FileAccess access = Mode == TFileMode::fmOpenRead ? FileAccess::Read : FileAccess::ReadWrite;
  FileCreation creation = Mode == TFileMode::fmCreate         ? FileCreation::CreateAlways
                          : Mode == TFileMode::fmOpenOrCreate ? FileCreation::OpenAlways
                                                              : FileCreation::OpenExisting;
  platform::FileError e;
  platform::FileHandle h = platform::OpenFile(FileName, access, creation, Share, &e);
  if (h == platform::kNoFile) return Fail(e);
  file_ = h;
  fileName_ = FileName;
  position_ = 0;
  SetLastError(0, {});
  return true;
}

// Takes over an already open handle; from then on Close and the destructor close it.
void TFileStream::Adopt(platform::FileHandle File, const std::string& Name) {
  Close();
  file_ = File;
  fileName_ = Name;
  position_ = 0;
  SetLastError(0, {});
}

bool TFileStream::Close() {
  if (file_ == platform::kNoFile) return true;
  platform::FileError e;
  bool ok = platform::CloseFile(file_, &e);
  // The handle is forgotten even when closing fails, so it is never closed twice.
  file_ = platform::kNoFile;
  position_ = 0;
  return ok || Fail(e);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  if (file_ == platform::kNoFile) {
    SetLastError(kEBADF, "The file is not open");
    return -1;
  }
  if (Count < 0) return -1;
  size_t done = 0;
  platform::FileError e;
  if (!platform::ReadFileAt(file_, static_cast<uint64_t>(position_), Buffer,
                            static_cast<size_t>(Count), &done, &e)) {
    Fail(e);
    return -1;
  }
  // At the end of the file, done is zero, which ReadBuffer treats as failure.
  position_ += static_cast<int64_t>(done);
  return static_cast<int64_t>(done);
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  if (file_ == platform::kNoFile) {
    SetLastError(kEBADF, "The file is not open");
    return -1;
  }
  if (Count < 0) return -1;
  platform::FileError e;
  if (!platform::WriteFileAt(file_, static_cast<uint64_t>(position_), Buffer,
                             static_cast<size_t>(Count), &e)) {
    Fail(e);
    return -1;
  }
  position_ += Count;
  return Count;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  // The file's size is asked for only for soEnd, and a failure there fails the seek.
  int64_t size = Origin == TSeekOrigin::soEnd ? Size() : 0;
  if (size < 0) return -1;
  int64_t target = SeekTarget(Offset, Origin, position_, size);
  if (target < 0) {
    SetLastError(kEINVAL, "Seek before the start of the file");
    return -1;
  }
  position_ = target;
  return position_;
}

int64_t TFileStream::Size() {
  if (file_ == platform::kNoFile) {
    SetLastError(kEBADF, "The file is not open");
    return -1;
  }
  uint64_t size = 0;
  platform::FileError e;
  if (!platform::GetFileSize(file_, &size, &e)) {
    Fail(e);
    return -1;
  }
  // Sizes beyond int64 are refused, so positions and counts stay signed.
  if (size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    SetLastError(kEIO, "File too large");
    return -1;
  }
  return static_cast<int64_t>(size);
}

bool TFileStream::SetSize(int64_t NewSize) {
  // Unlike the memory stream, the position is left as it is, even past a new, shorter end.
  if (file_ == platform::kNoFile || NewSize < 0) return false;
  platform::FileError e;
  if (!platform::SetFileSize(file_, static_cast<uint64_t>(NewSize), &e)) return Fail(e);
  return true;
}

// ---------------------------------------------------------------------------------------------
// TNullStream

int64_t TNullStream::Write(const void* Buffer, int64_t Count) {
  // Nothing is stored; the position and the largest position reached stand in for written bytes.
  if (Count < 0 || position_ > std::numeric_limits<int64_t>::max() - Count) return -1;
  position_ += Count;
  size_ = std::max(size_, position_);
  return Count;
}

int64_t TNullStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int64_t target = SeekTarget(Offset, Origin, position_, size_);
  if (target < 0) return -1;
  position_ = target;
  return position_;
}

bool TNullStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) return false;
  size_ = NewSize;
  // A shrink pulls the position back to the new end.
  position_ = std::min(position_, size_);
  return true;
}
