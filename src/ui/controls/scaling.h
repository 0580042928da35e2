//===- ui/controls/scaling.h - Layout units, screen metrics and the application fonts -*- C++ -*-===//
//
// Every layout distance of the windows is written in device-independent pixels (96 per inch)
// and converted by one rule:
//   Scaled(n) = n x dpi / 96, halves rounded away from zero,
// where dpi is the primary display's vertical logical dpi (platform/display.h). The windowing
// layer feeds that display from Qt (InstallQtDisplayProvider): the screen's logical dpi, which
// already has Qt's own device-pixel scaling divided out, so a distance is never scaled twice.
// ScaleToScreen-style conversions of whole controls use the horizontal dpi (ScaledX).
//
// The application font set: DefaultFont (the system message font: the application font) and
// CaptionFont (the system caption font), read by InitAppFonts from Qt at start-up; the default
// font until then. Tests pin both with SetAppFonts.
//
// Threads: main thread (fonts); Scaled may be called from any thread.
//===----------------------------------------------------------------------===//
#pragma once

#include <QFont>
#include <cstdint>

// n x dpi / 96 with halves away from zero.
int32_t MulDiv96(int32_t n, int32_t dpi);
// n device-independent pixels at the display's vertical dpi.
int32_t Scaled(int32_t n);
// The same at the horizontal dpi.
int32_t ScaledX(int32_t n);
// The display's logical dpi (vertical / horizontal).
int32_t ScreenDpi();
int32_t ScreenDpiX();
// The display's size in pixels; 1024 x 768 when no display is known.
int32_t ScreenWidth();
int32_t ScreenHeight();

// The width of one caption button of a window frame. The window manager has no query for it,
// so this is the fallback of 16 pixels.
int32_t CaptionButtonWidth();

// Installs a display provider that answers the primary QScreen's size and logical dpi (called
// once the QApplication exists; safe to call again).
void InstallQtDisplayProvider();

struct TXAppFonts {
  QFont DefaultFont;
  QFont CaptionFont;
};
// Reads the fonts from Qt (application font, title-bar font).
void InitAppFonts();
void SetAppFonts(const QFont& DefaultFont, const QFont& CaptionFont);
const TXAppFonts& AppFonts();
