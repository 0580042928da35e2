// Drawing holders and pictures on a painter: sizes, placement, frames, icons, pick by size.
#include <gtest/gtest.h>

#include <QPainter>

#include "fixtures.h"
#include "imaging/draw.h"
#include "imaging/kernels.h"
#include "imaging/resample.h"

namespace {

using namespace itest;

// Opaque white. Painted counts every pixel that differs from this colour, so anything drawn in
// exactly this white would go unseen.
constexpr QRgb kPaper = 0xffffffffu;

QImage Canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(kPaper);
  return img;
}

// The bounding box of the pixels that differ from the paper.
QRect Painted(const QImage& img) {
  // Starts as an empty QRect and grows by uniting one-pixel rects. If nothing is painted it stays
  // empty, which later tests check with isEmpty.
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != kPaper) box |= QRect(x, y, 1, 1);
  return box;
}

// FitSize scales down to fit while keeping the aspect ratio. For example, 624x410 into 312x300 is
// scaled by 0.5 to give 312x205, and 100x50 into 30x10 is limited by the height, giving a scale of
// 0.2 and 20x10. Sizes that already fit, and zero or negative source sizes, are returned
// unchanged.
TEST(FitSizeTest, NeverEnlargesAndRoundsHalfToEven) {
  struct {
    int sw, sh, mw, mh, w, h;
  } cases[] = {{48, 48, 100, 100, 48, 48}, {624, 410, 312, 300, 312, 205}, {100, 50, 30, 10, 20, 10},
               {0, 50, 10, 10, 0, 50},     {-5, 5, 1, 1, -5, 5},          {10, 5, 3, 100, 3, 2},
               {10, 7, 5, 100, 5, 4},      {10, 3, 5, 100, 5, 2},         {3, 10, 100, 5, 2, 5}};
  // 10x5 into 3: 1.5 rounds to 2; 10x7 into 5: 3.5 to 4; 10x3 into 5: 1.5 to 2; 3x10 into 5 high:
  // 1.5 to 2.
  for (const auto& c : cases) {
    // Both outputs start at -1, so an output FitSize never writes would fail the checks.
    int w = -1, h = -1;
    FitSize(c.sw, c.sh, c.mw, c.mh, w, h);
    EXPECT_EQ(w, c.w) << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
    EXPECT_EQ(h, c.h) << c.sw << "x" << c.sh << " in " << c.mw << "x" << c.mh;
  }
  // Exact halves go to the even neighbour, so -0.5 gives 0, not -1.
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(3.5), 4);
  EXPECT_EQ(RoundHalfEven(-0.5), 0);
}

TEST(PickImageBySizeTest, TakesTheSmallestAtLeastAsWideOrTheFirst) {
  auto images = New<TXImageCollection>();
  // An empty collection has nothing to pick and gives nullptr.
  EXPECT_EQ(PickImageBySize(images.get(), 32), nullptr);
  // The items are added from large to small, so "the first" is the 64 item and not the smallest
  // one.
  for (int size : {64, 48, 32, 16}) {
    TXImageItem* item = images->Add();
    item->Name = std::to_string(size);
    item->Image()->Width = item->Image()->Height = size;
  }
  struct {
    int size;
    const char* expected;
  } cases[] = {{32, "32"}, {40, "48"}, {100, "64"}, {0, "64"}, {-1, "64"}, {16, "16"}, {1, "16"}, {17, "32"}};
  // Worked cases: 40 takes 48, the smallest item at least that wide; 17 takes 32; 100 has no item
  // wide enough and falls back to the first, 64. Sizes of 0 or -1 also take the first item, not
  // the smallest.
  for (const auto& c : cases)
    EXPECT_EQ(PickImageBySize(images.get(), c.size), images->FindImage(c.expected)) << c.size;
}

// The picture is centred in the rect, kept at its own size if it fits, and otherwise scaled down.
// For example, 80x40 into 40x30 is scaled by 0.5 to 40x20, and the 10 spare rows are split 5 above
// and 5 below. For 31x11 the margins of 9 and 19 are halved with truncation, giving 4 and 9.
TEST(DrawTest, BestFitCentresAndNeverEnlarges) {
  struct {
    int gw, gh;
    TXRect rect;
    QRect expected;
  } cases[] = {
      {10, 10, {0, 0, 40, 30}, QRect(15, 10, 10, 10)},   // fits: own size, centred
      {80, 40, {0, 0, 40, 30}, QRect(0, 5, 40, 20)},     // too wide: width first
      {40, 80, {5, 5, 45, 35}, QRect(17, 5, 15, 30)},    // too high: height, width round(7.5)=8?
      {31, 11, {0, 0, 40, 30}, QRect(4, 9, 31, 11)},     // odd margins truncate
  };
  // The third case's x is written as its derivation: the rect's left edge 5 plus the truncated
  // margin (40 - 15) / 2 = 12, which gives 17.
  cases[2].expected = QRect(5 + (40 - 15) / 2, 5, 15, 30);
  for (const auto& c : cases) {
    TXGraphic g;
    g.ClassName = kBitmapClass;
    g.Image = Solid(c.gw, c.gh, qRgb(200, 0, 0));
    QImage canvas = Canvas(60, 50);
    QPainter p(&canvas);
    // With no brush, any fill BestFitDrawGraphic makes is invisible, so only the picture itself is
    // measured.
    p.setBrush(Qt::NoBrush);
    BestFitDrawGraphic(p, c.rect, &g, nullptr);
    p.end();
    EXPECT_EQ(Painted(canvas), c.expected) << c.gw << "x" << c.gh;
  }
}

TEST(DrawTest, BestFitFillsWithTheBrushAndDrawsNothingMoreForNoPicture) {
  QImage canvas = Canvas(20, 20);
  QPainter p(&canvas);
  p.setBrush(QColor(0, 0, 255));
  // With no picture, both calls fill their rect with the painter's brush. TXRect's right and
  // bottom edges are exclusive: (11,7) is blue and (12,8) is paper.
  BestFitDrawGraphic(p, TXRect(2, 3, 12, 8), nullptr, nullptr);
  BestFitDrawImageObject(p, TXRect(14, 14, 18, 18), nullptr, LanczosKernel());
  p.end();
  // The union of the two fills runs from (2,3) up to (18,18) exclusive, which is 16x15.
  EXPECT_EQ(Painted(canvas), QRect(2, 3, 16, 15));
  EXPECT_EQ(canvas.pixel(2, 3), qRgb(0, 0, 255));
  EXPECT_EQ(canvas.pixel(11, 7), qRgb(0, 0, 255));
  EXPECT_EQ(canvas.pixel(12, 8), kPaper);
}

// DrawBevelFrame uses TXRect(1,2,9,8) with exclusive right and bottom edges. The first colour
// covers the top row up to x 7 and the left column down to y 7. The second colour takes the right
// column at x 8 and the bottom row from x 2.
TEST(DrawTest, BevelFrameEndPoints) {
  QImage canvas = Canvas(12, 10);
  QPainter p(&canvas);
  const QColor tl(255, 0, 0), br(0, 0, 255);
  DrawBevelFrame(p, TXRect(1, 2, 9, 8), tl, br);
  p.end();
  struct {
    int x, y;
    QColor colour;
  } cases[] = {{1, 2, tl}, {1, 7, tl}, {7, 2, tl}, {8, 2, br}, {8, 7, br}, {2, 7, br},
               {4, 4, QColor(kPaper)}, {9, 2, QColor(kPaper)}, {1, 8, QColor(kPaper)}, {0, 2, QColor(kPaper)}};
  // The checked pixels include the corners where the two colours meet, and pixels just outside the
  // frame and inside it, which must stay paper.
  for (const auto& c : cases) EXPECT_EQ(canvas.pixelColor(c.x, c.y), c.colour) << c.x << "," << c.y;
  EXPECT_EQ(Painted(canvas), QRect(1, 2, 8, 6));
}

TEST(DrawTest, FramedBestFitFramesThePictureInsideRectLessTwo) {
  auto holder = New<TXImageObject>();
  holder->AssignPng(Solid(40, 20, qRgb(0, 160, 0)));
  QImage canvas = Canvas(30, 30);
  QPainter p(&canvas);
  p.setBrush(Qt::NoBrush);
  // The frame surrounds the fitted picture rather than the whole 22x22 rect, so it spans only rows
  // 5 to 16. The first colour passed (blue) ends up at the bottom right.
  FramedBestFitDrawImageObject(p, TXRect(0, 0, 22, 22), holder.get(), nullptr, QColor(0, 0, 255),
                               QColor(255, 0, 0));
  p.end();
  // 40x20 into 20x20: 20x10 at (1, 6); frame from (0, 5) to (21, 16) exclusive.
  EXPECT_EQ(Painted(canvas), QRect(0, 5, 22, 12));
  EXPECT_EQ(canvas.pixelColor(0, 5), QColor(255, 0, 0));   // Color2 top-left
  EXPECT_EQ(canvas.pixelColor(21, 16), QColor(0, 0, 255)); // Color1 bottom-right
  EXPECT_EQ(canvas.pixel(1, 6), qRgb(0, 160, 0));
  EXPECT_EQ(canvas.pixel(20, 15), qRgb(0, 160, 0));
}

// Cover scales the picture until it fills the rect on both axes and centres it. For example, 20x10
// into 40x10 is scaled by 2 to 40x20, with top 10 + (10 - 20)/2 = 5. 20x10 into 10x20 is also
// scaled to 40x20, with left 10 + (10 - 40)/2 = -5, so it is clipped at 0 to a width of 35.
TEST(DrawTest, CoverFitsTheWidthOrTheHeightAndMayReachBeyond) {
  auto holder = New<TXImageObject>();
  holder->AssignPng(Solid(20, 10, qRgb(0, 0, 0)));
  struct {
    TXRect rect;
    QRect expected;  // clipped to the canvas
  } cases[] = {{{10, 10, 50, 20}, QRect(10, 5, 40, 20)},   // wider: width 40, height 20, centred
               {{10, 10, 20, 30}, QRect(0, 10, 35, 20)}};  // higher: width 40 from x = -5
  for (const auto& c : cases) {
    QImage canvas = Canvas(60, 60);
    QPainter p(&canvas);
    p.setBrush(Qt::NoBrush);
    CoverDrawImageObject(p, c.rect, holder.get(), nullptr);
    p.end();
    EXPECT_EQ(Painted(canvas), c.expected);
  }
}

TEST(DrawTest, IconHoldersDrawTheEntryForTheRectangleNeverTheResampler) {
  const std::string file = IconFile({{16, 16, 0, 32, Encoded(kPngClass, Solid(16, 16, qRgb(255, 0, 0)))},
                                     {32, 32, 0, 32, Encoded(kPngClass, Solid(32, 32, qRgb(0, 0, 255)))}});
  auto holder = New<TXImageObject>();
  ASSERT_TRUE(holder->LoadFromBytes(kIconClass, file));
  EXPECT_EQ(holder->Width, 32);
  // Clearing the cache first means a zero count afterwards shows that none of these draws went
  // through the resampler.
  WeightMapCache().Clear();
  QImage canvas = Canvas(64, 64);
  QPainter p(&canvas);
  StretchDrawImageObject(p, TXRect(0, 0, 16, 16), holder.get(), LanczosKernel());
  StretchDrawImageObject(p, TXRect(20, 20, 52, 52), holder.get(), LanczosKernel());
  StretchDrawImageObject(p, TXRect(54, 0, 64, 30), holder.get(), LanczosKernel());
  DrawImageObject(p, 0, 30, holder.get());
  p.end();
  EXPECT_EQ(WeightMapCache().Count(), 0);
  EXPECT_EQ(canvas.pixel(8, 8), qRgb(255, 0, 0));
  EXPECT_EQ(canvas.pixel(35, 35), qRgb(0, 0, 255));
  EXPECT_EQ(canvas.pixel(5, 40), qRgb(0, 0, 255));  // natural size: the standard-size entry
  EXPECT_EQ(canvas.pixel(58, 20), qRgb(255, 0, 0));  // 10 x 30: never a larger entry
  // The union is the 10x30 stretch at x 54 to 64, together with the 32x32 natural-size draw at y
  // 30 to 62; that gives 64x62.
  EXPECT_EQ(Painted(canvas), QRect(0, 0, 64, 62));
}

TEST(DrawTest, StretchChoosesPlainResampledOrSmooth) {
  // A transparent PNG stretched with a kernel is the resampler's picture, blended at the corner;
  // at its own size or without a kernel it is the plain stretch; wide PNGs go to smooth scaling.
  QImage source(16, 16, QImage::Format_ARGB32);
  // Alpha falls as x grows, so any difference in how the picture is blended onto the white canvas
  // shows up in the comparison.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) source.setPixel(x, y, qRgba(x * 16, y * 16, 128, 255 - x * 8));
  auto holder = New<TXImageObject>();
  ASSERT_TRUE(holder->AssignPng(source));
  auto kernel = New<TXLanczosKernel>();

  QImage resampled;
  // The reference is built by resampling to 10x7 by hand and drawing the result at (3,4).
  // TXRect(3,4,13,11) has exactly that size and place.
  ASSERT_TRUE(xFilters::ResamplePng(source, resampled, 10, 7, kernel.get()));
  QImage expected = Canvas(20, 20);
  QPainter e(&expected);
  e.drawImage(QPoint(3, 4), resampled);
  e.end();
  QImage canvas = Canvas(20, 20);
  QPainter p(&canvas);
  StretchDrawImageObject(p, TXRect(3, 4, 13, 11), holder.get(), kernel.get());
  p.end();
  EXPECT_EQ(canvas, expected);

  // Without a kernel, the 10x7 rect is a plain scaled draw. With the kernel, the 16x16 rect equals
  // the source's own size. Both must equal drawImage of the untouched source.
  for (TXFilterKernel* k : {static_cast<TXFilterKernel*>(nullptr), static_cast<TXFilterKernel*>(kernel.get())}) {
    const TXRect rect = k ? TXRect(2, 2, 18, 18) : TXRect(0, 0, 10, 7);
    QImage plain = Canvas(20, 20);
    QPainter q(&plain);
    q.drawImage(rect.ToQRect(), source);
    q.end();
    QImage drawn = Canvas(20, 20);
    QPainter d(&drawn);
    StretchDrawImageObject(d, rect, holder.get(), k);
    d.end();
    EXPECT_EQ(drawn, plain) << (k ? "own size" : "no kernel");
  }

  auto wide = New<TXImageObject>();
  ASSERT_TRUE(wide->AssignPng(Solid(100, 10, qRgba(0, 0, 0, 255))));
  // Clearing first makes the zero count below show that this 100x10 to 50x5 draw added no weight
  // map.
  WeightMapCache().Clear();
  QImage target = Canvas(60, 60);
  QPainter w(&target);
  StretchDrawImageObject(w, TXRect(0, 0, 50, 5), wide.get(), kernel.get());
  w.end();
  EXPECT_EQ(WeightMapCache().Count(), 0);
  EXPECT_EQ(Painted(target), QRect(0, 0, 50, 5));
}

// An opaque ARGB32 picture at its own size is drawn through a view of its memory as RGB32 (no
// conversion per paint); the pixels must be what the painter makes of the picture itself, at
// its own size and scaled, opaque or with one translucent pixel.
TEST(DrawTest, SmoothDrawingOfOpaquePicturesKeepsThePainterResult) {
  QImage opaque(120, 80, QImage::Format_ARGB32);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) opaque.setPixel(x, y, qRgba(x * 2, y * 3, (x * y) & 255, 255));
  // The copy differs in one pixel, which has alpha 77. This keeps it out of any path meant only
  // for fully opaque pictures.
  QImage translucent = opaque.copy();
  translucent.setPixel(5, 5, qRgba(10, 20, 30, 77));
  for (const QImage* source : {&opaque, &translucent}) {
    // The first rect is 120x80, the source's own size, placed at (3,2). The second is 61x33 and
    // forces scaling.
    for (const TXRect& rect : {TXRect(3, 2, 123, 82), TXRect(0, 0, 61, 33)}) {
      QImage expected = Canvas(130, 90);
      QPainter e(&expected);
      // The reference painter smooths scaled pixmaps, so DrawBitmapScaled must give exactly what a
      // painter does with that hint.
      e.setRenderHint(QPainter::SmoothPixmapTransform, true);
      e.drawImage(rect.ToQRect(), *source);
      e.end();
      QImage drawn = Canvas(130, 90);
      QPainter d(&drawn);
      xFilters::DrawBitmapScaled(*source, d, rect);
      d.end();
      EXPECT_EQ(drawn, expected) << (source == &opaque ? "opaque " : "translucent ")
                                 << rect.Width() << "x" << rect.Height();
    }
  }
  // The source is untouched (the view shares its memory).
  EXPECT_EQ(opaque.format(), QImage::Format_ARGB32);
  // x = 7, y = 9 gives 7*2 = 14, 9*3 = 27 and 7*9 = 63, so the pixel still holds the value it was
  // written with.
  EXPECT_EQ(opaque.pixel(7, 9), qRgba(14, 27, 63, 255));
}

TEST(DrawTest, UndrawableHoldersDrawNothing) {
  // Four holders that cannot be drawn: damaged PNG bytes, valid bytes with the class cleared, a
  // metafile class, and icon bytes far too short for any entry whose 32x32 size is set by hand. A
  // null holder is tried with them.
  auto damaged = New<TXImageObject>();
  damaged->DataClass = kPngClass;
  damaged->DataStream->Assign("\x89PNG broken", 11);
  auto noClass = New<TXImageObject>();
  noClass->AssignPng(Solid(4, 4, 0xff000000u));
  noClass->DataClass.clear();
  auto metafile = New<TXImageObject>();
  metafile->AssignPng(Solid(4, 4, 0xff000000u));
  metafile->DataClass = kMetafileClass;
  auto hostileIcon = New<TXImageObject>();
  hostileIcon->DataClass = kIconClass;
  hostileIcon->DataStream->Assign("\0\0\1\0\xff\xff", 6);
  hostileIcon->Width = hostileIcon->Height = 32;
  for (TXImageObject* h : {damaged.get(), noClass.get(), metafile.get(), hostileIcon.get(),
                           static_cast<TXImageObject*>(nullptr)}) {
    QImage canvas = Canvas(40, 40);
    QPainter p(&canvas);
    // With no brush, fills of undrawable holders cannot show, so any pixel that changes would come
    // from a picture or part of one.
    p.setBrush(Qt::NoBrush);
    DrawImageObject(p, 1, 1, h);
    StretchDrawImageObject(p, TXRect(0, 0, 30, 30), h, LanczosKernel());
    BestFitDrawImageObject(p, TXRect(0, 0, 30, 30), h, LanczosKernel());
    CoverDrawImageObject(p, TXRect(0, 0, 30, 30), h, LanczosKernel());
    p.end();
    EXPECT_TRUE(Painted(canvas).isEmpty());
  }
}

}  // namespace
