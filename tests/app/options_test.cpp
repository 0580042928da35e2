// The setup program's command line and the product settings it leads to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/choicesfile.h"
#include "app/options.h"
#include "app/productsettings.h"
#include "install/items.h"
#include "install/params.h"
#include "net/signature.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "wizard/installpages.h"

namespace {

using Args = std::vector<std::string>;

// Values are taken by the switch before them, so "-mode=a" after --folder and the empty string
// after --group are plain values. Only the unclaimed single-dash items, -lg=7 and -d=/x/I_bkp, are
// left for the engine. A key given by --trust-key and one given by --trust-key=VALUE both collect,
// in order.
TEST(SetupOptions, ParsesEveryModeAndKeepsTheRestartSwitchesApart) {
  TXSetupOptions o;
  std::string error;
  ASSERT_TRUE(ParseSetupOptions({"--silent", "--advanced", "--components=2,5", "--folder",
                                 "-mode=a", "--group", "", "--desktop-icons", "--lang", "1050",
                                 "-lg=7", "--server", "https://127.0.0.1:8443/", "--trust-key",
                                 "k1.pub", "--trust-key=k2.pub", "--log", "run.log", "-d=/x/I_bkp"},
                                o, error))
      << error;
  EXPECT_EQ(o.Mode, TXSetupMode::Silent);
  EXPECT_TRUE(o.Advanced);
  EXPECT_EQ(o.Components, (std::vector<uint8_t>{2, 5}));
  EXPECT_EQ(o.Folder, "-mode=a");  // a value, never a restart switch
  EXPECT_EQ(o.Group, "");
  EXPECT_EQ(o.DesktopIcons, std::optional<bool>(true));
  EXPECT_EQ(o.LanguageID, 1050);
  EXPECT_EQ(o.Server, "https://127.0.0.1:8443/");
  EXPECT_EQ(o.TrustKeyFiles, (Args{"k1.pub", "k2.pub"}));
  EXPECT_EQ(o.LogFile, "run.log");
  // EngineArgs keeps the single-dash items in the order given, with the claimed "-mode=a" left
  // out.
  EXPECT_EQ(o.EngineArgs, (Args{"-lg=7", "-d=/x/I_bkp"}));
  // The engine's line is the program path followed by EngineArgs, joined by single spaces; for
  // plain items nothing is quoted.
  EXPECT_EQ(EngineCommandLine("/opt/Install", o), "/opt/Install -lg=7 -d=/x/I_bkp");
  // A program path cannot smuggle a restart switch into the engine's reader.
  TXSetupOptions user;
  ASSERT_TRUE(ParseSetupOptions({}, user, error)) << error;
  // The path holds quote characters and " -mode=t ", and `user` has no engine args. So any "mode"
  // the reader found could only come from the path breaking out of its quoting.
  EXPECT_FALSE(TQvParams(EngineCommandLine("/tmp/x\" -mode=t \"y/Install", user)).Exists("mode"));
  // With the same odd path, the real -lg=7 still reads as a switch, so the quoting of the path
  // does not swallow what follows it.
  EXPECT_TRUE(TQvParams(EngineCommandLine("/tmp/x\" -mode=t \"y/Install", o)).Exists("lg"));

  TXSetupOptions allow;
  ASSERT_TRUE(
      ParseSetupOptions({"--silent", "--allow-downgrade", "--allow-http"}, allow, error))
      << error;
  EXPECT_TRUE(allow.AllowDowngrade);
  EXPECT_TRUE(allow.AllowHttp);
  // The restart list has a fixed order: --silent, then --allow-http, then --allow-downgrade. This
  // holds even though the input named downgrade before http.
  EXPECT_EQ(RestartSwitches(allow), (Args{"--silent", "--allow-http", "--allow-downgrade"}));
  // The retries of a cut download go on to the restarted setup; without --retries, its default.
  TXSetupOptions retries;
  ASSERT_TRUE(ParseSetupOptions({"--silent", "--retries", "0"}, retries, error)) << error;
  // Zero is a valid count and stays distinct from "not given". On restart it travels as two items,
  // "--retries" and "0".
  EXPECT_EQ(retries.Retries, 0);
  EXPECT_EQ(RestartSwitches(retries), (Args{"--silent", "--retries", "0"}));

  // A setup restarted by a self-update from an offline copy reads the same copy.
  TXSetupOptions offline;
  ASSERT_TRUE(ParseSetupOptions({"--silent", "--from", "/media/copy", "--allow-expired"}, offline,
                                error))
      << error;
  EXPECT_EQ(offline.FromDir, "/media/copy");
  // --allow-expired is accepted here because --from names an offline copy; without --from it is
  // refused (see the next test).
  EXPECT_EQ(RestartSwitches(offline),
            (Args{"--silent", "--from", "/media/copy", "--allow-expired"}));
  TXSetupOptions layout;
  ASSERT_TRUE(ParseSetupOptions({"--layout", "copy", "--server", "https://h"}, layout, error))
      << error;
  EXPECT_EQ(layout.LayoutDir, "copy");
  // --layout leaves the mode at its default Window, since --silent and --tour are refused with it.
  EXPECT_EQ(layout.Mode, TXSetupMode::Window);
  // `allow` was parsed without --retries, so Retries stays an empty optional rather than a number.
  EXPECT_FALSE(allow.Retries.has_value());

  TXSetupOptions tour;
  ASSERT_TRUE(ParseSetupOptions({"--tour", "/tmp/shots", "--advanced"}, tour, error)) << error;
  // --tour sets the mode and claims the next item as its folder; --advanced is accepted alongside
  // a tour.
  EXPECT_EQ(tour.Mode, TXSetupMode::Tour);
  EXPECT_EQ(tour.TourDir, "/tmp/shots");

  TXSetupOptions window;
  // "-mode=t" is an engine switch here and does not change Mode, which stays Window.
  // --report-startup-exit also turns on ReportStartup.
  ASSERT_TRUE(ParseSetupOptions({"-mode=t", "-lg=1050", "--report-startup-exit"}, window, error));
  EXPECT_EQ(window.Mode, TXSetupMode::Window);
  EXPECT_TRUE(window.ReportStartup);
  EXPECT_TRUE(window.ReportStartupExit);
  EXPECT_EQ(window.EngineArgs, (Args{"-mode=t", "-lg=1050"}));
}

// Each case must fail, and its error must contain the reason as a substring, so a reason may be a
// fragment of a longer message. Note that "-mode" without "=" is unknown, while "-mode=t" passes
// to the engine. Also, 256 fails because components are bytes, and --lang=0 shows 0 is no language
// id.
TEST(SetupOptions, RefusesWrongCommandLinesWithTheReason) {
  struct Case {
    Args args;
    const char* reason;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "unknown option \"--frobnicate\""},
      {{"package.pkg"}, "unexpected argument \"package.pkg\""},
      {{"--lang"}, "--lang needs a value"},
      {{"--lang", "seven"}, "--lang needs a language id"},
      {{"--lang=0"}, "--lang needs a language id"},
      {{"--silent=yes"}, "--silent takes no value"},
      {{"--silent", "--components", "1,x"}, "--components needs numbers from 0 to 255"},
      {{"--silent", "--components", "256"}, "--components needs numbers from 0 to 255"},
      {{"--silent", "--folder="}, "--folder needs a folder"},
      {{"--folder", "/opt/t"}, "--folder is a choice of the unattended mode"},
      {{"--desktop-icons"}, "--desktop-icons is a choice of the unattended mode (--silent) or of "
                            "a tour (--tour), not of the window"},
      {{"--choices", "a.txt"}, "--choices is a choice of the unattended mode"},
      {{"--silent", "--save-choices", "a.txt"}, "an unattended run replays them with --choices"},
      {{"--silent", "--choices", "/nonexistent/answers.txt"},
       "the answer file /nonexistent/answers.txt cannot be read"},
      {{"--silent", "--tour", "d"}, "--silent and --tour exclude each other"},
      {{"--server", "http://127.0.0.1"}, "--server needs an address"},
      {{"--trust-key="}, "--trust-key needs a public key file"},
      {{"--retries", "11"}, "--retries needs a number from 0 to 10"},
      {{"--retries=many"}, "--retries needs a number from 0 to 10"},
      {{"-mode"}, "unknown option \"-mode\""},
      {{"--layout", "copy", "--silent"}, "--layout makes an offline copy and installs nothing"},
      {{"--layout", "copy", "--from", "copy"}, "it takes no --silent, --tour, --from"},
      {{"--layout", "copy", "--folder", "/opt/t"}, "--layout makes an offline copy"},
      {{"--layout="}, "--layout needs a folder"},
      {{"--silent", "--allow-expired"}, "accepts an expired release only from an offline copy"},
      {{"--layout", "copy", "--allow-expired"}, "a copy is made only of a release that has not"},
  };
  for (const Case& c : cases) {
    TXSetupOptions o;
    std::string error;
    // Every case has at least one argument, so c.args[0] is always there to label a failure.
    EXPECT_FALSE(ParseSetupOptions(c.args, o, error)) << c.args[0];
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.args[0] << ": " << error;
  }
}

TEST(SetupOptions, TheServerKeepsTheSetupScriptsPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://127.0.0.1:8443", "https://127.0.0.1:8443/cgi/orvane/orvane.php"},
      {"https://setup.example.org/", "https://setup.example.org/cgi/orvane/orvane.php"},
      {"HTTPS://Host-1.example", "https://Host-1.example/cgi/orvane/orvane.php"},
      {"https://[::1]:9000", "https://[::1]:9000/cgi/orvane/orvane.php"},
      {"https://[::1]", "https://[::1]/cgi/orvane/orvane.php"},
      {"http://127.0.0.1", ""},
      {"https://", ""},
      {"https://host:0", ""},
      {"https://host:65536", ""},
      {"https://host:", ""},
      {"https://host/other/path", ""},
      {"https://user@host", ""},
      {"https://host?x=1", ""},
      {"https://host#x", ""},
      {"https://ho st", ""},
  };
  for (const auto& [server, url] : cases) EXPECT_EQ(ServerUrlFor(server), url) << server;

  TXSetupOptions none;
  // With no --server, SetupServerUrl falls back to the built-in host with the same script path.
  EXPECT_EQ(SetupServerUrl(none), "https://setup.tervik.example/cgi/orvane/orvane.php");
}

TEST(SetupOptions, ARestartedSetupGetsItsChoicesBack) {
  TXSetupOptions o;
  std::string error;
  ASSERT_TRUE(ParseSetupOptions({"--silent", "--advanced", "--components", "3,4", "--folder",
                                 "/opt/My Tervik", "--group", "Tervik", "--desktop-icons",
                                 "--lang", "7", "--server", "https://127.0.0.1:9", "--trust-key",
                                 "/k/a.pub", "--log", "/l/run.log", "-mode=a", "-lg=7"},
                                o, error));
  // The restart list is parsed again below, so every choice that must survive has to appear in it
  // as a long switch.
  Args again = RestartSwitches(o);
  // The mode and the language travel as the engine's own restart switches.
  for (const std::string& a : again) {
    EXPECT_NE(a, "--advanced");
    EXPECT_NE(a, "--lang");
    // rfind with position 0 tests for a prefix, so no item may begin with "-mode=".
    EXPECT_NE(a.rfind("-mode=", 0), 0u);
  }
  // Appending the engine's switches after the long ones mirrors a restarted setup. The parser must
  // accept them in that position.
  again.insert(again.end(), {"-mode=a", "-lg=7"});
  TXSetupOptions r;
  ASSERT_TRUE(ParseSetupOptions(again, r, error)) << error;
  EXPECT_EQ(r.Mode, TXSetupMode::Silent);
  EXPECT_EQ(r.Components, o.Components);
  EXPECT_EQ(r.Folder, o.Folder);
  EXPECT_EQ(r.Group, o.Group);
  EXPECT_EQ(r.DesktopIcons, std::optional<bool>(true));
  EXPECT_EQ(r.Server, o.Server);
  EXPECT_EQ(r.TrustKeyFiles, o.TrustKeyFiles);
  EXPECT_EQ(r.LogFile, o.LogFile);

  // Said either way, the desktop choice travels; not said, it stays the setup's proposal.
  for (const std::optional<bool>& desktop :
       {std::optional<bool>(false), std::optional<bool>(true), std::optional<bool>()}) {
    TXSetupOptions d;
    std::vector<std::string> args = {"--silent"};
    if (desktop) args.push_back(*desktop ? "--desktop-icons" : "--no-desktop-icons");
    ASSERT_TRUE(ParseSetupOptions(args, d, error)) << error;
    EXPECT_EQ(d.DesktopIcons, desktop);
    TXSetupOptions back;
    ASSERT_TRUE(ParseSetupOptions(RestartSwitches(d), back, error)) << error;
    EXPECT_EQ(back.DesktopIcons, desktop);
  }

  TXSetupOptions tour;
  ASSERT_TRUE(ParseSetupOptions({"--tour", "/shots"}, tour, error));
  EXPECT_EQ(RestartSwitches(tour), (Args{"--tour", "/shots"}));
  TXSetupOptions window;
  // Default options, in the window with no switches, produce no restart switches at all.
  EXPECT_TRUE(RestartSwitches(window).empty());
}

// An answer file refuses each wrong line with its number, what is wrong and the fix; nothing
// of a refused file is taken.
TEST(AnswerFile, WrongLinesAreRefusedWithTheLineAndTheFix) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"mode = typical\ncolour = blue\n",
       "answers.txt:2: unknown key \"colour\"; the keys are mode, language, components"},
      {"# made by hand\n\nfolders = /opt/t\n", "answers.txt:3: unknown key \"folders\"; did you mean folder?"},
      {"mode = fast\n", "answers.txt:1: mode is typical or advanced, not \"fast\""},
      {"language = german\n", "answers.txt:1: language is a language id such as 9, 7 or 1050"},
      {"components = 1,,3\n", "answers.txt:1: components are numbers from 0 to 255"},
      {"components = 1,300\n", "answers.txt:1: components are numbers from 0 to 255"},
      {"folder = relative/dir\n", "answers.txt:1: folder is an absolute folder (beginning with /)"},
      {"desktop-icons = true\n", "answers.txt:1: desktop-icons is yes or no, not \"true\""},
      {"launch = 1\n", "answers.txt:1: launch is yes or no"},
      {"group = A\r\ngroup = B\r\n", "answers.txt:2: group is given twice; keep one of its lines"},
      {"just some words\n", "answers.txt:1: \"just some words\" is not KEY = VALUE; write it so, "
                             "or begin it with # to keep it as a comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TXRecordedChoices choices;
    choices.Group = "untouched";
    std::string error;
    EXPECT_FALSE(ParseChoices(c.text, "answers.txt", &choices, &error));
    // Position 0 makes this a prefix test; the message may go on past the expected text.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    EXPECT_EQ(choices.Group, "untouched");
  }
}

// What is written reads back the same, with comments, blanks, a byte-order mark and CR LF
// around it; a value is taken whole ("#" and "=" in a folder).
TEST(AnswerFile, WrittenChoicesReadBackTheSame) {
  TXRecordedChoices all;
  all.Advanced = true;
  all.LanguageID = 1050;
  all.Components = std::vector<uint8_t>{1, 3, 200};
  // The folder holds "#" and "=", so the reader must not treat either as a comment or separator
  // inside a value.
  all.Folder = "/home/u/Tervik #2 = new";
  all.Group = "Tervik Kalendar";
  all.DesktopIcons = false;
  all.Launch = true;
  all.OpenLink = false;
  TXRecordedChoices none;
  TXRecordedChoices nothingSelected;
  // An empty selection differs from no selection (nullopt). The round trip must keep the two
  // apart.
  nothingSelected.Components = std::vector<uint8_t>{};
  for (const TXRecordedChoices* written : {&all, &none, &nothingSelected}) {
    const std::string text = FormatChoices(*written);
    TXRecordedChoices back;
    std::string error;
    ASSERT_TRUE(ParseChoices(text, "f", &back, &error)) << error << "\n" << text;
    EXPECT_EQ(back.Advanced, written->Advanced);
    EXPECT_EQ(back.LanguageID, written->LanguageID);
    EXPECT_EQ(back.Components, written->Components);
    EXPECT_EQ(back.Folder, written->Folder);
    EXPECT_EQ(back.Group, written->Group);
    EXPECT_EQ(back.DesktopIcons, written->DesktopIcons);
    EXPECT_EQ(back.Launch, written->Launch);
    EXPECT_EQ(back.OpenLink, written->OpenLink);
  }
  TXRecordedChoices hand;
  std::string error;
  // This text packs a byte-order mark, CR LF endings, spaces around "=", a tab-indented comment,
  // spaces around a comma and a "#" inside a value. All of these must parse.
  ASSERT_TRUE(ParseChoices("\xEF\xBB\xBF# answers\r\n   mode=advanced  \r\n\t# x\r\n"
                           "components = 2 , 3\r\nfolder = /opt/a#b\r\n",
                           "f", &hand, &error))
      << error;
  EXPECT_EQ(hand.Advanced, true);
  EXPECT_EQ(hand.Components, (std::vector<uint8_t>{2, 3}));
  EXPECT_EQ(hand.Folder, "/opt/a#b");
}

// --choices fills in what the command line leaves out; a switch given wins. The file's
// components are the whole selection, --components adds to the defaults; a restarted setup
// gets the same choices back.
TEST(AnswerFile, TheCommandLineWinsOverTheFileAndARestartKeepsBoth) {
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "answers.txt").string();
  TXRecordedChoices saved;
  saved.Advanced = true;
  saved.LanguageID = 7;
  saved.Components = std::vector<uint8_t>{3};
  saved.Folder = "/opt/tervik";
  saved.Group = "From the file";
  saved.DesktopIcons = true;
  std::string error;
  ASSERT_TRUE(SaveChoicesFile(file, saved, &error)) << error;

  TXSetupOptions fromFile;
  ASSERT_TRUE(ParseSetupOptions({"--silent", "--choices", file}, fromFile, error)) << error;
  EXPECT_TRUE(fromFile.Advanced);
  EXPECT_EQ(fromFile.LanguageID, 7);
  EXPECT_EQ(fromFile.Components, std::vector<uint8_t>{3});
  // Components from the file are the whole selection, so ExactComponents is set. ChoicesOf carries
  // that into the request.
  EXPECT_TRUE(fromFile.ExactComponents);
  EXPECT_EQ(fromFile.Folder, "/opt/tervik");
  EXPECT_EQ(fromFile.Group, "From the file");
  EXPECT_EQ(fromFile.DesktopIcons, true);
  const TXChoiceRequest request = ChoicesOf(fromFile);
  EXPECT_TRUE(request.ExactComponents);

  TXSetupOptions mixed;
  // --lang comes before --choices here and still wins, so a given switch beats the file whatever
  // the order. --components after the file replaces its list and clears ExactComponents. The
  // folder, which is not given, comes from the file.
  ASSERT_TRUE(ParseSetupOptions({"--silent", "--lang", "1050", "--choices", file, "--components",
                                 "2", "--group", "Given", "--no-desktop-icons"},
                                mixed, error))
      << error;
  EXPECT_EQ(mixed.LanguageID, 1050);
  EXPECT_EQ(mixed.Components, std::vector<uint8_t>{2});
  EXPECT_FALSE(mixed.ExactComponents) << "--components adds to the defaults";
  EXPECT_EQ(mixed.Folder, "/opt/tervik");
  EXPECT_EQ(mixed.Group, "Given");
  EXPECT_EQ(mixed.DesktopIcons, false);

  // The restart list must reproduce both the file-derived and the mixed choices, ExactComponents
  // included.
  for (const TXSetupOptions* o : {&fromFile, &mixed}) {
    TXSetupOptions back;
    ASSERT_TRUE(ParseSetupOptions(RestartSwitches(*o), back, error)) << error;
    EXPECT_EQ(back.Components, o->Components);
    EXPECT_EQ(back.ExactComponents, o->ExactComponents);
    EXPECT_EQ(back.Folder, o->Folder);
    EXPECT_EQ(back.Group, o->Group);
    EXPECT_EQ(back.DesktopIcons, o->DesktopIcons);
  }
  // A file that does not read is a wrong command line, with its line.
  testsupport::WriteFileBytes(file, "mode = typical\ngrup = x\n");
  TXSetupOptions bad;
  EXPECT_FALSE(ParseSetupOptions({"--silent", "--choices", file}, bad, error));
  // The whole error is compared: the file path, ":2:" for the bad line, and the close key
  // suggested.
  EXPECT_EQ(error, file + ":2: unknown key \"grup\"; did you mean group?");
}

TEST(ProductSettings, TitlesAddressAndTrustedKeys) {
  // Language 7 gets the German title; every other id, 0 included, gets the English one.
  EXPECT_EQ(ProductTitleFor(7), "Tervik Kalender");
  EXPECT_EQ(ProductTitleFor(1050), "Tervik Calendar");
  EXPECT_EQ(ProductTitleFor(9), "Tervik Calendar");
  EXPECT_EQ(ProductTitleFor(0), "Tervik Calendar");

  RegisterInstallClasses();
  TXSigningPublicKey pub;
  TXSigningSecretKey secret;
  GenerateSigningKeys(&pub, &secret);
  // The public key is written as text into HOME, for --trust-key to read.
  const std::string keyFile = std::string(std::getenv("HOME")) + "/setup-test.pub";
  std::ofstream(keyFile) << FormatPublicKey(pub);

  // With the variable removed, the only trusted key can be the one from --trust-key.
  unsetenv(TXTrustedKeys::kVariable);
  TXSetupOptions o;
  std::string error;
  ASSERT_TRUE(ParseSetupOptions({"--server", "https://127.0.0.1:4443", "--trust-key", keyFile},
                                o, error));
  TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
  // ApplyProductSettings fills the engine from the options and the given setup version.
  ASSERT_TRUE(ApplyProductSettings(*engine, o, "5.3", &error)) << error;
  EXPECT_EQ(engine->SetupVersion, "5.3");
  EXPECT_EQ(engine->AppId, "tervik");
  EXPECT_EQ(engine->ServerUrl, "https://127.0.0.1:4443/cgi/orvane/orvane.php");
  EXPECT_NE(engine->TrustedKeys.Find(pub.KeyId), nullptr);
  // AllowHttp is a process-wide setting. It stays off when --allow-http is not given.
  EXPECT_FALSE(AllowHttp());
  EXPECT_EQ(engine->Downgrade, TXDowngradePolicy::Ask) << "the window asks";

  // The unattended mode declines a downgrade unless allowed; --allow-http reaches the downloads.
  struct {
    std::vector<std::string> args;
    TXDowngradePolicy policy;
    bool http;
  } const modes[] = {
      {{"--silent"}, TXDowngradePolicy::Refuse, false},
      {{"--silent", "--allow-downgrade", "--allow-http"}, TXDowngradePolicy::Allow, true},
      {{"--allow-downgrade"}, TXDowngradePolicy::Allow, false},
  };
  // The same engine and the same global flag are reused, so each pass must overwrite both. Silent
  // alone refuses a downgrade, and --allow-downgrade allows it in either mode.
  for (const auto& m : modes) {
    TXSetupOptions mode;
    ASSERT_TRUE(ParseSetupOptions(m.args, mode, error)) << error;
    ASSERT_TRUE(ApplyProductSettings(*engine, mode, "5.3", &error)) << error;
    EXPECT_EQ(engine->Downgrade, m.policy);
    EXPECT_EQ(AllowHttp(), m.http);
  }
  // The global http flag is reset so it does not leak into later tests.
  SetAllowHttp(false);

  // A file that is no public key: said, and no key at all is trusted.
  std::ofstream(keyFile) << "not a key\n";
  // `o` still names keyFile, now overwritten with text. The failed apply leaves TrustedKeys empty,
  // even though earlier passes had added the real key.
  EXPECT_FALSE(ApplyProductSettings(*engine, o, "5.3", &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(engine->TrustedKeys.Empty());
}

}  // namespace
