// The calendar window: real widgets on the offscreen platform, a real SQLite file.
#include "product/calendarwindow.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <optional>

#include "product/calendar_fixture.h"
#include "product/monthview.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace calendar {
namespace {

using producttest::kToday;

// Each test gets a fresh temporary directory and a notes database inside it, so windows opened
// within one test share their notes while separate tests stay apart.
class CalendarWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { producttest::EnsureApplication(); }

  // Opens and shows a window on the fixed kToday and this test's database; lgid picks the
  // language, and version, empty by default, is handed through as the options' Version.
  std::unique_ptr<TCalendarWindow> Open(uint32_t lgid = kEnglish, QString version = {}) {
    TCalendarOptions options;
    options.LgID = lgid;
    options.Version = version;
    options.Today = kToday;
    options.DatabasePath = db_;
    auto window = std::make_unique<TCalendarWindow>(options);
    window->show();
    return window;
  }

  // Clicks the centre of the day's cell in the month view; an invalid rectangle from DayRect means
  // the day is not on the shown grid, and the test stops there.
  void ClickDay(TCalendarWindow& window, QDate day) {
    const QRect cell = window.MonthView()->DayRect(day);
    ASSERT_TRUE(cell.isValid()) << day.toString().toStdString() << " is not shown";
    QTest::mouseClick(window.MonthView(), Qt::LeftButton, {}, cell.center());
  }

  // dir_ must stay declared before db_: members initialise in declaration order and db_ is built
  // from dir_.Path().
  testsupport::TempDir dir_;
  std::string db_ = (dir_.Path() / "calendar.db").string();
};

TEST_F(CalendarWindowTest, NotesTypedInOneStartAreThereInTheNext) {
  {
    auto window = Open();
    ClickDay(*window, QDate(2026, 12, 24));
    QTest::keyClicks(window->Editor(), "Gifts for Ana");
    ClickDay(*window, QDate(2026, 12, 30));  // another day: the note of the 24th is written now
    EXPECT_EQ(window->Store()->Note(QDate(2026, 12, 24)), "Gifts for Ana");
    QTest::keyClicks(window->Editor(), "Skating");
    EXPECT_TRUE(window->HasPendingChange());
    // Destroyed while the change still rests: written on the way out, as at the program's end.
  }
  // A fresh window on the same file: the marks come from the stored notes, and the 25th, never
  // typed on, stays unmarked.
  auto window = Open();
  EXPECT_TRUE(window->MonthView()->IsMarked(QDate(2026, 12, 24)));
  EXPECT_TRUE(window->MonthView()->IsMarked(QDate(2026, 12, 30)));
  EXPECT_FALSE(window->MonthView()->IsMarked(QDate(2026, 12, 25)));
  ClickDay(*window, QDate(2026, 12, 30));
  EXPECT_EQ(window->Editor()->toPlainText(), "Skating");
  ClickDay(*window, QDate(2026, 12, 24));
  EXPECT_EQ(window->Editor()->toPlainText(), "Gifts for Ana");
}

TEST_F(CalendarWindowTest, ARestingChangeIsSavedWithoutLeavingTheDay) {
  auto window = Open();
  QTest::keyClicks(window->Editor(), "Dentist at 9");
  EXPECT_EQ(window->StatusLabel()->text(), QString::fromUtf8(window->Texts().Saving));
  // No day change and no explicit save here: the test waits, up to the default 20 s, for the
  // window's own delayed save to finish.
  EXPECT_TRUE(producttest::ProcessEventsUntil([&] { return !window->HasPendingChange(); }));
  EXPECT_EQ(window->Store()->Note(kToday), "Dentist at 9");
  EXPECT_TRUE(window->MonthView()->IsMarked(kToday));
  EXPECT_EQ(window->StatusLabel()->text(), QString::fromUtf8(window->Texts().AutoSaved));
  // Clearing the text removes the note and its mark.
  window->Editor()->selectAll();
  QTest::keyClick(window->Editor(), Qt::Key_Delete);
  // SaveNow writes at once instead of waiting; an empty text removes the note, so Note then
  // answers an empty string.
  EXPECT_TRUE(window->SaveNow());
  EXPECT_EQ(window->Store()->Note(kToday), QString());
  EXPECT_FALSE(window->MonthView()->IsMarked(kToday));
}

// A write that fails (another program holds the database locked) keeps the change pending and
// says so; the next save writes it.
TEST_F(CalendarWindowTest, AFailedSaveKeepsTheChangeAndTellsWhy) {
  auto window = Open();
  // A second SQLite connection opens an exclusive transaction on the same file, so the window's
  // writes fail with a lock error until it commits.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  QTest::keyClicks(window->Editor(), "Pay the rent");
  EXPECT_FALSE(window->SaveNow());
  EXPECT_TRUE(window->HasPendingChange());
  // SaveFailed is a format with a %-placeholder for the reason; only the text before the first %
  // is fixed, so the label is compared on that prefix.
  const QString prefix = QString::fromUtf8(window->Texts().SaveFailed).section('%', 0, 0);
  EXPECT_TRUE(window->StatusLabel()->text().startsWith(prefix))
      << window->StatusLabel()->text().toStdString();
  // The label carries a boolean error property while the failure stands; the next successful save
  // clears it.
  EXPECT_EQ(window->StatusLabel()->property("error").toBool(), true);
  // Releasing the lock lets the retried save succeed with the same text, which stayed pending.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_TRUE(window->SaveNow());
  EXPECT_FALSE(window->HasPendingChange());
  EXPECT_EQ(window->Store()->Note(kToday), "Pay the rent");
  EXPECT_EQ(window->StatusLabel()->property("error").toBool(), false);
}

TEST_F(CalendarWindowTest, KeysMoveTheDayAndTheMonth) {
  // Each case selects a start date, presses its keys on the month view and expects a date. Arrows
  // move by a day or a week, PageUp and PageDown by a month, keeping the day of month where it
  // exists (31 January 2027 goes to 28 February), and Home returns to today. Moves stop at MinDate
  // and MaxDate. From 2 May 2027, PageDown gives 2 June, Down gives 9 June, and Home gives kToday.
  const struct {
    QDate start;
    std::vector<Qt::Key> keys;
    QDate expected;
  } cases[] = {
      {kToday, {Qt::Key_Right}, QDate(2026, 12, 14)},
      {kToday, {Qt::Key_Left}, QDate(2026, 12, 12)},
      {kToday, {Qt::Key_Up}, QDate(2026, 12, 6)},
      {kToday, {Qt::Key_Down}, QDate(2026, 12, 20)},
      {kToday, {Qt::Key_PageUp}, QDate(2026, 11, 13)},
      {kToday, {Qt::Key_PageDown}, QDate(2027, 1, 13)},
      {QDate(2027, 1, 31), {Qt::Key_PageDown}, QDate(2027, 2, 28)},
      {QDate(2026, 12, 31), {Qt::Key_Right}, QDate(2027, 1, 1)},
      {QDate(2027, 5, 2), {Qt::Key_PageDown, Qt::Key_Down, Qt::Key_Home}, kToday},
      {TMonthView::MaxDate(), {Qt::Key_PageDown, Qt::Key_Right}, TMonthView::MaxDate()},
      {TMonthView::MinDate(), {Qt::Key_Up}, TMonthView::MinDate()},
  };
  auto window = Open();
  // One window serves all cases; SelectDate sets the start afresh before each one.
  for (const auto& c : cases) {
    window->SelectDate(c.start);
    for (Qt::Key key : c.keys) QTest::keyClick(window->MonthView(), key);
    EXPECT_EQ(window->SelectedDate(), c.expected) << "from " << c.start.toString().toStdString();
    // The month title must follow the selection, also across a year boundary.
    EXPECT_EQ(window->MonthLabel()->text(), MonthTitle(LocaleFor(kEnglish), c.expected));
  }
}

TEST_F(CalendarWindowTest, TodayAndTheMonthButtons) {
  auto window = Open();
  window->SelectDate(QDate(2027, 5, 2));
  QTest::mouseClick(window->TodayButton(), Qt::LeftButton);
  EXPECT_EQ(window->SelectedDate(), kToday);
  // The month buttons move the selection by a month, keeping the day: 13 December 2026 goes to 13
  // January 2027, then twice back to 13 November 2026.
  QTest::mouseClick(window->NextButton(), Qt::LeftButton);
  EXPECT_EQ(window->SelectedDate(), QDate(2027, 1, 13));
  QTest::mouseClick(window->PreviousButton(), Qt::LeftButton);
  QTest::mouseClick(window->PreviousButton(), Qt::LeftButton);
  EXPECT_EQ(window->SelectedDate(), QDate(2026, 11, 13));
  EXPECT_EQ(window->MonthLabel()->text(), "November 2026");
}

TEST_F(CalendarWindowTest, TheWindowOpensOnItsTodayAndFollowsItUntilAnotherDayIsChosen) {
  // Today is injected: the window opens on it, whatever the machine's clock says, and shows its
  // note; a day chosen at start (--date) wins; the selection follows a new day (midnight) only
  // while nothing else was chosen.
  {
    // A first window saves a note on today, so that the second window must show it on opening.
    auto window = Open();
    QTest::keyClicks(window->Editor(), "Dentist at 9");
    ASSERT_TRUE(window->SaveNow());
  }
  auto window = Open();
  EXPECT_EQ(window->SelectedDate(), kToday);
  EXPECT_EQ(window->DateLabel()->text(), LongDate(LocaleFor(kEnglish), kToday));
  EXPECT_EQ(window->Editor()->toPlainText(), "Dentist at 9");

  TMonthView* view = window->MonthView();
  const QDate tomorrow = kToday.addDays(1);
  // SetToday stands in for midnight passing; since the selection was still on today, it follows to
  // the new day, which has no note.
  view->SetToday(tomorrow);
  EXPECT_EQ(window->SelectedDate(), tomorrow);
  EXPECT_EQ(window->Editor()->toPlainText(), QString());

  const QDate chosen(2027, 3, 15);
  window->SelectDate(chosen);  // as main() does for --date
  // After an explicit choice, the view's today moves on but the selection stays.
  view->SetToday(tomorrow.addDays(1));
  EXPECT_EQ(window->SelectedDate(), chosen);
  EXPECT_EQ(view->Today(), tomorrow.addDays(1));

  QTest::keyClick(view, Qt::Key_Home);  // back on today: following again
  view->SetToday(tomorrow.addDays(2));
  EXPECT_EQ(window->SelectedDate(), tomorrow.addDays(2));
}

TEST_F(CalendarWindowTest, ADamagedNotesFileLeavesTheEditorReadOnlyAndSaysWhy) {
  // 2048 bytes of 'z' are not a SQLite database, so opening the store must fail.
  testsupport::WriteFileBytes(db_, std::string(2048, 'z'));
  auto window = Open();
  // With no store, the editor is read-only and the status shows the OpenFailed text, compared only
  // on the part before its placeholder.
  EXPECT_EQ(window->Store(), nullptr);
  EXPECT_TRUE(window->Editor()->isReadOnly());
  const QString prefix = QString::fromUtf8(window->Texts().OpenFailed).section('%', 0, 0);
  EXPECT_TRUE(window->StatusLabel()->text().startsWith(prefix))
      << window->StatusLabel()->text().toStdString();
  // The damaged file is left as it was, byte for byte.
  EXPECT_EQ(testsupport::ReadFileBytes(db_), std::string(2048, 'z'));
}

// The language of the window, the first day of the week, and a picture of each.
TEST_F(CalendarWindowTest, SpeaksEachLanguage) {
  const struct {
    uint32_t lgid;
    const char* title;
    const char* today;
    const char* month;
    QDate firstShown;  // December 2026 starts on a Tuesday
    const char* date;
    const char* weekday;
    const char* file;
    const char* help;  // the menu and its entries for updates
    const char* checkUpdates;
    const char* checkDaily;
  } cases[] = {
      {kEnglish, "Tervik Calendar", "Today", "December 2026", QDate(2026, 11, 29),
       "December 17, 2026", "Thursday", "calendar-en.png", "&Help", "Check for &Updates\u2026",
       "Check for Updates &Daily"},
      {kGerman, "Tervik Kalender", "Heute", "Dezember 2026", QDate(2026, 11, 30),
       "17. Dezember 2026", "Donnerstag", "calendar-de.png", "&Hilfe",
       "Nach &Aktualisierungen suchen\u2026", "&T\u00e4glich nach Aktualisierungen suchen"},
      {kCroatian, "Tervik Calendar", "Danas", "Prosinac 2026", QDate(2026, 11, 30),
       "17. prosinca 2026.", "\u010cetvrtak", "calendar-hr.png", "&Pomo\u0107",
       "Potra\u017ei &a\u017euriranja\u2026", "&Svakodnevno tra\u017ei a\u017euriranja"},
  };
  // Screenshots go to SCREENSHOT_DIR, which is made first if it is missing.
  QDir().mkpath(SCREENSHOT_DIR);
  {
    // Notes are written straight through TNotesStore before any window opens; the store is
    // destroyed at the end of this scope, so the windows read the saved file.
    QString error;
    auto store = TNotesStore::Open(db_, &error);
    ASSERT_NE(store, nullptr);
    for (int day : {3, 8, 24, 31}) ASSERT_TRUE(store->Save(QDate(2026, 12, day), "x", &error));
    ASSERT_TRUE(store->Save(QDate(2026, 12, 17), "Concert 19:30\nTickets in the drawer", &error));
  }
  for (const auto& c : cases) {
    // Each language opens with version 5.1.0, which must add a label named version.
    auto window = Open(c.lgid, "5.1.0");
    window->SelectDate(QDate(2026, 12, 17));
    EXPECT_NE(window->findChild<QLabel*>("version"), nullptr);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.title));
    EXPECT_EQ(window->TodayButton()->text(), QString::fromUtf8(c.today));
    EXPECT_EQ(window->MonthLabel()->text(), QString::fromUtf8(c.month));
    // The grid's first day follows the locale's first weekday: English starts on Sunday 29
    // November, German and Croatian on Monday 30 November.
    EXPECT_EQ(window->MonthView()->FirstShownDay(), c.firstShown);
    EXPECT_EQ(window->DateLabel()->text(), QString::fromUtf8(c.date));
    EXPECT_EQ(window->WeekdayLabel()->text(), QString::fromUtf8(c.weekday));
    // The menu bar holds just the Help menu.
    ASSERT_EQ(window->MenuBar()->actions().size(), 1);
    EXPECT_EQ(window->MenuBar()->actions()[0]->text(), QString::fromUtf8(c.help));
    EXPECT_EQ(window->CheckUpdatesAction()->text(), QString::fromUtf8(c.checkUpdates));
    EXPECT_EQ(window->CheckDailyAction()->text(), QString::fromUtf8(c.checkDaily));
    EXPECT_TRUE(window->CheckDailyAction()->isCheckable());
    QCoreApplication::processEvents();  // the layout settles before the picture
    const QString path = QStringLiteral(SCREENSHOT_DIR "/") + c.file;
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
    // The Help menu open, for a look at its entries.
    QMenu* help = window->MenuBar()->actions()[0]->menu();
    // The menu pops up just below the menu bar so that it is laid out and can be grabbed; it is
    // hidden again before the next language.
    help->popup(window->mapToGlobal(QPoint(0, window->MenuBar()->height())));
    QCoreApplication::processEvents();
    const QString menuPath = QStringLiteral(SCREENSHOT_DIR "/help-menu-") + c.file;
    EXPECT_TRUE(help->grab().save(menuPath)) << menuPath.toStdString();
    help->hide();
  }
}

// The user's language as the environment gives it.
TEST(CalendarLanguage, FollowsTheSystemLanguage) {
  // Only German and Croatian language codes map to their own languages, whatever the region,
  // encoding or modifier; any other language, sr and bs included, and C fall back to English.
  const struct {
    const char* posix;
    uint32_t expected;
  } cases[] = {
      {"de_DE.UTF-8", kGerman},  {"de_AT", kGerman},        {"de", kGerman},
      {"hr_HR.UTF-8", kCroatian}, {"hr", kCroatian},        {"en_GB.UTF-8", kEnglish},
      {"fr_FR.UTF-8", kEnglish}, {"sr_RS@latin", kEnglish}, {"bs_BA", kEnglish},
      {"C", kEnglish},
  };
  // LC_ALL is restored afterwards, or unset if it was absent, so later tests see the environment
  // unchanged.
  const char* saved = std::getenv("LC_ALL");
  // The value is copied because the pointer from getenv may not survive the setenv calls below.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const auto& c : cases) {
    ::setenv("LC_ALL", c.posix, 1);
    EXPECT_EQ(UserLanguage(), c.expected) << c.posix;
  }
  if (old)
    ::setenv("LC_ALL", old->c_str(), 1);
  else
    ::unsetenv("LC_ALL");
}

}  // namespace
}  // namespace calendar
