//===- tests/setup/update_fixture.h - Releases of two versions for the update's tests -*- C++
//-*-===//
//
// TUpdateFixture (on TSilentFixture: the real setup server, a trusted key) builds packages of
// the calendar script with xpack at a given version (BuildRelease), signs a release manifest of
// them (Release: product "tervik", setup version 5.3), runs the real Install against the server
// (RunSetup) and checks the installed files (ExpectInstalled). payload53_ and payload54_ are the
// payloads of 5.3.0.1 and 5.4.0.1: a large file with a few changed bytes and a rewritten small
// one, so that an update fetches pieces. Users define XPACK_PATH and INSTALL_PATH.
//
// Threads: the test's thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "silent_fixture.h"
#include "wizard/release.h"

namespace silenttest {

inline std::string ScriptOfVersion(const std::string& version) {
  std::string script = CalendarScript();
  const std::string from = "<p name=\"Version\">5.3.0.1</p>";
  script.replace(script.find(from), from.size(), "<p name=\"Version\">" + version + "</p>");
  return script;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

class TUpdateFixture : public TSilentFixture {
 protected:
  void SetUp() override {
    TSilentFixture::SetUp();
    // The sandbox is the process's: what an earlier test installed and accepted goes first.
    RemoveInstalled();
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    registry.DeleteKey(kReleaseMemoryKey);
    ::unsetenv("TERVIK_PER_FILE_SIGNATURES");  // a signed release or nothing
    secret_ = (dir_.Path() / "a.key").string();
    testsupport::WriteFileBytes(secret_, FormatSecretKey(trusted_.Secret));
    calendar53_ = RandomBytes(300 * 1024, 3);
    calendar54_ = calendar53_;
    calendar54_.replace(100000, 3000, RandomBytes(3000, 4));
    payload53_ = {{"calendar.txt", calendar53_},
                  {"holidays-de.txt", "de\n"},
                  {"holidays-hr.txt", "hr\n"},
                  {"moon.txt", "moon phases of 5.3\n"}};
    payload54_ = payload53_;
    payload54_["calendar.txt"] = calendar54_;
    payload54_["moon.txt"] = "moon phases of 5.4, rewritten\n";
  }

  // A package of Version with Payload, built by xpack into the server's root as Name.
  // Script: the script's text ("" for the calendar script of that version).
  void BuildRelease(const std::string& name, const std::string& version,
                    const std::map<std::string, std::string>& payload,
                    const std::string& script = "") {
    const fs::path work = dir_.Path() / ("build-" + name);
    fs::create_directories(work / "payload");
    for (const auto& [file, bytes] : payload)
      testsupport::WriteFileBytes(work / "payload" / file, bytes);
    testsupport::WriteFileBytes(work / "script.xml",
                                script.empty() ? ScriptOfVersion(version) : script);
    auto r = testsupport::RunProgram({XPACK_PATH, "build", (work / "script.xml").string(), "-o",
                                      (server_.Root() / name).string(), "--payload",
                                      (work / "payload").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void Release(const std::string& version, uint64_t sequence,
               const std::vector<std::string>& files) {
    std::vector<std::string> argv = {XPACK_PATH,
                                     "release",
                                     "-s",
                                     secret_,
                                     "--product",
                                     "tervik",
                                     "--version",
                                     version,
                                     "--sequence",
                                     std::to_string(sequence),
                                     "--setup-version",
                                     "5.3",
                                     "-o",
                                     (server_.Root() / "release.json").string()};
    for (const std::string& f : files) argv.push_back((server_.Root() / f).string());
    auto r = testsupport::RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  testsupport::TProgramResult RunSetup(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {INSTALL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--server", ServerBase(), "--trust-key", keyFile_, "--lang", "9"});
    return testsupport::RunProgram(
        argv, {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS", "TERVIK_PER_FILE_SIGNATURES",
               "TERVIK_CA_FILE=" + server_.CAFile().string()});
  }
  // 5.3 released (sequence 1) and installed unattended with Args besides --silent.
  void InstallFirstRelease(const std::vector<std::string>& Args = {}) {
    BuildRelease("calendar-5.3.pkg", "5.3.0.1", payload53_);
    Release("5.3.0.1", 1, {"calendar-5.3.pkg"});
    Describe("<release>%/release.json</release><files>%/calendar-5.3.pkg</files>");
    std::vector<std::string> args = {"--silent"};
    args.insert(args.end(), Args.begin(), Args.end());
    auto first = RunSetup(args);
    ASSERT_EQ(first.exitCode, 0) << first.err;
  }
  // 5.3 installed afresh from its release, then 5.4 released (both packages built before); the
  // sequence counts on.
  void InstallAfreshThenRelease54(uint64_t& Sequence) {
    RemoveInstalled();
    Release("5.3.0.1", ++Sequence, {"calendar-5.3.pkg"});
    Describe("<release>%/release.json</release><files>%/calendar-5.3.pkg</files>");
    auto first = RunSetup({"--silent"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    Release("5.4.0.1", ++Sequence, {"calendar-5.4.pkg"});
    Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");
  }
  void ExpectInstalled(const std::map<std::string, std::string>& payload) {
    for (const char* file : {"calendar.txt", "moon.txt"})
      EXPECT_TRUE(testsupport::ReadFileBytes(DefaultFolder() + "/" + file) == payload.at(file))
          << file << " is not as released";
  }
  std::string secret_, calendar53_, calendar54_;
  std::map<std::string, std::string> payload53_, payload54_;
};

}  // namespace silenttest
