// The container: writing, reading, the open flags, damage to single bytes, appending, packing,
// start offsets, files and share modes, progress.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "support/sandbox.h"

namespace {

using namespace ptest;

// Pairs an entry id with the payload written under it. The sign of the id decides how the entry is
// stored: negative ids are zlib-compressed and non-negative ids are stored as they are, as
// EntryIdDecidesBetweenStoredAndCompressed checks.
struct TSampleEntry {
  int32_t id;
  std::string bytes;
};

// Two groups; "Language" has one header with a compressed, a compressed and a stored entry,
// "Extra" has data and one header with one entry.
struct TSample {
  // The ids -3 and -6 are negative, so those two are compressed; id 4 is stored. The stored entry
  // uses random bytes while the compressed ones use text. Tests index this vector by entry
  // position, so its order must match the write order.
  std::vector<TSampleEntry> language = {
      {-3, TextPayload(900, 1)}, {-6, TextPayload(400, 2)}, {4, RandomPayload(300)}};
  std::string extraData = TextPayload(200, 3);
  std::string extraEntry = "hello";
  // Holds the whole container image built by the constructor. Damage tests copy it and change
  // single bytes, so it must never be changed in place.
  std::string bytes;

  // Fatal ASSERT macros cannot be used in a constructor, so each step is checked with EXPECT and
  // construction goes on after a failure. The order matters: the group must exist before
  // BeginHeader, and exactly the declared number of WriteEntry calls must come before EndHeader.
  // The result is a 107-byte file header followed by four blocks, with a link before each block
  // and an end marker after the last.
  TSample() {
    TXOwn<TMemoryStream> mem = New<TMemoryStream>();
    TXOwn<TXQStream> c = New<TXQStream>();
    // Kind 100, Project 111 and ProjectVersion 510 are read back by the first test. The final
    // false means MatchesIdentity compares the short form.
    c->SetIdentity({100, 111, 510, 0, 0, "Language", false});
    EXPECT_TRUE(c->Open(xofCreate | xofRead | xofWrite, mem.get()));
    EXPECT_TRUE(c->AddGroup("Language"));
    // The last argument is the entry count: EndHeader fails unless exactly three entries were
    // written, as HeaderEntryCountIsEnforced shows.
    EXPECT_TRUE(c->BeginHeader("Language", 3, 3));
    for (const auto& e : language) EXPECT_TRUE(c->WriteEntry(e.id, e.bytes));
    EXPECT_TRUE(c->EndHeader());
    TXOwn<TMemoryStream> data = MemoryOf(extraData);
    // Passing a stream gives the group data blocks of its own; they read back through
    // Groups()->Items(1)->Data.
    EXPECT_TRUE(c->AddGroup("Extra", data.get()));
    EXPECT_TRUE(c->BeginHeader("Extra", 4, 1));
    EXPECT_TRUE(c->WriteEntry(-1, extraEntry));
    EXPECT_TRUE(c->EndHeader());
    c->Close();
    // The snapshot is taken after Close, so it includes everything the container wrote to mem.
    bytes = BytesOf(mem.get());
  }
};

// Opens a fresh TXQStream over a memory copy of the given bytes and keeps Open's result in ok
// instead of asserting, so tests can check opens that are expected to fail. The stream is declared
// before c, so it is destroyed after the container that reads from it.
struct TOpened {
  TXOwn<TMemoryStream> stream;
  TXOwn<TXQStream> c = New<TXQStream>();
  bool ok = false;
  // The default is read-only. Tests that append pass xofRead | xofWrite and then compare
  // BytesOf(stream) with the original image.
  explicit TOpened(const std::string& bytes, uint32_t flags = xofRead) : stream(MemoryOf(bytes)) {
    ok = c->Open(flags, stream.get());
  }
};

// ---------------------------------------------------------------------------------------------
// Writing and reading

TEST(ContainerTest, WrittenContainerReadsBackWithItsIdentityAndBlocks) {
  TSample s;
  TOpened o(s.bytes);
  ASSERT_TRUE(o.ok);
  // A successful open leaves the error code at 0, so a stale code from an earlier test cannot pass
  // here.
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_TRUE(o.c->Complete());
  EXPECT_FALSE(o.c->Damaged());
  EXPECT_EQ(o.c->Kind, 100u);
  EXPECT_EQ(o.c->Project, 111u);
  EXPECT_EQ(o.c->ProjectVersion, 510u);
  EXPECT_EQ(o.c->Title, "Language");
  ASSERT_EQ(o.c->Groups()->Count(), 2);
  // Group numbers start at 1 and follow the order of AddGroup calls.
  EXPECT_EQ(o.c->Groups()->Items(0)->GroupId, 1);
  EXPECT_EQ(o.c->Groups()->Items(1)->GroupId, 2);
  EXPECT_EQ(o.c->Groups()->Items(1)->Data->ToString(), s.extraData);
  // Four blocks: the Language group record, its header, the Extra group record and its header.
  ASSERT_EQ(o.c->Chain().size(), 4u);
  for (size_t i = 0; i < s.language.size(); ++i)
    EXPECT_EQ(Entry(o.c.get(), "Language", 0, static_cast<int>(i)), s.language[i].bytes) << i;
  EXPECT_EQ(Entry(o.c.get(), "Extra", 0, 0), s.extraEntry);
  // EndOffset is where the 16-byte end marker starts. For a complete image this is the size minus
  // 16, and the next write goes there.
  EXPECT_EQ(o.c->EndOffset(), static_cast<int64_t>(s.bytes.size()) - 16);
}

// Walks boundary ids on both sides of zero, including INT32_MIN and INT32_MAX. Each case writes
// one 5000-byte text entry and inspects the raw stored bytes directly.
TEST(ContainerTest, EntryIdDecidesBetweenStoredAndCompressed) {
  struct TCase {
    int32_t id;
    bool compressed;
  };
  const TCase cases[] = {{0, false}, {1, false}, {1000, false}, {INT32_MAX, false},
                         {-1, true}, {-2, true}, {-1001, true}, {INT32_MIN, true}};
  const std::string data = TextPayload(5000, 9);
  for (const TCase& t : cases) {
    TXOwn<TMemoryStream> mem = New<TMemoryStream>();
    TXOwn<TXQStream> c = New<TXQStream>();
    ASSERT_TRUE(c->Open(xofCreate | xofRead | xofWrite, mem.get()));
    ASSERT_TRUE(c->AddGroup("G"));
    ASSERT_TRUE(c->BeginHeader("G", 1, 1));
    ASSERT_TRUE(c->WriteEntry(t.id, data));
    ASSERT_TRUE(c->EndHeader());
    // The header object can be inspected straight after EndHeader, without reopening the
    // container.
    TXRHeaderObject* h = c->FindGroup("G")->Headers.Items(0);
    const TXRResRec& rec = h->Entries[0];
    EXPECT_EQ(rec.Id, t.id);
    // DataCrc covers the original data, so it is the same whether the entry was compressed or
    // stored.
    EXPECT_EQ(rec.DataCrc, Crc(data));
    // EntryOffset gives the absolute stream position of the entry's stored bytes. StoredSize is
    // their length on disk, which for compressed entries is the compressed length.
    std::string stored = BytesOf(mem.get()).substr(static_cast<size_t>(h->EntryOffset(0)),
                                                   static_cast<size_t>(rec.StoredSize));
    if (t.compressed) {
      // A compressed entry is a plain zlib stream starting with the usual two-byte zlib header,
      // identical to what the Zlib helper produces.
      EXPECT_EQ(stored.substr(0, 2), "\x78\x9c") << t.id;
      EXPECT_EQ(stored, Zlib(data)) << t.id;
    } else {
      EXPECT_EQ(stored, data) << t.id;
    }
    // Whatever the storage form, reading the entry back returns the original data.
    EXPECT_EQ(Entry(c.get(), "G", 0, 0), data);
  }
}

// An empty data stream still gives the group a record, but with no data blocks after it.
TEST(ContainerTest, EmptyGroupHasNoDataAndZeroCrc) {
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofCreate | xofWrite, mem.get()));
  TXOwn<TMemoryStream> empty = New<TMemoryStream>();
  ASSERT_TRUE(c->AddGroup("Empty", empty.get()));
  c->Close();
  std::string b = BytesOf(mem.get());
  // 107-byte file header + 16-byte link + 93-byte group record + 16-byte end marker = 232 bytes.
  ASSERT_EQ(b.size(), 107u + 16 + 93 + 16);
  // The link sits at 107, and its second 8-byte half is read: 107 + 16 + 93 = 216.
  EXPECT_EQ(Get64(b, 107 + 8), 216u);  // the block ends right after the record
  // The group record starts right after the link, at 107 + 16 = 123.
  EXPECT_EQ(b.substr(123, 4), "XXGQ");
  EXPECT_EQ(Get32(b, 123 + 8), 0u);   // DataCrc
  EXPECT_EQ(Get64(b, 123 + 85), 0u);  // DataSize
  // With no data, the end marker comes straight after the 93-byte record, at 216.
  EXPECT_EQ(b.substr(216, 4), "XXEQ");
}

TEST(ContainerTest, LargeEntriesRoundTripThroughFilesAndMemory) {
  testsupport::TempDir dir;
  // The sizes are just past whole megabytes, so the last piece of each payload is short.
  const std::string text = TextPayload(3 * 1024 * 1024 + 17, 4);
  const std::string random = RandomPayload(1024 * 1024 + 3, 5);
  std::string file = (dir.Path() / "big.bin").string();
  {
    // This scope ends the writing container's lifetime before the same file is opened again for
    // reading, which an exclusive writer would otherwise block.
    TXOwn<TXQStream> c = New<TXQStream>();
    ASSERT_TRUE(c->Open(xofCreate | xofWrite, file));
    ASSERT_TRUE(c->AddGroup("G"));
    ASSERT_TRUE(c->BeginHeader("G", 1, 3));
    TXOwn<TMemoryStream> source = MemoryOf(text);
    ASSERT_TRUE(c->WriteEntry(-1, source.get()));
    TXOwn<TFileStream> fileSource = New<TFileStream>();
    {
      // The inner scope drops the memory copy once random.bin has been saved.
      TXOwn<TMemoryStream> r = MemoryOf(random);
      ASSERT_TRUE(r->SaveToFile((dir.Path() / "random.bin").string()));
    }
    ASSERT_TRUE(fileSource->Open((dir.Path() / "random.bin").string(), TFileMode::fmOpenRead));
    // The same file source feeds a compressed entry (-2) and then a stored one (2).
    ASSERT_TRUE(c->WriteEntry(-2, fileSource.get()));
    // Rewinds the source so the stored copy gets the whole file again after the compressed copy
    // has read it.
    ASSERT_TRUE(fileSource->SetPosition(0));
    ASSERT_TRUE(c->WriteEntry(2, fileSource.get()));
    ASSERT_TRUE(c->EndHeader());
  }
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, file));
  EXPECT_TRUE(c->Complete());
  // Into a file target (no memory fast path) and into memory.
  TXOwn<TFileStream> out = New<TFileStream>();
  ASSERT_TRUE(out->Open((dir.Path() / "out.bin").string(), TFileMode::fmCreate));
  // Reading into a file stream exercises the path for targets that are not memory.
  ASSERT_TRUE(c->ReadEntry("G", 0, 0, out.get()));
  TXOwn<TMemoryStream> back = New<TMemoryStream>();
  ASSERT_TRUE(back->LoadFromStream(out.get()));
  // EXPECT_TRUE on == reports a mismatch without printing the multi-megabyte strings.
  EXPECT_TRUE(back->ToString() == text);
  EXPECT_TRUE(Entry(c.get(), "G", 0, 1) == random);
  EXPECT_TRUE(Entry(c.get(), "G", 0, 2) == random);
}

// ---------------------------------------------------------------------------------------------
// Damage to single bytes

TEST(ContainerTest, FlippingOneByteOfAnEntryFailsOnlyThatEntry) {
  TSample s;
  TOpened clean(s.bytes);
  ASSERT_TRUE(clean.ok);
  TXRHeaderObject* h = clean.c->FindGroup("Language")->Headers.Items(0);
  // For each Language entry, one bit is flipped at its first, middle and last stored byte. Both
  // compressed entries and the stored one are covered.
  for (int entry = 0; entry < 3; ++entry) {
    int64_t start = h->EntryOffset(entry);
    auto size = static_cast<int64_t>(h->Entries[static_cast<size_t>(entry)].StoredSize);
    for (int64_t at : {start, start + size / 2, start + size - 1}) {
      SCOPED_TRACE("entry " + std::to_string(entry) + " byte " + std::to_string(at));
      std::string damaged = s.bytes;
      // XOR 0x20 changes exactly one bit, so only that entry's data differs from the clean image.
      damaged[static_cast<size_t>(at)] ^= 0x20;
      TOpened o(damaged);
      ASSERT_TRUE(o.ok);
      // Open does not check entry data, so the container still opens complete. The damage shows up
      // only when that entry is read.
      EXPECT_TRUE(o.c->Complete());
      for (int other = 0; other < 3; ++other) {
        // The target already holds "keep" and is positioned at its end, so a read appends. A
        // failed read must leave the earlier contents intact.
        TXOwn<TMemoryStream> target = MemoryOf("keep");
        target->Seek(0, TSeekOrigin::soEnd);
        bool ok = o.c->ReadEntry("Language", 0, other, target.get());
        if (other == entry) {
          EXPECT_FALSE(ok);
          // The failure is reported as a CRC mismatch for compressed and stored entries alike,
          // since DataCrc covers the original data.
          EXPECT_EQ(GetErrorCode(), XErr::CrcMismatch);
          EXPECT_EQ(target->ToString(), "keep");  // cut back to where it was
        } else {
          EXPECT_TRUE(ok);
          EXPECT_EQ(target->ToString(), "keep" + s.language[static_cast<size_t>(other)].bytes);
        }
      }
      // The other group is unaffected by damage to Language entries.
      EXPECT_EQ(Entry(o.c.get(), "Extra", 0, 0), s.extraEntry);
    }
  }
}

TEST(ContainerTest, FlippingOneByteOfALinkFailsTheOpenAndMarksItDamaged) {
  TSample s;
  TOpened clean(s.bytes);
  ASSERT_TRUE(clean.ok);
  for (TXRObject* block : clean.c->Chain()) {
    // LinkOffset is the position of the 16-byte link that precedes each block.
    int64_t link = block->LinkOffset();
    // Bytes are sampled from both 8-byte halves of the link: offsets 0, 2, 4 and 7 of the first
    // half and 8 and 15 of the second.
    for (int64_t at : {link, link + 2, link + 4, link + 7, link + 8, link + 15}) {
      SCOPED_TRACE("link " + std::to_string(link) + " byte " + std::to_string(at));
      std::string damaged = s.bytes;
      damaged[static_cast<size_t>(at)] ^= 0x01;
      TOpened o(damaged);
      // A broken link stops the scan, so Open fails, marks the container Damaged and leaves it
      // inactive.
      EXPECT_FALSE(o.ok);
      EXPECT_TRUE(o.c->Damaged());
      EXPECT_FALSE(o.c->Active());
      // GetErrorCode holds only the most recent code. ScanFailure keeps the first failure: its
      // code and the offset of the link where the scan stopped.
      EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);  // recorded last
      EXPECT_EQ(o.c->ScanFailure().Code, XErr::CrcMismatch);
      EXPECT_EQ(o.c->ScanFailure().Offset, link);
    }
  }
}

TEST(ContainerTest, FlippingOneByteOfARecordFailsTheOpen) {
  TSample s;
  TOpened clean(s.bytes);
  ASSERT_TRUE(clean.ok);
  for (TXRObject* block : clean.c->Chain()) {
    auto* header = dynamic_cast<TXRHeaderObject*>(block);
    // A header record ends where its entry data begins; a group record is 93 bytes long.
    int64_t recordEnd = header ? header->DataOffset() : block->Offset + 93;
    // Samples three bytes near the record start and its last byte.
    for (int64_t at : {block->Offset + 5, block->Offset + 12, block->Offset + 20, recordEnd - 1}) {
      SCOPED_TRACE("byte " + std::to_string(at));
      std::string damaged = s.bytes;
      // A single flipped bit anywhere in a record makes the scan fail with a CRC mismatch, just as
      // a damaged link does.
      damaged[static_cast<size_t>(at)] ^= 0x40;
      TOpened o(damaged);
      EXPECT_FALSE(o.ok);
      EXPECT_TRUE(o.c->Damaged());
      EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
      EXPECT_EQ(o.c->ScanFailure().Code, XErr::CrcMismatch);
    }
  }
}

TEST(ContainerTest, ARecordWithAnotherSignatureIsSkipped) {
  TSample s;
  TOpened clean(s.bytes);
  ASSERT_TRUE(clean.ok);
  // The chain order is Language group, Language header, Extra group, Extra header, so index 2 is
  // the Extra group record.
  TXRObject* extra = clean.c->Chain()[2];  // the group record of "Extra"
  std::string changed = s.bytes;
  // Overwriting signature byte 2 turns the record's signature into XXZQ.
  changed[static_cast<size_t>(extra->Offset + 2)] = 'Z';
  TOpened o(changed);
  ASSERT_TRUE(o.ok);
  EXPECT_TRUE(o.c->Complete());
  ASSERT_EQ(o.c->Chain().size(), 4u);
  // An unknown signature does not fail the open. The block stays in the chain as a plain object,
  // not as a group, and keeps its signature.
  EXPECT_EQ(dynamic_cast<TXRGroupObject*>(o.c->Chain()[2]), nullptr);
  EXPECT_EQ(o.c->Chain()[2]->Signature, xq::Sig('X', 'X', 'Z', 'Q'));
  EXPECT_EQ(o.c->FindGroup("Extra"), nullptr);  // its header hangs under a placeholder
  EXPECT_EQ(Entry(o.c.get(), "Language", 0, 0), s.language[0].bytes);
}

TEST(ContainerTest, MissingEndMarkerOpensWith47AndEveryBlockReadable) {
  TSample s;
  // Dropping the last 16 bytes removes exactly the end marker.
  TOpened o(s.bytes.substr(0, s.bytes.size() - 16));
  ASSERT_TRUE(o.ok);
  // Open still succeeds but records NoEndMarker. Complete is false while Damaged stays false, so a
  // missing end marker counts as incomplete rather than damaged.
  EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
  EXPECT_FALSE(o.c->Complete());
  EXPECT_FALSE(o.c->Damaged());
  EXPECT_EQ(o.c->Chain().size(), 4u);
  for (size_t i = 0; i < s.language.size(); ++i)
    EXPECT_EQ(Entry(o.c.get(), "Language", 0, static_cast<int>(i)), s.language[i].bytes);
  EXPECT_EQ(Entry(o.c.get(), "Extra", 0, 0), s.extraEntry);
}

// ---------------------------------------------------------------------------------------------
// Groups

TEST(ContainerTest, AddGroupWithAnExistingNameChangesNothing) {
  TSample s;
  TOpened o(s.bytes, xofRead | xofWrite);
  ASSERT_TRUE(o.ok);
  TXOwn<TMemoryStream> data = MemoryOf("other data");
  // The new data is ignored. AddGroup answers true without writing, which the unchanged stream
  // bytes and the old Extra data confirm.
  EXPECT_TRUE(o.c->AddGroup("Extra", data.get()));
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(BytesOf(o.stream.get()), s.bytes);
  EXPECT_EQ(o.c->Groups()->Count(), 2);
  EXPECT_EQ(o.c->FindGroup("Extra")->Data->ToString(), s.extraData);
}

TEST(ContainerTest, NewGroupAfterGroupsOneAndFourGetsFive) {
  // TRawContainer builds an image directly, so group numbers with gaps such as 1 and 4 can be set
  // up.
  TRawContainer raw;
  raw.AddGroup(1, "A");
  raw.AddGroup(4, "D");
  std::string before = raw.Finished();
  TOpened o(before, xofRead | xofWrite);
  ASSERT_TRUE(o.ok);
  // The new number is one more than the largest existing number: 4 gives 5, not the count plus one
  // (3) or the free number 2.
  ASSERT_TRUE(o.c->AddGroup("E"));
  EXPECT_EQ(o.c->FindGroup("E")->GroupId, 5);
  std::string after = BytesOf(o.stream.get());
  // The old end marker became the link; the new record follows it.
  size_t link = before.size() - 16;
  // Appending overwrites the old 16-byte end marker with a link whose end offset is link + 16 +
  // 93, the end of the new group record. Everything before it is unchanged.
  EXPECT_EQ(after.substr(0, link), before.substr(0, link));
  EXPECT_EQ(after.substr(link, 16), Link(link + 16 + 93));
  // The new group record has no data and is followed by a fresh end marker.
  EXPECT_EQ(after.substr(link + 16), GroupRecord(0, 5, "E", 0) + EndMarker());
  TOpened again(after);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.c->FindGroup("E")->GroupId, 5);
}

TEST(ContainerTest, NoNewGroupWhenTheLargestNumberIsTaken) {
  TRawContainer raw;
  raw.AddGroup(INT32_MAX, "Last");
  const std::string bytes = raw.Finished();
  // Both ways of opening share the same number allocation, so both are run.
  for (bool append : {false, true}) {
    SCOPED_TRACE(append ? "OpenForAppend" : "Open");
    TXOwn<TMemoryStream> mem = MemoryOf(bytes);
    TXOwn<TXQStream> c = New<TXQStream>();
    ASSERT_TRUE(append ? c->OpenForAppend(xofRead | xofWrite, mem.get())
                       : c->Open(xofRead | xofWrite, mem.get()));
    // No number above INT32_MAX exists, so the new group is refused with XErr::Write and nothing
    // is written.
    EXPECT_FALSE(c->AddGroup("New"));
    EXPECT_EQ(GetErrorCode(), XErr::Write);
    EXPECT_TRUE(c->AddGroup("Last"));  // an existing name still answers true
    EXPECT_EQ(BytesOf(mem.get()), bytes);
  }
}

TEST(ContainerTest, GroupNamesCompareExactly) {
  TSample s;
  TOpened o(s.bytes);
  ASSERT_TRUE(o.ok);
  EXPECT_NE(o.c->FindGroup("Language"), nullptr);
  // Names are compared exactly: case and trailing spaces both count.
  EXPECT_EQ(o.c->FindGroup("language"), nullptr);
  EXPECT_EQ(o.c->FindGroup("Language "), nullptr);
  EXPECT_EQ(o.c->Groups()->Current(), o.c->FindGroup("Language"));
  // The Entry helper returns the text "error <code>" when a read fails. Here the unknown name
  // yields code 44.
  EXPECT_EQ(Entry(o.c.get(), "LANGUAGE", 0, 0), "error 44");
}

TEST(ContainerTest, HeadersBeforeTheirGroupAndRepeatedNumbersAreFiled) {
  TRawContainer raw;
  // This header names group 2 before any group-2 record exists. It is held under a placeholder
  // until the group record arrives.
  raw.AddHeader(2, 5, {{-1, "early"}});
  raw.AddGroup(2, "Late", "late data");
  raw.AddGroup(1, "First");
  // The second record with number 1 becomes a separate group, but later headers numbered 1 go to
  // the first group with that number, "First".
  raw.AddGroup(1, "Again");  // a second record with number 1
  raw.AddHeader(1, 6, {{3, "one"}});
  raw.AddBlock("XXZQ and other bytes");  // a block of another kind
  TOpened o(raw.Finished());
  ASSERT_TRUE(o.ok);
  // Six blocks: one header, three group records, a second header and the unknown block, in write
  // order.
  ASSERT_EQ(o.c->Chain().size(), 6u);
  EXPECT_EQ(o.c->Chain()[5]->Signature, xq::Sig('X', 'X', 'Z', 'Q'));
  TXRGroupObject* late = o.c->FindGroup("Late");
  ASSERT_NE(late, nullptr);
  // The placeholder for group 2 is replaced by the real record, which takes over the header filed
  // early.
  EXPECT_FALSE(late->Placeholder);
  EXPECT_EQ(late->Data->ToString(), "late data");
  EXPECT_EQ(Entry(o.c.get(), "Late", 0, 0), "early");
  EXPECT_EQ(Entry(o.c.get(), "First", 0, 0), "one");
  ASSERT_NE(o.c->FindGroup("Again"), nullptr);
  EXPECT_EQ(o.c->FindGroup("Again")->Headers.Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Flags, states and misuse

TEST(ContainerTest, OperationsRefusedByFlagsAndStateRecordTheirCodes) {
  TSample s;
  struct TCase {
    const char* name;
    uint32_t flags;
    std::function<bool(TXQStream*)> op;
    int32_t code;
  };
  // Each case opens the sample with the given flags and runs one operation that must fail with the
  // listed numeric code without changing a single stream byte.
  const TCase cases[] = {
      {"read without read access", xofWrite,
       [](TXQStream* c) {
         std::string t;
         return c->ReadEntry("Language", 0, 0, t);
       },
       44},
      {"header index out of range", xofRead,
       [](TXQStream* c) {
         std::string t;
         // Language has only header 0, so header 1 is out of range.
         return c->ReadEntry("Language", 1, 0, t);
       },
       44},
      {"entry index out of range", xofRead,
       [](TXQStream* c) {
         std::string t;
         // Language's header holds three entries, indices 0 to 2, so 3 is past the end.
         return c->ReadEntry("Language", 0, 3, t);
       },
       44},
      {"negative entry index", xofRead,
       [](TXQStream* c) {
         std::string t;
         // A negative index is rejected like one past the end, not treated as counted from the
         // back.
         return c->ReadEntry("Language", 0, -1, t);
       },
       44},
      {"add group without write access", xofRead, [](TXQStream* c) { return c->AddGroup("N"); },
       45},
      {"header of a missing group", xofRead | xofWrite,
       [](TXQStream* c) { return c->BeginHeader("Missing", 1, 1); }, 45},
      {"entry without a header", xofRead | xofWrite,
       [](TXQStream* c) { return c->WriteEntry(1, std::string_view("x")); }, 45},
      {"end without a header", xofRead | xofWrite, [](TXQStream* c) { return c->EndHeader(); }, 45},
      {"group name longer than 50 bytes", xofRead | xofWrite,
       [](TXQStream* c) { return c->AddGroup(std::string(51, 'n')); }, 45},
      {"pack without read access", xofWrite,
       [](TXQStream* c) {
         TXOwn<TMemoryStream> t = New<TMemoryStream>();
         // Pack needs read access to the source chain, even though it only writes to the target.
         return c->Pack(t.get());
       },
       44},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TOpened o(s.bytes, t.flags);
    ASSERT_TRUE(o.ok);
    EXPECT_FALSE(t.op(o.c.get()));
    EXPECT_EQ(GetErrorCode(), t.code);
    // Comparing the stream bytes proves that a refused operation writes nothing.
    EXPECT_EQ(BytesOf(o.stream.get()), s.bytes);
  }
}

TEST(ContainerTest, HeaderEntryCountIsEnforced) {
  TSample s;
  TOpened o(s.bytes, xofRead | xofWrite);
  ASSERT_TRUE(o.ok);
  // This declares a second header for Extra with two entries.
  ASSERT_TRUE(o.c->BeginHeader("Extra", 9, 2));
  // While a header is open, no other block may be written, so AddGroup fails even for a new name.
  EXPECT_FALSE(o.c->AddGroup("Other"));  // no block while a header is being written
  EXPECT_EQ(GetErrorCode(), XErr::Write);
  ASSERT_TRUE(o.c->WriteEntry(-1, std::string_view("a")));
  // EndHeader with fewer entries than declared fails, closes the header and truncates the stream
  // back to the old end marker.
  EXPECT_FALSE(o.c->EndHeader());  // one of two entries written: abandoned
  EXPECT_EQ(GetErrorCode(), XErr::Write);
  EXPECT_FALSE(o.c->WritingHeader());
  EXPECT_EQ(BytesOf(o.stream.get()), s.bytes);  // cut back to the old end marker

  ASSERT_TRUE(o.c->BeginHeader("Extra", 9, 1));
  ASSERT_TRUE(o.c->WriteEntry(1, std::string_view("b")));
  // The extra entry is refused but the header stays open, so EndHeader still succeeds with the one
  // declared entry.
  EXPECT_FALSE(o.c->WriteEntry(1, std::string_view("c")));  // a second entry is too many
  EXPECT_EQ(GetErrorCode(), XErr::Write);
  ASSERT_TRUE(o.c->EndHeader());
  // Extra now has headers 0 and 1, and the new entry is in header 1.
  EXPECT_EQ(Entry(o.c.get(), "Extra", 1, 0), "b");
  TOpened again(BytesOf(o.stream.get()));
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.c->Complete());
  EXPECT_EQ(Entry(again.c.get(), "Extra", 1, 0), "b");
}

TEST(ContainerTest, CloseAbandonsAHeaderInProgress) {
  TSample s;
  TOpened o(s.bytes, xofRead | xofWrite);
  ASSERT_TRUE(o.ok);
  ASSERT_TRUE(o.c->BeginHeader("Extra", 1, 1));
  ASSERT_TRUE(o.c->WriteEntry(-1, TextPayload(1000)));
  // Close discards the partly written header, including the 1000-byte entry already in the stream,
  // restores the old bytes and clears the group list.
  o.c->Close();
  EXPECT_EQ(BytesOf(o.stream.get()), s.bytes);
  EXPECT_FALSE(o.c->Active());
  EXPECT_EQ(o.c->Groups()->Count(), 0);
}

TEST(ContainerTest, RaiseTurnsAFailureIntoEXErrorWithTheCode) {
  TSample s;
  TOpened o(s.bytes);
  ASSERT_TRUE(o.ok);
  std::string t;
  try {
    // With the last argument true, a failure throws EXError instead of only returning false. Entry
    // 7 does not exist.
    o.c->ReadEntry("Language", 0, 7, t, nullptr, true);
    FAIL() << "no exception";
  } catch (const EXError& e) {
    EXPECT_EQ(e.Code(), 44);
    // what() is the decimal text of the code.
    EXPECT_STREQ(e.what(), "44");
  }
  // The container is read-only, so AddGroup fails and, with raising requested, throws.
  EXPECT_THROW(o.c->AddGroup("X", nullptr, nullptr, true), EXError);
  // A successful call throws nothing even with raising requested.
  EXPECT_NO_THROW(o.c->ReadEntry("Language", 0, 0, t, nullptr, true));
}

// ---------------------------------------------------------------------------------------------
// The file header

TEST(ContainerTest, FileHeaderChecks) {
  TSample s;
  struct TCase {
    const char* name;
    std::function<void(std::string&)> change;
    int32_t code;
  };
  // Each case alters the file header or cuts the image short. Open must fail with the listed code,
  // leave the container inactive and not mark it Damaged, which is set only by chain failures.
  const TCase cases[] = {
      {"format version 2",
       [](std::string& b) { b = FileHeader(100, 111, 510, 0, 0, "Language", 2) + b.substr(107); },
       42},
      {"CRC flipped", [](std::string& b) { b[5] ^= 1; }, 41},
      {"body byte flipped", [](std::string& b) { b[40] ^= 1; }, 41},
      {"other signature", [](std::string& b) { b[2] = 'Z'; }, 41},
      {"cut inside the header", [](std::string& b) { b.resize(100); }, 44},
      {"empty", [](std::string& b) { b.clear(); }, 44},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    std::string bytes = s.bytes;
    t.change(bytes);
    TOpened o(bytes);
    // A failed header check stops the open before any chain scan.
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.c->Damaged());
    EXPECT_FALSE(o.c->Active());
    EXPECT_EQ(GetErrorCode(), t.code);
  }
}

TEST(ContainerTest, HeaderCheckEventSeesTheIdentityAndMayRefuse) {
  TSample s;
  TXOwn<TMemoryStream> mem = MemoryOf(s.bytes);
  TXOwn<TXQStream> c = New<TXQStream>();
  uint32_t seenKind = 0;
  // The event runs after the file header has been read, so identity fields such as Kind are
  // already filled in. Setting accept to false refuses the container.
  c->OnHeaderCheck = [&](TObject* sender, bool& accept) {
    EXPECT_EQ(sender, c.get());
    seenKind = c->Kind;
    accept = false;
  };
  EXPECT_FALSE(c->Open(xofRead, mem.get()));
  // A refusal is reported as a CRC mismatch.
  EXPECT_EQ(GetErrorCode(), XErr::CrcMismatch);
  EXPECT_EQ(seenKind, 100u);
  c->OnHeaderCheck = [](TObject*, bool& accept) { accept = true; };
  // The same object can be opened again once the handler accepts.
  EXPECT_TRUE(c->Open(xofRead, mem.get()));
}

TEST(ContainerTest, IdentityMatchesShortOrFull) {
  TSample s;
  TOpened o(s.bytes);
  ASSERT_TRUE(o.ok);
  // With the flag false, only Kind, Project and ProjectVersion are compared; the other fields and
  // the title are ignored.
  EXPECT_TRUE(o.c->MatchesIdentity({100, 111, 510, 9, 9, "Other", false}));
  EXPECT_FALSE(o.c->MatchesIdentity({100, 111, 510, 9, 9, "Other", true}));
  // With the flag true, every field must match, and the title is compared case-sensitively, as the
  // next lines show.
  EXPECT_TRUE(o.c->MatchesIdentity({100, 111, 510, 0, 0, "Language", true}));
  EXPECT_FALSE(o.c->MatchesIdentity({100, 111, 511, 0, 0, "Language", false}));
  EXPECT_FALSE(o.c->MatchesIdentity({100, 111, 510, 0, 0, "language", true}));
  TXOwn<TXQStream> c = New<TXQStream>();
  c->SetIdentity({1, 2, 3, 4, 5, std::string(60, 't'), false});
  // SetIdentity cuts the title to 50 bytes, the same limit applied to group names.
  EXPECT_EQ(c->Title.size(), 50u);
}

// ---------------------------------------------------------------------------------------------
// Appending, packing, start offsets

TEST(ContainerTest, OpenForAppendFindsTheEnd) {
  TSample s;
  struct TCase {
    const char* name;
    std::string bytes;
    int64_t end;
    bool complete;
    int groups;
  };
  // A file header alone is 107 bytes, so the end is at 107 and no group exists yet.
  const std::string justCreated = FileHeader(1, 2, 3, 4, 5, "x");
  std::string damagedLink = s.bytes;
  // The second link starts at 216: 107 for the file header, 16 for the first link and 93 for the
  // Language group record, which has no data. Byte 9 lies in its second half.
  damagedLink[216 + 9] ^= 1;  // the second link: only the first group is learnt
  // Each case gives the expected end offset, whether the end marker was found, and how many groups
  // OpenForAppend learns.
  const TCase cases[] = {
      {"complete", s.bytes, static_cast<int64_t>(s.bytes.size()) - 16, true, 2},
      {"end marker cut off", s.bytes.substr(0, s.bytes.size() - 16),
       static_cast<int64_t>(s.bytes.size()) - 16, false, 2},
      {"only the file header", justCreated, 107, false, 0},
      {"a damaged link", damagedLink, static_cast<int64_t>(s.bytes.size()) - 16, true, 1},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TXOwn<TMemoryStream> mem = MemoryOf(t.bytes);
    TXOwn<TXQStream> c = New<TXQStream>();
    ASSERT_TRUE(c->OpenForAppend(xofRead | xofWrite, mem.get()));
    EXPECT_EQ(c->EndOffset(), t.end);
    EXPECT_EQ(c->Complete(), t.complete);
    // OpenForAppend builds no chain; it learns groups only well enough to answer names and
    // numbers.
    EXPECT_EQ(c->Groups()->Count(), t.groups);  // known by number and name only
    EXPECT_TRUE(c->Chain().empty());            // not scanned
    ASSERT_TRUE(c->AddGroup("Appended"));
    // The new group gets the next number after the groups learnt, so one learnt group gives 2.
    EXPECT_EQ(c->FindGroup("Appended")->GroupId, t.groups + 1);
    ASSERT_TRUE(c->BeginHeader("Appended", 2, 1));
    ASSERT_TRUE(c->WriteEntry(-2, std::string_view("tail")));
    ASSERT_TRUE(c->EndHeader());
    EXPECT_EQ(GetErrorCode(), 0);
    c->Close();
    if (t.groups == 1) continue;  // the damaged link still stops a scan
    TOpened again(BytesOf(mem.get()));
    ASSERT_TRUE(again.ok);
    EXPECT_TRUE(again.c->Complete());
    EXPECT_EQ(Entry(again.c.get(), "Appended", 0, 0), "tail");
    EXPECT_EQ(again.c->FindGroup("Appended")->GroupId, t.groups + 1);
  }
}

TEST(ContainerTest, OpenForAppendAddsHeadersToAKnownGroup) {
  TSample s;
  TXOwn<TMemoryStream> mem = MemoryOf(s.bytes);
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->OpenForAppend(xofWrite, mem.get()));
  // A known name writes nothing, but it makes the group available for BeginHeader even in
  // write-only append mode.
  ASSERT_TRUE(c->AddGroup("Extra"));  // known: nothing is written
  EXPECT_EQ(BytesOf(mem.get()), s.bytes);
  ASSERT_TRUE(c->BeginHeader("Extra", 4, 1));
  ASSERT_TRUE(c->WriteEntry(-1, std::string_view("appended")));
  ASSERT_TRUE(c->EndHeader());
  c->Close();
  TOpened again(BytesOf(mem.get()));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.c->Groups()->Count(), 2);
  // The appended header becomes Extra's second header, index 1, after the original one.
  EXPECT_EQ(Entry(again.c.get(), "Extra", 1, 0), "appended");
}

TEST(ContainerTest, OpenWithWriteAccessAppendsAfterTheScannedChain) {
  TSample s;
  TOpened o(s.bytes, xofRead | xofWrite);
  ASSERT_TRUE(o.ok);
  // After a full scan with write access, a new header is appended after the existing chain and
  // becomes Language header 1.
  ASSERT_TRUE(o.c->BeginHeader("Language", 3, 1));
  ASSERT_TRUE(o.c->WriteEntry(-3, std::string_view("second header")));
  ASSERT_TRUE(o.c->EndHeader());
  TOpened again(BytesOf(o.stream.get()));
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(Entry(again.c.get(), "Language", 1, 0), "second header");
  // The original Language entries stay readable after the append.
  EXPECT_EQ(Entry(again.c.get(), "Language", 0, 2), s.language[2].bytes);
}

TEST(ContainerTest, PackCopiesTheChainToAnotherStreamAndOffset) {
  TSample s;
  struct TCase {
    const char* name;
    std::string bytes;
  };
  // Pack gives the same output whether the source is complete, lacks its end marker or has extra
  // bytes after the marker.
  const TCase cases[] = {
      {"complete", s.bytes},
      {"without end marker", s.bytes.substr(0, s.bytes.size() - 16)},
      {"with bytes after the end marker", s.bytes + "trailing garbage"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TOpened o(t.bytes);
    ASSERT_TRUE(o.ok);
    // The target starts with 50 bytes and is positioned at its end, so Pack writes the container
    // from offset 50 on. Offsets are relative to the container start, so the bytes are identical
    // to the sample.
    TXOwn<TMemoryStream> target = MemoryOf(std::string(50, 'p'));
    target->Seek(0, TSeekOrigin::soEnd);
    auto worker = New<TXCustomWorker>();
    auto progress = New<TRecordingProgress>();
    worker->SetProgress(progress.get());
    ASSERT_TRUE(o.c->Pack(target.get(), worker.get()));
    // Packing a chain without gaps reproduces it, now with its end marker.
    EXPECT_EQ(BytesOf(target.get()), std::string(50, 'p') + s.bytes);
    ASSERT_FALSE(progress->percents.empty());
    EXPECT_EQ(progress->percents.back(), 100);
    // Progress values must never go down and must end at 100.
    EXPECT_TRUE(std::is_sorted(progress->percents.begin(), progress->percents.end()));
    // Detaching the progress sink means the worker holds no pointer to progress, which is
    // destroyed first because it was declared later.
    worker->SetProgress(nullptr);
    TXOwn<TXQStream> packed = New<TXQStream>();
    // The last argument is the start offset of the container inside the stream.
    ASSERT_TRUE(packed->Open(xofRead, target.get(), 50));
    EXPECT_TRUE(packed->Complete());
    EXPECT_EQ(Entry(packed.get(), "Extra", 0, 0), s.extraEntry);
  }
}

TEST(ContainerTest, PackRelinksAContainerEmbeddedAtAnOffset) {
  TSample s;
  // 1000 filler bytes come before the container.
  std::string embedded = std::string(1000, 'J') + s.bytes;
  TXOwn<TMemoryStream> mem = MemoryOf(embedded);
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, mem.get(), 1000));
  TXOwn<TMemoryStream> target = New<TMemoryStream>();
  // Packing to a new stream at offset 0 reproduces the sample exactly, because stored offsets are
  // relative to the container start.
  ASSERT_TRUE(c->Pack(target.get()));
  EXPECT_EQ(BytesOf(target.get()), s.bytes);
}

TEST(ContainerTest, ContainerEmbeddedAtOffset1000OfAFile) {
  testsupport::TempDir dir;
  std::string file = (dir.Path() / "setup.bin").string();
  const std::string prefix = RandomPayload(1000, 11);
  {
    // Writes the 1000-byte prefix that the container must leave untouched.
    std::ofstream f(file, std::ios::binary);
    f << prefix;
  }
  const std::string entry = TextPayload(2000, 12);
  {
    TXOwn<TXQStream> c = New<TXQStream>();
    c->SetIdentity({100, 111, 510, 0, 0, "Language", false});
    // Creating at a non-zero offset keeps the bytes before it; creating at offset 0 starts the
    // file over, as FileShareModesFollowTheOpenFlags shows.
    ASSERT_TRUE(c->Open(xofCreate | xofRead | xofWrite, file, 1000));
    ASSERT_TRUE(c->AddGroup("Language"));
    ASSERT_TRUE(c->BeginHeader("Language", 3, 1));
    ASSERT_TRUE(c->WriteEntry(-3, entry));
    ASSERT_TRUE(c->EndHeader());
  }
  TXOwn<TMemoryStream> all = New<TMemoryStream>();
  ASSERT_TRUE(all->LoadFromFile(file));
  std::string b = all->ToString();
  EXPECT_EQ(b.substr(0, 1000), prefix);  // the bytes before the container are kept
  EXPECT_EQ(b.substr(1000, 4), "XXFQ");
  EXPECT_EQ(Get64(b, 1000 + 107 + 8), 216u);  // offsets are relative to the start
  // The first group record follows the link at 1000 + 216.
  EXPECT_EQ(b.substr(1000 + 216, 4), "XXNQ");
  // The container's bytes equal those of the same container written at offset 0.
  TXOwn<TMemoryStream> plain = New<TMemoryStream>();
  {
    TXOwn<TXQStream> c = New<TXQStream>();
    c->SetIdentity({100, 111, 510, 0, 0, "Language", false});
    ASSERT_TRUE(c->Open(xofCreate | xofWrite, plain.get()));
    ASSERT_TRUE(c->AddGroup("Language"));
    ASSERT_TRUE(c->BeginHeader("Language", 3, 1));
    ASSERT_TRUE(c->WriteEntry(-3, entry));
    ASSERT_TRUE(c->EndHeader());
  }
  // The embedded bytes equal a container written at offset 0, because every stored offset is
  // relative to the start.
  EXPECT_EQ(b.substr(1000), BytesOf(plain.get()));

  TXOwn<TXQStream> r = New<TXQStream>();
  ASSERT_TRUE(r->Open(xofRead, file, 1000));
  EXPECT_TRUE(r->Complete());
  EXPECT_EQ(r->StartOffset(), 1000);
  EXPECT_EQ(Entry(r.get(), "Language", 0, 0), entry);
  r->Close();
  EXPECT_FALSE(r->Open(xofRead, file, 0));  // the random prefix is no file header
  // Which header check fails first depends on the random prefix, so either code is accepted.
  EXPECT_TRUE(GetErrorCode() == XErr::Version || GetErrorCode() == XErr::CrcMismatch);
}

// ---------------------------------------------------------------------------------------------
// Files and share modes

TEST(ContainerTest, FileShareModesFollowTheOpenFlags) {
  testsupport::TempDir dir;
  std::string file = (dir.Path() / "c.xlg").string();
  TSample s;
  {
    std::ofstream f(file, std::ios::binary);
    f << s.bytes;
  }
  TXOwn<TXQStream> reader1 = New<TXQStream>();
  TXOwn<TXQStream> reader2 = New<TXQStream>();
  TXOwn<TXQStream> writer = New<TXQStream>();
  ASSERT_TRUE(reader1->Open(xofRead, file));
  ASSERT_TRUE(reader2->Open(xofRead, file));             // readers share
  EXPECT_FALSE(writer->Open(xofRead | xofWrite, file));  // writing is denied to others
  EXPECT_EQ(GetErrorCode(), XErr::FileOpen);
  // The detail holds the system error number and the text is not empty.
  EXPECT_NE(GetErrorDetail(), 0);
  EXPECT_FALSE(GetErrorText().empty());
  reader1->Close();
  reader2->Close();
  ASSERT_TRUE(writer->Open(xofRead | xofWrite, file));
  EXPECT_FALSE(reader1->Open(xofRead, file));  // the writer holds it exclusively
  EXPECT_EQ(GetErrorCode(), XErr::FileOpen);
  writer->Close();

  EXPECT_FALSE(reader1->Open(xofRead, (dir.Path() / "missing.xlg").string()));
  EXPECT_EQ(GetErrorCode(), XErr::FileOpen);
  // A missing file is reported with the same FileOpen code; the detail tells it apart.
  EXPECT_EQ(GetErrorDetail(), 2);  // ENOENT

  // Create-when-empty: a missing file is created, an existing one is opened as it is.
  std::string fresh = (dir.Path() / "fresh.xlg").string();
  // xofCreateIfEmpty creates a missing file; the second open below keeps the existing contents.
  ASSERT_TRUE(writer->Open(xofCreateIfEmpty | xofRead | xofWrite, fresh));
  ASSERT_TRUE(writer->AddGroup("G"));
  writer->Close();
  ASSERT_TRUE(writer->Open(xofCreateIfEmpty | xofRead | xofWrite, fresh));
  EXPECT_NE(writer->FindGroup("G"), nullptr);
  writer->Close();
  // Create at offset 0 starts the file over.
  ASSERT_TRUE(writer->Open(xofCreate | xofRead | xofWrite, fresh));
  EXPECT_EQ(writer->Groups()->Count(), 0);
  writer->Close();
  EXPECT_EQ(std::filesystem::file_size(fresh), 107u);
}

// ---------------------------------------------------------------------------------------------
// Progress

TEST(ContainerTest, WritingAndReadingReportPercentagesToTheWorker) {
  // 2 MiB of data is large enough for each operation to report several percentages.
  const std::string data = TextPayload(2 * 1024 * 1024, 21);
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  TXOwn<TXQStream> c = New<TXQStream>();
  auto worker = New<TXCustomWorker>();
  auto progress = New<TRecordingProgress>();
  worker->SetProgress(progress.get());
  ASSERT_TRUE(c->Open(xofCreate | xofRead | xofWrite, mem.get()));
  TXOwn<TMemoryStream> groupData = MemoryOf(data);
  // Passing a worker to AddGroup makes the copying of group data report progress too.
  ASSERT_TRUE(c->AddGroup("G", groupData.get(), worker.get()));
  EXPECT_GT(progress->percents.size(), 2u);
  EXPECT_EQ(progress->percents.back(), 100);
  progress->percents.clear();
  ASSERT_TRUE(c->BeginHeader("G", 1, 1));
  // This overload takes a pointer and a size instead of a stream or a string.
  ASSERT_TRUE(c->WriteEntry(-1, data.data(), data.size(), worker.get()));
  ASSERT_TRUE(c->EndHeader());
  EXPECT_GT(progress->percents.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress->percents.begin(), progress->percents.end()));
  EXPECT_EQ(progress->percents.back(), 100);
  progress->percents.clear();
  TXOwn<TMemoryStream> target = New<TMemoryStream>();
  // Reading reports progress through the same worker, from low values up to 100.
  ASSERT_TRUE(c->ReadEntry("G", 0, 0, target.get(), worker.get()));
  EXPECT_TRUE(target->ToString() == data);
  EXPECT_GT(progress->percents.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress->percents.begin(), progress->percents.end()));
  EXPECT_EQ(progress->percents.back(), 100);
  worker->SetProgress(nullptr);
}

}  // namespace
