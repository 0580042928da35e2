/*
 * Paints one month as a 6 by 7 grid and keeps the selected day, today and the days carrying a dot.
 * The grid always starts at FirstShownDay, derived from the selected day's month and the locale's
 * first weekday, so changing the selection is also how the month changes. Clicks map to days
 * through DayRect, keys move through SetSelectedDate, and every actual change goes through Select,
 * which repaints and then calls OnSelected. selectionFollowsToday_ decides whether SetToday drags
 * the selection along.
 */
#include "product/monthview.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

#include "product/style.h"

namespace calendar {

namespace {
// Six rows are needed for a 31-day month whose first day falls in the last column: 6 leading days
// plus 31 is 37 cells, more than five rows hold.
constexpr int kRows = 6;
constexpr int kColumns = 7;
constexpr qreal kHeaderHeight = 30;

// An invalid date passes through unchanged; callers test validity themselves.
QDate Clamped(QDate day) {
  if (!day.isValid()) return day;
  return std::clamp(day, TMonthView::MinDate(), TMonthView::MaxDate());
}
}  // namespace

TMonthView::TMonthView(QWidget* Parent) : QWidget(Parent) {
  setFocusPolicy(Qt::StrongFocus);
  // The view starts with today selected and following today.
  today_ = QDate::currentDate();
  selected_ = today_;
}

void TMonthView::SetLocale(const QLocale& Locale) {
  locale_ = Locale;
  update();
}

void TMonthView::SetToday(QDate Today) {
  today_ = Today;
  update();
  // Until another day is chosen, the selection is today, wherever today moves.
  if (selectionFollowsToday_) Select(Clamped(Today));
}

void TMonthView::SetSelectedDate(QDate Day) {
  Day = Clamped(Day);
  if (!Day.isValid()) return;
  // Choosing today again, for example with Home, resumes following; any other day stops it.
  selectionFollowsToday_ = Day == today_;
  Select(Day);
}

// Same day or invalid day does nothing, so OnSelected fires only on a real change.
void TMonthView::Select(QDate Day) {
  if (!Day.isValid() || Day == selected_) return;
  selected_ = Day;
  update();
  if (OnSelected) OnSelected(selected_);
}

void TMonthView::SetMarkedDays(const QSet<QDate>& Days) {
  marked_ = Days;
  update();
}

QDate TMonthView::FirstShownDay() const {
  const QDate first(selected_.year(), selected_.month(), 1);
  const int weekStart = static_cast<int>(locale_.firstDayOfWeek());  // 1 = Monday
  // A month starting on Wednesday (3) with weeks from Monday (1) gives (3-1+7)%7 = 2, so the grid
  // opens two days earlier; starting Monday with weeks from Sunday (7) gives (1-7+7)%7 = 1.
  const int offset = (first.dayOfWeek() - weekStart + 7) % 7;
  return first.addDays(-offset);
}

QRectF TMonthView::GridRect() const {
  // A 2 px margin on the sides and bottom, with the weekday header strip on top.
  return QRectF(rect()).adjusted(2, kHeaderHeight, -2, -2);
}

QRect TMonthView::DayRect(QDate Day) const {
  const qint64 index = FirstShownDay().daysTo(Day);
  // A day outside the 42 cells gets an empty rectangle, which contains no point.
  if (index < 0 || index >= kRows * kColumns) return {};
  const QRectF grid = GridRect();
  const qreal w = grid.width() / kColumns, h = grid.height() / kRows;
  const int row = static_cast<int>(index / kColumns), column = static_cast<int>(index % kColumns);
  return QRectF(grid.left() + column * w, grid.top() + row * h, w, h).toRect();
}

void TMonthView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF grid = GridRect();
  const qreal w = grid.width() / kColumns, h = grid.height() / kRows;

  // Weekday names.
  QFont small = font();
  small.setPointSizeF(font().pointSizeF() * 0.85);
  small.setWeight(QFont::DemiBold);
  p.setFont(small);
  p.setPen(style::kMuted);
  const int weekStart = static_cast<int>(locale_.firstDayOfWeek());
  for (int c = 0; c < kColumns; ++c) {
    // With weeks starting Sunday (7): column 0 gives 6%7+1 = 7, column 1 gives 7%7+1 = 1, Monday.
    const int weekday = (weekStart - 1 + c) % 7 + 1;
    QString name = locale_.dayName(weekday, QLocale::ShortFormat);
    // Some locales end abbreviated names with a period; it is dropped before upper-casing.
    if (name.endsWith('.')) name.chop(1);
    const QRectF cell(grid.left() + c * w, 0, w, kHeaderHeight - 6);
    p.drawText(cell, Qt::AlignCenter, name.toUpper());
  }
  p.setPen(QPen(style::kLine, 1));
  p.drawLine(QPointF(grid.left() + 8, kHeaderHeight - 3), QPointF(grid.right() - 8, kHeaderHeight - 3));

  // Days.
  QFont dayFont = font();
  // The circle is 72% of the smaller cell side, so it fits whatever shape the cell has.
  const qreal diameter = std::min({w, h}) * 0.72;
  const QDate first = FirstShownDay();
  for (int i = 0; i < kRows * kColumns; ++i) {
    const QDate day = first.addDays(i);
    const QRectF cell(grid.left() + (i % kColumns) * w, grid.top() + (i / kColumns) * h, w, h);
    const QPointF centre = cell.center();
    const QRectF circle(centre.x() - diameter / 2, centre.y() - diameter / 2, diameter, diameter);
    // Comparing the month alone is enough: 42 days span at most three consecutive months, and only
    // one of them is the selected month.
    const bool inMonth = day.month() == selected_.month();
    const bool isSelected = day == selected_;
    const bool isToday = day == today_;
    // Saturday and Sunday, whatever day the locale starts the week with.
    const bool isWeekend = day.dayOfWeek() >= 6;

    if (isSelected) {
      p.setPen(Qt::NoPen);
      p.setBrush(style::kAccent);
      p.drawEllipse(circle);
    }
    // The ring is skipped on the selected day, whose filled circle would hide it.
    if (isToday && !isSelected) {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(style::kAccent, 1.6));
      p.drawEllipse(circle.adjusted(1, 1, -1, -1));
    }
    QColor text = style::kText;
    if (!inMonth)
      text = style::kFaint;
    else if (isWeekend)
      text = style::kMuted;
    if (isSelected) text = Qt::white;
    dayFont.setWeight(isToday || isSelected ? QFont::DemiBold : QFont::Normal);
    p.setFont(dayFont);
    p.setPen(text);
    // The number is lifted by 4% of the diameter, leaving room for the note dot below it.
    p.drawText(circle.translated(0, -diameter * 0.04), Qt::AlignCenter,
               locale_.toString(day.day()));

    if (marked_.contains(day)) {
      // At least 2 px, so the dot stays visible in small cells.
      const qreal r = std::max<qreal>(2.0, diameter * 0.055);
      QColor dot = inMonth ? style::kNoteDot : style::kFaint;
      if (isSelected) dot = Qt::white;
      p.setPen(Qt::NoPen);
      p.setBrush(dot);
      p.drawEllipse(QPointF(centre.x(), circle.bottom() - diameter * 0.17), r, r);
    }
  }
}

void TMonthView::mousePressEvent(QMouseEvent* Event) {
  setFocus(Qt::MouseFocusReason);
  const QDate first = FirstShownDay();
  // Clicks on the header or the margins match no cell and change nothing.
  for (int i = 0; i < kRows * kColumns; ++i) {
    const QDate day = first.addDays(i);
    if (DayRect(day).contains(Event->position().toPoint())) {
      // Clicking a faint neighbouring-month day moves the grid to that month, since FirstShownDay
      // follows the selection.
      SetSelectedDate(day);
      return;
    }
  }
}

void TMonthView::keyPressEvent(QKeyEvent* Event) {
  static constexpr struct {
    int key, days, months;
  } kMoves[] = {
      {Qt::Key_Left, -1, 0},   {Qt::Key_Right, 1, 0},    {Qt::Key_Up, -7, 0},
      {Qt::Key_Down, 7, 0},    {Qt::Key_PageUp, 0, -1},  {Qt::Key_PageDown, 0, 1},
  };
  if (Event->key() == Qt::Key_Home) {
    SetSelectedDate(today_);
    Event->accept();
    return;
  }
  for (const auto& move : kMoves) {
    if (move.key != Event->key()) continue;
    // addMonths keeps the day number or falls back to the month's last day, and SetSelectedDate
    // clamps a step past MinDate or MaxDate back into range.
    SetSelectedDate(selected_.addDays(move.days).addMonths(move.months));
    Event->accept();
    return;
  }
  // Keys not listed go to QWidget.
  QWidget::keyPressEvent(Event);
}

}  // namespace calendar
