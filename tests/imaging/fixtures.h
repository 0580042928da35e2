// Small pictures made in code for the imaging tests.
#pragma once

#include <QImage>

#include <string>

#include "imaging/images.h"

namespace itest {

// A solid picture of one colour.
inline QImage Solid(int w, int h, QRgb colour) {
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(colour);
  return img;
}

inline std::string Encoded(const char* cls, const QImage& img) {
  std::string bytes;
  EncodePicture(cls, img, bytes);
  return bytes;
}

inline void PutU16(std::string& d, unsigned v) {
  d += char(v & 0xff);
  d += char((v >> 8) & 0xff);
}
inline void PutU32(std::string& d, unsigned v) {
  PutU16(d, v & 0xffff);
  PutU16(d, v >> 16);
}

// A 32-bit device-independent bitmap entry of an icon: header, bottom-up BGRA rows, AND mask.
inline std::string DibEntry(int w, int h, QRgb colour) {
  std::string d;
  PutU32(d, 40);
  PutU32(d, unsigned(w));
  PutU32(d, unsigned(h * 2));
  PutU16(d, 1);
  PutU16(d, 32);
  PutU32(d, 0);
  PutU32(d, unsigned(w * h * 4));
  PutU32(d, 0);
  PutU32(d, 0);
  PutU32(d, 0);
  PutU32(d, 0);
  for (int i = 0; i < w * h; ++i) {
    d += char(qBlue(colour));
    d += char(qGreen(colour));
    d += char(qRed(colour));
    d += char(qAlpha(colour));
  }
  const int maskRow = ((w + 31) / 32) * 4;
  d.append(size_t(maskRow * h), '\0');
  return d;
}

struct TIconPart {
  int w, h;
  int colours;
  int bits;
  std::string bytes;
};

// An icon file of the given entries in order.
inline std::string IconFile(const std::vector<TIconPart>& parts) {
  std::string d;
  PutU16(d, 0);
  PutU16(d, 1);
  PutU16(d, unsigned(parts.size()));
  unsigned offset = unsigned(6 + 16 * parts.size());
  for (const auto& p : parts) {
    d += char(p.w == 256 ? 0 : p.w);
    d += char(p.h == 256 ? 0 : p.h);
    d += char(p.colours);
    d += '\0';
    PutU16(d, 1);
    PutU16(d, unsigned(p.bits));
    PutU32(d, unsigned(p.bytes.size()));
    PutU32(d, offset);
    offset += unsigned(p.bytes.size());
  }
  for (const auto& p : parts) d += p.bytes;
  return d;
}

}  // namespace itest
