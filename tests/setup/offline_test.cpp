// Offline copies end to end: Install --layout against the real setup server with a release made
// by xpack, then Install --from as a process of its own inside a network namespace without
// interfaces (unshare -n), so that any connection it tried would fail. The copy must install the
// same bytes as the online setup, and be refused whole when any of its files is altered.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/offline.h"
#include "app/unattended.h"
#include "net/manifest.h"
#include "net/source.h"
#include "platform/clock.h"
#include "silent_fixture.h"
#include "wizard/release.h"

namespace {

using namespace silenttest;
using testsupport::RunProgram;

constexpr char kUnshare[] = "/usr/bin/unshare";

class OfflineTest : public TSilentFixture {
 protected:
  void SetUp() override {
    TSilentFixture::SetUp();
    RemoveInstalled();  // the sandbox's HOME is the whole run's
    ForgetReleases();
    ::unsetenv("TERVIK_PER_FILE_SIGNATURES");  // a signed release or nothing
    secretKey_ = (dir_.Path() / "release.key").string();
    testsupport::WriteFileBytes(secretKey_, FormatSecretKey(trusted_.Secret));
    // Two packages: the one the description installs, and one the manifest lists besides (a
    // component's package another description would name).
    server_.WriteFile("calendar-5.4.pkg", BuildPackage("calendar", CalendarScript()));
    server_.WriteFile("extras-5.4.pkg", BuildPackage("extras", CalendarScript()));
    Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");
  }

  // The release of both packages (and Extra files of the root), as release.json beside them.
  void Release(const std::vector<std::string>& more = {},
               const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {XPACK_PATH,  "release",   "-s",        secretKey_,
                                     "-o",        (server_.Root() / "release.json").string(),
                                     "--product", "tervik",    "--version", "5.3.0.1",
                                     "--sequence", "100",      "--setup-version", "5.3"};
    argv.insert(argv.end(), more.begin(), more.end());
    for (const char* f : {"calendar-5.4.pkg", "extras-5.4.pkg"})
      argv.push_back((server_.Root() / f).string());
    for (const std::string& f : extra) argv.push_back((server_.Root() / f).string());
    const auto made = RunProgram(argv);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  testsupport::TProgramResult RunInstall(const std::vector<std::string>& args,
                                         bool offline = false) {
    std::vector<std::string> argv;
    if (offline) argv = {kUnshare, "-n"};
    argv.push_back(INSTALL_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS", "TERVIK_PER_FILE_SIGNATURES",
                             "TERVIK_CA_FILE=" + server_.CAFile().string()});
  }
  testsupport::TProgramResult Layout(const std::string& folder) {
    return RunInstall({"--layout", folder, "--server", ServerBase(), "--trust-key", keyFile_});
  }
  testsupport::TProgramResult InstallFrom(const std::string& folder,
                                          std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--silent", "--from", folder, "--trust-key", keyFile_,
                                     "--lang", "9"};
    args.insert(args.end(), more.begin(), more.end());
    return RunInstall(args, true);
  }

  // Whether this machine lets a process have a network namespace of its own.
  static bool CanUnshareNetwork() {
    return RunProgram({kUnshare, "-n", "/bin/true"}).exitCode == 0;
  }

  // Every file below Folder with its bytes, but the undo log: it records the run itself (its
  // times and journal), so no two runs write the same one, online or not.
  static std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
      if (e.is_regular_file() && e.path().filename() != "uninstall.log")
        out[fs::relative(e.path(), folder).string()] = testsupport::ReadFileBytes(e.path());
    return out;
  }
  static std::vector<std::string> Names(const std::map<std::string, std::string>& tree) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : tree) names.push_back(name);
    return names;
  }

  static void ForgetReleases() {
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    registry.DeleteKey(kReleaseMemoryKey);
  }

  std::string Folder(const std::string& name) const { return (dir_.Path() / name).string(); }

  std::string secretKey_;
};

TEST_F(OfflineTest, ACopyInstallsWithoutANetworkTheBytesAnOnlineInstallInstalls) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "unshare -n is not permitted here (needs root)";
  Release();
  const std::string copy = Folder("copy");
  const auto made = Layout(copy);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // Every file of the release under its served name, the description, and the README.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(copy)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"README.txt", "calendar-5.4.pkg",
                                             "description-5.3.txt", "extras-5.4.pkg",
                                             "release.json", "release.json.minisig"}));
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(copy) / "release.json"),
            testsupport::ReadFileBytes(server_.Root() / "release.json"));
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(copy) / "extras-5.4.pkg"),
            testsupport::ReadFileBytes(server_.Root() / "extras-5.4.pkg"));
  EXPECT_NE(made.err.find("the offline copy is complete: 6 files, "), std::string::npos)
      << made.err;
  EXPECT_NE(made.err.find(" in " + copy), std::string::npos) << made.err;
  EXPECT_NE(testsupport::ReadFileBytes(fs::path(copy) / "README.txt").find("Install --from"),
            std::string::npos);

  // The online install of the same release.
  const auto online = RunInstall(Args());
  ASSERT_EQ(online.exitCode, 0) << online.err;
  const std::map<std::string, std::string> onlineTree = Tree(DefaultFolder());
  ASSERT_TRUE(onlineTree.count("calendar.txt"));
  RemoveInstalled();
  ForgetReleases();

  // The namespace has no network: the online setup cannot reach its server there.
  const auto cut = RunInstall(Args(), true);
  EXPECT_EQ(cut.exitCode, 4) << cut.err;
  EXPECT_TRUE(FilesIn(DefaultFolder()).empty());

  const std::string log = Folder("offline.log");
  const auto offline = InstallFrom(copy, {"--log", log});
  ASSERT_EQ(offline.exitCode, 0) << offline.err;
  const std::map<std::string, std::string> offlineTree = Tree(DefaultFolder());
  ASSERT_EQ(Names(offlineTree), Names(onlineTree));
  for (const auto& [name, bytes] : onlineTree)
    EXPECT_TRUE(offlineTree.at(name) == bytes) << name << " differs from the online install's";
  EXPECT_TRUE(fs::exists(fs::path(DefaultFolder()) / "uninstall.log"));
  EXPECT_EQ(UninstallValue("DisplayVersion"), "5.3.0.1");
  const std::string logText = testsupport::ReadFileBytes(log);
  EXPECT_NE(logText.find("installing from the offline copy " + copy + " (no network)"),
            std::string::npos)
      << logText;
  EXPECT_NE(logText.find("accepted "), std::string::npos) << "the release was checked";
}

// A copy is refused whole, before anything is installed, when any file it holds differs from
// what the release signed: also a package this run would not install. The refusal names it.
TEST_F(OfflineTest, ACopyWithAnAlteredFileIsRefusedNamingTheFile) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "unshare -n is not permitted here (needs root)";
  Release();
  const std::string pristine = Folder("pristine");
  const auto made = Layout(pristine);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const struct Case {
    const char* file;
    size_t fromEnd;  // the byte changed, counted from the end
    const char* says;
  } cases[] = {
      {"calendar-5.4.pkg", 100, "rule \"listed hash\": the bytes of the file \"calendar-5.4.pkg\""},
      {"extras-5.4.pkg", 1, "the file \"extras-5.4.pkg\""},
      {"release.json", 3, "release.json"},
      {"release.json.minisig", 5, "release.json"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string copy = Folder("altered-" + std::to_string(++n));
    fs::copy(pristine, copy);
    const fs::path file = fs::path(copy) / c.file;
    std::string bytes = testsupport::ReadFileBytes(file);
    bytes[bytes.size() - c.fromEnd] ^= 0x01;
    testsupport::WriteFileBytes(file, bytes);
    const auto r = InstallFrom(copy);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find("the offline copy " + copy + " is refused"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(FilesIn(DefaultFolder()).empty()) << "nothing installed";
  }
  // The unaltered copy still installs.
  const auto r = InstallFrom(pristine);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A copy made while its manifest was valid, installed after it expired: refused, unless
// --allow-expired, which the install log records; the other rules still hold.
TEST_F(OfflineTest, AnExpiredManifestIsAcceptedOfflineOnlyWithAllowExpired) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "unshare -n is not permitted here (needs root)";
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const std::string expired = UtcTimeText(now - 86400);
  Release({"--expires", expired});
  const std::string copy = Folder("expired");
  {
    // The copy is made two days earlier, while the manifest held.
    platform::TWallClockOverride clock({now - 2 * 86400, 0});
    TXSetupOptions options;
    options.LayoutDir = copy;
    options.Server = ServerBase();
    options.TrustKeyFiles = {keyFile_};
    ASSERT_EQ(RunLayout(options, "5.3"), 0);
  }
  const auto refused = InstallFrom(copy);
  EXPECT_EQ(refused.exitCode, 4) << refused.err;
  EXPECT_NE(refused.err.find("rule \"expiry\": the release manifest \"release.json\" of release "
                             "5.3.0.1 expired on " + expired + " (UTC). Make a new copy with "
                             "Install --layout, or add --allow-expired"),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(FilesIn(DefaultFolder()).empty()) << "nothing installed";

  const std::string log = Folder("expired.log");
  const auto accepted = InstallFrom(copy, {"--allow-expired", "--log", log});
  ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(FilesIn(DefaultFolder()), (std::vector<std::string>{"calendar.txt", "moon.txt"}));
  const std::string logText = testsupport::ReadFileBytes(log);
  EXPECT_NE(logText.find("--allow-expired: an expired release manifest is accepted"),
            std::string::npos)
      << logText;
  EXPECT_NE(logText.find("the release manifest release.json expired on " + expired +
                         " (UTC); accepted from the offline copy " + copy +
                         " because of --allow-expired"),
            std::string::npos)
      << logText;

  // --allow-expired is for copies only.
  const auto online = RunInstall({"--silent", "--allow-expired", "--server", ServerBase()});
  EXPECT_EQ(online.exitCode, 2) << online.err;
  EXPECT_NE(online.err.find("add --from DIR"), std::string::npos) << online.err;
}

// The window takes the copy the same way: a tour, offscreen, without a network.
TEST_F(OfflineTest, TheWindowInstallsFromACopyToo) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "unshare -n is not permitted here (needs root)";
  Release();
  const std::string copy = Folder("copy");
  const auto made = Layout(copy);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string shots = Folder("shots");
  const auto r = RunProgram({kUnshare, "-n", INSTALL_PATH, "--tour", shots, "--from", copy,
                             "--trust-key", keyFile_, "--lang", "9"},
                            {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS", "TERVIK_CA_FILE",
                             "QT_QPA_PLATFORM=offscreen"},
                            120000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(FilesIn(DefaultFolder()), (std::vector<std::string>{"calendar.txt", "moon.txt"}));
  EXPECT_TRUE(fs::exists(shots) && !fs::is_empty(shots));
}

// A copy made by a setup that the server offered a newer one holds both descriptions and the
// newer setup: an older setup started with --from updates itself from the copy, as online, and
// the new one goes on from the same copy.
TEST_F(OfflineTest, AnOlderSetupUpdatesItselfFromTheCopyAndTheNewOneGoesOnFromIt) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "unshare -n is not permitted here (needs root)";
  const std::string standin = testsupport::ReadFileBytes(STANDIN_PATH);  // version note 99.0
  server_.WriteFile("Install-99", standin);
  Release({"--setup-version", "99.0.0.0"}, {"Install-99"});
  Describe("<release>%/release.json</release><setup_link>%/Install-99</setup_link>");
  std::string newer = "<release>%/release.json</release><files>%/calendar-5.4.pkg</files>";
  for (size_t at; (at = newer.find('%')) != std::string::npos;) newer.replace(at, 1, ServerBase());
  server_.WriteFile("description-99.0.txt", newer);
  const std::string copy = Folder("copy");
  const auto made = Layout(copy);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(copy) / "description-99.0.txt"), newer);
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(copy) / "Install-99"), standin);
  EXPECT_TRUE(fs::exists(fs::path(copy) / "description-5.3.txt"));

  // This run's Install is a copy in a folder of its own, so the update may replace it.
  const fs::path bin = dir_.Path() / "bin";
  fs::create_directories(bin);
  const std::string exe = (bin / "Install").string();
  fs::copy_file(INSTALL_PATH, exe);
  fs::permissions(exe, fs::perms::owner_all);
  const auto r = RunProgram({kUnshare, "-n", exe, "--silent", "--from", copy, "--trust-key",
                             keyFile_, "--lang", "9"},
                            {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS", "TERVIK_CA_FILE"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(testsupport::ReadFileBytes(exe), standin);
  std::vector<std::string> got;
  {
    std::istringstream in(testsupport::ReadFileBytes(exe + ".args"));
    for (std::string line; std::getline(in, line);) got.push_back(line);
  }
  ASSERT_GE(got.size(), 2u);
  TXSetupOptions restarted;
  std::string error;
  ASSERT_TRUE(ParseSetupOptions({got.begin() + 1, got.end()}, restarted, error)) << error;
  EXPECT_EQ(restarted.FromDir, copy);

  // The new setup, started with that command line, installs from the copy without a server.
  server_.Stop();
  ASSERT_TRUE(UseOfflineCopyOf(restarted, &error)) << error;
  EXPECT_EQ(RunUnattended(restarted, "99.0"), 0);
  UseOfflineCopy(nullptr);
  EXPECT_EQ(FilesIn(DefaultFolder()), (std::vector<std::string>{"calendar.txt", "moon.txt"}));
}

// Files signed one by one (allowed by the deployment) are kept with their signatures, and each
// is checked by its own when installed from the copy.
TEST_F(OfflineTest, FilesSignedOneByOneAreCopiedWithTheirSignatures) {
  if (!CanUnshareNetwork()) GTEST_SKIP() << "unshare -n is not permitted here (needs root)";
  Publish("calendar.pkg", BuildPackage("calendar", CalendarScript()));
  Describe("<files>%/calendar.pkg</files>");
  const std::string copy = Folder("signed");
  const auto made = RunInstall({"--layout", copy, "--server", ServerBase(), "--trust-key", keyFile_,
                                "--per-file-signatures"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(copy) / "calendar.pkg.minisig"),
            testsupport::ReadFileBytes(server_.Root() / "calendar.pkg.minisig"));
  // Without the deployment's word, the copy is refused as the description would be online.
  const auto unsigned_ = InstallFrom(copy);
  EXPECT_EQ(unsigned_.exitCode, 4) << unsigned_.err;
  EXPECT_NE(unsigned_.err.find("rule \"release\""), std::string::npos) << unsigned_.err;

  const std::string altered = Folder("signed-altered");
  fs::copy(copy, altered);
  std::string bytes = testsupport::ReadFileBytes(fs::path(altered) / "calendar.pkg");
  bytes[bytes.size() / 2] ^= 0x01;
  testsupport::WriteFileBytes(fs::path(altered) / "calendar.pkg", bytes);
  const auto refused = InstallFrom(altered, {"--per-file-signatures"});
  EXPECT_EQ(refused.exitCode, 4) << refused.err;
  EXPECT_NE(refused.err.find("calendar.pkg"), std::string::npos) << refused.err;
  EXPECT_TRUE(FilesIn(DefaultFolder()).empty());

  const auto installed = InstallFrom(copy, {"--per-file-signatures"});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;
  EXPECT_EQ(FilesIn(DefaultFolder()), (std::vector<std::string>{"calendar.txt", "moon.txt"}));
}

// What --layout and --from refuse before any transfer: a folder in use, a folder that is no copy.
TEST_F(OfflineTest, ALayoutNeedsANewFolderAndFromNeedsACopy) {
  Release();
  const std::string used = Folder("used");
  fs::create_directories(used);
  testsupport::WriteFileBytes(fs::path(used) / "notes.txt", "mine");
  const auto layout = Layout(used);
  EXPECT_EQ(layout.exitCode, 2) << layout.err;
  EXPECT_NE(layout.err.find("is not empty; give a new or empty folder"), std::string::npos)
      << layout.err;
  EXPECT_EQ(testsupport::ReadFileBytes(fs::path(used) / "notes.txt"), "mine");

  const auto from = RunInstall({"--silent", "--from", used});
  EXPECT_EQ(from.exitCode, 2) << from.err;
  EXPECT_NE(from.err.find("holds no setup description"), std::string::npos) << from.err;
}

}  // namespace
