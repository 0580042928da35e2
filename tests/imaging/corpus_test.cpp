// The image fuzz target's entry function on the kept regression inputs and on every single-byte
// change of a small icon file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "fuzz/image_entry.h"

namespace {

using namespace itest;

// Passes the string's bytes to the fuzz entry. Every test here treats an empty returned string as
// success.
std::string RunEntry(const std::string& input) {
  return FuzzImageInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(ImageCorpusTest, EveryKeptInputPassesTheFuzzEntry) {
  size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(IMAGING_CORPUS_DIR)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    EXPECT_EQ(RunEntry(std::string((std::istreambuf_iterator<char>(f)), {})), "") << e.path();
    ++count;
  }
  // Guards against an empty or wrong corpus directory, which would otherwise let the loop pass
  // without checking anything.
  EXPECT_GT(count, 0u);
}

TEST(ImageCorpusTest, EverySingleByteChangeOfASmallIconIsHandled) {
  const std::string icon = IconFile({{4, 4, 0, 32, Encoded(kPngClass, Solid(4, 4, qRgba(1, 2, 3, 4)))},
                                     {2, 2, 0, 32, DibEntry(2, 2, qRgba(9, 8, 7, 6))}});
  // One leading byte built from bit fields is put before the icon. The loop below starts at index
  // 1, so that byte never changes and only the icon's bytes are varied.
  const std::string input = char(1 | (2 << 2) | (3 << 5)) + icon;
  ASSERT_EQ(RunEntry(input), "");
  for (size_t at = 1; at < input.size(); ++at)
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::string changed = input;
      changed[at] = char(changed[at] ^ flip);
      EXPECT_EQ(RunEntry(changed), "") << "byte " << at << " ^ " << int(flip);
    }
}

}  // namespace
