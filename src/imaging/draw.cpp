/*
 * Draws pictures and image holders onto a QPainter: stretched, fitted, framed or covering a
 * rectangle. The holder functions convert a holder to a TXGraphic with ImageObjectToGraphic and
 * pass it to the graphic functions. The fitting functions fill the rectangle with the painter's
 * brush, work out a size with FitSize or a single proportion, centre it and end in
 * StretchDrawGraphic. That function chooses between icon decoding, the painter's own stretch,
 * resampling and smooth bitmap scaling. Icon data goes through DecodeIconForSize, so the entry
 * nearest the target size is used.
 */
#include "imaging/draw.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "imaging/icons.h"
#include "imaging/images.h"
#include "imaging/resample.h"

namespace {

void Fill(QPainter& canvas, const TXRect& rect) {
  // Uses the painter's current brush; an empty or inverted rectangle is skipped.
  if (rect.Width() > 0 && rect.Height() > 0) canvas.fillRect(rect.ToQRect(), canvas.brush());
}

bool Usable(const TXGraphic* graphic) {
  // Positive width and height also keep the proportional divisions in FitWidthDrawGraphic and
  // FitHeightDrawGraphic from dividing by zero.
  return graphic && !graphic->Empty() && graphic->Width() > 0 && graphic->Height() > 0;
}

// The painter's plain stretch draw.
void PlainStretch(QPainter& canvas, const QRect& target, const QImage& image) {
  canvas.drawImage(target, image);
}

}  // namespace

int32_t RoundHalfEven(double Value) {
  // nearbyint follows the current floating-point rounding mode; under the default mode ties go to
  // even, so 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int32_t>(std::nearbyint(Value));
}

void FitSize(int32_t SourceWidth, int32_t SourceHeight, int32_t MaxWidth, int32_t MaxHeight,
             int32_t& Width, int32_t& Height) {
  Width = SourceWidth;
  Height = SourceHeight;
  // A picture that already fits, or that has no positive size, keeps its own size.
  if (SourceWidth <= 0 || SourceHeight <= 0 || (MaxWidth >= SourceWidth && MaxHeight >= SourceHeight))
    return;
  Width = MaxWidth;
  Height = RoundHalfEven(static_cast<double>(MaxWidth) * SourceHeight / SourceWidth);
  // Example: 300x400 into 200x200. Width 200 gives height 266.67, rounded to 267, which is too
  // tall, so height becomes 200 and width round(300*200/400) = 150.
  if (Height > MaxHeight) {
    Height = MaxHeight;
    Width = RoundHalfEven(static_cast<double>(SourceWidth) * MaxHeight / SourceHeight);
  }
}

const TXImageObject* PickImageBySize(const TXImageCollection* Collection, int32_t Size) {
  if (!Collection || Collection->Count() == 0) return nullptr;
  const TXImageObject* current = Collection->Items(0)->Image();
  if (Size > 0)
    for (int i = 1; i < Collection->Count(); ++i) {
      const TXImageObject* candidate = Collection->Items(i)->Image();
      // Example with widths 256, 128, 48, 32 and Size 40: 128 replaces 256, 48 replaces 128, and
      // 32 is narrower than 40 and is skipped, giving 48. Once the current holder is no wider than
      // Size, nothing replaces it.
      if (Size < current->Width && candidate->Width >= Size) current = candidate;
    }
  return current;
}

void DrawBevelFrame(QPainter& Canvas, const TXRect& Rect, const QColor& TopLeftColor,
                    const QColor& BottomRightColor) {
  const int32_t w = Rect.Width(), h = Rect.Height();
  if (w <= 0 || h <= 0) return;
  // Lines drawn as pen moves that leave out their end point: the left column and the top row
  // but its last pixel in the first colour; the right column and the bottom row but its first
  // pixel in the second.
  Canvas.fillRect(QRect(Rect.Left, Rect.Top, 1, h), TopLeftColor);
  // A one-pixel-wide rectangle gets no rows, only the two columns, which then fall on the same
  // pixels.
  if (w > 1) Canvas.fillRect(QRect(Rect.Left, Rect.Top, w - 1, 1), TopLeftColor);
  Canvas.fillRect(QRect(Rect.Right - 1, Rect.Top, 1, h), BottomRightColor);
  if (w > 1) Canvas.fillRect(QRect(Rect.Left + 1, Rect.Bottom - 1, w - 1, 1), BottomRightColor);
}

bool DrawIconData(QPainter& Canvas, const TXRect& Rect, TStream* Stream) {
  if (!Stream) return false;
  auto whole = New<TMemoryStream>();
  // The whole stream is read into memory because the icon directory gives offsets into the
  // complete file.
  if (!whole->LoadFromStream(Stream)) return false;
  const std::string data = whole->ToString();
  QImage image;
  if (!DecodeIconForSize(data, Rect.Width(), Rect.Height(), image)) return false;
  // Decoding succeeded, so an empty target still counts as drawn.
  if (Rect.Width() <= 0 || Rect.Height() <= 0) return true;
  // save and restore keep the smooth-scaling hint from staying set on the caller's painter.
  Canvas.save();
  Canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
  Canvas.drawImage(Rect.ToQRect(), image);
  Canvas.restore();
  return true;
}

void StretchDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                        TXFilterKernel* Kernel) {
  // Negative sizes are clamped to zero, so an inverted rectangle draws nothing.
  const int32_t w = std::max(0, Rect.Width()), h = std::max(0, Rect.Height());
  if (!Usable(Graphic) || w == 0 || h == 0) return;
  const QRect target(Rect.Left, Rect.Top, w, h);
  // Icons are decoded again for the target size instead of stretching an already decoded picture,
  // so the kernel is not used for them.
  if (Graphic->ClassName == kIconClass && !Graphic->IconData.empty()) {
    QImage image;
    if (DecodeIconForSize(Graphic->IconData, w, h, image)) PlainStretch(Canvas, target, image);
    return;
  }
  // Without a kernel, or at the picture's own size, the painter's stretch draws it directly.
  if (!Kernel || (w == Graphic->Width() && h == Graphic->Height())) {
    PlainStretch(Canvas, target, Graphic->Image);
    return;
  }
  if (Graphic->Transparent()) {
    QImage resampled;
    // The resampled picture is drawn unscaled at Rect's top-left corner; nothing is drawn when
    // resampling fails.
    if (xFilters::ResamplePng(Graphic->Image, resampled, w, h, Kernel))
      Canvas.drawImage(QPoint(Rect.Left, Rect.Top), resampled);
    return;
  }
  if (Graphic->ClassName == kBitmapClass) {
    xFilters::DrawBitmapScaled(Graphic->Image, Canvas, TXRect(Rect.Left, Rect.Top, Rect.Left + w, Rect.Top + h));
    return;
  }
  // Any other picture goes through a 32-bit copy of its own size.
  xFilters::DrawBitmapScaled(Graphic->Image.convertToFormat(QImage::Format_ARGB32), Canvas,
                             TXRect(Rect.Left, Rect.Top, Rect.Left + w, Rect.Top + h));
}

void BestFitDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                        TXFilterKernel* Kernel) {
  // The fill comes first, so Rect is filled even when the graphic is unusable.
  Fill(Canvas, Rect);
  if (!Usable(Graphic)) return;
  int32_t w = 0, h = 0;
  FitSize(Graphic->Width(), Graphic->Height(), Rect.Width(), Rect.Height(), w, h);
  // Example: Rect 200x100 with a 400x100 picture fits to 200x50, so left stays at Rect.Left and
  // top is Rect.Top + 25.
  const int32_t left = Rect.Left + (Rect.Width() - w) / 2;
  const int32_t top = Rect.Top + (Rect.Height() - h) / 2;
  StretchDrawGraphic(Canvas, TXRect(left, top, left + w, top + h), Graphic, Kernel);
}

void FitWidthDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                         TXFilterKernel* Kernel) {
  Fill(Canvas, Rect);
  if (!Usable(Graphic)) return;
  const int32_t h =
      RoundHalfEven(static_cast<double>(Rect.Width()) * Graphic->Height() / Graphic->Width());
  // Height is clamped at zero for the centring. When h exceeds Rect's height, top moves above
  // Rect.Top, which is how CoverDrawImageObject reaches past Rect.
  const int32_t top = Rect.Top + (std::max(0, Rect.Height()) - h) / 2;
  StretchDrawGraphic(Canvas, TXRect(Rect.Left, top, Rect.Right, top + h), Graphic, Kernel);
}

void FitHeightDrawGraphic(QPainter& Canvas, const TXRect& Rect, const TXGraphic* Graphic,
                          TXFilterKernel* Kernel) {
  Fill(Canvas, Rect);
  if (!Usable(Graphic)) return;
  const int32_t w = RoundHalfEven(static_cast<double>(std::max(0, Rect.Height())) *
                                  Graphic->Width() / Graphic->Height());
  // When w exceeds Rect's width, left goes before Rect.Left and the picture reaches past both
  // sides.
  const int32_t left = Rect.Left + (Rect.Width() - w) / 2;
  StretchDrawGraphic(Canvas, TXRect(left, Rect.Top, left + w, Rect.Bottom), Graphic, Kernel);
}

void DrawImageObject(QPainter& Canvas, int32_t X, int32_t Y, const TXImageObject* Image) {
  if (!Image || !Image->Drawable()) return;
  if (Image->DataClass == kIconClass) {
    // Icons are drawn at the holder's stated size, through the entry chosen for that size.
    DrawIconData(Canvas, TXRect(X, Y, X + Image->Width, Y + Image->Height), Image->DataStream.get());
    return;
  }
  TXGraphic graphic;
  // Other pictures are drawn unscaled with their top-left corner at (X, Y).
  if (ImageObjectToGraphic(Image, graphic)) Canvas.drawImage(QPoint(X, Y), graphic.Image);
}

void StretchDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                            TXFilterKernel* Kernel) {
  if (!Image || !Image->Drawable()) return;
  if (Image->DataClass == kIconClass) {
    DrawIconData(Canvas, Rect, Image->DataStream.get());
    return;
  }
  TXGraphic graphic;
  if (!ImageObjectToGraphic(Image, graphic)) return;
  // Wide PNG pictures with a kernel skip StretchDrawGraphic and go straight to smooth bitmap
  // scaling; the kernel itself is not passed on.
  if (Image->DataClass == kPngClass && Image->Width > 64 && Kernel)
    xFilters::DrawBitmapScaled(graphic.Image, Canvas, Rect);
  else
    StretchDrawGraphic(Canvas, Rect, &graphic, Kernel);
}

void BestFitDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                            TXFilterKernel* Kernel) {
  TXGraphic graphic;
  // The conversion's result is not checked: BestFitDrawGraphic still fills Rect and then draws
  // only a graphic that passes Usable.
  ImageObjectToGraphic(Image, graphic);
  BestFitDrawGraphic(Canvas, Rect, &graphic, Kernel);
}

void FramedBestFitDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                                  TXFilterKernel* Kernel, const QColor& Color1,
                                  const QColor& Color2) {
  Fill(Canvas, Rect);
  if (!Image) return;
  int32_t w = 0, h = 0;
  // Two pixels are held back so the one-pixel frame around the fitted picture still lies inside
  // Rect.
  FitSize(Image->Width, Image->Height, Rect.Width() - 2, Rect.Height() - 2, w, h);
  const int32_t left = Rect.Left + (Rect.Width() - w) / 2;
  const int32_t top = Rect.Top + (Rect.Height() - h) / 2;
  // The frame is the picture rectangle grown by one pixel on every side, with Color2 top-left and
  // Color1 bottom-right; it is drawn even when the picture does not convert.
  DrawBevelFrame(Canvas, TXRect(left - 1, top - 1, left + w + 1, top + h + 1), Color2, Color1);
  TXGraphic graphic;
  if (ImageObjectToGraphic(Image, graphic))
    StretchDrawGraphic(Canvas, TXRect(left, top, left + w, top + h), &graphic, Kernel);
}

void CoverDrawImageObject(QPainter& Canvas, const TXRect& Rect, const TXImageObject* Image,
                          TXFilterKernel* Kernel) {
  Fill(Canvas, Rect);
  if (!Image || Image->Width == 0 || Image->Height == 0 || Rect.Width() < 1 || Rect.Height() < 1)
    return;
  TXGraphic graphic;
  if (!ImageObjectToGraphic(Image, graphic)) return;
  // Comparing proportions picks the side that makes the picture cover Rect. Example: Rect 200x100
  // (2.0) against a 100x100 picture (1.0) fits the width, giving height 200 and top Rect.Top - 50.
  if (static_cast<double>(Rect.Width()) / Rect.Height() >=
      static_cast<double>(Image->Width) / Image->Height)
    FitWidthDrawGraphic(Canvas, Rect, &graphic, Kernel);
  else
    FitHeightDrawGraphic(Canvas, Rect, &graphic, Kernel);
}
