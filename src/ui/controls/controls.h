//===- ui/controls/controls.h - Skinned buttons, panels and combo boxes -*- C++ -*-===//
//
// TXCustomButton / TXButton  a push button with a skin; after it has lost the focus it notifies
//                   TXFocusChangedAspect. Tag carries the dialog result of a button row. Its
//                   caption is plain text ("&" marks no accelerator).
// TXCustomPanel / TXPanel    a panel drawn in layers: the outer bevel (BevelWidth, highlight
//                   top-left and shadow bottom-right, reversed when lowered), the border
//                   (BorderWidth in the fill colour, or only room when the parent's background
//                   shows through), the inner bevel, the fill, then the caption (single line,
//                   Alignment and VerticalAlignment, plain text) when ShowCaption is set.
// TXCustomComboBox / TXComboBox  a drop-down list whose items are |font height| + Scaled(6)
//                   high; its texts are plain text.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QWidget>
#include <string>

#include "ui/controls/skin.h"

class TXCustomButton : public QPushButton, public TXSkinned {
  X_CLASS(TXCustomButton, TXSkinned)
 public:
  explicit TXCustomButton(QWidget* parent = nullptr);
  int32_t Tag = 0;
  void SetCaption(const std::string& Caption);
  std::string Caption() const { return caption_; }

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  std::string caption_;
};

class TXButton : public TXCustomButton {
  X_CLASS(TXButton, TXCustomButton)
 public:
  using TXCustomButton::TXCustomButton;
};

enum TBevelCut : uint8_t { bvNone, bvLowered, bvRaised, bvSpace };
X_ENUM(TBevelCut, "bvNone", "bvLowered", "bvRaised", "bvSpace");

class TXCustomPanel : public QWidget, public TXSkinned {
  X_CLASS(TXCustomPanel, TXSkinned)
 public:
  explicit TXCustomPanel(QWidget* parent = nullptr);

  TBevelCut BevelOuter = bvRaised;
  TBevelCut BevelInner = bvNone;
  int BevelWidth = 1;
  int BorderWidth = 0;
  bool ShowCaption = true;
  bool ParentBackground = false;  // the parent's background shows through (no fill)
  Qt::Alignment Alignment = Qt::AlignHCenter;
  Qt::Alignment VerticalAlignment = Qt::AlignVCenter;
  QColor Color() const;
  void SetColor(const QColor& Value);
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& Value);
  // The room inside bevels and border.
  QRect InnerRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void SkinChanged() override { update(); }

 private:
  std::string caption_;
};

class TXPanel : public TXCustomPanel {
  X_CLASS(TXPanel, TXCustomPanel)
 public:
  using TXCustomPanel::TXCustomPanel;
};

// Draws a frame of Width pixels inside Rect, TopLeft colour on the top and left edges,
// BottomRight on the others; Rect shrinks by Width.
void Frame3D(QPainter& Painter, QRect& Rect, const QColor& TopLeft, const QColor& BottomRight,
             int Width);

// The margin (0 or 1 pixel) a framed scroll area (text view, list, tree) keeps round its inner
// area so that its frame's lines show: at a fractional scale (1.25, 1.5) the inner area, rounded
// out to whole device pixels, covered them; at a whole scale there is none.
int FrameLineMargin(const QWidget* View);

// A framed scroll area of Qt's (QTextEdit, QListWidget, ...) that keeps its frame's lines at
// every scale (FrameLineMargin, applied whenever it is shown).
template <class TView>
class TXFramedView : public TView {
 public:
  using TView::TView;

 protected:
  void showEvent(QShowEvent* event) override {
    const int m = FrameLineMargin(this);
    this->setViewportMargins(m, m, m, m);
    TView::showEvent(event);
  }
};

// The frame of a list or a tree, drawn by a box of its own round the view: the view (without a
// frame of its own) sits inside, a pixel clear of the box's lines on every side, on the same
// ground. The lines are drawn as filled one-pixel bands, which keep at least one device pixel
// at any scale: at a fractional scale (1.25, 1.5) the style's frame lines fell between device
// pixels or under the view's inner area and did not show.
class TXViewFrame : public QFrame {
 public:
  // Takes View as its child.
  TXViewFrame(QAbstractScrollArea* View, QWidget* Parent);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QAbstractScrollArea* view_;
};

class TXCustomComboBox : public QComboBox, public TXSkinned {
  X_CLASS(TXCustomComboBox, TXSkinned)
 public:
  explicit TXCustomComboBox(QWidget* parent = nullptr);
  // |font height| + Scaled(6).
  int ItemHeight() const;
  void AddItem(const std::string& Text);

 protected:
  void changeEvent(QEvent* event) override;
};

class TXComboBox : public TXCustomComboBox {
  X_CLASS(TXComboBox, TXCustomComboBox)
 public:
  using TXCustomComboBox::TXCustomComboBox;
};
