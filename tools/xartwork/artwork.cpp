#include "xartwork/artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

namespace artwork {

namespace {

// The product's colours (the calendar program uses the same).
const QColor kTeal{0x3C, 0x7A, 0x89};
const QColor kTealLight{0x4E, 0x8E, 0x9C};
const QColor kTealDark{0x2B, 0x5C, 0x68};
const QColor kPaper{0xFF, 0xFF, 0xFF};
const QColor kPaperShade{0xF5, 0xF2, 0xEC};
const QColor kEdge{0xCF, 0xC8, 0xBD};
const QColor kCell{0xE4, 0xDF, 0xD6};
const QColor kAmber{0xD9, 0x8C, 0x4A};

constexpr qreal kUnits = 256;  // drawings are made in a 256 x 256 box

QColor WithAlpha(QColor colour, int alpha) {
  colour.setAlpha(alpha);
  return colour;
}

// How much of the calendar page to draw.
struct TDetail {
  bool shadow = true;
  int columns = 4;
  int rows = 3;
  qreal edgeUnits = 3;  // the page's outline, in drawing units
  int alpha = 255;      // the whole drawing's opacity (the background's faint copy)
};

QImage Transparent(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The calendar page in the 256 box of the painter's coordinates.
void PaintCalendar(QPainter& p, const TDetail& d) {
  const auto a = [&](const QColor& c) { return WithAlpha(c, c.alpha() * d.alpha / 255); };
  const QRectF page(24, 38, 208, 194);
  const qreal radius = 30;
  QPainterPath pagePath;
  pagePath.addRoundedRect(page, radius, radius);

  if (d.shadow) {
    // A soft shadow from a few widening, nearly clear outlines below the page.
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
      const qreal grow = 1.5 * i;
      p.setBrush(a(QColor(40, 34, 28, 9)));
      p.drawRoundedRect(page.translated(0, 7).adjusted(-grow, -grow, grow, grow), radius + grow,
                        radius + grow);
    }
  }

  QLinearGradient paper(page.topLeft(), page.bottomLeft());
  paper.setColorAt(0, a(kPaper));
  paper.setColorAt(1, a(kPaperShade));
  p.setPen(Qt::NoPen);
  p.setBrush(paper);
  p.drawPath(pagePath);

  // The band across the top.
  p.save();
  p.setClipPath(pagePath);
  QLinearGradient band(QPointF(0, page.top()), QPointF(0, page.top() + 58));
  band.setColorAt(0, a(kTealLight));
  band.setColorAt(1, a(kTeal));
  p.fillRect(QRectF(page.left(), page.top(), page.width(), 58), band);
  p.restore();

  // The outline.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(a(kEdge), d.edgeUnits));
  p.drawPath(pagePath);

  // Two rings holding the page.
  for (qreal x : {84.0, 172.0}) {
    const QRectF ring(x - 10, 18, 20, 44);
    p.setPen(Qt::NoPen);
    p.setBrush(a(kTealDark));
    p.drawRoundedRect(ring, 10, 10);
    p.setBrush(a(QColor(255, 255, 255, 70)));
    p.drawRoundedRect(QRectF(ring.left() + 4, ring.top() + 5, 5, ring.height() - 14), 2.5, 2.5);
  }

  // The days: a grid of soft cells, one of them carrying a note.
  const QRectF grid(50, 114, 156, 96);
  const qreal gap = d.columns > 3 ? 12 : 16;
  const qreal cw = (grid.width() - gap * (d.columns - 1)) / d.columns;
  const qreal ch = (grid.height() - gap * (d.rows - 1)) / d.rows;
  const qreal cr = std::min(cw, ch) * 0.28;
  for (int r = 0; r < d.rows; ++r) {
    for (int c = 0; c < d.columns; ++c) {
      const QRectF cell(grid.left() + c * (cw + gap), grid.top() + r * (ch + gap), cw, ch);
      const bool noted = r == d.rows / 2 && c == d.columns - 2;
      p.setBrush(a(noted ? kAmber : kCell));
      p.drawRoundedRect(cell, cr, cr);
    }
  }
}

TDetail DetailFor(int size) {
  TDetail d;
  d.shadow = size >= 48;
  if (size <= 24) {
    d.columns = 3;
    d.rows = 2;
  }
  d.edgeUnits = std::max<qreal>(3, kUnits / size);  // at least one pixel
  return d;
}

QImage Render(int size, const TDetail& d) {
  QImage image = Transparent(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / kUnits, size / kUnits);
  PaintCalendar(p, d);
  return image;
}

}  // namespace

QImage DrawCalendar(int Size) {
  return Render(Size, DetailFor(Size));
}

QImage DrawSetupIcon(int Size) {
  // The page moves up and left a little to make room for the badge.
  QImage image = Transparent(Size, Size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(Size / kUnits, Size / kUnits);
  p.save();
  p.translate(-6, -10);
  PaintCalendar(p, DetailFor(Size));
  p.restore();

  // The install badge: a teal disc with a white arrow pointing down.
  const QPointF centre(194, 192);
  const qreal radius = 56;
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(centre, radius + 10, radius + 10);
  QLinearGradient disc(centre - QPointF(0, radius), centre + QPointF(0, radius));
  disc.setColorAt(0, kTealLight);
  disc.setColorAt(1, kTealDark);
  p.setBrush(disc);
  p.drawEllipse(centre, radius, radius);
  QPen arrow(Qt::white, 15, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(arrow);
  p.setBrush(Qt::NoBrush);
  p.drawLine(centre + QPointF(0, -30), centre + QPointF(0, 22));
  QPainterPath head;
  head.moveTo(centre + QPointF(-22, 2));
  head.lineTo(centre + QPointF(0, 24));
  head.lineTo(centre + QPointF(22, 2));
  p.drawPath(head);
  return image;
}

QImage DrawLogo(int Size) {
  // One fixed drawing whatever the size, so that the double-size logo is the same picture.
  TDetail d;
  d.shadow = true;
  d.edgeUnits = 5;
  return Render(Size, d);
}

QImage DrawBackground(int Width, int Height) {
  QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);

  // Warm paper, a shade darker towards the lower right.
  QLinearGradient base(QPointF(0, 0), QPointF(Width, Height));
  base.setColorAt(0, QColor(0xFC, 0xFB, 0xF8));
  base.setColorAt(0.6, QColor(0xF7, 0xF5, 0xF0));
  base.setColorAt(1, QColor(0xEF, 0xEC, 0xE5));
  p.fillRect(image.rect(), base);

  // A faint teal glow in the lower right corner.
  QRadialGradient glow(QPointF(Width * 0.98, Height * 1.02), Height * 0.95);
  // Stops along a smooth fall, so that no ring shows where the slope would change.
  for (int i = 0; i <= 10; ++i) {
    const qreal t = i / 10.0;
    glow.setColorAt(t, WithAlpha(kTeal, qRound(32 * (1 - t) * (1 - t))));
  }
  p.fillRect(image.rect(), glow);

  // A large calendar page leaning in from the lower right corner, drawn whole on its own layer
  // and laid on faintly, so that it keeps its shapes but hardly any contrast.
  const qreal scale = Height * 0.86 / kUnits;
  QImage layer = Transparent(Width, Height);
  {
    QPainter l(&layer);
    l.setRenderHint(QPainter::Antialiasing);
    l.translate(Width * 0.545, Height * 0.37);
    l.rotate(-7);
    l.scale(scale, scale);
    PaintCalendar(l, TDetail{});
  }
  p.setOpacity(0.36);
  p.drawImage(0, 0, layer);
  p.setOpacity(1);
  p.end();

  // A faint, fixed grain keeps the soft gradients from showing steps.
  for (int y = 0; y < Height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < Width; ++x) {
      uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
      h ^= h >> 13;
      h *= 0x5bd1e995u;
      h ^= h >> 15;
      const int delta = static_cast<int>(h % 3) - 1;
      const QRgb px = line[x];
      line[x] = qRgb(std::clamp(qRed(px) + delta, 0, 255), std::clamp(qGreen(px) + delta, 0, 255),
                     std::clamp(qBlue(px) + delta, 0, 255));
    }
  }
  return image;
}

QImage DrawTreeIcon(TreeIcon Kind, int Size) {
  // Drawn in a 16 x 16 box, so that the double size is the same drawing with twice the pixels;
  // outlines keep to whole units, which are whole pixels at both sizes.
  QImage image = Transparent(Size, Size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(Size / 16.0, Size / 16.0);
  const QColor outline = kTealDark;
  switch (Kind) {
    case TreeIcon::Folder: {
      // A folder: the tab behind, the front a shade lighter.
      QPainterPath back;
      back.moveTo(1.5, 3.5);
      back.lineTo(6, 3.5);
      back.lineTo(7.5, 5);
      back.lineTo(14.5, 5);
      back.lineTo(14.5, 13.5);
      back.lineTo(1.5, 13.5);
      back.closeSubpath();
      p.setPen(QPen(outline, 1));
      p.setBrush(QColor(0xE8, 0xC0, 0x7A));
      p.drawPath(back);
      p.setBrush(QColor(0xF6, 0xD8, 0x9A));
      p.drawRect(QRectF(1.5, 6.5, 13, 7));
      break;
    }
    case TreeIcon::Drive: {
      // A drive: a flat box with a light.
      p.setPen(QPen(outline, 1));
      p.setBrush(QColor(0xD8, 0xDE, 0xE2));
      p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
      p.setPen(Qt::NoPen);
      p.setBrush(kTeal);
      p.drawRect(QRectF(11, 8, 2, 1.5));
      p.setBrush(QColor(0xA8, 0xB2, 0xB8));
      p.drawRect(QRectF(3, 8, 6, 1));
      break;
    }
    case TreeIcon::Computer: {
      // A computer: a screen on a foot.
      p.setPen(QPen(outline, 1));
      p.setBrush(QColor(0xF4, 0xF6, 0xF7));
      p.drawRoundedRect(QRectF(1.5, 2.5, 13, 9), 1, 1);
      p.setPen(Qt::NoPen);
      p.setBrush(kTealLight);
      p.drawRect(QRectF(3, 4, 10, 6));
      p.setBrush(outline);
      p.drawRect(QRectF(7, 12, 2, 1.5));
      p.drawRect(QRectF(4.5, 13.5, 7, 1.5));
      break;
    }
  }
  return image;
}

std::vector<TPicture> AllPictures() {
  std::vector<TPicture> pictures = {
      {"icon", DrawSetupIcon(32)},
      {"bg", DrawBackground(624, 410)},
      {"bg_x2", DrawBackground(1248, 820)},
      {"logo", DrawLogo(48)},
      {"logo_x2", DrawLogo(96)},
  };
  for (const auto& [kind, name] :
       {std::pair{TreeIcon::Computer, "tree-computer"}, std::pair{TreeIcon::Drive, "tree-drive"},
        std::pair{TreeIcon::Folder, "tree-folder"}}) {
    pictures.push_back({QString::fromLatin1(name), DrawTreeIcon(kind, 16)});
    pictures.push_back({QString::fromLatin1(name) + "_x2", DrawTreeIcon(kind, 32)});
  }
  for (int size : {16, 24, 32, 48, 64, 128, 256})
    pictures.push_back({QStringLiteral("tervik-calendar-%1").arg(size), DrawCalendar(size)});
  return pictures;
}

}  // namespace artwork
