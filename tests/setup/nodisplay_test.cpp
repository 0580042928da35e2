// Install without a display: the window says so in one line and ends with 2 before the window
// library loads (not the library's abort); the tour draws offscreen; a platform named by
// QT_QPA_PLATFORM counts as the display it needs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

// The environment changes that take every display away.
const std::vector<std::string> kNoDisplay = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

int LineCount(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(NoDisplayTest, TheWindowSaysInOneLineToUseSilentOrTour) {
  const testsupport::TProgramResult r = testsupport::RunProgram({INSTALL_PATH}, kNoDisplay);

  EXPECT_EQ(r.exitCode, 2) << r.err;
  EXPECT_EQ(LineCount(r.err), 1) << r.err;
  EXPECT_EQ(r.err.rfind("Install: no display", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("--silent"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--tour"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");

  // A platform that needs a display server which is not there is no display either.
  std::vector<std::string> xcb = kNoDisplay;
  xcb.push_back("QT_QPA_PLATFORM=xcb");
  xcb.push_back("WAYLAND_DISPLAY=wayland-tervik-test");
  const testsupport::TProgramResult x = testsupport::RunProgram({INSTALL_PATH}, xcb);
  EXPECT_EQ(x.exitCode, 2) << x.err;
  EXPECT_EQ(LineCount(x.err), 1) << x.err;
  EXPECT_NE(x.err.find("QT_QPA_PLATFORM is \"xcb\", but DISPLAY is not set"), std::string::npos)
      << x.err;
}

// The tour's pictures need no display: without one it paints its Welcome page offscreen.
TEST(NoDisplayTest, TheTourDrawsOffscreenWithoutADisplay) {
  testsupport::TempDir dir;
  const testsupport::TProgramResult r = testsupport::RunProgram(
      {INSTALL_PATH, "--tour", (dir.Path() / "shots").string(), "--report-startup-exit"},
      kNoDisplay);

  EXPECT_EQ(r.out.rfind("welcome-painted ", 0), 0u) << r.out << r.err;
  EXPECT_NE(r.exitCode, 2) << r.err;
  EXPECT_LT(r.exitCode, 128) << "ended by a signal: " << r.err;
  EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos) << r.err;
}

TEST(NoDisplayTest, TheEnvironmentDecidesWhetherThereIsADisplay) {
  struct Case {
    const char* name;
    const char* display;
    const char* wayland;
    const char* platform;
    bool shown;
  } cases[] = {
      {"nothing", nullptr, nullptr, nullptr, false},
      {"empty variables", "", "", "", false},
      {"an X display", ":0", nullptr, nullptr, true},
      {"a Wayland display", nullptr, "wayland-0", nullptr, true},
      {"offscreen needs none", nullptr, nullptr, "offscreen", true},
      {"xcb without DISPLAY", nullptr, "wayland-0", "xcb", false},
      {"wayland without WAYLAND_DISPLAY", ":0", nullptr, "wayland", false},
      {"wayland-egl with it", nullptr, "wayland-0", "wayland-egl", true},
      {"a list: the second works", ":0", nullptr, "wayland;xcb", true},
      {"a list: none works", nullptr, nullptr, "wayland;xcb:option=1", false},
      {"options after the name", ":0", nullptr, "xcb:option=1", true},
  };
  const auto set = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  // The suite's own settings, put back afterwards.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    set("QT_QPA_PLATFORM", c.platform);
    const std::string missing = platform::MissingDisplay();
    EXPECT_EQ(missing.empty(), c.shown) << missing;
  }
  for (const auto& [name, value] : saved) set(name, value ? value->c_str() : nullptr);
}

}  // namespace
