/*
 * Implements the skinned button, panel and combo-box controls and the frame for list views. A
 * panel paints itself in layers with Frame3D, and each layer shrinks the same rectangle. A combo
 * box gives every row ItemHeight through its delegate and lays the rows out again when the font
 * changes. FrameLineMargin and TXViewFrame keep frame lines visible at fractional display scales.
 */
#include "ui/controls/controls.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontInfo>
#include <QPainter>
#include <QResizeEvent>
#include <QStyledItemDelegate>
#include <cmath>

#include "ui/controls/accessible.h"
#include "ui/controls/scaling.h"

X_CLASS_IMPL(TXCustomButton);
X_CLASS_IMPL(TXButton);
X_CLASS_IMPL(TXCustomPanel);
X_CLASS_IMPL(TXPanel);
X_CLASS_IMPL(TXCustomComboBox);
X_CLASS_IMPL(TXComboBox);

// ---------------------------------------------------------------------------------------------
// Buttons.

TXCustomButton::TXCustomButton(QWidget* parent) : QPushButton(parent) {
  // A focused button inside a dialog does not become the default button.
  setAutoDefault(false);
}

void TXCustomButton::SetCaption(const std::string& Caption) {
  caption_ = Caption;
  // QPushButton reads "&" as an accelerator mark; doubled it is shown as it is.
  setText(QString::fromStdString(Caption).replace('&', QStringLiteral("&&")));
}

void TXCustomButton::focusOutEvent(QFocusEvent* event) {
  QPushButton::focusOutEvent(event);
  Publish<TXFocusChangedAspect>();
}

// ---------------------------------------------------------------------------------------------
// Panels.

void Frame3D(QPainter& Painter, QRect& Rect, const QColor& TopLeft, const QColor& BottomRight,
             int Width) {
  // The loop stops early once the rectangle collapses. Example: Width 3 on a 3x3 rectangle draws
  // the outer ring, then the middle pixel, then stops.
  for (int i = 0; i < Width && Rect.width() > 0 && Rect.height() > 0; ++i) {
    int l = Rect.left(), t = Rect.top(), r = Rect.right(), b = Rect.bottom();
    // The right and bottom bands are drawn last, so the top-right and bottom-left corner pixels
    // take the BottomRight colour.
    Painter.fillRect(QRect(l, t, r - l + 1, 1), TopLeft);
    Painter.fillRect(QRect(l, t, 1, b - t + 1), TopLeft);
    Painter.fillRect(QRect(l, b, r - l + 1, 1), BottomRight);
    Painter.fillRect(QRect(r, t, 1, b - t + 1), BottomRight);
    Rect.adjust(1, 1, -1, -1);
  }
}

TXCustomPanel::TXCustomPanel(QWidget* parent) : QWidget(parent) {
  InstallAccessibleInterfaces();
  setAutoFillBackground(false);
}

QColor TXCustomPanel::Color() const {
  return palette().color(QPalette::Window);
}

void TXCustomPanel::SetColor(const QColor& Value) {
  QPalette p = palette();
  p.setColor(QPalette::Window, Value);
  setPalette(p);
  update();
}

void TXCustomPanel::SetCaption(const std::string& Value) {
  caption_ = Value;
  update();
}

QRect TXCustomPanel::InnerRect() const {
  // Example: BorderWidth 2, a raised outer bevel, BevelWidth 1 and no inner bevel give edge 3 on
  // each side.
  int edge = BorderWidth + (BevelOuter != bvNone ? BevelWidth : 0) +
             (BevelInner != bvNone ? BevelWidth : 0);
  return rect().adjusted(edge, edge, -edge, -edge);
}

void TXCustomPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  QColor fill = Color();
  QColor light = pal.color(QPalette::Light);
  QColor shadow = pal.color(QPalette::Dark);
  QRect r = rect();
  // bvSpace takes up BevelWidth pixels in the fill colour.
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    if (cut == bvLowered) {
      Frame3D(p, r, shadow, light, BevelWidth);
    } else if (cut == bvRaised) {
      Frame3D(p, r, light, shadow, BevelWidth);
    } else {
      Frame3D(p, r, fill, fill, BevelWidth);
    }
  };
  bevel(BevelOuter);
  // With the parent's background showing, the border only takes up room and nothing is painted
  // there.
  if (ParentBackground) {
    r.adjust(BorderWidth, BorderWidth, -BorderWidth, -BorderWidth);
  } else {
    Frame3D(p, r, fill, fill, BorderWidth);
  }
  bevel(BevelInner);
  if (!ParentBackground) p.fillRect(r, fill);
  if (ShowCaption && !caption_.empty()) {
    p.setPen(pal.color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(r, static_cast<int>(Alignment | VerticalAlignment) | Qt::TextSingleLine,
               QString::fromStdString(caption_));
  }
}

// ---------------------------------------------------------------------------------------------
// Combo boxes.

namespace {

class TItemHeightDelegate : public QStyledItemDelegate {
 public:
  TItemHeightDelegate(TXCustomComboBox* box) : QStyledItemDelegate(box), box_(box) {}
  // Every row gets the same height from ItemHeight, whatever its text.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(box_->ItemHeight());
    return s;
  }

 private:
  TXCustomComboBox* box_;
};

}  // namespace

int FrameLineMargin(const QWidget* View) {
  const qreal ratio = View->devicePixelRatioF();
  // Example: a ratio of 1.25 gives 1 and a ratio of 2.0 gives 0.
  return qFuzzyCompare(ratio, std::round(ratio)) ? 0 : 1;
}

TXViewFrame::TXViewFrame(QAbstractScrollArea* View, QWidget* Parent) : QFrame(Parent), view_(View) {
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  view_->setParent(this);
  // The view's own frame is removed, so only this box's lines show round it.
  view_->setFrameShape(QFrame::NoFrame);
}

void TXViewFrame::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  // The view sits one pixel inside the contents rectangle, clear of the lines.
  view_->setGeometry(contentsRect().adjusted(1, 1, -1, -1));
}

void TXViewFrame::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  p.fillRect(r, palette().color(QPalette::Base));
  // The lines are the window colour darkened, drawn as one-pixel bands along all four edges.
  const QColor line = palette().color(QPalette::Window).darker(140);
  p.fillRect(QRect(r.left(), r.top(), r.width(), 1), line);
  p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), line);
  p.fillRect(QRect(r.left(), r.top(), 1, r.height()), line);
  p.fillRect(QRect(r.right(), r.top(), 1, r.height()), line);
}

TXCustomComboBox::TXCustomComboBox(QWidget* parent) : QComboBox(parent) {
  InstallAccessibleInterfaces();
  setEditable(false);
  setItemDelegate(new TItemHeightDelegate(this));
}

int TXCustomComboBox::ItemHeight() const {
  return QFontInfo(font()).pixelSize() + Scaled(6);
}

void TXCustomComboBox::AddItem(const std::string& Text) {
  addItem(QString::fromStdString(Text));
}

void TXCustomComboBox::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  // The rows are laid out again so that they pick up the new ItemHeight.
  if (event->type() == QEvent::FontChange && view()) view()->doItemsLayout();
}
