/*
 * Builds the calendar's main window and drives it: a month card and a note card side by side, a
 * Help menu for updates, and the notes store. Selecting a day goes from TMonthView::OnSelected to
 * DaySelected, which saves the pending note, loads the new day's note and refreshes the marks.
 * Typing goes through TextChanged and the single-shot save timer to SaveNow. Update checks run
 * through checker_, whose Done callback reaches UpdateAnswered; it chooses a message by checkKind_
 * and shows it through ShowMessage.
 */
#include "product/calendarwindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/clock.h"
#include "product/monthview.h"
#include "product/style.h"
#include "xartwork/pictures.h"

namespace calendar {

namespace {

QString Tr(const char* text) {
  return QString::fromUtf8(text);
}

// The object name lets Qt style sheets select the frame as #card.
QFrame* Card(QWidget* parent) {
  auto* card = new QFrame(parent);
  card->setObjectName("card");
  return card;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

QIcon ProductIcon() {
  QIcon icon;
  // A picture that does not load as PNG is skipped, so the icon is empty when none loads.
  for (const TXEmbeddedPicture& picture : EmbeddedPictures()) {
    QPixmap pixmap;
    if (pixmap.loadFromData(picture.Data, static_cast<uint>(picture.Size), "PNG"))
      icon.addPixmap(pixmap);
  }
  return icon;
}

// checker_ is declared after texts_, so texts_.LgID is already set when the checker is built. An
// invalid Options.Today makes the window follow the clock.
TCalendarWindow::TCalendarWindow(const TCalendarOptions& Options, QWidget* Parent)
    : QWidget(Parent),
      texts_(TextsFor(Options.LgID)),
      locale_(LocaleFor(Options.LgID)),
      followClock_(!Options.Today.isValid()),
      settingsPath_(Options.SettingsPath.empty() ? DefaultSettingsPath() : Options.SettingsPath),
      checker_(Options.Product, texts_.LgID) {
  setObjectName("calendarRoot");
  setWindowTitle(Tr(texts_.Title));
  setWindowIcon(ProductIcon());
  setStyleSheet(style::StyleSheet());
  setAttribute(Qt::WA_StyledBackground);
  setLocale(locale_);
  resize(840, 520);
  setMinimumSize(660, 440);

  // Left: the month.
  QFrame* monthCard = Card(this);
  monthLabel_ = Label(monthCard, "monthTitle");
  prevButton_ = new QPushButton(QStringLiteral("\u2039"), monthCard);
  nextButton_ = new QPushButton(QStringLiteral("\u203A"), monthCard);
  // Without focus, the buttons leave keyboard input with the month view.
  for (QPushButton* b : {prevButton_, nextButton_}) {
    b->setObjectName("navButton");
    b->setFocusPolicy(Qt::NoFocus);
  }
  prevButton_->setToolTip(Tr(texts_.PrevMonth));
  nextButton_->setToolTip(Tr(texts_.NextMonth));
  todayButton_ = new QPushButton(Tr(texts_.Today), monthCard);
  todayButton_->setObjectName("todayButton");
  todayButton_->setFocusPolicy(Qt::NoFocus);
  monthView_ = new TMonthView(monthCard);
  monthView_->setToolTip(Tr(texts_.KeysHint));
  monthView_->SetLocale(locale_);
  monthView_->SetToday(followClock_ ? QDate::currentDate() : Options.Today);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(monthLabel_, 1);
  header->addWidget(prevButton_);
  header->addWidget(nextButton_);
  header->addSpacing(6);
  header->addWidget(todayButton_);
  auto* monthLayout = new QVBoxLayout(monthCard);
  monthLayout->setContentsMargins(20, 16, 20, 16);
  monthLayout->setSpacing(12);
  monthLayout->addLayout(header);
  monthLayout->addWidget(monthView_, 1);

  // Right: the note of the selected day.
  QFrame* noteCard = Card(this);
  noteCard->setFixedWidth(300);
  weekdayLabel_ = Label(noteCard, "weekday");
  dateLabel_ = Label(noteCard, "dateTitle");
  editor_ = new QPlainTextEdit(noteCard);
  editor_->setPlaceholderText(Tr(texts_.Placeholder));
  editor_->setTabChangesFocus(true);
  statusLabel_ = Label(noteCard, "status");
  statusLabel_->setWordWrap(true);
  auto* noteLayout = new QVBoxLayout(noteCard);
  noteLayout->setContentsMargins(20, 18, 20, 14);
  noteLayout->setSpacing(8);
  noteLayout->addWidget(weekdayLabel_);
  noteLayout->addWidget(dateLabel_);
  noteLayout->addSpacing(10);
  noteLayout->addWidget(Label(noteCard, "caption", Tr(texts_.NoteCaption).toUpper()));
  noteLayout->addWidget(editor_, 1);
  noteLayout->addWidget(statusLabel_);
  if (!Options.Version.isEmpty()) {
    QLabel* version =
        Label(noteCard, "version", Tr(texts_.Version).arg(Options.Version));
    version->setAlignment(Qt::AlignRight);
    noteLayout->addWidget(version);
  }

  // The menu: updates.
  menuBar_ = new QMenuBar(this);
  menuBar_->setObjectName("menuBar");
  QMenu* help = menuBar_->addMenu(Tr(texts_.HelpMenu));
  checkAction_ = help->addAction(Tr(texts_.CheckUpdates));
  dailyAction_ = help->addAction(Tr(texts_.CheckDaily));
  dailyAction_->setCheckable(true);
  dailyAction_->setChecked(LoadUpdateSettings(settingsPath_).CheckDaily);
  connect(checkAction_, &QAction::triggered, this, [this] { CheckForUpdates(TCheck::Manual); });
  // The settings are read again before the change, so only CheckDaily is replaced and a LastCheck
  // written meanwhile stays.
  connect(dailyAction_, &QAction::toggled, this, [this](bool On) {
    TUpdateSettings settings = LoadUpdateSettings(settingsPath_);
    settings.CheckDaily = On;
    SaveUpdateSettings(settingsPath_, settings);
  });
  checker_.Done = [this](const TUpdateAnswer& Answer) { UpdateAnswered(Answer); };

  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(18, 18, 18, 18);
  root->setSpacing(16);
  root->setMenuBar(menuBar_);
  root->addWidget(monthCard, 1);
  root->addWidget(noteCard);

  // The store.
  QString error;
  const std::string path =
      Options.DatabasePath.empty() ? TNotesStore::DefaultPath() : Options.DatabasePath;
  // When the store cannot be opened, the editor becomes read-only and the status line shows the
  // error. TextChanged then never marks a change.
  store_ = TNotesStore::Open(path, &error);
  if (store_) {
    ShowStatus(Tr(texts_.AutoSaved), false);
  } else {
    editor_->setReadOnly(true);
    ShowStatus(Tr(texts_.OpenFailed).arg(error), true);
  }

  // Each change restarts the single-shot timer, so the save runs kSaveDelayMs (700 ms) after the
  // last change.
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { SaveNow(); });
  if (followClock_) {
    // Only a window that follows the clock checks the date, every 30 seconds.
    clockTimer_.setInterval(30 * 1000);
    connect(&clockTimer_, &QTimer::timeout, this, [this] { FollowClock(); });
    clockTimer_.start();
  }
  connect(editor_, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
  // QDate::addMonths keeps the day where it can and otherwise takes the month's last day. From 31
  // January, the next button gives 28 or 29 February.
  connect(prevButton_, &QPushButton::clicked, this,
          [this] { SelectDate(SelectedDate().addMonths(-1)); });
  connect(nextButton_, &QPushButton::clicked, this,
          [this] { SelectDate(SelectedDate().addMonths(1)); });
  connect(todayButton_, &QPushButton::clicked, this, [this] {
    SelectDate(monthView_->Today());
    monthView_->setFocus();
  });
  monthView_->OnSelected = [this](QDate day) { DaySelected(day); };

  // The day the month view starts on is loaded directly, because the selection handler was set
  // only after that day was chosen.
  LoadNote(monthView_->SelectedDate());
  RefreshMarks();
  monthView_->setFocus();
}

TCalendarWindow::~TCalendarWindow() {
  // The callback is cleared first, so the month view no longer reaches this window while it is
  // torn down. The pending change is still written.
  monthView_->OnSelected = nullptr;
  SaveNow();
}

QDate TCalendarWindow::SelectedDate() const {
  return monthView_->SelectedDate();
}

void TCalendarWindow::SelectDate(QDate Day) {
  monthView_->SetSelectedDate(Day);  // DaySelected runs when it changed
}

void TCalendarWindow::DaySelected(QDate Day) {
  // Saving before loading writes the old text to editedDay_, the day it belongs to, before the
  // editor takes the new day's note.
  SaveNow();
  LoadNote(Day);
  RefreshMarks();
}

void TCalendarWindow::LoadNote(QDate Day) {
  editedDay_ = Day;
  monthLabel_->setText(MonthTitle(locale_, Day));
  weekdayLabel_->setText(WeekdayName(locale_, Day));
  dateLabel_->setText(LongDate(locale_, Day));
  // loading_ makes TextChanged ignore the textChanged signal that setPlainText emits, so loading a
  // note does not count as a change.
  loading_ = true;
  editor_->setPlainText(store_ ? store_->Note(Day) : QString());
  loading_ = false;
}

void TCalendarWindow::TextChanged() {
  if (loading_ || !store_) return;
  dirty_ = true;
  ShowStatus(Tr(texts_.Saving), false);
  saveTimer_.start();
}

bool TCalendarWindow::SaveNow() {
  saveTimer_.stop();
  // With nothing pending the answer is true; without a store, dirty_ never becomes true, so this
  // also returns true. A failed write leaves dirty_ set and returns false, so the next save tries
  // again.
  if (!dirty_ || !store_) return !dirty_;
  const QString text = editor_->toPlainText();
  QString error;
  if (!store_->Save(editedDay_, text, &error)) {
    ShowStatus(Tr(texts_.SaveFailed).arg(error), true);
    return false;
  }
  dirty_ = false;
  RefreshMarks();
  ShowStatus(Tr(texts_.AutoSaved), false);
  return true;
}

void TCalendarWindow::RefreshMarks() {
  const QDate from = monthView_->FirstShownDay();
  QSet<QDate> marks;
  // From the first shown day, addDays(41) reaches the 42nd day, which is six rows of seven.
  if (store_)
    for (const QDate& day : store_->DaysWithNotes(from, from.addDays(41)))
      marks.insert(day);
  monthView_->SetMarkedDays(marks);
}

void TCalendarWindow::ShowStatus(const QString& Text, bool Error) {
  statusLabel_->setText(Text);
  statusLabel_->setProperty("error", Error);
  // Unpolish and polish make the style sheet apply again, so rules on the changed error property
  // take effect.
  statusLabel_->style()->unpolish(statusLabel_);
  statusLabel_->style()->polish(statusLabel_);
}

void TCalendarWindow::FollowClock() {
  const QDate now = QDate::currentDate();
  if (now != monthView_->Today()) monthView_->SetToday(now);
}

void TCalendarWindow::Activate() {
  // Only the minimized bit is cleared; other window states, such as maximized, are kept.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void TCalendarWindow::CheckForUpdates(TCheck How) {
  // A request during a running check is ignored; the action stays disabled until UpdateAnswered.
  if (checker_.Checking()) return;
  checkKind_ = How;
  checkAction_->setEnabled(false);
  checker_.Check();
}

bool TCalendarWindow::CheckAtStart() {
  TUpdateSettings settings = LoadUpdateSettings(settingsPath_);
  const int64_t now = platform::RealTimeNow().Seconds;
  // When DailyCheckDue declines, nothing is saved and no check starts.
  if (!DailyCheckDue(settings, now)) return false;
  // Remembered when it starts: a check that fails is not tried again before tomorrow either.
  settings.LastCheck = now;
  SaveUpdateSettings(settingsPath_, settings);
  CheckForUpdates(TCheck::Quiet);
  return true;
}

bool TCalendarWindow::AcceptUpdate() {
  QString why;
  if (!checker_.StartUpdate(&why)) {
    ShowMessage(QMessageBox::Warning, Tr(texts_.StartFailed).arg(why), false);
    return false;
  }
  // close() goes through closeEvent, which writes the pending note.
  close();
  return true;
}

void TCalendarWindow::UpdateAnswered(const TUpdateAnswer& Answer) {
  checkAction_->setEnabled(true);
  // The hook sees every answer, including those the window then shows nothing for.
  if (OnUpdateAnswer) OnUpdateAnswer(Answer);
  const QString title = Tr(texts_.Title);
  // An Accept check takes an offer at once, while Manual and Quiet checks both show it. The other
  // answers are shown only for Manual checks.
  switch (Answer.Kind) {
    case TUpdateAnswer::TKind::Offered:
      if (checkKind_ == TCheck::Accept) {
        AcceptUpdate();
        return;
      }
      ShowMessage(QMessageBox::Question,
                  Tr(texts_.UpdateOffered).arg(title, Answer.Offered, Answer.Size), true);
      return;
    case TUpdateAnswer::TKind::UpToDate:
      if (checkKind_ == TCheck::Manual)
        ShowMessage(QMessageBox::Information, Tr(texts_.UpToDate).arg(title, Answer.Installed),
                    false);
      return;
    case TUpdateAnswer::TKind::NoSetup:
      if (checkKind_ == TCheck::Manual)
        ShowMessage(QMessageBox::Warning, Tr(texts_.NoSetup).arg(Answer.Why), false);
      return;
    case TUpdateAnswer::TKind::Failed:
      if (checkKind_ == TCheck::Manual)
        ShowMessage(QMessageBox::Warning, Tr(texts_.CheckFailed).arg(Answer.Why), false);
      return;
  }
}

void TCalendarWindow::ShowMessage(int Icon, const QString& Text, bool Offer) {
  // The previous message is deleted later, not at once, because it may still be handling the click
  // that led here.
  if (message_) message_->deleteLater();
  message_ = new QMessageBox(static_cast<QMessageBox::Icon>(Icon), Tr(texts_.UpdatesCaption), Text,
                             QMessageBox::NoButton, this);
  message_->setObjectName(Offer ? "updateOffer" : "updateMessage");
  // Delete-on-close is off, so message_ stays valid after the user closes the box, until the next
  // message replaces it.
  message_->setAttribute(Qt::WA_DeleteOnClose, false);
  if (Offer) {
    QPushButton* now = message_->addButton(Tr(texts_.UpdateNow), QMessageBox::AcceptRole);
    now->setObjectName("updateNow");
    message_->addButton(Tr(texts_.Later), QMessageBox::RejectRole)->setObjectName("later");
    message_->setDefaultButton(now);
    connect(message_, &QMessageBox::buttonClicked, this, [this, now](QAbstractButton* Button) {
      if (Button == now) AcceptUpdate();
    });
  } else {
    message_->addButton(QMessageBox::Ok);
  }
  // open() shows the box window-modal and returns at once, without running a local event loop.
  message_->open();
}

void TCalendarWindow::closeEvent(QCloseEvent* Event) {
  // The pending note is written before the base class handles the close.
  SaveNow();
  QWidget::closeEvent(Event);
}

}  // namespace calendar
