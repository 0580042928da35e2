//===- imaging/skin.h - The skin's data module: message symbols and application images -*- C++ -*-===//
//
// TxskWinData (a component, the skin's data module) owns five image boxes: InfoImages,
// QuestionImages, ErrorImages, WarningImages (each "64", "48", "32", "16" in this order, PNG)
// and AppImages ("Application", "Application16", "Application48" when an application icon is
// given, else empty). Create() draws the four 64-pixel symbols with QPainter (flat shapes, no
// text, so no font is needed), then resamples each with a fresh Lanczos kernel (Size 3) into the
// 48, 32 and 16 pixel items, each from the 64-pixel picture.
// DrawMessageSymbol draws one 64-pixel symbol (exposed for tests and for ximage-style checks).
//
// Threads: main thread only (the resampler's cache). Ownership: the module owns its boxes; the
// application icon is copied. Failure: a symbol that cannot be made leaves its smaller items empty.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>

#include "framework/component.h"
#include "imaging/images.h"

enum class TXMessageSymbol { msInfo, msQuestion, msError, msWarning };

// A 64 x 64 (or Size x Size) ARGB32 picture of a message symbol.
QImage DrawMessageSymbol(TXMessageSymbol Symbol, int Size = 64);

class TxskWinData : public TComponent {
  X_CLASS(TxskWinData, TComponent)
 public:
  explicit TxskWinData(TComponent* owner = nullptr) : TComponent(owner) {}

  TXImagesBox* InfoImages = nullptr;  // owned as components
  TXImagesBox* QuestionImages = nullptr;
  TXImagesBox* ErrorImages = nullptr;
  TXImagesBox* WarningImages = nullptr;
  TXImagesBox* AppImages = nullptr;

  void Init() override;
  // Fills the boxes. AppIcon (an icon holder, may be nullptr) becomes "Application", and its
  // entries at 16 and 48 pixels "Application16" and "Application48" when they decode.
  void DataModuleCreate(const TXImageObject* AppIcon = nullptr);
  // Its two halves: the application's images, and the four symbols (drawn, then resampled).
  void CreateAppImages(const TXImageObject* AppIcon);
  void CreateSymbols();
  // The box of a symbol.
  TXImagesBox* SymbolBox(TXMessageSymbol Symbol) const;
};
