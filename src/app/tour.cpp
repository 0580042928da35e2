/*
 * Walks the setup window through its pages without a user, saving a numbered picture of each page
 * and checking its layout and readable texts. Start prepares the picture folder, answers dialogs
 * with their default button, subscribes Leaving to the two working pages and starts a 40 ms timer.
 * Each Poll notices a page change (PageEntered), waits until the page's frame has painted and no
 * work is queued, saves the picture and clicks Next, until the Finish page, where it clicks
 * Cancel. The working pages are saved from Leaving or when they show a failure. Fail and Stop end
 * the tour, with the outcome left in finished_ or failure_.
 */
#include "app/tour.h"

#include <QAccessible>
#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QPushButton>

#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <regex>

#include "install/run.h"
#include "tasks/future.h"
#include "ui/controls/labels.h"
#include "ui/controls/msgdialog.h"
#include "ui/pages/mainfrm.h"
#include "ui/pages/working.h"
#include "wizard/engine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 40;
// A page that does not change for this long ends the tour (a server that never answers).
constexpr qint64 kStallMs = 180000;

// Two or more digits, a dash and a page name: "07-folder.png" matches, and Start reads group 1 (7)
// to continue the numbering.
const std::regex& PictureName() {
  static const std::regex name(
      "([0-9]{2,})-(welcome|download|components|folder|icons|start|installing|finish)\\.png");
  return name;
}

// These pages move on by themselves, so Poll does not wait for them to go idle. Their pictures
// come from Leaving or from a shown failure.
bool WorkingPage(TSetupPageID page) {
  return page == spDownload || page == spInstalling;
}

void Say(const std::string& line) {
  std::fprintf(stderr, "tour: %s\n", line.c_str());
  std::fflush(stderr);
}

// Answers a dialog with its default button, and logs the question and the answer.
void AnswerWithDefault(TXWinForm& Dialog) {
  // Of the visible default buttons the last one wins; with none, the first button; with no
  // buttons, the dialog is closed.
  if (auto* message = dynamic_cast<TXMessageDialog*>(&Dialog)) {
    TXButton* chosen = nullptr;
    for (TXButton* b : message->Row()->Buttons())
      if (b->isDefault() && b->isVisible()) chosen = b;
    if (!chosen && !message->Row()->Buttons().empty()) chosen = message->Row()->Buttons().front();
    Say("question \"" + message->Request().Text + "\" answered \"" +
        (chosen ? chosen->Caption() : std::string("close")) + "\"");
    if (chosen)
      chosen->click();
    else
      Dialog.close();
    return;
  }
  Say("a dialog \"" + Dialog.windowTitle().toStdString() + "\" accepted");
  Dialog.accept();
}

// The text of a button or box as it is drawn (mnemonic marks out).
QString Plain(QString Text) {
  // "&&" stands for a literal ampersand, so it is parked as QChar(1) while single marks are
  // removed. For example, "Save && &Exit" becomes "Save & Exit".
  return Text.replace(QStringLiteral("&&"), QChar(1)).remove('&').replace(QChar(1), '&');
}

// The colour most pixels of Shot have along a line of Count pixels from (X, Y), a step (DX, DY)
// apart (device pixels).
QRgb MostCommonColour(const QImage& Shot, int X, int Y, int DX, int DY, int Count) {
  std::map<QRgb, int> counts;
  // The mask drops the alpha byte and the low four bits of each channel, so nearly equal shades
  // count as one colour. Ties go to the lowest value, because the map is ordered and only a
  // strictly larger count replaces the best. A Count of 0 answers 0.
  for (int i = 0; i < Count; ++i) ++counts[Shot.pixel(X + i * DX, Y + i * DY) & 0xF0F0F0];
  QRgb best = 0;
  int most = -1;
  for (const auto& [colour, count] : counts)
    if (count > most) {
      best = colour;
      most = count;
    }
  return best;
}

// ... along a row of Shot between x0 and x1, or down a column between y0 and y1.
QRgb RowColour(const QImage& Shot, int Y, int X0, int X1) {
  // X1 and Y1 are exclusive: the line covers X1 - X0 pixels.
  return MostCommonColour(Shot, X0, Y, 1, 0, X1 - X0);
}
QRgb ColumnColour(const QImage& Shot, int X, int Y0, int Y1) {
  return MostCommonColour(Shot, X, Y0, 0, 1, Y1 - Y0);
}

}  // namespace

std::vector<std::string> LayoutFaults(QWidget& Root, const QImage& Shot) {
  std::vector<std::string> faults;
  // ratio converts widget pixels into picture pixels, for example 2 for a grab at 2x. Only named
  // widgets count, and the qt_ internals are skipped.
  const qreal ratio = Root.width() > 0 ? static_cast<qreal>(Shot.width()) / Root.width() : 1;
  for (QWidget* w : Root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&Root) || w->objectName().isEmpty() || w->objectName().startsWith("qt_"))
      continue;
    const std::string name = w->objectName().toStdString();
    // geometry() is in the parent's coordinates, so it must lie inside the parent's own rect.
    if (QWidget* parent = w->parentWidget(); parent && !parent->rect().contains(w->geometry()))
      faults.push_back(name + " leaves " + parent->objectName().toStdString());
    if (auto* label = dynamic_cast<TXCustomLabel*>(w)) {
      if (label->Caption().empty()) continue;
      const QString caption = QString::fromStdString(label->Caption());
      const QRect room = label->contentsRect();
      // A wrapping label is measured at its own width, any other on one practically unbounded
      // line. One pixel of slack is allowed each way.
      const QRect need =
          QFontMetrics(label->font())
              .boundingRect(QRect(0, 0, label->WordWrap() ? room.width() : 1 << 20, 1 << 20),
                            label->WordWrap() ? Qt::TextWordWrap : 0, caption);
      if (label->DisplayText() != caption || need.height() > room.height() + 1 ||
          need.width() > room.width() + 1)
        faults.push_back(name + " cuts its text \"" + label->Caption() + "\"");
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
      if (box->sizeHint().width() > box->width())
        faults.push_back(name + " cuts its text \"" + Plain(box->text()).toStdString() + "\"");
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      // Eight pixels are allowed for the button's margins.
      if (button->fontMetrics().horizontalAdvance(Plain(button->text())) + 8 > button->width())
        faults.push_back(name + " cuts its text \"" + Plain(button->text()).toStdString() + "\"");
    }
    // A framed box shows its border at the top and at the bottom alike.
    auto* frame = qobject_cast<QFrame*>(w);
    if (!frame || frame->frameShape() == QFrame::NoFrame || frame->frameWidth() <= 0 ||
        Shot.isNull())
      continue;
    const QRect r(w->mapTo(&Root, QPoint(0, 0)), w->size());
    // Only the middle 60% of the box is sampled, away from the corners. At ratio 2, a box at left
    // 10 and 100 wide gives x0 = ceil(30 * 2) = 60 and x1 = floor(90 * 2) = 180.
    const int x0 = static_cast<int>(std::ceil((r.left() + r.width() * 0.2) * ratio));
    const int x1 = static_cast<int>(std::floor((r.left() + r.width() * 0.8) * ratio));
    // A border is a line darker than the box's inside, within two pixels of each edge.
    const int edge = static_cast<int>(std::ceil(2 * ratio));
    const int top = static_cast<int>(std::floor(r.top() * ratio));
    const int bottom = static_cast<int>(std::ceil((r.top() + r.height()) * ratio)) - 1;
    const int y0 = static_cast<int>(std::ceil((r.top() + r.height() * 0.2) * ratio));
    const int y1 = static_cast<int>(std::floor((r.top() + r.height() * 0.8) * ratio));
    const int left = static_cast<int>(std::floor(r.left() * ratio));
    const int right = static_cast<int>(std::ceil((r.left() + r.width()) * ratio)) - 1;
    // Boxes too small to hold both edge bands and a middle, or reaching outside the picture, are
    // not checked.
    if (x1 <= x0 || y1 <= y0 || top < 0 || left < 0 || bottom >= Shot.height() ||
        right >= Shot.width() || bottom - edge <= top + edge || right - edge <= left + edge)
      continue;
    const int inside = qGray(RowColour(Shot, (y0 + y1) / 2, x0, x1));
    const auto lineIn = [&](bool Rows, int From, int To) {
      int darkest = 255;
      for (int i = From; i <= To; ++i)
        darkest = std::min(
            darkest, qGray(Rows ? RowColour(Shot, i, x0, x1) : ColumnColour(Shot, i, y0, y1)));
      // A side counts as bordered when one of its lines is more than 20 grey levels darker than
      // the box's middle row.
      return darkest < inside - 20;
    };
    const std::pair<bool, const char*> edges[] = {{lineIn(true, top, top + edge), "top"},
                                                  {lineIn(true, bottom - edge, bottom), "bottom"},
                                                  {lineIn(false, left, left + edge), "left"},
                                                  {lineIn(false, right - edge, right), "right"}};
    for (const auto& [shown, side] : edges)
      if (!shown) faults.push_back(name + " has lost its " + side + " border");
  }
  return faults;
}

TXSetupTour::TXSetupTour(TXInstallMainFrm& Window, std::string Dir, bool Restarted)
    : window_(Window), dir_(std::move(Dir)), restarted_(Restarted) {
  timer_.setInterval(kPollMs);
  // The exception is caught so it does not leave a Qt slot.
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // Nothing leaves the timer's slot: a failure of the tour ends the tour.
    try {
      Poll();
    } catch (const std::exception& e) {
      Fail(std::string("the tour broke off: ") + e.what());
    }
  });
}

TXSetupTour::~TXSetupTour() {
  Stop();
}

std::string TXSetupTour::PageName(TSetupPageID Page) {
  switch (Page) {
    case spWelcome: return "welcome";
    case spDownload: return "download";
    case spComponents: return "components";
    case spFolder: return "folder";
    case spIcons: return "icons";
    case spStart: return "start";
    case spInstalling: return "installing";
    case spFinish: return "finish";
    default: return "";
  }
}

void TXSetupTour::DisarmFinishActions(TXInstallWizardEngine& Engine) {
  // Only the finish actions are held back: a self-update before them starts the new setup.
  Engine.System.StartProcess = [this, &Engine, start = Engine.System.StartProcess](
                                   const std::vector<std::string>& argv) {
    // Before the Finish page the real start runs, and handedOver_ records whether it started; an
    // empty start answers false.
    if (!Engine.FinishReached) return handedOver_ = start && start(argv);
    std::string line = "the finish would start";
    for (const std::string& a : argv) line += " \"" + a + "\"";
    Say(line + " (not in a tour)");
    return true;
  };
  Engine.System.Shell = [](const std::string& verb, const std::string& target) {
    Say("the finish would " + verb + " \"" + target + "\" (not in a tour)");
    return true;
  };
}

bool TXSetupTour::Start(std::string& Error) {
  std::error_code ec;
  // Errors go to ec instead of throwing; only the directory check decides.
  fs::create_directories(dir_, ec);
  if (!fs::is_directory(dir_, ec)) {
    Error = "the folder \"" + dir_ + "\" cannot be made";
    return false;
  }
  next_ = 1;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    std::smatch m;
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !std::regex_match(name, m, PictureName())) continue;
    // A restarted tour keeps the earlier pictures and numbers after the highest. A new tour
    // deletes them and starts at 1.
    if (restarted_) {
      next_ = std::max(next_, std::stoi(m[1].str()) + 1);
    } else {
      fs::remove(entry.path(), ec);
    }
  }
  SetDialogRunner(&AnswerWithDefault);
  // Leaving is subscribed to the page-data update aspect of the Download and Installing page
  // states, and watched_ remembers them for Stop.
  if (TXInstallWizardEngine* engine = window_.WizardEngine())
    if (engine->ViewGear && engine->ViewGear->PageGear)
      for (TSetupPageID page : {spDownload, spInstalling})
        if (auto* state = engine->ViewGear->PageGear->Page(page)) {
          state->Subscribe(TXDialogUpdatePageDataAspect::StaticClass(),
                           XHandler<&TXSetupTour::Leaving>(this));
          watched_.push_back(state);
        }
  // The flag is cleared before the timer starts, because Poll and Leaving do nothing while it is
  // set.
  stopped_ = false;
  sinceChange_.start();
  timer_.start();
  return true;
}

void TXSetupTour::Stop() {
  // Stop can be called more than once: after Fail, at the Finish page and again from the
  // destructor.
  if (stopped_) return;
  stopped_ = true;
  timer_.stop();
  if (frame_) frame_->removeEventFilter(this);
  for (TXInstallPageStateBase* state : watched_)
    state->Unsubscribe(XHandler<&TXSetupTour::Leaving>(this));
  watched_.clear();
  SetDialogRunner({});
}

bool TXSetupTour::eventFilter(QObject* Watched, QEvent* Event) {
  // The filter only watches the current page's frame for its first paint; it never swallows an
  // event.
  if (Watched == frame_ && Event->type() == QEvent::Paint) painted_ = true;
  return QObject::eventFilter(Watched, Event);
}

void TXSetupTour::Fail(const std::string& Why) {
  failure_ = Why;
  Say("stops: " + Why);
  Stop();
  // Ends the whole application, so RunWindow's loop returns and failure_ can be reported.
  window_.TerminateApplication();
}

namespace {

// The texts a screen reader finds in the shown part of the window, in tree order: each node's
// name and its value where they differ.
void CollectTexts(QAccessibleInterface* Node, std::vector<std::string>& Texts, int Depth) {
  // Invisible nodes and everything below them are skipped; the depth bound stops runaway trees.
  if (!Node || !Node->isValid() || Depth > 64 || Node->state().invisible) return;
  const QString name = Node->text(QAccessible::Name).simplified();
  const QString value = Node->text(QAccessible::Value).simplified();
  if (!name.isEmpty()) Texts.push_back(name.toStdString());
  if (!value.isEmpty() && value != name) Texts.push_back(value.toStdString());
  for (int i = 0; i < Node->childCount(); ++i) CollectTexts(Node->child(i), Texts, Depth + 1);
}

}  // namespace

bool TXSetupTour::Save(const QPixmap& Picture, TSetupPageID Page) {
  // Layout faults do not stop the tour; they only turn the Finish page into a failure.
  for (const std::string& fault : LayoutFaults(window_, Picture.toImage())) {
    faults_.push_back(PageName(Page) + ": " + fault);
    Say("layout: " + faults_.back());
  }
  char number[16];
  // "%02d" gives "03"; from 100 the number has three digits, which the name pattern still accepts.
  std::snprintf(number, sizeof number, "%02d", next_);
  const std::string path = dir_ + "/" + number + "-" + PageName(Page) + ".png";
  // When saving fails, next_ is not advanced and the tour ends.
  if (Picture.isNull() || !Picture.save(QString::fromStdString(path), "PNG")) {
    Fail("the picture " + path + " cannot be saved");
    return false;
  }
  ++next_;
  saved_.push_back(path);
  Say("saved " + path);
  // What the page says, for a review without the picture (and a test of the words on it).
  Say("texts " + std::string(number) + "-" + PageName(Page) + ": " + AccessibleTextLine(window_));
  return true;
}

std::string AccessibleTextLine(QWidget& Root) {
  std::vector<std::string> texts;
  CollectTexts(QAccessible::queryAccessibleInterface(&Root), texts, 0);
  std::string line;
  for (const std::string& text : texts) line += (line.empty() ? "" : " | ") + text;
  return line;
}

bool TXSetupTour::Idle() const {
  TXInstallWizardEngine* engine = window_.WizardEngine();
  // Idle needs the frame painted and visible, no running tasks and an empty engine queue.
  return painted_ && frame_ && frame_->isVisible() && QvFuture::RunningTasks() == 0 &&
         (!engine || engine->QueuedCount() == 0);
}

void TXSetupTour::Leaving(IXNotification*) {
  if (stopped_) return;
  // Called while the working page is still the current one.
  const TSetupPageID page = window_.CurrentPage();
  // The check skips the Save when a notification comes while the current page is not a working
  // page.
  if (WorkingPage(page)) Save(window_.grab(), page);
}

void TXSetupTour::PageEntered(TSetupPageID Page) {
  if (frame_) frame_->removeEventFilter(this);
  page_ = Page;
  // The new page starts unpainted and unhandled, and its stall clock restarts. update() asks for a
  // paint, so painted_ can become true.
  painted_ = false;
  done_ = false;
  sinceChange_.restart();
  frame_ = window_.PageFrame(Page);
  if (frame_) {
    frame_->installEventFilter(this);
    frame_->update();
  }
  // Reaching the Welcome page a second time means the setup came back from a later page, which
  // ends the tour.
  if (Page == spWelcome) {
    if (welcomeSeen_) {
      Fail("the setup went back to the Welcome page (the server could not be reached, refused "
           "a download or sent a message)");
      return;
    }
    welcomeSeen_ = true;
  }
}

void TXSetupTour::Poll() {
  if (stopped_) return;
  const TSetupPageID page = window_.CurrentPage();
  if (page != page_) {
    PageEntered(page);
    // PageEntered may have failed the tour.
    if (stopped_) return;
  }
  // The stall is measured from the last page change, so a page that handles its Save but never
  // changes also fails after 180 s.
  if (sinceChange_.elapsed() > kStallMs) {
    Fail("the " + PageName(page_) + " page did not change for " +
         std::to_string(kStallMs / 1000) + " seconds");
    return;
  }
  if (done_ || !frame_) return;

  if (WorkingPage(page_)) {
    auto* working = dynamic_cast<TXInstallWorkingFrm*>(frame_.data());
    if (working && working->Failure && painted_) {
      // A run stopped by a termination signal: the window ends with the signal's status.
      if (RunStopCause() > 0) return;
      done_ = true;
      if (Save(window_.grab(), page_)) Fail("the installation failed: " + working->Failure->Detail);
    }
    return;
  }
  // A restarted setup leaves its Welcome page by itself.
  if (page_ == spWelcome && restarted_) return;
  if (!Idle()) return;
  done_ = true;
  if (!Save(window_.grab(), page_)) return;
  // The Finish page ends the tour: success only without layout faults, then Cancel closes the
  // window.
  if (page_ == spFinish) {
    if (faults_.empty()) {
      finished_ = true;
    } else {
      failure_ = std::to_string(faults_.size()) + " layout faults (the lines \"tour: layout\")";
    }
    Stop();
    window_.CancelBtn->click();
    return;
  }
  // A page without a usable Next button would never change, so the tour fails at once.
  if (!window_.NextBtn->isVisible() || !window_.NextBtn->isEnabled()) {
    Fail("the " + PageName(page_) + " page offers no Next");
    return;
  }
  Say("next on the " + PageName(page_) + " page");
  window_.NextBtn->click();
}
