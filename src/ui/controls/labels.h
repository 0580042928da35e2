//===- ui/controls/labels.h - Graphic controls, labels and the effect label -*- C++ -*-===//
//
// TXGraphicControl  a skinned widget that publishes TXMovedAspect / TXSizeChangedAspect when its
//                   position / size changes, each followed by OnMoved / OnSizeChanged.
//                   ScaleToScreen scales its geometry by the display's horizontal dpi / 96.
// TXCustomLabel     a label that draws and measures all its text through one procedure
//                   (DoDrawText). Its text is always plain text: no markup is interpreted, and
//                   "&" is shown as it is unless ShowAccelChar is set.
//   Bounds (AdjustBounds, when AutoSize or VerticalAutoSize is set): the text is measured in the
//   client width (word-wrapped when WordWrap is set, tabs expanded; an empty text measures as
//   one space). VerticalAutoSize keeps left, top and width and takes the measured height;
//   AutoSize takes the measured width and height, and a right-aligned label keeps its right edge.
//   Ellipsis (when not xepNone and AutoSize is off): single-line text is shortened at its end,
//   its middle (path) or after the last whole word; word-wrapped text with end or word ellipsis
//   loses whole words from its end until it fits the client height, then shows "..." (a text
//   without a space or tab loses its last character instead, never part of one).
// TXEffectLabel     adds a shadow: when ShadowDistance is not 0 and the label is enabled, the text
//                   is drawn at (+d, +d) in ShadowColor, then in place in the font colour; its
//                   bounds grow by d each way.
// Assistive technology (Qt's accessibility interface) is told a label as static text named by
// its caption (or in the role set by SetAccessibleRole: a page's title is a heading, a working
// page's status a status bar), any other graphic control (a picture) as a graphic named by its
// accessible name. Every change of a label's caption is announced (a NameChanged event) when
// the caption is its name, so a screen reader that keeps what it read hears the new text.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QAccessible>
#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/controls/skin.h"

class TXGraphicControl : public QWidget, public TXSkinned {
  X_CLASS(TXGraphicControl, TXSkinned)
 public:
  explicit TXGraphicControl(QWidget* parent = nullptr);

  std::function<void(TXGraphicControl* Sender)> OnMoved;
  std::function<void(TXGraphicControl* Sender)> OnSizeChanged;

  QRect BoundsRect() const { return geometry(); }
  void SetBoundsRect(const QRect& Rect) { setGeometry(Rect); }
  // Parent, alignment (none: Qt::Alignment()), visible.
  void Dock(QWidget* Parent, Qt::Alignment Align = {});
  Qt::Alignment DockAlign() const { return dockAlign_; }
  // Scales position and size by the display's horizontal dpi against 96.
  void ScaleToScreen();

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Qt::Alignment dockAlign_;
};

enum TXEllipsis : uint8_t { xepNone, xepPathEllipsis, xepEndEllipsis, xepWordEllipsis };
X_ENUM(TXEllipsis, "xepNone", "xepPathEllipsis", "xepEndEllipsis", "xepWordEllipsis");

// The text without its last word: cut before the last space or tab; without one, without its
// last UTF-8 character (a whole code point).
std::string CutLastWord(const std::string& Text);

class TXCustomLabel : public TXGraphicControl {
  X_CLASS(TXCustomLabel, TXGraphicControl)
 public:
  explicit TXCustomLabel(QWidget* parent = nullptr);

  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value);
  Qt::Alignment Alignment() const { return alignment_; }
  void SetAlignment(Qt::Alignment Value);  // horizontal: left, right, centre
  Qt::Alignment Layout() const { return layout_; }
  void SetLayout(Qt::Alignment Value);  // vertical: top, centre, bottom
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool Value);
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool Value);
  bool VerticalAutoSize() const { return verticalAutoSize_; }
  void SetVerticalAutoSize(bool Value);
  TXEllipsis Ellipsis() const { return ellipsis_; }
  void SetEllipsis(TXEllipsis Value);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool Value);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool Value);
  QColor FontColor() const;
  void SetFontColor(const QColor& Value);
  QColor Color() const { return color_; }
  void SetColor(const QColor& Value);
  void SetFontSize(int PointSize, bool Bold);
  // The role assistive technology is told (QAccessible::StaticText unless set).
  QAccessible::Role AccessibleRole() const { return accessibleRole_; }
  void SetAccessibleRole(QAccessible::Role Role) { accessibleRole_ = Role; }

  // The text as it is drawn now (after ellipsis).
  QString DisplayText() const;
  // Recomputes the bounds (see the file comment).
  void AdjustBounds();

  std::function<void(TXCustomLabel* Sender)> OnClick;

 protected:
  // Draws (or, with Calc, measures into Rect) the text. Flags are Qt text flags.
  virtual void DoDrawText(QPainter* Painter, QRect& Rect, int Flags, bool Calc);
  // The text to draw and its flags for the client rectangle.
  QString FormatText(const QRect& Rect, int& Flags) const;
  void DrawPlain(QPainter* Painter, const QRect& Rect, int Flags, const QString& Text,
                 const QColor& Color);
  int TextFlags() const;
  virtual QSize BoundsGrowth() const { return QSize(0, 0); }
  // The skin's style changed: measure and draw again.
  void SkinChanged() override;

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QSize sizeHint() const override;

 private:
  std::string caption_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  Qt::Alignment layout_ = Qt::AlignTop;
  bool wordWrap_ = false;
  bool autoSize_ = true;
  bool verticalAutoSize_ = false;
  TXEllipsis ellipsis_ = xepNone;
  bool showAccelChar_ = false;
  bool transparent_ = true;
  QColor color_;
  bool adjusting_ = false;
  QAccessible::Role accessibleRole_ = QAccessible::StaticText;
};

class TXLabel : public TXCustomLabel {
  X_CLASS(TXLabel, TXCustomLabel)
 public:
  using TXCustomLabel::TXCustomLabel;
};

class TXEffectLabel : public TXLabel {
  X_CLASS(TXEffectLabel, TXLabel)
 public:
  using TXLabel::TXLabel;
  QColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(const QColor& Value);
  int ShadowDistance() const { return shadowDistance_; }
  void SetShadowDistance(int Value);

 protected:
  void DoDrawText(QPainter* Painter, QRect& Rect, int Flags, bool Calc) override;
  QSize BoundsGrowth() const override { return {shadowDistance_, shadowDistance_}; }

 private:
  QColor shadowColor_ = Qt::gray;
  int shadowDistance_ = 0;
};
