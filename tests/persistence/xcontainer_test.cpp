// The xcontainer tool, run as a program: build from a manifest, then dump, cat and check.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "helpers.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

using namespace ptest;
namespace fs = std::filesystem;

using TRun = testsupport::TProgramResult;
// Runs the built xcontainer program through RunProgram and checks its exit status, stdout and
// stderr. In SetUp, the fixture writes three data files and a JSON manifest into a TempDir.
// Expected writes the same container through TXQStream into memory, so the program's output can be
// compared byte for byte. The tests build first, then run dump, cat and check on the result,
// damage copies of it, place it after a zero prefix with --offset, or feed bad arguments and
// manifests. Across the tables, status 0 is success, 1 a failure while running or reading the
// manifest, and 2 a usage error.
const auto& ReadFile = testsupport::ReadFileBytes;
const auto& WriteFile = testsupport::WriteFileBytes;

class XContainerTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  // Fixed contents that the tool's output is compared against; the entries of both headers carry
  // these bytes.
  const std::string text = TextPayload(20000, 31);
  const std::string random = RandomPayload(5000, 32);
  const std::string groupData = "group data";

  // Every path the tests use lies inside the fixture's TempDir.
  fs::path P(const std::string& name) const { return dir.Path() / name; }

  // Runs the tool with arguments, without a shell.
  TRun Run(const std::vector<std::string>& args) {
    // The program path comes first as argv[0], followed by the arguments; without a shell, paths
    // need no quoting.
    std::vector<std::string> argv = {XCONTAINER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::RunProgram(argv);
  }

  void SetUp() override {
    fs::create_directories(P("data"));
    WriteFile(P("data/text.txt"), text);
    WriteFile(P("data/random.bin"), random);
    WriteFile(P("data/group.dat"), groupData);
    // The manifest lists two groups, each followed by a header of the same name. The Language
    // header has three entries, two of them from the same text file. The Extra group carries
    // group.dat as its own data.
    WriteFile(P("manifest.json"), R"({
      "kind": 100, "project": 111, "projectVersion": 510, "extra1": 0, "extra2": 0,
      "title": "Language",
      "blocks": [
        {"group": "Language"},
        {"header": "Language", "kind": 3, "entries": [
          {"id": -3, "file": "data/text.txt"},
          {"id": -6, "file": "data/text.txt"},
          {"id": 2, "file": "data/random.bin"}]},
        {"group": "Extra", "data": "data/group.dat"},
        {"header": "Extra", "kind": 4, "entries": [{"id": -1, "file": "data/random.bin"}]}
      ]})");
  }

  // The same container written through the library.
  std::string Expected() const {
    TXOwn<TMemoryStream> mem = New<TMemoryStream>();
    TXOwn<TXQStream> c = New<TXQStream>();
    // The numbers and title match the manifest's kind, project, projectVersion, extra1, extra2 and
    // title keys.
    c->SetIdentity({100, 111, 510, 0, 0, "Language", false});
    EXPECT_TRUE(c->Open(xofCreate | xofWrite, mem.get()));
    EXPECT_TRUE(c->AddGroup("Language"));
    // The third argument is the number of entries that follow: 3 here and 1 for Extra, matching
    // the WriteEntry calls before each EndHeader.
    EXPECT_TRUE(c->BeginHeader("Language", 3, 3));
    EXPECT_TRUE(c->WriteEntry(-3, text));
    EXPECT_TRUE(c->WriteEntry(-6, text));
    EXPECT_TRUE(c->WriteEntry(2, random));
    EXPECT_TRUE(c->EndHeader());
    TXOwn<TMemoryStream> data = MemoryOf(groupData);
    EXPECT_TRUE(c->AddGroup("Extra", data.get()));
    EXPECT_TRUE(c->BeginHeader("Extra", 4, 1));
    EXPECT_TRUE(c->WriteEntry(-1, random));
    EXPECT_TRUE(c->EndHeader());
    // The container is closed before its bytes are taken, so the returned string is the complete
    // container.
    c->Close();
    return mem->ToString();
  }
};

TEST_F(XContainerTest, BuildWritesTheSameBytesAsTheLibrary) {
  TRun r = Run({"build", P("manifest.json").string(), P("c.xlg").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Byte-for-byte equality with the library's output, not just a successful exit.
  EXPECT_TRUE(ReadFile(P("c.xlg")) == Expected());
}

TEST_F(XContainerTest, DumpCatAndCheckReadWhatBuildWrote) {
  ASSERT_EQ(Run({"build", P("manifest.json").string(), P("c.xlg").string()}).exitCode, 0);

  TRun json = Run({"dump", "--json", P("c.xlg").string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  auto doc = nlohmann::json::parse(json.out);
  EXPECT_EQ(doc["formatVersion"], 1);
  EXPECT_EQ(doc["kind"], 100);
  EXPECT_EQ(doc["project"], 111);
  EXPECT_EQ(doc["projectVersion"], 510);
  EXPECT_EQ(doc["title"], "Language");
  EXPECT_EQ(doc["complete"], true);
  // Four blocks, two groups and two headers, in manifest order; the groups are numbered 1 and 2,
  // and the first header names group 1.
  ASSERT_EQ(doc["blocks"].size(), 4u);
  EXPECT_EQ(doc["blocks"][0]["type"], "group");
  EXPECT_EQ(doc["blocks"][0]["id"], 1);
  EXPECT_EQ(doc["blocks"][0]["name"], "Language");
  EXPECT_EQ(doc["blocks"][0]["dataSize"], 0);
  EXPECT_EQ(doc["blocks"][0]["link"], 107);
  EXPECT_EQ(doc["blocks"][1]["type"], "header");
  EXPECT_EQ(doc["blocks"][1]["group"], 1);
  EXPECT_EQ(doc["blocks"][1]["kind"], 3);
  ASSERT_EQ(doc["blocks"][1]["entries"].size(), 3u);
  EXPECT_EQ(doc["blocks"][1]["entries"][0]["id"], -3);
  EXPECT_EQ(doc["blocks"][1]["entries"][2]["id"], 2);
  // The stored size equals the 5000-byte random payload, which agrees with the text dump below.
  EXPECT_EQ(doc["blocks"][1]["entries"][2]["storedSize"], random.size());
  for (const auto& e : doc["blocks"][1]["entries"]) EXPECT_EQ(e["crcOk"], true);
  EXPECT_EQ(doc["blocks"][2]["name"], "Extra");
  EXPECT_EQ(doc["blocks"][2]["id"], 2);
  // Extra's data is the 10 bytes of "group data", while Language, which has no data, reports 0.
  EXPECT_EQ(doc["blocks"][2]["dataSize"], groupData.size());

  TRun dump = Run({"dump", P("c.xlg").string()});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("group 1 \"Language\""), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("entry 2: tag 2, stored 5000 bytes"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("end marker at"), std::string::npos) << dump.out;

  // The arguments after the file are the group name, the header index within that group, and the
  // entry index: entry 2 of Language is the random file, and entry 0 is the text.
  TRun cat = Run({"cat", P("c.xlg").string(), "Language", "0", "2"});
  ASSERT_EQ(cat.exitCode, 0) << cat.err;
  EXPECT_TRUE(cat.out == random);
  cat = Run({"cat", P("c.xlg").string(), "Language", "0", "0"});
  EXPECT_TRUE(cat.out == text);
  cat = Run({"cat", P("c.xlg").string(), "Extra", "0", "0"});
  EXPECT_TRUE(cat.out == random);
  // Extra has only header 0, so asking for header 1 fails with status 1 and error 44.
  cat = Run({"cat", P("c.xlg").string(), "Extra", "1", "0"});
  EXPECT_EQ(cat.exitCode, 1);
  EXPECT_NE(cat.err.find("error 44"), std::string::npos) << cat.err;

  TRun check = Run({"check", P("c.xlg").string()});
  EXPECT_EQ(check.exitCode, 0) << check.err;
  // The summary counts both groups, both headers and the four entries across them.
  EXPECT_NE(check.out.find("complete, 2 groups, 2 headers, 4 entries intact"), std::string::npos)
      << check.out;
}

TEST_F(XContainerTest, CheckNamesTheCodeAndWhereOfDamage) {
  ASSERT_EQ(Run({"build", P("manifest.json").string(), P("c.xlg").string()}).exitCode, 0);
  const std::string good = ReadFile(P("c.xlg"));
  TXOwn<TMemoryStream> mem = MemoryOf(good);
  TXOwn<TXQStream> c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, mem.get()));
  // The good container is opened through the library to find the offset of entry 1 of the Language
  // header and the link offset of the second chain element, so the damage below lands inside those
  // structures.
  TXRHeaderObject* h = c->FindGroup("Language")->Headers.Items(0);
  const int64_t entry1 = h->EntryOffset(1);
  const int64_t link2 = c->Chain()[1]->LinkOffset();
  c->Close();

  struct TCase {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<std::string> messages;
  };
  // Each case flips one bit (5 bytes into entry 1, or 9 bytes into the second link) or cuts off
  // the last 16 bytes; every listed message must appear in stderr.
  const TCase cases[] = {
      {"an entry byte",
       [&](std::string& b) { b[static_cast<size_t>(entry1 + 5)] ^= 1; },
       {"error 41 in entry 1 (tag -6) of the header at offset 232"}},
      {"a link byte",
       [&](std::string& b) { b[static_cast<size_t>(link2 + 9)] ^= 1; },
       {"error 47", "error 46, error 41 at the link at offset " + std::to_string(link2)}},
      {"the end marker",
       [](std::string& b) { b.resize(b.size() - 16); },
       {"error 47: the chain ends at offset"}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    // Every case damages a fresh copy of the good bytes, so the damage from one case does not
    // carry into the next.
    std::string bad = good;
    t.damage(bad);
    WriteFile(P("bad.xlg"), bad);
    TRun r = Run({"check", P("bad.xlg").string()});
    EXPECT_EQ(r.exitCode, 1);
    for (const std::string& m : t.messages) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
  }
}

TEST_F(XContainerTest, OffsetPutsTheContainerAfterZeros) {
  // With --offset 1000, build writes 1000 zero bytes and then the same container that Expected
  // produces.
  TRun b = Run({"build", "--offset", "1000", P("manifest.json").string(), P("o.bin").string()});
  ASSERT_EQ(b.exitCode, 0) << b.err;
  std::string bytes = ReadFile(P("o.bin"));
  EXPECT_EQ(bytes.substr(0, 1000), std::string(1000, '\0'));
  EXPECT_TRUE(bytes.substr(1000) == Expected());
  // Both --offset=1000 and --offset 1000 are accepted; without an offset, check fails with status
  // 1 because no container starts at byte 0.
  EXPECT_EQ(Run({"check", "--offset=1000", P("o.bin").string()}).exitCode, 0);
  EXPECT_EQ(Run({"check", P("o.bin").string()}).exitCode, 1);
  TRun cat = Run({"cat", "--offset", "1000", P("o.bin").string(), "Language", "0", "1"});
  EXPECT_TRUE(cat.out == text);
  TRun dump = Run({"dump", "--json", "--offset", "1000", P("o.bin").string()});
  ASSERT_EQ(dump.exitCode, 0);
  EXPECT_EQ(nlohmann::json::parse(dump.out)["startOffset"], 1000);
}

TEST_F(XContainerTest, UsageAndManifestErrorsAreClear) {
  struct TCase {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::string m = P("manifest.json").string();
  // Usage mistakes give status 2; a missing input file gives status 1 with the stated message in
  // stderr.
  const TCase usage[] = {
      {{}, 2, "no command given"},
      {{"list", "x"}, 2, "unknown command \"list\""},
      {{"cat", "f", "G", "0"}, 2, "cat takes 4 arguments, not 3"},
      {{"dump", "--offset", "-1", "f"}, 2, "--offset needs a number of bytes"},
      {{"dump", "--offset"}, 2, "--offset needs a number"},
      {{"check", "--json", "f"}, 2, "--json belongs to dump"},
      {{"dump", "--verbose", "f"}, 2, "unknown option \"--verbose\""},
      {{"cat", "f", "G", "x", "0"}, 2, "HEADER must be a header index"},
      {{"dump", P("missing.xlg").string()}, 1, "error 4"},
      {{"build", P("missing.json").string(), P("x").string()}, 1, "cannot read"},
  };
  for (const TCase& t : usage) {
    TRun r = Run(t.args);
    EXPECT_EQ(r.exitCode, t.status) << r.err;
    EXPECT_NE(r.err.find(t.message), std::string::npos) << r.err;
  }
  struct TManifest {
    std::string json;
    std::string message;
  };
  // Each bad manifest must fail with status 1 and the message shown. Rejected kinds include both
  // -1 and 4294967296, a header with no entries gives error 45, and a 51-byte title is too long.
  const TManifest manifests[] = {
      {"[1]", "must be a JSON object"},
      {"{\"blocks\": 3}", "\"blocks\" must be an array"},
      {"{\"blocks\": [], \"kindd\": 1}", "unknown key \"kindd\""},
      {"{\"kind\": -1, \"blocks\": []}", "\"kind\" is out of range"},
      {"{\"kind\": 4294967296, \"blocks\": []}", "\"kind\" is out of range"},
      {"{\"blocks\": [{\"group\": 5}]}", "blocks[0]: \"group\" must be a string"},
      {"{\"blocks\": [{\"neither\": 1}]}", "blocks[0]: must have \"group\" or \"header\""},
      {"{\"blocks\": [{\"header\": \"G\", \"entries\": []}]}", "\"kind\" is missing"},
      {"{\"blocks\": [{\"header\": \"G\", \"kind\": 3, \"entries\": [{\"id\": 1}]}]}",
       "blocks[0].entries[0]: \"file\" is missing"},
      {"{\"blocks\": [{\"header\": \"G\", \"kind\": 3, \"entries\": []}]}", "blocks[0]: error 45"},
      {"{\"blocks\": [{\"group\": \"G\", \"data\": \"nope.bin\"}]}", "cannot open"},
      {"{\"blocks\": [{\"group\": \"G\"}], \"title\": \"" + std::string(51, 't') + "\"}",
       "longer than 50 bytes"},
      {"{ not json", "not valid JSON"},
  };
  for (const TManifest& t : manifests) {
    WriteFile(P("bad.json"), t.json);
    // Removing the output first means a file left by an earlier case cannot hide one that a failed
    // build leaves behind.
    fs::remove(P("out.xlg"));
    TRun r = Run({"build", P("bad.json").string(), P("out.xlg").string()});
    EXPECT_EQ(r.exitCode, 1) << t.json;
    EXPECT_NE(r.err.find(t.message), std::string::npos) << t.json << "\n" << r.err;
    EXPECT_FALSE(fs::exists(P("out.xlg"))) << t.json;
  }
  // --help succeeds and prints the usage text to stdout.
  TRun help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("xcontainer build"), std::string::npos);
}

}  // namespace
