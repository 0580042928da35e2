// Install --check-update and Install --silent --update end to end: the real setup program against
// the real setup server, releases made by xpack (packages, a patch file, signed manifests).
#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>
#include <optional>

#include "app/setupcopy.h"
#include "platform/keptsetup.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "update_fixture.h"

namespace {

using namespace silenttest;
using testsupport::RunProgram;

class UpdateCommandTest : public TUpdateFixture {
 protected:
  // The body bytes of the GETs seen, the manifest and its signature left out.
  static int64_t FetchedBytes(const std::vector<std::string>& lines) {
    // Each line that starts with "GET " and whose path does not contain release.json adds its last
    // space-separated field; the signature is left out too, since "release.json.minisig" contains
    // "release.json". A field that is not a number adds 0 through atoll.
    int64_t bytes = 0;
    for (const std::string& l : lines)
      if (l.rfind("GET ", 0) == 0 && l.find("release.json") == std::string::npos)
        bytes += std::atoll(l.substr(l.rfind(' ') + 1).c_str());
    return bytes;
  }
  std::vector<std::string> Paths(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    // Keeps each line up to its second space, so "GET /release.json 200 512" becomes "GET
    // /release.json". A line with no space gives find(' ') + 1 == 0, then no second space is found
    // and the whole line is kept.
    for (const std::string& l : lines) out.push_back(l.substr(0, l.find(' ', l.find(' ') + 1)));
    return out;
  }
};

// The update is checked against both sides of a release change: a check with nothing newer, a
// check that announces a size, an update that must fetch about that size, a repeated update that
// fetches almost nothing, and a manifest altered on the server that must be refused.
TEST_F(UpdateCommandTest, ACheckAsksOnlyForTheReleaseAndTheUpdateFetchesWhatItAnnounced) {
  // 5.3 installed as usual.
  ASSERT_NO_FATAL_FAILURE(InstallFirstRelease());
  ExpectInstalled(payload53_);
  // Only 5.3 is released at this point, so the check prints just the installed version and ends
  // with 0, against the 10 expected below once 5.4 is offered.
  auto upToDate = RunSetup({"--check-update"});
  EXPECT_EQ(upToDate.exitCode, 0) << upToDate.err;
  EXPECT_EQ(upToDate.out, "installed: 5.3.0.1\n");

  // 5.4 published with a patch from 5.3.
  const fs::path old = dir_.Path() / "calendar-5.3.pkg";
  // The delta is made from a copy of the 5.3 package as the server holds it; the new package is
  // then built into the server's root beside it.
  fs::copy_file(server_.Root() / "calendar-5.3.pkg", old);
  BuildRelease("calendar-5.4.pkg", "5.4.0.1", payload54_);
  auto delta = RunProgram({XPACK_PATH, "delta", old.string(), (server_.Root() / "calendar-5.4.pkg").string(),
                           "-o", (server_.Root() / "calendar-5.3-5.4.delta").string()});
  ASSERT_EQ(delta.exitCode, 0) << delta.err;
  Release("5.4.0.1", 2, {"calendar-5.4.pkg", "calendar-5.3-5.4.delta"});
  Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");
  // The log is read and dropped so that the next comparison sees only the check's requests; every
  // later comparison likewise relies on each call returning just the requests since the previous
  // call.
  server_.Requests();

  auto check = RunSetup({"--check-update"});
  EXPECT_EQ(check.exitCode, 10) << check.err;
  EXPECT_NE(check.out.find("installed: 5.3.0.1\noffered: 5.4.0.1\ndownload: "), std::string::npos)
      << check.out;
  // The announced size is the number right after "download: " (ten characters long); atoll stops
  // at the first non-digit, so the newline after the number ends it.
  const int64_t announced = std::atoll(check.out.c_str() + check.out.find("download: ") + 10);
  // A manifest other than the one accepted last: its signature is fetched after it; an offer is
  // sized by its plan, from the package's skeleton.
  EXPECT_EQ(Paths(server_.Requests()),
            (std::vector<std::string>{"POST /cgi/orvane/orvane.php", "GET /release.json",
                                      "GET /release.json.minisig", "GET /calendar-5.4.pkg.skel"}));

  auto update = RunSetup({"--silent", "--update"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  EXPECT_NE(update.err.find("Updating Tervik Calendar 5.3.0.1 to 5.4.0.1"), std::string::npos)
      << update.err;
  ExpectInstalled(payload54_);
  const std::vector<std::string> lines = server_.Requests();
  // No line may show the whole 5.4 package served with 200: the update has to reach 5.4 through
  // pieces or the delta.
  for (const std::string& l : lines)
    EXPECT_EQ(l.find("GET /calendar-5.4.pkg 200"), std::string::npos) << "the whole package: " << l;
  const int64_t fetched = FetchedBytes(lines);
  // The size announced is what the update fetched (the files of components the installation
  // left out, the holidays of other languages, are not counted).
  EXPECT_LE(std::llabs(announced - fetched), fetched / 100) << announced << " announced";
  // Only 3000 bytes of the 300 KiB calendar changed and moon.txt is small, so the fetch has to
  // stay under a quarter of the whole package.
  EXPECT_LT(fetched, static_cast<int64_t>(fs::file_size(server_.Root() / "calendar-5.4.pkg")) / 4);
  EXPECT_EQ(UninstallValue("DisplayVersion"), "5.4.0.1");

  // Once more: nothing to update, nothing fetched but the description and the manifest (the
  // same bytes as accepted: their remembered signature is checked again).
  auto again = RunSetup({"--silent", "--update"});
  // The same signed manifest is served again, so the update ends with 0 and reports the installed
  // version as current.
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("5.4.0.1 is up to date"), std::string::npos) << again.err;
  EXPECT_EQ(Paths(server_.Requests()),
            (std::vector<std::string>{"POST /cgi/orvane/orvane.php", "GET /release.json"}));

  // The manifest changed on the server without a new signature: the remembered one does not
  // cover it, the served one is fetched and refuses it.
  const fs::path manifest = server_.Root() / "release.json";
  std::string text = testsupport::ReadFileBytes(manifest);
  // The first occurrence of the version is swapped for another string of the same seven
  // characters, so the size stays the same and only the bytes differ.
  text.replace(text.find("5.4.0.1"), 7, "5.4.0.9");
  testsupport::WriteFileBytes(manifest, text);
  auto altered = RunSetup({"--check-update"});
  // The refusal ends with 4, the same code the check gives below for a description that names no
  // signed release.
  EXPECT_EQ(altered.exitCode, 4) << altered.err;
  EXPECT_EQ(Paths(server_.Requests()),
            (std::vector<std::string>{"POST /cgi/orvane/orvane.php", "GET /release.json",
                                      "GET /release.json.minisig"}));
}

// The components chosen at the install are the ones an update installs: German holidays
// chosen besides the defaults stay and are updated; the Croatian ones, never chosen, stay out.
TEST_F(UpdateCommandTest, AnUpdateInstallsTheComponentsChosenAtTheInstall) {
  // The components chosen here are passed through InstallFirstRelease after --silent.
  ASSERT_NO_FATAL_FAILURE(InstallFirstRelease({"--components", "2"}));
  ASSERT_EQ(testsupport::ReadFileBytes(DefaultFolder() + "/holidays-de.txt"), "de\n");

  // The next release differs from payload54_ only in the German holidays, so a changed
  // holidays-de.txt can only come from the update.
  auto next = payload54_;
  next["holidays-de.txt"] = "de, revised for 5.4\n";
  BuildRelease("calendar-5.4.pkg", "5.4.0.1", next);
  Release("5.4.0.1", 2, {"calendar-5.4.pkg"});
  Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");
  auto update = RunSetup({"--silent", "--update"});
  ASSERT_EQ(update.exitCode, 0) << update.err;
  ExpectInstalled(next);
  EXPECT_EQ(testsupport::ReadFileBytes(DefaultFolder() + "/holidays-de.txt"), "de, revised for 5.4\n");
  // The Croatian holidays are in both packages but were never chosen, so the update must not bring
  // them in.
  EXPECT_FALSE(fs::exists(DefaultFolder() + "/holidays-hr.txt"));
}

// Each switch combination is refused with 2 before anything is fetched, and stderr has to name the
// rule that was broken.
TEST_F(UpdateCommandTest, TheCommandLineTakesTheUpdateSwitchesOnlyTogetherAsTheyWork) {
  const struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--restart"}, "give --update with it"},
      {{"--silent", "--restart"}, "give --update with it"},
      {{"--check-update", "--update", "--silent"}, "goes with neither --tour nor --update"},
      {{"--check-update", "--tour", "/tmp/x"}, "goes with neither --tour nor --update"},
  };
  for (const Case& c : cases) {
    auto r = RunSetup(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // This description has files but no release element, so --check-update has no manifest to check.
  Describe("<files>%/calendar.pkg</files>");
  auto unsigned_ = RunSetup({"--check-update"});
  EXPECT_EQ(unsigned_.exitCode, 4) << unsigned_.err;
  EXPECT_NE(unsigned_.err.find("names no signed release"), std::string::npos) << unsigned_.err;
}

// The width of a PNG picture (its IHDR chunk), 0 when the file is not one.
uint32_t PngWidth(const std::string& path) {
  const std::string bytes = testsupport::ReadFileBytes(path);
  // A PNG needs at least 24 bytes: the 8-byte signature, then the IHDR length and type (4 each),
  // then the width (4) and height (4). Bytes 1 to 3 of the signature spell "PNG".
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return 0;
  uint32_t width = 0;
  // The width is read big-endian from bytes 16 to 19: the bytes 00 00 01 E0 give 480.
  for (int i = 16; i < 20; ++i) width = width << 8 | static_cast<uint8_t>(bytes[i]);
  return width;
}

// The kept copy of the setup is checked from its arguments to the conditions under which it is
// refused, and it must disappear when the product is uninstalled.
TEST_F(UpdateCommandTest, TheSetupKeepsItselfForTheProductWhichTrustsOnlyThatCopy) {
  ASSERT_NO_FATAL_FAILURE(InstallFirstRelease());

  const std::string folder = platform::KeptSetupFolder("tervik");
  std::string why;
  std::optional<platform::KeptSetup> kept = platform::FindKeptSetup("tervik", &why);
  ASSERT_TRUE(kept) << why;
  // The kept program must be where KeptSetupFolder points and have the same size as the setup that
  // kept it.
  EXPECT_EQ(kept->Program, folder + "/Install");
  EXPECT_EQ(fs::file_size(kept->Program), fs::file_size(INSTALL_PATH));
  // The server and the trusted key go on with the copy; the key is a copy of its own.
  ASSERT_EQ(kept->Arguments.size(), 4u);
  EXPECT_EQ(kept->Arguments[0], "--server");
  EXPECT_EQ(kept->Arguments[1], ServerBase());
  EXPECT_EQ(kept->Arguments[2], "--trust-key");
  EXPECT_EQ(kept->Arguments[3], folder + "/trusted-1.pub");
  // The trusted key is a separate file inside the kept folder with the same bytes as the key the
  // test passed in.
  EXPECT_EQ(testsupport::ReadFileBytes(kept->Arguments[3]), testsupport::ReadFileBytes(keyFile_));
  // The copy answers as the setup does.
  std::vector<std::string> check = {kept->Program};
  check.insert(check.end(), kept->Arguments.begin(), kept->Arguments.end());
  check.push_back("--check-update");
  // The copy runs with only its kept arguments plus the CA file, so its answer shows that those
  // arguments alone reach the server.
  auto checked = RunProgram(check, {"TERVIK_CA_FILE=" + server_.CAFile().string()});
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_EQ(checked.out, "installed: 5.3.0.1\n");

  // What the product refuses to run.
  platform::TRegistry registry;
  registry.RootKey = platform::HKEY_CURRENT_USER;
  // The Setup value that the second case rewrites is stored under this key.
  ASSERT_TRUE(registry.OpenKey(platform::ReleaseMemoryKeyOf("tervik"), false));
  const struct Case {
    const char* what;
    std::function<void()> spoil, mend;
    const char* says;
  } cases[] = {
      {"a folder others may write",
       [&] { fs::permissions(folder, fs::perms::others_write, fs::perm_options::add); },
       [&] { fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove); },
       "writable by others"},
      {"a program outside the kept folder", [&] { registry.WriteString("Setup", "/bin/true"); },
       [&] { registry.WriteString("Setup", folder + "/Install"); }, "is not where setups are kept"},
      {"no program", [&] { fs::rename(folder + "/Install", folder + "/Install.aside"); },
       [&] { fs::rename(folder + "/Install.aside", folder + "/Install"); }, "missing"},
  };
  // Each case spoils one condition, expects a refusal whose reason contains its phrase, then mends
  // the condition and expects acceptance again, so each case starts from a valid state.
  for (const Case& c : cases) {
    c.spoil();
    EXPECT_FALSE(platform::FindKeptSetup("tervik", &why)) << c.what;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    c.mend();
    EXPECT_TRUE(platform::FindKeptSetup("tervik", &why)) << c.what << ": " << why;
  }
  registry.CloseKey();

  // Nor does the setup keep itself below a folder others may write.
  const std::string setupFolder = fs::path(folder).parent_path().string();
  // The parent of the kept folder is made group-writable, and KeepSetupForProduct must refuse to
  // keep the setup there; after the bit is removed, the same call has to succeed.
  fs::permissions(setupFolder, fs::perms::group_write, fs::perm_options::add);
  EXPECT_FALSE(KeepSetupForProduct("tervik", Options(), &why, INSTALL_PATH));
  EXPECT_NE(why.find("writable by its group"), std::string::npos) << why;
  fs::permissions(setupFolder, fs::perms::group_write, fs::perm_options::remove);
  EXPECT_TRUE(KeepSetupForProduct("tervik", Options(), &why, INSTALL_PATH)) << why;

  // Removing the product removes the setup kept for it.
  auto removed = RunProgram(
      {UNINSTALL_PATH, "--file", DefaultFolder() + "/uninstall.log", "--yes", "--no-window"});
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(platform::FindKeptSetup("tervik", &why));
}

// The window is driven for three languages at scales 1 and 2, and each run must save two pictures
// at the scaled width plus a line of the texts it showed.
TEST_F(UpdateCommandTest, TheUpdateWindowUpdatesAndSavesItsPictures) {
  const fs::path shots = UPDATE_SHOTS_DIR;
  const struct Case {
    const char* lang;
    int scale;
    const char* updating;  // on the first picture
    const char* bar;       // the bar's accessible name
  } cases[] = {
      {"9", 1, "Updating Tervik Calendar 5.3.0.1 to 5.4.0.1 \xE2\x80\x94 ", "Update progress"},
      {"9", 2, "Updating Tervik Calendar 5.3.0.1 to 5.4.0.1 \xE2\x80\x94 ", "Update progress"},
      {"7", 1, "Tervik Kalender 5.3.0.1 wird auf 5.4.0.1 aktualisiert \xE2\x80\x94 ",
       "Fortschritt der Aktualisierung"},
      {"7", 2, "Tervik Kalender 5.3.0.1 wird auf 5.4.0.1 aktualisiert \xE2\x80\x94 ",
       "Fortschritt der Aktualisierung"},
      {"1050", 1, "A\xC5\xBEuriranje programa Tervik Calendar 5.3.0.1 na 5.4.0.1 \xE2\x80\x94 ",
       "Napredak a\xC5\xBEuriranja"},
      {"1050", 2, "A\xC5\xBEuriranje programa Tervik Calendar 5.3.0.1 na 5.4.0.1 \xE2\x80\x94 ",
       "Napredak a\xC5\xBEuriranja"},
  };
  BuildRelease("calendar-5.3.pkg", "5.3.0.1", payload53_);
  BuildRelease("calendar-5.4.pkg", "5.4.0.1", payload54_);
  // The sequence carries on across iterations, so each release signed has a higher number than the
  // one accepted before it.
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("language ") + c.lang + ", scale " + std::to_string(c.scale));
    ASSERT_NO_FATAL_FAILURE(InstallAfreshThenRelease54(sequence));

    const fs::path dir = shots / (std::string(c.lang) + "-x" + std::to_string(c.scale));
    // Pictures left from an earlier run are removed so that a stale file cannot pass the width
    // checks.
    fs::remove_all(dir);
    std::vector<std::string> argv = {INSTALL_PATH, "--update",   "--tour",      dir.string(),
                                     "--server",   ServerBase(), "--trust-key", keyFile_,
                                     "--lang",     c.lang};
    auto update = RunProgram(
        argv, {"TERVIK_CA_FILE=" + server_.CAFile().string(), "QT_QPA_PLATFORM=offscreen",
               "QT_SCALE_FACTOR=" + std::to_string(c.scale)});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    ExpectInstalled(payload54_);
    EXPECT_EQ(UninstallValue("DisplayVersion"), "5.4.0.1");
    // No "layout:" report may appear on stderr while the window runs.
    EXPECT_EQ(update.err.find("layout:"), std::string::npos) << update.err;
    const std::string updating = (dir / "01-updating.png").string();
    const std::string updated = (dir / "02-updated.png").string();
    // The picture width is 480 multiplied by the scale: 480 at scale 1, 960 at scale 2.
    EXPECT_EQ(PngWidth(updating), 480u * c.scale) << update.err;
    EXPECT_EQ(PngWidth(updated), 480u * c.scale) << update.err;
    const size_t texts = update.err.find("texts updating: ");
    ASSERT_NE(texts, std::string::npos) << update.err;
    // The line runs from "texts updating: " up to the next newline. If no newline follows, npos -
    // texts is very large and substr takes the rest of stderr.
    const std::string line = update.err.substr(texts, update.err.find('\n', texts) - texts);
    EXPECT_NE(line.find(c.updating), std::string::npos) << line;
    EXPECT_NE(line.find(c.bar), std::string::npos) << line;
  }

  // A server that is gone: the window says why, and ends as the unattended update does.
  const fs::path dir = shots / "failed";
  fs::remove_all(dir);
  const std::string server = ServerBase();
  // The base address is saved before the server stops, so the run still points at where the server
  // was.
  server_.Stop();
  auto failed = RunProgram({INSTALL_PATH, "--update", "--tour", dir.string(), "--server", server,
                            "--trust-key", keyFile_, "--lang", "9"},
                           {"QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=1"});
  // With the server gone, the window run must end with the same code as a refused update and still
  // save its failure picture.
  EXPECT_EQ(failed.exitCode, 4) << failed.err;
  EXPECT_NE(PngWidth((dir / "01-failed.png").string()), 0u) << failed.err;
  EXPECT_NE(failed.err.find("The update failed: "), std::string::npos) << failed.err;
}

// The restart rule is checked in three runs: the product is started again after the update when
// --restart is given or when the product was running, and not otherwise.
TEST_F(UpdateCommandTest, TheUpdateStartsTheProductAgainWhenItRanOrWhenAsked) {
  // The calendar's application closes on the run's request (its window) and starts from a
  // program of its folder, which notes each start.
  constexpr char kWindow[] = "Tervik Silent Window";
  // The script gets a window title and a launch target after its Folder property, plus a file item
  // for restart.sh at the start of its Items.
  const auto script = [&](const std::string& version) {
    std::string text = ScriptOfVersion(version);
    const std::string folder = "<p name=\"Folder\">&lt;install&gt;</p>";
    text.insert(text.find(folder) + folder.size(),
                std::string("<p name=\"WndTitle\">") + kWindow +
                    "</p><p name=\"Launch\">&lt;install&gt;restart.sh</p>");
    const std::string items = "<o name=\"Items\">";
    text.insert(text.find(items) + items.size(), R"(
        <i type="TXUIFileItem"><p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;restart.sh</p>
          <o name="Data"><p name="FileName">restart.sh</p></o></i>)");
    return text;
  };
  // Both payloads ship restart.sh, which appends "started" to a file named restarted in its own
  // folder; that file is the marker checked at the end.
  for (auto* payload : {&payload53_, &payload54_})
    (*payload)["restart.sh"] = "#!/bin/sh\necho started >>\"$(dirname \"$0\")/restarted\"\n";
  BuildRelease("calendar-5.3.pkg", "5.3.0.1", payload53_, script("5.3.0.1"));
  BuildRelease("calendar-5.4.pkg", "5.4.0.1", payload54_, script("5.4.0.1"));
  const struct Case {
    const char* what;
    bool restartSwitch, running, restarted;
  } cases[] = {
      {"asked by --restart", true, false, true},
      {"running as the update began", false, true, true},
      {"neither", false, false, false},
  };
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(InstallAfreshThenRelease54(sequence));
    // The value -1 means no product was spawned, and the reap below is skipped in that case.
    pid_t product = -1;
    if (c.running) {
      product = testsupport::Spawn(
          {PRODUCT_STANDIN_PATH, "--mutex", kMutex, "--window", kWindow, "--seconds", "60"},
          testsupport::ChangedEnvironment({}), 2, 2);
      ASSERT_GT(product, 0);
      // The update only starts once both the mutex and the window exist, so that it sees the
      // product as running.
      ASSERT_TRUE(testsupport::WaitFor(
          [&] {
            return platform::NamedMutexExists(kMutex) &&
                   !platform::FindWindows("TPUtilWindow", kWindow).empty();
          },
          std::chrono::seconds(10)))
          << "the stand-in did not start";
    }
    std::vector<std::string> argv = {
        INSTALL_PATH, "--update",   "--tour",      (dir_.Path() / "shots").string(),
        "--server",   ServerBase(), "--trust-key", keyFile_,
        "--lang",     "9"};
    if (c.restartSwitch) argv.push_back("--restart");
    auto update = RunProgram(argv, {"TERVIK_CA_FILE=" + server_.CAFile().string(),
                                    "QT_QPA_PLATFORM=offscreen", "QT_SCALE_FACTOR=1"});
    ASSERT_EQ(update.exitCode, 0) << update.err;
    ExpectInstalled(payload54_);
    // The spawned product must have exited with 0 within ten seconds, which shows the update
    // closed it.
    if (product > 0) {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      EXPECT_EQ(testsupport::Reap(product, limit), 0) << "the running product was not closed";
    }
    const std::string marker = DefaultFolder() + "/restarted";
    // A start is awaited for ten seconds when one is expected; when none is expected, the marker
    // still gets one second to appear, and WaitFor has to report false.
    EXPECT_EQ(testsupport::WaitFor([&] { return fs::exists(marker); },
                                   std::chrono::seconds(c.restarted ? 10 : 1)),
              c.restarted);
  }
}

}  // namespace
