// Path macros, special folders and path operations, inside the sandboxed HOME.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/datetime.h"
#include "platform/clock.h"
#include "install/macros.h"
#include "install/session.h"
#include "platform/folders.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

std::string Home() {
  return std::getenv("HOME");
}

class MacrosTest : public ::testing::Test {
 protected:
  // Each test starts and ends with a default session, so the InstallFolder and GroupName set here
  // cannot change what another test's macros expand to.
  void SetUp() override { InstallSession() = TXInstallSession{}; }
  void TearDown() override { InstallSession() = TXInstallSession{}; }
};

TEST_F(MacrosTest, ProviderMacros) {
  // The trailing slash lets "<install>bin/" join without a second separator, and the case below
  // shows that every occurrence of a macro is expanded.
  InstallSession().InstallFolder = "/opt/Tervik/";
  InstallSession().GroupName = "Tervik Calendar";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"<PF>Tervik", "<PF>Tervik"},  // case-sensitive
      {"<pf>Uninstall Information/", "/opt/Uninstall Information/"},
      {"<install>bin/<install>", "/opt/Tervik/bin//opt/Tervik/"},
      {"<group>", "Tervik Calendar"},
      {"<home>", Home() + "/"},
      {"<wpf>", Home() + "/Programs/"},
      {"<appdata>x", Home() + "/.config/x"},
      {"<unknown>", "<unknown>"},
      {"<exen>", platform::ExecutablePath()},
      {"<data>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandMacros(c.in), c.out) << c.in;
}

TEST_F(MacrosTest, AMacroInsertedByALaterProviderIsNotExpandedAgain) {
  // The expansion is not scanned again, so "<pf>" from the install folder stays literal.
  InstallSession().InstallFolder = "<pf>";
  EXPECT_EQ(ExpandMacros("<install>"), "<pf>");
}

TEST_F(MacrosTest, SpecialMacros) {
  // The case change covers the whole text, including the part before the marker.
  EXPECT_EQ(ExpandMacros("Tervik <up>Calendar"), "TERVIK CALENDAR");
  EXPECT_EQ(ExpandMacros("<low>Tervik ČAL"), "tervik Čal");  // ASCII letters only
  // A nonexistent path after <short> disappears up to the line end, and the result loses its outer
  // spaces; the space before the newline stays.
  EXPECT_EQ(ExpandMacros("  a <short>/no/such/path\nb <short>/none  "), "a \nb");
  std::string home = Home();
  EXPECT_EQ(ExpandMacros("x<short><home>"), "x" + home + "/");
  // Spaces and dots survive, while "(", "č" and ")" each become one "_".
  EXPECT_EQ(ExpandMacros("Software\\<reg>Tervik Calendar 5.1 (č)"),
            "Software\\Tervik Calendar 5.1 ___");
}

TEST_F(MacrosTest, NowIsDayDotTenThousandthsOfTheDay) {
  // Local time: the day number and the fraction of the day, in ten-thousandths, no leading
  // zeros. The clock is set, so the text is known.
  const char* tz = std::getenv("TZ");
  // TZ is saved so that it can be restored after the cases. Setting it to UTC makes local time
  // equal the overridden clock, which fixes the day boundaries.
  const std::string savedTz = tz ? tz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The fraction is cut to ten-thousandths, not rounded. For example, 23:59:30 is 86370/86400 =
  // 0.99965…, written as 9996. Only leading zeros are dropped, so noon keeps "5000" and 9 s
  // (0.000104) gives "1".
  const struct {
    std::int64_t seconds;
    const char* text;
  } cases[] = {
      {1835481570, "46812.9996"},  // 2028-02-29 23:59:30
      {1835481600, "46813.0"},     // 2028-03-01 00:00:00
      {1835524800, "46813.5000"},  // noon
      {1835481609, "46813.1"},     // nine seconds past midnight: 0.000104 of the day
  };
  for (const auto& c : cases) {
    // The override lasts for one loop pass, so each case reads its own time.
    platform::TWallClockOverride clock({c.seconds, 0});
    EXPECT_EQ(ExpandMacros("<now>"), c.text) << c.seconds;
  }
  if (tz) ::setenv("TZ", savedTz.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(PathOpsTest, MakeSafeName) {
  // Outer spaces are trimmed, "/", "\" and "?" become "_", and ":", ".", "-", "!", "#" and "*" are
  // kept.
  EXPECT_EQ(MakeSafeName("  a/b\\c?d:e.f-g_h!#*  "), "a_b_c_d:e.f-g_h!#*");
  EXPECT_EQ(MakeSafeName("čaša"), "_a_a");  // one "_" per character, not per byte
}

TEST(PathOpsTest, ParentFolder) {
  // A path ending in "/" yields its parent, and a name with no folder yields "".
  EXPECT_EQ(ParentFolder("/opt/Tervik/bin/app"), "/opt/Tervik/bin/");
  EXPECT_EQ(ParentFolder("/opt/Tervik/bin/"), "/opt/Tervik/");
  EXPECT_EQ(ParentFolder("app"), "");
}

TEST(PathOpsTest, UniqueFileNameAndDeletes) {
  testsupport::TempDir dir;
  std::string name = (dir.Path() / "new/sub/report.txt").string();
  // A free name comes back unchanged, but its missing folders are created.
  EXPECT_EQ(UniqueFileName(name), name);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "new/sub"));  // the folder is made
  std::ofstream(name) << "x";
  // The counter goes before the extension, starting at 1 and skipping taken names.
  EXPECT_EQ(UniqueFileName(name), (dir.Path() / "new/sub/report1.txt").string());
  std::ofstream((dir.Path() / "new/sub/report1.txt").string()) << "x";
  EXPECT_EQ(UniqueFileName(name), (dir.Path() / "new/sub/report2.txt").string());

  fs::permissions(name, fs::perms::owner_read);  // read-only
  // A read-only file is still deleted.
  EXPECT_TRUE(DeleteFileIfExists(name));
  EXPECT_FALSE(fs::exists(name));
  // A file that is already gone counts as deleted.
  EXPECT_TRUE(DeleteFileIfExists(name));                     // nothing there
  EXPECT_FALSE(DeleteFileRetry(dir.Path().string(), 2, 1));  // a folder is not a file
}

TEST(SpecialFoldersTest, XdgFoldersWithAndWithoutUserDirs) {
  std::string home = Home();
  std::string config = std::getenv("XDG_CONFIG_HOME");
  // With no user-dirs.dirs file, the built-in defaults below apply.
  fs::remove(config + "/user-dirs.dirs");
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_DESKTOP, false), home + "/Desktop");
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_PERSONAL, false), home);
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, false),
            std::string(std::getenv("XDG_DATA_HOME")) + "/applications");
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_STARTUP, false), config + "/autostart");
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_PROGRAM_FILES, false), "/opt");

  std::ofstream(config + "/user-dirs.dirs")
      << "# written by hand\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"relative/ignored\"\n";
  std::string desk = platform::SpecialFolderPath(platform::CSIDL_DESKTOPDIRECTORY, true);
  EXPECT_EQ(desk, home + "/Schreibtisch");
  EXPECT_TRUE(fs::is_directory(desk));  // created on request
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_PERSONAL, false), home + "/Dokumente");
  // Relative entries are ignored, so music falls back to HOME.
  EXPECT_EQ(platform::SpecialFolderPath(platform::CSIDL_MYMUSIC, false), home);
  // An unknown folder id yields an empty path.
  EXPECT_EQ(platform::SpecialFolderPath(0x7777, false), "");
  fs::remove(config + "/user-dirs.dirs");
}

TEST(InstallSessionTest, ResetKeepsTheLanguage) {
  TXInstallSession& s = InstallSession();
  s.LanguageID = 1050;
  s.InstallFolder = "/x/";
  s.SelectedComponents.set(5);
  s.ConditionState.Include(cdOld);
  s.Reset();
  EXPECT_EQ(s.LanguageID, 1050);
  EXPECT_EQ(s.InstallFolder, "");
  // Reset leaves only component 0 selected.
  EXPECT_TRUE(s.SelectedComponents.test(0));
  EXPECT_EQ(s.SelectedComponents.count(), 1u);
  EXPECT_TRUE(s.ConditionState.Empty());
  // This test has no fixture, so it restores the default session itself.
  s = TXInstallSession{};
}

TEST(FileVersionTest, TextAndOrder) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {{"5.3", "5.3.0.0"},
               {"5.x.1.2", "5.0.1.2"},
               {"", "0.0.0.0"},
               {"1.2.3.4.5", "1.2.3.4"},
               {"4294967295.0.0.1", "4294967295.0.0.1"}};
  // Missing or non-numeric parts become 0, parts past the fourth are dropped, and each part holds
  // the full unsigned 32-bit range.
  for (const Case& c : cases) EXPECT_EQ(FileVersion::FromText(c.text).ToText(), c.normal);
  // Build first: 5.3.0.100 is greater than 6.0.0.99.
  EXPECT_TRUE(FileVersion::FromText("6.0.0.99") < FileVersion::FromText("5.3.0.100"));
  EXPECT_TRUE(FileVersion::FromText("5.3.0.1") < FileVersion::FromText("5.4.0.1"));
  FileVersion v = FileVersion::FromText("5.3.0.100");
  // Both bounds are inclusive.
  EXPECT_TRUE(v.InRange(FileVersion::FromText("5.3.0.100"), FileVersion::FromText("5.3.0.100")));
  EXPECT_FALSE(v.InRange(FileVersion::FromText("5.3.0.101"), FileVersion::FromText("9.0.0.200")));
  EXPECT_TRUE(FileVersion{}.IsZero());
}

}  // namespace
