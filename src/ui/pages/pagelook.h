//===- ui/pages/pagelook.h - The look the setup's pages share, and the slot guard -*- C++ -*-===//
//
// The Welcome, Finish and working pages show the product's logo and title at the same place
// over the main window's background; the helpers here make those controls, with every
// distance in device-independent pixels (Scaled) and fonts given by their pixel height (a
// height of 21 is the title's 16 points at 96 dpi).
//
//   CreatePageLabel   a TXEffectLabel at Rect: no auto size, no ellipsis, transparent, the
//                     application's font family at PixelHeight, bold or not, in Color.
//   CreatePageLogo    a TXImage at Rect showing Logo stretched: resampled where the picture
//                     must shrink on the device, drawn pixel for pixel where the device has the
//                     picture's own size (the 96-pixel logo at a scale factor of 2).
//   TextColor         the dark text colour of the pages (the background is light).
//
// Guarded: runs a slot's or event handler's work; an exception does not leave it but is shown
// with the message dialog (MessageBox, error icon, OK). Exceptions never cross into Qt.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QColor>
#include <QRect>
#include <functional>
#include <string>

class QWidget;
class TXEffectLabel;
class TXImage;
class TXImageObject;

TXEffectLabel* CreatePageLabel(QWidget* Parent, const QRect& Rect, int PixelHeight, bool Bold,
                               const QColor& Color);
TXImage* CreatePageLogo(QWidget* Parent, const QRect& Rect, TXImageObject* Logo);
// Shows Logo in Image with the resampling rule above.
void ShowPageLogo(TXImage* Image, TXImageObject* Logo);
// Rect in device-independent pixels, scaled.
QRect ScaledRect(int Left, int Top, int Width, int Height);

QColor TextColor();

// See the file comment. Answers false when the work raised.
bool Guarded(const std::function<void()>& Work);
// Shows an exception's message (or a generic one) in an error box.
void ShowError(const std::string& Text);
