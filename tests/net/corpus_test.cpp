// The reply fuzz target's entry function on its kept regression inputs (fuzz/reply_entry.h).
#include <gtest/gtest.h>

#include "fuzz/reply_entry.h"
#include "support/corpus.h"

namespace {

TEST(ReplyCorpusTest, EveryKeptReplyPassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_REPLY_DIR, FuzzReplyInput);
}

}  // namespace
