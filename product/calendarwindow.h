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
// The Help menu looks for updates through the setup that installed the calendar
// (product/updatecheck.h): "Check for Updates…" at once, saying what it found (an offer with
// its download size and Update Now / Later, up to date, or why it failed); "Check for Updates
// Daily" (off until the user turns it on, kept in the calendar's settings file) makes
// CheckAtStart look at most once a day, in the background, showing only an offer. Update Now
// starts the setup's update window and closes the calendar, which the setup starts again.
// Messages are window-modal and never block the loop (UpdateMessage is the one shown last).
//
// Threads: the GUI thread. Ownership: the window owns its store (opened in the constructor;
// when it cannot be opened the editor is read-only and the status line says why), its update
// checker and its messages.
//===----------------------------------------------------------------------===//
#pragma once

#include <QDate>
#include <QIcon>
#include <QLocale>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "product/identity.h"
#include "product/notesstore.h"
#include "product/texts.h"
#include "product/updatecheck.h"

class QAction;
class QLabel;
class QMenuBar;
class QMessageBox;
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
  std::string SettingsPath;  // empty: DefaultSettingsPath()
  std::string Product = kProductId;  // the id the setup is kept under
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

  // How a check for updates shows what it found: Manual everything; Quiet (the daily check at
  // start) only an offer; Accept (tervik-calendar --update-now) takes an offer without asking.
  enum class TCheck { Manual, Quiet, Accept };
  void CheckForUpdates(TCheck How);
  // The daily check: when it is on and due, records the time and checks quietly; true then.
  bool CheckAtStart();
  // Starts the setup's update and closes the window; false (with the reason shown) when it
  // cannot start.
  bool AcceptUpdate();
  // Every answer of a check, before the window shows it.
  std::function<void(const TUpdateAnswer&)> OnUpdateAnswer;
  QMessageBox* UpdateMessage() const { return message_; }
  QMenuBar* MenuBar() const { return menuBar_; }
  QAction* CheckUpdatesAction() const { return checkAction_; }
  QAction* CheckDailyAction() const { return dailyAction_; }
  const TUpdateChecker& UpdateChecker() const { return checker_; }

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
  void UpdateAnswered(const TUpdateAnswer& Answer);
  void ShowMessage(int Icon, const QString& Text, bool Offer);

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
  QMenuBar* menuBar_ = nullptr;
  QAction* checkAction_ = nullptr;
  QAction* dailyAction_ = nullptr;
  QMessageBox* message_ = nullptr;
  std::string settingsPath_;
  TUpdateChecker checker_;
  TCheck checkKind_ = TCheck::Manual;
  QDate editedDay_;  // the day whose note the editor holds
  bool loading_ = false;
  bool dirty_ = false;
};

}  // namespace calendar
