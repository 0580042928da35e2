// A publisher's own product, walked as docs/deploy.md tells it: pictures drawn here, a key pair,
// an install package of the made-up product "Quillfern Clock" served signed by the real setup
// server, one product file, `xpack setup` on the generic one file the build makes; then the
// setup's tour in English, German and Croatian. Every page says the product's title in its
// language and shows its logo and background, and nothing of Tervik Calendar's: the server, the
// keys, the link, the version and the cache folder are the product's too.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "net/programs.h"
#include "net/signing.h"
#include "platform/fileversion.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WriteFileBytes;

const fs::path kGeneric = GENERIC_ONEFILE_PATH;

// The made-up product's colours: its logo's and its background's, found on every page.
const QColor kLogoColour(214, 38, 150);
const QColor kBackgroundColour(30, 110, 60);

QImage Drawn(int Width, int Height, const QColor& Fill) {
  QImage image(Width, Height, QImage::Format_ARGB32);
  image.fill(Fill);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::white);
  painter.setPen(Qt::NoPen);
  // A clock's face in the lower right, so the page's texts stay on the plain colour.
  const int r = std::min(Width, Height) / 6;
  painter.drawEllipse(QPoint(Width - 2 * r, Height - 2 * r), r, r);
  return image;
}

std::string Script() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<objects>
  <o name="">
    <p name="ObjClassName">TXInstall</p>
    <o name="Obj">
      <p name="Title">Quillfern Clock</p>
      <p name="DefaultFolderName">&lt;home&gt;Quillfern Clock</p>
      <p name="DefaultGroupName">Quillfern Clock</p>
      <p name="optShowCreateDesktopShortcut">True</p>
      <o name="AppItems">
        <i name="TXUIAppItem">
          <p name="optRequired">True</p>
          <p name="Title">Quillfern Clock</p>
          <p name="LogTitle">QuillfernClock</p>
          <p name="Version">1.0.0.1</p>
          <p name="Folder">&lt;install&gt;</p>
        </i>
      </o>
      <o name="Items">
        <i type="TXUIFolderItem"><p name="FolderName">&lt;install&gt;</p></i>
        <i type="TXUIFileItem">
          <p name="FileName">&lt;install&gt;quillfern-clock.txt</p>
          <o name="Data"><p name="FileName">quillfern-clock.txt</p></o>
        </i>
        <i type="TXUIGroupItem"><p name="GroupName">&lt;group&gt;</p></i>
        <i type="TXUIIconItem">
          <p name="LinkName">&lt;group&gt;/Quillfern Clock</p>
          <p name="FileName">&lt;install&gt;quillfern-clock.txt</p>
        </i>
      </o>
    </o>
  </o>
</objects>
)";
}

// Pixels of the shot within a few steps of Colour.
int PixelsOf(const QImage& Shot, const QColor& Colour) {
  const QImage s = Shot.convertToFormat(QImage::Format_RGB32);
  int n = 0;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) {
      const QRgb p = s.pixel(x, y);
      n += std::abs(qRed(p) - Colour.red()) <= 6 && std::abs(qGreen(p) - Colour.green()) <= 6 &&
           std::abs(qBlue(p) - Colour.blue()) <= 6;
    }
  return n;
}

class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kGeneric)) GTEST_SKIP() << "this build has no one-file program";
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    // The publisher's work: pictures, a key, a package, the product file.
    const fs::path art = work_.Path() / "art";
    fs::create_directories(art);
    // Only the double-size background: xpack makes the 624 x 410 one from it (Lanczos).
    ASSERT_TRUE(Drawn(1248, 820, kBackgroundColour).save(QString::fromStdString((art / "bg@2x.png").string())));
    ASSERT_TRUE(Drawn(48, 48, kLogoColour).save(QString::fromStdString((art / "logo.png").string())));
    ASSERT_TRUE(Drawn(64, 64, kLogoColour).save(QString::fromStdString((art / "icon@2x.png").string())));
    WriteFileBytes(work_.Path() / "release.pub", FormatPublicKey(key_.Public));

    const fs::path payload = work_.Path() / "payload";
    fs::create_directories(payload);
    WriteFileBytes(payload / "quillfern-clock.txt", "tick\n");
    WriteFileBytes(work_.Path() / "clock.xml", Script());
    const fs::path package = work_.Path() / "clock.pkg";
    const auto built = RunProgram({XPACK_PATH, "build", (work_.Path() / "clock.xml").string(), "-o",
                                   package.string(), "--payload", payload.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
    const std::string bytes = ReadFileBytes(package);
    server_.WriteFile("clock.pkg", bytes);
    server_.WriteFile("clock.pkg.minisig", key_.SignFile(bytes, "clock.pkg"));
    ASSERT_TRUE(server_.Start()) << server_.Failure();
    server_.WriteFile("description.txt",
                      "<title>Quillfern Clock</title><subtitle>Time, kept</subtitle><files>" +
                          server_.Url("/clock.pkg") + "</files>");
    WriteFileBytes(work_.Path() / "product.ini",
                   "[Product]\nId=quillfern\nTitle=Quillfern Clock\nTitle[de]=Quillfern-Uhr\n"
                   "Title[hr]=Quillfernov sat\nVendor=Quillfern Works\nServer=" +
                       server_.Url("") +
                       "\nLink=https://quillfern.example/clock\nTrustKey=release.pub\n"
                       "Version=2.1\n\n[Pictures]\nBackground@2x=art/bg@2x.png\n"
                       "Logo=art/logo.png\nIcon@2x=art/icon@2x.png\n");
  }

  // The setup's tour in a language: its exit status, its pictures and the texts of each page.
  struct TTour {
    testsupport::TProgramResult run;
    std::vector<fs::path> pictures;
    std::vector<std::string> texts;  // "NN-page: ..." per picture
  };
  TTour Tour(const fs::path& Setup, int Language, int Scale = 1) {
    TTour tour;
    // Kept in the build tree, where a person can open the pages.
    const fs::path dir =
        fs::path(PUBLISHER_SHOTS_DIR) /
        (std::to_string(Language) + (Scale == 1 ? std::string() : "-x" + std::to_string(Scale)));
    std::error_code gone;
    fs::remove_all(dir, gone);
    // No --server, no --trust-key: the product's own server and release key.
    tour.run = RunProgram({Setup.string(), "--tour", dir.string(), "--advanced", "--lang",
                           std::to_string(Language)},
                          {"QT_QPA_PLATFORM=offscreen", "TERVIK_CA_FILE=" + server_.CAFile().string(),
                           "TERVIK_PER_FILE_SIGNATURES=1",
                           "QT_SCALE_FACTOR=" + std::to_string(Scale)},
                          120000);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".png") tour.pictures.push_back(e.path());
    std::sort(tour.pictures.begin(), tour.pictures.end());
    const std::regex line("tour: texts ([^\n]*)");
    for (std::sregex_iterator it(tour.run.err.begin(), tour.run.err.end(), line), end; it != end;
         ++it)
      tour.texts.push_back((*it)[1].str());
    return tour;
  }

  testsupport::TempDir work_;
  nettest::TKeyPair key_;
  nettest::TSetupServer server_;
};

TEST_F(PublisherTest, OneProductFileAndOneCommandMakeTheProductsOwnSetup) {
  const fs::path setup = work_.Path() / "Quillfern-Setup";
  const auto made = RunProgram({XPACK_PATH, "setup", (work_.Path() / "product.ini").string(), "-o",
                                setup.string(), "--base", kGeneric.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_NE(made.out.find("Background made from"), std::string::npos) << made.out;
  // The setup's own version is the product's.
  uint32_t major = 0, minor = 0, release = 9, build = 9;
  ASSERT_TRUE(platform::ReadFileVersion(setup.string(), &major, &minor, &release, &build));
  EXPECT_EQ(std::vector<uint32_t>({major, minor, release, build}),
            std::vector<uint32_t>({2, 1, 0, 0}));
  // A stamped setup is no base for another.
  const auto again = RunProgram({XPACK_PATH, "setup", (work_.Path() / "product.ini").string(),
                                 "-o", (work_.Path() / "twice").string(), "--base", setup.string()});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("is the setup of the product \"quillfern\" already"), std::string::npos)
      << again.err;

  const struct {
    int language;
    const char* title;
    const char* desktop;  // the desktop-shortcut box's caption
  } languages[] = {{9, "Quillfern Clock", "desktop shortcut"},
                   {7, "Quillfern-Uhr", "Desktop"},
                   {1050, "Quillfernov sat", "radnoj površini"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.title);
    const TTour tour = Tour(setup, l.language);
    ASSERT_EQ(tour.run.exitCode, 0) << tour.run.err;
    // Welcome, Download, Folder, Icons, Start, Installing, Finish (no components to choose).
    ASSERT_EQ(tour.pictures.size(), 7u) << tour.run.err;
    ASSERT_EQ(tour.texts.size(), tour.pictures.size()) << tour.run.err;
    for (size_t i = 0; i < tour.pictures.size(); ++i) {
      SCOPED_TRACE(tour.pictures[i].filename().string());
      const std::string& texts = tour.texts[i];
      EXPECT_NE(texts.find(l.title), std::string::npos) << "the page names the product: " << texts;
      EXPECT_EQ(texts.find("Tervik"), std::string::npos) << "another product's name: " << texts;
      if (tour.pictures[i].filename().string().find("icons") != std::string::npos)
        EXPECT_EQ(texts.find(l.desktop), std::string::npos)
            << "a desktop shortcut offered by a script that makes none: " << texts;
      const QImage shot(QString::fromStdString(tour.pictures[i].string()));
      ASSERT_FALSE(shot.isNull());
      EXPECT_GT(PixelsOf(shot, kLogoColour), 1200) << "the product's logo";
      // The background is drawn behind the pages without a panel of their own (the option
      // pages have one).
      const std::string page = tour.pictures[i].filename().string();
      const bool panel = page.find("folder") != std::string::npos ||
                         page.find("icons") != std::string::npos ||
                         page.find("start") != std::string::npos;
      if (!panel) EXPECT_GT(PixelsOf(shot, kBackgroundColour), 20000) << "the product's background";
    }
  }
  // At double scale the double-size pictures: the logo covers four times the pixels.
  const TTour twice = Tour(setup, 9, 2);
  ASSERT_EQ(twice.run.exitCode, 0) << twice.run.err;
  ASSERT_FALSE(twice.pictures.empty());
  const QImage first(QString::fromStdString(twice.pictures.front().string()));
  EXPECT_EQ(first.width(), 1248);
  EXPECT_GT(PixelsOf(first, kLogoColour), 4 * 1200) << "the product's logo at 2x";
  EXPECT_GT(PixelsOf(first, kBackgroundColour), 4 * 20000) << "the product's background at 2x";

  // Unpacked into the cache folder named after the product's id.
  bool unpacked = false;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(std::getenv("XDG_CACHE_HOME")) / "quillfern", ec))
    unpacked = unpacked || e.path().filename().string().rfind("setup-", 0) == 0;
  EXPECT_TRUE(unpacked) << "no setup folder in $XDG_CACHE_HOME/quillfern";
}

// What a publisher gets wrong is named with its fix, and nothing is written.
TEST_F(PublisherTest, APictureOfAnotherShapeOrAMissingPictureIsNamedWithItsSize) {
  const fs::path art = work_.Path() / "art";
  ASSERT_TRUE(Drawn(300, 300, kBackgroundColour).save(QString::fromStdString((art / "square.png").string())));
  struct Case {
    const char* name;
    std::string pictures;
    std::string says;
  } cases[] = {
      {"a square background",
       "Background=art/square.png\nLogo=art/logo.png\nIcon@2x=art/icon@2x.png\n",
       "Background: " + (art / "square.png").string() +
           " is 300 x 300; Background is 624 x 410 (a larger or smaller picture of that shape is "
           "resampled)"},
      {"no logo", "Background@2x=art/bg@2x.png\nIcon@2x=art/icon@2x.png\n",
       "[Pictures] needs Logo (48 x 48; Logo@2x, 96 x 96, is made from it if not given)"},
      {"a picture that is no picture",
       "Background@2x=art/bg@2x.png\nLogo=product.ini\nIcon@2x=art/icon@2x.png\n",
       "is no picture that can be read (give a PNG file)"},
  };
  const std::string head = "[Product]\nId=quillfern\nTitle=Quillfern Clock\nServer=" +
                           server_.Url("") + "\n[Pictures]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(work_.Path() / "bad.ini", head + c.pictures);
    const fs::path out = work_.Path() / "bad-setup";
    const auto r = RunProgram({XPACK_PATH, "setup", (work_.Path() / "bad.ini").string(), "-o",
                               out.string(), "--base", kGeneric.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace

namespace {

// The dynamic program takes a product file from TERVIK_PRODUCT_FILE (development); one that
// cannot be read stops the start with the file's line and fix, before anything is asked.
TEST_F(PublisherTest, TheDevelopmentProductFileIsUsedOrItsFaultStopsTheStart) {
  WriteFileBytes(work_.Path() / "broken.ini", "[Product]\nId=quillfern\nColour=green\n");
  const auto broken = RunProgram({INSTALL_PATH, "--silent"},
                                 {"TERVIK_PRODUCT_FILE=" + (work_.Path() / "broken.ini").string()});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_NE(broken.err.find("the setup's product cannot be read: " +
                            (work_.Path() / "broken.ini").string() +
                            ":3: [Product] has no key Colour; its keys are Id, Title"),
            std::string::npos)
      << broken.err;

  const auto silent = RunProgram({INSTALL_PATH, "--silent", "--lang", "7"},
                                 {"TERVIK_PRODUCT_FILE=" + (work_.Path() / "product.ini").string(),
                                  "TERVIK_CA_FILE=" + server_.CAFile().string(),
                                  "TERVIK_PER_FILE_SIGNATURES=1"},
                                 120000);
  // Without --server and --trust-key: the product's server and release key were used.
  EXPECT_EQ(silent.exitCode, 0) << silent.err;
  EXPECT_NE((silent.out + silent.err).find("Quillfern Clock/"), std::string::npos) << silent.err;
  EXPECT_TRUE(fs::exists(fs::path(std::getenv("HOME")) / "Quillfern Clock" / "quillfern-clock.txt"));
}

}  // namespace
