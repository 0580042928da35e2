// Hostile and damaged containers: every truncation, links that do not lead forward, sizes
// larger than the file, bad zlib data. Each ends with the container's codes, never a crash, a
// hang or an allocation beyond the file.
#include <gtest/gtest.h>

#include <set>

#include "helpers.h"
#include "persistence/codec.h"

namespace {

using namespace ptest;

// Opens the given bytes read-only and records only whether Open succeeded; the codes are checked
// afterwards through GetErrorCode, Damaged and ScanFailure. The stream is declared first, so it is
// built before Open runs and destroyed after the container that reads it.
struct TOpened {
  TXOwn<TMemoryStream> stream;
  TXOwn<TXQStream> c = New<TXQStream>();
  bool ok = false;
  explicit TOpened(const std::string& bytes) : stream(MemoryOf(bytes)) {
    ok = c->Open(xofRead, stream.get());
  }
};

// A header block from explicit table slots and data.
std::string HeaderBlock(int32_t groupId, const std::vector<std::string>& slots,
                        const std::string& data, int entryCount = -1) {
  // The table is the slots joined as given, so a test can hand in slots whose CRC or size fields
  // do not match the data that follows.
  std::string table;
  for (const std::string& s : slots) table += s;
  // The default of -1 announces exactly as many entries as there are slots; any other value lets
  // the record claim a count the table does not hold, e.g. 65535 entries over a single 16-byte
  // slot.
  uint16_t count = static_cast<uint16_t>(entryCount < 0 ? slots.size() : entryCount);
  // Header kind 3, with the TableCrc taken over the table bytes, then the table, then the entry
  // data straight after it.
  return HeaderRecord(Crc(table), groupId, 3, count) + table + data;
}

// Every prefix length from 0 up to the whole file is opened, and each length falls into exactly
// one of four expected outcomes.
TEST(ContainerHostileTest, EveryTruncationEndsWithTheRightCodes) {
  TRawContainer raw;
  raw.AddGroup(1, "G", "group data");
  raw.AddHeader(1, 3, {{-3, TextPayload(300)}, {2, "stored"}});
  raw.AddHeader(1, 4, {{-1, "x"}});
  const std::string full = raw.Finished();
  // Cut points between blocks: each link offset, the end of the last block (the end marker is the
  // final 16 bytes) and 107, where the file header ends.
  std::set<size_t> boundaries(raw.links.begin(), raw.links.end());
  boundaries.insert(full.size() - 16);  // where the last block ends
  boundaries.insert(107);
  for (size_t len = 0; len <= full.size(); ++len) {
    SCOPED_TRACE("length " + std::to_string(len));
    TOpened o(full.substr(0, len));
    // Shorter than the 107-byte file header: the open fails with a read error, but the container
    // is not marked damaged.
    if (len < 107) {
      EXPECT_FALSE(o.ok);
      EXPECT_FALSE(o.c->Damaged());
      EXPECT_EQ(GetErrorCode(), XErr::Read);
    } else if (len == full.size()) {
      EXPECT_TRUE(o.ok);
      EXPECT_TRUE(o.c->Complete());
      EXPECT_EQ(GetErrorCode(), 0);
    } else if (boundaries.count(len)) {
      // Cut between blocks: every whole block is there, only the end marker is missing.
      ASSERT_TRUE(o.ok);
      EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
      EXPECT_FALSE(o.c->Complete());
      EXPECT_FALSE(o.c->Damaged());
      size_t whole = 0;
      // A cut at a link offset keeps exactly the blocks whose links start before it; at 107 no
      // link precedes the cut, so the chain is empty.
      for (size_t link : raw.links) whole += link < len ? 1 : 0;
      EXPECT_EQ(o.c->Chain().size(), whole);
      // Group blocks give a null cast and are skipped; every entry of each surviving header block
      // must still read.
      for (TXRObject* b : o.c->Chain()) {
        auto* h = dynamic_cast<TXRHeaderObject*>(b);
        for (int i = 0; h && i < h->EntryCount(); ++i) {
          TXOwn<TNullStream> sink = New<TNullStream>();
          EXPECT_TRUE(o.c->ReadEntry(h, i, sink.get()));
        }
      }
    } else {
      // A cut inside a block: the scan records a read failure and marks the container damaged,
      // while the overall code stays NoEndMarker.
      EXPECT_FALSE(o.ok);
      EXPECT_TRUE(o.c->Damaged());
      EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
      EXPECT_EQ(o.c->ScanFailure().Code, XErr::Read);
    }
  }
}

TEST(ContainerHostileTest, LinksThatDoNotLeadForwardStopTheScan) {
  TRawContainer raw;
  raw.AddGroup(1, "G");
  raw.AddHeader(1, 3, {{-1, "one"}});
  raw.AddHeader(1, 3, {{-1, "two"}});
  const std::string full = raw.Finished();
  // Offsets of the three links, in file order: before the group, before the first header and
  // before the second header.
  const uint64_t l0 = raw.links[0], l1 = raw.links[1], l2 = raw.links[2];
  struct TCase {
    const char* name;
    uint64_t link;
    uint64_t next;
    int32_t code;  // ScanFailure().Code; 0: the scan merely stops
  };
  // By these expectations, a target at or before the link's own block, or too close to hold a
  // record prefix, gives 41; a target beyond the bytes that exist gives 44; zero only ends the
  // scan.
  const TCase cases[] = {
      {"to itself", l1, l1, 41},
      {"back to the first link (a loop)", l2, l0, 41},
      {"back to the previous link (a loop)", l2, l1, 41},
      {"back into the file header", l1, 10, 41},
      {"to its own block start", l1, l1 + 16, 41},
      {"a block shorter than its prefix", l1, l1 + 16 + 7, 41},
      {"a block of only the prefix", l1, l1 + 16 + 8, 44},
      {"one past the end", l2, full.size() + 1, 44},
      {"far past the end", l0, uint64_t{1} << 62, 44},
      {"the largest offset", l0, UINT64_MAX, 44},
      {"a negative offset as signed", l0, uint64_t{1} << 63, 44},
      {"zero", l1, 0, 0},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::string bytes = full;
    SetLinkNext(bytes, t.link, t.next);
    TOpened o(bytes);
    // No case reaches the end marker, so the overall code is NoEndMarker even when the scan stops
    // cleanly.
    EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
    if (t.code == 0) {
      EXPECT_TRUE(o.ok);
      EXPECT_FALSE(o.c->Damaged());
      // A zero next offset ends the chain without damage, and the container's end is the offset of
      // that link.
      EXPECT_EQ(o.c->EndOffset(), static_cast<int64_t>(t.link));
    } else {
      EXPECT_FALSE(o.ok);
      EXPECT_TRUE(o.c->Damaged());
      EXPECT_EQ(o.c->ScanFailure().Code, t.code);
      // The failure is reported at the link whose target was rejected, not at the target.
      EXPECT_EQ(o.c->ScanFailure().Offset, static_cast<int64_t>(t.link));
    }
  }
}

TEST(ContainerHostileTest, SizesLargerThanTheFileAreErrorsNotAllocations) {
  const std::string a = TextPayload(100, 1), b = "stored bytes", c = TextPayload(50, 2);
  const std::string za = Zlib(a), zc = Zlib(c);
  struct TCase {
    const char* name;
    uint64_t middleSize;  // StoredSize claimed by the middle entry
  };
  // The first size is one byte more than all the bytes from the middle entry to the block's end (b
  // plus the compressed c).
  const TCase cases[] = {
      {"one byte more than its block", b.size() + zc.size() + 1},
      {"larger than the file", 1u << 30},
      {"2^63", uint64_t{1} << 63},
      {"the largest size", UINT64_MAX},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TRawContainer raw;
    raw.AddGroup(1, "G");
    // Three entries back to back: a compressed (negative id), b stored (id 5) and c compressed,
    // the middle one claiming t.middleSize.
    raw.AddBlock(HeaderBlock(1,
                             {ResRec(Crc(a), -1, za.size()), ResRec(Crc(b), 5, t.middleSize),
                              ResRec(Crc(c), -2, zc.size())},
                             za + b + zc));
    TOpened o(raw.Finished());
    ASSERT_TRUE(o.ok);  // sizes are checked when an entry is read
    EXPECT_EQ(Entry(o.c.get(), "G", 0, 0), a);
    // The helper reports a failed read as "error" and the code; 44 is the size beyond the block.
    EXPECT_EQ(Entry(o.c.get(), "G", 0, 1), "error 44");
    EXPECT_EQ(Entry(o.c.get(), "G", 0, 2), "error 44");  // placed after the impossible one
  }
}

TEST(ContainerHostileTest, TablesAndGroupDataLargerThanTheirBlockFailTheScan) {
  struct TCase {
    const char* name;
    std::string block;
    int32_t code;
  };
  // One slot for a stored entry with id 1 and size 1, matching the single data byte "x".
  const std::string table = ResRec(Crc("x"), 1, 1);
  const TCase cases[] = {
      {"65535 entries announced, one there", HeaderBlock(1, {table}, "x", 65535), 44},
      {"two entries announced, one there", HeaderBlock(1, {table}, "x", 2), 44},
      {"table CRC mismatch", HeaderRecord(Crc(table) ^ 1, 1, 3, 1) + table + "x", 41},
      {"group data size beyond the block", GroupRecord(0, 1, "G", uint64_t{1} << 62), 44},
      {"group data size 2^64-1", GroupRecord(0, 1, "G", UINT64_MAX), 44},
      {"group data one byte beyond the block",
       GroupRecord(Crc("abc"), 1, "G", Zlib("abc").size() + 1) + Zlib("abc"), 44},
      {"group record cut by its link", GroupRecord(0, 1, "G", 0).substr(0, 60), 44},
      {"header record cut by its link", HeaderRecord(0, 1, 3, 0).substr(0, 20), 44},
      {"group data that is no zlib stream", GroupRecord(Crc("abc"), 1, "G", 10) + "0123456789", 41},
      {"group data cut inside the zlib stream",
       GroupRecord(Crc(TextPayload(500)), 1, "G", 20) + Zlib(TextPayload(500)).substr(0, 20), 41},
      {"group data CRC mismatch", GroupRecord(Crc("abd"), 1, "G", Zlib("abc").size()) + Zlib("abc"),
       41},
      {"group without data but with a CRC", GroupRecord(5, 1, "G", 0), 41},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TRawContainer raw;
    // A valid first group fills links[0], so each case's block always sits behind links[1].
    raw.AddGroup(7, "First");
    raw.AddBlock(t.block);
    TOpened o(raw.Finished());
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.c->Damaged());
    EXPECT_EQ(o.c->ScanFailure().Code, t.code);
    // Every failure is reported at the link preceding the bad block.
    EXPECT_EQ(o.c->ScanFailure().Offset, static_cast<int64_t>(raw.links[1]));
    EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
  }
}

TEST(ContainerHostileTest, ANameOrTitleLengthBeyond50IsRefused) {
  {
    std::string record = GroupRecord(0, 1, "G", 0);
    // Byte 16 is the name-length byte, after signature, record CRC, DataCrc and GroupId; 51 is one
    // above the limit.
    record[16] = 51;
    record.replace(4, 4, std::string(4, '\0'));
    // The record CRC is recomputed over the edited body, so the only fault left is the length
    // itself, which the scan reports as CrcMismatch.
    std::string body = record.substr(8);
    std::string fixed = record.substr(0, 4);
    Put32(fixed, Crc(body));
    TRawContainer raw;
    raw.AddBlock(fixed + body);
    TOpened o(raw.Finished());
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.c->ScanFailure().Code, XErr::CrcMismatch);
  }
  {
    std::string bytes = TRawContainer().Finished();
    // Byte 32 is the Title length, after signature, CRC and the six 32-bit identity fields; the
    // CRC over bytes 8..82 is rewritten to match the edit.
    bytes[32] = 60;
    Set32(bytes, 4, Crc(std::string_view(bytes).substr(8, 75)));
    TOpened o(bytes);
    EXPECT_FALSE(o.ok);
    // The file header itself is refused, so Open fails before any block is scanned.
    EXPECT_EQ(GetErrorCode(), XErr::CrcMismatch);
  }
}

TEST(ContainerHostileTest, BadEntryDataFailsOnlyThatEntry) {
  const std::string good = TextPayload(2000, 5);
  const std::string zgood = Zlib(good);
  std::string dictionary = zgood;
  dictionary[1] = static_cast<char>(0xBB);  // FDICT set, header check kept valid: 0x78BB % 31 == 0
  struct TCase {
    const char* name;
    int32_t id;
    uint32_t crc;
    std::string stored;
    bool ok;
  };
  const TCase cases[] = {
      {"no zlib stream", -1, Crc(good), "this is not zlib data at all", false},
      {"zlib stream cut short", -1, Crc(good), zgood.substr(0, zgood.size() / 2), false},
      {"zlib stream without its checksum", -1, Crc(good), zgood.substr(0, zgood.size() - 4), false},
      {"a preset dictionary", -1, Crc(good), dictionary, false},
      {"empty stored bytes for a compressed entry", -1, Crc(good), "", false},
      {"CRC of other bytes", -1, Crc(good) ^ 0x100, zgood, false},
      {"stored entry with a wrong CRC", 3, Crc(good) ^ 1, good, false},
      {"bytes after the zlib stream are ignored", -1, Crc(good), zgood + "tail", true},
      {"an empty stored entry", 3, 0, "", true},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TRawContainer raw;
    raw.AddGroup(1, "G");
    // Only the middle entry varies; the entries before and after it must read unchanged whatever
    // happens to it.
    raw.AddBlock(HeaderBlock(1,
                             {ResRec(Crc("before"), 1, 6), ResRec(t.crc, t.id, t.stored.size()),
                              ResRec(Crc("after"), 2, 5)},
                             "before" + t.stored + "after"));
    TOpened o(raw.Finished());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(Entry(o.c.get(), "G", 0, 0), "before");
    std::string middle = Entry(o.c.get(), "G", 0, 1);
    // A compressed middle entry must inflate to good, while a stored one comes back as its bytes
    // unchanged.
    if (t.ok)
      EXPECT_EQ(middle, t.id < 0 ? good : t.stored);
    else
      EXPECT_EQ(middle, "error 41");
    EXPECT_EQ(Entry(o.c.get(), "G", 0, 2), "after");
  }
}

TEST(ContainerHostileTest, InflationStopsAtItsBound) {
  // Four MiB of zeros compress to a tiny stream, so a small input can demand a large output.
  const std::string zeros(4 * 1024 * 1024, '\0');
  TXOwn<TMemoryStream> source = MemoryOf(Zlib(zeros));
  struct TCase {
    int64_t max;
    xcodec::TZResult result;
  };
  // A bound one byte below the inflated size is already too large; only a bound equal to it
  // succeeds.
  const TCase cases[] = {{1024, xcodec::TZResult::TooLarge},
                         {static_cast<int64_t>(zeros.size()) - 1, xcodec::TZResult::TooLarge},
                         {static_cast<int64_t>(zeros.size()), xcodec::TZResult::Ok}};
  for (const TCase& t : cases) {
    // Each call consumes the source, so it is rewound before every case.
    source->SetPosition(0);
    TXOwn<TMemoryStream> out = New<TMemoryStream>();
    EXPECT_EQ(
        xcodec::Inflate(source.get(), source->Size(), out.get(), t.max, nullptr, nullptr, nullptr),
        t.result)
        << t.max;
    // Even when inflation stops with TooLarge, no more than the bound is written.
    EXPECT_LE(out->Size(), t.max);
  }
  // A container entry may yield at most kMaxInflateRatio times its stored size.
  EXPECT_LE(static_cast<int64_t>(zeros.size()),
            source->Size() * xcodec::kMaxInflateRatio + xcodec::kInflateAllowance);
}

}  // namespace
