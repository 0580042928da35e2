// The language-file fuzz target's entry function on its kept regression inputs
// (fuzz/lgfile_entry.h).
#include <gtest/gtest.h>

#include "fuzz/lgfile_entry.h"
#include "support/corpus.h"

namespace {

TEST(LgFileCorpusTest, EveryKeptLanguageFilePassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_LGFILE_DIR, FuzzLgFileInput);
}

}  // namespace
