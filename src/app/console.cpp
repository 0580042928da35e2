/*
 * Console helpers for the programs that run without a window. TXToolLanguage drives an app wizard
 * filled with the embedded languages to load one language into the program-wide word table.
 * TXConsoleProgress prints progress and remembers what it last printed, and whether a rewritten
 * line is still open. The question handler and TXConsoleRunFace call its EndLine before they
 * print, so their text never lands inside a half-written line. TXStopOnSignals watches the
 * termination signals on its own thread and turns the first one into a run stop.
 */
#include "app/console.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "locale/appwizard.h"
#include "app/languages.h"
#include "framework/component.h"
#include "framework/errors.h"
#include "locale/lgfile.h"
#include "locale/lgtable.h"
#include "install/run.h"
#include "platform/console.h"
#include "platform/signals.h"

namespace {

// Longest text shown on a line rewritten in place (its end is kept: paths end in the name).
constexpr size_t kInPlaceTextWidth = 64;
// The wait before an unchanged question is answered again when nobody answers. With kRepeatLimit
// 10, the 2nd to 10th askings each wait a second, and the 11th is answered with the cancel button.
constexpr auto kRepeatPause = std::chrono::seconds(1);

// "isFile" -> "file": the section as a short lower-case word.
std::string SectionLabel(TXUISection Section) {
  // A name that starts with "is" loses it, and only ASCII capitals are lowered, so "isFile" gives
  // "file".
  std::string name(TXEnumTraits<TXUISection>::Info().NameOf(Section));
  if (name.rfind("is", 0) == 0) name.erase(0, 2);
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name;
}

// The last Width bytes of Text behind "...", not cutting a UTF-8 sequence.
std::string TailOf(const std::string& Text, size_t Width) {
  if (Text.size() <= Width) return Text;
  // The start leaves room for "...", so a 70-byte text with Width 64 keeps its last 61 bytes. The
  // start then moves past continuation bytes (10xxxxxx), which can make the result shorter than
  // Width.
  size_t from = Text.size() - Width + 3;
  while (from < Text.size() && (static_cast<unsigned char>(Text[from]) & 0xC0) == 0x80) ++from;
  return "..." + Text.substr(from);
}

// The text of one line: line breaks of item texts become spaces.
std::string OneLine(std::string Text) {
  // Tabs go too, so a text cannot stretch the in-place line past its width.
  for (char& c : Text)
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  return Text;
}

// The request's default button counts only when it is enabled; otherwise the first enabled button
// answers, and kTagCancel when no button is enabled.
int32_t DefaultTagOf(const TXMessageRequest& Request) {
  for (const TXCmdButton& b : Request.Frame->Buttons)
    if (b.Enabled && b.Tag == Request.DefaultTag) return b.Tag;
  for (const TXCmdButton& b : Request.Frame->Buttons)
    if (b.Enabled) return b.Tag;
  return kTagCancel;
}

int32_t CancelTagOf(const TXMessageRequest& Request) {
  const TXCmdButton* cancel = Request.Frame->CancelButton();
  return cancel ? cancel->Tag : kTagCancel;
}

// When no button has the tag (for example kTagCancel with no cancel button), the number itself is
// shown.
std::string CaptionOf(const TXMessageRequest& Request, int32_t Tag) {
  for (const TXCmdButton& b : Request.Frame->Buttons)
    if (b.Tag == Tag) return b.Caption;
  return std::to_string(Tag);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TXToolLanguage::TXToolLanguage() {
  // owner_ is made before the wizard and handed to AddEmbeddedLanguages with it.
  owner_ = New<TComponent>();
  wizard_ = New<TXAppWizard>();
  wizard_->AppID = kSetupAppID;
  wizard_->AppVer = kSetupAppVer;
  AddEmbeddedLanguages(*wizard_, owner_.get());
}

TXToolLanguage::~TXToolLanguage() {
  // The wizard goes first, then its owner, and the word table is freed only after both.
  wizard_.reset();
  owner_.reset();
  FreeLanguageTable();
}

bool TXToolLanguage::Select(uint32_t LgID) {
  const TXLgHeaderList& shown = *wizard_->ShownLanguages;
  // A negative index means no embedded language fits, neither the id nor its primary language.
  const int index = StartLanguageIndex(*wizard_, LgID);
  if (index < 0) return false;
  // A language file that loads but reports an id other than the one its header offers counts as a
  // failure.
  return wizard_->SelectLanguage(index) &&
         static_cast<uint32_t>(Lg()->GetLgID()) == shown.Items(index)->LgID;
}

uint32_t TXToolLanguage::SelectDefault() {
  // Id 0 asks for the starting language rather than a particular one.
  const int index = StartLanguageIndex(*wizard_, 0);
  if (index < 0 || !wizard_->SelectLanguage(index)) return 0;
  return static_cast<uint32_t>(Lg()->GetLgID());
}

std::string TXToolLanguage::Offered() const {
  std::string out;
  const TXLgHeaderList& shown = *wizard_->ShownLanguages;
  for (int i = 0; i < shown.Count(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shown.Items(i)->LgID) + " " + shown.Items(i)->Name;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------

TXConsoleProgress::TXConsoleProgress(bool InPlace) : inPlace_(InPlace) {}

TXConsoleProgress::~TXConsoleProgress() {
  EndLine();
}

// A report that repeats the last percent and the last one-line text prints nothing. The stored
// percent is the raw value; only the shown one is clamped to 0..100.
void TXConsoleProgress::Report(TXUISection Section, const std::string& Text, int Percent) {
  std::string text = OneLine(Text);
  if (Percent == lastPercent_ && text == lastText_) return;
  lastPercent_ = Percent;
  lastText_ = text;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", Percent < 0 ? 0 : Percent > 100 ? 100 : Percent);
  std::string label = SectionLabel(Section);
  // The label is padded or cut to 9 characters, so "file" becomes "file" followed by five spaces,
  // and the texts start in one column.
  label.resize(9, ' ');
  std::string line = "[" + std::string(percent) + "] " + label + " ";
  // lineOpen_ is set only here and in ShowBar. A line-per-report display leaves it false, so
  // EndLine prints nothing for it.
  if (inPlace_) {
    // Back to the line's start, the new text, the rest of the old line erased.
    platform::WriteConsole("\r" + line + TailOf(text, kInPlaceTextWidth) + "\x1b[K");
    lineOpen_ = true;
  } else {
    platform::WriteConsole(line + text + "\n");
  }
}

void TXConsoleProgress::EndLine() {
  if (!lineOpen_) return;
  platform::WriteConsole("\n");
  lineOpen_ = false;
  // Forgetting the last values makes the next report print again even when it is unchanged, since
  // other output came in between.
  lastPercent_ = -1;
  lastText_.clear();
}

TXProgressCallback TXConsoleProgress::Callback() {
  // The lambda keeps this, so the callback must not be used after the progress object is gone.
  return [this](TObject*, TXUISection Section, const std::string& Text, int Percent) {
    Report(Section, Text, Percent);
  };
}

void TXConsoleProgress::ShowBar(const std::string& Phase, const std::string& Text, int PerMille) {
  const int value = PerMille < 0 ? 0 : PerMille > 1000 ? 1000 : PerMille;
  const std::string text = OneLine(Text);
  if (inPlace_) {
    constexpr int kWidth = 30;
    // 30 cells: 450 thousandths fills 450*30/1000 = 13 cells and shows 45%. The text gets the 34
    // columns left of the 64.
    const int filled = value * kWidth / 1000;
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", value / 10);
    platform::WriteConsole("\r[" + std::string(filled, '#') + std::string(kWidth - filled, '.') +
                           "] " + percent + " " + TailOf(text, kInPlaceTextWidth - kWidth) +
                           "\x1b[K");
    lineOpen_ = true;
    return;
  }
  // lastText_ is shared with Report. An empty text is remembered but prints no line.
  if (text != lastText_) {
    lastText_ = text;
    if (!text.empty()) platform::WriteConsole(text + "\n");
  }
  // Tenths run 0..10. With Phase "download", 399 prints "download 30%", 401 prints "download 40%",
  // and 450 prints nothing. A new phase starts its count again from 0%.
  const int tenth = value / 100;
  if (Phase != lastPhase_) {
    lastPhase_ = Phase;
    lastTenth_ = -1;
  }
  if (Phase.empty() || tenth <= lastTenth_) return;
  lastTenth_ = tenth;
  platform::WriteConsole(Phase + " " + std::to_string(tenth * 10) + "%\n");
}

TXMessageBoxHandler InstallQuestionHandler(bool Unattended, TXConsoleProgress* Progress) {
  return InstallQuestionHandler(Unattended ? TXAnswering::Defaults : TXAnswering::Ask, Progress);
}

TXMessageBoxHandler InstallQuestionHandler(TXAnswering Answering, TXConsoleProgress* Progress) {
  struct TRepeat {
    std::string Question;
    int Rounds = 0;
  };
  // The state sits behind a shared_ptr so that every copy of the returned handler counts the same
  // question.
  auto repeat = std::make_shared<TRepeat>();
  return [Answering, Progress, repeat](TXMessageRequest& Request) -> int32_t {
    if (Progress) Progress->EndLine();
    // Scripted answers go first when the mode takes them; they are never a repeat.
    if (Answering != TXAnswering::Defaults && ScriptedAnswersLeft() > 0) {
      repeat->Question.clear();
      repeat->Rounds = 0;
      return ConsoleMessageBox(Request);
    }
    const bool Unattended = Answering != TXAnswering::Ask;
    // Nobody answers in Defaults or Scripted mode, or when standard input is no terminal and no
    // scripted answer is left.
    const bool nobody = Unattended || (!platform::StdinIsTerminal() && ScriptedAnswersLeft() == 0);
    const std::string question = Request.Caption + "\n" + Request.Text;
    // Caption and text together identify the question. Only unattended repeats are counted: when a
    // person answers, the question is not remembered.
    if (nobody && question == repeat->Question) {
      if (++repeat->Rounds >= kRepeatLimit) {
        int32_t tag = CancelTagOf(Request);
        platform::WriteConsole("\n== " + Request.Caption + " ==\n" + Request.Text + "\n> " +
                               CaptionOf(Request, tag) + " (asked " + std::to_string(kRepeatLimit) +
                               " times without a change)\n");
        repeat->Question.clear();
        repeat->Rounds = 0;
        return tag;
      }
      std::this_thread::sleep_for(kRepeatPause);
    } else {
      repeat->Question = nobody ? question : std::string();
      repeat->Rounds = 0;
    }
    // In Ask mode the console handler asks, whatever the repeat count; the pause above has already
    // passed.
    if (!Unattended) return ConsoleMessageBox(Request);
    int32_t tag = DefaultTagOf(Request);
    platform::WriteConsole("\n== " + Request.Caption + " ==\n" + Request.Text + "\n> " +
                           CaptionOf(Request, tag) + " (default)\n");
    return tag;
  };
}

std::string ErrorReason() {
  const int32_t code = GetErrorCode();
  const std::string text = GetErrorText();
  std::string what;
  switch (code) {
    case XErr::FileOpen:
      what = "cannot be opened";
      break;
    case XErr::FileNotFound:
      what = "does not exist";
      break;
    case XErr::CrcMismatch:
      what = "is damaged (a checksum or signature does not match)";
      break;
    case XErr::Version:
      what = "is of another kind or version";
      break;
    case XErr::Read:
      what = "cannot be read";
      break;
    case XErr::Write:
      what = "cannot be written";
      break;
    case XErr::NoEndMarker:
      what = "is cut short (no end marker)";
      break;
    default:
      what = "failed";
      break;
  }
  // The record's text is added unless it is empty or only the code's digits, so a Read error with
  // no text gives "cannot be read (error N)".
  if (!text.empty() && text != std::to_string(code)) what += ": " + text;
  return what + " (error " + std::to_string(code) + ")";
}

TXStopOnSignals::TXStopOnSignals(std::function<void(int Signal)> OnStop)
    : onStop_(std::move(OnStop)) {
  signals_ = platform::WatchTerminationSignals();
  // The eventfd exists only to wake the watcher when the object is destroyed.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without a descriptor the signals keep their default action, as before.
  if (signals_ >= 0 && wake_ >= 0) watcher_ = std::thread([this] { Watch(); });
}

TXStopOnSignals::~TXStopOnSignals() {
  // Writing the 8-byte counter wakes the poll. The join comes before the descriptors are closed,
  // so the watcher never polls a closed descriptor.
  if (watcher_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    watcher_.join();
  }
  if (wake_ >= 0) ::close(wake_);
  if (signals_ >= 0) ::close(signals_);
}

void TXStopOnSignals::Watch() {
  for (;;) {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
    // The poll waits without a timeout. An interrupted poll is retried; any other failure ends the
    // watching.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake descriptor is checked first, so destruction wins even when a signal is pending as
    // well.
    if (fds[1].revents != 0) return;
    const int signal = platform::TakeTerminationSignal(signals_);
    if (signal == 0) continue;
    int none = 0;
    // Only the first signal is recorded and acted on. Later ones are still read, which clears
    // them, and then dropped.
    if (!cause_.compare_exchange_strong(none, signal)) continue;  // the first one counts
    // The run is asked to stop before OnStop runs, and both happen on the watcher's thread.
    RequestRunStop(signal);
    if (onStop_) onStop_(signal);
  }
}

void TXConsoleRunFace::ShowPhase(TXRunPhase Phase, const std::string& Text) {
  progress_->EndLine();
  // The phase name alone when Text is empty, else "name: text".
  platform::WriteConsole(std::string(RunPhaseName(Phase)) + (Text.empty() ? "" : ": " + Text) +
                         "\n");
}

void TXConsoleRunFace::ShowNotice(const std::string& Text) {
  progress_->EndLine();
  platform::WriteConsole(Text + "\n");
}
