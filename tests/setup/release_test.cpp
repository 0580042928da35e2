// Releases signed as a whole, end to end: manifests made by xpack release (and, for the legacy
// algorithm, by minisign itself), checked by the minisign command, served by the real setup
// server, and Install --silent as a process of its own, with no per-file signatures allowed.
// Every case has one shape: what the server publishes, then a run of the setup, its exit status
// and what it says on standard error; a refused run installs nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "net/manifest.h"
#include "silent_fixture.h"
#include "wizard/release.h"

namespace {

using namespace silenttest;
using testsupport::RunProgram;

// Path of the minisign command; SetUp stops a test whose machine lacks it, since manifests are
// checked by it and some cases sign with it directly.
constexpr char kMinisign[] = "/usr/bin/minisign";

// The calendar's script with another application version (same length as 5.3.0.1, so that two
// packages differ in their bytes and not in their size).
std::string ScriptOfVersion(const std::string& version) {
  std::string script = CalendarScript();
  const std::string from = "<p name=\"Version\">5.3.0.1</p>";
  script.replace(script.find(from), from.size(), "<p name=\"Version\">" + version + "</p>");
  return script;
}

// Each test publishes packages and a release.json on the fixture's server, then runs Install as a
// child process; keys A, B and C sign releases, and only A is the key the fixture already trusts.
class ReleaseTest : public TSilentFixture {
 protected:
  void SetUp() override {
    TSilentFixture::SetUp();
    ::unsetenv("TERVIK_PER_FILE_SIGNATURES");  // a signed release or nothing
    // A fatal failure here stops the test before its body runs, so no case reports a misleading
    // refusal caused by a missing minisign.
    ASSERT_EQ(::access(kMinisign, X_OK), 0) << "the minisign command is needed";
    // Key A pairs the fixture's trusted public key file with its secret written out, so that xpack
    // can sign releases the setup accepts without any --trust-key.
    keyA_ = {keyFile_, (dir_.Path() / "a.key").string()};
    testsupport::WriteFileBytes(keyA_.secret, FormatSecretKey(trusted_.Secret));
    // Keys B and C come from xpack keygen; the setup only trusts them through a rotation or an
    // explicit --trust-key.
    keyB_ = MakeKey("b");
    keyC_ = MakeKey("c");
    package54_ = BuildPackage("calendar-5.4", ScriptOfVersion("5.4.0.1"));
    package50_ = BuildPackage("calendar-5.0", ScriptOfVersion("5.0.0.1"));
  }

  // Id parses the public key file and renders its key id as text, the form --revoke takes and the
  // refusal messages name.
  struct TKeyFiles {
    std::string pub, secret;
    std::string Id() const {
      TXSigningPublicKey key;
      std::string why;
      ParsePublicKey(testsupport::ReadFileBytes(pub), &key, &why);
      return KeyIdText(key.KeyId);
    }
  };

  TKeyFiles MakeKey(const std::string& name) {
    TKeyFiles k{(dir_.Path() / (name + ".pub")).string(), (dir_.Path() / (name + ".key")).string()};
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(RunProgram({XPACK_PATH, "keygen", "-p", k.pub, "-s", k.secret}).exitCode, 0);
    return k;
  }

  // xpack release of the files in the server's root, signed by Key, as root/release.json; the
  // minisign command must verify it.
  void Release(const TKeyFiles& key, std::vector<std::string> args,
               const std::vector<std::string>& files) {
    // Every release overwrites the same root/release.json, so the latest call decides what the
    // server serves.
    const std::string out = (server_.Root() / "release.json").string();
    std::vector<std::string> argv = {XPACK_PATH, "release", "-s", key.secret, "-o", out};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& f : files) argv.push_back((server_.Root() / f).string());
    const auto made = RunProgram(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Besides a valid signature, the trusted comment printed by minisign must name
    // file:release.json.
    const auto checked = RunProgram({kMinisign, "-V", "-m", out, "-p", key.pub});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
    EXPECT_NE(checked.out.find("file:release.json"), std::string::npos) << checked.out;
  }
  // The usual release: product tervik, 5.4, sequence Seq, the setup 5.3, calendar-5.4.pkg.
  void Release54(const TKeyFiles& key, uint64_t seq, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--product", "tervik", "--version", "5.4.0.1", "--sequence",
                                     std::to_string(seq), "--setup-version", "5.3"};
    args.insert(args.end(), more.begin(), more.end());
    Release(key, args, {"calendar-5.4.pkg"});
  }

  // The fixture's own arguments come first and Extra is appended after them; TERVIK_CA_FILE points
  // the child at the test server's certificate.
  testsupport::TProgramResult RunSetup(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {INSTALL_PATH};
    for (const std::string& a : Args()) argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return RunProgram(argv, {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS", "TERVIK_PER_FILE_SIGNATURES",
                             "TERVIK_CA_FILE=" + server_.CAFile().string()});
  }

  // Deleting the release memory key makes the sequence rule start from nothing, so a sequence
  // accepted by one case cannot refuse the next.
  static void ForgetReleases() {
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    registry.DeleteKey(kReleaseMemoryKey);
  }

  TKeyFiles keyA_, keyB_, keyC_;
  std::string package54_, package50_;
};

// One run of the setup after the server published something.
struct TRun {
  // Runs before the setup and decides what the server offers in this step.
  std::function<void()> publish;
  int exit;                 // the setup's exit status
  std::string says;         // a part of its standard error (the rule and the file when refused)
  // Empty by default, so most runs use only the fixture's arguments.
  std::vector<std::string> args = {};  // more arguments for the setup
};

// Each case is a chain of runs sharing one server and the release memory, so a later run can be
// refused because of what an earlier run accepted.
TEST_F(ReleaseTest, AServerWithoutTheKeysCannotMixFreezeOrRollBackAReleaseAndKeysRotate) {
  const std::string today = UtcTimeText(static_cast<int64_t>(std::time(nullptr)));
  // Exactly one day of seconds (86400) before now, so a manifest expiring then is already expired.
  const std::string yesterday = UtcTimeText(static_cast<int64_t>(std::time(nullptr)) - 86400);
  const std::string describe54 = "<release>%/release.json</release><files>%/calendar-5.4.pkg</files>";
  // Publish signs each package one by one, so a refusal can only come from the release rules,
  // never from a missing per-file signature.
  auto publishPackages = [this] {
    // Both packages carry valid signatures of their own: files signed one by one are not enough.
    Publish("calendar-5.4.pkg", package54_);
    Publish("calendar-5.0.pkg", package50_);
  };
  // The lambda copies key, seq and more, because the TRun is kept in the cases array after
  // accepted returns, and captures by reference would dangle.
  auto accepted = [&](const TKeyFiles& key, uint64_t seq, std::vector<std::string> more = {}) {
    return TRun{[=, this] {
                  publishPackages();
                  Release54(key, seq, more);
                  Describe(describe54);
                },
                0, "Installed into"};
  };
  const struct Case {
    const char* name;
    std::vector<TRun> runs;
  } cases[] = {
      {"the release as published", {accepted(keyA_, 100)}},
      {"mixed releases: a 5.4 first package and a signed 5.0 second one",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           // The description names both packages, but the release lists only 5.4, so the 5.0
           // address breaks the listed-file rule.
           Describe("<release>%/release.json</release>"
                    "<files>%/calendar-5.4.pkg;%/calendar-5.0.pkg</files>");
         },
         4, "rule \"listed file\": the address " + ServerBase() +
                "/calendar-5.0.pkg (tag \"files\") names the file \"calendar-5.0.pkg\""}}},
      {"an expired manifest",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100, {"--expires", yesterday});
           Describe(describe54);
         },
         4, "expired on " + yesterday + " (UTC). The publisher renews it regularly; please try again later."}}},
      {"a lower sequence after a higher one was accepted",
       {accepted(keyA_, 200),
        {[&] {
           // Only the installed files are removed: the memory of sequence 200 from run 1 stays, so
           // 199 is lower than an accepted sequence.
           RemoveInstalled();
           Release54(keyA_, 199);
         },
         4, "rule \"sequence\": the release manifest \"release.json\" has the sequence 199, lower than the 200"}}},
      {"an address not in the manifest",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           Describe("<release>%/release.json</release><files>%/calendar-5.0.pkg</files>");
         },
         4, "names the file \"calendar-5.0.pkg\", which the release manifest does not list"}}},
      {"a listed name with other bytes and their own valid signature",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           std::string other = package54_;
           // One bit flipped 100 bytes from the end keeps the name and the size and changes only
           // the hash; the per-file re-signing shows that a valid signature alone is not accepted.
           other[other.size() - 100] ^= 1;
           Publish("calendar-5.4.pkg", other);
           Describe(describe54);
         },
         4, "rule \"listed hash\": the bytes of the file \"calendar-5.4.pkg\" are not those the release lists"}}},
      {"the 5.0 package under the listed name, with its own valid signature",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           // The text ends at the rule prefix, so either a "listed hash" or a "listed size"
           // refusal meets it.
           Publish("calendar-5.4.pkg", package50_);
           Describe(describe54);
         },
         4, "rule \"listed "}}},
      {"a longer body, cut at the listed size",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           // The body grows by 1 << 20 = 1048576 bytes of 'x'; the install still succeeds, which
           // shows the setup reads no more than the listed size.
           server_.WriteFile("calendar-5.4.pkg", package54_ + std::string(1 << 20, 'x'));
           Describe(describe54);
         },
         0, "Installed into"}}},
      {"a manifest of another product",
       {{[&] {
           publishPackages();
           // No --sequence is given; the product rule must refuse before the sequence would
           // matter.
           Release(keyA_, {"--product", "other", "--version", "5.4.0.1", "--setup-version", "5.3"},
                   {"calendar-5.4.pkg"});
           Describe(describe54);
         },
         4, "rule \"product\": the release manifest \"release.json\" is for the product \"other\""}}},
      {"a manifest whose setup is older than the running setup",
       {{[&] {
           publishPackages();
           // Setup version 5.2 is older than the running setup's 5.3, which the setup-version rule
           // forbids.
           Release(keyA_, {"--product", "tervik", "--version", "5.4.0.1", "--setup-version", "5.2"},
                   {"calendar-5.4.pkg"});
           Describe(describe54);
         },
         4, "rule \"setup version\": the release manifest \"release.json\" belongs to the setup 5.2, older than this setup, 5.3"}}},
      {"a manifest signed by a revoked key the setup carries",
       {accepted(keyA_, 100, {"--revoke", keyC_.Id()}),
        {[&] {
           // Run 1's accepted manifest revoked C; the --trust-key on this run makes C trusted, yet
           // the revocation still wins.
           RemoveInstalled();
           Release54(keyC_, 101);
         },
         4, "rule \"revoked key\": \"release.json\" is signed by the key " + keyC_.Id(),
         {"--trust-key", keyC_.pub}}}},
      {"a rotation from A to B, then A revoked",
       {accepted(keyA_, 100, {"--next-key", keyB_.pub}),
        {[&] {
           // Run 1 named B as the next key, so B is trusted with no --trust-key; B's manifest
           // revokes A, and run 3, signed by A, is refused.
           RemoveInstalled();
           Release54(keyB_, 101, {"--revoke", keyA_.Id()});
         },
         0, "Installed into"},
        {[&] {
           RemoveInstalled();
           Release54(keyA_, 102);
         },
         4, "rule \"revoked key\": \"release.json\" is signed by the key " + keyA_.Id()}}},
      {"a package whose application version is not the listed one",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           // The publisher's own manifest, edited and signed again with minisign itself.
           const fs::path out = server_.Root() / "release.json";
           std::string text = testsupport::ReadFileBytes(out);
           const std::string from = "\"version\": \"5.4.0.1\",\n      \"size\"";
           ASSERT_NE(text.find(from), std::string::npos) << text;
           text.replace(text.find(from), from.size(), "\"version\": \"5.5.0.1\",\n      \"size\"");
           testsupport::WriteFileBytes(out, text);
           // Fields of the trusted comment are tab-separated, and file:release.json keeps the
           // re-signed manifest in the form the setup checks.
           const auto signed_ = RunProgram({kMinisign, "-S", "-s", keyA_.secret, "-m", out.string(),
                                            "-t", "timestamp:0\tfile:release.json\thashed"});
           ASSERT_EQ(signed_.exitCode, 0) << signed_.err;
           Describe(describe54);
         },
         4, "rule \"package version\": the package \"calendar-5.4.pkg\" holds the application "
            "version \"5.4.0.1\", the release lists \"5.5.0.1\""}}},
      {"the downgrade rule compares the release's version",
       {accepted(keyA_, 100),
        {[&] {
           Release(keyA_, {"--product", "tervik", "--version", "5.3.0.9", "--sequence", "101",
                           "--setup-version", "5.3"},
                   {"calendar-5.4.pkg"});
         },
         3, "newer than the version 5.3.0.9"}}},
      {"a release re-signed before it expires, after the first was accepted",
       {accepted(keyA_, 100),
        {[&] {
           RemoveInstalled();
           const std::string out = (server_.Root() / "release.json").string();
           // --resign keeps the listed files and signs again with a new expiry of 60 days.
           const auto resigned = RunProgram({XPACK_PATH, "release", "-s", keyA_.secret, "--resign",
                                             out, "--expires", "60d", "-o", out});
           ASSERT_EQ(resigned.exitCode, 0) << resigned.err;
           EXPECT_EQ(RunProgram({kMinisign, "-V", "-m", out, "-p", keyA_.pub}).exitCode, 0);
           TXReleaseManifest m;
           std::string why;
           ASSERT_TRUE(ParseReleaseManifest(testsupport::ReadFileBytes(out), &m, &why)) << why;
           EXPECT_GT(m.Sequence, 100u);
           // 60d is 5184000 seconds; 59 days (5097600 s) leaves a margin for the seconds between
           // Made and the expiry being set.
           EXPECT_GT(m.Expires, m.Made + 59 * 86400);
           ASSERT_EQ(m.Files.size(), 1u);
           EXPECT_EQ(m.Files[0].Hash, nettest::HashOf(package54_));
         },
         0, "Installed into"}}},
      {"a manifest with a legacy \"Ed\" signature",
       {{[&] {
           publishPackages();
           Release54(keyA_, 100);
           const std::string out = (server_.Root() / "release.json").string();
           // -l makes minisign sign with the legacy "Ed" algorithm, which the setup refuses even
           // though the key is trusted.
           const auto legacy = RunProgram({kMinisign, "-S", "-l", "-s", keyA_.secret, "-m", out,
                                           "-t", "timestamp:0\tfile:release.json\thashed"});
           ASSERT_EQ(legacy.exitCode, 0) << legacy.err;
           Describe(describe54);
         },
         4, "rule \"signature algorithm\": the signature of \"release.json\" uses the legacy "
            "algorithm \"Ed\""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing installed and no remembered release; runs inside one case keep
    // both.
    RemoveInstalled();
    ForgetReleases();
    int step = 0;
    for (const TRun& run : c.runs) {
      SCOPED_TRACE("run " + std::to_string(++step));
      run.publish();
      server_.Requests();
      const testsupport::TProgramResult r = RunSetup(run.args);
      EXPECT_EQ(r.exitCode, run.exit) << r.err;
      EXPECT_NE(r.err.find(run.says), std::string::npos) << r.err;
      if (run.exit == 0) {
        EXPECT_EQ(UninstallValue("DisplayVersion"), "5.4.0.1");
        // The manifest and its signature, then the package alone: no signature of its own.
        EXPECT_EQ(RequestsSeen(), (std::vector<std::string>{
                                      kPost, "GET /release.json.minisig 200",
                                      "GET /release.json 200", "GET /calendar-5.4.pkg 200"}));
      } else if (run.exit == 3) {
        // Exit 3 refuses a downgrade while the earlier install stays in place.
        EXPECT_EQ(UninstallValue("DisplayVersion"), "5.4.0.1") << "the installed one stays";
      } else {
        EXPECT_TRUE(FilesIn(DefaultFolder()).empty()) << "nothing installed";
        EXPECT_EQ(UninstallValue("DisplayVersion"), "");
        // A refused run never downloads the 5.0 package, not even in the mixed-release case that
        // names it.
        for (const std::string& request : RequestsSeen())
          EXPECT_EQ(request.find("calendar-5.0.pkg"), std::string::npos) << request;
      }
    }
  }
}

// Without "release" in the description the setup refuses, unless files signed one by one are
// allowed: by --per-file-signatures or TERVIK_PER_FILE_SIGNATURES=1 (each logged).
TEST_F(ReleaseTest, ADescriptionWithoutAReleaseIsRefusedUnlessFilesSignedOneByOneAreAllowed) {
  Publish("calendar-5.4.pkg", package54_);
  Describe("<files>%/calendar-5.4.pkg</files>");
  const std::string logFile = (dir_.Path() / "install.log").string();
  // Exit 4 for "yes" shows that only the value 1 enables files signed one by one.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exit;
    std::string logged;
  } cases[] = {
      {"neither", {}, {}, 4, "names no release manifest"},
      {"--per-file-signatures", {"--per-file-signatures"}, {}, 0,
       "files signed one by one are allowed (--per-file-signatures)"},
      {"the environment", {}, {"TERVIK_PER_FILE_SIGNATURES=1"}, 0,
       "files signed one by one are allowed (TERVIK_PER_FILE_SIGNATURES=1)"},
      {"the environment with another value", {}, {"TERVIK_PER_FILE_SIGNATURES=yes"}, 4,
       "names no release manifest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveInstalled();
    // Removing the log first means each case checks only what its own run wrote; a missing file
    // just makes remove fail.
    std::remove(logFile.c_str());
    std::vector<std::string> argv = {INSTALL_PATH, "--log", logFile};
    for (const std::string& a : Args()) argv.push_back(a);
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS",
                                    "TERVIK_PER_FILE_SIGNATURES",
                                    "TERVIK_CA_FILE=" + server_.CAFile().string()};
    // The case's own settings come after the fixture's list, and the list names
    // TERVIK_PER_FILE_SIGNATURES before them.
    env.insert(env.end(), c.env.begin(), c.env.end());
    const testsupport::TProgramResult r = RunProgram(argv, env);
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    if (c.exit != 0) {
      EXPECT_NE(r.err.find("the setup description names no release manifest"), std::string::npos)
          << r.err;
      EXPECT_TRUE(FilesIn(DefaultFolder()).empty());
    }
    // The log is checked for refusals too: a refused run must still record why it refused.
    EXPECT_NE(testsupport::ReadFileBytes(logFile).find(c.logged), std::string::npos)
        << testsupport::ReadFileBytes(logFile);
  }
}

}  // namespace
