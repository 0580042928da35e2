// xartwork: draws the project's pictures and writes them as PNG files.
//
//   xartwork OUTDIR             every picture as OUTDIR/<name>.png (see artwork.h), and its
//                               pixels as OUTDIR/<name>.pixels: the width and the height
//                               (32-bit little-endian each), then the PNG file decoded again
//                               as 32-bit ARGB (not premultiplied), row after row
//   xartwork --sheet FILE       one overview picture of all of them, small ones enlarged
//
// Files are written under a temporary name and renamed, so a build never sees half a picture.
// Exit codes: 0 written, 1 a file could not be written, 2 wrong command line.
#include <QDir>
#include <QFile>
#include <QPainter>

#include <cstdio>
#include <span>
#include <string_view>

#include "xartwork/artwork.h"

namespace {

bool WritePng(const QImage& image, const QString& path) {
  const QString part = path + ".part";
  if (!image.save(part, "PNG")) return false;
  QFile::remove(path);
  return QFile::rename(part, path);
}

QImage Sheet(const std::vector<artwork::TPicture>& pictures) {
  constexpr int kMargin = 16;
  int width = kMargin, height = 0;
  for (const auto& picture : pictures) {
    const int zoom = picture.Image.width() <= 64 ? 4 : 1;
    width += picture.Image.width() * zoom + kMargin;
    height = std::max(height, picture.Image.height() * zoom);
  }
  QImage sheet(width, height + 2 * kMargin, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(QColor(0xDD, 0xDD, 0xDD));
  QPainter p(&sheet);
  int x = kMargin;
  for (const auto& picture : pictures) {
    const int zoom = picture.Image.width() <= 64 ? 4 : 1;
    const QRect target(x, kMargin, picture.Image.width() * zoom, picture.Image.height() * zoom);
    p.fillRect(target, Qt::white);
    p.drawImage(target, picture.Image);
    x += target.width() + kMargin;
  }
  return sheet;
}

// The pixels a reader of the PNG file at Png gets, in the layout above.
bool WritePixels(const QString& Png, const QString& path) {
  const QImage image = QImage(Png, "PNG").convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return false;
  QByteArray bytes;
  for (const uint32_t value :
       {static_cast<uint32_t>(image.width()), static_cast<uint32_t>(image.height())})
    for (int shift = 0; shift < 32; shift += 8) bytes.append(static_cast<char>(value >> shift));
  for (int y = 0; y < image.height(); ++y)
    for (const QRgb pixel : std::span(reinterpret_cast<const QRgb*>(image.constScanLine(y)),
                                      static_cast<size_t>(image.width())))
      for (int shift = 0; shift < 32; shift += 8) bytes.append(static_cast<char>(pixel >> shift));
  const QString part = path + ".part";
  QFile file(part);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
    return false;
  file.close();
  QFile::remove(path);
  return QFile::rename(part, path);
}

}  // namespace

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fputs("usage: xartwork OUTDIR | xartwork --sheet FILE\n", stderr);
    return 2;
  };
  if (argc == 3 && std::string_view(argv[1]) == "--sheet")
    return WritePng(Sheet(artwork::AllPictures()), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
  if (argc != 2 || argv[1][0] == '-') return usage();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(folder)) {
    std::fprintf(stderr, "xartwork: cannot make %s\n", argv[1]);
    return 1;
  }
  for (const auto& picture : artwork::AllPictures()) {
    const QString path = folder + '/' + picture.Name + ".png";
    const QString pixels = folder + '/' + picture.Name + ".pixels";
    if (!WritePng(picture.Image, path) || !WritePixels(path, pixels)) {
      std::fprintf(stderr, "xartwork: cannot write %s or its pixels\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
