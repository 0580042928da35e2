// The command-line and install-filer fuzz targets' entry functions on their kept regression
// inputs (fuzz/cmdline_entry.h, fuzz/installfiler_entry.h).
#include <gtest/gtest.h>

#include "fuzz/cmdline_entry.h"
#include "fuzz/installfiler_entry.h"
#include "support/corpus.h"

namespace {

TEST(InstallCorpusTest, EveryKeptCommandLinePassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_CMDLINE_DIR, FuzzCmdLineInput);
}

TEST(InstallCorpusTest, EveryKeptPackagePassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_INSTALLFILER_DIR, FuzzInstallFilerInput);
}

}  // namespace
