// The setup and the uninstaller through the real assistive stack: a reader (atspi_walk.py, with
// python3-pyatspi) that listens from before each window opens walks Typical in English and
// Advanced in German by accessible actions alone, then answers the uninstaller's windows, and on
// every page compares what it kept with what a fresh reader sees (stale text, unnamed focus,
// false states, the structure). It runs in a private assistive session: a session bus of its
// own, the AT-SPI bus and an X server (scripts/assistive-session.sh), against the real setup
// server with a signed package.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/setupsite.h"
#include "platform/process.h"
#include "support/run.h"

namespace {

namespace fs = std::filesystem;
using pagestest::TSetupSite;

constexpr int kWalkTimeoutMs = 400000;
// The walk's exit status when a tool of the stack is missing.
constexpr int kStackMissing = 77;

class AssistiveStackTest : public pagestest::SiteTest {
 protected:
  testsupport::TProgramResult Walk(const std::string& mode, std::vector<std::string> command) {
    std::vector<std::string> argv = {
        ASSISTIVE_SESSION_PATH, "/usr/bin/python3", ATSPI_WALK_PATH, mode, "--lang-dir", LANG_DIR};
    if (mode == "setup") {
      argv.push_back("--install");
      argv.push_back(INSTALL_PATH);
    }
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return testsupport::RunProgram(
        argv,
        {"TERVIK_CA_FILE=" + site_->CAFile().string(), "QT_QPA_PLATFORM=xcb", "QT_SCALE_FACTOR=1",
         "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI", "DISPLAY", "WAYLAND_DISPLAY",
         "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"},
        kWalkTimeoutMs);
  }
  // A missing tool skips the test, saying which; in CI (CI set) it is a failure.
  bool StackMissing(const testsupport::TProgramResult& r) {
    if (r.exitCode != kStackMissing) return false;
    if (std::getenv("CI")) ADD_FAILURE() << "the assistive stack is missing in CI: " << r.err;
    return true;
  }
};

TEST_F(AssistiveStackTest, AReaderHearsWhatTheSetupAndTheUninstallerShow) {
  TSetupSite::RemoveInstalled();
  const auto setup =
      Walk("setup", {"--server", site_->Origin(), "--trust-key", site_->KeyFile().string()});
  if (StackMissing(setup)) GTEST_SKIP() << setup.err;
  EXPECT_EQ(setup.exitCode, 0) << "what the reader found:\n" << setup.out << setup.err;

  const std::string uninstall = TSetupSite::UninstallString();
  ASSERT_FALSE(uninstall.empty()) << "the walk installed nothing";
  std::vector<std::string> command = platform::SplitCommandLine(uninstall);
  ASSERT_GE(command.size(), 2u) << uninstall;
  // The package carries no uninstaller of its own: the one this build made reads the log.
  command[0] = TERVIK_UNINSTALL_PATH;
  const auto removal = Walk("uninstall", command);
  if (StackMissing(removal)) GTEST_SKIP() << removal.err;
  EXPECT_EQ(removal.exitCode, 0) << "what the reader found:\n" << removal.out << removal.err;
  EXPECT_EQ(TSetupSite::UninstallString(), "") << "the uninstaller removed the product";
  TSetupSite::RemoveInstalled();
}

}  // namespace
