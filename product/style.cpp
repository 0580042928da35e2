/*
 * Builds the main window's Qt style sheet from the palette constants in style.h. Each colour
 * appears in the sheet as a numbered placeholder, so a colour is changed in one place and every
 * rule that uses it follows. The only fixed colour in the sheet is the note editor's background.
 */
#include "product/style.h"

namespace calendar::style {

QString StyleSheet() {
  // QColor::name gives "#rrggbb", which the style sheet syntax accepts directly, so each colour
  // can be substituted as plain text.
  const auto c = [](const QColor& colour) { return colour.name(); };
  // The multi-argument arg fills %1 to %9 in the order of its arguments: %1 background, %2
  // surface, %3 line, %4 text, %5 muted, %6 error, %7 faint, %8 soft accent, %9 accent. Adding a
  // colour means adding a placeholder and an argument in the same position.
  return QStringLiteral(
             "QWidget#calendarRoot { background: %1; }"
             "QFrame#card { background: %2; border: 1px solid %3; border-radius: 14px; }"
             "QLabel { color: %4; }"
             "QLabel#monthTitle { font-size: 20px; font-weight: 600; }"
             "QLabel#dateTitle { font-size: 19px; font-weight: 600; }"
             "QLabel#weekday { color: %9; font-size: 13px; font-weight: 600; }"
             "QLabel#caption { color: %5; font-size: 11px; font-weight: 600; }"
             "QLabel#status { color: %5; font-size: 11px; }"
             "QLabel#status[error=\"true\"] { color: %6; }"
             "QLabel#version { color: %7; font-size: 10px; }"
             "QPushButton { background: %2; color: %4; border: 1px solid %3;"
             " border-radius: 8px; padding: 5px 14px; }"
             "QPushButton:hover { background: %1; }"
             "QPushButton:pressed { background: %8; }"
             "QPushButton#navButton { font-size: 21px; min-width: 30px; max-width: 30px;"
             " padding: 0 0 3px 0; }"
             "QPushButton#todayButton { color: %9; border-color: %9; font-weight: 600; }"
             "QPlainTextEdit { background: #FBFAF8; color: %4; border: 1px solid %3;"
             " border-radius: 10px; padding: 8px; selection-background-color: %8;"
             " selection-color: %4; }"
             "QPlainTextEdit:focus { border-color: %9; }"
             "QToolTip { background: %2; color: %4; border: 1px solid %3; padding: 4px; }"
             "QMenuBar#menuBar { background: %1; color: %4; padding: 2px 12px 0 12px; }"
             "QMenuBar#menuBar::item { padding: 3px 8px; border-radius: 6px; }"
             "QMenuBar#menuBar::item:selected { background: %8; }")
      .arg(c(kBackground), c(kSurface), c(kLine), c(kText), c(kMuted), c(kError), c(kFaint),
           c(kAccentSoft), c(kAccent));
}

}  // namespace calendar::style
