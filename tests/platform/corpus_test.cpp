// The INI profile fuzz target's entry function on its kept regression inputs
// (fuzz/profile_entry.h), in a folder of the sandbox.
#include <gtest/gtest.h>

#include "fuzz/profile_entry.h"
#include "support/corpus.h"
#include "support/sandbox.h"

namespace {

TEST(ProfileCorpusTest, EveryKeptProfileEditPassesTheFuzzEntry) {
  testsupport::TempDir dir;
  testsupport::ExpectEveryKeptInputPasses(CORPUS_PROFILE_DIR, [&](const uint8_t* data, size_t size) {
    return FuzzProfileInput(data, size, dir.Path().string());
  });
}

}  // namespace
