#include "app/tour.h"

#include <QEvent>
#include <QPushButton>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <regex>

#include "tasks/future.h"
#include "ui/controls/msgdialog.h"
#include "ui/pages/mainfrm.h"
#include "ui/pages/working.h"
#include "wizard/engine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 40;
// A page that does not change for this long ends the tour (a server that never answers).
constexpr qint64 kStallMs = 180000;

const std::regex& PictureName() {
  static const std::regex name(
      "([0-9]{2,})-(welcome|download|components|folder|icons|start|installing|finish)\\.png");
  return name;
}

bool WorkingPage(TSetupPageID page) {
  return page == spDownload || page == spInstalling;
}

void Say(const std::string& line) {
  std::fprintf(stderr, "tour: %s\n", line.c_str());
  std::fflush(stderr);
}

// Answers a dialog with its default button, and logs the question and the answer.
void AnswerWithDefault(TXWinForm& Dialog) {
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

}  // namespace

TXSetupTour::TXSetupTour(TXInstallMainFrm& Window, std::string Dir, bool Restarted)
    : window_(Window), dir_(std::move(Dir)), restarted_(Restarted) {
  timer_.setInterval(kPollMs);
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
    if (restarted_) {
      next_ = std::max(next_, std::stoi(m[1].str()) + 1);
    } else {
      fs::remove(entry.path(), ec);
    }
  }
  SetDialogRunner(&AnswerWithDefault);
  if (TXInstallWizardEngine* engine = window_.WizardEngine())
    if (engine->ViewGear && engine->ViewGear->PageGear)
      for (TSetupPageID page : {spDownload, spInstalling})
        if (auto* state = engine->ViewGear->PageGear->Page(page)) {
          state->Subscribe(TXDialogUpdatePageDataAspect::StaticClass(),
                           XHandler<&TXSetupTour::Leaving>(this));
          watched_.push_back(state);
        }
  stopped_ = false;
  sinceChange_.start();
  timer_.start();
  return true;
}

void TXSetupTour::Stop() {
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
  if (Watched == frame_ && Event->type() == QEvent::Paint) painted_ = true;
  return QObject::eventFilter(Watched, Event);
}

void TXSetupTour::Fail(const std::string& Why) {
  failure_ = Why;
  Say("stops: " + Why);
  Stop();
  window_.TerminateApplication();
}

bool TXSetupTour::Save(const QPixmap& Picture, TSetupPageID Page) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", next_);
  const std::string path = dir_ + "/" + number + "-" + PageName(Page) + ".png";
  if (Picture.isNull() || !Picture.save(QString::fromStdString(path), "PNG")) {
    Fail("the picture " + path + " cannot be saved");
    return false;
  }
  ++next_;
  saved_.push_back(path);
  Say("saved " + path);
  return true;
}

bool TXSetupTour::Idle() const {
  TXInstallWizardEngine* engine = window_.WizardEngine();
  return painted_ && frame_ && frame_->isVisible() && QvFuture::RunningTasks() == 0 &&
         (!engine || engine->QueuedCount() == 0);
}

void TXSetupTour::Leaving(IXNotification*) {
  if (stopped_) return;
  // Called while the working page is still the current one.
  const TSetupPageID page = window_.CurrentPage();
  if (WorkingPage(page)) Save(window_.grab(), page);
}

void TXSetupTour::PageEntered(TSetupPageID Page) {
  if (frame_) frame_->removeEventFilter(this);
  page_ = Page;
  painted_ = false;
  done_ = false;
  sinceChange_.restart();
  frame_ = window_.PageFrame(Page);
  if (frame_) {
    frame_->installEventFilter(this);
    frame_->update();
  }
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
    if (stopped_) return;
  }
  if (sinceChange_.elapsed() > kStallMs) {
    Fail("the " + PageName(page_) + " page did not change for " +
         std::to_string(kStallMs / 1000) + " seconds");
    return;
  }
  if (done_ || !frame_) return;

  if (WorkingPage(page_)) {
    auto* working = dynamic_cast<TXInstallWorkingFrm*>(frame_.data());
    if (working && working->Failed && painted_) {
      done_ = true;
      std::string why = working->MainSubTitle->Caption();
      if (why.rfind(worktext::Failed, 0) == 0) why.erase(0, std::string(worktext::Failed).size());
      if (Save(window_.grab(), page_)) Fail("the installation failed: " + why);
    }
    return;
  }
  // A restarted setup leaves its Welcome page by itself.
  if (page_ == spWelcome && restarted_) return;
  if (!Idle()) return;
  done_ = true;
  if (!Save(window_.grab(), page_)) return;
  if (page_ == spFinish) {
    finished_ = true;
    Stop();
    window_.CancelBtn->click();
    return;
  }
  if (!window_.NextBtn->isVisible() || !window_.NextBtn->isEnabled()) {
    Fail("the " + PageName(page_) + " page offers no Next");
    return;
  }
  Say("next on the " + PageName(page_) + " page");
  window_.NextBtn->click();
}
