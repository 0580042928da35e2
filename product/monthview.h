//===- product/monthview.h - The month grid of Tervik Calendar -*- C++ -*-===//
//
// A painted month: a row of weekday names (starting on the locale's first day of the week)
// and six rows of days. The selected day is a filled circle, today a ring, a day with a note
// carries a dot; days of the neighbouring months are faint and can be clicked.
//
// Keys: Left/Right one day, Up/Down one week, Page Up/Page Down one month (the day kept, or
// the month's last day), Home today. Every change of the selected day goes through
// OnSelected (after the view shows it). Dates stay within [MinDate, MaxDate].
//
// Threads: the GUI thread. Ownership: a child widget of its parent.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>
#include <QLocale>
#include <QSet>
#include <QWidget>

#include <functional>

namespace calendar {

class TMonthView : public QWidget {
 public:
  static QDate MinDate() { return QDate(1601, 1, 1); }
  static QDate MaxDate() { return QDate(9999, 12, 31); }

  explicit TMonthView(QWidget* Parent = nullptr);

  void SetLocale(const QLocale& Locale);
  // Moves the today mark; the selection moves with it until another day has been selected.
  void SetToday(QDate Today);
  QDate Today() const { return today_; }
  // Selects a day (clamped to the range) and shows its month; OnSelected runs when it changed.
  void SetSelectedDate(QDate Day);
  QDate SelectedDate() const { return selected_; }
  void SetMarkedDays(const QSet<QDate>& Days);
  bool IsMarked(QDate Day) const { return marked_.contains(Day); }

  // The first day shown in the grid's top left cell, and where a shown day is painted.
  QDate FirstShownDay() const;
  QRect DayRect(QDate Day) const;

  std::function<void(QDate)> OnSelected;

  QSize sizeHint() const override { return {420, 330}; }
  QSize minimumSizeHint() const override { return {300, 250}; }

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  QRectF GridRect() const;
  void Select(QDate Day);
  QLocale locale_;
  QDate today_;
  QDate selected_;
  bool selectionFollowsToday_ = true;
  QSet<QDate> marked_;
};

}  // namespace calendar
