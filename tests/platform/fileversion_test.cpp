// The version note: ELF files of both classes and byte orders built byte by byte, the stamped
// test program itself, and truncated or hostile files that must answer false without reading
// past their end. The version resource of PE files: PE32 and PE32+ files built byte by byte,
// files without one, and truncated or hostile ones.
#include "platform/fileversion.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::ReadFileVersion;
using TVersion = std::array<uint32_t, 4>;

// Numbers whose bytes differ, so a wrong byte order or a shifted read shows.
constexpr TVersion kVersion = {258, 7, 65539, 4000000000u};

// The defaults build an ELF64 little-endian file whose note sits in a section, has owner "Tervik"
// and type 1, and carries kVersion.
struct TElfOptions {
  bool is64 = true;
  bool big = false;
  bool segmentOnly = false;     // a PT_NOTE segment and no section headers
  bool otherNoteFirst = false;  // a "GNU" note before ours in the same area
  uint64_t align = 4;           // the area's alignment
  std::string owner = "Tervik";
  // Only type 1 under owner "Tervik" is read; type 2 is among the skipped cases.
  uint32_t type = 1;
  TVersion version = kVersion;
};

// A minimal ELF file: header, one note area, then the section table (null entry and the note
// section) or the program header table (one PT_NOTE), with the offsets tests poke at.
struct TElf {
  TElfOptions opt;
  std::vector<uint8_t> bytes;
  // Offsets of the note area, of our note within it, and of the table entry that points at the
  // area; the spoiling cases write through them.
  uint64_t areaOffset = 0, areaSize = 0, noteOffset = 0;  // our note inside the area
  uint64_t tableOffset = 0, entryOffset = 0;              // the note's table entry
  uint32_t entSize = 0;

  // Writes `size` bytes of value least significant first, mirroring their positions for
  // big-endian, and grows the file as needed. For example Put(0x10, 2, 2) gives 02 00
  // little-endian and 00 02 big-endian.
  void Put(uint64_t at, uint64_t value, int size) {
    if (bytes.size() < at + size) bytes.resize(at + size);
    for (int i = 0; i < size; ++i)
      bytes[at + (opt.big ? size - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
  }
  // Address-sized fields take 8 bytes in ELF64 and 4 in ELF32.
  void PutAddr(uint64_t at, uint64_t value) { Put(at, value, opt.is64 ? 8 : 4); }

  // Field offsets inside the note's table entry.
  uint64_t AreaOffsetField() const {
    // p_offset sits at 0x08 or 0x04 in a program header; sh_offset at 0x18 or 0x10 in a section
    // header.
    if (opt.segmentOnly) return entryOffset + (opt.is64 ? 0x08 : 0x04);
    return entryOffset + (opt.is64 ? 0x18 : 0x10);
  }
  uint64_t AreaSizeField() const {
    // p_filesz at 0x20 or 0x10; sh_size at 0x20 or 0x14.
    if (opt.segmentOnly) return entryOffset + (opt.is64 ? 0x20 : 0x10);
    return entryOffset + (opt.is64 ? 0x20 : 0x14);
  }
  uint64_t TableOffsetField() const {
    // e_phoff at 0x20 or 0x1C; e_shoff at 0x28 or 0x20.
    if (opt.segmentOnly) return opt.is64 ? 0x20 : 0x1C;
    return opt.is64 ? 0x28 : 0x20;
  }
  uint64_t CountField() const {
    // e_phnum at 0x38 or 0x2C; e_shnum at 0x3C or 0x30.
    if (opt.segmentOnly) return opt.is64 ? 0x38 : 0x2C;
    return opt.is64 ? 0x3C : 0x30;
  }
  // The entry-size field is the two bytes just before the count.
  uint64_t EntSizeField() const { return CountField() - 2; }
};

// Rounds v up to a multiple of a, which must not be 0: (13 + 3) / 4 * 4 = 16.
uint64_t AlignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

// Writes one note at `at`; answers the offset after it.
uint64_t PutNote(TElf& elf, uint64_t at, const std::string& owner, uint32_t type,
                 const std::vector<uint32_t>& desc) {
  // The name size counts the closing NUL, so "Tervik" gives 7.
  const uint64_t namesz = owner.size() + 1;
  elf.Put(at, namesz, 4);
  elf.Put(at + 4, desc.size() * 4, 4);
  elf.Put(at + 8, type, 4);
  for (size_t i = 0; i < owner.size(); ++i) elf.Put(at + 12 + i, owner[i], 1);
  elf.Put(at + 12 + owner.size(), 0, 1);
  // The descriptor starts aligned after the 12-byte header and the name. At 0x80 with "Tervik",
  // 0x93 rounds to 0x94 with alignment 4 and to 0x98 with 8.
  const uint64_t descAt = AlignUp(at + 12 + namesz, elf.opt.align);
  for (size_t i = 0; i < desc.size(); ++i) elf.Put(descAt + 4 * i, desc[i], 4);
  // The end is aligned too, so the next note would start on a boundary. The resize below keeps any
  // padding inside the file.
  const uint64_t end = AlignUp(descAt + 4 * desc.size(), elf.opt.align);
  if (elf.bytes.size() < end) elf.bytes.resize(end);
  return end;
}

TElf BuildElf(const TElfOptions& opt) {
  TElf elf;
  elf.opt = opt;
  const bool is64 = opt.is64;
  const uint64_t headerSize = is64 ? 64 : 52;
  elf.bytes.assign(headerSize, 0);
  // Magic, class (2 is 64-bit), data encoding (2 is big-endian) and ident version 1.
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', uint8_t(is64 ? 2 : 1), uint8_t(opt.big ? 2 : 1), 1};
  for (size_t i = 0; i < sizeof ident; ++i) elf.bytes[i] = ident[i];
  elf.Put(0x10, 2, 2);   // e_type: executable
  elf.Put(0x12, 62, 2);  // e_machine (not examined)
  elf.Put(0x14, 1, 4);   // e_version

  // The note area.
  elf.areaOffset = 0x80;
  // The area starts at 0x80, after the 64- or 52-byte header.
  uint64_t at = elf.areaOffset;
  // A foreign note with five words comes first, so our note starts at an offset the reader has to
  // compute.
  if (opt.otherNoteFirst) at = PutNote(elf, at, "GNU", 3, {1, 2, 3, 4, 5});
  elf.noteOffset = at;
  at = PutNote(elf, at, opt.owner, opt.type,
               {opt.version[0], opt.version[1], opt.version[2], opt.version[3]});
  // The area size covers every note in it.
  elf.areaSize = at - elf.areaOffset;

  // The table after it.
  elf.tableOffset = AlignUp(at, 8);
  if (opt.segmentOnly) {
    // Program header entries are 56 bytes in ELF64 and 32 in ELF32.
    elf.entSize = is64 ? 56 : 32;
    elf.entryOffset = elf.tableOffset;
    elf.Put(elf.entryOffset, 4, 4);  // PT_NOTE
    elf.PutAddr(elf.AreaOffsetField(), elf.areaOffset);
    elf.PutAddr(elf.AreaSizeField(), elf.areaSize);
    if (is64) {
      // p_filesz was written through AreaSizeField; p_memsz and p_align follow at their class's
      // offsets.
      elf.Put(elf.entryOffset + 0x28, elf.areaSize, 8);  // p_memsz
      elf.Put(elf.entryOffset + 0x30, opt.align, 8);     // p_align
    } else {
      elf.Put(elf.entryOffset + 0x14, elf.areaSize, 4);
      elf.Put(elf.entryOffset + 0x1C, opt.align, 4);
    }
  } else {
    // Section header entries are 64 or 40 bytes; the note's entry is the second one.
    elf.entSize = is64 ? 64 : 40;
    elf.bytes.resize(elf.tableOffset + elf.entSize, 0);  // entry 0: the null section
    elf.entryOffset = elf.tableOffset + elf.entSize;
    elf.Put(elf.entryOffset + 4, 7, 4);  // SHT_NOTE
    elf.PutAddr(elf.AreaOffsetField(), elf.areaOffset);
    elf.PutAddr(elf.AreaSizeField(), elf.areaSize);
    elf.PutAddr(elf.entryOffset + (is64 ? 0x30 : 0x20), opt.align);  // sh_addralign
    elf.Put(elf.entryOffset + elf.entSize - 1, 0, 1);  // the entry reaches the file's end
  }
  // The header fields that locate the table come last because the table's offset is known only
  // now.
  elf.PutAddr(elf.TableOffsetField(), elf.tableOffset);
  elf.Put(elf.EntSizeField(), elf.entSize, 2);
  // One program header, or the null section plus the note section.
  elf.Put(elf.CountField(), opt.segmentOnly ? 1 : 2, 2);
  elf.Put(is64 ? 0x34 : 0x28, headerSize, 2);  // e_ehsize
  return elf;
}

class FileVersionTest : public ::testing::Test {
 protected:
  // Every write replaces the same file "prog", so each call reads only the bytes just given.
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "prog") {
    const fs::path path = dir_.Path() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Reads the file; on success *version holds the numbers.
  bool Read(const std::vector<uint8_t>& bytes, TVersion* version = nullptr) {
    // v starts at zero and is handed back whether or not the read succeeded.
    TVersion v{};
    const bool ok = ReadFileVersion(Write(bytes), &v[0], &v[1], &v[2], &v[3]);
    if (version) *version = v;
    return ok;
  }
  testsupport::TempDir dir_;
};

TEST_F(FileVersionTest, ReadsTheNoteInEveryClassByteOrderAndPlace) {
  struct TCase {
    const char* name;
    TElfOptions opt;
  };
  const TCase cases[] = {
      {"ELF64 little-endian section", {.is64 = true, .big = false}},
      {"ELF64 big-endian section", {.is64 = true, .big = true}},
      {"ELF32 little-endian section", {.is64 = false, .big = false}},
      {"ELF32 big-endian section", {.is64 = false, .big = true}},
      {"ELF64 segment only", {.is64 = true, .segmentOnly = true}},
      {"ELF32 big-endian segment only", {.is64 = false, .big = true, .segmentOnly = true}},
      {"after another note", {.otherNoteFirst = true}},
      {"after another note, 8-aligned", {.otherNoteFirst = true, .align = 8}},
      {"ELF32 big-endian after another note", {.is64 = false, .big = true, .otherNoteFirst = true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVersion v{};
    // Each case builds a fresh file, so no case sees another's bytes.
    ASSERT_TRUE(Read(BuildElf(c.opt).bytes, &v));
    EXPECT_EQ(v, kVersion);
  }
}

TEST_F(FileVersionTest, NotesThatAreNotOursAreSkipped) {
  struct TCase {
    const char* name;
    TElfOptions opt;
  };
  const TCase cases[] = {
      {"another owner", {.owner = "Tervix"}},
      {"a longer owner", {.owner = "Tervik2"}},
      {"a shorter owner", {.owner = "Tervi"}},
      {"another type", {.type = 2}},
  };
  // The owner must match exactly, neither shorter nor longer, and the type must be 1.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Read(BuildElf(c.opt).bytes));
  }
}

TEST_F(FileVersionTest, FailureLeavesTheOutputsAndFilesThatAreNotElfAnswerFalse) {
  // The outputs start at 11 to 14 so the test can show that failed reads write none of them.
  uint32_t major = 11, minor = 12, release = 13, build = 14;
  EXPECT_FALSE(
      ReadFileVersion((dir_.Path() / "missing").string(), &major, &minor, &release, &build));
  // A directory, an empty file and a four-byte file that begins "MZ" must all fail.
  EXPECT_FALSE(ReadFileVersion(dir_.Path().string(), &major, &minor, &release, &build));
  EXPECT_FALSE(ReadFileVersion(Write({}), &major, &minor, &release, &build));
  EXPECT_FALSE(ReadFileVersion(Write({'M', 'Z', 0x90, 0}), &major, &minor, &release, &build));
  EXPECT_EQ((TVersion{major, minor, release, build}), (TVersion{11, 12, 13, 14}));
}

TEST_F(FileVersionTest, EveryTruncationAnswersFalse) {
  for (const TElfOptions& opt : {TElfOptions{.is64 = true}, TElfOptions{.is64 = false, .big = true},
                                 TElfOptions{.segmentOnly = true}}) {
    const std::vector<uint8_t> whole = BuildElf(opt).bytes;
    ASSERT_TRUE(Read(whole));
    // Every proper prefix must fail. The last byte of the note's table entry is the file's last
    // byte, so even dropping one byte cuts a field.
    for (size_t size = 0; size < whole.size(); ++size) {
      SCOPED_TRACE(size);
      EXPECT_FALSE(Read({whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)}));
    }
  }
}

TEST_F(FileVersionTest, HostileFieldsAnswerFalseWithoutReadingPastTheEnd) {
  struct TCase {
    const char* name;
    std::function<void(TElf&)> spoil;
  };
  const uint64_t huge = ~uint64_t{0};
  // Each case spoils one field of a sound file. The wrap cases put offsets near 2^64 so offset
  // plus size overflows: huge - 7 + 64 wraps to 56.
  const TCase cases[] = {
      {"area past the end", [](TElf& e) { e.PutAddr(e.AreaOffsetField(), e.bytes.size() + 16); }},
      {"area larger than the file", [&](TElf& e) { e.PutAddr(e.AreaSizeField(), huge - 15); }},
      {"area offset that wraps",
       [&](TElf& e) {
         e.PutAddr(e.AreaOffsetField(), huge - 7);
         e.PutAddr(e.AreaSizeField(), 64);
       }},
      {"area too small for a note", [](TElf& e) { e.PutAddr(e.AreaSizeField(), 11); }},
      {"area that cuts our descriptor",
       [](TElf& e) { e.PutAddr(e.AreaSizeField(), e.noteOffset - e.areaOffset + 12 + 8 + 15); }},
      {"name size beyond the area", [](TElf& e) { e.Put(e.noteOffset, 0xFFFFFFFF, 4); }},
      {"descriptor size beyond the area", [](TElf& e) { e.Put(e.noteOffset + 4, 0xFFFFFFFF, 4); }},
      {"descriptor of three numbers", [](TElf& e) { e.Put(e.noteOffset + 4, 12, 4); }},
      {"table past the end", [](TElf& e) { e.PutAddr(e.TableOffsetField(), e.bytes.size()); }},
      {"table offset that wraps", [&](TElf& e) { e.PutAddr(e.TableOffsetField(), huge - 63); }},
      {"entries beyond the end", [](TElf& e) { e.Put(e.CountField(), 0xFFFF, 2); }},
      {"entry size too small", [](TElf& e) { e.Put(e.EntSizeField(), 8, 2); }},
      {"entry size zero", [](TElf& e) { e.Put(e.EntSizeField(), 0, 2); }},
      {"no table", [](TElf& e) { e.PutAddr(e.TableOffsetField(), 0); }},
      {"extended section count beyond the end",
       [&](TElf& e) {
         // A section count of 0 sends the reader to entry 0's sh_size (0x20 or 0x14 into the
         // table) for the real count, which the next line makes all ones.
         e.Put(e.CountField(), 0, 2);
         e.PutAddr(e.tableOffset + (e.opt.is64 ? 0x20 : 0x14), huge);
       }},
      {"bad magic", [](TElf& e) { e.bytes[1] = 'X'; }},
      {"bad class", [](TElf& e) { e.bytes[4] = 3; }},
      {"bad byte order", [](TElf& e) { e.bytes[5] = 0; }},
  };
  // Every case runs on an ELF64 little-endian and an ELF32 big-endian file.
  for (const TElfOptions& opt :
       {TElfOptions{.is64 = true}, TElfOptions{.is64 = false, .big = true}}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (opt.is64 ? " (ELF64)" : " (ELF32 big-endian)"));
      TElf elf = BuildElf(opt);
      c.spoil(elf);
      EXPECT_FALSE(Read(elf.bytes));
    }
  }
}

TEST_F(FileVersionTest, ExtendedSectionCountIsFollowed) {
  TElf elf = BuildElf({});
  elf.Put(elf.CountField(), 0, 2);
  // With e_shnum 0, entry 0's size field supplies the count 2, and the note must still be found.
  elf.PutAddr(elf.tableOffset + 0x20, 2);  // entry 0's sh_size holds the count
  TVersion v{};
  ASSERT_TRUE(Read(elf.bytes, &v));
  EXPECT_EQ(v, kVersion);
}

// ---------------------------------------------------------------------------------------------
// PE files.

struct TPeOptions {
  bool plus = false;        // PE32+ instead of PE32
  bool resources = true;    // a resource section with a version resource
  bool namedFirst = false;  // the version's first name is a string, not an id
  TVersion version = {0x0102, 0x0304, 0x0506, 0x0708};
};

// A minimal PE file: DOS header, PE header, two sections (".text", then ".rsrc"), and in the
// resource section the tree root (an icon type, then RT_VERSION) / name / language / data entry
// / VS_VERSIONINFO. Offsets of the fields that tests spoil are kept.
struct TPe {
  std::vector<uint8_t> bytes;
  // pe is the PE header's offset; optional, countField, resourceField and sections are filled in
  // by BuildPe.
  uint64_t pe = 0x80, optional = 0, countField = 0, resourceField = 0, sections = 0;
  uint64_t rsrcSection = 0;                    // the .rsrc section header
  // 0x220 is also the file's starting size, which covers the headers and the section table.
  uint64_t rsrc = 0x220;                       // file offset of the resource section's raw data
  static constexpr uint32_t kRsrcSize = 0xE0;  // its raw size
  uint64_t root = 0, typeDir = 0, nameDir = 0, dataEntry = 0, block = 0;
  static constexpr uint32_t kRsrcRva = 0x2000;

  // PE fields are always little-endian.
  void Put(uint64_t at, uint64_t value, int size) {
    if (bytes.size() < at + size) bytes.resize(at + size);
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  // A resource directory with the given entries (name/id word, target word).
  void PutDirectory(uint64_t at, uint32_t named, uint32_t ids,
                    const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
    // The named-entry count is at +12 and the id-entry count at +14. Entries follow from +16, 8
    // bytes each, with named ones first.
    Put(at + 12, named, 2);
    Put(at + 14, ids, 2);
    for (size_t i = 0; i < entries.size(); ++i) {
      Put(at + 16 + 8 * i, entries[i].first, 4);
      Put(at + 20 + 8 * i, entries[i].second, 4);
    }
  }
};

TPe BuildPe(const TPeOptions& opt) {
  TPe pe;
  pe.bytes.assign(pe.rsrc, 0);
  pe.Put(0, 'M', 1);
  pe.Put(1, 'Z', 1);
  // e_lfanew at 0x3C points at the "PE" signature.
  pe.Put(0x3C, pe.pe, 4);
  for (int i = 0; i < 2; ++i) pe.Put(pe.pe + i, "PE"[i], 1);
  const uint64_t coff = pe.pe + 4;
  // The optional header is 224 bytes in PE32 and 240 in PE32+. The section table after it ends at
  // 0x1C8 or 0x1D8, before 0x220.
  const uint32_t optionalSize = opt.plus ? 240 : 224;
  pe.Put(coff, opt.plus ? 0x8664 : 0x14C, 2);  // machine (not examined)
  pe.Put(coff + 2, 2, 2);                      // sections
  pe.Put(coff + 16, optionalSize, 2);
  pe.optional = coff + 20;
  pe.Put(pe.optional, opt.plus ? 0x20B : 0x10B, 2);
  // NumberOfRvaAndSizes sits at 92 or 108.
  pe.countField = pe.optional + (opt.plus ? 108 : 92);
  pe.Put(pe.countField, 16, 4);
  // The data directories start at 96 or 112; the resource entry is index 2, 8 bytes each.
  pe.resourceField = pe.optional + (opt.plus ? 112 : 96) + 2 * 8;
  pe.sections = pe.optional + optionalSize;
  // .text: RVA 0x1000, raw data at 0x200; .rsrc: RVA 0x2000, raw data right after it.
  const char* names[] = {".text", ".rsrc"};
  const uint32_t sizes[] = {0x20, TPe::kRsrcSize}, rvas[] = {0x1000, TPe::kRsrcRva},
                 raws[] = {0x200, static_cast<uint32_t>(pe.rsrc)};
  for (int i = 0; i < 2; ++i) {
    const uint64_t s = pe.sections + 40 * i;
    for (int c = 0; names[i][c]; ++c) pe.Put(s + c, names[i][c], 1);
    pe.Put(s + 8, sizes[i], 4);   // virtual size
    pe.Put(s + 12, rvas[i], 4);   // virtual address
    pe.Put(s + 16, sizes[i], 4);  // raw size
    pe.Put(s + 20, raws[i], 4);   // raw offset
  }
  pe.rsrcSection = pe.sections + 40;
  // Without resources the resource directory entry stays zero.
  if (!opt.resources) return pe;

  // Offsets inside the resource section.
  pe.root = 0;
  // These offsets are relative to the start of the resource section.
  const uint32_t iconDir = 0x20, typeDir = 0x30, nameDir = 0x48, nameText = 0x60, dataEntry = 0x70,
                 block = 0x80;
  // The high bit marks an entry that leads to a subdirectory rather than to a data entry.
  constexpr uint32_t kDir = 0x80000000u;
  // The root holds an id 3 entry, then id 16 (RT_VERSION), so the reader must skip the first.
  pe.PutDirectory(pe.rsrc, 0, 2, {{3, kDir | iconDir}, {16, kDir | typeDir}});
  pe.PutDirectory(pe.rsrc + iconDir, 0, 0, {});
  if (opt.namedFirst) {
    // A named entry: the high bit in the name word points to a length-prefixed UTF-16 string at
    // nameText.
    pe.PutDirectory(pe.rsrc + typeDir, 1, 0, {{kDir | nameText, kDir | nameDir}});
    pe.Put(pe.rsrc + nameText, 1, 2);  // a name of one UTF-16 character
    pe.Put(pe.rsrc + nameText + 2, 'V', 2);
  } else {
    pe.PutDirectory(pe.rsrc + typeDir, 0, 1, {{1, kDir | nameDir}});
  }
  // Language 0x409 leads, with the high bit clear, to the data entry.
  pe.PutDirectory(pe.rsrc + nameDir, 0, 1, {{0x409, dataEntry}});

  // VS_VERSIONINFO with its fixed block; the product version differs from the file version.
  const uint64_t b = pe.rsrc + block;
  const std::string key = "VS_VERSION_INFO";
  // The key header is 6 bytes plus 16 UTF-16 units (15 letters and a NUL), 38 bytes, padded to 40.
  // The 52-byte fixed block follows, giving 92.
  const uint32_t fixed = 40, blockSize = fixed + 52;
  pe.Put(b, blockSize, 2);
  pe.Put(b + 2, 52, 2);
  for (size_t i = 0; i <= key.size(); ++i) pe.Put(b + 6 + 2 * i, i < key.size() ? key[i] : 0, 2);
  // The fixed block's signature, then its structure version.
  pe.Put(b + fixed, 0xFEEF04BD, 4);
  pe.Put(b + fixed + 4, 0x00010000, 4);
  // The high word holds the first part: {0x0102, 0x0304, 0x0506, 0x0708} gives 0x01020304 and
  // 0x05060708.
  pe.Put(b + fixed + 8, opt.version[0] << 16 | opt.version[1], 4);
  pe.Put(b + fixed + 12, opt.version[2] << 16 | opt.version[3], 4);
  pe.Put(b + fixed + 16, 0x00090009, 4);
  pe.Put(b + fixed + 20, 0x00090009, 4);
  // The data entry holds the block's RVA, 0x2000 + 0x80, and its 92-byte size.
  pe.Put(pe.rsrc + dataEntry, TPe::kRsrcRva + block, 4);
  pe.Put(pe.rsrc + dataEntry + 4, blockSize, 4);
  // The file is padded to 0x220 + 0xE0 = 0x300, the full raw size that the section table promises.
  pe.bytes.resize(pe.rsrc + TPe::kRsrcSize, 0);  // the section's whole raw data
  pe.Put(pe.resourceField, TPe::kRsrcRva, 4);
  pe.Put(pe.resourceField + 4, TPe::kRsrcSize, 4);
  pe.typeDir = pe.rsrc + typeDir;
  pe.nameDir = pe.rsrc + nameDir;
  pe.dataEntry = pe.rsrc + dataEntry;
  pe.block = b;
  return pe;
}

TEST_F(FileVersionTest, ReadsTheFixedVersionOfPeFiles) {
  struct TCase {
    const char* name;
    TPeOptions opt;
  };
  const TCase cases[] = {
      {"PE32", {}},
      {"PE32+", {.plus = true}},
      {"PE32 with a named version resource", {.namedFirst = true}},
      {"PE32+ with a named version resource", {.plus = true, .namedFirst = true}},
      {"PE32+ with the largest parts", {.plus = true, .version = {0xFFFF, 0, 0xFFFF, 1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TVersion v{};
    ASSERT_TRUE(Read(BuildPe(c.opt).bytes, &v));
    EXPECT_EQ(v, c.opt.version);
  }
}

TEST_F(FileVersionTest, PeFilesWithoutAVersionResourceAnswerFalse) {
  uint32_t major = 11, minor = 12, release = 13, build = 14;
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    EXPECT_FALSE(ReadFileVersion(Write(BuildPe({.plus = plus, .resources = false}).bytes), &major,
                                 &minor, &release, &build));
    // Resources, but none of the version type.
    TPe pe = BuildPe({.plus = plus});
    // The second root entry's id word goes from 16 to 17, so no entry is of the version type.
    pe.Put(pe.rsrc + 16 + 8, 17, 4);
    EXPECT_FALSE(ReadFileVersion(Write(pe.bytes), &major, &minor, &release, &build));
  }
  EXPECT_EQ((TVersion{major, minor, release, build}), (TVersion{11, 12, 13, 14}));
}

TEST_F(FileVersionTest, EveryPeTruncationAnswersFalse) {
  for (bool plus : {false, true}) {
    const std::vector<uint8_t> whole = BuildPe({.plus = plus}).bytes;
    ASSERT_TRUE(Read(whole));
    // Every third size, and each of the last bytes (a cut in the padding after the version
    // block: the section table promises more).
    for (size_t size = 0; size < whole.size(); size += size + 16 < whole.size() ? 3 : 1) {
      SCOPED_TRACE(size);
      EXPECT_FALSE(Read({whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)}));
    }
  }
}

TEST_F(FileVersionTest, HostilePeFieldsAnswerFalse) {
  struct TCase {
    const char* name;
    std::function<void(TPe&)> spoil;
  };
  // The spoiled fields: pe + 4 + 2 is the section count, pe + 4 + 16 the optional header size,
  // rsrcSection + 16 and + 20 the raw size and raw offset. rsrc + 16 + 12 is the root's second
  // target word, and block + 40 the fixed block's signature.
  const TCase cases[] = {
      {"PE header past the end", [](TPe& p) { p.Put(0x3C, p.bytes.size(), 4); }},
      {"PE header offset at the top", [](TPe& p) { p.Put(0x3C, 0xFFFFFFFF, 4); }},
      {"bad PE signature", [](TPe& p) { p.Put(p.pe + 2, 'X', 1); }},
      {"bad optional header magic", [](TPe& p) { p.Put(p.optional, 0x107, 2); }},
      {"optional header too short for the resource entry",
       [](TPe& p) { p.Put(p.pe + 4 + 16, 96, 2); }},
      {"too few data directories", [](TPe& p) { p.Put(p.countField, 2, 4); }},
      {"no sections", [](TPe& p) { p.Put(p.pe + 4 + 2, 0, 2); }},
      {"sections beyond the end", [](TPe& p) { p.Put(p.pe + 4 + 2, 0xFFFF, 2); }},
      {"resource directory outside every section",
       [](TPe& p) { p.Put(p.resourceField, 0x9000, 4); }},
      {"resource directory of size 0", [](TPe& p) { p.Put(p.resourceField + 4, 0, 4); }},
      {"resource directory size that cuts the tree",
       [](TPe& p) { p.Put(p.resourceField + 4, 0x40, 4); }},
      {"raw data past the end", [](TPe& p) { p.Put(p.rsrcSection + 20, 0x10000, 4); }},
      {"raw data size larger than the file",
       [](TPe& p) {
         p.Put(p.rsrcSection + 16, 0xFFFFFFFF, 4);
         p.Put(p.resourceField + 4, 0xFFFFFFFF, 4);
         // The file ends 20 bytes into the version block, while both sizes claim almost 4 GiB.
         p.bytes.resize(p.block + 20);
       }},
      {"raw data offset that wraps", [](TPe& p) { p.Put(p.rsrcSection + 20, 0xFFFFFFF0, 4); }},
      {"type entries beyond the area", [](TPe& p) { p.Put(p.rsrc + 14, 0xFFFF, 2); }},
      {"type directory beyond the area", [](TPe& p) { p.Put(p.rsrc + 16 + 12, 0xFFFFFFFF, 4); }},
      {"type entry that is no directory", [](TPe& p) { p.Put(p.rsrc + 16 + 12, 0x30, 4); }},
      {"empty name directory", [](TPe& p) { p.Put(p.typeDir + 14, 0, 2); }},
      {"language level that loops back to the root",
       [](TPe& p) { p.Put(p.nameDir + 16 + 4, 0x80000000u, 4); }},
      {"data entry beyond the area", [](TPe& p) { p.Put(p.nameDir + 16 + 4, 0x7FFFFFF0, 4); }},
      {"data outside every section", [](TPe& p) { p.Put(p.dataEntry, 0x7000, 4); }},
      {"data that runs off its section",
       [](TPe& p) { p.Put(p.dataEntry, TPe::kRsrcRva + TPe::kRsrcSize - 0x40, 4); }},
      {"data too small for the fixed block", [](TPe& p) { p.Put(p.dataEntry + 4, 60, 4); }},
      {"block length too small", [](TPe& p) { p.Put(p.block, 40, 2); }},
      {"fixed block shorter than its structure", [](TPe& p) { p.Put(p.block + 2, 48, 2); }},
      {"another key", [](TPe& p) { p.Put(p.block + 6, 'W', 2); }},
      {"bad signature", [](TPe& p) { p.Put(p.block + 40, 0xFEEF04BC, 4); }},
  };
  // Every case runs on a PE32 and a PE32+ file.
  for (bool plus : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (plus ? " (PE32+)" : " (PE32)"));
      TPe pe = BuildPe({.plus = plus});
      c.spoil(pe);
      EXPECT_FALSE(Read(pe.bytes));
    }
  }
}

// This test program is stamped by the build (tervik_stamp_version) with the project's version.
TEST(ProgramFileVersion, IsTheVersionTheBuildStamped) {
  const TVersion expected = {TERVIK_TEST_VERSION_MAJOR, TERVIK_TEST_VERSION_MINOR,
                             TERVIK_TEST_VERSION_RELEASE, TERVIK_TEST_VERSION_BUILD};
  TVersion own{}, read{};
  // The version the program reports for itself must match both the build's numbers and a read of
  // its own executable's file.
  ASSERT_TRUE(platform::ProgramFileVersion(&own[0], &own[1], &own[2], &own[3]));
  EXPECT_EQ(own, expected);
  ASSERT_TRUE(
      ReadFileVersion(testsupport::SelfExecutable(), &read[0], &read[1], &read[2], &read[3]));
  EXPECT_EQ(read, expected);
}

}  // namespace
