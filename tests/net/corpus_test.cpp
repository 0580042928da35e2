// The entry functions of the reply, signature-file and release-manifest fuzz targets on their
// kept regression inputs (fuzz/reply_entry.h, fuzz/minisig_entry.h, fuzz/manifest_entry.h,
// fuzz/patch_entry.h).
#include <gtest/gtest.h>

#include "fuzz/manifest_entry.h"
#include "fuzz/minisig_entry.h"
#include "fuzz/patch_entry.h"
#include "fuzz/reply_entry.h"
#include "support/corpus.h"

namespace {

TEST(ReplyCorpusTest, EveryKeptReplyPassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_REPLY_DIR, FuzzReplyInput);
}

TEST(MinisigCorpusTest, EveryKeptKeyAndSignaturePassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_MINISIG_DIR, FuzzMinisigInput);
}

TEST(ManifestCorpusTest, EveryKeptManifestPassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_MANIFEST_DIR, FuzzManifestInput);
}

TEST(PatchCorpusTest, EveryKeptDeltaFilePassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_PATCH_DIR, FuzzPatchInput);
}

}  // namespace
