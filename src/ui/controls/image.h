//===- ui/controls/image.h - The image control -*- C++ -*-===//
//
// TXImage shows an image holder (not owned) placed by Position:
//   ipDefault   at its own size at the top-left corner;
//   ipBestFit   on BgColor, centred, as large as fits without enlarging; with ImageBevelStyle a
//               one-pixel frame around it (lowered: shadow top-left, highlight bottom-right;
//               raised: the reverse; otherwise shadow all round);
//   ipCenter    on BgColor, covering the whole area keeping its proportions, centred, clipped;
//   any other   stretched to the area. Resample draws with the shared Lanczos kernel: PNG
//               pictures wider than 64 pixels through the system's smooth scaling, other
//               pictures resampled; icons pick their entry for the size.
// BevelStyle frames the control (one pixel; the picture area shrinks by one pixel each side).
// SetImages picks the smallest picture not smaller than ImageSize (items large to small; the
// first with ImageSize 0). With AutoSize the control takes the picture's size (an icon: ImageSize
// square when set) plus 2 for BevelStyle and 2 for ImageBevelStyle. ObserveImage makes a
// TXImageObjectChangedAspect on an observable show the changed holder. An empty holder draws
// nothing.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QColor>

#include "imaging/images.h"
#include "ui/controls/controls.h"
#include "ui/controls/labels.h"

enum TXImagePosition : uint8_t {
  ipDefault, ipCustom, ipBestFit, ipStretch, ipFitWidth, ipFitHeight, ipCenter, ipTile,
  ipColorOnly, ipDownScaledBestFit, ipDownScaledCenter
};
X_ENUM(TXImagePosition, "ipDefault", "ipCustom", "ipBestFit", "ipStretch", "ipFitWidth",
       "ipFitHeight", "ipCenter", "ipTile", "ipColorOnly", "ipDownScaledBestFit",
       "ipDownScaledCenter");

class TXImage : public TXGraphicControl {
  X_CLASS(TXImage, TXGraphicControl)
 public:
  explicit TXImage(QWidget* parent = nullptr);
  ~TXImage() override;

  TXImageObject* Image() const { return image_; }
  void SetImage(TXImageObject* Value);
  void SetImageItem(TXImageItem* Item);
  void SetImages(const TXImageCollection* Collection);
  int ImageSize() const { return imageSize_; }
  void SetImageSize(int Size);

  TXImagePosition Position() const { return position_; }
  void SetPosition(TXImagePosition Value);
  bool Resample() const { return resample_; }
  void SetResample(bool Value);
  TBevelCut BevelStyle() const { return bevelStyle_; }
  void SetBevelStyle(TBevelCut Value);
  TBevelCut ImageBevelStyle() const { return imageBevelStyle_; }
  void SetImageBevelStyle(TBevelCut Value);
  QColor BgColor() const { return bgColor_; }
  void SetBgColor(const QColor& Value);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  // Bevel colours of our own; without them the style's button shadow and highlight.
  void SetBevelColors(const QColor& Shadow, const QColor& Highlight);

  // Shows the holder that a TXImageObjectChangedAspect on Observable carries.
  void ObserveImage(IXObservable& Observable);
  void StopObserving(IXObservable& Observable);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void AdjustSize();
  void OnImageChanged(IXNotification* Notification);
  QColor Shadow() const;
  QColor Highlight() const;

  TXImageObject* image_ = nullptr;
  int imageSize_ = 0;
  TXImagePosition position_ = ipDefault;
  bool resample_ = false;
  TBevelCut bevelStyle_ = bvNone;
  TBevelCut imageBevelStyle_ = bvNone;
  QColor bgColor_;
  bool autoSize_ = false;
  bool customBevel_ = false;
  QColor shadow_, highlight_;
};
