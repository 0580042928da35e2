// The pictures the build draws (tools/xartwork): their sizes, their shapes, the background's
// quiet text area, and the product's own copies.
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "product/calendar_fixture.h"
#include "product/calendarwindow.h"
#include "xartwork/pictures.h"

namespace {

QImage Load(const char* name) {
  QImage image(QStringLiteral(ARTWORK_DIR "/%1.png").arg(name));
  return image.convertToFormat(QImage::Format_ARGB32);
}

int Luma(QRgb px) {
  return (qRed(px) * 299 + qGreen(px) * 587 + qBlue(px) * 114) / 1000;
}

TEST(Artwork, EveryPictureHasItsSizeAndTheIconsAreShapedOnClearGround) {
  const struct {
    const char* name;
    int width, height;
  } cases[] = {
      {"icon", 32, 32},  {"bg", 624, 410}, {"bg_x2", 1248, 820},
      {"logo", 48, 48},  {"logo_x2", 96, 96},
      {"tree-computer", 16, 16}, {"tree-computer_x2", 32, 32},
      {"tree-drive", 16, 16},    {"tree-drive_x2", 32, 32},
      {"tree-folder", 16, 16},   {"tree-folder_x2", 32, 32},
      {"tervik-calendar-16", 16, 16},   {"tervik-calendar-24", 24, 24},
      {"tervik-calendar-32", 32, 32},   {"tervik-calendar-48", 48, 48},
      {"tervik-calendar-64", 64, 64},   {"tervik-calendar-128", 128, 128},
      {"tervik-calendar-256", 256, 256},
  };
  for (const auto& c : cases) {
    const QImage image = Load(c.name);
    ASSERT_FALSE(image.isNull()) << c.name;
    EXPECT_EQ(image.size(), QSize(c.width, c.height)) << c.name;
    if (std::string_view(c.name).substr(0, 2) == "bg") {
      EXPECT_FALSE(image.hasAlphaChannel() && qAlpha(image.pixel(0, 0)) < 255);
      continue;
    }
    // A shape on a transparent square: clear corners, a solid middle.
    const int last = c.width - 1;
    for (QPoint corner : {QPoint(0, 0), QPoint(last, 0), QPoint(0, last)})
      EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << c.name;
    EXPECT_EQ(qAlpha(image.pixel(c.width / 2, c.height * 2 / 3)), 255) << c.name;
  }
}

// Mean and largest difference of two equally large pictures, over all four channels.
std::pair<double, int> Difference(const QImage& a, const QImage& b) {
  double sum = 0;
  int largest = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q),
                    qAlpha(p) - qAlpha(q)}) {
        sum += std::abs(d);
        largest = std::max(largest, std::abs(d));
      }
    }
  return {sum / (a.width() * a.height() * 4.0), largest};
}

TEST(Artwork, TheDoubleSizeLogoIsTheSameDrawing) {
  const QImage logo = Load("logo");
  const QImage halved = Load("logo_x2")
                            .scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32);
  const auto [same, sameLargest] = Difference(logo, halved);
  EXPECT_LT(same, 4.0);
  // The measure tells drawings apart: the setup's icon (with its badge) is another picture.
  const QImage other = Load("icon")
                           .scaled(48, 48, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(Difference(logo, other).first, 4 * same);
}

// Each picture carried at 1x and 2x is one drawing: the double size, halved, is the single
// size; and the measure tells two different drawings apart.
TEST(Artwork, TheDoubleSizePicturesAreTheSameDrawings) {
  const struct {
    const char* name;
    double most;  // the mean difference allowed (small drawings have more edge per pixel)
  } cases[] = {{"logo", 4.0}, {"bg", 2.0}, {"tree-computer", 10.0}, {"tree-drive", 10.0},
               {"tree-folder", 10.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage single = Load(c.name).convertToFormat(QImage::Format_ARGB32);
    const QImage halved = Load((std::string(c.name) + "_x2").c_str())
                              .scaled(single.size(), Qt::IgnoreAspectRatio,
                                      Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    EXPECT_LT(Difference(single, halved).first, c.most);
  }
  const QImage folder = Load("tree-folder").convertToFormat(QImage::Format_ARGB32);
  const QImage drive = Load("tree-drive").convertToFormat(QImage::Format_ARGB32);
  EXPECT_GT(Difference(folder, drive).first, 10.0) << "different drawings differ";
}

TEST(Artwork, TheBackgroundKeepsItsTextAreaLightAndQuiet) {
  const QImage bg = Load("bg");
  // Text sits on the left half and along the top third; the motif keeps to the lower right.
  int lo = 255, hi = 0;
  for (int y = 0; y < bg.height(); ++y)
    for (int x = 0; x < bg.width(); ++x) {
      if (x >= bg.width() / 2 && y >= bg.height() / 3) continue;
      const int l = Luma(bg.pixel(x, y));
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
  EXPECT_GE(lo, 225);
  EXPECT_LE(hi - lo, 20);
  // ... and the lower right does carry the motif.
  int motifLo = 255;
  for (int y = bg.height() / 2; y < bg.height(); ++y)
    for (int x = bg.width() * 2 / 3; x < bg.width(); ++x)
      motifLo = std::min(motifLo, Luma(bg.pixel(x, y)));
  EXPECT_LT(motifLo, lo - 10);
}

TEST(Artwork, TheProgramCarriesTheFilesTheBuildDrew) {
  producttest::EnsureApplication();
  ASSERT_EQ(EmbeddedPictures().size(), 6u);
  for (const TXEmbeddedPicture& picture : EmbeddedPictures()) {
    QFile file(QStringLiteral(ARTWORK_DIR "/%1.png").arg(picture.Name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << picture.Name;
    EXPECT_EQ(file.readAll(), QByteArray(reinterpret_cast<const char*>(picture.Data),
                                         static_cast<qsizetype>(picture.Size)))
        << picture.Name;
  }
  EXPECT_EQ(FindEmbeddedPicture("logo"), nullptr);
  const QIcon icon = calendar::ProductIcon();
  EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
  EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
}

}  // namespace
