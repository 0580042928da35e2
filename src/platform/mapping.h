//===- platform/mapping.h - Read-only views of whole files -*- C++ -*-===//
//
// A TXFileView maps a file read-only into the address space, so that a large file can be read
// as one block without holding it in the heap: its pages come from the page cache as they are
// touched and can be dropped again under memory pressure. An empty file gives an empty view.
//
// The view reads the file as it is on disk; a file changed by someone else while it is mapped
// shows the change (or faults, when cut shorter), so callers check what they read (a hash)
// after reading and map only files they own.
//
// Threads: a view may be read from any thread. Ownership: the view owns its mapping and unmaps
// it when destroyed. Failure: Open answers false with *error set; nothing throws.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace platform {

class TXFileView {
 public:
  TXFileView() = default;
  ~TXFileView();
  TXFileView(const TXFileView&) = delete;
  TXFileView& operator=(const TXFileView&) = delete;

  // Maps the whole of an open file (the handle stays the caller's) or of a path.
  bool Open(FileHandle File, FileError* error = nullptr);
  bool Open(const std::string& Path, FileError* error = nullptr);
  void Close();

  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

  // What tells this file apart from a changed one: device, inode, size, change and
  // modification times (as Open found them).
  struct TStamp {
    std::uint64_t Device = 0, Inode = 0, Size = 0;
    std::int64_t ModifiedNs = 0, ChangedNs = 0;
    bool operator==(const TStamp&) const = default;
  };
  const TStamp& Stamp() const { return stamp_; }
  // The stamp of the regular file at Path without opening it (a link is not followed: false).
  static bool StampOf(const std::string& Path, TStamp* Stamp);

 private:
  TStamp stamp_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  void* map_ = nullptr;
};

}  // namespace platform
