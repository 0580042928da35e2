// Binary patches: a patch makes the new file from the old one and nothing else, costs little
// where the files agree, and a delta file's head is read strictly.
#include "net/patch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Applies Patch to Old with NewSize; answers the result, or "" with *Why.
bool Apply(const std::string& Old, const std::string& Patch, int64_t NewSize, std::string* Out,
           std::string* Why) {
  Out->clear();
  return ApplyPatch(Bytes(Old), Old.size(), Patch, NewSize,
                    [Out](const uint8_t* d, size_t n, std::string*) {
                      Out->append(reinterpret_cast<const char*>(d), n);
                      return true;
                    },
                    Why);
}

struct PatchTest : ::testing::Test {
  void SetUp() override {
    old_ = RandomBytes(3 << 20, 7);  // 3 MiB that do not compress
    new_ = old_;
    new_.replace(1 << 20, 20000, RandomBytes(20000, 8));  // about 0.6 % changed
    new_ += RandomBytes(1000, 9);                         // and grown
    std::string why;
    ASSERT_TRUE(MakePatch(Bytes(old_), old_.size(), Bytes(new_), new_.size(), 19, &patch_, &why))
        << why;
  }
  std::string old_, new_, patch_;
};

TEST_F(PatchTest, APatchMakesTheNewFileAndCostsOnlyWhatChanged) {
  std::string out, why;
  ASSERT_TRUE(Apply(old_, patch_, static_cast<int64_t>(new_.size()), &out, &why)) << why;
  EXPECT_TRUE(out == new_);
  EXPECT_LT(patch_.size(), 24000u) << "the unchanged 3 MiB cost next to nothing";
}

TEST_F(PatchTest, AnythingButTheRightOldFileAndPatchIsRefused) {
  std::string otherOld = old_;
  otherOld[100] ^= 1;  // the user changed one byte
  std::string flipped = patch_;
  flipped[flipped.size() / 2] ^= 0x40;
  const struct Case {
    const char* name;
    const std::string* old;
    std::string patch;
    int64_t size;
  } cases[] = {
      {"another old file", &otherOld, patch_, static_cast<int64_t>(new_.size())},
      {"a flipped byte", &old_, flipped, static_cast<int64_t>(new_.size())},
      {"a cut patch", &old_, patch_.substr(0, patch_.size() - 10), static_cast<int64_t>(new_.size())},
      {"bytes after the frame", &old_, patch_ + "x", static_cast<int64_t>(new_.size())},
      {"more than the listed size", &old_, patch_, static_cast<int64_t>(new_.size()) - 1},
      {"less than the listed size", &old_, patch_, static_cast<int64_t>(new_.size()) + 1},
      // A window beyond what small files need: the decoder would take the memory it asks for.
      {"a window beyond the sizes", &old_, patch_, 1000},
      {"no patch at all", &old_, "", static_cast<int64_t>(new_.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, why;
    EXPECT_FALSE(Apply(*c.old, c.patch, c.size, &out, &why));
    EXPECT_FALSE(why.empty());
  }
}

TEST_F(PatchTest, ASinkThatRefusesEndsTheApplyWithItsReason) {
  std::string why;
  EXPECT_FALSE(ApplyPatch(Bytes(old_), old_.size(), patch_, static_cast<int64_t>(new_.size()),
                          [](const uint8_t*, size_t, std::string* w) {
                            *w = "the disk is full";
                            return false;
                          },
                          &why));
  EXPECT_EQ(why, "the disk is full");
}

TXDeltaIndex SampleIndex() {
  TXDeltaIndex index;
  index.From = "1.0";
  index.To = "2.0";
  TXDeltaRecord a;
  a.Name = "<install>big.bin";
  a.OldSize = 100;
  a.OldHash.fill(1);
  a.NewSize = 120;
  a.NewHash.fill(2);
  a.Stored = 30;
  TXDeltaRecord b = a;
  b.Name = "<install>lib/other.so";
  b.Stored = 5;
  index.Records = {a, b};
  int64_t at = static_cast<int64_t>(DeltaIndexSize(index));
  for (TXDeltaRecord& r : index.Records) {
    r.Offset = at;
    at += r.Stored;
  }
  return index;
}

TEST(DeltaIndexTest, AWrittenHeadReadsBackTheSame) {
  const TXDeltaIndex index = SampleIndex();
  const std::string head = WriteDeltaIndex(index);
  ASSERT_EQ(head.size(), DeltaIndexSize(index));
  const std::string file = head + std::string(35, 'p');
  TXDeltaIndex back;
  std::string why;
  ASSERT_TRUE(ReadDeltaIndex(file, static_cast<int64_t>(file.size()), &back, &why)) << why;
  EXPECT_EQ(back.From, "1.0");
  EXPECT_EQ(back.To, "2.0");
  ASSERT_EQ(back.Records.size(), 2u);
  EXPECT_EQ(back.Records[1].Name, "<install>lib/other.so");
  EXPECT_EQ(back.Records[1].Offset, index.Records[1].Offset);
  EXPECT_EQ(back.Records[0].NewHash, index.Records[0].NewHash);
  EXPECT_EQ(back.Records[0].OldSize, 100);
}

TEST(DeltaIndexTest, ADamagedHeadIsRefusedWithItsReason) {
  const TXDeltaIndex index = SampleIndex();
  const std::string file = WriteDeltaIndex(index) + std::string(35, 'p');
  const size_t records = 8 + 4 + 4 + 4;  // magic, two versions, count
  const struct Case {
    const char* name;
    std::string bytes;
    int64_t size;
    const char* reason;
  } cases[] = {
      {"another magic", "TXDELTA2" + file.substr(8), static_cast<int64_t>(file.size()),
       "not a delta file"},
      {"cut in the versions", file.substr(0, 10), 10, "versions are damaged"},
      {"cut in a record", file.substr(0, records + 10), static_cast<int64_t>(records + 10),
       "cut short"},
      {"a frame beyond the file", file.substr(0, file.size() - 1),
       static_cast<int64_t>(file.size() - 1), "does not lie inside"},
      {"a count beyond the bound",
       file.substr(0, 16) + std::string("\xff\xff\xff\x7f", 4) + file.substr(20),
       static_cast<int64_t>(file.size()), "too many"},
      {"a name of length 0", file.substr(0, records) + std::string(2, '\0') + file.substr(records + 2),
       static_cast<int64_t>(file.size()), "name's length"},
      {"a head longer than the file", file, static_cast<int64_t>(file.size()) - 100,
       "size is not that of its head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXDeltaIndex back;
    std::string why;
    EXPECT_FALSE(ReadDeltaIndex(c.bytes, c.size, &back, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
