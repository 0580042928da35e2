// Install --silent against the real setup server with packages built by xpack and signed by a
// key the run trusts: installs in-process through RunUnattended, exit codes and the self-update
// through the Install program itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/unattended.h"
#include "install/fileitems.h"
#include "install/journal.h"
#include "install/session.h"
#include "net/signature.h"
#include "net/download.h"
#include "platform/mutex.h"
#include "platform/tempfiles.h"
#include "platform/registry.h"
#include "setup/silent_fixture.h"
#include "support/choices_cases.h"

namespace {

using namespace silenttest;

class UnattendedTest : public TSilentFixture {};

TEST_F(UnattendedTest, TypicalAndAdvancedInstallsPutTheChosenFilesWhereTheyBelong) {
  Describe("<title>Tervik Calendar</title><files>%/calendar.pkg</files>");
  const std::string chosen = (dir_.Path() / "Chosen Place").string();
  struct Case {
    const char* name;
    bool advanced;
    int32_t language;
    std::vector<uint8_t> components;
    std::optional<std::string> folder, group;
    std::optional<bool> desktopIcons;
    std::string installedIn;  // "" for the default folder
    std::vector<std::string> files;
    std::string group_;  // the Start-menu group made
    bool desktopLink;
  } cases[] = {
      {"Typical in English: the components of every language", false, 9, {}, {}, {}, {}, "",
       {"calendar.txt", "moon.txt"}, kDefaultGroup, true},
      {"Typical in German: the German holidays too", false, 7, {}, {}, {}, {}, "",
       {"calendar.txt", "holidays-de.txt", "moon.txt"}, kDefaultGroup, true},
      {"Advanced: a component added, a folder and group chosen, no desktop shortcut", true, 9,
       {2}, chosen, "Kalender", false, chosen,
       {"calendar.txt", "holidays-de.txt", "moon.txt"}, "Kalender", false},
      {"Advanced with the proposals and the desktop shortcut asked for", true, 1050, {}, {}, {},
       true, "", {"calendar.txt", "holidays-hr.txt", "moon.txt"}, kDefaultGroup, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveInstalled();
    std::error_code ec;
    fs::remove_all(chosen, ec);
    TXSetupOptions options = Options();
    options.Advanced = c.advanced;
    options.LanguageID = c.language;
    options.Components = c.components;
    options.Folder = c.folder;
    options.Group = c.group;
    options.DesktopIcons = c.desktopIcons;

    ASSERT_EQ(RunUnattended(options, "5.3"), 0);

    const std::string folder = c.installedIn.empty() ? DefaultFolder() : c.installedIn;
    EXPECT_EQ(FilesIn(folder), c.files);
    if (!c.installedIn.empty()) {
      EXPECT_FALSE(fs::exists(DefaultFolder()));
    }
    EXPECT_EQ(InstallSession().InstallFolder, folder + "/");
    EXPECT_TRUE(fs::exists(ProgramsMenu() + "/" + c.group_ + "/Tervik Calendar.desktop"));
    EXPECT_EQ(fs::exists(Desktop() + "/Tervik Calendar.desktop"), c.desktopLink);
    // Registered for uninstalling, with the undo log in the folder it went to.
    EXPECT_NE(UninstallValue("UninstallString").find(folder + "/uninstall.log"), std::string::npos)
        << UninstallValue("UninstallString");
    EXPECT_TRUE(fs::exists(folder + "/uninstall.log"));
    EXPECT_EQ(RequestsSeen(), (std::vector<std::string>{kPost, "GET /calendar.pkg.minisig 200",
                                                         "GET /calendar.pkg 200"}));
  }
}

// The table of tests/support/choices_cases.h through Install --silent, without --advanced: each
// choice given is applied, the others keep the setup's proposals; a number the setup does not
// have ends the run with 2 once the package is loaded, before anything is installed.
TEST_F(UnattendedTest, TheSharedChoicesTableWithoutAdvanced) {
  Describe("<title>Tervik Calendar</title><files>%/calendar.pkg</files>");
  for (const choicestest::TChoiceCase& c : choicestest::ChoiceCases()) {
    SCOPED_TRACE(c.Name);
    RemoveInstalled();
    server_.Requests();
    TXSetupOptions options = Options();
    options.LanguageID = c.Language;
    options.Components = c.Components;
    options.Group = c.Group;
    options.DesktopIcons = c.DesktopIcons;

    const int code = RunUnattended(options, "5.3");

    EXPECT_EQ(RequestsSeen(), (std::vector<std::string>{kPost, "GET /calendar.pkg.minisig 200",
                                                         "GET /calendar.pkg 200"}));
    if (!c.Refusal.empty()) {
      EXPECT_EQ(code, 2);
      EXPECT_TRUE(FilesIn(DefaultFolder()).empty()) << "nothing is installed";
      EXPECT_TRUE(UninstallValue("UninstallString").empty());
      continue;
    }
    ASSERT_EQ(code, 0);
    EXPECT_EQ(FilesIn(DefaultFolder()), choicestest::FilesOf(c.Selected));
    const std::string group = c.Group.value_or(kDefaultGroup);
    EXPECT_TRUE(fs::exists(ProgramsMenu() + "/" + group + "/Tervik Calendar.desktop")) << group;
    EXPECT_EQ(fs::exists(Desktop() + "/Tervik Calendar.desktop"), c.Desktop);
  }
}

// The same table through xinstall run on the package itself: the same selections, and the same
// refusal, before anything is changed.
TEST_F(UnattendedTest, TheSharedChoicesTableThroughXinstallRun) {
  const std::string package = (server_.Root() / "calendar.pkg").string();
  for (const choicestest::TChoiceCase& c : choicestest::ChoiceCases()) {
    SCOPED_TRACE(c.Name);
    RemoveInstalled();
    std::vector<std::string> argv = {XINSTALL_PATH, "run", package, "--yes"};
    for (const std::string& a : choicestest::ChoiceArgs(c)) argv.push_back(a);

    const testsupport::TProgramResult r = testsupport::RunProgram(argv, {"TERVIK_ANSWERS"});

    if (!c.Refusal.empty()) {
      EXPECT_EQ(r.exitCode, 2) << r.err;
      EXPECT_NE(r.err.find("xinstall: run: " + c.Refusal), std::string::npos) << r.err;
      EXPECT_TRUE(FilesIn(DefaultFolder()).empty()) << "nothing is installed";
      EXPECT_TRUE(UninstallValue("UninstallString").empty());
      continue;
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FilesIn(DefaultFolder()), choicestest::FilesOf(c.Selected));
    const std::string group = c.Group.value_or(kDefaultGroup);
    EXPECT_TRUE(fs::exists(ProgramsMenu() + "/" + group + "/Tervik Calendar.desktop")) << group;
    EXPECT_EQ(fs::exists(Desktop() + "/Tervik Calendar.desktop"), c.Desktop);
  }
}

// A run of the product cut off earlier (its journal left behind, as a killed process leaves it)
// is rolled back before the downloaded script runs.
TEST_F(UnattendedTest, ACutOffRunOfTheProductIsRolledBackBeforeTheScriptRuns) {
  Describe("<files>%/calendar.pkg</files>");
  RemoveInstalled();
  const std::string leftover = platform::HomeFolder() + "/Left By A Killed Run";
  {
    TXOwn<TXInstall> none = New<TXInstall>();
    TXOwn<TXUndoList> logs = New<TXUndoList>();
    TXRunJournal journal;
    ASSERT_TRUE(journal.Begin({std::string("app:") + kLogTitle}, *logs, *none, 0));
    TXOwn<TXUIFolderItem> folder = New<TXUIFolderItem>();
    folder->FolderName = leftover;
    ASSERT_TRUE(journal.BeforeItem(0, *folder));
    TXOwn<TXUICustomItem> undo;
    ASSERT_TRUE(folder->Execute(undo));
    ASSERT_TRUE(fs::is_directory(leftover));
  }

  ASSERT_EQ(RunUnattended(Options(), "5.3"), 0);

  EXPECT_FALSE(fs::exists(leftover)) << "what the cut-off run made is gone";
  EXPECT_EQ(FilesIn(DefaultFolder()), (std::vector<std::string>{"calendar.txt", "moon.txt"}));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(JournalFolder(), ec)) << "no journal is left";
}

// One run of Install --silent: exit code and standard error.
testsupport::TProgramResult RunSilent(const std::vector<std::string>& args,
                                      const std::vector<std::string>& env) {
  std::vector<std::string> argv{INSTALL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::RunProgram(argv, env);
}

TEST_F(UnattendedTest, ExitCodesTellHowTheRunEnded) {
  Publish("broken.pkg", BuildPackage("broken", CalendarScript(kAbortingItem)));
  server_.WriteFile("bare.pkg", testsupport::ReadFileBytes(server_.Root() / "calendar.pkg"));
  nettest::TClosedPort closed;
  const std::string down = "https://127.0.0.1:" + std::to_string(closed.Port());
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_.Port()) + "/calendar.pkg";
  struct Case {
    const char* name;
    std::string description;
    std::vector<std::string> args;  // after the fixture's own
    std::vector<std::string> env;
    bool holdMutex;
    int code;
    std::string says;  // a part of standard error
    bool serverDown = false;
    std::string installed = "";  // the product's registered version before the run
  } cases[] = {
      {"installed", "<files>%/calendar.pkg</files>", {}, {}, false, 0, "Installed into"},
      {"the server is down", "<files>%/calendar.pkg</files>", {}, {}, false, 4,
       "refused the connection", true},
      {"an unsigned package", "<files>%/bare.pkg</files>", {}, {}, false, 4,
       "has no valid signature for " + ServerBase() + "/bare.pkg"},
      {"a running copy that the answers do not let close", "<files>%/calendar.pkg</files>", {},
       {"TERVIK_ANSWERS=Cancel"}, true, 3, "was not closed"},
      {"the server's message ends the run", "<msg>Come back tomorrow</msg>", {}, {}, false, 3,
       "Come back tomorrow"},
      {"a language that is no number", "<files>%/calendar.pkg</files>", {"--lang", "abc"}, {},
       false, 2, ""},
      {"a component the setup does not have, without --advanced", "<files>%/calendar.pkg</files>",
       {"--components", "3,9"}, {}, false, 2,
       "Install: --components: the setup has no component 9 (it has 1 Tervik Calendar, "
       "2 German holidays, 3 Croatian holidays, 4 Moon phases)"},
      {"a component the setup does not have", "<files>%/calendar.pkg</files>",
       {"--advanced", "--components", "9"}, {}, false, 2, "no component 9"},
      {"the root as the folder", "<files>%/calendar.pkg</files>",
       {"--advanced", "--folder", "/"}, {}, false, 2,
       "--folder: Setup cannot install into the root folder /."},
      {"the home folder itself", "<files>%/calendar.pkg</files>",
       {"--advanced", "--folder", platform::HomeFolder() + "/", "--lang", "7"}, {}, false, 2,
       "--folder: Direkt in Ihren persönlichen Ordner " + platform::HomeFolder()},
      {"a system folder", "<files>%/calendar.pkg</files>",
       {"--advanced", "--folder", "/var/lib/tervik"}, {}, false, 2,
       "is part of the operating system (/var)"},
      {"an item that aborts the installation", "<files>%/broken.pkg</files>", {}, {}, false, 1,
       "the installation failed"},
      {"an http package is refused before any request", "<files>" + plain + "</files>", {}, {},
       false, 4, "only https addresses are downloaded"},
      {"an older package over a newer installed product", "<files>%/calendar.pkg</files>", {},
       {"TERVIK_ANSWERS=Yes"}, false, 3,
       "Tervik Calendar 5.4 is installed, newer than the version 5.3.0.1", false, "5.4"},
      {"--allow-downgrade installs it", "<files>%/calendar.pkg</files>", {"--allow-downgrade"},
       {}, false, 0, "Installed into", false, "5.4"},
      {"an equal version reinstalls", "<files>%/calendar.pkg</files>", {}, {}, false, 0,
       "Installed into", false, "5.3.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveInstalled();
    Describe(c.description);
    std::unique_ptr<platform::NamedMutex> running;
    if (c.holdMutex) running = platform::NamedMutex::Create(kMutex);
    if (!c.installed.empty()) {
      platform::TRegistry registry;
      registry.RootKey = platform::HKEY_CURRENT_USER;
      ASSERT_TRUE(registry.OpenKey(std::string(kUninstallKey) + "\\" + kLogTitle, true));
      ASSERT_TRUE(registry.WriteString("DisplayVersion", c.installed));
      // The entry an earlier installation into the default folder left.
      ASSERT_TRUE(registry.WriteString(
          "UninstallString", "\"/opt/uninstall\" /file:\"" + DefaultFolder() + "/uninstall.log\""));
      registry.CloseKey();
    }
    server_.Requests();
    std::vector<std::string> args = Args(c.serverDown ? down : ServerBase());
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = {"TERVIK_CA_FILE=" + server_.CAFile().string(),
                                    "TERVIK_ANSWERS"};
    env.insert(env.end(), c.env.begin(), c.env.end());

    const testsupport::TProgramResult r = RunSilent(args, env);

    EXPECT_EQ(r.exitCode, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(FilesIn(DefaultFolder()).empty(), c.code != 0) << "installed only when 0";
    if (!c.installed.empty()) {
      EXPECT_EQ(UninstallValue("DisplayVersion"), c.code == 0 ? "5.3.0.1" : c.installed);
    }
    if (c.says.find("only https") != std::string::npos) {
      EXPECT_EQ(RequestsSeen(), std::vector<std::string>{kPost});
    }
  }
}

// A termination signal (a logout, a kill) in the middle of the run: Install, unattended or with
// its window (on a tour), stops before the next item, puts back what the run changed, leaves no
// journal, says so in the install log (and unattended on standard error), and exits with
// 128 + the signal.
TEST_F(UnattendedTest, ASignalDuringTheRunStopsItAndRollsItBack) {
  const fs::path marker = dir_.Path() / "running";
  // The last item runs a program that marks its start and takes its time: the signal lands
  // while the run waits for it, after every file of the product was written.
  const std::string slowItem = R"(
        <i type="TXUIExecuteItem"><p name="FileName">/bin/sh</p>
          <p name="Parameters">-c "echo &gt; )" + marker.string() + R"(; sleep 2"</p></i>)";
  std::string script = CalendarScript();
  script.insert(script.rfind("\n      </o>\n    </o>"), slowItem);
  Publish("slow.pkg", BuildPackage("slow", script));
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "the window" : "unattended");
    RemoveInstalled();
    fs::remove(marker);
    Describe("<files>%/slow.pkg</files>");
    const fs::path log = dir_.Path() / "stopped.log";
    fs::remove(log);
    const fs::path said = dir_.Path() / "stderr.txt";
    std::vector<std::string> argv{INSTALL_PATH};
    for (const std::string& a : Args()) argv.push_back(a);
    if (window) {
      argv.erase(argv.begin() + 1);  // --silent
      argv.insert(argv.end(), {"--tour", (dir_.Path() / "tour").string()});
    }
    argv.insert(argv.end(), {"--log", log.string()});
    const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    const pid_t pid = testsupport::Spawn(
        argv,
        testsupport::ChangedEnvironment({"TERVIK_CA_FILE=" + server_.CAFile().string(),
                                         "TERVIK_ANSWERS", "QT_QPA_PLATFORM=offscreen"}),
        err, err);
    ::close(err);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(marker)) << testsupport::ReadFileBytes(said);
    EXPECT_FALSE(FilesIn(DefaultFolder()).empty()) << "the run had written the product's files";
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status =
        testsupport::Reap(pid, std::chrono::steady_clock::now() + std::chrono::seconds(60));

    const std::string text = testsupport::ReadFileBytes(said);
    EXPECT_EQ(status, 128 + SIGTERM) << text;
    if (!window) EXPECT_NE(text.find("Install: stopped by SIGTERM"), std::string::npos) << text;
    const std::string logged = testsupport::ReadFileBytes(log);
    EXPECT_NE(logged.find(" run stopped (SIGTERM); rolled back, "), std::string::npos) << logged;
    // The rollback is a phase of its own, logged and shown by the face of either front end.
    EXPECT_NE(logged.find(" phase roll back: Putting back what the installation changed"),
              std::string::npos)
        << logged;
    if (!window)
      EXPECT_NE(text.find("Putting back what the installation changed"), std::string::npos) << text;
    if (!window)
      EXPECT_NE(logged.find(" outcome exit 143: stopped (stopped by SIGTERM"), std::string::npos)
          << logged;
    EXPECT_TRUE(FilesIn(DefaultFolder()).empty()) << "what the run wrote is gone";
    EXPECT_EQ(UninstallValue("DisplayVersion"), "") << "the product is not registered";
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(JournalFolder(), ec)) << "no journal is left";
  }
}

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string LastLine(const std::string& text) {
  std::string rest = text;
  while (!rest.empty() && rest.back() == '\n') rest.pop_back();
  const size_t cut = rest.rfind('\n');
  return cut == std::string::npos ? rest : rest.substr(cut + 1);
}

// Each failure a newcomer meets says its cause and the fix once, in one line, and not the
// general "check your Internet connection"; the last line names the install log, which holds
// the transport's own account.
TEST_F(UnattendedTest, EachNetworkFailureSaysItsCauseAndItsFixOnce) {
  nettest::TKeyPair stranger;
  server_.WriteFile("bare.pkg", testsupport::ReadFileBytes(server_.Root() / "calendar.pkg"));
  const std::string foreignBytes = BuildPackage("foreign", CalendarScript());
  server_.WriteFile("foreign.pkg", foreignBytes);
  server_.WriteFile("foreign.pkg.minisig", stranger.SignFile(foreignBytes, "foreign.pkg"));
  nettest::TClosedPort closed;
  const std::string closedPort = "127.0.0.1:" + std::to_string(closed.Port());
  const std::string ca = "TERVIK_CA_FILE=" + server_.CAFile().string();
  const std::string logFile = (dir_.Path() / "network.log").string();
  struct Case {
    const char* name;
    std::string files;              // the description's packages
    std::vector<std::string> args;  // the whole command line after "--silent"
    std::vector<std::string> env;
    std::string says;   // the cause, exactly once
    std::string fix;    // the way out it names
    std::string logged;  // a part of the install log's account
  } cases[] = {
      {"a certificate this machine does not trust", "%/calendar.pkg",
       {"--server", ServerBase(), "--trust-key", keyFile_}, {"TERVIK_CA_FILE"},
       "The server 127.0.0.1 identifies itself with a certificate that this computer does not "
       "trust",
       "set TERVIK_CA_FILE to the file of the certificate authority", "certificate"},
      {"no trusted key at all", "%/calendar.pkg", {"--server", ServerBase()}, {ca},
       "This setup trusts no signing key", "--trust-key FILE",
       "no signing key is trusted"},
      {"a package signed by a key that is not trusted", "%/foreign.pkg",
       {"--server", ServerBase(), "--trust-key", keyFile_}, {ca},
       ServerBase() + "/foreign.pkg is signed by the key " + KeyIdText(stranger.Public.KeyId) +
           ", which this setup does not trust",
       "--trust-key FILE", "which is not a trusted key"},
      {"a package served without its signature", "%/bare.pkg",
       {"--server", ServerBase(), "--trust-key", keyFile_}, {ca},
       "The server has no valid signature for " + ServerBase() + "/bare.pkg",
       "This is not a connection problem", "bare.pkg.minisig could not be fetched"},
      {"a server name that does not resolve", "%/calendar.pkg",
       {"--server", "https://nohost.invalid", "--trust-key", keyFile_},
       {ca, "no_proxy=127.0.0.1,localhost,nohost.invalid"},
       "The server name nohost.invalid could not be found", "--server https://HOST[:PORT]",
       "nohost.invalid"},
      {"a closed port", "%/calendar.pkg",
       {"--server", "https://" + closedPort, "--trust-key", keyFile_}, {ca},
       "The server " + closedPort + " refused the connection", "--server https://HOST[:PORT]",
       "POST https://" + closedPort + "/cgi/orvane/orvane.php failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RemoveInstalled();
    Describe("<files>" + c.files + "</files>");
    fs::remove(logFile);
    std::vector<std::string> args = {"--silent", "--lang", "9", "--log", logFile};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<std::string> env = {"TERVIK_ANSWERS", "TERVIK_TRUST_KEYS"};
    env.insert(env.end(), c.env.begin(), c.env.end());

    const testsupport::TProgramResult r = RunSilent(args, env);

    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_EQ(CountOf(r.err, c.says), 1) << r.err;
    EXPECT_EQ(CountOf(r.err, c.fix), 1) << r.err;
    EXPECT_EQ(r.err.find("Please check your Internet connection and try"), std::string::npos)
        << r.err;
    // The cause and its fix are one line.
    const size_t at = r.err.find(c.says);
    ASSERT_NE(at, std::string::npos);
    const size_t lineEnd = r.err.find('\n', at);
    EXPECT_NE(r.err.substr(at, lineEnd - at).find(c.fix), std::string::npos) << r.err;
    EXPECT_EQ(LastLine(r.err), "Install: the install log is " + logFile) << r.err;
    const std::string log = testsupport::ReadFileBytes(logFile);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_TRUE(FilesIn(DefaultFolder()).empty());
  }
}

// Each fault of the server against the Install program itself: a cut package is continued
// with one range, received again from zero where it cannot be continued, and given up with
// exit 4 after --retries tries; every try is in the install log with its range, and nothing of
// a run is left in the cache folder, not even what a killed run left there.
TEST_F(UnattendedTest, CutDownloadsAreRetriedThenInstalledOrGivenUpWithExit4) {
  // A package of some size: the halves the faults cut are many pieces.
  std::string script = CalendarScript();
  Publish("big.pkg", BuildPackage("big", script));
  const std::string big = testsupport::ReadFileBytes(server_.Root() / "big.pkg");
  ASSERT_GT(big.size(), 1000u);
  const fs::path cache = platform::DownloadFolder();
  ASSERT_FALSE(cache.empty());
  struct Case {
    const char* fault;
    std::vector<std::string> args;  // after the fixture's own
    int code;
    std::vector<std::string> gets;      // statuses of the package's GETs
    std::vector<std::string> logged;    // parts of the install log, in order
  } cases[] = {
      {"cut-once", {}, 0, {"200", "206"},
       {"/big.pkg failed (status 200)", "(try 1 of 4, range bytes=0-)", "retry 1 of 3",
        "/big.pkg 206, " + std::to_string(big.size() - big.size() / 2) + " bytes",
        "(try 2 of 4, range bytes=" + std::to_string(big.size() / 2) + "-)"}},
      {"no-range", {}, 0, {"200", "200"},
       {"received again from byte 0", "/big.pkg 200, " + std::to_string(big.size()) + " bytes",
        "(try 2 of 4, range bytes=" + std::to_string(big.size() / 2) + "-)"}},
      {"changed", {}, 0, {"200", "200"},
       {"/big.pkg 200, " + std::to_string(big.size()) + " bytes",
        "(try 2 of 4, range bytes=" + std::to_string(big.size() / 2) + "-)"}},
      {"reset", {}, 4, {"200", "206", "206", "206"},
       {"retry 3 of 3", "(try 4 of 4", "gave up after 3 retries"}},
      {"reset", {"--retries", "1"}, 4, {"200", "206"}, {"(try 2 of 2", "gave up after 1 retry"}},
      {"reset", {"--retries", "0"}, 4, {"200"}, {"(try 1 of 1, range bytes=0-)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " " + ::testing::PrintToString(c.args));
    RemoveInstalled();
    Publish("big.pkg", big);  // "changed" moved the file's time on
    server_.Stop();
    ASSERT_TRUE(server_.Start({"--fault", std::string("/big.pkg=") + c.fault}))
        << server_.Failure();
    Describe("<files>%/big.pkg</files>");
    // What a killed run of the named fallback left: removed by this run.
    const fs::path stale = cache / (platform::DownloadFilePrefix(999999999) + "k1L2m3.part");
    testsupport::WriteFileBytes(stale, "left by a killed run");
    const fs::path log = dir_.Path() / "install.log";
    fs::remove(log);
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"--log", log.string()});
    args.insert(args.end(), c.args.begin(), c.args.end());

    const testsupport::TProgramResult r =
        RunSilent(args, {"TERVIK_CA_FILE=" + server_.CAFile().string(), "TERVIK_ANSWERS",
                         std::string(kRetryDelayVariable) + "=10"});

    EXPECT_EQ(r.exitCode, c.code) << r.err;
    std::vector<std::string> gets;
    for (const std::string& line : RequestsSeen())
      if (line.rfind("GET /big.pkg ", 0) == 0) gets.push_back(line.substr(13));
    EXPECT_EQ(gets, c.gets);
    EXPECT_EQ(FilesIn(DefaultFolder()).empty(), c.code != 0) << "installed only when 0";
    const std::string text = testsupport::ReadFileBytes(log);
    size_t at = 0;
    for (const std::string& part : c.logged) {
      const size_t found = text.find(part, at);
      EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in order in\n" << text;
      if (found != std::string::npos) at = found + part.size();
    }
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::is_empty(cache)) << "nothing of the run is left in the cache";
  }
}

// A server that sheds load: the description's POST or the package is first answered 503 with
// "Retry-After: 1". The run waits it out (the second plus its jitter, at most half of it more),
// says so on standard error and in the install log, and installs with exit 0; the busy wait
// spends none of the retries of a cut transfer (--retries 0).
TEST_F(UnattendedTest, ABusyServerIsWaitedOutSaidAndLoggedAndTheRunInstalls) {
  Publish("big.pkg", BuildPackage("big", CalendarScript()));
  struct Case {
    const char* path;
    std::vector<std::string> requests;
  } cases[] = {
      {"/cgi/orvane/orvane.php",
       {"POST /cgi/orvane/orvane.php 503", kPost, "GET /big.pkg.minisig 200",
        "GET /big.pkg 200"}},
      {"/big.pkg", {kPost, "GET /big.pkg.minisig 200", "GET /big.pkg 503", "GET /big.pkg 200"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    RemoveInstalled();
    server_.Stop();
    ASSERT_TRUE(server_.Start({"--fault", std::string(c.path) + "=busy:1"})) << server_.Failure();
    Describe("<files>%/big.pkg</files>");
    const fs::path log = dir_.Path() / "busy.log";
    fs::remove(log);
    std::vector<std::string> args = Args();
    args.insert(args.end(), {"--log", log.string(), "--retries", "0"});

    const testsupport::TProgramResult r =
        RunSilent(args, {"TERVIK_CA_FILE=" + server_.CAFile().string(), "TERVIK_ANSWERS"});

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(RequestsSeen(), c.requests);
    EXPECT_FALSE(FilesIn(DefaultFolder()).empty());
    // Standard error: the notice with the wait in whole seconds, rounded up (1 or 2).
    const std::string said = "Install: The server is busy; trying again in ";
    const size_t at = r.err.find(said);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string seconds = r.err.substr(at + said.size(), r.err.find(' ', at + said.size()) -
                                                                   at - said.size());
    EXPECT_TRUE(seconds == "1" || seconds == "2") << r.err;
    // The install log: the status, the server's Retry-After and the wait in ms, within bounds.
    const std::string text = testsupport::ReadFileBytes(log);
    const std::string logged =
        "the server is busy (HTTP status 503, Retry-After: 1); trying again in ";
    const size_t in = text.find(logged);
    ASSERT_NE(in, std::string::npos) << text;
    const long long ms = std::stoll(text.substr(in + logged.size()));
    EXPECT_GE(ms, 1000) << text;
    EXPECT_LE(ms, 1500) << text;
    EXPECT_EQ(std::to_string((ms + 999) / 1000), seconds);
  }
}

// A setup program that is not newer than the running one is a failed download: nothing is
// replaced and the run ends with 4.
TEST_F(UnattendedTest, ASetupNotNewerThanThisOneIsNeverStarted) {
  RemoveInstalled();
  const fs::path bin = dir_.Path() / "bin-same";
  fs::create_directories(bin);
  const std::string exe = (bin / "Install").string();
  fs::copy_file(INSTALL_PATH, exe);
  fs::permissions(exe, fs::perms::owner_all);
  const std::string same = testsupport::ReadFileBytes(INSTALL_PATH);  // the setup 5.3 itself
  Publish("Install-again", same);
  Describe("<setup_link>%/Install-again</setup_link><files>%/calendar.pkg</files>");
  std::vector<std::string> argv{exe};
  for (const std::string& a : Args()) argv.push_back(a);

  const testsupport::TProgramResult r =
      testsupport::RunProgram(argv, {"TERVIK_CA_FILE=" + server_.CAFile().string()});

  EXPECT_EQ(r.exitCode, 4) << r.err;
  EXPECT_NE(r.err.find("the offered setup 5.3 is not newer than this one, 5.3"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(RequestsSeen(), (std::vector<std::string>{kPost, "GET /Install-again.minisig 200",
                                                       "GET /Install-again 200"}));
  EXPECT_EQ(testsupport::ReadFileBytes(exe), same);
  EXPECT_FALSE(fs::exists(exe + "_bkp"));
  EXPECT_FALSE(fs::exists(exe + ".args"));
  EXPECT_TRUE(FilesIn(DefaultFolder()).empty());
}

TEST_F(UnattendedTest, ASelfUpdateRestartsTheVerifiedSetupWithTheUnattendedOptions) {
  RemoveInstalled();
  // This run's Install is a copy in a folder of its own, so the update may replace it.
  const fs::path bin = dir_.Path() / "bin";
  fs::create_directories(bin);
  const std::string exe = (bin / "Install").string();
  fs::copy_file(INSTALL_PATH, exe);
  fs::permissions(exe, fs::perms::owner_all);
  const std::string standin = testsupport::ReadFileBytes(STANDIN_PATH);
  Publish("Install-5.4", standin);
  Describe("<setup_link>%/Install-5.4</setup_link><files>%/calendar.pkg</files>");
  const std::string folder = (dir_.Path() / "Chosen").string();
  const std::vector<std::string> args = {
      "--silent", "--server", ServerBase(), "--trust-key", keyFile_, "--advanced", "--components",
      "2,4", "--folder", folder, "--group", "Kalender", "--lang", "1050"};

  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());

  const testsupport::TProgramResult r =
      testsupport::RunProgram(argv, {"TERVIK_CA_FILE=" + server_.CAFile().string()});

  ASSERT_EQ(r.exitCode, 0) << "the new setup's exit code is the run's\n" << r.err;
  EXPECT_EQ(RequestsSeen(), (std::vector<std::string>{kPost, "GET /Install-5.4.minisig 200",
                                                       "GET /Install-5.4 200"}))
      << "a newer setup wins over the packages";
  EXPECT_EQ(testsupport::ReadFileBytes(exe), standin);
  EXPECT_FALSE(fs::exists(exe + "_bkp")) << "the new program removes the old one it is given";
  EXPECT_TRUE(FilesIn(folder).empty());
  // The new program's argument vector: the restart switches, then the unattended options.
  std::vector<std::string> got;
  {
    std::istringstream in(testsupport::ReadFileBytes(exe + ".args"));
    for (std::string line; std::getline(in, line);) got.push_back(line);
  }
  ASSERT_GE(got.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (std::vector<std::string>{exe, "-mode=a", "-lg=1050", "-d=" + exe + "_bkp"}));
  TXSetupOptions restarted;
  std::string error;
  ASSERT_TRUE(ParseSetupOptions({got.begin() + 1, got.end()}, restarted, error)) << error;
  EXPECT_EQ(restarted.Mode, TXSetupMode::Silent);
  EXPECT_EQ(restarted.Components, (std::vector<uint8_t>{2, 4}));
  EXPECT_EQ(restarted.Folder, folder);
  EXPECT_EQ(restarted.Group, "Kalender");
  EXPECT_EQ(restarted.Server, ServerBase());
  EXPECT_EQ(restarted.TrustKeyFiles, std::vector<std::string>{keyFile_});

  // Started with that command line (the server now offers the packages), the new program goes on
  // unattended with the first one's choices: Advanced and Croatian from the restart switches.
  Describe("<files>%/calendar.pkg</files>");
  ASSERT_EQ(RunUnattended(restarted, "5.4"), 0);
  EXPECT_EQ(FilesIn(folder),
            (std::vector<std::string>{"calendar.txt", "holidays-de.txt", "holidays-hr.txt",
                                      "moon.txt"}));
  EXPECT_TRUE(fs::exists(ProgramsMenu() + "/Kalender/Tervik Calendar.desktop"));
  // Not asked either way: the setup's proposal (it offers the desktop shortcut).
  EXPECT_TRUE(fs::exists(Desktop() + "/Tervik Calendar.desktop"));
}

}  // namespace
