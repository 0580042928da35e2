//===- locale/msgbox.h - Message boxes, button rows and text questions -*- C++ -*-===//
//
// Every question and error put before the user goes through two process-wide hooks, so that any
// module can ask without knowing the window classes:
//   MessageBox(Text, Caption, Icon, ButtonRow, DefaultTag) -> the tag of the chosen button;
//   MessageBoxWithCheck(...)  the same with a check box whose state comes back in Checked; while
//                             the box is unchecked the button tagged LinkedTag (-1: none) cannot
//                             be chosen;
//   InputQuery(Caption, Prompt, Value) -> whether the user confirmed; Value holds the entry.
// An empty Caption means the application's title; an empty check caption the word 0x82007E03.
//
// Button rows are command-frame classes (X_CLASS metaclasses, registered by name). A row is named
// by its class; the dialog creates an instance, whose Buttons (left to right) carry caption,
// tag and the cancel mark:
//   TXCmdOK OK(1) | TXCmdClose Close(1) | TXCmdOKCancel OK(1) Cancel(2)* | TXCmdYesNo Yes(6) No(7)*
//   TXCmdStopContinue Stop(6) Continue(7)* | TXCmdResumeExitSetup Resume(1) Exit Setup(2)
//   TXCmdRenameOverwriteCancel Rename(1) Overwrite(4) Cancel(2)*          (* the cancel button)
// Captions are words of the program-wide language table (the English word when the table has
// none).
//
// This layer's handlers serve programs without a window (the windowed dialog replaces them with
// SetMessageBoxHandler / SetInputQueryHandler). They take, in this order:
//   1. a scripted answer: the queue filled by SetScriptedAnswers, or once per process from the
//      variable TERVIK_ANSWERS ("Yes,No,Rename,=new.txt"); an answer names a button by its
//      English name (OK, Cancel, Close, Yes, No, Stop, Continue, Resume, ExitSetup, Rename,
//      Overwrite), its caption or its tag; "x" toggles the check box and takes the next answer;
//      for InputQuery "=text" confirms text and anything else cancels. An answer that fits no
//      enabled button is reported on the console and the default button answers;
//   2. the terminal, when standard input is one: the caption, the text, the check box and the
//      numbered buttons are printed and a line is read (number, name or caption; an empty line
//      takes the default; end of input takes the cancel button, else the default). InputQuery
//      reads the new value (an empty line keeps it; end of input cancels);
//   3. otherwise the default button (the first enabled button when no enabled button carries
//      DefaultTag); InputQuery answers false (cancelled), so rename loops end.
// Every question and its answer is printed on the console (standard error). Whoever answers,
// each message box reports a "question" event (framework/eventlog.h): caption, text and the
// chosen button's caption.
//
// Owner: the hooks and the answer queue are process-wide. Threads: the handlers run on the main
// thread; MessageBox, MessageBoxWithCheck and InputQuery called on another thread hand the
// question to the main thread and wait for the answer (SynchronizeWithMainThread; without the
// main thread's dispatcher the calling thread asks itself). The answer queue is locked. Failure: an
// unknown or non-frame ButtonRow raises std::invalid_argument; a handler's exception passes to the
// caller.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/classes.h"

// ---------------------------------------------------------------------------------------------
// Icons: a system icon identifier, or the name of a picture.

struct TXMsgIcon {
  int32_t Id = 0;    // one of the constants below, 0 for none or a named picture
  std::string Name;  // a picture of the image box; used when Id is 0
  TXMsgIcon() = default;
  TXMsgIcon(int32_t id) : Id(id) {}                       // NOLINT: an identifier is an icon
  TXMsgIcon(std::string name) : Name(std::move(name)) {}  // NOLINT
  bool Empty() const { return Id == 0 && Name.empty(); }
};
inline constexpr int32_t kIconApplication = 32512;
inline constexpr int32_t kIconError = 32513;
inline constexpr int32_t kIconQuestion = 32514;
inline constexpr int32_t kIconWarning = 32515;
inline constexpr int32_t kIconInformation = 32516;

// Dialog results (button tags).
inline constexpr int32_t kTagOK = 1;
inline constexpr int32_t kTagCancel = 2;
inline constexpr int32_t kTagOverwrite = 4;
inline constexpr int32_t kTagYes = 6;
inline constexpr int32_t kTagNo = 7;

// Word ids of the captions.
namespace msgword {
inline constexpr uint32_t OK = 0x81004792;
inline constexpr uint32_t Cancel = 0x8100BEF5;
inline constexpr uint32_t Close = 0x8100CAD2;
inline constexpr uint32_t Yes = 0x8100AF97;
inline constexpr uint32_t No = 0x8100B6D6;
inline constexpr uint32_t Stop = 0x81002A49;
inline constexpr uint32_t Continue = 0x81005034;
inline constexpr uint32_t Resume = 0x81004F0D;
inline constexpr uint32_t ExitSetup = 0x81009C03;
inline constexpr uint32_t Rename = 0x81007E01;
inline constexpr uint32_t Overwrite = 0x81007E02;
inline constexpr uint32_t CheckCaption = 0x82007E03;
}  // namespace msgword

// ---------------------------------------------------------------------------------------------
// Command frames: the button rows.

struct TXCmdButton {
  uint32_t WordId = 0;  // the caption's word
  std::string Name;     // the English caption without spaces; scripted answers use it
  std::string Caption;  // the current language's caption (SetCaptions)
  int32_t Tag = 0;
  bool Cancel = false;  // answers Escape
  bool Enabled = true;
};

class TXCommandFrame : public TObject {
  X_CLASS(TXCommandFrame, TObject)
 public:
  bool ScaleToScreen = false;
  int32_t LinkedTag = -1;  // the button the check box enables; -1 none
  std::vector<TXCmdButton> Buttons;

  // CreateButtons, SetCaptions, AfterButtons.
  void Construct() override;
  // Called after a button's tag changed (ChangeTag); the base does nothing.
  virtual void CaptionChanged(TXCmdButton& Button);
  // Creates the row's (empty) buttons; the base creates none.
  virtual void CreateButtons();
  // Names, word ids, tags and the cancel mark, then the captions from the language table.
  virtual void SetCaptions();
  virtual void AfterButtons();

  // The first button with Tag (a negative tag never matches), or nullptr.
  TXCmdButton* FindTag(int32_t Tag);
  // The cancel button, or nullptr.
  const TXCmdButton* CancelButton() const;
  // Gives the buttons tagged OldTag the tag NewTag and calls CaptionChanged for each.
  void ChangeTag(int32_t OldTag, int32_t NewTag);
  // Enables or disables the buttons tagged Tag.
  void EnableTag(int32_t Tag, bool Enabled);

 protected:
  // Fills Buttons[i] (which CreateButtons made).
  void Define(size_t Index, uint32_t WordId, const char* Name, int32_t Tag, bool Cancel = false);
};

class TXCmdOK : public TXCommandFrame {
  X_CLASS(TXCmdOK, TXCommandFrame)
 public:
  void CreateButtons() override;
  void SetCaptions() override;
};

class TXCmdClose : public TXCmdOK {
  X_CLASS(TXCmdClose, TXCmdOK)
 public:
  void SetCaptions() override;
};

class TXCmd2ButtonFrame : public TXCommandFrame {
  X_CLASS(TXCmd2ButtonFrame, TXCommandFrame)
 public:
  void CreateButtons() override;
};

class TXCmdOKCancel : public TXCmd2ButtonFrame {
  X_CLASS(TXCmdOKCancel, TXCmd2ButtonFrame)
 public:
  void SetCaptions() override;
};

class TXCmdYesNo : public TXCmd2ButtonFrame {
  X_CLASS(TXCmdYesNo, TXCmd2ButtonFrame)
 public:
  void SetCaptions() override;
};

class TXCmdStopContinue : public TXCmd2ButtonFrame {
  X_CLASS(TXCmdStopContinue, TXCmd2ButtonFrame)
 public:
  void SetCaptions() override;
};

class TXCmdResumeExitSetup : public TXCmd2ButtonFrame {
  X_CLASS(TXCmdResumeExitSetup, TXCmd2ButtonFrame)
 public:
  void SetCaptions() override;
};

class TXCmd3ButtonFrame : public TXCommandFrame {
  X_CLASS(TXCmd3ButtonFrame, TXCommandFrame)
 public:
  void CreateButtons() override;
};

class TXCmdRenameOverwriteCancel : public TXCmd3ButtonFrame {
  X_CLASS(TXCmdRenameOverwriteCancel, TXCmd3ButtonFrame)
 public:
  void SetCaptions() override;
};

// Creates the row named by ButtonRow (a TXCommandFrame class). Throws std::invalid_argument for
// another class or an abstract one.
TXOwn<TXCommandFrame> CreateCommandFrame(const TXClass& ButtonRow);

// ---------------------------------------------------------------------------------------------
// The hooks.

// One question as a handler receives it. Frame is created from ButtonRow with LinkedTag set and
// the linked button disabled while Checked is false.
struct TXMessageRequest {
  std::string Text;
  std::string Caption;  // the application's title when the caller gave none
  TXMsgIcon Icon;
  const TXClass* ButtonRow = nullptr;
  TXCommandFrame* Frame = nullptr;
  int32_t DefaultTag = 0;
  bool HasCheck = false;
  std::string CheckCaption;  // the default word when the caller gave none
  bool Checked = false;      // in and out
  int32_t LinkedTag = -1;
};

using TXMessageBoxHandler = std::function<int32_t(TXMessageRequest& Request)>;
using TXInputQueryHandler =
    std::function<bool(const std::string& Caption, const std::string& Prompt, std::string& Value)>;

int32_t MessageBox(const std::string& Text, const std::string& Caption, const TXMsgIcon& Icon,
                   const TXClass& ButtonRow, int32_t DefaultTag);
int32_t MessageBoxWithCheck(const std::string& Text, const std::string& Caption,
                            const std::string& CheckCaption, bool& Checked,
                            const TXClass& ButtonRow, int32_t LinkedTag, int32_t DefaultTag,
                            const TXMsgIcon& Icon);
bool InputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value);

// Replace the handlers; an empty function restores the console handler. Each answers the
// handler it replaced (empty for the console handler).
TXMessageBoxHandler SetMessageBoxHandler(TXMessageBoxHandler Handler);
TXInputQueryHandler SetInputQueryHandler(TXInputQueryHandler Handler);

// The console handlers themselves (for a windowed handler that falls back to them).
int32_t ConsoleMessageBox(TXMessageRequest& Request);
bool ConsoleInputQuery(const std::string& Caption, const std::string& Prompt, std::string& Value);

// Scripted answers: SetScriptedAnswers replaces the queue; LoadScriptedAnswers appends the
// answers of the variable TERVIK_ANSWERS (the console handler does so once, on its first
// question); ScriptedAnswersLeft tells how many are still queued.
void SetScriptedAnswers(std::vector<std::string> Answers);
void LoadScriptedAnswers();
size_t ScriptedAnswersLeft();

// The console the console handlers use; tests replace it. Empty members use the process's
// terminal (platform/console.h).
struct TXConsoleIO {
  std::function<bool()> IsTerminal;
  std::function<bool(std::string& Line)> ReadLine;
  std::function<void(std::string_view Text)> Write;
};
void SetMessageConsole(TXConsoleIO Console);
