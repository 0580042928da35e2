// The real Install program's tour against the real setup server: under xvfb-run (a real X
// server) and on the offscreen platform, at scale factors 1 and 2. Checks the pictures' names,
// their pixel sizes, and that the logo on them is the picture drawn for that scale.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/setupsite.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using pagestest::TSetupSite;

constexpr int kTourTimeoutMs = 120000;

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

class TourTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    site_ = new TSetupSite();
    ASSERT_TRUE(site_->Start()) << site_->Failure();
  }
  static void TearDownTestSuite() {
    delete site_;
    site_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(site_, nullptr);
    TSetupSite::RemoveInstalled();
  }

  static TSetupSite* site_;
};

TSetupSite* TourTest::site_ = nullptr;

TEST_F(TourTest, SavesEveryPageAtTheWindowsSizeAndScale) {
  const bool haveXvfb = fs::exists("/usr/bin/xvfb-run");
  struct Case {
    const char* name;
    bool xvfb;  // under xvfb-run; else the offscreen platform
    int scale;
    bool advanced;
    std::vector<std::string> pictures;
  };
  const std::vector<std::string> advanced = {
      "01-welcome.png", "02-download.png", "03-components.png", "04-folder.png",
      "05-icons.png",   "06-start.png",    "07-installing.png",  "08-finish.png"};
  const Case cases[] = {
      {"Advanced on X", true, 1, true, advanced},
      {"Advanced on X at scale 2", true, 2, true, advanced},
      {"Typical offscreen", false, 1, false,
       {"01-welcome.png", "02-download.png", "03-finish.png"}},
  };
  const QImage logo(QString(TERVIK_ARTWORK_DIR "/logo.png"));
  const QImage logo2(QString(TERVIK_ARTWORK_DIR "/logo_x2.png"));
  ASSERT_EQ(logo.width(), 48);
  ASSERT_EQ(logo2.width(), 96);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.xvfb && !haveXvfb) {
      std::fprintf(stderr, "SKIPPED \"%s\": xvfb-run is missing (scripts/install-deps.sh)\n",
                   c.name);
      continue;
    }
    TSetupSite::RemoveInstalled();
    testsupport::TempDir out;
    std::vector<std::string> argv;
    if (c.xvfb) argv = {"/usr/bin/xvfb-run", "-a"};
    for (const std::string& a : {std::string(INSTALL_PATH), std::string("--tour"),
                                 out.Path().string(), std::string("--server"), site_->Origin(),
                                 std::string("--trust-key"), site_->KeyFile().string()})
      argv.push_back(a);
    if (c.advanced) argv.push_back("--advanced");
    const auto r = testsupport::RunProgram(
        argv,
        {"TERVIK_CA_FILE=" + site_->CAFile().string(),
         std::string("QT_QPA_PLATFORM=") + (c.xvfb ? "xcb" : "offscreen"),
         "QT_SCALE_FACTOR=" + std::to_string(c.scale), "QT_SCREEN_SCALE_FACTORS",
         "QT_FONT_DPI"},
        kTourTimeoutMs);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(Pictures(out.Path()), c.pictures) << r.err;
    for (const std::string& name : c.pictures) {
      const QImage shot(QString::fromStdString((out.Path() / name).string()));
      EXPECT_EQ(shot.size(), QSize(624 * c.scale, 410 * c.scale)) << name;
    }
    const QImage welcome(QString::fromStdString((out.Path() / "01-welcome.png").string()));
    const QImage& wanted = c.scale == 2 ? logo2 : logo;
    EXPECT_GT(LogoMatch(welcome, wanted, 24 * c.scale, 165 * c.scale), 0.95)
        << "the logo drawn for this scale, pixel for pixel";
    EXPECT_FALSE(TSetupSite::UninstallString().empty()) << "the tour installs for real";
    EXPECT_NE(r.err.find("(not in a tour)"), std::string::npos)
        << "the finish actions are only logged";
  }
}

}  // namespace

namespace {

TEST(StartupReportTest, PrintsWhenTheWelcomePageIsPaintedAndQuitsWhenAsked) {
  const auto r = testsupport::RunProgram(
      {INSTALL_PATH, "--report-startup", "--report-startup-exit", "--server",
       "https://127.0.0.1:9"},
      {"QT_QPA_PLATFORM=offscreen"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  long long ms = -1, rss = -1;
  char tail = 0;
  ASSERT_EQ(std::sscanf(r.out.c_str(), "welcome-painted %lld\nrss-kb %lld\n%c", &ms, &rss, &tail),
            2)
      << r.out;
  EXPECT_GT(ms, 0);
  EXPECT_GT(rss, 1000) << "a Qt program holds more than a megabyte";
}

TEST(StartupReportTest, WrongCommandLineIsRefusedWithTheUsage) {
  const auto r = testsupport::RunProgram({INSTALL_PATH, "--no-such-option"},
                                         {"QT_QPA_PLATFORM=offscreen"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("usage: Install"), std::string::npos) << r.err;
}

}  // namespace
