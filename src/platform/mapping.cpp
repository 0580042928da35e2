/*
 * Maps regular files read-only with mmap and records a stamp taken from the same stat. The stamp
 * holds the device, the inode, the size, and the modification and change times in nanoseconds.
 * Opening by path uses a descriptor that does not follow a final link, maps through it, and closes
 * it. Opening a descriptor unmaps any earlier view first and refuses non-regular files. An empty
 * file maps nothing: Data stays null and Size zero, but the stamp is still set.
 */
#include "platform/mapping.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

TXFileView::~TXFileView() { Close(); }

void TXFileView::Close() {
  if (map_) ::munmap(map_, size_);
  map_ = nullptr;
  data_ = nullptr;
  size_ = 0;
}

namespace {

// Seconds and nanoseconds are joined into one count: 5 s and 250 ns give 5000000250.
TXFileView::TStamp StampFrom(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
          static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

}  // namespace

bool TXFileView::StampOf(const std::string& Path, TStamp* Stamp) {
  struct stat st {};
  // lstat, so a symbolic link answers false even when it points at a regular file.
  if (::lstat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *Stamp = StampFrom(st);
  return true;
}

bool TXFileView::Open(FileHandle File, FileError* error) {
  Close();
  struct stat st {};
  if (::fstat(File, &st) != 0) return FailWith(error, errno);
  if (!S_ISREG(st.st_mode)) return FailWith(error, EINVAL, "not a regular file");
  stamp_ = StampFrom(st);
  // mmap refuses a zero length, so an empty file returns here with a null, zero-sized view.
  if (st.st_size == 0) return true;
  void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, File, 0);
  if (map == MAP_FAILED) return FailWith(error, errno);
  ::madvise(map, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
  map_ = map;
  size_ = static_cast<size_t>(st.st_size);
  data_ = static_cast<const std::uint8_t*>(map);
  return true;
}

bool TXFileView::Open(const std::string& Path, FileError* error) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return FailWith(error, errno);
  const bool ok = Open(fd, error);
  ::close(fd);  // the mapping keeps the file
  return ok;
}

}  // namespace platform
