/*
 * Runs one fuzz input through the image holder, the resampler and the drawing helpers, and answers
 * an empty text or the first broken expectation. The first byte picks the picture class and the
 * target size, and the rest is loaded into a TXImageObject. A failed load must leave the holder
 * blank. A successful load must keep its bytes, stay within the size caps and decode again to the
 * same size; it is then resampled and drawn several ways onto a 24 by 24 canvas, and an icon also
 * has each directory entry decoded on its own.
 */
#include "image_entry.h"

#include <QPainter>

#include <string_view>
#include <vector>

#include "imaging/draw.h"
#include "imaging/icons.h"
#include "imaging/images.h"
#include "imaging/kernels.h"
#include "imaging/passes.h"
#include "imaging/resample.h"

std::string FuzzImageInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  static const char* const kClasses[] = {kPngClass, kIconClass, kBitmapClass, kJpegClass};
  const char* cls = kClasses[data[0] & 3];
  // Three bits times 3 plus 1 give 1, 4, …, 22; e.g. data[0] = 0x1C gives (0x1C >> 2) & 7 = 7, so
  // w = 22, which still fits the 24-pixel canvas at the offsets of 1 and 2 used below.
  const int w = 1 + ((data[0] >> 2) & 7) * 3;    // 1 .. 22
  const int h = 1 + ((data[0] >> 5) & 7) * 3;    // 1 .. 22
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // The level follows the input's length, so inputs of different lengths reach each of the three
  // levels.
  xpasses::SetLevel(static_cast<xpasses::TLevel>(size % 3));  // every version of the passes

  auto holder = New<TXImageObject>();
  if (!holder->LoadFromBytes(cls, bytes)) {
    // A failed load must reset the class, the sizes and the data alike, so no field is left over
    // from the attempt.
    if (!holder->IsEmpty() || !holder->DataClass.empty() || holder->Width || holder->Height)
      return "a holder that failed to load is not empty";
    return {};
  }
  // The product is taken in 64 bits so that two large sides cannot overflow int before the pixel
  // cap is compared.
  if (holder->Width <= 0 || holder->Height <= 0 || holder->Width > kMaxImageSide ||
      holder->Height > kMaxImageSide || int64_t{holder->Width} * holder->Height > kMaxImagePixels)
    return "a loaded holder has a size outside the caps";
  if (holder->Bytes() != bytes) return "the holder does not keep the bytes it loaded";

  TXGraphic graphic;
  if (!ImageObjectToGraphic(holder.get(), graphic)) return "a loaded holder does not decode again";
  if (graphic.Width() != holder->Width || graphic.Height() != holder->Height)
    return "the decoded picture's size differs from the holder's";

  QImage target;
  if (!xFilters::ResamplePng(graphic.Image, target, w, h, LanczosKernel()) || target.width() != w ||
      target.height() != h || target.format() != QImage::Format_ARGB32)
    return "resampling did not make a target of the asked size";

  QImage canvas(24, 24, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  // The cover call swaps w and h in its rectangle so both orientations are tried, and the plain
  // draw at -3, -3 lies partly off the canvas.
  StretchDrawImageObject(painter, TXRect(1, 1, 1 + w, 1 + h), holder.get(), LanczosKernel());
  BestFitDrawImageObject(painter, TXRect(0, 0, w, h), holder.get(), LanczosKernel());
  CoverDrawImageObject(painter, TXRect(2, 2, 2 + h, 2 + w), holder.get(), LanczosKernel());
  FramedBestFitDrawImageObject(painter, TXRect(0, 0, 24, 24), holder.get(), nullptr, Qt::black,
                               Qt::gray);
  DrawImageObject(painter, -3, -3, holder.get());
  painter.end();

  if (std::string_view(cls) == kIconClass) {
    std::vector<TXIconEntry> entries;
    if (!ReadIconDirectory(bytes, entries)) return "a loaded icon has no directory";
    for (const TXIconEntry& e : entries) {
      QImage image;
      if (DecodeIconEntry(bytes, e, image) &&
          (image.width() != (e.Width ? e.Width : 256) || image.height() != (e.Height ? e.Height : 256)))
        return "an icon entry decoded to a size other than its own";
    }
  }
  return {};
}
