/*
 * Shows the update in a small window. The constructor builds a page with the logo, a bold status
 * line, a progress bar and a detail line, and a panel below it with one button. Start runs Work on
 * a separate thread. Work finds the offer, runs RunUpdate and posts every result to the window's
 * thread as a queued call. ShowOffer, ShowProgress and Finish run there and move state_ from
 * Looking to Updating to Ended, each dropping posts that arrive in the wrong state.
 * RunUpdateWindow sets up the application, the language and the engine, runs the event loop and
 * returns the window's exit code, or the status of a signal's stop.
 */
#include "app/updatewindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

#include "app/console.h"
#include "app/installlog.h"
#include "app/productsettings.h"
#include "app/setup.h"
#include "app/setupcopy.h"
#include "app/setupdata.h"
#include "app/tour.h"
#include "app/updatecommand.h"
#include "framework/component.h"
#include "framework/engine.h"
#include "framework/eventlog.h"
#include "framework/mainthread.h"
#include "framework/strutil.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "platform/folders.h"
#include "tasks/future.h"
#include "ui/controls/image.h"
#include "ui/controls/windowing.h"
#include "ui/pages/frames.h"
#include "ui/pages/pagelook.h"
#include "wizard/engine.h"
#include "wizard/update.h"

namespace {

QString Q(const std::string& Text) {
  return QString::fromStdString(Text);
}

// The button's caption without its accelerator mark.
QString Caption(uint32_t Word) {
  // Removes every '&', so "&Cancel" becomes "Cancel".
  return Q(LgWord(Word)).remove(QLatin1Char('&'));
}

// These names end the tour's picture files, e.g. "02-failed.png".
const char* EndName(TXUpdateWindow::TEnd End) {
  switch (End) {
    case TXUpdateWindow::TEnd::Updated:
      return "updated";
    case TXUpdateWindow::TEnd::UpToDate:
      return "up-to-date";
    case TXUpdateWindow::TEnd::Failed:
      return "failed";
    case TXUpdateWindow::TEnd::Cancelled:
      return "cancelled";
  }
  return "ended";
}

}  // namespace

TXUpdateWindow::TXUpdateWindow(TXInstallWizardEngine& Engine, const TXSetupOptions& Options,
                               TXImageObject* Logo)
    : engine_(Engine), options_(Options), restart_(Options.Restart) {
  setObjectName("updateWindow");
  setWindowTitle(QStringLiteral("Install"));
  // The page: the logo beside the texts.
  auto* page = new QWidget(this);
  page->setObjectName("updatePage");
  page->setAutoFillBackground(true);
  page->setBackgroundRole(QPalette::Base);
  TXImage* logo = CreatePageLogo(page, QRect(0, 0, 48, 48), Logo);
  logo->setObjectName("updateLogo");
  logo->setFixedSize(48, 48);
  // The line shows the Checking text until ShowOffer or Finish replaces it.
  line_ = new QLabel(Q(FormatText(LgWord(updateword::Checking), {UpdateTitleOf(Engine)})), page);
  line_->setObjectName("updateLine");
  line_->setWordWrap(true);
  QFont bold = line_->font();
  bold.setBold(true);
  line_->setFont(bold);
  // Keeps room for two lines of bold text, so a wrapped status line still fits.
  line_->setMinimumHeight(QFontMetrics(bold).lineSpacing() * 2);
  bar_ = new QProgressBar(page);
  bar_->setObjectName("updateProgress");
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setAccessibleName(Q(LgWord(updateword::Progress)));
  detail_ = new QLabel(page);
  detail_->setObjectName("updateDetail");
  detail_->setWordWrap(true);
  detail_->setMinimumHeight(detail_->fontMetrics().height() * 2);
  detail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(10);
  texts->addWidget(line_);
  texts->addWidget(bar_);
  texts->addWidget(detail_);
  texts->addStretch(1);
  auto* pageLayout = new QHBoxLayout(page);
  pageLayout->setContentsMargins(20, 18, 20, 8);
  pageLayout->setSpacing(16);
  pageLayout->addWidget(logo, 0, Qt::AlignTop);
  pageLayout->addLayout(texts, 1);

  // The panel: the button.
  auto* panel = new QWidget(this);
  panel->setObjectName("updatePanel");
  button_ = new QPushButton(Caption(msgword::Cancel), panel);
  button_->setObjectName("updateButton");
  // The window has one button: while the work runs it cancels, and once the window has Ended it
  // closes.
  connect(button_, &QPushButton::clicked, this, [this] {
    if (state_ == TState::Ended)
      close();
    else
      Cancel();
  });
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(12, 8, 12, 8);
  panelLayout->addStretch(1);
  panelLayout->addWidget(button_);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(page, 1);
  layout->addWidget(panel);
  // The width is fixed, so FitHeight's adjustSize changes only the height.
  setFixedWidth(480);
}

// A still-joinable thread is cancelled first so the run stops and rolls back, then joined;
// destroying a joinable std::thread would terminate the process.
TXUpdateWindow::~TXUpdateWindow() {
  if (work_.joinable()) {
    Cancel();
    work_.join();
  }
}

void TXUpdateWindow::Start() {
  // Makes a second Start, or a Start after the window has Ended, do nothing, so there is at most
  // one work thread.
  if (work_.joinable() || state_ == TState::Ended) return;
  work_ = std::thread([this] { Work(); });
}

void TXUpdateWindow::Cancel() {
  // The exchange lets only the first Cancel act; later calls, and calls after Ended, return at
  // once.
  if (state_ == TState::Ended || cancelled_.exchange(true)) return;
  button_->setEnabled(false);
  // The run stops before its next item and rolls back; transfers give up. A signal's stop, asked
  // for already, keeps its cause (the exit status says it).
  if (RunStopCause() == 0) RequestRunStop(0);
  QvFuture::RequestAbort();
}

namespace {

// The run's face in the window: a phase's or a notice's words on the detail line (Show posts
// them to the window's thread).
class TWindowFace : public IXRunFace {
 public:
  // Show is called on the work thread; every phase and notice text is passed to it unchanged.
  explicit TWindowFace(std::function<void(const std::string&)> Show) : show_(std::move(Show)) {}

 protected:
  void ShowPhase(TXRunPhase, const std::string& Text) override { show_(Text); }
  void ShowNotice(const std::string& Text) override { show_(Text); }

 private:
  std::function<void(const std::string&)> show_;
};

}  // namespace

void TXUpdateWindow::Work() {
  // Everything the window learns goes to its thread; a window that is gone drops it.
  const auto post = [this](std::function<void()> Show) {
    QMetaObject::invokeMethod(this, std::move(Show), Qt::QueuedConnection);
  };
  const std::string title = UpdateTitleOf(engine_);
  const TXUpdateOffer offer = FindUpdateOffer(engine_);
  // Known from the release memory even when the server was not asked (a cancel came first).
  const std::string installed =
      offer.Installed ? offer.Installed.Version : InstalledRelease(engine_.AppId).Version;
  const auto cancelledText = [&] {
    return FormatText(LgWord(updateword::Cancelled), {title, installed});
  };
  // A cancel before the offer came back ends the window as Cancelled (exit 3) without running
  // anything.
  if (cancelled_) {
    post([this, text = cancelledText()] { Finish(TEnd::Cancelled, setupexit::Cancelled, text); });
    return;
  }
  if (offer.Reason == TXUpdateReason::UpToDate) {
    post([this, text = FormatText(LgWord(updateword::UpToDate), {title, installed})] {
      Finish(TEnd::UpToDate, setupexit::Installed, text);
    });
    return;
  }
  // Any reason other than UpToDate and Offered ends the window as Failed, with UpdateExitCode's
  // code and the offer's Detail in the Failed word.
  if (offer.Reason != TXUpdateReason::Offered) {
    post([this, code = UpdateExitCode(offer.Reason),
          text = FormatText(LgWord(updateword::Failed), {offer.Detail})] {
      Finish(TEnd::Failed, code, text);
    });
    return;
  }
  // Posted before RunUpdate starts, so the switch to Updating reaches the window before any
  // progress post; ShowProgress and the face ignore texts that arrive outside Updating.
  post([this, text = UpdatingText(title, offer)] { ShowOffer(text); });
  TWindowFace face([&](const std::string& Text) {
    post([this, Text] {
      if (state_ == TState::Updating) detail_->setText(Q(Text));
    });
  });
  // NoteRunningProduct writes wasRunning_ on this thread; the window reads it through Restarts()
  // only in Finish, after the join.
  const TXUpdateResult result = RunUpdate(
      engine_, offer,
      NoteRunningProduct(engine_, &wasRunning_,
                         [&](TObject*, TXUISection, const std::string& Text, int Percent) {
                           post([this, Text, Percent] { ShowProgress(Text, Percent); });
                         }),
      &face);
  if (result.Reason == TXUpdateReason::Updated) {
    post([this, text = FormatText(LgWord(updateword::Updated), {title, offer.Release->Version})] {
      Finish(TEnd::Updated, setupexit::Installed, text);
    });
  } else if (cancelled_) {
    post([this, text = cancelledText()] { Finish(TEnd::Cancelled, setupexit::Cancelled, text); });
  } else {
    post([this, code = UpdateExitCode(result.Reason),
          text = FormatText(LgWord(updateword::Failed), {result.Detail})] {
      Finish(TEnd::Failed, code, text);
    });
  }
}

// Invalidating and then activating the layout recomputes the size hints from the new texts before
// adjustSize resizes the window.
void TXUpdateWindow::FitHeight() {
  layout()->invalidate();
  layout()->activate();
  adjustSize();
}

void TXUpdateWindow::ShowOffer(const std::string& Text) {
  // Ignores an offer that arrives after the window has Ended.
  if (state_ != TState::Looking) return;
  state_ = TState::Updating;
  line_->setText(Q(Text));
  FitHeight();
  if (OnState) OnState(state_);
}

void TXUpdateWindow::ShowProgress(const std::string& Text, int Percent) {
  if (state_ != TState::Updating) return;
  // Clamps the percent to the bar's range: 120 shows as 100 and -5 as 0.
  bar_->setValue(std::clamp(Percent, 0, 100));
  detail_->setText(Q(Text));
}

void TXUpdateWindow::Finish(TEnd End, int ExitCode, const std::string& Text) {
  // Joining before Restarts() reads wasRunning_ makes that read follow the work thread's last
  // write.
  if (work_.joinable()) work_.join();  // its last act was this post
  state_ = TState::Ended;
  end_ = End;
  exitCode_ = ExitCode;
  line_->setText(Q(Text));
  detail_->clear();
  button_->setText(Caption(msgword::Close));
  button_->setEnabled(true);
  button_->setFocus();
  FitHeight();
  ReportEvent("update", Text);
  // The bar stays full for an update that went through; otherwise it says nothing any more.
  bar_->setVisible(End == TEnd::Updated);
  if (End == TEnd::Updated) {
    bar_->setValue(100);
    // The setup copy is kept, and the product restarted, only for an update that went through.
    KeepSetupAfterInstall(engine_, options_);
    if (Restarts()) StartProductAgain(engine_);
  }
  // Runs before close(), so a tour callback can still grab the ended window.
  if (OnState) OnState(state_);
  // Only an updated window closes by itself; the other ends wait for the Close button.
  if (End == TEnd::Updated) close();
}

void TXUpdateWindow::closeEvent(QCloseEvent* Event) {
  if (state_ == TState::Ended) {
    QWidget::closeEvent(Event);
    return;
  }
  // Closing while it works is Cancel: the window stays until the work has ended.
  Event->ignore();
  Cancel();
}

int RunUpdateWindow(int argc, char** argv, const TXSetupOptions& Options,
                    const char* SetupVersion) {
  const bool tour = Options.Mode == TXSetupMode::Tour;
  QApplication app(argc, argv);
  QApplication::setApplicationName("Install");
  ApplySetupLook(tour);
  TXOwn<TXAPCoreApp> core;
  // A core application is created only when none exists; core owns it and is released last.
  if (!CoreApp()) core = New<TXAPCoreApp>();
  InitMainThreadDispatch();
  Application()->Title = "Install";
  ComputeHighDpi();
  RegisterInstallClasses();
  InitMacroProviders();
  TXOwn<TSetupData> data = New<TSetupData>();
  StartWindowing(data->Picture("icon"));

  // Starts as Usage, so a failure of the product settings returns that code without showing a
  // window.
  int code = setupexit::Usage;
  {
    TXToolLanguage language;
    uint32_t lg = static_cast<uint32_t>(Options.LanguageID);
    // An unselectable language is reported and dropped. The choice then falls back to
    // SelectDefault, and to 9 if that also gives 0.
    if (lg != 0 && !language.Select(lg)) {
      std::fprintf(stderr, "Install: language %u is not offered; the setup speaks English\n", lg);
      lg = 0;
    }
    if (lg == 0) lg = language.SelectDefault();
    if (lg == 0) lg = 9;

    TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
    engine->Params->Parse(EngineCommandLine(platform::ExecutablePath(), Options));
    std::string error;
    if (!ApplyProductSettings(*engine, Options, SetupVersion ? SetupVersion : "", &error)) {
      std::fprintf(stderr, "Install: %s\n", error.c_str());
    } else {
      // The language is set before Reset, and the title is taken for that language, so
      // UpdateTitleOf inside the window sees it.
      engine->SetLgID(static_cast<int32_t>(lg));
      engine->Reset();
      engine->ProductTitle = ProductTitleFor(static_cast<int32_t>(lg));
      ReportSetupSettings(*engine, Options);
      {
        TXUpdateWindow window(*engine, Options, data->Picture(HighDpi() ? "logo_x2" : "logo"));
        int picture = 0;
        if (tour) {
          // The window as pictures, and the texts a screen reader finds on them.
          window.OnState = [&window, &Options, &picture](TXUpdateWindow::TState State) {
            window.layout()->activate();
            const std::string name =
                State == TXUpdateWindow::TState::Updating ? "updating" : EndName(window.End());
            char path[32];
            std::snprintf(path, sizeof path, "/%02d-", ++picture);
            const std::string file = Options.TourDir + path + name + ".png";
            const QPixmap shot = window.grab();
            for (const std::string& fault : LayoutFaults(window, shot.toImage()))
              std::fprintf(stderr, "tour: layout: %s: %s\n", name.c_str(), fault.c_str());
            if (!platform::ForceFolder(Options.TourDir) || !shot.save(Q(file), "PNG"))
              std::fprintf(stderr, "Install --tour: the picture %s cannot be saved\n",
                           file.c_str());
            else
              std::fprintf(stderr, "tour: saved %s\ntour: texts %s: %s\n", file.c_str(),
                           name.c_str(), AccessibleTextLine(window).c_str());
            if (State == TXUpdateWindow::TState::Ended) QApplication::quit();
          };
        }
        window.show();
        window.Start();
        app.exec();
        // A signal ends the loop; the run rolls back before the window lets go of it.
        window.Cancel();
        code =
            window.State() == TXUpdateWindow::TState::Ended ? window.ExitCode() : setupexit::Failed;
      }
      // A stop with a signal's cause replaces the window's exit code with that signal's exit
      // status.
      if (const int cause = RunStopCause(); cause > 0) code = TXStopOnSignals::ExitStatusOf(cause);
    }
  }
  // The teardown waits for background work (limit 10000) before stopping windowing, then frees the
  // setup data and the language table, and releases the core application last.
  EndBackgroundWork(10000);
  StopWindowing();
  data.reset();
  FreeLanguageTable();
  core.reset();
  return code;
}
