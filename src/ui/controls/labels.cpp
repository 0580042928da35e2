/*
 * Implements the drawn controls, the label and its shadowed variant. The first graphic control
 * constructed installs one accessibility factory that describes every graphic control. The
 * ellipsis helpers shorten text by characters, by path or by whole words, with CutLastWord as the
 * step. A label routes both measuring (Calc) and painting through the virtual DoDrawText:
 * AdjustBounds measures with it, and paintEvent positions the text vertically and then draws with
 * it. TXEffectLabel overrides DoDrawText to draw a shadow copy first, and overrides BoundsGrowth
 * so that auto-sizing makes room for that copy.
 */
#include "ui/controls/labels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/accessible.h"
#include "ui/controls/scaling.h"

X_CLASS_IMPL(TXGraphicControl);
X_CLASS_IMPL(TXCustomLabel);
X_CLASS_IMPL(TXLabel);
X_CLASS_IMPL(TXEffectLabel);

// ---------------------------------------------------------------------------------------------
// TXGraphicControl.

namespace {

// What assistive technology is told of the drawn controls: a label is static text named by its
// caption (without the "&" of a mnemonic), any other graphic control (a picture) a graphic
// named by its accessible name.
class TXGraphicAccessible : public QAccessibleWidget {
 public:
  TXGraphicAccessible(QWidget* Widget, QAccessible::Role Role) : QAccessibleWidget(Widget, Role) {}
  QAccessible::Role role() const override {
    // Labels report their settable role; other graphic controls keep the role given at creation,
    // which is Graphic.
    if (auto* label = dynamic_cast<TXCustomLabel*>(widget())) return label->AccessibleRole();
    return QAccessibleWidget::role();
  }
  QString text(QAccessible::Text Kind) const override {
    // An explicit accessible name wins; only when none is set does a label's caption serve as its
    // name.
    if (Kind == QAccessible::Name && widget()->accessibleName().isEmpty())
      if (auto* label = dynamic_cast<TXCustomLabel*>(widget())) {
        QString caption = QString::fromStdString(label->Caption());
        caption.remove(QChar(0x200B));
        if (label->ShowAccelChar())
          caption.replace(QStringLiteral("&&"), QChar(1)).remove('&').replace(QChar(1), '&');
        return caption;
      }
    return QAccessibleWidget::text(Kind);
  }
};

QAccessibleInterface* GraphicAccessibleFactory(const QString&, QObject* Object) {
  auto* control = dynamic_cast<TXGraphicControl*>(Object);
  // Returning null for other objects lets Qt fall back to its other factories.
  if (!control) return nullptr;
  auto* label = dynamic_cast<TXCustomLabel*>(control);
  return new TXGraphicAccessible(control, label ? label->AccessibleRole() : QAccessible::Graphic);
}

}  // namespace

TXGraphicControl::TXGraphicControl(QWidget* parent) : QWidget(parent) {
  // The static initialiser runs once, on the first construction, so the factory is installed only
  // one time.
  static const bool installed = [] {
    QAccessible::installFactory(&GraphicAccessibleFactory);
    return true;
  }();
  (void)installed;
}

void TXGraphicControl::Dock(QWidget* Parent, Qt::Alignment Align) {
  setParent(Parent);
  // A null alignment keeps the previous dock alignment.
  if (Align) dockAlign_ = Align;
  setVisible(true);
}

void TXGraphicControl::ScaleToScreen() {
  QRect g = geometry();
  // All four values go through ScaledX, so the vertical position and height use the horizontal
  // factor too.
  setGeometry(ScaledX(g.left()), ScaledX(g.top()), ScaledX(g.width()), ScaledX(g.height()));
}

void TXGraphicControl::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  Publish<TXMovedAspect>();
  if (OnMoved) OnMoved(this);
}

void TXGraphicControl::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Publish<TXSizeChangedAspect>();
  if (OnSizeChanged) OnSizeChanged(this);
}

// ---------------------------------------------------------------------------------------------
// Text helpers.

std::string CutLastWord(const std::string& Text) {
  // Every non-empty input comes back strictly shorter, which lets the callers' loops end. For
  // example, "ab cd" gives "ab", "ab " gives "ab", and "a" gives "".
  size_t space = Text.find_last_of(" \t");
  if (space != std::string::npos) return Text.substr(0, space);
  if (Text.empty()) return Text;
  size_t end = Text.size() - 1;
  // Back over continuation bytes to the lead byte of the last character.
  while (end > 0 && (static_cast<unsigned char>(Text[end]) & 0xC0) == 0x80) --end;
  return Text.substr(0, end);
}

namespace {

const QString kDots = QStringLiteral("...");

// Single-line path ellipsis: keeps the last component ("/a/b/.../name") and shortens the front.
QString ElidePath(const QFontMetrics& fm, const QString& text, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  int slash = text.lastIndexOf('/');
  // With no slash, or only a leading one, there is no directory part to shorten, so the middle is
  // elided instead.
  if (slash <= 0) return fm.elidedText(text, Qt::ElideMiddle, width);
  QString tail = text.mid(slash);
  QString head = text.left(slash);
  while (!head.isEmpty() && fm.horizontalAdvance(head + kDots + tail) > width) head.chop(1);
  if (head.isEmpty()) return fm.elidedText(kDots + tail, Qt::ElideRight, width);
  return head + kDots + tail;
}

// Single-line word ellipsis: whole words and "...".
QString ElideWords(const QFontMetrics& fm, const QString& text, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  // The text is converted to UTF-8 so that CutLastWord can work on it byte by byte.
  std::string cut = text.toStdString();
  while (!cut.empty()) {
    cut = CutLastWord(cut);
    QString candidate = QString::fromStdString(cut) + kDots;
    if (fm.horizontalAdvance(candidate) <= width) return candidate;
  }
  // Used when not even the first word fits alongside the dots.
  return kDots;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TXCustomLabel.

TXCustomLabel::TXCustomLabel(QWidget* parent) : TXGraphicControl(parent) {
  // The background is painted by paintEvent itself, using color_ when Transparent is off.
  setAttribute(Qt::WA_TranslucentBackground, false);
  color_ = palette().color(QPalette::Window);
}

void TXCustomLabel::SetCaption(const std::string& Value) {
  // An unchanged caption returns early, which skips re-measuring and the accessibility
  // announcement.
  if (Value == caption_) return;
  caption_ = Value;
  AdjustBounds();
  update();
  // The caption serves as the accessible name only when no explicit name is set, so only then is a
  // change announced.
  if (accessibleName().isEmpty()) AnnounceName(this);
}

void TXCustomLabel::SetAlignment(Qt::Alignment Value) {
  alignment_ = Value & Qt::AlignHorizontal_Mask;
  update();
}

void TXCustomLabel::SetLayout(Qt::Alignment Value) {
  layout_ = Value & Qt::AlignVertical_Mask;
  update();
}

void TXCustomLabel::SetWordWrap(bool Value) {
  wordWrap_ = Value;
  AdjustBounds();
  update();
}

void TXCustomLabel::SetAutoSize(bool Value) {
  autoSize_ = Value;
  AdjustBounds();
  update();
}

void TXCustomLabel::SetVerticalAutoSize(bool Value) {
  verticalAutoSize_ = Value;
  AdjustBounds();
  update();
}

void TXCustomLabel::SetEllipsis(TXEllipsis Value) {
  // Ellipsis does not affect measuring, because Calc ignores it, so the bounds are not recomputed
  // here.
  ellipsis_ = Value;
  update();
}

void TXCustomLabel::SetShowAccelChar(bool Value) {
  showAccelChar_ = Value;
  AdjustBounds();
  update();
}

void TXCustomLabel::SetTransparent(bool Value) {
  transparent_ = Value;
  update();
}

QColor TXCustomLabel::FontColor() const {
  return palette().color(QPalette::WindowText);
}

void TXCustomLabel::SetFontColor(const QColor& Value) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, Value);
  setPalette(p);
  update();
}

void TXCustomLabel::SetColor(const QColor& Value) {
  color_ = Value;
  update();
}

void TXCustomLabel::SetFontSize(int PointSize, bool Bold) {
  QFont f = font();
  f.setPointSize(PointSize);
  f.setBold(Bold);
  setFont(f);  // changeEvent(FontChange) adjusts the bounds
}

int TXCustomLabel::TextFlags() const {
  // Only horizontal alignment goes into the flags; vertical placement is done by paintEvent.
  int flags = static_cast<int>(alignment_) | Qt::TextExpandTabs;
  if (wordWrap_) flags |= Qt::TextWordWrap;
  if (showAccelChar_) flags |= Qt::TextShowMnemonic;
  return flags;
}

void TXCustomLabel::DrawPlain(QPainter* Painter, const QRect& Rect, int Flags, const QString& Text,
                              const QColor& Color) {
  Painter->setPen(Color);
  Painter->drawText(Rect, Flags, Text);
}

QString TXCustomLabel::FormatText(const QRect& Rect, int& Flags) const {
  QString text = QString::fromStdString(caption_);
  // An auto-sized label already fits its text, so nothing is shortened.
  if (ellipsis_ == xepNone || autoSize_) return text;
  QFontMetrics fm(font());
  if (wordWrap_ && (ellipsis_ == xepEndEllipsis || ellipsis_ == xepWordEllipsis)) {
    // Shorten by words: reserve room for "..." and drop words until the text fits.
    int width = std::max(1, Rect.width() - fm.horizontalAdvance(kDots));
    auto height = [&](const QString& s) {
      return fm.boundingRect(QRect(0, 0, width, 1 << 20), Flags, s).height();
    };
    std::string cut = caption_;
    QString display = text;
    int h = height(text);
    // The loop stops when the text fits the height, when it is down to a single line, or when
    // nothing is left. For example, with 15-pixel lines and a 30-pixel client height, a four-line
    // caption loses words until it measures two lines or fewer. The height is measured without the
    // dots, inside the width reserved for them.
    while (h > Rect.height() && h > fm.height() && !cut.empty()) {
      cut = CutLastWord(cut);
      display = QString::fromStdString(cut) + kDots;
      h = height(QString::fromStdString(cut));
    }
    return display;
  }
  // Flags is passed by reference, so the caller draws with these single-line flags as well.
  Flags &= ~(Qt::TextExpandTabs | Qt::TextWordWrap);
  Flags |= Qt::TextSingleLine;
  switch (ellipsis_) {
    case xepPathEllipsis:
      return ElidePath(fm, text, Rect.width());
    case xepWordEllipsis:
      return ElideWords(fm, text, Rect.width());
    default:
      // This branch handles end ellipsis without word wrap.
      return fm.elidedText(text, Qt::ElideRight, Rect.width());
  }
}

QString TXCustomLabel::DisplayText() const {
  int flags = TextFlags();
  // The flags are a local copy, so the single-line changes made by FormatText stay here.
  return FormatText(contentsRect(), flags);
}

void TXCustomLabel::DoDrawText(QPainter* Painter, QRect& Rect, int Flags, bool Calc) {
  QString text = QString::fromStdString(caption_);
  if (Calc) {
    // An empty caption, or a lone "&" that shows nothing as a mnemonic, measures as a space. This
    // keeps one line of height.
    if (text.isEmpty() || (showAccelChar_ && text == "&")) text += ' ';
    QFontMetrics fm(font());
    // Unwrapped text gets a huge width so that it is never broken.
    int width = (Flags & Qt::TextWordWrap) ? std::max(1, Rect.width()) : (1 << 20);
    // Alignment bits are left out while measuring, and the result keeps the rectangle's top-left
    // corner.
    QRect r = fm.boundingRect(QRect(0, 0, width, 1 << 20), Flags & ~Qt::AlignHorizontal_Mask, text);
    Rect = QRect(Rect.topLeft(), r.size());
    return;
  }
  text = FormatText(Rect, Flags);
  DrawPlain(Painter, Rect, Flags, text,
            isEnabled() ? FontColor() : palette().color(QPalette::Disabled, QPalette::WindowText));
}

void TXCustomLabel::AdjustBounds() {
  // setGeometry below causes resizeEvent, which may call AdjustBounds again; the adjusting_ guard
  // stops that recursion.
  if (adjusting_ || (!autoSize_ && !verticalAutoSize_)) return;
  adjusting_ = true;
  QRect r(0, 0, width(), height());
  DoDrawText(nullptr, r, TextFlags(), true);
  QSize grow = BoundsGrowth();
  int w = r.width() + grow.width(), h = r.height() + grow.height();
  QRect g = geometry();
  // When both flags are set, VerticalAutoSize wins and the width stays as it is.
  if (verticalAutoSize_) {
    setGeometry(g.left(), g.top(), g.width(), h);
  } else {
    int left = g.left();
    bool right = (alignment_ & Qt::AlignRight) != 0;
    // Under right-to-left, a label that is neither right-aligned nor centred keeps its right edge,
    // and a right-aligned one keeps its left edge.
    if (layoutDirection() == Qt::RightToLeft) right = !right && !(alignment_ & Qt::AlignHCenter);
    // For example, with left 100, width 80 and a measured width of 50, the new left is 130, so the
    // right edge stays at 180.
    if (right) left += g.width() - w;
    setGeometry(left, g.top(), w, h);
  }
  adjusting_ = false;
}

QSize TXCustomLabel::sizeHint() const {
  // The hint is the current size, so layouts keep the bounds that AdjustBounds set.
  return size();
}

void TXCustomLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!transparent_) p.fillRect(rect(), color_);
  p.setFont(font());
  QRect r = contentsRect();
  int flags = TextFlags();
  if (layout_ != Qt::AlignTop) {
    // Centre or bottom: place the measured block.
    QRect calc = r;
    // FormatText may change the flags, so a copy is used here; DoDrawText formats again with its
    // own flags.
    int f2 = flags;
    QString text = FormatText(r, f2);
    QRect need = QFontMetrics(font()).boundingRect(QRect(0, 0, r.width(), 1 << 20), f2, text);
    int dy = r.height() - need.height();
    if (layout_ & Qt::AlignVCenter) dy /= 2;
    // Only spare height moves the text; text taller than the area stays at the top.
    if (dy > 0) calc.translate(0, dy);
    r = calc;
  }
  DoDrawText(&p, r, flags, false);
}

void TXCustomLabel::resizeEvent(QResizeEvent* event) {
  TXGraphicControl::resizeEvent(event);
  // Only a width change can change how wrapped text measures. Height-only resizes, including the
  // one AdjustBounds makes, are not measured again.
  if (verticalAutoSize_ && event->oldSize().width() != width()) AdjustBounds();
}

void TXCustomLabel::changeEvent(QEvent* event) {
  TXGraphicControl::changeEvent(event);
  if (event->type() == QEvent::FontChange) AdjustBounds();
  // The label repaints because disabled text uses the palette's disabled text colour.
  if (event->type() == QEvent::EnabledChange) update();
}

void TXCustomLabel::SkinChanged() {
  AdjustBounds();
  update();
}

void TXCustomLabel::mouseReleaseEvent(QMouseEvent* event) {
  TXGraphicControl::mouseReleaseEvent(event);
  // A click counts only when the left button is released inside the label.
  if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && OnClick) OnClick(this);
}

// ---------------------------------------------------------------------------------------------
// TXEffectLabel.

void TXEffectLabel::SetShadowColor(const QColor& Value) {
  shadowColor_ = Value;
  update();
}

void TXEffectLabel::SetShadowDistance(int Value) {
  shadowDistance_ = Value;
  // BoundsGrowth depends on the distance. For example, d = 2 turns a measured 40x15 into 42x17.
  AdjustBounds();
  update();
}

void TXEffectLabel::DoDrawText(QPainter* Painter, QRect& Rect, int Flags, bool Calc) {
  // Measuring, a zero distance and a disabled label all take the plain path, so a disabled label
  // shows no shadow.
  if (Calc || shadowDistance_ == 0 || !isEnabled()) {
    TXCustomLabel::DoDrawText(Painter, Rect, Flags, Calc);
    return;
  }
  QString text = FormatText(Rect, Flags);
  // The shadow is drawn first so that the text in the font colour lies on top of it.
  DrawPlain(Painter, Rect.translated(shadowDistance_, shadowDistance_), Flags, text, shadowColor_);
  DrawPlain(Painter, Rect, Flags, text, FontColor());
}
