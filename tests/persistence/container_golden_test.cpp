// The exact bytes of a small container, assembled here field by field from the layout.
#include <gtest/gtest.h>

#include "helpers.h"

namespace {

using namespace ptest;

// Index of the first differing byte, or -1.
long FirstDifference(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long>(i);
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

const std::string kObject =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<objects><o name=\"\"><p "
    "name=\"ObjClassName\">TXLgProject</p></o></objects>";
const std::string kIndex = "<objects><o name=\"\"><i name=\"Words\"/></o></objects>";
const std::string kRaw = std::string("raw\0bytes\x01\x02\xff", 13);

TEST(ContainerGoldenTest, SmallContainerMatchesTheLayoutByteForByte) {
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  TXOwn<TXQStream> c = New<TXQStream>();
  c->SetIdentity({100, 111, 510, 0, 0, "Language", false});
  ASSERT_TRUE(c->Open(xofCreate | xofRead | xofWrite, mem.get()));
  ASSERT_TRUE(c->AddGroup("Language"));
  ASSERT_TRUE(c->BeginHeader("Language", 3, 3));
  ASSERT_TRUE(c->WriteEntry(-3, kObject));
  ASSERT_TRUE(c->WriteEntry(-6, kIndex));
  ASSERT_TRUE(c->WriteEntry(4, kRaw));
  ASSERT_TRUE(c->EndHeader());
  c->Close();

  std::string e;
  // File header, offset 0: signature, CRC of bytes 8..82, the identity, Title, 24 zero bytes.
  std::string fileBody;
  Put32(fileBody, 1);    // FormatVersion
  Put32(fileBody, 100);  // Kind
  Put32(fileBody, 111);  // Project
  Put32(fileBody, 510);  // ProjectVersion
  Put32(fileBody, 0);    // Extra1
  Put32(fileBody, 0);    // Extra2
  fileBody += '\x08';
  fileBody += "Language";
  Zeros(fileBody, 42);
  ASSERT_EQ(fileBody.size(), 75u);
  e += "XXFQ";
  Put32(e, Crc(fileBody));
  e += fileBody;
  Zeros(e, 24);
  ASSERT_EQ(e.size(), 107u);

  // Link at 107 to the end of the group block: 107 + 16 + 93 = 216.
  std::string next;
  Put64(next, 216);
  e += "XXNQ";
  Put32(e, Crc(next));
  e += next;
  ASSERT_EQ(e.size(), 123u);

  // Group record at 123: no data, so DataCrc 0 and DataSize 0.
  std::string groupBody;
  Put32(groupBody, 0);  // DataCrc
  Put32(groupBody, 1);  // GroupId
  groupBody += '\x08';
  groupBody += "Language";
  Zeros(groupBody, 42);
  Zeros(groupBody, 18);  // reserved
  Put64(groupBody, 0);   // DataSize
  ASSERT_EQ(groupBody.size(), 85u);
  e += "XXGQ";
  Put32(e, Crc(groupBody));
  e += groupBody;
  ASSERT_EQ(e.size(), 216u);

  // Entries: -3 and -6 zlib-compressed (level 6), 4 stored as it is.
  std::string stored0 = Zlib(kObject), stored1 = Zlib(kIndex), stored2 = kRaw;
  std::string table;
  Put32(table, Crc(kObject));
  Put32(table, static_cast<uint32_t>(-3));
  Put64(table, stored0.size());
  Put32(table, Crc(kIndex));
  Put32(table, static_cast<uint32_t>(-6));
  Put64(table, stored1.size());
  Put32(table, Crc(kRaw));
  Put32(table, 4);
  Put64(table, stored2.size());
  ASSERT_EQ(table.size(), 48u);
  size_t blockEnd = 232 + 36 + 48 + stored0.size() + stored1.size() + stored2.size();

  // Link at 216 to the end of the header block.
  std::string next2;
  Put64(next2, blockEnd);
  e += "XXNQ";
  Put32(e, Crc(next2));
  e += next2;
  ASSERT_EQ(e.size(), 232u);

  // Header record at 232: TableCrc, GroupId, HeaderKind, reserved, EntryCount, reserved.
  std::string headerBody;
  Put32(headerBody, Crc(table));
  Put32(headerBody, 1);
  Put32(headerBody, 3);
  Zeros(headerBody, 4);
  Zeros(headerBody, 2);
  Put16(headerBody, 3);
  Zeros(headerBody, 8);
  ASSERT_EQ(headerBody.size(), 28u);
  e += "XXHQ";
  Put32(e, Crc(headerBody));
  e += headerBody;
  e += table;
  ASSERT_EQ(e.size(), 316u);  // entry data starts at 316
  e += stored0 + stored1 + stored2;
  ASSERT_EQ(e.size(), blockEnd);

  // End marker.
  e += "XXEQ";
  Zeros(e, 12);

  std::string actual = BytesOf(mem.get());
  EXPECT_EQ(actual.size(), e.size());
  EXPECT_EQ(FirstDifference(actual, e), -1) << "the first differing byte";
  EXPECT_EQ(stored0.substr(0, 2), "\x78\x9c");

  // And the hand-made bytes read back through the library.
  TXOwn<TMemoryStream> theirs = MemoryOf(e);
  TXOwn<TXQStream> r = New<TXQStream>();
  ASSERT_TRUE(r->Open(xofRead, theirs.get()));
  EXPECT_TRUE(r->Complete());
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_TRUE(r->MatchesIdentity({100, 111, 510, 0, 0, "Language", true}));
  EXPECT_EQ(Entry(r.get(), "Language", 0, 0), kObject);
  EXPECT_EQ(Entry(r.get(), "Language", 0, 1), kIndex);
  EXPECT_EQ(Entry(r.get(), "Language", 0, 2), kRaw);
  ASSERT_EQ(r->Chain().size(), 2u);
  EXPECT_EQ(r->Chain()[0]->Offset, 123);
  EXPECT_EQ(r->Chain()[1]->Offset, 232);
  EXPECT_EQ(r->Chain()[1]->BlockEnd, static_cast<int64_t>(blockEnd));
}

// A group with data: the record's DataCrc and DataSize and the compressed bytes after it.
TEST(ContainerGoldenTest, GroupDataIsStoredCompressedAfterItsRecord) {
  const std::string data = TextPayload(3000);
  TXOwn<TMemoryStream> mem = New<TMemoryStream>();
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofCreate | xofWrite, mem.get()));
  TXOwn<TMemoryStream> source = MemoryOf(data);
  ASSERT_TRUE(c->AddGroup("G", source.get()));
  c->Close();

  std::string stored = Zlib(data);
  std::string e = FileHeader(0, 0, 0, 0, 0, "");
  e += Link(107 + 16 + 93 + stored.size());
  e += GroupRecord(Crc(data), 1, "G", stored.size());
  e += stored;
  e += EndMarker();
  EXPECT_EQ(FirstDifference(BytesOf(mem.get()), e), -1);
}

}  // namespace
