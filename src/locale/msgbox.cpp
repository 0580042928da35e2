/*
 * Builds button rows for questions and answers message boxes and input queries, handing them to
 * the main thread and then to an installed handler or to a console fallback. A command frame's
 * Construct sizes its Buttons and then fills each through Define with a word-table caption, an
 * English name, a tag and a cancel flag. Ask makes the frame from the requested class and passes
 * it to the handler, which by default is ConsoleMessageBox. The console tries scripted answers
 * first, then an interactive terminal, then the default button. Handlers, scripted answers and the
 * console hooks sit in one shared THooks; its mutex guards the handlers and the answer queue.
 */
#include "locale/msgbox.h"

#include <cstdlib>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "framework/component.h"
#include "framework/eventlog.h"
#include "framework/mainthread.h"
#include "framework/strutil.h"
#include "locale/lgtable.h"
#include "platform/console.h"

X_CLASS_IMPL(TXCommandFrame);
X_CLASS_IMPL(TXCmdOK);
X_CLASS_IMPL(TXCmdClose);
X_CLASS_IMPL(TXCmd2ButtonFrame);
X_CLASS_IMPL(TXCmdOKCancel);
X_CLASS_IMPL(TXCmdYesNo);
X_CLASS_IMPL(TXCmdStopContinue);
X_CLASS_IMPL(TXCmdResumeExitSetup);
X_CLASS_IMPL(TXCmd3ButtonFrame);
X_CLASS_IMPL(TXCmdRenameOverwriteCancel);

// ---------------------------------------------------------------------------------------------
// Command frames.

void TXCommandFrame::Construct() {
  inherited::Construct();
  // CreateButtons must come first: Define reaches buttons through at(), which throws
  // std::out_of_range for an index the row has not been sized to.
  CreateButtons();
  SetCaptions();
  AfterButtons();
}

void TXCommandFrame::CaptionChanged(TXCmdButton&) {}
void TXCommandFrame::CreateButtons() {}
void TXCommandFrame::SetCaptions() {}
void TXCommandFrame::AfterButtons() {}

void TXCommandFrame::Define(size_t Index, uint32_t WordId, const char* Name, int32_t Tag,
                            bool Cancel) {
  TXCmdButton& b = Buttons.at(Index);
  b.WordId = WordId;
  b.Name = Name;
  b.Tag = Tag;
  b.Cancel = Cancel;
  b.Caption = LgWord(WordId);
  // Without a language table the console still shows a caption.
  if (b.Caption.empty()) b.Caption = Name == std::string_view("ExitSetup") ? "Exit Setup" : Name;
}

TXCmdButton* TXCommandFrame::FindTag(int32_t Tag) {
  // Negative tags mean "no button" and never match, even if a button carries one.
  if (Tag < 0) return nullptr;
  for (TXCmdButton& b : Buttons)
    if (b.Tag == Tag) return &b;
  return nullptr;
}

const TXCmdButton* TXCommandFrame::CancelButton() const {
  for (const TXCmdButton& b : Buttons)
    if (b.Cancel) return &b;
  return nullptr;
}

void TXCommandFrame::ChangeTag(int32_t OldTag, int32_t NewTag) {
  if (OldTag < 0) return;
  for (TXCmdButton& b : Buttons) {
    if (b.Tag != OldTag) continue;
    b.Tag = NewTag;
    // Called once for each button whose tag changed, so a subclass can refresh what it shows.
    CaptionChanged(b);
  }
}

void TXCommandFrame::EnableTag(int32_t Tag, bool Enabled) {
  if (Tag < 0) return;
  for (TXCmdButton& b : Buttons)
    if (b.Tag == Tag) b.Enabled = Enabled;
}

void TXCmdOK::CreateButtons() {
  Buttons.resize(1);
}
void TXCmdOK::SetCaptions() {
  Define(0, msgword::OK, "OK", kTagOK);
}
void TXCmdClose::SetCaptions() {
  Define(0, msgword::Close, "Close", kTagOK);
}
void TXCmd2ButtonFrame::CreateButtons() {
  Buttons.resize(2);
}
void TXCmdOKCancel::SetCaptions() {
  Define(0, msgword::OK, "OK", kTagOK);
  Define(1, msgword::Cancel, "Cancel", kTagCancel, true);
}
void TXCmdYesNo::SetCaptions() {
  Define(0, msgword::Yes, "Yes", kTagYes);
  Define(1, msgword::No, "No", kTagNo, true);
}
void TXCmdStopContinue::SetCaptions() {
  Define(0, msgword::Stop, "Stop", kTagYes);
  Define(1, msgword::Continue, "Continue", kTagNo, true);
}
void TXCmdResumeExitSetup::SetCaptions() {
  Define(0, msgword::Resume, "Resume", kTagOK);
  // No button here has the cancel flag, so at end of input the console answers with the default
  // button instead.
  Define(1, msgword::ExitSetup, "ExitSetup", kTagCancel);
}
void TXCmd3ButtonFrame::CreateButtons() {
  Buttons.resize(3);
}
void TXCmdRenameOverwriteCancel::SetCaptions() {
  Define(0, msgword::Rename, "Rename", kTagOK);
  Define(1, msgword::Overwrite, "Overwrite", kTagOverwrite);
  Define(2, msgword::Cancel, "Cancel", kTagCancel, true);
}

TXOwn<TXCommandFrame> CreateCommandFrame(const TXClass& ButtonRow) {
  if (!ButtonRow.InheritsFrom(TXCommandFrame::StaticClass()))
    throw std::invalid_argument(std::string(ButtonRow.Name()) + " is not a button row");
  // The static_cast below relies on the InheritsFrom check above.
  TObject* obj = ButtonRow.Create();
  if (!obj) throw std::invalid_argument(std::string(ButtonRow.Name()) + " cannot be created");
  return TXOwn<TXCommandFrame>(static_cast<TXCommandFrame*>(obj));
}

// ---------------------------------------------------------------------------------------------
// Hooks and scripted answers.

namespace {

struct THooks {
  std::mutex Lock;
  TXMessageBoxHandler MessageBox;
  TXInputQueryHandler InputQuery;
  std::deque<std::string> Answers;
  bool EnvironmentLoaded = false;
  TXConsoleIO Console;
};

THooks& Hooks() {
  static THooks* hooks = new THooks;  // lives to the end of the process, used by late questions
  return *hooks;
}

// Takes the next scripted answer; loads the variable on the first call.
bool NextAnswer(std::string& Answer) {
  THooks& h = Hooks();
  bool load;
  {
    std::lock_guard<std::mutex> guard(h.Lock);
    load = !h.EnvironmentLoaded;
  }
  // The lock is released before this call because LoadScriptedAnswers takes the same non-recursive
  // mutex itself.
  if (load) LoadScriptedAnswers();
  std::lock_guard<std::mutex> guard(h.Lock);
  if (h.Answers.empty()) return false;
  Answer = std::move(h.Answers.front());
  h.Answers.pop_front();
  return true;
}

bool IsTerminal() {
  TXConsoleIO& c = Hooks().Console;
  // Each console hook left empty falls back to the platform call on its own; the hooks are read
  // without the lock.
  return c.IsTerminal ? c.IsTerminal() : platform::StdinIsTerminal();
}
bool ReadLine(std::string& Line) {
  TXConsoleIO& c = Hooks().Console;
  return c.ReadLine ? c.ReadLine(Line) : platform::ReadConsoleLine(Line);
}
void Write(std::string_view Text) {
  TXConsoleIO& c = Hooks().Console;
  if (c.Write) {
    c.Write(Text);
  } else {
    platform::WriteConsole(Text);
  }
}

// The button an answer names (number in the row when Numbered, English name, caption or tag),
// or nullptr.
const TXCmdButton* Resolve(const TXCommandFrame& Frame, std::string_view Answer, bool Numbered) {
  std::string_view a = Trim(Answer);
  if (a.empty()) return nullptr;
  const std::vector<TXCmdButton>& row = Frame.Buttons;
  for (const TXCmdButton& b : row)
    if (SameText(a, b.Name) || SameText(a, b.Caption)) return &b;
  int value = 0;
  // Up to six digits only, so value stays at most 999999 and cannot overflow int. A sign or any
  // other character makes it no number.
  bool number = a.size() <= 6;
  for (char c : a) {
    if (c < '0' || c > '9') number = false;
    if (number) value = value * 10 + (c - '0');
  }
  if (!number) return nullptr;
  if (Numbered) {
    // Positions count from 1, as the row is printed: "2" on the terminal is the second button,
    // whereas a scripted "2" is the button whose tag is 2.
    if (value >= 1 && static_cast<size_t>(value) <= row.size()) return &row[value - 1];
    return nullptr;
  }
  for (const TXCmdButton& b : row)
    if (b.Tag == value) return &b;
  return nullptr;
}

// The default button's tag: the first enabled button with DefaultTag, else the first enabled
// button; 2 (closed) for a row without an enabled button.
int32_t DefaultAnswer(const TXMessageRequest& Request) {
  for (const TXCmdButton& b : Request.Frame->Buttons)
    if (b.Enabled && b.Tag == Request.DefaultTag && b.Tag >= 0) return b.Tag;
  for (const TXCmdButton& b : Request.Frame->Buttons)
    if (b.Enabled) return b.Tag;
  return kTagCancel;
}

void ToggleCheck(TXMessageRequest& Request) {
  Request.Checked = !Request.Checked;
  // The linked button follows the box: it is enabled while the box is checked and disabled while
  // it is not.
  if (Request.LinkedTag >= 0) Request.Frame->EnableTag(Request.LinkedTag, Request.Checked);
}

void PrintQuestion(const TXMessageRequest& Request) {
  std::string text = "\n== " + Request.Caption + " ==\n" + Request.Text + "\n";
  if (Request.HasCheck)
    text +=
        std::string(Request.Checked ? "[x] " : "[ ] ") + Request.CheckCaption + "  (x toggles)\n";
  const std::vector<TXCmdButton>& row = Request.Frame->Buttons;
  for (size_t i = 0; i < row.size(); ++i) {
    const TXCmdButton& b = row[i];
    text += "  " + std::to_string(i + 1) + ") " + b.Caption;
    // Marks every button whose tag equals the default tag, for example "  1) OK *".
    if (b.Tag == DefaultAnswer(Request)) text += " *";
    if (!b.Enabled) text += " (disabled)";
    text += "\n";
  }
  Write(text);
}

std::string CaptionOf(int32_t Tag, const TXCommandFrame& Frame) {
  for (const TXCmdButton& b : Frame.Buttons)
    if (b.Tag == Tag) return b.Caption;
  // A tag that no button carries prints as its number.
  return std::to_string(Tag);
}

}  // namespace

int32_t ConsoleMessageBox(TXMessageRequest& Request) {
  PrintQuestion(Request);
  std::string answer;
  // 1. Scripted answers.
  while (NextAnswer(answer)) {
    // An "x" toggles the box and uses up that answer; the next scripted answer then picks the
    // button.
    if (Request.HasCheck && SameText(Trim(answer), "x")) {
      ToggleCheck(Request);
      continue;
    }
    const TXCmdButton* b = Resolve(*Request.Frame, answer, false);
    int32_t tag = DefaultAnswer(Request);
    if (b && b->Enabled) {
      tag = b->Tag;
    } else {
      // An answer that does not match still uses up the question, so the script moves on to the
      // next one.
      Write("Scripted answer \"" + answer + "\" fits no enabled button; the default answers.\n");
    }
    Write("> " + CaptionOf(tag, *Request.Frame) + " (scripted)\n");
    return tag;
  }
  // 2. The terminal.
  if (IsTerminal()) {
    for (;;) {
      Write("Choice: ");
      if (!ReadLine(answer)) {
        const TXCmdButton* cancel = Request.Frame->CancelButton();
        // At end of input the cancel button answers if it is enabled; otherwise the default button
        // does.
        int32_t tag = cancel && cancel->Enabled ? cancel->Tag : DefaultAnswer(Request);
        Write("\n> " + CaptionOf(tag, *Request.Frame) + "\n");
        return tag;
      }
      // An empty line takes the default button without printing a choice.
      if (Trim(answer).empty()) return DefaultAnswer(Request);
      if (Request.HasCheck && SameText(Trim(answer), "x")) {
        ToggleCheck(Request);
        Write(std::string(Request.Checked ? "[x] " : "[ ] ") + Request.CheckCaption + "\n");
        continue;
      }
      const TXCmdButton* b = Resolve(*Request.Frame, answer, true);
      if (b && b->Enabled) return b->Tag;
      // Invalid or disabled choices ask again; only a button, a blank line or end of input leave
      // the loop.
      Write("Please choose one of the buttons above.\n");
    }
  }
  // 3. The default button.
  int32_t tag = DefaultAnswer(Request);
  Write("> " + CaptionOf(tag, *Request.Frame) + " (default)\n");
  return tag;
}

bool ConsoleInputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  Write("\n== " + Caption + " ==\n" + Prompt + " [" + Value + "]\n");
  std::string answer;
  if (NextAnswer(answer)) {
    // Only answers that start with '=' give a value ("=abc" sets "abc"); any other scripted
    // answer, an empty one included, cancels.
    if (!answer.empty() && answer[0] == '=') {
      Value = answer.substr(1);
      Write("> " + Value + " (scripted)\n");
      return true;
    }
    Write("> cancelled (scripted)\n");
    return false;
  }
  if (IsTerminal()) {
    Write("Value: ");
    if (!ReadLine(answer)) {
      Write("\n> cancelled\n");
      return false;
    }
    // An empty line keeps the current Value and still confirms.
    if (!answer.empty()) Value = answer;
    return true;
  }
  Write("> cancelled (no terminal)\n");
  return false;
}

namespace {

int32_t Ask(TXMessageRequest& Request) {
  TXOwn<TXCommandFrame> frame = CreateCommandFrame(*Request.ButtonRow);
  frame->LinkedTag = Request.LinkedTag;
  // A check box that starts unchecked disables its linked button before the question is shown.
  if (Request.HasCheck && !Request.Checked) frame->EnableTag(Request.LinkedTag, false);
  Request.Frame = frame.get();
  if (Request.Caption.empty()) Request.Caption = Application()->Title;
  TXMessageBoxHandler handler;
  {
    THooks& h = Hooks();
    std::lock_guard<std::mutex> guard(h.Lock);
    // The handler is copied and then called outside the lock, so it may replace handlers or ask
    // nested questions without deadlock.
    handler = h.MessageBox;
  }
  int32_t tag = handler ? handler(Request) : ConsoleMessageBox(Request);
  if (EventSinkActive()) {
    std::string text = Request.Caption + ": " + Request.Text + " -> ";
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
    ReportEvent("question", text + CaptionOf(tag, *Request.Frame));
  }
  // Cleared because the frame is freed when this function returns.
  Request.Frame = nullptr;
  return tag;
}

bool AskInput(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  TXInputQueryHandler handler;
  {
    THooks& h = Hooks();
    std::lock_guard<std::mutex> guard(h.Lock);
    handler = h.InputQuery;
  }
  return handler ? handler(Caption, Prompt, Value) : ConsoleInputQuery(Caption, Prompt, Value);
}

// Questions belong to the main thread: a background thread hands them over and waits. Without
// the main thread's dispatcher (programs that never start one) the calling thread asks itself.
template <class R, class F>
R OnMainThread(F&& Question) {
  if (!IsMainThread()) {
    R answer{};
    // If the hand-over fails, control falls through and the calling thread asks the question
    // itself. R must be default-constructible.
    if (SynchronizeWithMainThread([&] { answer = Question(); })) return answer;
  }
  return Question();
}

}  // namespace

int32_t MessageBox(const std::string& Text, const std::string& Caption, const TXMsgIcon& Icon,
                   const TXClass& ButtonRow, int32_t DefaultTag) {
  TXMessageRequest request;
  request.Text = Text;
  request.Caption = Caption;
  request.Icon = Icon;
  request.ButtonRow = &ButtonRow;
  request.DefaultTag = DefaultTag;
  return OnMainThread<int32_t>([&] { return Ask(request); });
}

int32_t MessageBoxWithCheck(const std::string& Text, const std::string& Caption,
                            const std::string& CheckCaption, bool& Checked,
                            const TXClass& ButtonRow, int32_t LinkedTag, int32_t DefaultTag,
                            const TXMsgIcon& Icon) {
  TXMessageRequest request;
  request.Text = Text;
  request.Caption = Caption;
  request.Icon = Icon;
  request.ButtonRow = &ButtonRow;
  request.DefaultTag = DefaultTag;
  request.HasCheck = true;
  request.CheckCaption = CheckCaption.empty() ? LgWord(msgword::CheckCaption) : CheckCaption;
  request.Checked = Checked;
  request.LinkedTag = LinkedTag;
  int32_t tag = OnMainThread<int32_t>([&] { return Ask(request); });
  // Copied back, so the caller sees the box as the user left it, including toggles made during
  // scripted or terminal answers.
  Checked = request.Checked;
  return tag;
}

bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value) {
  return OnMainThread<bool>([&] { return AskInput(Caption, Prompt, Value); });
}

TXMessageBoxHandler SetMessageBoxHandler(TXMessageBoxHandler Handler) {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  // Returns the previous handler so a caller can restore it later; an empty handler brings back
  // the console.
  return std::exchange(h.MessageBox, std::move(Handler));
}

TXInputQueryHandler SetInputQueryHandler(TXInputQueryHandler Handler) {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  return std::exchange(h.InputQuery, std::move(Handler));
}

void SetScriptedAnswers(std::vector<std::string> Answers) {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  // Replaces any queued answers, including ones loaded from the environment.
  h.Answers.assign(std::make_move_iterator(Answers.begin()),
                   std::make_move_iterator(Answers.end()));
  // An explicit list stands for the variable too.
  h.EnvironmentLoaded = true;
}

void LoadScriptedAnswers() {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  h.EnvironmentLoaded = true;
  const char* text = std::getenv("TERVIK_ANSWERS");
  if (!text || !*text) return;
  std::string_view rest = text;
  for (;;) {
    size_t comma = rest.find(',');
    // Each piece is trimmed and empty pieces are kept: "1,,x" queues "1", "", "x", and the empty
    // answer then takes the default.
    h.Answers.emplace_back(Trim(rest.substr(0, comma)));
    // Answers are appended, not replaced; the flag set above stops NextAnswer from loading the
    // variable a second time.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
}

size_t ScriptedAnswersLeft() {
  THooks& h = Hooks();
  std::lock_guard<std::mutex> guard(h.Lock);
  return h.Answers.size();
}

void SetMessageConsole(TXConsoleIO Console) {
  // All three console hooks are replaced together, without the lock.
  Hooks().Console = std::move(Console);
}
