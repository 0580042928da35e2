//===- imaging/draw.h - Drawing image holders and pictures on a painter -*- C++ -*-===//
//
// Rectangles are TXRect: left, top, right, bottom with right and bottom excluded (a QRect
// converts to one and back). Kernel is a filter kernel or nullptr; with a kernel, transparent
// PNG pictures are resampled (resample.h), other pictures are scaled smoothly; without one, or
// when the target has the picture's own size, the painter's plain stretch draw is used.
//
//   DrawImageObject              natural size at (X, Y).
//   StretchDrawImageObject       stretched to Rect. Icons: DrawIconData for Rect's size, never
//                                the resampler. PNG wider than 64 with a kernel: the bytes go to
//                                xFilters::DrawPngDataScaled (smooth scaling, kernel unused).
//   BestFitDrawImageObject       fill Rect with the painter's brush, then centred, as large as
//                                fits without enlarging (FitSize).
//   FramedBestFitDrawImageObject the same inside a one-pixel bevel frame (Color2 top-left,
//                                Color1 bottom-right), the picture fitted into Rect less 2.
//   CoverDrawImageObject         fill, then covering Rect keeping proportions, centred: fit the
//                                width when Rect is at least as wide (proportionally), else the
//                                height; the picture may reach beyond Rect.
//   StretchDrawGraphic, BestFitDrawGraphic, FitWidthDrawGraphic, FitHeightDrawGraphic: the same
//                                on a decoded picture.
//   DrawIconData                 the icon file's entry chosen for Rect's size, stretched to Rect.
//   DrawBevelFrame               TopLeftColor from (Left, Bottom-1) to (Left, Top) to
//                                (Right-1, Top); BottomRightColor from (Right-1, Top) to
//                                (Right-1, Bottom-1) to (Left, Bottom-1); one-pixel solid lines.
//   FitSize                      never enlarges; width first, then height when it overflows;
//                                quotients in double, rounded half to even.
//   PickImageBySize              with items ordered large to small, the smallest holder at least
//                                Size wide, or the first item's holder; Size <= 0: the first.
//
// Nil holders, empty data, an empty class or pictures that do not decode draw nothing (after the
// fill where the function fills). Threads: main thread only. Failure: nothing is raised.
//===----------------------------------------------------------------------===//
#pragma once

#include <QColor>
#include <QRect>

#include <cstdint>

class QPainter;
class TStream;
class TXFilterKernel;
class TXImageObject;
class TXImageCollection;
struct TXGraphic;

struct TXRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  constexpr TXRect() = default;
  constexpr TXRect(int32_t L, int32_t T, int32_t R, int32_t B) : Left(L), Top(T), Right(R), Bottom(B) {}
  TXRect(const QRect& r) : Left(r.x()), Top(r.y()), Right(r.x() + r.width()), Bottom(r.y() + r.height()) {}
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
  bool operator==(const TXRect&) const = default;
};

void DrawImageObject(QPainter& Canvas, int32_t X, int32_t Y, const TXImageObject* Image);
void StretchDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                            TXFilterKernel* Kernel);
void BestFitDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                            TXFilterKernel* Kernel);
void FramedBestFitDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                                  TXFilterKernel* Kernel, const QColor& Color1,
                                  const QColor& Color2);
void CoverDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                          TXFilterKernel* Kernel);

void StretchDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                        TXFilterKernel* Kernel);
void BestFitDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                        TXFilterKernel* Kernel);
void FitWidthDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                         TXFilterKernel* Kernel);
void FitHeightDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                          TXFilterKernel* Kernel);

// Answers whether an entry was drawn (false for damaged or hostile icon data).
bool DrawIconData(QPainter& Canvas, const TXRect& Rect, TStream* Stream);
void DrawBevelFrame(QPainter& Canvas, const TXRect& Rect, const QColor& TopLeftColor,
                    const QColor& BottomRightColor);

void FitSize(int32_t SourceWidth, int32_t SourceHeight, int32_t MaxWidth, int32_t MaxHeight,
             int32_t& Width, int32_t& Height);
// Rounds half to even (the rounding of every size computed here).
int32_t RoundHalfEven(double Value);

const TXImageObject* PickImageBySize(const TXImageCollection* Collection, int32_t Size);
