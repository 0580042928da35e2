/*
 * Builds the controls and helpers that the pages share. ScaledRect scales each of its four values
 * separately. CreatePageLabel and CreatePageLogo make a control, set it up and place it at the
 * already scaled Rect. ShowPageLogo chooses resampling from the device size. Guarded catches
 * whatever its work throws and hands the message to ShowError, which swallows any failure of the
 * box itself.
 */
#include "ui/pages/pagelook.h"

#include <QFont>
#include <QWidget>
#include <exception>

#include "locale/msgbox.h"
#include "ui/controls/image.h"
#include "ui/controls/labels.h"
#include "ui/controls/scaling.h"

QRect ScaledRect(int Left, int Top, int Width, int Height) {
  return QRect(Scaled(Left), Scaled(Top), Scaled(Width), Scaled(Height));
}

QColor TextColor() {
  return QColor(0x26, 0x33, 0x3d);
}

TXEffectLabel* CreatePageLabel(QWidget* Parent, const QRect& Rect, int PixelHeight, bool Bold,
                               const QColor& Color) {
  auto* label = new TXEffectLabel(Parent);
  label->SetAutoSize(false);
  label->SetVerticalAutoSize(false);
  label->SetEllipsis(xepNone);
  label->SetTransparent(true);
  // The copied font gets its size in scaled pixels rather than in points, so the text grows along
  // with the scaled geometry.
  QFont font = AppFonts().DefaultFont;
  font.setPixelSize(Scaled(PixelHeight));
  font.setBold(Bold);
  label->setFont(font);
  label->SetFontColor(Color);
  label->setGeometry(Rect);
  return label;
}

void ShowPageLogo(TXImage* Image, TXImageObject* Logo) {
  if (!Image) return;
  // Where the device has exactly the picture's pixels, the plain draw keeps it sharp; anywhere
  // else the picture is resampled to the device size.
  const qreal ratio = Image->devicePixelRatioF();
  // The picture counts as exact only when it has as many pixels as the image has device pixels. A
  // 48 x 48 image at ratio 2 needs a 96 x 96 picture; at ratio 1.5 (72 device pixels) the same
  // picture is resampled. A null Logo is never exact.
  const bool exact = Logo && qRound(Image->width() * ratio) == Logo->Width &&
                     qRound(Image->height() * ratio) == Logo->Height;
  Image->SetResample(!exact);
  Image->SetImage(Logo);
}

TXImage* CreatePageLogo(QWidget* Parent, const QRect& Rect, TXImageObject* Logo) {
  auto* image = new TXImage(Parent);
  image->setGeometry(Rect);
  image->SetPosition(ipStretch);
  image->SetBevelStyle(bvNone);
  image->SetBgColor(Qt::transparent);
  ShowPageLogo(image, Logo);
  return image;
}

void ShowError(const std::string& Text) {
  try {
    MessageBox(Text.empty() ? std::string("An unexpected error occurred.") : Text, "",
               kIconError, TXCmdOK::StaticClass(), kTagOK);
  } catch (...) {
    // Nothing more can be shown; the program goes on.
  }
}

bool Guarded(const std::function<void()>& Work) {
  try {
    Work();
    return true;
  } catch (const std::exception& e) {
    ShowError(e.what());
  } catch (...) {
    // A non-standard exception carries no text, and the empty message makes ShowError fall back to
    // its generic one.
    ShowError("");
  }
  return false;
}
