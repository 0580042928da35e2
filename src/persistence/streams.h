//===- persistence/streams.h - Byte streams: memory, file, null -*- C++ -*-===//
//
// TStream        an abstract byte stream with a position: Read/Write at the position, Seek,
//                Size/SetSize, plus exact ReadBuffer/WriteBuffer and CopyFrom (1 MiB pieces).
// TMemoryStream  bytes in one growable block; positions beyond the end read nothing, a write
//                there fills the gap with zeros. Shrinking keeps the capacity (Clear frees it).
// TFileStream    a file through the platform file API (positioned reads and writes, so a seek
//                costs no system call); opened with an access, a creation rule and a share mode.
// TNullStream    swallows and counts what is written; reads nothing.
//
// Memory-backed streams offer two fast paths that the container code uses to avoid copies:
// PeekMemory (the stream's own bytes at a position, read-only) and WriteRoom/CommitWrite (the
// spare room of the stream's block at the position, filled by the caller; the block does not
// grow for it). Other streams answer nullptr and callers fall back to Read/Write.
//
// Ownership: a stream owns its bytes or its file handle. Threads: one thread at a time.
// Failure: Read/Write/Seek answer -1 and SetSize false on failure, and LastError/LastErrorText
// keep the errno-style number and message of the last failure; nothing throws (but for
// std::bad_alloc when a memory stream cannot grow).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/classes.h"
#include "platform/files.h"

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
  X_CLASS(TStream, TObject)
 public:
  // Reads up to Count bytes at the position and moves past them; answers how many were read
  // (0 at the end), or -1 on a failure.
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes Count bytes at the position and moves past them; answers Count, or -1 on a failure.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Answers the new position, or -1 (a negative target is refused; beyond the end is allowed).
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  virtual int64_t Size() = 0;  // -1 on a failure
  virtual bool SetSize(int64_t NewSize) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  bool SetPosition(int64_t Value) { return Seek(Value, TSeekOrigin::soBeginning) == Value; }

  // Exactly Count bytes, or false (a short read is a failure).
  bool ReadBuffer(void* Buffer, int64_t Count);
  bool WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position (Count < 0: up to Source's end) in pieces of
  // 1 MiB; answers the number copied, or -1 when reading or writing failed or Source ended
  // before Count bytes.
  int64_t CopyFrom(TStream* Source, int64_t Count);

  // Fast paths of memory-backed streams (see the file comment); the defaults answer nullptr.
  // PeekMemory: Count bytes at Offset, or nullptr when they are not all there.
  virtual const uint8_t* PeekMemory(int64_t Offset, int64_t Count) { return nullptr; }
  // The room already allocated at the position (*Room bytes, nullptr when none); the caller
  // fills some of it and calls CommitWrite with how many, which then acts as a Write of them.
  virtual uint8_t* WriteRoom(int64_t* Room) {
    *Room = 0;
    return nullptr;
  }
  virtual void CommitWrite(int64_t Count) {}
  // A hint that Count bytes are about to be written at the position (a memory stream makes
  // room for them at once); the default does nothing.
  virtual void Reserve(int64_t Count) {}

  int LastError() const { return lastError_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

 protected:
  void SetLastError(int code, std::string text) {
    lastError_ = code;
    lastErrorText_ = std::move(text);
  }

 private:
  int lastError_ = 0;
  std::string lastErrorText_;
};

class TMemoryStream : public TStream {
  X_CLASS(TMemoryStream, TStream)
 public:
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }
  bool SetSize(int64_t NewSize) override;  // keeps the capacity when shrinking
  const uint8_t* PeekMemory(int64_t Offset, int64_t Count) override;
  uint8_t* WriteRoom(int64_t* Room) override;
  void CommitWrite(int64_t Count) override;
  void Reserve(int64_t Count) override;

  // Frees the block: size, position and capacity become 0.
  void Clear();
  int64_t Capacity() const { return capacity_; }
  // Grows or shrinks the block to exactly NewCapacity (never below the size). With Prefault
  // the new block is backed with memory at once (for a block about to be filled completely).
  void SetCapacity(int64_t NewCapacity, bool Prefault = false);
  uint8_t* Memory() { return data_.get(); }
  const uint8_t* Memory() const { return data_.get(); }
  std::string ToString() const;                   // a copy of every byte
  void Assign(const void* Bytes, int64_t Count);  // replaces the content; position 0

  // Replaces the content by the whole of Source (from its start); position 0 afterwards.
  bool LoadFromStream(TStream* Source);
  bool LoadFromFile(const std::string& FileName);
  // Writes the whole content at Target's position.
  bool SaveToStream(TStream* Target) const;
  bool SaveToFile(const std::string& FileName) const;

 private:
  void Grow(int64_t needed);
  std::unique_ptr<uint8_t[]> data_;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t position_ = 0;
};

// How a file stream opens its file.
enum class TFileMode : uint8_t {
  fmOpenRead,       // existing file, read only
  fmOpenReadWrite,  // existing file, read and write
  fmOpenOrCreate,   // read and write; created when missing
  fmCreate,         // read and write; created, or emptied when it exists
};

class TFileStream : public TStream {
  X_CLASS(TFileStream, TStream)
 public:
  ~TFileStream() override;
  // Opens FileName (closing any file opened before); on failure LastError/LastErrorText tell
  // why and the stream stays closed.
  bool Open(const std::string& FileName, TFileMode Mode,
            platform::FileShare Share = platform::FileShare::DenyWrite);
  bool Close();
  // Takes an open file (closing any file opened before): the stream owns and closes it. Name
  // is only what FileName answers (a file without a name has none).
  void Adopt(platform::FileHandle File, const std::string& Name);
  platform::FileHandle Handle() const { return file_; }
  bool IsOpen() const { return file_ != platform::kNoFile; }
  const std::string& FileName() const { return fileName_; }

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override;
  bool SetSize(int64_t NewSize) override;

 private:
  bool Fail(const platform::FileError& e);
  platform::FileHandle file_ = platform::kNoFile;
  std::string fileName_;
  int64_t position_ = 0;
};

class TNullStream : public TStream {
  X_CLASS(TNullStream, TStream)
 public:
  int64_t Read(void* Buffer, int64_t Count) override { return 0; }
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return size_; }
  bool SetSize(int64_t NewSize) override;

 private:
  int64_t size_ = 0;
  int64_t position_ = 0;
};

// Where the bytes of a stored container entry lie in a stream that its holders share, so that
// they are read when needed (an installation writing a file) instead of being held in memory
// (persistence/container.h: TXRStream::EntryLocation, ReadEntryRef).
struct TXEntryRef {
  std::shared_ptr<TStream> Source;
  int64_t Offset = 0;  // of the stored bytes in Source
  int64_t Stored = 0;  // stored (maybe compressed) bytes
  bool Compressed = false;
  uint32_t Crc = 0;  // of the unpacked bytes
  explicit operator bool() const { return Source != nullptr; }
};
