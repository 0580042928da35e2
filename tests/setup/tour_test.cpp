// The real Install program's tour against the real setup server: under xvfb-run (a real X
// server) and on the offscreen platform, at scale factors 1 and 2. Checks the pictures' names,
// their pixel sizes, that each shows a page unlike a blank one and unlike the others, that the
// logo on them is the picture drawn for that scale, and that the languages look different.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "install/macros.h"
#include "pages/setupsite.h"
#include "platform/folders.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using pagestest::TSetupSite;

constexpr int kTourTimeoutMs = 120000;

// The environment of an Install child: the system's D-Bus library that Qt's X platform loads
// keeps a buffer to the end, which the leak checker of a sanitizer build must not count (only
// that library's allocations are left out).
std::vector<std::string> ChildEnvironment(std::vector<std::string> env) {
  static const testsupport::TempDir dir;
  const fs::path suppressions = dir.Path() / "lsan.supp";
  if (!fs::exists(suppressions)) testsupport::WriteFileBytes(suppressions, "leak:libdbus-1.so\n");
  env.push_back("LSAN_OPTIONS=suppressions=" + suppressions.string());
  return env;
}

std::vector<std::string> Pictures(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// How many of the logo's opaque pixels the shot shows unchanged at (x, y).
double LogoMatch(const QImage& shot, const QImage& logo, int x, int y) {
  const QImage s = shot.convertToFormat(QImage::Format_ARGB32);
  const QImage l = logo.convertToFormat(QImage::Format_ARGB32);
  int opaque = 0, same = 0;
  for (int j = 0; j < l.height(); ++j)
    for (int i = 0; i < l.width(); ++i) {
      const QRgb want = l.pixel(i, j);
      if (qAlpha(want) != 255) continue;
      ++opaque;
      const QRgb got = s.pixel(x + i, y + j);
      if (std::abs(qRed(got) - qRed(want)) <= 2 && std::abs(qGreen(got) - qGreen(want)) <= 2 &&
          std::abs(qBlue(got) - qBlue(want)) <= 2)
        ++same;
    }
  return opaque ? static_cast<double>(same) / opaque : 0;
}

// How many pixels of two pictures of one size differ (by more than a rounding step).
int DifferingPixels(const QImage& a, const QImage& b) {
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  if (x.size() != y.size()) return x.width() * x.height();
  int differing = 0;
  for (int j = 0; j < x.height(); ++j)
    for (int i = 0; i < x.width(); ++i) {
      const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
      if (std::abs(qRed(p) - qRed(q)) > 2 || std::abs(qGreen(p) - qGreen(q)) > 2 ||
          std::abs(qBlue(p) - qBlue(q)) > 2)
        ++differing;
    }
  return differing;
}

// Pixels of a picture that differ from its first pixel: a blank page has none.
int PixelsUnlikeTheCorner(const QImage& shot) {
  QImage blank(shot.size(), QImage::Format_RGB32);
  blank.fill(shot.pixel(0, 0));
  return DifferingPixels(shot, blank);
}

// A scale factor as Qt reads it: "1", "1.25".
std::string ScaleText(double scale) {
  std::string text = std::to_string(scale);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

QImage Load(const fs::path& file) {
  QImage image;
  EXPECT_TRUE(image.load(QString::fromStdString(file.string()))) << file;
  return image;
}

class TourTest : public pagestest::SiteTest {
 protected:
  // Runs Install's tour into Out; false when the program failed (its standard error in Err).
  testsupport::TProgramResult Tour(const fs::path& out, bool xvfb, double scale, bool advanced,
                                   std::vector<std::string> extra = {}) {
    TSetupSite::RemoveInstalled();
    std::vector<std::string> argv;
    if (xvfb) argv = {"/usr/bin/xvfb-run", "-a"};
    for (const std::string& a :
         {std::string(INSTALL_PATH), std::string("--tour"), out.string(), std::string("--server"),
          site_->Origin(), std::string("--trust-key"), site_->KeyFile().string()})
      argv.push_back(a);
    if (advanced) argv.push_back("--advanced");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return testsupport::RunProgram(
        argv,
        ChildEnvironment({"TERVIK_CA_FILE=" + site_->CAFile().string(),
                          std::string("QT_QPA_PLATFORM=") + (xvfb ? "xcb" : "offscreen"),
                          "QT_SCALE_FACTOR=" + ScaleText(scale), "QT_SCREEN_SCALE_FACTORS",
                          "QT_FONT_DPI"}),
        kTourTimeoutMs);
  }

  // The tour's pictures: their names, their size, each unlike a blank page and unlike every
  // other, the logo drawn for the scale, and the Installing page's bar at its end.
  void CheckTour(bool xvfb, int scale, bool advanced, const std::vector<std::string>& pictures) {
    testsupport::TempDir out;
    const auto r = Tour(out.Path(), xvfb, scale, advanced);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Pictures(out.Path()), pictures) << r.err;
    std::vector<QImage> shots;
    for (const std::string& name : pictures) {
      shots.push_back(Load(out.Path() / name));
      EXPECT_EQ(shots.back().size(), QSize(624 * scale, 410 * scale)) << name;
      EXPECT_GT(PixelsUnlikeTheCorner(shots.back()), 624 * 410 * scale * scale / 40)
          << name << " is (nearly) blank";
    }
    for (size_t i = 0; i < shots.size(); ++i)
      for (size_t j = i + 1; j < shots.size(); ++j)
        EXPECT_GT(DifferingPixels(shots[i], shots[j]), 200 * scale * scale)
            << pictures[i] << " and " << pictures[j] << " show the same";
    const QImage logo(QString(scale == 2 ? TERVIK_ARTWORK_DIR "/logo_x2.png"
                                         : TERVIK_ARTWORK_DIR "/logo.png"));
    ASSERT_EQ(logo.width(), 48 * scale);
    EXPECT_GT(LogoMatch(shots.front(), logo, 24 * scale, 165 * scale), 0.95)
        << "the logo drawn for this scale, pixel for pixel";
    const auto installing = std::find(pictures.begin(), pictures.end(), "07-installing.png");
    if (installing != pictures.end()) {
      // The bar (340, 178, 240 x 21): its last stretch is filled like its first.
      const QImage& shot = shots[installing - pictures.begin()];
      const int y = (178 + 10) * scale;
      EXPECT_LT(DifferingPixels(shot.copy(344 * scale, y, 4 * scale, 1),
                                shot.copy(572 * scale, y, 4 * scale, 1)),
                1)
          << "the Installing page's bar is full when the run completed";
    }
    EXPECT_FALSE(TSetupSite::UninstallString().empty()) << "the tour installs for real";
    EXPECT_NE(r.err.find("(not in a tour)"), std::string::npos)
        << "the finish actions are only logged";
  }
};

const std::vector<std::string> kAdvancedPictures = {
    "01-welcome.png", "02-download.png", "03-components.png", "04-folder.png",
    "05-icons.png",   "06-start.png",    "07-installing.png",  "08-finish.png"};

TEST_F(TourTest, SavesEveryPageOffscreenAsItLooks) {
  CheckTour(false, 1, true, kAdvancedPictures);
  CheckTour(false, 1, false, {"01-welcome.png", "02-download.png", "03-finish.png"});
}

// On a real X server. A machine without xvfb-run skips these, saying why; in CI (CI set) that
// is a failure, since CI installs everything the tests need.
TEST_F(TourTest, SavesEveryPageOnXAtScalesOneAndTwo) {
  if (!fs::exists("/usr/bin/xvfb-run")) {
    if (std::getenv("CI")) FAIL() << "xvfb-run is missing in CI (scripts/install-deps.sh)";
    GTEST_SKIP() << "xvfb-run is missing (scripts/install-deps.sh installs it)";
  }
  CheckTour(true, 1, true, kAdvancedPictures);
  CheckTour(true, 2, true, kAdvancedPictures);
}

// The keyboard walks of the window's tests (tests/pages/window_test.cpp), in the real window on a
// real X server: the test program itself runs under xvfb-run with Qt's X platform.
TEST_F(TourTest, TheKeyboardWalksTheWindowOnX) {
  if (!fs::exists("/usr/bin/xvfb-run")) {
    if (std::getenv("CI")) FAIL() << "xvfb-run is missing in CI (scripts/install-deps.sh)";
    GTEST_SKIP() << "xvfb-run is missing (scripts/install-deps.sh installs it)";
  }
  const auto r = testsupport::RunProgram(
      {"/usr/bin/xvfb-run", "-a", TESTS_PAGES_PATH, "--gtest_filter=KeyboardTest.*"},
      ChildEnvironment({"TERVIK_TEST_QPA=xcb", "GTEST_OUTPUT"}), kTourTimeoutMs);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 3 tests."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
}

// The tour at the scales screens have: every page fits its texts and keeps its borders (the
// tour checks each page as it saves it and fails on a fault), in pictures of the scale's size;
// where the screen is not at 1x the background is the double-size picture (at 2, pixel for
// pixel); in English, German and Croatian. The pictures stay in the build folder
// (tour/<scale>[-<language id>]/) for a person to look at.
TEST_F(TourTest, EveryPageFitsAndStaysSharpAtScalesOneToTwo) {
  const QImage background(QString(TERVIK_ARTWORK_DIR "/bg.png"));
  const QImage background2(QString(TERVIK_ARTWORK_DIR "/bg_x2.png"));
  ASSERT_EQ(background2.size(), QSize(1248, 820));
  const struct {
    double scale;
    const char* language;  // "" English, else the --lang id
  } cases[] = {{1.0, ""},  {1.25, ""}, {1.5, ""},     {2.0, ""},
               {1.5, "7"}, {2.0, "7"}, {1.5, "1050"}, {1.25, "1050"}};
  for (const auto& [scale, language] : cases) {
    SCOPED_TRACE(ScaleText(scale) + " " + language);
    const fs::path out = fs::path(TOUR_SHOTS_DIR) /
                         (ScaleText(scale) + (*language ? std::string("-") + language : ""));
    std::vector<std::string> extra;
    if (*language) extra = {"--lang", language};
    const auto r = Tour(out, false, scale, true, extra);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("tour: layout:"), std::string::npos) << r.err;
    ASSERT_EQ(Pictures(out), kAdvancedPictures) << r.err;
    for (const std::string& name : kAdvancedPictures) {
      const QImage shot = Load(out / name);
      EXPECT_NEAR(shot.width(), 624 * scale, 1) << name;
      EXPECT_NEAR(shot.height(), 410 * scale, 1) << name;
    }
    // A quiet stretch of the Welcome page's background (upper right), in device pixels.
    const QImage welcome = Load(out / "01-welcome.png");
    const QRect area(420, 24, 180, 90);
    if (scale == 1.0 || scale == 2.0) {
      const QImage& picture = scale == 1.0 ? background : background2;
      const QRect device(qRound(area.x() * scale), qRound(area.y() * scale),
                         qRound(area.width() * scale), qRound(area.height() * scale));
      EXPECT_LT(DifferingPixels(welcome.copy(device), picture.copy(device)),
                device.width() * device.height() / 100)
          << "the background drawn for this scale, pixel for pixel";
    }
  }
}

TEST_F(TourTest, ThePagesSpeakTheLanguageChosen) {
  testsupport::TempDir english, german;
  ASSERT_EQ(Tour(english.Path(), false, 1, false).exitCode, 0);
  ASSERT_EQ(Tour(german.Path(), false, 1, false, {"--lang", "7"}).exitCode, 0);
  for (const char* name : {"01-welcome.png", "03-finish.png"})
    EXPECT_GT(DifferingPixels(Load(english.Path() / name), Load(german.Path() / name)), 200)
        << name << ": English and German look alike";
}

// What an installation left where the user sees it: every file below Folder with its bytes (the
// undo log by name: it records when it was written), the Start menu's entries and the
// desktop's, and the uninstall entry.
std::vector<std::string> Installation(const fs::path& folder) {
  std::vector<std::string> seen;
  auto walk = [&seen](const std::string& label, const fs::path& root, bool bytes) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file())
        seen.push_back(label + fs::relative(it->path(), root).string() +
                       (bytes && it->path().extension() != ".log"
                            ? " = " + testsupport::ReadFileBytes(it->path())
                            : ""));
  };
  walk("folder: ", folder, true);
  walk("menu: ", platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, false), false);
  walk("desktop: ", platform::SpecialFolderPath(platform::CSIDL_DESKTOPDIRECTORY, false), false);
  seen.push_back("uninstall: " + TSetupSite::UninstallString());
  std::sort(seen.begin(), seen.end());
  return seen;
}

void RemoveInstallation(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::remove_all(platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, false), ec);
  fs::remove_all(platform::SpecialFolderPath(platform::CSIDL_DESKTOPDIRECTORY, false), ec);
  TSetupSite::RemoveInstalled();
}

// A tour in the Advanced mode whose pages start with the command line's choices (German, the
// Croatian holidays besides the defaults, a folder, a group, no desktop icon) saves them as an
// answer file; Install --silent --choices replays it and leaves the same installation, file
// for file. A switch given with the replay wins over the file's line.
TEST_F(TourTest, AnAnswerFileSavedOnATourIsReplayedUnattendedToTheSameInstallation) {
  testsupport::TempDir out, keep;
  const fs::path folder = fs::path(ExpandMacros("<home>")) / "Kalender Tervik";
  const fs::path answers = keep.Path() / "answers.txt";
  RemoveInstallation(folder);
  const auto tour = Tour(out.Path(), false, 1, true,
                         {"--lang", "7", "--components", "2", "--folder", folder.string(),
                          "--group", "Mein Kalender", "--no-desktop-icons", "--save-choices",
                          answers.string()});
  ASSERT_EQ(tour.exitCode, 0) << tour.err;
  EXPECT_NE(tour.err.find("Install: the choices were saved to " + answers.string()),
            std::string::npos)
      << tour.err;
  const std::string text = testsupport::ReadFileBytes(answers);
  for (const std::string& line : std::vector<std::string>{"mode = advanced\n", "language = 7\n", "components = 1,2,3\n",
                                 "folder = " + folder.string() + "\n", "group = Mein Kalender\n",
                                 "desktop-icons = no\n", "launch = yes\n", "open-link = yes\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  const std::vector<std::string> walked = Installation(folder);
  ASSERT_NE(std::find(walked.begin(), walked.end(), "folder: holidays/hr.txt = 2026-05-30 Dan državnosti\n"),
            walked.end())
      << ::testing::PrintToString(walked);
  EXPECT_TRUE(std::any_of(walked.begin(), walked.end(),
                          [](const std::string& l) { return l.rfind("menu: Mein Kalender/", 0) == 0; }))
      << ::testing::PrintToString(walked);
  EXPECT_FALSE(std::any_of(walked.begin(), walked.end(),
                           [](const std::string& l) { return l.rfind("desktop: ", 0) == 0; }))
      << "no desktop icon";

  struct Case {
    std::vector<std::string> extra;
    std::string group;
  } cases[] = {{{}, "Mein Kalender"}, {{"--group", "Given"}, "Given"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    RemoveInstallation(folder);
    std::vector<std::string> argv = {INSTALL_PATH,  "--silent",         "--choices",
                                     answers.string(), "--server",        site_->Origin(),
                                     "--trust-key",    site_->KeyFile().string()};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const auto silent = testsupport::RunProgram(
        argv, ChildEnvironment({"TERVIK_CA_FILE=" + site_->CAFile().string()}), kTourTimeoutMs);
    ASSERT_EQ(silent.exitCode, 0) << silent.err;
    std::vector<std::string> expected = walked;
    for (std::string& line : expected)
      if (line.rfind("menu: Mein Kalender/", 0) == 0) line.replace(6, 13, c.group);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Installation(folder), expected);
  }
  RemoveInstallation(folder);
}

TEST_F(TourTest, ARunThatIsStoppedEndsTheTourAsAFailureWithItsReason) {
  site_->Describe(site_->Description("stopped.pkg"));
  testsupport::TempDir out;
  const auto r = Tour(out.Path(), false, 1, false);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("the installation failed: The installation has been stopped."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Pictures(out.Path()), (std::vector<std::string>{"01-welcome.png", "02-download.png"}));
  EXPECT_EQ(r.err.find("(not in a tour)"), std::string::npos) << "no finish action";
}

}  // namespace

namespace {

TEST(StartupReportTest, PrintsWhenTheWelcomePageIsPaintedAndQuitsWhenAsked) {
  const auto r = testsupport::RunProgram(
      {INSTALL_PATH, "--report-startup", "--report-startup-exit", "--server",
       "https://127.0.0.1:9"},
      ChildEnvironment({"QT_QPA_PLATFORM=offscreen"}));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  long long ms = -1, rss = -1;
  char tail = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "welcome-painted %lld\nrss-kb %lld\n%c", &ms, &rss, &tail),
            2)
      << r.out;
  EXPECT_GT(ms, 0);
  EXPECT_GT(rss, 1000) << "a Qt program holds more than a megabyte";
}

TEST(StartupReportTest, WrongCommandLineIsRefusedInOneLine) {
  const auto r = testsupport::RunProgram({INSTALL_PATH, "--lang", "x"},
                                         {"QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.err,
            "Install: --lang needs a language id such as 9, 7 or 1050, not \"x\" (see Install "
            "--help)\n");
}

}  // namespace

namespace {

using RestartedTourTest = pagestest::SiteTest;

TEST_F(RestartedTourTest, ContinuesTheNumberingAndLeavesTheWelcomePageToTheSetup) {
  testsupport::TempDir out;
  // What the tour before the self-update saved.
  for (const char* name : {"01-welcome.png", "02-download.png"})
    testsupport::WriteFileBytes(out.Path() / name, "earlier");
  const auto r = testsupport::RunProgram(
      {INSTALL_PATH, "--tour", out.Path().string(), "--server", site_->Origin(), "--trust-key",
       site_->KeyFile().string(), "-mode=a", "-lg=7"},
      ChildEnvironment({"TERVIK_CA_FILE=" + site_->CAFile().string(), "QT_QPA_PLATFORM=offscreen",
                        "QT_SCALE_FACTOR=1"}),
      kTourTimeoutMs);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Pictures(out.Path()),
            (std::vector<std::string>{"01-welcome.png", "02-download.png", "03-download.png",
                                      "04-components.png", "05-folder.png", "06-icons.png",
                                      "07-start.png", "08-installing.png", "09-finish.png"}));
  EXPECT_EQ(testsupport::ReadFileBytes(out.Path() / "01-welcome.png"), "earlier");
  EXPECT_EQ(r.err.find("next on the welcome page"), std::string::npos)
      << "the restarted setup moves on by itself";
}

}  // namespace
