// The fuzz target's entry function on the kept regression inputs and on every single-byte
// change of a small container.
#include <gtest/gtest.h>

#include "fuzz/container_entry.h"
#include "fuzz/xmldoc_entry.h"
#include "helpers.h"
#include "support/corpus.h"

namespace {

using namespace ptest;

// Puts one mode byte in front of the container, which is the input shape the fuzz entry reads. The
// entry answers an empty string when it handles the input.
std::string RunEntry(uint8_t mode, const std::string& container) {
  std::string input(1, static_cast<char>(mode));
  input += container;
  return FuzzContainerInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(CorpusTest, EveryKeptInputPassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_DIR, FuzzContainerInput);
}

TEST(CorpusTest, EveryKeptDocumentPassesTheFuzzEntry) {
  testsupport::ExpectEveryKeptInputPasses(CORPUS_XMLDOC_DIR, FuzzXmlDocInput);
}

TEST(CorpusTest, EverySingleByteChangeOfASmallContainerIsHandled) {
  TRawContainer raw;
  raw.AddGroup(1, "G", "data of the group");
  raw.AddHeader(1, 3, {{-3, TextPayload(200)}, {4, "stored"}});
  raw.AddHeader(2, 4, {{-1, "x"}});
  const std::string full = raw.Finished();
  // Each mode from 0 to 3 must pass on the intact container first, so a failure in the loops below
  // comes from the changed byte.
  for (uint8_t mode = 0; mode < 4; ++mode) EXPECT_EQ(RunEntry(mode, full), "") << int(mode);
  for (size_t at = 0; at < full.size(); ++at) {
    // Every byte is flipped three ways: low bit, high bit and all bits. Only modes 0 and 3 run for
    // each change, so a container of n bytes gives 6n runs.
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::string changed = full;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      for (uint8_t mode : {0, 3}) {
        std::string broken = RunEntry(mode, changed);
        EXPECT_EQ(broken, "") << "byte " << at << " ^ " << int(flip) << " mode " << int(mode);
      }
    }
  }
}

}  // namespace
