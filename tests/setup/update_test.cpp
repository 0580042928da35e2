// Install --check-update and Install --silent --update end to end: the real setup program against
// the real setup server, releases made by xpack (packages, a patch file, signed manifests).
#include <gtest/gtest.h>

#include <random>

#include "silent_fixture.h"
#include "wizard/release.h"

namespace {

using namespace silenttest;
using testsupport::RunProgram;

std::string ScriptOfVersion(const std::string& version) {
  std::string script = CalendarScript();
  const std::string from = "<p name=\"Version\">5.3.0.1</p>";
  script.replace(script.find(from), from.size(), "<p name=\"Version\">" + version + "</p>");
  return script;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class UpdateCommandTest : public TSilentFixture {
 protected:
  void SetUp() override {
    TSilentFixture::SetUp();
    ::unsetenv("TERVIK_PER_FILE_SIGNATURES");  // a signed release or nothing
    secret_ = (dir_.Path() / "a.key").string();
    testsupport::WriteFileBytes(secret_, FormatSecretKey(trusted_.Secret));
    calendar53_ = RandomBytes(300 * 1024, 3);
    calendar54_ = calendar53_;
    calendar54_.replace(100000, 3000, RandomBytes(3000, 4));
    payload53_ = {{"calendar.txt", calendar53_}, {"holidays-de.txt", "de\n"},
                  {"holidays-hr.txt", "hr\n"}, {"moon.txt", "moon phases of 5.3\n"}};
    payload54_ = payload53_;
    payload54_["calendar.txt"] = calendar54_;
    payload54_["moon.txt"] = "moon phases of 5.4, rewritten\n";
  }

  // A package of Version with Payload, built by xpack into the server's root as Name.
  void BuildRelease(const std::string& name, const std::string& version,
                    const std::map<std::string, std::string>& payload) {
    const fs::path work = dir_.Path() / ("build-" + name);
    fs::create_directories(work / "payload");
    for (const auto& [file, bytes] : payload) testsupport::WriteFileBytes(work / "payload" / file, bytes);
    testsupport::WriteFileBytes(work / "script.xml", ScriptOfVersion(version));
    auto r = RunProgram({XPACK_PATH, "build", (work / "script.xml").string(), "-o",
                         (server_.Root() / name).string(), "--payload", (work / "payload").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void Release(const std::string& version, uint64_t sequence, const std::vector<std::string>& files) {
    std::vector<std::string> argv = {XPACK_PATH, "release", "-s", secret_, "--product", "tervik",
                                     "--version", version, "--sequence", std::to_string(sequence),
                                     "--setup-version", "5.3", "-o",
                                     (server_.Root() / "release.json").string()};
    for (const std::string& f : files) argv.push_back((server_.Root() / f).string());
    auto r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  testsupport::TProgramResult RunSetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {INSTALL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--server", ServerBase(), "--trust-key", keyFile_, "--lang", "9"});
    return RunProgram(argv, {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS", "TERVIK_PER_FILE_SIGNATURES",
                             "TERVIK_CA_FILE=" + server_.CAFile().string()});
  }
  void ExpectInstalled(const std::map<std::string, std::string>& payload) {
    for (const char* file : {"calendar.txt", "moon.txt"})
      EXPECT_TRUE(testsupport::ReadFileBytes(DefaultFolder() + "/" + file) == payload.at(file))
          << file << " is not as released";
  }
  // The body bytes of the GETs seen, the manifest and its signature left out.
  static int64_t FetchedBytes(const std::vector<std::string>& lines) {
    int64_t bytes = 0;
    for (const std::string& l : lines)
      if (l.rfind("GET ", 0) == 0 && l.find("release.json") == std::string::npos)
        bytes += std::atoll(l.substr(l.rfind(' ') + 1).c_str());
    return bytes;
  }
  std::vector<std::string> Paths(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) out.push_back(l.substr(0, l.find(' ', l.find(' ') + 1)));
    return out;
  }

  std::string secret_, calendar53_, calendar54_;
  std::map<std::string, std::string> payload53_, payload54_;
};

TEST_F(UpdateCommandTest, ACheckAsksOnlyForTheReleaseAndTheUpdateFetchesWhatItAnnounced) {
  // 5.3 installed as usual.
  BuildRelease("calendar-5.3.pkg", "5.3.0.1", payload53_);
  Release("5.3.0.1", 1, {"calendar-5.3.pkg"});
  Describe("<release>%/release.json</release><files>%/calendar-5.3.pkg</files>");
  auto first = RunSetup({"--silent"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ExpectInstalled(payload53_);
  auto upToDate = RunSetup({"--check-update"});
  EXPECT_EQ(upToDate.exitCode, 0) << upToDate.err;
  EXPECT_EQ(upToDate.out, "installed: 5.3.0.1\n");

  // 5.4 published with a patch from 5.3.
  const fs::path old = dir_.Path() / "calendar-5.3.pkg";
  fs::copy_file(server_.Root() / "calendar-5.3.pkg", old);
  BuildRelease("calendar-5.4.pkg", "5.4.0.1", payload54_);
  auto delta = RunProgram({XPACK_PATH, "delta", old.string(), (server_.Root() / "calendar-5.4.pkg").string(),
                           "-o", (server_.Root() / "calendar-5.3-5.4.delta").string()});
  ASSERT_EQ(delta.exitCode, 0) << delta.err;
  Release("5.4.0.1", 2, {"calendar-5.4.pkg", "calendar-5.3-5.4.delta"});
  Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");
  server_.Requests();

  auto check = RunSetup({"--check-update"});
  EXPECT_EQ(check.exitCode, 10) << check.err;
  EXPECT_NE(check.out.find("installed: 5.3.0.1\noffered: 5.4.0.1\ndownload: "), std::string::npos)
      << check.out;
  const int64_t announced = std::atoll(check.out.c_str() + check.out.find("download: ") + 10);
  // A manifest other than the one accepted last: its signature is fetched after it.
  EXPECT_EQ(Paths(server_.Requests()),
            (std::vector<std::string>{"POST /cgi/orvane/orvane.php", "GET /release.json",
                                      "GET /release.json.minisig"}));

  auto update = RunSetup({"--silent", "--update"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  EXPECT_NE(update.err.find("Updating Tervik Calendar 5.3.0.1 to 5.4.0.1"), std::string::npos)
      << update.err;
  ExpectInstalled(payload54_);
  const std::vector<std::string> lines = server_.Requests();
  for (const std::string& l : lines)
    EXPECT_EQ(l.find("GET /calendar-5.4.pkg 200"), std::string::npos) << "the whole package: " << l;
  const int64_t fetched = FetchedBytes(lines);
  // The announcement cannot tell files of components the installation left out (the holidays of
  // other languages) from files the release adds: it counts them, a few bytes each, and their
  // gaps to their neighbours.
  EXPECT_GE(announced, fetched);
  EXPECT_LE(announced - fetched, 2048 + fetched / 100);
  EXPECT_LT(fetched, static_cast<int64_t>(fs::file_size(server_.Root() / "calendar-5.4.pkg")) / 4);
  EXPECT_EQ(UninstallValue("DisplayVersion"), "5.4.0.1");

  // Once more: nothing to update, nothing fetched but the description and the manifest (the
  // same bytes as accepted: their remembered signature is checked again).
  auto again = RunSetup({"--silent", "--update"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("5.4.0.1 is up to date"), std::string::npos) << again.err;
  EXPECT_EQ(Paths(server_.Requests()),
            (std::vector<std::string>{"POST /cgi/orvane/orvane.php", "GET /release.json"}));

  // The manifest changed on the server without a new signature: the remembered one does not
  // cover it, the served one is fetched and refuses it.
  const fs::path manifest = server_.Root() / "release.json";
  std::string text = testsupport::ReadFileBytes(manifest);
  text.replace(text.find("5.4.0.1"), 7, "5.4.0.9");
  testsupport::WriteFileBytes(manifest, text);
  auto altered = RunSetup({"--check-update"});
  EXPECT_EQ(altered.exitCode, 4) << altered.err;
  EXPECT_EQ(Paths(server_.Requests()),
            (std::vector<std::string>{"POST /cgi/orvane/orvane.php", "GET /release.json",
                                      "GET /release.json.minisig"}));
}

TEST_F(UpdateCommandTest, TheCommandLineTakesTheUpdateSwitchesOnlyTogetherAsTheyWork) {
  const struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--update"}, "give --silent with it"},
      {{"--check-update", "--update", "--silent"}, "goes with neither --tour nor --update"},
      {{"--check-update", "--tour", "/tmp/x"}, "goes with neither --tour nor --update"},
  };
  for (const Case& c : cases) {
    auto r = RunSetup(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  Describe("<files>%/calendar.pkg</files>");
  auto unsigned_ = RunSetup({"--check-update"});
  EXPECT_EQ(unsigned_.exitCode, 4) << unsigned_.err;
  EXPECT_NE(unsigned_.err.find("names no signed release"), std::string::npos) << unsigned_.err;
}

}  // namespace
