//===- xartwork/artwork.h - The project's pictures, drawn with QPainter -*- C++ -*-===//
//
// Every picture the setup program and Tervik Calendar show is drawn here, by code, from a few
// shapes and the product's colours: a calendar page with a teal band, two rings and a grid
// of days, one of them marked with the warm note dot.
//
//   DrawCalendar(size)      the product's icon (any square size; fewer details when small)
//   DrawSetupIcon(size)     the setup program's icon: the calendar with a round install badge
//   DrawLogo(size)          the wizard's logo; one drawing at every size (48 and 96 agree)
//   DrawBackground(w, h)    the wizard's background: soft, low in contrast, its motif kept to
//                           the lower right so that text on the left and at the top stays clear
//                           (one drawing at every size: 1248 x 820 is 624 x 410 at double size)
//   DrawTreeIcon(kind, s)   the folder tree's node icons (computer, drive, folder), drawn in a
//                           16-unit box: 16 and 32 pixels are one drawing
//
// Threads: any (QImage painting only; no fonts, no GUI application needed).
// Failure: none; the images are ARGB32 premultiplied.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace artwork {

QImage DrawCalendar(int Size);
QImage DrawSetupIcon(int Size);
QImage DrawLogo(int Size);
QImage DrawBackground(int Width, int Height);

enum class TreeIcon { Computer, Drive, Folder };
QImage DrawTreeIcon(TreeIcon Kind, int Size);

struct TPicture {
  QString Name;  // the file's name without ".png"
  QImage Image;
};

// Every picture the build writes: "icon" (32), "bg" (624x410), "bg_x2" (1248x820), "logo" (48),
// "logo_x2" (96), the tree's "tree-computer", "tree-drive", "tree-folder" (16) with their "_x2"
// (32), and "tervik-calendar-N" for N in 16, 24, 32, 48, 64, 128, 256.
std::vector<TPicture> AllPictures();

}  // namespace artwork
