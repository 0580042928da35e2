/*
 * Shows one image holder in a control. Each setter stores its property, calls AdjustSize when the
 * property affects the auto-sized bounds, and repaints. SetImageItem, SetImages and OnImageChanged
 * all end in SetImage, so they share the same resize and repaint path. paintEvent draws the
 * optional control bevel, shrinks the picture area inside it, clips to that area and hands the
 * holder to the drawing routine chosen by the position.
 */
#include "ui/controls/image.h"

#include <QPainter>

#include "imaging/draw.h"
#include "imaging/kernels.h"

X_CLASS_IMPL(TXImage);

TXImage::TXImage(QWidget* parent) : TXGraphicControl(parent) {
  bgColor_ = palette().color(QPalette::Button);  // clBtnFace
}

TXImage::~TXImage() = default;

void TXImage::SetImage(TXImageObject* Value) {
  image_ = Value;
  AdjustSize();
  update();
}

void TXImage::SetImageItem(TXImageItem* Item) {
  SetImage(Item ? Item->Image() : nullptr);
}

void TXImage::SetImages(const TXImageCollection* Collection) {
  if (!Collection || Collection->Count() == 0) {
    SetImage(nullptr);
    return;
  }
  // The collection is known to be non-empty here, and the pick depends on the current imageSize_,
  // so changing ImageSize later does not pick again by itself.
  SetImage(const_cast<TXImageObject*>(PickImageBySize(Collection, imageSize_)));
}

void TXImage::SetImageSize(int Size) {
  // An unchanged size returns early. A new size only re-fits the bounds, and AdjustSize does
  // nothing unless AutoSize is on and a holder is set.
  if (Size == imageSize_) return;
  imageSize_ = Size;
  AdjustSize();
}

void TXImage::SetPosition(TXImagePosition Value) {
  position_ = Value;
  update();
}

void TXImage::SetResample(bool Value) {
  resample_ = Value;
  update();
}

void TXImage::SetBevelStyle(TBevelCut Value) {
  bevelStyle_ = Value;
  AdjustSize();
  update();
}

void TXImage::SetImageBevelStyle(TBevelCut Value) {
  imageBevelStyle_ = Value;
  AdjustSize();
  update();
}

void TXImage::SetBgColor(const QColor& Value) {
  bgColor_ = Value;
  update();
}

void TXImage::SetAutoSize(bool Value) {
  autoSize_ = Value;
  AdjustSize();
}

void TXImage::SetBevelColors(const QColor& Shadow, const QColor& Highlight) {
  customBevel_ = true;
  shadow_ = Shadow;
  highlight_ = Highlight;
  update();
}

QColor TXImage::Shadow() const {
  return customBevel_ ? shadow_ : palette().color(QPalette::Dark);
}

QColor TXImage::Highlight() const {
  return customBevel_ ? highlight_ : palette().color(QPalette::Light);
}

void TXImage::AdjustSize() {
  if (!autoSize_ || !image_) return;
  // Each bevel takes one pixel on every side, so two per axis. For example, a 100x50 picture with
  // both bevels set becomes 104x54, and with only BevelStyle set it becomes 102x52.
  int allowance = (bevelStyle_ != bvNone ? 2 : 0) + (imageBevelStyle_ != bvNone ? 2 : 0);
  int w = image_->Width, h = image_->Height;
  // Only icon data is squared to ImageSize; a 48x48 icon with ImageSize 16 and no bevels sizes the
  // control to 16x16.
  if (imageSize_ > 0 && image_->DataClass == kIconClass) w = h = imageSize_;
  resize(w + allowance, h + allowance);
}

void TXImage::ObserveImage(IXObservable& Observable) {
  Observable.Subscribe(TXImageObjectChangedAspect::StaticClass(),
                       XHandler<&TXImage::OnImageChanged>(this));
}

void TXImage::StopObserving(IXObservable& Observable) {
  // Unsubscribing uses the same member handler bound to this control, which matches the
  // subscription made by ObserveImage.
  Observable.Unsubscribe(XHandler<&TXImage::OnImageChanged>(this));
}

void TXImage::OnImageChanged(IXNotification* Notification) {
  // Notifications of any other aspect class are ignored; a matching one replaces the shown holder,
  // which may be null.
  if (auto* a = AspectOf<TXImageObjectChangedAspect>(Notification)) SetImage(a->Data);
}

void TXImage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setBrush(bgColor_);
  p.setPen(Qt::NoPen);
  TXRect area(rect());
  if (bevelStyle_ != bvNone) {
    // Raised puts the highlight top-left and the shadow bottom-right; lowered does the reverse;
    // any other style gives shadow on both.
    QColor tl = bevelStyle_ == bvRaised ? Highlight() : Shadow();
    QColor br = bevelStyle_ == bvLowered ? Highlight() : Shadow();
    DrawBevelFrame(p, area, tl, br);
    area = TXRect(area.Left + 1, area.Top + 1, area.Right - 1, area.Bottom - 1);
  }
  // With no holder only the bevel is drawn, and the area inside it is left as it was.
  if (!image_) return;
  // Without Resample the drawing routines get a null kernel.
  TXFilterKernel* kernel = resample_ ? LanczosKernel() : nullptr;
  // Clipping keeps every placement, including the covering one, inside the bevel.
  p.setClipRect(area.ToQRect());
  switch (position_) {
    case ipDefault:
      DrawImageObject(p, area.Left, area.Top, image_);
      break;
    case ipBestFit:
      if (imageBevelStyle_ != bvNone) {
        QColor tl = bevelStyle_ == bvRaised ? Highlight() : Shadow();
        QColor br = bevelStyle_ == bvLowered ? Highlight() : Shadow();
        FramedBestFitDrawImageObject(p, area, image_, kernel, br, tl);
      } else {
        BestFitDrawImageObject(p, area, image_, kernel);
      }
      break;
    case ipCenter:
      CoverDrawImageObject(p, area, image_, kernel);
      break;
    default:
      StretchDrawImageObject(p, area, image_, kernel);
      break;
  }
}
