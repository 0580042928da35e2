//===- product/style.h - The colours and the style sheet of Tervik Calendar -*- C++ -*-===//
//
// A calm look: warm off-white surfaces, one muted teal accent, a warm dot for notes.
// Threads: the GUI thread. Failure: none.
//===----------------------------------------------------------------------===//
#pragma once

#include <QColor>
#include <QString>

namespace calendar::style {

inline const QColor kBackground{0xF4, 0xF2, 0xEE};
inline const QColor kSurface{0xFF, 0xFF, 0xFF};
inline const QColor kLine{0xE3, 0xDF, 0xD8};
inline const QColor kText{0x2E, 0x34, 0x38};
inline const QColor kMuted{0x7D, 0x84, 0x8A};
inline const QColor kFaint{0xC3, 0xC6, 0xC9};
inline const QColor kAccent{0x3C, 0x7A, 0x89};
inline const QColor kAccentSoft{0xDC, 0xEB, 0xEE};
inline const QColor kAccentDark{0x2B, 0x5C, 0x68};
inline const QColor kNoteDot{0xD9, 0x8C, 0x4A};
inline const QColor kError{0xB0, 0x45, 0x3A};

// The style sheet of the main window (buttons, cards, the note editor).
QString StyleSheet();

}  // namespace calendar::style
