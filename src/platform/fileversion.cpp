#include "platform/fileversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
constexpr size_t kNoteHeaderSize = 12;
constexpr size_t kVersionDescSize = 16;

// An open file read only at checked offsets.
class TElfFile {
 public:
  explicit TElfFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      size_ = static_cast<uint64_t>(st.st_size);
  }
  ~TElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TElfFile(const TElfFile&) = delete;
  TElfFile& operator=(const TElfFile&) = delete;

  uint64_t Size() const { return size_; }
  // Whether [offset, offset + count) lies inside the file.
  bool Fits(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool Read(uint64_t offset, void* to, size_t count) const {
    if (fd_ < 0 || !Fits(offset, count)) return false;
    auto* out = static_cast<unsigned char*>(to);
    while (count > 0) {
      ssize_t n = ::pread(fd_, out, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      out += n;
      offset += static_cast<uint64_t>(n);
      count -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Numbers in the file's byte order.
struct TDecoder {
  bool big = false;
  uint64_t Get(const unsigned char* p, int bytes) const {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[big ? i : bytes - 1 - i];
    return v;
  }
  uint32_t U16(const unsigned char* p) const { return static_cast<uint32_t>(Get(p, 2)); }
  uint32_t U32(const unsigned char* p) const { return static_cast<uint32_t>(Get(p, 4)); }
  uint64_t Addr(const unsigned char* p, bool is64) const { return Get(p, is64 ? 8 : 4); }
};

// The header fields both walks need.
struct TElfHeader {
  bool is64 = false;
  TDecoder dec;
  uint64_t phoff = 0, shoff = 0;
  uint32_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
};

// One area of notes: its file range and its alignment (4 or 8).
struct TNoteArea {
  uint64_t offset, size, align;
};

uint64_t AlignUp(uint64_t v, uint64_t align) {
  return (v + align - 1) & ~(align - 1);
}

bool ReadHeader(const TElfFile& file, TElfHeader& h) {
  std::array<unsigned char, 64> b{};
  if (!file.Read(0, b.data(), 16)) return false;
  static constexpr unsigned char kMagic[4] = {0x7f, 'E', 'L', 'F'};
  if (std::memcmp(b.data(), kMagic, sizeof kMagic) != 0) return false;
  if (b[4] != 1 && b[4] != 2) return false;
  if (b[5] != 1 && b[5] != 2) return false;
  h.is64 = b[4] == 2;
  h.dec.big = b[5] == 2;
  const size_t headerSize = h.is64 ? 64 : 52;
  if (!file.Read(0, b.data(), headerSize)) return false;
  const TDecoder& d = h.dec;
  if (h.is64) {
    h.phoff = d.Get(&b[0x20], 8);
    h.shoff = d.Get(&b[0x28], 8);
    h.phentsize = d.U16(&b[0x36]);
    h.phnum = d.U16(&b[0x38]);
    h.shentsize = d.U16(&b[0x3A]);
    h.shnum = d.U16(&b[0x3C]);
  } else {
    h.phoff = d.U32(&b[0x1C]);
    h.shoff = d.U32(&b[0x20]);
    h.phentsize = d.U16(&b[0x2A]);
    h.phnum = d.U16(&b[0x2C]);
    h.shentsize = d.U16(&b[0x2E]);
    h.shnum = d.U16(&b[0x30]);
  }
  return true;
}

// Walks a table of Count entries of EntSize bytes (at least MinSize) at Offset; Visit gets each
// entry's bytes and answers whether to go on. A table that does not lie wholly inside the file
// is not walked at all.
template <class F>
void WalkTable(const TElfFile& file, uint64_t offset, uint64_t count, uint32_t entSize,
               size_t minSize, F&& visit) {
  if (offset == 0 || entSize < minSize || count > file.Size() / entSize) return;
  if (!file.Fits(offset, count * entSize)) return;
  std::array<unsigned char, 64> e{};
  for (uint64_t i = 0; i < count; ++i) {
    if (!file.Read(offset + i * entSize, e.data(), minSize)) return;
    if (!visit(e.data())) return;
  }
}

std::vector<TNoteArea> FindNoteAreas(const TElfFile& file, const TElfHeader& h) {
  std::vector<TNoteArea> areas;
  const TDecoder& d = h.dec;
  auto add = [&](uint64_t offset, uint64_t size, uint64_t align) {
    if (static_cast<int>(areas.size()) >= kMaxNoteAreas) return false;
    if (size >= kNoteHeaderSize && file.Fits(offset, size))
      areas.push_back(
          {offset, size < kMaxNoteAreaBytes ? size : kMaxNoteAreaBytes, align == 8 ? 8u : 4u});
    return true;
  };

  // Sections. A section count of 0 with a table present means the count is in entry 0's size.
  const size_t shMin = h.is64 ? 64 : 40;
  uint64_t shnum = h.shnum;
  if (shnum == 0 && h.shoff != 0 && h.shentsize >= shMin) {
    std::array<unsigned char, 64> e{};
    if (file.Read(h.shoff, e.data(), shMin)) shnum = h.is64 ? d.Get(&e[0x20], 8) : d.U32(&e[0x14]);
  }
  WalkTable(file, h.shoff, shnum, h.shentsize, shMin, [&](const unsigned char* e) {
    if (d.U32(e + 4) != kShtNote) return true;
    if (h.is64) return add(d.Get(e + 0x18, 8), d.Get(e + 0x20, 8), d.Get(e + 0x30, 8));
    return add(d.U32(e + 0x10), d.U32(e + 0x14), d.U32(e + 0x20));
  });

  // Segments.
  const size_t phMin = h.is64 ? 56 : 32;
  WalkTable(file, h.phoff, h.phnum, h.phentsize, phMin, [&](const unsigned char* e) {
    if (d.U32(e) != kPtNote) return true;
    if (h.is64) return add(d.Get(e + 0x08, 8), d.Get(e + 0x20, 8), d.Get(e + 0x30, 8));
    return add(d.U32(e + 0x04), d.U32(e + 0x10), d.U32(e + 0x1C));
  });
  return areas;
}

// Looks for the version note among the notes of one area.
bool FindVersionNote(const TElfFile& file, const TDecoder& d, const TNoteArea& area,
                     uint32_t v[4]) {
  std::vector<unsigned char> bytes(area.size);
  if (!file.Read(area.offset, bytes.data(), bytes.size())) return false;
  constexpr size_t ownerSize = sizeof(kVersionNoteOwner);  // with its terminating zero
  uint64_t pos = 0;
  while (bytes.size() - pos >= kNoteHeaderSize) {
    const unsigned char* n = bytes.data() + pos;
    const uint64_t namesz = d.U32(n), descsz = d.U32(n + 4), type = d.U32(n + 8);
    const uint64_t left = bytes.size() - pos;
    // Both sizes are below 2^32, so these sums cannot overflow.
    const uint64_t descOffset = AlignUp(kNoteHeaderSize + namesz, area.align);
    if (descOffset > left || descsz > left - descOffset) return false;  // a broken note ends it
    if (namesz == ownerSize && type == kVersionNoteType && descsz == kVersionDescSize &&
        std::memcmp(n + kNoteHeaderSize, kVersionNoteOwner, ownerSize) == 0) {
      for (int i = 0; i < 4; ++i) v[i] = d.U32(n + descOffset + 4 * i);
      return true;
    }
    const uint64_t next = AlignUp(descOffset + descsz, area.align);
    if (next >= left) return false;
    pos += next;
  }
  return false;
}

}  // namespace

bool ReadFileVersion(const std::string& Path, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                     uint32_t* Build) {
  TElfFile file(Path);
  TElfHeader header;
  if (file.Size() == 0 || !ReadHeader(file, header)) return false;
  for (const TNoteArea& area : FindNoteAreas(file, header)) {
    uint32_t v[4];
    if (!FindVersionNote(file, header.dec, area, v)) continue;
    if (Major) *Major = v[0];
    if (Minor) *Minor = v[1];
    if (Release) *Release = v[2];
    if (Build) *Build = v[3];
    return true;
  }
  return false;
}

bool ProgramFileVersion(uint32_t* Major, uint32_t* Minor, uint32_t* Release, uint32_t* Build) {
  return ReadFileVersion("/proc/self/exe", Major, Minor, Release, Build);
}

}  // namespace platform
