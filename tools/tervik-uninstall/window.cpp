// The uninstaller's windows (face.h): the setup's skinned message dialog asks and reports, a
// progress window shows what is being removed. The removal runs on the main thread; each
// progress report updates the window and lets the loop paint it.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QPixmap>
#include <QStyleFactory>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/console.h"
#include "face.h"
#include "framework/strutil.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "ui/controls/controls.h"
#include "ui/controls/msgdialog.h"
#include "ui/controls/progressform.h"
#include "ui/controls/windowing.h"

namespace {

// The window's texts (%s: the program's title, the log file, the reason, a folder).
constexpr uint32_t kWordRemoving = 0x86007E50;
constexpr uint32_t kWordRemoved = 0x86007E51;
constexpr uint32_t kWordKept = 0x86007E52;
constexpr uint32_t kWordNotClosed = 0x86007E53;
constexpr uint32_t kWordUnreadable = 0x86007E54;
constexpr uint32_t kWordJournal = 0x86007E55;
constexpr uint32_t kWordNothingLeft = 0x86007E56;
constexpr uint32_t kWordKeptUnsaved = 0x86007E57;

// True only when the variable is set and not empty, so an empty value counts the same as an unset
// one.
bool HasText(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// The tour: every window saved as DIR/NN-NAME.png, the questions answered.
class TXTour {
 public:
  explicit TXTour(std::string Dir) : dir_(std::move(Dir)) {}

  // The folder's creation error is ignored on purpose; whether the folder exists afterwards
  // decides the result. Only on success is the dialog runner installed, sending every dialog to
  // Answer.
  bool Start() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!std::filesystem::is_directory(dir_)) {
      std::fprintf(stderr, "tervik-uninstall: the folder %s cannot be made\n", dir_.c_str());
      return false;
    }
    SetDialogRunner([this](TXWinForm& Dialog) { Answer(Dialog); });
    return true;
  }
  // The runner's lambda captures this, so Stop must run before the tour is destroyed.
  void Stop() { SetDialogRunner(nullptr); }

  void Save(QWidget& Window, const std::string& Name) {
    char number[16];
    // The count is raised before use, so the first picture is 01: the third save named progress in
    // /tmp/t writes /tmp/t/03-progress.png.
    std::snprintf(number, sizeof number, "%02d", ++count_);
    const std::string path = dir_ + "/" + number + "-" + Name + ".png";
    if (Window.grab().save(QString::fromStdString(path), "PNG"))
      std::fprintf(stderr, "tour: saved %s\n", path.c_str());
    else
      std::fprintf(stderr, "tour: the picture %s cannot be saved\n", path.c_str());
  }

 private:
  // The confirmation (the only Yes/No question) is answered Yes, everything else with its
  // default button.
  void Answer(TXWinForm& Dialog) {
    // A dialog that is not a message dialog is saved as a plain dialog and accepted.
    auto* message = dynamic_cast<TXMessageDialog*>(&Dialog);
    if (!message) {
      Save(Dialog, "dialog");
      Dialog.accept();
      return;
    }
    // A Yes button marks the dialog as a question and is the one clicked.
    TXButton* chosen = message->Row()->FindTag(kTagYes);
    Save(Dialog, chosen ? "question" : "report");
    std::fprintf(stderr, "tour: %s \"%s\"\n", chosen ? "question" : "report",
                 message->Request().Text.c_str());
    // Without Yes, the visible default button is chosen (the last such one if several), then the
    // first button, and a dialog with no buttons is closed.
    if (!chosen)
      for (TXButton* b : message->Row()->Buttons())
        if (b->isDefault() && b->isVisible()) chosen = b;
    if (!chosen && !message->Row()->Buttons().empty()) chosen = message->Row()->Buttons().front();
    if (chosen)
      chosen->click();
    else
      Dialog.close();
  }

  std::string dir_;
  int count_ = 0;
};

class TXWindowFace : public TXUninstallFace {
 public:
  explicit TXWindowFace(TXTour* Tour) : tour_(Tour), console_(false) {}
  ~TXWindowFace() override = default;

  // Without Yes, the windowed handler installed by StartWindowing keeps answering.
  void InstallQuestions(bool Yes) override {
    // The windowed dialog is the handler already (StartWindowing); answers given beforehand
    // answer in its place.
    if (Yes) SetMessageBoxHandler(InstallQuestionHandler(TXAnswering::Defaults, &console_));
  }

  // Only the removing phase builds a window; reset replaces any earlier form.
  void ShowPhase(TXRunPhase Phase, const std::string& Title) override {
    if (Phase != TXRunPhase::Removing) return;
    form_.reset(CreateInstance<TXProgressForm>());
    form_->setWindowTitle(QString::fromStdString(LgWord(kWordUninstallCaption)));
    form_->SetHeading(FormatText(LgWord(kWordRemoving), {Title}));
    form_->SetStep("", 0);
    form_->show();
    // The removal runs on this thread, so paints are processed here or the window would not show
    // before the work starts.
    TXProgressForm::ProcessPaints();
  }

  TXProgressCallback Progress() override {
    // Reports that arrive before ShowPhase has built the form are dropped.
    return [this](TObject*, TXUISection, const std::string& Text, int Percent) {
      if (!form_) return;
      form_->SetStep(Text, Percent);
      TXProgressForm::ProcessPaints();
      // The tour keeps the window as it stands about halfway.
      if (tour_ && !shot_ && Percent >= 50) {
        shot_ = true;
        tour_->Save(*form_, "progress");
      }
    };
  }

  void EndProgress() override {
    if (!form_) return;
    // If no report reached 50 percent, the picture is taken here instead, so a tour always gets
    // one. The form is only hidden and stays owned by form_.
    if (tour_ && !shot_) {
      shot_ = true;
      tour_->Save(*form_, "progress");
    }
    form_->hide();
  }

  // A recovery's lines: on standard error only.
  void ShowNotice(const std::string& Text) override {
    std::fprintf(stderr, "tervik-uninstall: %s\n", Text.c_str());
  }

  void Say(TXUninstallNote Note, const std::vector<std::string>& V) override {
    // The console hears every note first, including the ones that return below without a dialog.
    SayOnConsole(Note, V);
    // Missing values become empty strings, so a note given fewer values than its text needs still
    // formats.
    auto value = [&V](size_t i) { return i < V.size() ? V[i] : std::string(); };
    std::string text;
    TXMsgIcon icon = kIconWarning;
    switch (Note) {
      case TXUninstallNote::LanguageMissing:
      case TXUninstallNote::Cancelled:  // the user's own answer: nothing to tell
        return;
      case TXUninstallNote::Unreadable:
        text = FormatText(LgWord(kWordUnreadable), {value(0), value(1)});
        icon = kIconError;
        break;
      case TXUninstallNote::NothingLeft:
        text = LgWord(kWordNothingLeft);
        icon = kIconInformation;
        break;
      case TXUninstallNote::NotClosed:
        text = FormatText(LgWord(kWordNotClosed), {value(0)});
        break;
      case TXUninstallNote::JournalFailed:
        text = FormatText(LgWord(kWordJournal), {value(0)});
        icon = kIconError;
        break;
      case TXUninstallNote::Removed:
        text = FormatText(LgWord(kWordRemoved), {value(0)});
        icon = kIconInformation;
        break;
      case TXUninstallNote::Kept:
        text = FormatText(LgWord(kWordKept), {value(0), value(1)}) + "\n" + value(2);
        break;
      case TXUninstallNote::KeptUnsaved:
        // Only the second value fills the text; the third follows on its own line.
        text = FormatText(LgWord(kWordKeptUnsaved), {value(1)}) + "\n" + value(2);
        icon = kIconError;
        break;
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    MessageBox(text, LgWord(kWordUninstallCaption), icon, TXCmdOK::StaticClass(), kTagOK);
  }

 private:
  TXTour* tour_;
  TXConsoleProgress console_;
  TXOwn<TXProgressForm> form_;
  bool shot_ = false;
};

}  // namespace

// A window is wanted only with no given answers, no terminal on standard input, output or error,
// and a display.
bool WantsWindow(bool Yes) {
  if (Yes || HasText("TERVIK_ANSWERS")) return false;
  if (::isatty(0) || ::isatty(1) || ::isatty(2)) return false;
  return HasText("DISPLAY") || HasText("WAYLAND_DISPLAY");
}

int RunInWindow(int argc, char** argv, const std::string& TourDir,
                const std::function<int(TXUninstallFace&)>& Work) {
  const bool tour = !TourDir.empty();
  // A tour is what a reviewer sees without a display: offscreen, in the fonts of the tests.
  if (tour && !HasText("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  if (tour) {
    // The font is set only if the regular face loads; the bold face's result is not checked.
    const int id = QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QFontDatabase::addApplicationFont("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
    if (id >= 0) {
      QFont font("DejaVu Sans");
      font.setPointSize(9);
      QApplication::setFont(font);
    }
  }
  StartWindowing(nullptr);
  std::unique_ptr<TXTour> guide;
  if (tour) {
    guide = std::make_unique<TXTour>(TourDir);
    // If the tour folder cannot be made, windowing is stopped again and the run ends with 1
    // without doing the work.
    if (!guide->Start()) {
      StopWindowing();
      return 1;
    }
  }
  int code = 1;
  {
    // The face, and its progress form with it, is destroyed in this block before the tour is
    // stopped and windowing ends.
    TXWindowFace face(guide.get());
    code = Work(face);
  }
  if (guide) guide->Stop();
  StopWindowing();
  return code;
}
