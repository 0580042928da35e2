/*
 * Converts device-independent distances to pixels from the dpi the platform display reports. When
 * the display reports zero or less, it falls back to the platform default dpi or to 1024 x 768.
 * The Qt display provider takes a snapshot of the primary screen and takes a new one when its dpi
 * changes. The font set is kept in one slot that is filled on first use.
 */
#include "ui/controls/scaling.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <optional>

#include "platform/display.h"

int32_t MulDiv96(int32_t n, int32_t dpi) {
  int64_t p = static_cast<int64_t>(n) * dpi;
  int64_t q = p / 96, r = p % 96;
  // Rounds the remainder half away from zero: 1 at 144 dpi gives 144 / 96 = 1 remainder 48, and 2
  // x 48 >= 96 lifts it to 2; -1 gives -2.
  if (2 * (r < 0 ? -r : r) >= 96) q += p < 0 ? -1 : 1;
  return static_cast<int32_t>(q);
}

int32_t ScreenDpi() {
  int32_t dpi = platform::PrimaryDisplay().DpiY;
  return dpi > 0 ? dpi : platform::kDefaultDpi;
}

int32_t ScreenDpiX() {
  int32_t dpi = platform::PrimaryDisplay().DpiX;
  return dpi > 0 ? dpi : platform::kDefaultDpi;
}

int32_t Scaled(int32_t n) {
  return MulDiv96(n, ScreenDpi());
}

int32_t ScaledX(int32_t n) {
  return MulDiv96(n, ScreenDpiX());
}

int32_t ScreenWidth() {
  int32_t w = platform::PrimaryDisplay().Width;
  return w > 0 ? w : 1024;
}

int32_t ScreenHeight() {
  int32_t h = platform::PrimaryDisplay().Height;
  return h > 0 ? h : 768;
}

int32_t CaptionButtonWidth() {
  return 16;
}

void InstallQtDisplayProvider() {
  // Qt's screen objects belong to the GUI thread, so the provider answers what that thread read;
  // the screen's changes re-read it there.
  static QMetaObject::Connection connection;
  auto read = [] {
    platform::TDisplayInfo info;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect g = screen->geometry();
      info.Width = g.width();
      info.Height = g.height();
      info.DpiX = qRound(screen->logicalDotsPerInchX());
      info.DpiY = qRound(screen->logicalDotsPerInchY());
    }
    return info;
  };
  platform::TDisplayInfo info = read();
  // The provider returns a copied snapshot, so a caller on another thread reads no QScreen.
  platform::SetDisplayProvider([info] { return info; });
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    // Dropping the previous connection keeps a second install from leaving two handlers.
    QObject::disconnect(connection);
    connection = QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, [read] {
      platform::TDisplayInfo now = read();
      platform::SetDisplayProvider([now] { return now; });
    });
  }
}

namespace {
std::optional<TXAppFonts>& FontSlot() {
  static std::optional<TXAppFonts> fonts;
  return fonts;
}
}  // namespace

void InitAppFonts() {
  TXAppFonts f;
  f.DefaultFont = QGuiApplication::font();
  f.CaptionFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  FontSlot() = f;
}

void SetAppFonts(const QFont& DefaultFont, const QFont& CaptionFont) {
  FontSlot() = TXAppFonts{DefaultFont, CaptionFont};
}

const TXAppFonts& AppFonts() {
  // Reading before InitAppFonts or SetAppFonts fills the slot from Qt on first use.
  if (!FontSlot()) InitAppFonts();
  return *FontSlot();
}
