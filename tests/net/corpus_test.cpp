// The entry functions of the reply and signature-file fuzz targets on their kept regression
// inputs (fuzz/reply_entry.h, fuzz/minisig_entry.h).
#include <gtest/gtest.h>

#include "fuzz/minisig_entry.h"
#include "fuzz/reply_entry.h"
#include "support/corpus.h"

namespace {

TEST(ReplyCorpusTest, EveryKeptReplyPassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_REPLY_DIR, FuzzReplyInput);
}

TEST(MinisigCorpusTest, EveryKeptKeyAndSignaturePassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_MINISIG_DIR, FuzzMinisigInput);
}

}  // namespace
