// The one file's layout (platform/onefile.h): the trailer and the product frame read back what
// was written, and bytes that are not theirs (a short file, another magic, a payload outside
// the file, a frame of another kind, an id that could name another folder) read as nothing.
#include <gtest/gtest.h>

#include <string>

#include "platform/onefile.h"

namespace {

using namespace platform;

TEST(OneFileLayout, TheTrailerReadsBackAndRefusesWhatIsNotOne) {
  TOneFileTrailer t;
  t.Offset = 1000;
  t.Size = 5000;
  for (size_t i = 0; i < t.Hash.size(); ++i) t.Hash[i] = static_cast<uint8_t>(i * 7);
  const std::string bytes = EncodeOneFileTrailer(t);
  ASSERT_EQ(bytes.size(), kOneFileTrailerSize);
  EXPECT_EQ(bytes.substr(0, 16), "TERVIK-ONEFILE-1");
  EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 1000 & 0xFF) << "little-endian";
  const auto back = ParseOneFileTrailer(bytes, 6064);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Offset, 1000u);
  EXPECT_EQ(back->Size, 5000u);
  EXPECT_EQ(back->Hash, t.Hash);
  EXPECT_EQ(back->HashHex().substr(0, 6), "00070e");

  EXPECT_FALSE(ParseOneFileTrailer(bytes, 6063)) << "the payload runs into the trailer";
  EXPECT_FALSE(ParseOneFileTrailer(bytes.substr(1), 6064)) << "short";
  std::string other = bytes;
  other[15] = '2';
  EXPECT_FALSE(ParseOneFileTrailer(other, 6064)) << "another magic";
  t.Offset = ~uint64_t{0} - 10;
  EXPECT_FALSE(ParseOneFileTrailer(EncodeOneFileTrailer(t), 6064)) << "offset + size wraps";
}

TEST(OneFileLayout, TheProductFrameNamesAnIdThatIsAFolderName) {
  const std::string frame = EncodeProductFrame("quillfern");
  size_t size = 0;
  const auto id = ParseProductFrame(frame + "rest of the payload", &size);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "quillfern");
  EXPECT_EQ(size, frame.size());
  // A zstd skippable frame: magic 0x184D2A5E, then the content's length.
  EXPECT_EQ(frame.substr(0, 4), std::string("\x5E\x2A\x4D\x18", 4));

  EXPECT_FALSE(ParseProductFrame(std::string("\x28\xB5\x2F\xFD", 4) + frame)) << "a zstd frame";
  EXPECT_FALSE(ParseProductFrame(frame.substr(0, frame.size() - 1))) << "cut short";
  const std::string tooLong(41, 'a'), longest(40, 'z');
  for (const std::string& bad : {std::string(".."), std::string("a/b"), std::string("Quill"),
                                 std::string(), std::string("-x"), tooLong}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ValidProductId(bad));
    EXPECT_FALSE(ParseProductFrame(EncodeProductFrame(bad)));
  }
  for (const std::string& good :
       {std::string("tervik"), std::string("q"), std::string("quill-fern.clock_2"), longest})
    EXPECT_TRUE(ValidProductId(good)) << good;
}

}  // namespace
