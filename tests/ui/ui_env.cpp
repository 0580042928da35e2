/*
 * Builds the single windowing environment that every test of this executable shares. A googletest
 * global environment creates one QApplication on the offscreen platform, or the one named by
 * TERVIK_TEST_QPA. It fixes the scale at 1, sets the Fusion style and DejaVu Sans at 9 pt, reports
 * a 96 dpi display and loads the skin with an icon drawn in code. TearDown clears the display
 * provider and then destroys the application. DisplayAt, Render and SaveShot are helpers for
 * tests, and Languages loads the embedded languages into a wizard and frees the word table when it
 * is destroyed.
 */
#include "ui_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QStyleFactory>
#include <cstdlib>
#include <memory>

#include "platform/display.h"
#include "ui/controls/appskin.h"
#include "ui/controls/scaling.h"
#include <QPainter>

namespace uitest {

void DisplayAt(int Dpi) {
  // The lambda captures Dpi by value, so the provider keeps answering that dpi after the call
  // returns; only the dpi changes, the screen stays kScreenWidth x kScreenHeight.
  platform::SetDisplayProvider(
      [Dpi] { return platform::TDisplayInfo{kScreenWidth, kScreenHeight, Dpi, Dpi}; });
}

std::string GalleryDir() {
  QDir().mkpath(TERVIK_UI_GALLERY_DIR);
  return TERVIK_UI_GALLERY_DIR;
}

QImage Render(QWidget& Widget) {
  QImage image(Widget.size(), QImage::Format_ARGB32);
  // Render fills with transparent first, so pixels the widget does not paint stay transparent in
  // the ARGB32 image.
  image.fill(Qt::transparent);
  Widget.render(&image);
  return image;
}

std::string SaveShot(QWidget& Widget, const std::string& Name) {
  std::string path = GalleryDir() + "/" + Name + ".png";
  EXPECT_TRUE(Widget.grab().save(QString::fromStdString(path))) << "cannot save " << path;
  return path;
}

namespace {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Offscreen, unless a test that runs this program on a real X server asks for Qt's X
    // platform (TERVIK_TEST_QPA=xcb).
    const char* platform = std::getenv("TERVIK_TEST_QPA");
    // An empty TERVIK_TEST_QPA counts as unset and falls back to offscreen.
    setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
    setenv("QT_SCALE_FACTOR", "1", 1);
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_FONT_DPI");
    // QApplication keeps references to argc and argv for its whole life, so they are static rather
    // than locals of SetUp.
    static int argc = 1;
    static char name[] = "tests_ui";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    // Only the regular face's id is checked; a missing bold face passes silently.
    ASSERT_GE(id, 0) << "DejaVu Sans is missing (fonts-dejavu-core)";
    QFont font("DejaVu Sans");
    font.setPointSize(9);
    QApplication::setFont(font);
    SetAppFonts(font, font);
    DisplayAt(96);
    // The skin's pictures, with a program icon drawn here.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    {
      QPainter p(&icon);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(QColor(40, 90, 160));
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
      p.setBrush(Qt::white);
      // A 3 x 3 grid of 9 x 8 squares, 13 px apart across and 12 px down, starting at (14, 20)
      // inside the 56 px rounded square.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.drawRect(14 + c * 13, 20 + r * 12, 9, 8);
    }
    auto holder = New<TXImageObject>();
    ASSERT_TRUE(holder->AssignPng(icon));
    APSkin()->LoadSkinData(holder.get());
  }
  void TearDown() override {
    // The display provider is cleared before the application is destroyed.
    platform::SetDisplayProvider(nullptr);
    app_.reset();
  }

 private:
  std::unique_ptr<QApplication> app_;
};

// Registered during static initialization, so the environment exists before any test runs;
// googletest takes ownership of the new object.
[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace
}  // namespace uitest

#include "app/languages.h"
#include "locale/lgtable.h"

namespace uitest {

Languages::Languages() : owner_(New<TComponent>()), wizard_(New<TXAppWizard>()) {
  wizard_->AppID = kSetupAppID;
  wizard_->AppVer = kSetupAppVer;
  // The wizard must report exactly three embedded languages; Select(0) then makes English the
  // starting language.
  EXPECT_EQ(AddEmbeddedLanguages(*wizard_, owner_.get()), 3);
  Select(0);
}

Languages::~Languages() {
  wizard_.reset();
  FreeLanguageTable();
}

void Languages::Select(int Index) {
  ASSERT_TRUE(wizard_->SelectLanguage(Index));
}

}  // namespace uitest
