// The version note: ELF files of both classes and byte orders built byte by byte, the stamped
// test program itself, and truncated or hostile files that must answer false without reading
// past their end.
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

struct TElfOptions {
  bool is64 = true;
  bool big = false;
  bool segmentOnly = false;     // a PT_NOTE segment and no section headers
  bool otherNoteFirst = false;  // a "GNU" note before ours in the same area
  uint64_t align = 4;           // the area's alignment
  std::string owner = "Tervik";
  uint32_t type = 1;
  TVersion version = kVersion;
};

// A minimal ELF file: header, one note area, then the section table (null entry and the note
// section) or the program header table (one PT_NOTE), with the offsets tests poke at.
struct TElf {
  TElfOptions opt;
  std::vector<uint8_t> bytes;
  uint64_t areaOffset = 0, areaSize = 0, noteOffset = 0;  // our note inside the area
  uint64_t tableOffset = 0, entryOffset = 0;              // the note's table entry
  uint32_t entSize = 0;

  void Put(uint64_t at, uint64_t value, int size) {
    if (bytes.size() < at + size) bytes.resize(at + size);
    for (int i = 0; i < size; ++i)
      bytes[at + (opt.big ? size - 1 - i : i)] = static_cast<uint8_t>(value >> (8 * i));
  }
  void PutAddr(uint64_t at, uint64_t value) { Put(at, value, opt.is64 ? 8 : 4); }

  // Field offsets inside the note's table entry.
  uint64_t AreaOffsetField() const {
    if (opt.segmentOnly) return entryOffset + (opt.is64 ? 0x08 : 0x04);
    return entryOffset + (opt.is64 ? 0x18 : 0x10);
  }
  uint64_t AreaSizeField() const {
    if (opt.segmentOnly) return entryOffset + (opt.is64 ? 0x20 : 0x10);
    return entryOffset + (opt.is64 ? 0x20 : 0x14);
  }
  uint64_t TableOffsetField() const {
    if (opt.segmentOnly) return opt.is64 ? 0x20 : 0x1C;
    return opt.is64 ? 0x28 : 0x20;
  }
  uint64_t CountField() const {
    if (opt.segmentOnly) return opt.is64 ? 0x38 : 0x2C;
    return opt.is64 ? 0x3C : 0x30;
  }
  uint64_t EntSizeField() const { return CountField() - 2; }
};

uint64_t AlignUp(uint64_t v, uint64_t a) {
  return (v + a - 1) / a * a;
}

// Writes one note at `at`; answers the offset after it.
uint64_t PutNote(TElf& elf, uint64_t at, const std::string& owner, uint32_t type,
                 const std::vector<uint32_t>& desc) {
  const uint64_t namesz = owner.size() + 1;
  elf.Put(at, namesz, 4);
  elf.Put(at + 4, desc.size() * 4, 4);
  elf.Put(at + 8, type, 4);
  for (size_t i = 0; i < owner.size(); ++i) elf.Put(at + 12 + i, owner[i], 1);
  elf.Put(at + 12 + owner.size(), 0, 1);
  const uint64_t descAt = AlignUp(at + 12 + namesz, elf.opt.align);
  for (size_t i = 0; i < desc.size(); ++i) elf.Put(descAt + 4 * i, desc[i], 4);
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
  const uint8_t ident[] = {0x7f, 'E', 'L', 'F', uint8_t(is64 ? 2 : 1), uint8_t(opt.big ? 2 : 1), 1};
  for (size_t i = 0; i < sizeof ident; ++i) elf.bytes[i] = ident[i];
  elf.Put(0x10, 2, 2);   // e_type: executable
  elf.Put(0x12, 62, 2);  // e_machine (not examined)
  elf.Put(0x14, 1, 4);   // e_version

  // The note area.
  elf.areaOffset = 0x80;
  uint64_t at = elf.areaOffset;
  if (opt.otherNoteFirst) at = PutNote(elf, at, "GNU", 3, {1, 2, 3, 4, 5});
  elf.noteOffset = at;
  at = PutNote(elf, at, opt.owner, opt.type,
               {opt.version[0], opt.version[1], opt.version[2], opt.version[3]});
  elf.areaSize = at - elf.areaOffset;

  // The table after it.
  elf.tableOffset = AlignUp(at, 8);
  if (opt.segmentOnly) {
    elf.entSize = is64 ? 56 : 32;
    elf.entryOffset = elf.tableOffset;
    elf.Put(elf.entryOffset, 4, 4);  // PT_NOTE
    elf.PutAddr(elf.AreaOffsetField(), elf.areaOffset);
    elf.PutAddr(elf.AreaSizeField(), elf.areaSize);
    if (is64) {
      elf.Put(elf.entryOffset + 0x28, elf.areaSize, 8);  // p_memsz
      elf.Put(elf.entryOffset + 0x30, opt.align, 8);     // p_align
    } else {
      elf.Put(elf.entryOffset + 0x14, elf.areaSize, 4);
      elf.Put(elf.entryOffset + 0x1C, opt.align, 4);
    }
  } else {
    elf.entSize = is64 ? 64 : 40;
    elf.bytes.resize(elf.tableOffset + elf.entSize, 0);  // entry 0: the null section
    elf.entryOffset = elf.tableOffset + elf.entSize;
    elf.Put(elf.entryOffset + 4, 7, 4);  // SHT_NOTE
    elf.PutAddr(elf.AreaOffsetField(), elf.areaOffset);
    elf.PutAddr(elf.AreaSizeField(), elf.areaSize);
    elf.PutAddr(elf.entryOffset + (is64 ? 0x30 : 0x20), opt.align);  // sh_addralign
    elf.Put(elf.entryOffset + elf.entSize - 1, 0, 1);  // the entry reaches the file's end
  }
  elf.PutAddr(elf.TableOffsetField(), elf.tableOffset);
  elf.Put(elf.EntSizeField(), elf.entSize, 2);
  elf.Put(elf.CountField(), opt.segmentOnly ? 1 : 2, 2);
  elf.Put(is64 ? 0x34 : 0x28, headerSize, 2);  // e_ehsize
  return elf;
}

class FileVersionTest : public ::testing::Test {
 protected:
  std::string Write(const std::vector<uint8_t>& bytes, const std::string& name = "prog") {
    const fs::path path = dir_.Path() / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }
  // Reads the file; on success *version holds the numbers.
  bool Read(const std::vector<uint8_t>& bytes, TVersion* version = nullptr) {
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
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Read(BuildElf(c.opt).bytes));
  }
}

TEST_F(FileVersionTest, FailureLeavesTheOutputsAndFilesThatAreNotElfAnswerFalse) {
  uint32_t major = 11, minor = 12, release = 13, build = 14;
  EXPECT_FALSE(
      ReadFileVersion((dir_.Path() / "missing").string(), &major, &minor, &release, &build));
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
         e.Put(e.CountField(), 0, 2);
         e.PutAddr(e.tableOffset + (e.opt.is64 ? 0x20 : 0x14), huge);
       }},
      {"bad magic", [](TElf& e) { e.bytes[1] = 'X'; }},
      {"bad class", [](TElf& e) { e.bytes[4] = 3; }},
      {"bad byte order", [](TElf& e) { e.bytes[5] = 0; }},
  };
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
  elf.PutAddr(elf.tableOffset + 0x20, 2);  // entry 0's sh_size holds the count
  TVersion v{};
  ASSERT_TRUE(Read(elf.bytes, &v));
  EXPECT_EQ(v, kVersion);
}

// This test program is stamped by the build (tervik_stamp_version) with the project's version.
TEST(ProgramFileVersion, IsTheVersionTheBuildStamped) {
  const TVersion expected = {TERVIK_TEST_VERSION_MAJOR, TERVIK_TEST_VERSION_MINOR,
                             TERVIK_TEST_VERSION_RELEASE, TERVIK_TEST_VERSION_BUILD};
  TVersion own{}, read{};
  ASSERT_TRUE(platform::ProgramFileVersion(&own[0], &own[1], &own[2], &own[3]));
  EXPECT_EQ(own, expected);
  ASSERT_TRUE(
      ReadFileVersion(testsupport::SelfExecutable(), &read[0], &read[1], &read[2], &read[3]));
  EXPECT_EQ(read, expected);
}

}  // namespace
