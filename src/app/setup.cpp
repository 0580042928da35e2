#include "app/setup.h"

#include "app/choicesfile.h"

#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QMessageBox>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app/console.h"
#include "app/installlog.h"
#include "app/languages.h"
#include "app/offline.h"
#include "app/product.h"
#include "app/productsettings.h"
#include "app/setupcopy.h"
#include "app/setupdata.h"
#include "app/tour.h"
#include "app/unattended.h"
#include "app/updatewindow.h"
#include "framework/component.h"
#include "framework/engine.h"
#include "framework/eventlog.h"
#include "framework/mainthread.h"
#include "install/run.h"
#include "locale/lgtable.h"
#include "platform/display.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/scope.h"
#include "tasks/future.h"
#include "ui/controls/qtloop.h"
#include "ui/controls/windowing.h"
#include "ui/pages/frames.h"
#include "ui/pages/mainfrm.h"
#include "ui/pages/pagelook.h"
#include "wizard/engine.h"
#include "wizard/installpages.h"

namespace {

constexpr int kEndWorkTimeoutMs = 10000;

// The index among the offered languages of the language with that id, or -1.
// Prints the start-up report once the Welcome page has been painted for the first time.
class TStartupReport : public QObject {
 public:
  TStartupReport(QWidget* Page, bool ExitAfter) : page_(Page), exit_(ExitAfter) {
    Page->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == page_ && Event->type() == QEvent::Paint && !reported_) {
      reported_ = true;
      // Reported once the paint event has been handled.
      QTimer::singleShot(0, this, [this] {
        std::printf("welcome-painted %lld\nrss-kb %lld\n", MillisecondsSinceStart(),
                    ResidentKiB());
        std::fflush(stdout);
        if (exit_) QCoreApplication::exit(0);
      });
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  QWidget* page_;
  bool exit_;
  bool reported_ = false;
};

}  // namespace

// Pixel-stable screenshots: the Fusion style everywhere, DejaVu Sans in a tour when present.
// The one-file program carries DejaVu Sans: for the tour, and for systems without fonts of their
// own (no /usr/share/fonts); a font added costs its file's size in memory, so not otherwise.
void ApplySetupLook(bool Tour) {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  const std::string oneFile = platform::OneFileFolder();
  const std::string fonts =
      oneFile.empty() ? std::string("/usr/share/fonts/truetype/dejavu") : oneFile + "/fonts";
  if (!Tour && (oneFile.empty() || platform::PathExists("/usr/share/fonts"))) return;
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(fonts + "/DejaVuSans.ttf"));
  QFontDatabase::addApplicationFont(QString::fromStdString(fonts + "/DejaVuSans-Bold.ttf"));
  if (id < 0 || !Tour) return;
  QFont font("DejaVu Sans");
  font.setPointSize(9);
  QApplication::setFont(font);
}

long long MillisecondsSinceStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) is in parentheses and may hold spaces: count from its end.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long startTicks = 0;
  for (int number = 3; fields >> field; ++number)
    if (number == 22) {
      startTicks = std::strtoull(field.c_str(), nullptr, 10);
      break;
    }
  timespec now{};
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (startTicks == 0 || ticksPerSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
    return -1;
  const long long nowMs = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return nowMs - static_cast<long long>(startTicks * 1000 / ticksPerSecond);
}

long long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  return -1;
}

namespace {

// A termination signal in the window: the questions open are answered as closed, so that the
// run does not wait for a person, and the loop ends with 128 + the signal once no background
// work is left (a run in progress stops before its next item and rolls back first).
void EndWindowOnStop(int Signal) {
  if (!QApplication::instance()) return;
  auto* timer = new QTimer(QApplication::instance());
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [Signal] {
    for (int i = 0; i < 8; ++i) {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) break;
      dialog->reject();
    }
    if (QvFuture::RunningTasks() == 0) QApplication::exit(TXStopOnSignals::ExitStatusOf(Signal));
  });
  timer->start();
}

}  // namespace

int RunSetup(int argc, char** argv, const char* SetupVersion) {
  // Decided before any thread runs: it takes the one file's variable out of the environment.
  platform::SetupProgramFile();
  // Also before any thread: a termination signal (a logout, a kill, Ctrl+C) stops the setup in
  // order. Transfers give up, a run in progress stops before its next item and rolls back, and
  // the program ends with 128 + the signal.
  TXStopOnSignals stop([](int Signal) {
    QvFuture::RequestAbort();
    QueueToMainThread([Signal] { EndWindowOnStop(Signal); });
  });
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  TXSetupOptions options;
  std::string error;
  if (!ParseSetupOptions(args, options, error)) {
    std::fprintf(stderr, "Install: %s (see Install --help)\n", error.c_str());
    return setupexit::Usage;
  }
  if (options.Help) {
    std::fputs(SetupUsage(), stdout);
    return 0;
  }
  if (options.Version) {
    std::printf("%s\n", platform::ProgramVersionLine("Install").c_str());
    return 0;
  }
  // --from: from here on no transfer reaches the network; the copy answers it.
  if (!UseOfflineCopyOf(options, &error)) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    return setupexit::Usage;
  }
  // Without a display the window library would abort: decided before it is loaded.
  if (options.Mode != TXSetupMode::Silent && options.LayoutDir.empty()) {
    if (const std::string missing = platform::MissingDisplay(); !missing.empty()) {
      if (options.Mode == TXSetupMode::Window) {
        std::fprintf(stderr,
                     "Install: no display to show the window on (%s); use --silent to install "
                     "without a window, or --tour DIR to save the wizard's pages as pictures\n",
                     missing.c_str());
        return setupexit::Usage;
      }
      if (std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr,
                     "Install --tour: no display for the window (%s); unset QT_QPA_PLATFORM or "
                     "set it to offscreen\n",
                     missing.c_str());
        return setupexit::Usage;
      }
      // The tour's pictures need no display: they are drawn offscreen.
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
  }
  // The scope is decided here, once, before any folder is asked for (the log's among them).
  if (options.AllUsers) {
    std::string why;
    if (!platform::SetInstallScope(platform::InstallScope::AllUsers, &why)) {
      const bool administrator = ::geteuid() == 0;
      const std::string text =
          administrator ? "Install: " + why
                        : "Installing for all users needs the administrator. Start the setup as "
                          "root, for example with\n    sudo Install --all-users\nor without "
                          "--all-users to install it for yourself.";
      std::fprintf(stderr, "%s\n", text.c_str());
      if (options.Mode == TXSetupMode::Window) {
        QApplication app(argc, argv);
        QMessageBox::warning(nullptr, "Install", QString::fromStdString(text));
      }
      return administrator ? setupexit::Failed : setupexit::NeedsAdministrator;
    }
  }
  // The product this setup installs: one it carries (or a development product file) that cannot
  // be read stops the start, rather than showing another product's name.
  if (std::string why; !CurrentProduct(&why)) {
    std::fprintf(stderr, "Install: %s\n", why.c_str());
    return setupexit::Failed;
  }
  std::unique_ptr<TXInstallLog> log = OpenInstallLog(options, ProductSetupVersion(SetupVersion));
  // An offline copy is made without a window.
  if (!options.LayoutDir.empty()) return RunLayout(options, SetupVersion);
  // An offline copy is verified whole before anything else runs.
  if (const int code = CheckOfflineCopyOf(options, SetupVersion, &error); code != 0) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    if (options.Mode == TXSetupMode::Window) {
      QApplication app(argc, argv);
      QMessageBox::warning(nullptr, "Install", QString::fromStdString(error));
    }
    return code;
  }
  // The unattended mode makes no window module at all: it is chosen before any exists.
  if (options.Mode == TXSetupMode::Silent)
    return RunUnattended(options, SetupVersion, log && log->Active() ? log->Path() : "");
  // The update of an installed product has a small window of its own.
  if (options.Update) return RunUpdateWindow(argc, argv, options, SetupVersion);
  return RunWindow(argc, argv, options, SetupVersion);
}

TXSetupProgram::~TXSetupProgram() {
  End();
}

bool TXSetupProgram::Build(const TXSetupOptions& Options, const std::string& SetupVersion,
                           std::string& Error,
                           const std::function<void(TXInstallWizardEngine&)>& Prepare) {
  if (!CoreApp()) Core = New<TXAPCoreApp>();
  Application()->Title = "Install";
  ComputeHighDpi();

  // 3. The modules, the windowing layer, the main window.
  Module = New<TSetupModule>();
  Data = New<TSetupData>();
  StartWindowing(Data->Picture("icon"));
  // A failure in work the loop runs (a page's handler after a completion) is shown, not fatal.
  SetQtPumpErrorHandler(&ShowError);
  Window = New<TXInstallMainFrm>();
  TXCustomForm::SetMainForm(Window.get());

  // 4., 5. and 6. The languages; the start language.
  Module->LoadLanguages();
  TXAppWizard& wizard = *Module->AppWiz;
  int start = StartLanguageIndex(wizard, static_cast<uint32_t>(Options.LanguageID));
  if (start < 0) {
    std::fprintf(stderr, "Install: language %d is not offered; the setup speaks English\n",
                 static_cast<int>(Options.LanguageID));
    start = 0;
  }
  wizard.SelectLanguage(start);

  // 7. and 8. The engine and the product settings.
  TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
  Engine = engine.get();
  Engine->Params->Parse(EngineCommandLine(platform::ExecutablePath(), Options));
  Engine->Typical = !Options.Advanced;
  if (!ApplyProductSettings(*Engine, Options, SetupVersion, &Error)) {
    Engine = nullptr;
    return false;
  }
  Engine->RestartArgs = RestartSwitches(Options);
  // A tour's choices (its command line's, an answer file's) are the pages' starting values.
  if (HasChoices(Options)) Engine->RequestedChoices = ChoicesOf(Options);
  Data->InitializeEngine(Engine);
  if (Prepare) Prepare(*Engine);

  // 9., 10. and 11. The window takes the engine; the pages are built.
  Window->SetEngine(std::move(engine));
  // The window read the command line: whether a self-update started this setup is known.
  ReportSetupSettings(*Engine, Options);
  Engine->MainView = &Window->Skin();
  Engine->ViewGear = New<TXInstallViewGear>(Engine);
  Engine->ViewGear->SetEngine(Engine);
  return true;
}

void TXSetupProgram::End() {
  if (!Module && !Window) return;
  EndBackgroundWork(kEndWorkTimeoutMs);
  if (TXCustomForm::MainForm() == Window.get()) TXCustomForm::SetMainForm(nullptr);
  Window.reset();  // finish actions, the page machine, the frames, the engine
  Engine = nullptr;
  Data.reset();
  Module.reset();
  SetQtPumpErrorHandler({});
  StopWindowing();
  FreeLanguageTable();
  Core.reset();
}

int RunWindow(int argc, char** argv, const TXSetupOptions& Options, const char* SetupVersion) {
  const bool tour = Options.Mode == TXSetupMode::Tour;
  // 1. The application.
  QApplication app(argc, argv);
  QApplication::setApplicationName("Install");
  ApplySetupLook(tour);

  TXSetupProgram program;
  std::unique_ptr<TXSetupTour> tourGuide;
  std::string error;
  if (!program.Build(Options, SetupVersion, error)) {
    std::fprintf(stderr, "Install: %s\n", error.c_str());
    return setupexit::Usage;
  }
  // The window has read the command line by now: a restarted setup's tour goes on numbering.
  if (tour) {
    tourGuide = std::make_unique<TXSetupTour>(*program.Window, Options.TourDir,
                                              program.Engine->IsRestarted());
    tourGuide->DisarmFinishActions(*program.Engine);
  }

  std::unique_ptr<TStartupReport> report;
  if (Options.ReportStartup || Options.ReportStartupExit)
    if (QWidget* welcome = program.Window->PageFrame(spWelcome))
      report = std::make_unique<TStartupReport>(welcome, Options.ReportStartupExit);

  // 2. and 12. The window is shown; the loop runs.
  program.Window->show();
  int code = 0;
  if (tourGuide && !tourGuide->Start(error)) {
    std::fprintf(stderr, "Install --tour: %s\n", error.c_str());
    code = 1;
  }
  if (code == 0) code = app.exec();
  if (const int cause = RunStopCause(); cause > 0 && code == TXStopOnSignals::ExitStatusOf(cause))
    ReportEvent("outcome", "exit " + std::to_string(code) + ": stopped by " + StopCauseName(cause));

  EndBackgroundWork(kEndWorkTimeoutMs);
  if (tourGuide) {
    tourGuide->Stop();
    if (tourGuide->HandedOver()) {
      std::fputs("tour: the setup updated itself; the new setup goes on with the tour\n", stderr);
    } else if (code == 0 && !tourGuide->FinishReached()) {
      std::fprintf(stderr, "Install --tour: %s\n", tourGuide->Failure().c_str());
      code = 1;
    }
  }
  report.reset();
  // The product finds its updates through the setup that installed it (a setup that handed over
  // to its update leaves that to the new one).
  if (program.Engine && !(tourGuide && tourGuide->HandedOver()))
    KeepSetupAfterInstall(*program.Engine, Options);
  // The choices of a run that went through, for an unattended replay (a setup that handed over
  // to its update leaves them to the new one, which has the same switch).
  if (!Options.SaveChoicesFile.empty() && !(tourGuide && tourGuide->HandedOver())) {
    if (program.Engine && program.Engine->FinishReached) {
      const TXInstallWizardEngine& engine = *program.Engine;
      if (!SaveChoicesFile(Options.SaveChoicesFile,
                           RecordedChoices(engine.Typical, engine.LaunchApp, engine.OpenLink),
                           &error)) {
        std::fprintf(stderr, "Install: %s\n", error.c_str());
        if (code == 0) code = 1;
      } else {
        std::fprintf(stderr, "Install: the choices were saved to %s\n",
                     Options.SaveChoicesFile.c_str());
      }
    } else {
      std::fprintf(stderr, "Install: no choices saved to %s: the installation did not go "
                           "through\n", Options.SaveChoicesFile.c_str());
    }
  }
  program.End();
  return code;
}
