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
class TFile {
 public:
  explicit TFile(const std::string& path)
      : TFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC), true) {}
  // An open file, read by position (Owned: closed with this object).
  TFile(int fd, bool owned) : fd_(fd), owned_(owned) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
      size_ = static_cast<uint64_t>(st.st_size);
  }
  // The bytes of a file already in memory (not copied: they must outlive this object).
  explicit TFile(std::string_view bytes)
      : fd_(-1), memory_(bytes.data()), size_(bytes.size()) {}
  ~TFile() {
    if (owned_ && fd_ >= 0) ::close(fd_);
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;

  uint64_t Size() const { return size_; }
  // Whether [offset, offset + count) lies inside the file.
  bool Fits(uint64_t offset, uint64_t count) const {
    return offset <= size_ && count <= size_ - offset;
  }
  bool Read(uint64_t offset, void* to, size_t count) const {
    if (!Fits(offset, count)) return false;
    if (memory_) {
      std::memcpy(to, memory_ + offset, count);
      return true;
    }
    if (fd_ < 0) return false;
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
  bool owned_ = false;
  const char* memory_ = nullptr;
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

bool ReadHeader(const TFile& file, TElfHeader& h) {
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
void WalkTable(const TFile& file, uint64_t offset, uint64_t count, uint32_t entSize, size_t minSize,
               F&& visit) {
  if (offset == 0 || entSize < minSize || count > file.Size() / entSize) return;
  if (!file.Fits(offset, count * entSize)) return;
  std::array<unsigned char, 64> e{};
  for (uint64_t i = 0; i < count; ++i) {
    if (!file.Read(offset + i * entSize, e.data(), minSize)) return;
    if (!visit(e.data())) return;
  }
}

std::vector<TNoteArea> FindNoteAreas(const TFile& file, const TElfHeader& h) {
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
bool FindVersionNote(const TFile& file, const TDecoder& d, const TNoteArea& area, uint32_t v[4],
                     uint64_t* At = nullptr) {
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
      if (At) *At = area.offset + pos + descOffset;
      return true;
    }
    const uint64_t next = AlignUp(descOffset + descsz, area.align);
    if (next >= left) return false;
    pos += next;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// PE files: MZ header, PE signature, COFF header, optional header (PE32 or PE32+), the resource
// data directory, the section table, then the resource tree RT_VERSION / first name / first
// language, whose data is a VS_VERSIONINFO block holding VS_FIXEDFILEINFO. PE is little-endian.

constexpr uint32_t kPe32Magic = 0x10B;
constexpr uint32_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kFixedFileInfoSize = 52;
constexpr uint32_t kSubdirectoryBit = 0x80000000u;

uint32_t Le16(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}
uint32_t Le32(const unsigned char* p) {
  return Le16(p) | Le16(p + 2) << 16;
}

struct TPeSection {
  uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
};

// Maps [rva, rva + count) to a file offset: the range must lie inside the raw data of one
// section. Sections whose raw data does not lie wholly inside the file (a truncated file) are
// not used.
const TPeSection* FindSection(const TFile& file, const std::vector<TPeSection>& sections,
                              uint64_t rva) {
  for (const TPeSection& s : sections) {
    if (rva >= s.virtualAddress && rva - s.virtualAddress < s.rawSize &&
        file.Fits(s.rawOffset, s.rawSize))
      return &s;
  }
  return nullptr;
}

bool RvaToOffset(const TFile& file, const std::vector<TPeSection>& sections, uint64_t rva,
                 uint64_t count, uint64_t* offset) {
  for (const TPeSection& s : sections) {
    if (rva < s.virtualAddress || !file.Fits(s.rawOffset, s.rawSize)) continue;
    const uint64_t delta = rva - s.virtualAddress;
    if (delta >= s.rawSize || count > s.rawSize - delta) continue;
    *offset = static_cast<uint64_t>(s.rawOffset) + delta;
    return true;
  }
  return false;
}

// The resource area: its file range, read through Read(offset relative to the area).
struct TResourceArea {
  const TFile& file;
  uint64_t start;  // file offset of the resource directory
  uint64_t size;   // bytes of it that lie in the section's raw data

  bool Read(uint64_t offset, void* to, size_t count) const {
    if (offset > size || count > size - offset) return false;
    return file.Read(start + offset, to, count);
  }
};

// One entry of a resource directory: its name/id word and its data/subdirectory word.
struct TResourceEntry {
  uint32_t name, target;
};

// Finds in the directory at Offset the entry with the given id, or the first entry of all when
// id is negative.
bool FindResourceEntry(const TResourceArea& area, uint64_t offset, int64_t id,
                       TResourceEntry* found) {
  unsigned char header[16];
  if (!area.Read(offset, header, sizeof header)) return false;
  const uint32_t named = Le16(header + 12), ids = Le16(header + 14);
  const uint64_t count = static_cast<uint64_t>(named) + ids;
  if (count == 0) return false;
  // Named entries come first; an id is only looked for among the id entries.
  const uint64_t first = id < 0 ? 0 : named;
  if (first >= count) return false;
  std::vector<unsigned char> entries((count - first) * 8);
  if (!area.Read(offset + 16 + first * 8, entries.data(), entries.size())) return false;
  for (size_t i = 0; i < entries.size(); i += 8) {
    const TResourceEntry e{Le32(&entries[i]), Le32(&entries[i + 4])};
    if (id < 0 || (!(e.name & kSubdirectoryBit) && e.name == static_cast<uint64_t>(id))) {
      *found = e;
      return true;
    }
  }
  return false;
}

bool ReadPeVersion(const TFile& file, uint32_t v[4]) {
  unsigned char dos[64];
  if (!file.Read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const uint64_t pe = Le32(dos + 0x3C);
  unsigned char coff[24];
  if (!file.Read(pe, coff, sizeof coff)) return false;
  if (coff[0] != 'P' || coff[1] != 'E' || coff[2] != 0 || coff[3] != 0) return false;
  const uint32_t sectionCount = Le16(coff + 4 + 2);
  const uint32_t optionalSize = Le16(coff + 4 + 16);
  const uint64_t optional = pe + 24;

  // The optional header: its magic decides where the data directories are.
  unsigned char magic[2];
  if (!file.Read(optional, magic, sizeof magic)) return false;
  uint64_t countField, directories;
  if (Le16(magic) == kPe32Magic) {
    countField = 92, directories = 96;
  } else if (Le16(magic) == kPe32PlusMagic) {
    countField = 108, directories = 112;
  } else {
    return false;
  }
  const uint64_t resourceEntry = directories + 8 * kResourceDirectoryIndex;
  if (optionalSize < resourceEntry + 8) return false;
  unsigned char field[8];
  if (!file.Read(optional + countField, field, 4)) return false;
  if (Le32(field) <= kResourceDirectoryIndex) return false;
  if (!file.Read(optional + resourceEntry, field, 8)) return false;
  const uint32_t resourceRva = Le32(field), resourceSize = Le32(field + 4);
  if (resourceRva == 0 || resourceSize == 0) return false;

  // The section table follows the optional header.
  if (sectionCount == 0 || sectionCount > kMaxPeSections) return false;
  const uint64_t table = optional + optionalSize;
  std::vector<unsigned char> raw(static_cast<size_t>(sectionCount) * kSectionHeaderSize);
  if (!file.Read(table, raw.data(), raw.size())) return false;
  std::vector<TPeSection> sections;
  for (size_t i = 0; i < raw.size(); i += kSectionHeaderSize) {
    const unsigned char* s = &raw[i];
    sections.push_back({Le32(s + 12), Le32(s + 8), Le32(s + 16), Le32(s + 20)});
  }

  // The resource area: from the directory's start to the end of its section's raw data, at
  // most the size the data directory gives.
  const TPeSection* section = FindSection(file, sections, resourceRva);
  if (section == nullptr) return false;
  const uint64_t areaStart =
      static_cast<uint64_t>(section->rawOffset) + (resourceRva - section->virtualAddress);
  uint64_t areaSize = section->rawSize - (resourceRva - section->virtualAddress);
  if (areaSize > resourceSize) areaSize = resourceSize;
  const TResourceArea area{file, areaStart, areaSize};

  // Type RT_VERSION, then the first name, then the first language: two subdirectories and a
  // data entry. Each step goes one level down, so the walk cannot loop.
  TResourceEntry type{}, name{}, language{};
  if (!FindResourceEntry(area, 0, kRtVersion, &type) || !(type.target & kSubdirectoryBit))
    return false;
  if (!FindResourceEntry(area, type.target & ~kSubdirectoryBit, -1, &name) ||
      !(name.target & kSubdirectoryBit))
    return false;
  if (!FindResourceEntry(area, name.target & ~kSubdirectoryBit, -1, &language) ||
      (language.target & kSubdirectoryBit))
    return false;
  unsigned char dataEntry[16];
  if (!area.Read(language.target, dataEntry, sizeof dataEntry)) return false;
  const uint32_t dataRva = Le32(dataEntry), dataSize = Le32(dataEntry + 4);

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 32 bits, then
  // the fixed block of wValueLength bytes.
  static constexpr char kKey[] = "VS_VERSION_INFO";
  constexpr size_t keyBytes = sizeof kKey * 2;  // UTF-16 with its terminating zero
  constexpr size_t fixedOffset = (6 + keyBytes + 3) & ~size_t{3};
  constexpr size_t needed = fixedOffset + kFixedFileInfoSize;
  if (dataSize < needed) return false;
  uint64_t dataOffset = 0;
  if (!RvaToOffset(file, sections, dataRva, needed, &dataOffset)) return false;
  unsigned char block[needed];
  if (!file.Read(dataOffset, block, needed)) return false;
  if (Le16(block) < needed || Le16(block + 2) < kFixedFileInfoSize) return false;
  for (size_t i = 0; i < sizeof kKey; ++i) {
    if (Le16(block + 6 + 2 * i) != static_cast<unsigned char>(kKey[i])) return false;
  }
  const unsigned char* fixed = block + fixedOffset;
  if (Le32(fixed) != kFixedFileInfoSignature) return false;
  const uint32_t ms = Le32(fixed + 8), ls = Le32(fixed + 12);
  v[0] = ms >> 16;
  v[1] = ms & 0xFFFF;
  v[2] = ls >> 16;
  v[3] = ls & 0xFFFF;
  return true;
}

}  // namespace

namespace {

bool ReadVersion(const TFile& file, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                 uint32_t* Build) {
  if (file.Size() == 0) return false;
  uint32_t v[4];
  bool found = false;
  TElfHeader header;
  if (ReadHeader(file, header)) {
    for (const TNoteArea& area : FindNoteAreas(file, header)) {
      if (FindVersionNote(file, header.dec, area, v)) {
        found = true;
        break;
      }
    }
  } else {
    found = ReadPeVersion(file, v);
  }
  if (!found) return false;
  if (Major) *Major = v[0];
  if (Minor) *Minor = v[1];
  if (Release) *Release = v[2];
  if (Build) *Build = v[3];
  return true;
}

}  // namespace

bool StampVersionOfBytes(std::string& Bytes, uint32_t Major, uint32_t Minor, uint32_t Release,
                         uint32_t Build) {
  uint64_t at = 0;
  uint32_t v[4];
  bool found = false;
  TDecoder dec;
  {
    const TFile file{std::string_view(Bytes)};
    TElfHeader header;
    if (!ReadHeader(file, header)) return false;
    dec = header.dec;
    for (const TNoteArea& area : FindNoteAreas(file, header))
      if ((found = FindVersionNote(file, header.dec, area, v, &at))) break;
  }
  if (!found || at + 16 > Bytes.size()) return false;
  const uint32_t parts[4] = {Major, Minor, Release, Build};
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b)
      Bytes[at + 4 * i + b] = static_cast<char>(
          (parts[i] >> (8 * (dec.big ? 3 - b : b))) & 0xFF);
  return true;
}

bool ReadFileVersion(const std::string& Path, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                     uint32_t* Build) {
  return ReadVersion(TFile(Path), Major, Minor, Release, Build);
}

bool ReadVersionOfBytes(std::string_view Bytes, uint32_t* Major, uint32_t* Minor,
                        uint32_t* Release, uint32_t* Build) {
  return ReadVersion(TFile(Bytes), Major, Minor, Release, Build);
}

bool ReadVersionOfHandle(FileHandle File, uint32_t* Major, uint32_t* Minor, uint32_t* Release,
                         uint32_t* Build) {
  return ReadVersion(TFile(File, false), Major, Minor, Release, Build);
}

bool ProgramFileVersion(uint32_t* Major, uint32_t* Minor, uint32_t* Release, uint32_t* Build) {
  return ReadFileVersion("/proc/self/exe", Major, Minor, Release, Build);
}

std::string ProgramVersionLine(std::string_view Program) {
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  ProgramFileVersion(&major, &minor, &release, &build);
  return std::string(Program) + " " + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(release) + "." + std::to_string(build);
}

bool IsNativeExecutable(std::string_view Bytes) {
  // e_ident (16 bytes), e_type (2), e_machine (2): the first 20 bytes of every ELF header.
  constexpr size_t kHead = 20;
  if (Bytes.size() < 64 || Bytes.compare(0, 4, "\x7f" "ELF") != 0) return false;
  std::array<unsigned char, kHead> self{};
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::read(fd, self.data(), self.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(kHead)) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(Bytes.data());
  // Class (4), byte order (5), machine (18..19) as the running program; type 2 or 3 (16..17).
  if (b[4] != self[4] || b[5] != self[5] || b[18] != self[18] || b[19] != self[19]) return false;
  const unsigned type = b[5] == 2 ? (b[16] << 8 | b[17]) : (b[17] << 8 | b[16]);
  return type == 2 || type == 3;
}

}  // namespace platform
