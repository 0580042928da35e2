//===- product/calendarwindow.h - The main window of Tervik Calendar -*- C++ -*-===//
//
// A month (TMonthView) with its title, the month buttons and Today on the left; on the right
// the long date of the selected day and the editor of its note.
//
// Notes are saved without a Save button: a change is written when the text has rested for
// kSaveDelayMs, when another day is selected, when the window closes and when the window is
// destroyed (SaveNow). A failed write keeps the change pending, shows the reason in the status
// line and is tried again with the next change or save. Days with notes are marked in the
// month; the marks follow every save.
//
// Threads: the GUI thread. Ownership: the window owns its store (opened in the constructor;
// when it cannot be opened the editor is read-only and the status line says why).
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>
#include <QIcon>
#include <QLocale>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

#include "product/notesstore.h"
#include "product/texts.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace calendar {

class TMonthView;

// The product's icon in every size the program carries.
QIcon ProductIcon();

struct TCalendarOptions {
  uint32_t LgID = kEnglish;
  QDate Today;               // invalid: the current date, followed across midnight
  std::string DatabasePath;  // empty: TNotesStore::DefaultPath()
  QString Version;           // shown at the foot when not empty
};

class TCalendarWindow : public QWidget {
 public:
  static constexpr int kSaveDelayMs = 700;

  explicit TCalendarWindow(const TCalendarOptions& Options, QWidget* Parent = nullptr);
  ~TCalendarWindow() override;

  // Selects a day and shows its month and note (the pending change is saved first).
  void SelectDate(QDate Day);
  QDate SelectedDate() const;
  // Writes a pending change now; true when nothing is left pending.
  bool SaveNow();
  bool HasPendingChange() const { return dirty_; }
  // Shows the window restored, raised and active.
  void Activate();

  const TTexts& Texts() const { return texts_; }
  TNotesStore* Store() const { return store_.get(); }
  TMonthView* MonthView() const { return monthView_; }
  QPlainTextEdit* Editor() const { return editor_; }
  QPushButton* TodayButton() const { return todayButton_; }
  QPushButton* PreviousButton() const { return prevButton_; }
  QPushButton* NextButton() const { return nextButton_; }
  QLabel* MonthLabel() const { return monthLabel_; }
  QLabel* DateLabel() const { return dateLabel_; }
  QLabel* WeekdayLabel() const { return weekdayLabel_; }
  QLabel* StatusLabel() const { return statusLabel_; }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void DaySelected(QDate Day);
  void TextChanged();
  void LoadNote(QDate Day);
  void RefreshMarks();
  void ShowStatus(const QString& Text, bool Error);
  void FollowClock();

  const TTexts& texts_;
  QLocale locale_;
  bool followClock_;
  std::unique_ptr<TNotesStore> store_;
  TMonthView* monthView_ = nullptr;
  QPlainTextEdit* editor_ = nullptr;
  QPushButton* todayButton_ = nullptr;
  QPushButton* prevButton_ = nullptr;
  QPushButton* nextButton_ = nullptr;
  QLabel* monthLabel_ = nullptr;
  QLabel* dateLabel_ = nullptr;
  QLabel* weekdayLabel_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QTimer saveTimer_;
  QTimer clockTimer_;
  QDate editedDay_;  // the day whose note the editor holds
  bool loading_ = false;
  bool dirty_ = false;
};

}  // namespace calendar
