/*
 * Reads each regular file of the folder whole and expects the fuzz entry to answer an empty text
 * for its bytes, naming the file on failure; subfolders are skipped, and a folder without files
 * fails.
 */
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace testsupport {

void ExpectEveryKeptInputPasses(const std::filesystem::path& folder, const TFuzzEntry& entry) {
  size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(entry(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "") << e.path();
    ++count;
  }
  EXPECT_GT(count, 0u) << folder;
}

}  // namespace testsupport
