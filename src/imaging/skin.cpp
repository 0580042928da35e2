/*
 * Draws the four message symbols as flat vector shapes and fills the skin module's image boxes.
 * Init makes the five boxes, and DataModuleCreate fills the application box and then each symbol
 * box. For each symbol, the 64-pixel drawing is stored as PNG and read back into a graphic. The
 * 48, 32 and 16 pixel items are then resampled from that decoded picture with one Lanczos kernel.
 */
#include "imaging/skin.h"

#include <QPainter>
#include <QPainterPath>

#include "imaging/icons.h"
#include "imaging/kernels.h"
#include "imaging/resample.h"

X_CLASS_IMPL(TxskWinData);

namespace {

// The sizes resampled from the 64-pixel drawing, in the order their items are added after "64".
constexpr int kSymbolSizes[] = {48, 32, 16};

// Strokes thick enough to stay readable at 16 pixels (a quarter of the drawing's size).
void DrawMark(QPainter& p, const QPainterPath& path, const QColor& color, qreal width) {
  QPen pen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.strokePath(path, pen);
}

void DrawDot(QPainter& p, QPointF centre, qreal radius, const QColor& color) {
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(centre, radius, radius);
}

}  // namespace

QImage DrawMessageSymbol(TXMessageSymbol Symbol, int Size) {
  QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing, true);
  // Shapes are laid out on a 64-unit grid and the scale maps it onto Size, so at Size 32 a pen of
  // 10 units is 5 pixels wide.
  p.scale(Size / 64.0, Size / 64.0);
  const QColor white(255, 255, 255);
  switch (Symbol) {
    case TXMessageSymbol::msInfo: {
      DrawDot(p, {32, 32}, 30, QColor(0x2f, 0x6f, 0xc8));
      DrawDot(p, {32, 18.5}, 5.5, white);
      QPainterPath stem;
      stem.moveTo(32, 30);
      stem.lineTo(32, 47);
      DrawMark(p, stem, white, 10);
      break;
    }
    case TXMessageSymbol::msQuestion: {
      DrawDot(p, {32, 32}, 30, QColor(0x2a, 0x8c, 0x82));
      QPainterPath hook;
      hook.moveTo(23, 24);
      hook.cubicTo(23, 12, 41, 12, 41, 23);
      hook.cubicTo(41, 30, 32, 30, 32, 38);
      DrawMark(p, hook, white, 8);
      DrawDot(p, {32, 49}, 5, white);
      break;
    }
    case TXMessageSymbol::msError: {
      DrawDot(p, {32, 32}, 30, QColor(0xc8, 0x3c, 0x3c));
      QPainterPath cross;
      cross.moveTo(22, 22);
      cross.lineTo(42, 42);
      cross.moveTo(42, 22);
      cross.lineTo(22, 42);
      DrawMark(p, cross, white, 9);
      break;
    }
    case TXMessageSymbol::msWarning: {
      QPainterPath triangle;
      triangle.moveTo(32, 7);
      triangle.lineTo(59, 56);
      triangle.lineTo(5, 56);
      triangle.closeSubpath();
      const QColor amber(0xf0, 0xb4, 0x29);
      // Stroking the outline with a round-joined pen of the fill colour rounds the triangle's
      // corners and grows the shape by 3 units around its edge, half the pen width.
      p.setPen(QPen(amber, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(amber);
      p.drawPath(triangle);
      const QColor dark(0x3a, 0x33, 0x28);
      QPainterPath stem;
      stem.moveTo(32, 23);
      stem.lineTo(32, 39);
      DrawMark(p, stem, dark, 8);
      DrawDot(p, {32, 49}, 4.5, dark);
      break;
    }
  }
  // Ends the painting before the image is converted, so the converted copy holds every shape; the
  // result is ARGB32 with straight alpha.
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

void TxskWinData::Init() {
  inherited::Init();
  auto make = [this](const char* name) {
    auto* box = CreateInstance<TXImagesBox>(this);
    box->Name = name;
    return box;
  };
  InfoImages = make("InfoImages");
  QuestionImages = make("QuestionImages");
  ErrorImages = make("ErrorImages");
  WarningImages = make("WarningImages");
  AppImages = make("AppImages");
}

TXImagesBox* TxskWinData::SymbolBox(TXMessageSymbol Symbol) const {
  switch (Symbol) {
    case TXMessageSymbol::msInfo: return InfoImages;
    case TXMessageSymbol::msQuestion: return QuestionImages;
    case TXMessageSymbol::msError: return ErrorImages;
    case TXMessageSymbol::msWarning: return WarningImages;
  }
  // Reached only for a value outside the four enumerators; CreateSymbols passes just those four.
  return nullptr;
}

void TxskWinData::DataModuleCreate(const TXImageObject* AppIcon) {
  CreateAppImages(AppIcon);
  CreateSymbols();
}

void TxskWinData::CreateAppImages(const TXImageObject* AppIcon) {
  TXImageCollection* app = AppImages->Images.get();
  // Cleared first, so a null or undrawable AppIcon leaves the box empty and a repeated call adds
  // no duplicate items.
  app->Clear();
  if (AppIcon && AppIcon->Drawable()) {
    TXImageItem* item = app->Add();
    item->Name = "Application";
    item->Image()->AssignFrom(const_cast<TXImageObject*>(AppIcon));
    TXGraphic graphic;
    if (ImageObjectToGraphic(AppIcon, graphic)) {
      // An icon of one entry is chosen whatever the size, and its file is already the icon of
      // that entry: it serves as it is, with no decoding or encoding again.
      std::vector<TXIconEntry> entries;
      const bool single = graphic.ClassName == kIconClass &&
                          ReadIconDirectory(graphic.IconData, entries) && entries.size() == 1;
      for (int size : {16, 48}) {
        QImage image;
        if (single)
          image = graphic.Image;
        else if (graphic.ClassName == kIconClass)
          DecodeIconForSize(graphic.IconData, size, size, image);
        else
          image = graphic.Image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        TXGraphic icon;
        icon.ClassName = kIconClass;
        icon.Image = image;
        if (single) icon.IconData = graphic.IconData;
        TXImageItem* sized = app->Add();
        sized->Name = size == 16 ? "Application16" : "Application48";
        // Each sized item is added before its image is known and removed again when decoding gave
        // nothing or the assignment failed, so "Application16" or "Application48" can be absent
        // while "Application" stays.
        if (image.isNull() || !sized->Image()->AssignGraphic(icon)) app->Delete(sized->Index());
      }
    }
  }

}

void TxskWinData::CreateSymbols() {
  // One kernel for all four symbols: weight maps are keyed by the pair of sizes and the kernel's
  // class and size, so the three maps for 64 to 48, 32 and 16 are built for the first symbol and
  // come from the cache for the other three.
  auto kernel = New<TXLanczosKernel>();
  for (TXMessageSymbol symbol : {TXMessageSymbol::msInfo, TXMessageSymbol::msQuestion,
                                 TXMessageSymbol::msError, TXMessageSymbol::msWarning}) {
    TXImageCollection* images = SymbolBox(symbol)->Images.get();
    images->Clear();
    TXImageItem* first = images->Add();
    first->Name = "64";
    first->Image()->AssignPng(DrawMessageSymbol(symbol, 64));
    TXGraphic source;
    // The 64-pixel item is read back from its stored PNG, so the smaller sizes are resampled from
    // those very bytes; when reading fails, each smaller item keeps only its width and height.
    const bool decoded = ImageObjectToGraphic(first->Image(), source);
    for (int size : kSymbolSizes) {
      TXImageItem* item = images->Add();
      item->Name = std::to_string(size);
      QImage png;
      if (decoded && xFilters::ResamplePng(source.Image, png, size, size, kernel.get()))
        item->Image()->AssignPng(png);
      else
        item->Image()->Width = item->Image()->Height = size;
    }
  }
}
