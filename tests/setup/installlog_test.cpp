// The install log of real runs: an unattended install against the setup server with signed
// packages, a failed self-update, the window's page machine; rotation of the default log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/installlog.h"
#include "app/unattended.h"
#include "framework/eventlog.h"
#include "net/signature.h"
#include "platform/clock.h"
#include "setup/silent_fixture.h"
#include "wizard/fakes.h"

namespace {

using namespace silenttest;

// getline splits on '\n'. A trailing newline adds no empty last entry, and empty text gives no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The lines of one kind, without their time stamps.
std::vector<std::string> Kind(const std::vector<std::string>& lines, const std::string& kind) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    // A log line is "<stamp> <kind> <text>", so the first space ends the stamp. The kind must be
    // followed by a space, so "note" does not match "notes". For example,
    // "2028-02-29T23:59:59.500Z note run 3" with kind "note" gives "run 3". A line without a space
    // is skipped.
    const size_t space = l.find(' ');
    if (space != std::string::npos && l.compare(space + 1, kind.size() + 1, kind + " ") == 0)
      out.push_back(l.substr(space + 1 + kind.size() + 1));
  }
  return out;
}

// This is a substring test over every line, not an equality test.
bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

class InstallLogTest : public TSilentFixture {
 protected:
  // Runs Install --silent in this process with its log in a file of its own; answers the lines.
  std::vector<std::string> LoggedRun(const TXSetupOptions& options, int expectedCode) {
    // The options are copied so the caller's LogFile is left as it was. The log goes to run.log in
    // the fixture folder.
    TXSetupOptions o = options;
    o.LogFile = (dir_.Path() / "run.log").string();
    // Removing the file first keeps lines from an earlier run in the same folder out of the
    // result.
    fs::remove(o.LogFile);
    {
      // The log lives only in this block. It is closed, and no longer the event sink, before the
      // checks below and before the file is read.
      auto log = OpenInstallLog(o, "5.3");
      EXPECT_TRUE(log->Active());
      EXPECT_EQ(RunUnattended(o, "5.3"), expectedCode);
    }
    EXPECT_FALSE(EventSinkActive()) << "the log stops being the sink when it goes";
    // Only the owner may read or write the log: mode 0600 exactly.
    EXPECT_EQ(fs::status(o.LogFile).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    return Lines(testsupport::ReadFileBytes(o.LogFile));
  }
};

// The server address carries a password. Settings, requests, the download, items and the outcome
// must all be logged, while the password and the trusted key's text must appear nowhere.
TEST_F(InstallLogTest, ARunsLogTellsItsSettingsRequestsItemsAndOutcomeAndNoSecret) {
  // The package's address carries a user and a password, as an address with a token would.
  const std::string secret = "s3cr3t-token";
  std::string withUser = ServerBase();
  withUser.insert(withUser.find("://") + 3, "deploy:" + secret + "@");
  Describe("<files>" + withUser + "/calendar.pkg</files>");
  RemoveInstalled();
  const std::string keyId = KeyIdText(trusted_.Public.KeyId);

  const std::vector<std::string> lines = LoggedRun(Options(), 0);

  const std::string all = testsupport::ReadFileBytes(dir_.Path() / "run.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(Has(Kind(lines, "start"), "(setup 5.3")) << all;
  const std::vector<std::string> settings = Kind(lines, "settings");
  EXPECT_TRUE(Has(settings, "server " + ServerBase() + "/cgi/orvane/orvane.php")) << all;
  EXPECT_TRUE(Has(settings, "trusted keys " + keyId)) << all;
  EXPECT_TRUE(Has(settings, "mode silent, Typical, language 9")) << all;
  const std::vector<std::string> requests = Kind(lines, "request");
  // Exactly three requests are logged, in order: the POST to the server script, the package's
  // .minisig signature, then the package itself.
  ASSERT_EQ(requests.size(), 3u) << all;
  // rfind(x, 0) == 0 is a prefix test: the rest of the line, such as timings, is not compared.
  EXPECT_EQ(requests[0].rfind("POST " + ServerBase() + "/cgi/orvane/orvane.php 200, ", 0), 0u);
  EXPECT_EQ(requests[1].rfind("GET " + ServerBase() + "/calendar.pkg.minisig 200, ", 0), 0u);
  const std::string package = testsupport::ReadFileBytes(server_.Root() / "calendar.pkg");
  // The package request must log the byte count of the file the server holds.
  EXPECT_EQ(requests[2].rfind("GET " + ServerBase() + "/calendar.pkg 200, " +
                                  std::to_string(package.size()) + " bytes, ",
                              0),
            0u)
      << requests[2];
  EXPECT_EQ(Kind(lines, "download"),
            std::vector<std::string>{ServerBase() +
                                     "/calendar.pkg verified: " + std::to_string(package.size()) +
                                     " bytes, signed by key " + keyId});
  const std::vector<std::string> items = Kind(lines, "item");
  EXPECT_TRUE(Has(items, " isFile \"" + DefaultFolder() + "/calendar.txt\": done")) << all;
  EXPECT_TRUE(Has(items, "/moon.txt\": done")) << all;
  // Items of another language do not run, so they leave no item line.
  EXPECT_FALSE(Has(items, "holidays")) << "items of another language do not run";
  EXPECT_TRUE(Has(Kind(lines, "run"), "every item ran")) << all;
  EXPECT_EQ(Kind(lines, "outcome"), std::vector<std::string>{"exit 0: installed"});
  EXPECT_EQ(Kind(lines, "end"), std::vector<std::string>{"exit 0: installed"});
  // No secret: not the password of an address, not the key itself.
  EXPECT_EQ(all.find(secret), std::string::npos) << all;
  const std::string keyText = FormatPublicKey(trusted_.Public);
  // The line at index 1 of the formatted public key is taken as its base64 body. Neither it nor
  // the password may appear anywhere in the log.
  const std::string keyBase64 = Lines(keyText).at(1);
  EXPECT_EQ(all.find(keyBase64), std::string::npos) << all;
}

TEST_F(InstallLogTest, AFailedDownloadIsLoggedWithoutTheQueryOfItsAddress) {
  // A newer setup whose address carries a session token; its signature cannot be found there.
  Describe("<setup_link>%/Install-5.4?session=s3cr3t-token</setup_link>");
  Publish("Install-5.4", "not a program");

  const std::vector<std::string> lines = LoggedRun(Options(), 4);

  const std::string all = testsupport::ReadFileBytes(dir_.Path() / "run.log");
  // Searching for the "s3cr3t" prefix alone catches any partial leak of the token.
  EXPECT_EQ(all.find("s3cr3t"), std::string::npos) << all;
  EXPECT_TRUE(Has(Kind(lines, "download"), ServerBase() + "/Install-5.4?... failed: ")) << all;
  EXPECT_TRUE(Has(Kind(lines, "error"), "The download of " + ServerBase() + "/Install-5.4?..."))
      << all;
  // The warning a window would show is no question here: the outcome says it.
  EXPECT_TRUE(Kind(lines, "question").empty()) << all;
  const std::vector<std::string> end = Kind(lines, "end");
  ASSERT_EQ(end.size(), 1u);
  // Only the start of the end line is checked; the reason in parentheses goes on past it.
  EXPECT_EQ(end[0].rfind("exit 4: the server or a download failed (The server has no valid "
                         "signature for " +
                             ServerBase() + "/Install-5.4?...",
                         0),
            0u)
      << end[0];
}

TEST_F(InstallLogTest, ARunThatIsStoppedIsLoggedAsAFailureWithItsReason) {
  // kAbortingItem stops the install, so the run exits with 1. The result and outcome lines must
  // each appear once and carry the stop message.
  Publish("broken.pkg", BuildPackage("broken", CalendarScript(kAbortingItem)));
  Describe("<files>%/broken.pkg</files>");
  RemoveInstalled();

  const std::vector<std::string> lines = LoggedRun(Options(), 1);

  const std::string all = testsupport::ReadFileBytes(dir_.Path() / "run.log");
  const std::vector<std::string> result = Kind(lines, "result");
  ASSERT_EQ(result.size(), 1u) << all;
  EXPECT_EQ(result[0].rfind("install failed: The installation has been stopped.", 0), 0u) << all;
  const std::vector<std::string> outcome = Kind(lines, "outcome");
  ASSERT_EQ(outcome.size(), 1u) << all;
  EXPECT_EQ(outcome[0].rfind("exit 1: the installation failed (The installation has been stopped.",
                             0),
            0u)
      << all;
}

TEST_F(InstallLogTest, TheWindowsLogEndsWithThePageReached) {
  TXSetupOptions options;
  options.LogFile = (dir_.Path() / "window.log").string();
  {
    auto log = OpenInstallLog(options, "5.3");
    wizardtest::TWizardRig rig;
    // Only one Next is clicked, so the last page logged, and the one the end line names, is
    // spDownload (Typical).
    rig.window->ClickNext();  // Welcome -> Download; the fake frames start no download
  }
  const std::vector<std::string> lines =
      Lines(testsupport::ReadFileBytes(dir_.Path() / "window.log"));
  EXPECT_TRUE(Has(Kind(lines, "start"), "window mode"));
  EXPECT_EQ(Kind(lines, "page"), (std::vector<std::string>{"spWelcome", "spDownload (Typical)"}));
  EXPECT_EQ(Kind(lines, "end"),
            std::vector<std::string>{"the window closed on the page spDownload (Typical)"});
}

// Seven runs are made with five logs kept. install.log holds run 7 and install.log.4 holds run 3;
// runs 1 and 2 are gone, so no file with suffix kInstallLogsKept exists.
TEST_F(InstallLogTest, TheDefaultLogKeepsTheLastFiveRuns) {
  const std::string path = DefaultInstallLogPath();
  EXPECT_EQ(path, platform::XdgStateHome() + "/tervik/install.log");
  TXSetupOptions options;
  for (int run = 1; run <= 7; ++run) {
    // Default options with no LogFile use the default log, and each open rotates it. The log
    // closes at the end of each loop pass.
    auto log = OpenInstallLog(options);
    ASSERT_TRUE(log->Active());
    ReportEvent("note", "run " + std::to_string(run));
  }
  // Newest first: install.log, install.log.1 ... install.log.4; nothing older.
  for (int i = 0; i < kInstallLogsKept; ++i) {
    const std::string file = i == 0 ? path : path + "." + std::to_string(i);
    SCOPED_TRACE(file);
    const std::vector<std::string> notes = Kind(Lines(testsupport::ReadFileBytes(file)), "note");
    EXPECT_EQ(notes, std::vector<std::string>{"run " + std::to_string(7 - i)});
  }
  EXPECT_FALSE(fs::exists(path + "." + std::to_string(kInstallLogsKept)));
  // The log folder must be owner-only, mode 0700.
  EXPECT_EQ(fs::status(fs::path(path).parent_path()).permissions() & fs::perms::mask,
            fs::perms::owner_all);
}

TEST_F(InstallLogTest, EachLineIsStampedWithTheTimeInUtcToTheMillisecond) {
  // Half a second before a leap day ends, and past midnight into March.
  platform::TWallClockOverride clock({1835481599, 500000000});
  TXSetupOptions options;
  options.LogFile = (dir_.Path() / "stamped.log").string();
  {
    auto log = OpenInstallLog(options, "5.3");
    ReportEvent("note", "before midnight");
    // One second forward crosses midnight into March 1. The .500 fraction is kept, and the end
    // line carries the later time.
    clock.Advance(1);
    ReportEvent("note", "after midnight");
  }
  const std::vector<std::string> lines = Lines(testsupport::ReadFileBytes(options.LogFile));
  // There must be at least four lines: the start, both notes and the end.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front().rfind("2028-02-29T23:59:59.500Z start ", 0), 0u) << lines.front();
  EXPECT_EQ(lines[1], "2028-02-29T23:59:59.500Z note before midnight");
  EXPECT_EQ(lines[2], "2028-03-01T00:00:00.500Z note after midnight");
  EXPECT_EQ(lines.back().rfind("2028-03-01T00:00:00.500Z end ", 0), 0u) << lines.back();
}

// User and password are dropped from addresses. A query or a fragment is replaced by "?...", which
// also cuts a ".minisig" that sits inside the query. Text with no scheme, even one containing "?",
// is left as it is.
TEST(InstallLogRedaction, AddressesLoseUsersPasswordsQueriesAndFragments) {
  const struct {
    const char* text;
    const char* logged;
  } cases[] = {
      {"GET https://user:pw@host:8443/a.pkg 200", "GET https://host:8443/a.pkg 200"},
      {"from https://host/cgi?key=abc&x=1 failed", "from https://host/cgi?... failed"},
      {"\"http://host/a#frag\" and https://other/b", "\"http://host/a?...\" and https://other/b"},
      {"its signature https://h/s?t=1.minisig could not",
       "its signature https://h/s?... could not"},
      {"no address here: a?b", "no address here: a?b"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactAddresses(c.text), c.logged) << c.text;
}

}  // namespace
