// The skin's data module: the four message symbols at four sizes and the application images.
// The pictures are written to IMAGING_PICTURE_DIR for people to look at.
#include <gtest/gtest.h>

#include <QPainter>

#include <filesystem>

#include "fixtures.h"
#include "imaging/icons.h"
#include "imaging/kernels.h"
#include "imaging/resample.h"
#include "imaging/skin.h"

namespace {

using namespace itest;

// The weight-map cache is cleared first so the count reflects only the symbols. Each size comes
// from the 64-pixel picture, and square sizes let both passes share one map. That makes 48, 32 and
// 16 need three maps in all.
TEST(SkinDataTest, EverySymbolBoxHoldsPngsOf64_48_32And16) {
  auto skin = New<TxskWinData>();
  WeightMapCache().Clear();
  skin->DataModuleCreate();
  // Three maps serve all twelve smaller symbols, both passes.
  EXPECT_EQ(WeightMapCache().Count(), 3);
  // No icon is passed, so the application images stay empty.
  EXPECT_EQ(skin->AppImages->Images->Count(), 0);

  std::filesystem::create_directories(IMAGING_PICTURE_DIR);
  // Width 160 + 50 is the four sizes plus the 10-pixel margins: 10 + 64 + 10 + 48 + 10 + 32 + 10 +
  // 16 + 10 = 210. Each symbol gets a 70-pixel row.
  QImage sheet(64 + 48 + 32 + 16 + 50, 4 * 70, QImage::Format_ARGB32);
  sheet.fill(QColor(240, 240, 240));
  QPainter sheetPainter(&sheet);
  const char* names[] = {"info", "question", "error", "warning"};
  int row = 0;
  for (TXMessageSymbol s : {TXMessageSymbol::msInfo, TXMessageSymbol::msQuestion,
                            TXMessageSymbol::msError, TXMessageSymbol::msWarning}) {
    TXImageCollection* images = skin->SymbolBox(s)->Images.get();
    ASSERT_EQ(images->Count(), 4);
    int x = 10;
    const QImage big = DrawMessageSymbol(s, 64);
    for (int i = 0; i < 4; ++i) {
      // Items are in descending size order and named by their size.
      const int expected[] = {64, 48, 32, 16};
      TXImageItem* item = images->Items(i);
      EXPECT_EQ(item->Name, std::to_string(expected[i]));
      TXImageObject* image = item->Image();
      EXPECT_EQ(image->DataClass, kPngClass);
      EXPECT_EQ(image->Width, expected[i]);
      EXPECT_EQ(image->Height, expected[i]);
      TXGraphic g;
      ASSERT_TRUE(ImageObjectToGraphic(image, g));
      ASSERT_EQ(g.Image.size(), QSize(expected[i], expected[i]));
      // Made from the 64-pixel picture with a fresh Lanczos(3), not from the previous size.
      if (i > 0) {
        QImage direct;
        auto k = New<TXLanczosKernel>();
        ASSERT_TRUE(xFilters::ResamplePng(big, direct, expected[i], expected[i], k.get()));
        // The decoded PNG may come back in another format, so it is converted before the exact
        // comparison.
        EXPECT_EQ(g.Image.convertToFormat(QImage::Format_ARGB32), direct) << names[row] << " " << expected[i];
      }
      // The symbols are round or triangular: corners transparent, the middle opaque (up to the
      // filter's ringing).
      EXPECT_EQ(qAlpha(g.Image.pixel(0, 0)), 0);
      // This point lies halfway across and three quarters down, inside every symbol's shape.
      EXPECT_GE(qAlpha(g.Image.pixel(expected[i] / 2, expected[i] * 3 / 4)), 240) << names[row];
      EXPECT_TRUE(g.Image.save(
          QString("%1/%2-%3.png").arg(IMAGING_PICTURE_DIR).arg(names[row]).arg(expected[i])));
      sheetPainter.drawImage(QPoint(x, 3 + row * 70), g.Image);
      // Advances past this size plus a 10-pixel gap.
      x += expected[i] + 10;
    }
    ++row;
  }
  sheetPainter.end();
  EXPECT_TRUE(sheet.save(QString("%1/symbols.png").arg(IMAGING_PICTURE_DIR)));
}

// The icon holds solid red 16, green 32 and blue 48 entries. "Application" stores the file's bytes
// unchanged. The 16 and 48 images pick the entry of their size, which the centre colour confirms.
TEST(SkinDataTest, AppImagesHoldTheIconAndItsSixteenAndFortyEightPixelEntries) {
  const std::string file = IconFile({{16, 16, 0, 32, Encoded(kPngClass, Solid(16, 16, qRgb(255, 0, 0)))},
                                     {32, 32, 0, 32, Encoded(kPngClass, Solid(32, 32, qRgb(0, 255, 0)))},
                                     {48, 48, 0, 32, Encoded(kPngClass, Solid(48, 48, qRgb(0, 0, 255)))}});
  auto icon = New<TXImageObject>();
  ASSERT_TRUE(icon->LoadFromBytes(kIconClass, file));
  auto skin = New<TxskWinData>();
  skin->DataModuleCreate(icon.get());
  TXImageCollection* app = skin->AppImages->Images.get();
  ASSERT_EQ(app->Count(), 3);
  EXPECT_EQ(app->FindImage("Application")->Bytes(), file);
  for (auto [name, size, colour] : {std::tuple{"Application16", 16, qRgb(255, 0, 0)},
                                    {"Application48", 48, qRgb(0, 0, 255)}}) {
    TXImageObject* image = app->FindImage(name);
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->DataClass, kIconClass);
    EXPECT_EQ(image->Width, size);
    TXGraphic g;
    ASSERT_TRUE(ImageObjectToGraphic(image, g));
    EXPECT_EQ(g.Image.pixel(size / 2, size / 2), colour) << name;
  }

  // An icon of one entry serves every size as it is.
  const std::string single =
      IconFile({{32, 32, 0, 32, Encoded(kPngClass, Solid(32, 32, qRgb(0, 255, 0)))}});
  ASSERT_TRUE(icon->LoadFromBytes(kIconClass, single));
  // Rebuilding keeps three images. With one entry, both sized images hold the whole file and
  // decode to its 32×32 picture.
  skin->CreateAppImages(icon.get());
  ASSERT_EQ(app->Count(), 3);
  for (const char* name : {"Application16", "Application48"}) {
    TXImageObject* image = app->FindImage(name);
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->Bytes(), single) << name;
    TXGraphic g;
    ASSERT_TRUE(ImageObjectToGraphic(image, g));
    EXPECT_EQ(g.Image.size(), QSize(32, 32)) << name;
    EXPECT_EQ(g.Image.pixel(16, 16), qRgb(0, 255, 0)) << name;
  }
}

}  // namespace
