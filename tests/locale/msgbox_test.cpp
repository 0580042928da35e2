// Message boxes: the button rows (captions, tags, cancel buttons, tag changes), the hooks and
// their replacement, and the console handlers: scripted answers (list and environment), the
// default without a terminal, the terminal dialog, the check box and the text question.
#include "locale/msgbox.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/component.h"
#include "framework/mainthread.h"
#include "platform/messages.h"
#include "locale/lgtable.h"

namespace {

// A console that the test drives: whether it is a terminal, the lines typed, what was printed.
struct FakeConsole {
  bool Terminal = false;
  std::deque<std::string> Lines;
  std::string Printed;
  // The three callbacks report whether the console is a terminal, read one typed line, and print
  // text. They capture this, so the installed IO must not outlive the FakeConsole.
  TXConsoleIO IO() {
    return {[this] { return Terminal; },
            [this](std::string& line) {
              // An empty queue stands for end of input; the reader returns false and leaves line
              // untouched.
              if (Lines.empty()) return false;
              line = Lines.front();
              Lines.pop_front();
              return true;
            },
            [this](std::string_view text) { Printed += text; }};
  }
};

class MsgBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The language table is freed so that captions fall back to the English texts unless a test
    // adds words.
    FreeLanguageTable();
    SetMessageConsole(console_.IO());
    // Answers queued by an earlier test or taken from the environment would otherwise answer this
    // test's questions.
    SetScriptedAnswers({});
  }
  void TearDown() override {
    SetScriptedAnswers({});
    SetMessageBoxHandler(nullptr);
    SetInputQueryHandler(nullptr);
    // An empty console replaces the callbacks before console_ is destroyed, since they point into
    // it.
    SetMessageConsole({});
    FreeLanguageTable();
  }
  FakeConsole console_;
};

// ---------------------------------------------------------------------------------------------
// Button rows.

struct RowCase {
  const TXClass* Row;
  std::vector<std::string> Names;
  std::vector<int32_t> Tags;
  // This is the index of the single button expected to carry the Cancel flag.
  int CancelIndex;  // -1 none
};

std::vector<RowCase> Rows() {
  // The bare TXCommandFrame has no buttons. Stop/Continue reuses the Yes/No tags 6 and 7, and
  // Rename carries tag 1 like OK.
  return {
      {&TXCommandFrame::StaticClass(), {}, {}, -1},
      {&TXCmdOK::StaticClass(), {"OK"}, {1}, -1},
      {&TXCmdClose::StaticClass(), {"Close"}, {1}, -1},
      {&TXCmdOKCancel::StaticClass(), {"OK", "Cancel"}, {1, 2}, 1},
      {&TXCmdYesNo::StaticClass(), {"Yes", "No"}, {6, 7}, 1},
      {&TXCmdStopContinue::StaticClass(), {"Stop", "Continue"}, {6, 7}, 1},
      {&TXCmdResumeExitSetup::StaticClass(), {"Resume", "ExitSetup"}, {1, 2}, -1},
      {&TXCmdRenameOverwriteCancel::StaticClass(), {"Rename", "Overwrite", "Cancel"}, {1, 4, 2}, 2},
  };
}

TEST_F(MsgBoxTest, RowsHaveTheirButtonsTagsAndCancelButtons) {
  for (const RowCase& c : Rows()) {
    SCOPED_TRACE(std::string(c.Row->Name()));
    TXOwn<TXCommandFrame> frame = CreateCommandFrame(*c.Row);
    // The size is asserted before any button is indexed, so a short row fails cleanly instead of
    // reading past the end.
    ASSERT_EQ(frame->Buttons.size(), c.Names.size());
    for (size_t i = 0; i < c.Names.size(); ++i) {
      EXPECT_EQ(frame->Buttons[i].Name, c.Names[i]);
      EXPECT_EQ(frame->Buttons[i].Tag, c.Tags[i]);
      EXPECT_EQ(frame->Buttons[i].Cancel, static_cast<int>(i) == c.CancelIndex);
    }
    const TXCmdButton* cancel = frame->CancelButton();
    // CancelButton answers null exactly when the row has no button marked Cancel.
    EXPECT_EQ(cancel != nullptr, c.CancelIndex >= 0);
    // A row is named by its class: found by name and created from the metaclass.
    EXPECT_EQ(FindClass(c.Row->Name()), c.Row);
  }
  EXPECT_TRUE(TXCmdClose::StaticClass().InheritsFrom(TXCmdOK::StaticClass()));
  EXPECT_TRUE(TXCmdYesNo::StaticClass().InheritsFrom(TXCmd2ButtonFrame::StaticClass()));
  EXPECT_TRUE(
      TXCmdRenameOverwriteCancel::StaticClass().InheritsFrom(TXCmd3ButtonFrame::StaticClass()));
}

TEST_F(MsgBoxTest, CaptionsComeFromTheLanguageTable) {
  struct Word {
    uint32_t Id;
    const char* Text;
  };
  const Word words[] = {
      {0x81004792, "U redu"},    {0x8100BEF5, "Odustani"},    {0x8100CAD2, "Zatvori"},
      {0x8100AF97, "Da"},        {0x8100B6D6, "Ne"},          {0x81002A49, "Zaustavi"},
      {0x81005034, "Nastavi"},   {0x81004F0D, "Nastavi rad"}, {0x81009C03, "Izlaz"},
      {0x81007E01, "Preimenuj"}, {0x81007E02, "Prebriši"}};
  // Captions are taken from the program's table when a frame is created, so the words must be
  // added before CreateCommandFrame.
  for (const Word& w : words) Lg()->AddWord(w.Id, w.Text);
  for (const RowCase& c : Rows()) {
    TXOwn<TXCommandFrame> frame = CreateCommandFrame(*c.Row);
    for (const TXCmdButton& b : frame->Buttons) {
      EXPECT_EQ(b.Caption, LgWord(b.WordId)) << b.Name;
      // A non-empty caption for every button shows that each button's WordId is among the words
      // added above.
      EXPECT_FALSE(b.Caption.empty()) << b.Name;
    }
  }
  TXOwn<TXCommandFrame> frame = CreateCommandFrame(TXCmdRenameOverwriteCancel::StaticClass());
  EXPECT_EQ(frame->Buttons[0].Caption, "Preimenuj");
  EXPECT_EQ(frame->Buttons[1].Caption, "Prebriši");
  EXPECT_EQ(frame->Buttons[2].Caption, "Odustani");
}

TEST_F(MsgBoxTest, WithoutWordsTheEnglishCaptionsShow) {
  TXOwn<TXCommandFrame> frame = CreateCommandFrame(TXCmdResumeExitSetup::StaticClass());
  EXPECT_EQ(frame->Buttons[0].Caption, "Resume");
  // The button's name is "ExitSetup" while its English caption contains a space.
  EXPECT_EQ(frame->Buttons[1].Caption, "Exit Setup");
}

TEST_F(MsgBoxTest, TagChangesCallCaptionChangedAndNegativeTagsNeverMatch) {
  struct Counting : TXCmdYesNo {
    int Changed = 0;
    void CaptionChanged(TXCmdButton&) override { ++Changed; }
  };
  TXOwn<Counting> frame(CreateInstance<Counting>());
  // ChangeTag retags the button that currently has kTagNo and calls CaptionChanged for it once.
  frame->ChangeTag(kTagNo, -5);
  EXPECT_EQ(frame->Changed, 1);
  EXPECT_EQ(frame->Buttons[1].Tag, -5);
  // Although button 1 now carries -5, FindTag does not find negative tags.
  EXPECT_EQ(frame->FindTag(-5), nullptr);
  frame->ChangeTag(-5, 9);  // buttons with a negative tag never match
  EXPECT_EQ(frame->Changed, 1);
  EXPECT_EQ(frame->FindTag(kTagYes), &frame->Buttons[0]);
  frame->EnableTag(kTagYes, false);
  EXPECT_FALSE(frame->Buttons[0].Enabled);
}

TEST_F(MsgBoxTest, OnlyButtonRowsCanBeAsked) {
  EXPECT_THROW(CreateCommandFrame(TComponent::StaticClass()), std::invalid_argument);
  // MessageBox rejects a class that is not a button row before it shows or prints anything.
  EXPECT_THROW(MessageBox("t", "c", {}, TComponent::StaticClass(), 1), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Scripted answers.

TEST_F(MsgBoxTest, ScriptedAnswersAreTakenInOrderByNameCaptionOrTag) {
  Lg()->AddWord(0x81007E02, "Prebriši");
  // Each call to MessageBox takes one answer from the queue. An answer matches a button's name or
  // caption regardless of case, or its tag as a number.
  SetScriptedAnswers({"no", "Yes", "prebriši", "2", "1", "Continue"});
  EXPECT_EQ(ScriptedAnswersLeft(), 6u);
  const TXClass& yesNo = TXCmdYesNo::StaticClass();
  const TXClass& roc = TXCmdRenameOverwriteCancel::StaticClass();
  EXPECT_EQ(MessageBox("q1", "c", kIconQuestion, yesNo, kTagYes), kTagNo);
  EXPECT_EQ(MessageBox("q2", "c", kIconQuestion, yesNo, kTagNo), kTagYes);
  // "prebriši" matches the caption "Prebriši" from the table, not the name "Overwrite".
  EXPECT_EQ(MessageBox("q3", "c", kIconQuestion, roc, kTagOK), kTagOverwrite);
  // "2" is read as a tag, not a position: tag 2 is Cancel, whereas the second button would be
  // Overwrite.
  EXPECT_EQ(MessageBox("q4", "c", kIconQuestion, roc, kTagOK), kTagCancel);  // by tag
  EXPECT_EQ(MessageBox("q5", "c", kIconQuestion, roc, kTagCancel), kTagOK);
  // "Continue" matches the button name, whose tag 7 equals kTagNo.
  EXPECT_EQ(MessageBox("q6", "c", kIconQuestion, TXCmdStopContinue::StaticClass(), 6), kTagNo);
  EXPECT_EQ(ScriptedAnswersLeft(), 0u);
  // The queue is empty: no terminal, so the default answers.
  EXPECT_EQ(MessageBox("q7", "c", kIconQuestion, roc, kTagOverwrite), kTagOverwrite);
}

TEST_F(MsgBoxTest, AnAnswerThatFitsNoButtonTakesTheDefaultAndSaysSo) {
  SetScriptedAnswers({"Overwrite"});
  // The unfitting answer is still taken from the queue, and the call answers its default tag.
  EXPECT_EQ(MessageBox("q", "c", {}, TXCmdYesNo::StaticClass(), kTagNo), kTagNo);
  EXPECT_NE(console_.Printed.find("\"Overwrite\" fits no enabled button"), std::string::npos)
      << console_.Printed;
}

TEST_F(MsgBoxTest, AnswersComeFromTheEnvironment) {
  ::setenv("TERVIK_ANSWERS", "Overwrite, Cancel,=new name.txt,x", 1);
  LoadScriptedAnswers();
  ::unsetenv("TERVIK_ANSWERS");
  EXPECT_EQ(ScriptedAnswersLeft(), 4u);
  const TXClass& roc = TXCmdRenameOverwriteCancel::StaticClass();
  EXPECT_EQ(MessageBox("q", "c", {}, roc, kTagOK), kTagOverwrite);
  EXPECT_EQ(MessageBox("q", "c", {}, roc, kTagOK), kTagCancel);
  std::string value = "old.txt";
  EXPECT_TRUE(InputQuery("Rename", "New name:", value));
  EXPECT_EQ(value, "new name.txt");
  // "x" does not begin with '=', so the query is cancelled and the value is left unchanged.
  EXPECT_FALSE(InputQuery("Rename", "New name:", value));  // any other answer cancels
  EXPECT_EQ(value, "new name.txt");
}

// ---------------------------------------------------------------------------------------------
// The console: no terminal, a terminal.

TEST_F(MsgBoxTest, WithoutATerminalTheDefaultButtonAnswers) {
  // The application title is used as the caption when a message box's caption is empty.
  Application()->Title = "Tervik Setup";
  struct Case {
    const TXClass* Row;
    int32_t DefaultTag;
    int32_t Answer;
  };
  const Case cases[] = {
      {&TXCmdYesNo::StaticClass(), kTagYes, kTagYes},
      {&TXCmdYesNo::StaticClass(), kTagNo, kTagNo},
      {&TXCmdResumeExitSetup::StaticClass(), kTagCancel, kTagCancel},
      {&TXCmdStopContinue::StaticClass(), kTagNo, kTagNo},
      {&TXCmdRenameOverwriteCancel::StaticClass(), kTagOverwrite, kTagOverwrite},
      {&TXCmdYesNo::StaticClass(), 3, kTagYes},         // no button has it: the first one
      {&TXCommandFrame::StaticClass(), 1, kTagCancel},  // no buttons: as if closed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageBox("text", "", kIconWarning, *c.Row, c.DefaultTag), c.Answer)
        << c.Row->Name();
  }
  // What was printed: the application's title for the empty caption, the text, the buttons.
  EXPECT_NE(console_.Printed.find("== Tervik Setup ==\ntext\n"), std::string::npos);
  // Buttons are numbered from 1, and the default button is marked with " *". This listing comes
  // from the Rename/Overwrite/Cancel case whose default is Overwrite.
  EXPECT_NE(console_.Printed.find("  1) Rename\n  2) Overwrite *\n  3) Cancel\n"),
            std::string::npos)
      << console_.Printed;
  EXPECT_FALSE(console_.Lines.empty() && console_.Terminal);
}

TEST_F(MsgBoxTest, OnATerminalTheTypedAnswerCounts) {
  console_.Terminal = true;
  const TXClass& roc = TXCmdRenameOverwriteCancel::StaticClass();
  struct Case {
    std::vector<std::string> Lines;
    int32_t Answer;
  };
  const Case cases[] = {
      {{"2"}, kTagOverwrite},                       // by number in the row
      {{"cancel"}, kTagCancel},                     // by caption
      {{""}, kTagOK},                               // the default
      {{"9", "what", "Overwrite"}, kTagOverwrite},  // asked again until it fits
      {{}, kTagCancel},                             // end of input: the cancel button
  };
  for (const Case& c : cases) {
    // Every line of the case is queued. The check afterwards shows the dialog read exactly those
    // lines and no more.
    console_.Lines.assign(c.Lines.begin(), c.Lines.end());
    EXPECT_EQ(MessageBox("text", "c", {}, roc, kTagOK), c.Answer)
        << ::testing::PrintToString(c.Lines);
    EXPECT_TRUE(console_.Lines.empty());
  }
  // A row without a cancel button answers its default at the end of input.
  console_.Lines.clear();
  // This row has no cancel button, so end of input falls back to the default tag instead.
  EXPECT_EQ(MessageBox("t", "c", {}, TXCmdResumeExitSetup::StaticClass(), kTagOK), kTagOK);
}

// ---------------------------------------------------------------------------------------------
// The check box.

TEST_F(MsgBoxTest, TheCheckBoxGuardsItsLinkedButtonAndComesBack) {
  // An empty check caption takes this word from the table, as the printed "[ ] Do not ask again"
  // shows.
  Lg()->AddWord(0x82007E03, "Do not ask again");
  const TXClass& okCancel = TXCmdOKCancel::StaticClass();

  // Unchecked: OK (linked) cannot be chosen, so the default falls to the first enabled button.
  bool checked = false;
  // The arguments after the row are the linked tag, the default tag and the icon. The default OK
  // is linked and unchecked, so it is disabled and Cancel answers instead.
  EXPECT_EQ(MessageBoxWithCheck("t", "c", "", checked, okCancel, kTagOK, kTagOK, {}), kTagCancel);
  EXPECT_FALSE(checked);
  EXPECT_NE(console_.Printed.find("[ ] Do not ask again"), std::string::npos);
  EXPECT_NE(console_.Printed.find("OK (disabled)"), std::string::npos);

  // Scripted: "x" ticks the box, then OK is allowed.
  SetScriptedAnswers({"x", "OK"});
  checked = false;
  EXPECT_EQ(MessageBoxWithCheck("t", "c", "Agree", checked, okCancel, kTagOK, kTagCancel, {}),
            kTagOK);
  EXPECT_TRUE(checked);

  // On a terminal: OK refused while unchecked, then the box is ticked and OK taken.
  console_.Terminal = true;
  // The first "1" chooses OK while the box is unchecked, so it is refused and the question is
  // asked again.
  console_.Lines = {"1", "x", "1"};
  checked = false;
  EXPECT_EQ(MessageBoxWithCheck("t", "c", "Agree", checked, okCancel, kTagOK, kTagCancel, {}),
            kTagOK);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(console_.Lines.empty());

  // Unlinked (-1): the box only reports its state.
  console_.Lines = {"x", "x", "x", "2"};
  checked = true;
  // With no linked button, checked goes true → false → true → false over the three "x" lines, and
  // "2" picks Cancel. The final state is written back through checked.
  EXPECT_EQ(MessageBoxWithCheck("t", "c", "Agree", checked, okCancel, -1, kTagOK, {}), kTagCancel);
  EXPECT_FALSE(checked);
}

// ---------------------------------------------------------------------------------------------
// The text question.

TEST_F(MsgBoxTest, InputQueryOnTheConsole) {
  std::string value = "setup.exe";
  // Without a terminal the query is cancelled, but the prompt is still printed with the current
  // value in brackets.
  EXPECT_FALSE(InputQuery("Rename File", "New name", value));  // no terminal: cancelled
  EXPECT_EQ(value, "setup.exe");
  EXPECT_NE(console_.Printed.find("== Rename File ==\nNew name [setup.exe]\n"), std::string::npos);

  console_.Terminal = true;
  console_.Lines = {"setup2.exe"};
  EXPECT_TRUE(InputQuery("Rename File", "New name", value));
  EXPECT_EQ(value, "setup2.exe");
  console_.Lines = {""};  // an empty line keeps the value
  EXPECT_TRUE(InputQuery("Rename File", "New name", value));
  EXPECT_EQ(value, "setup2.exe");
  console_.Lines.clear();  // end of input cancels
  // End of input cancels the query and leaves the value untouched.
  EXPECT_FALSE(InputQuery("Rename File", "New name", value));
  EXPECT_EQ(value, "setup2.exe");
}

// ---------------------------------------------------------------------------------------------
// Replacing the handlers.

TEST_F(MsgBoxTest, AReplacedHandlerSeesTheWholeRequest) {
  Application()->Title = "Tervik Setup";
  Lg()->AddWord(0x82007E03, "Do not show this message again");
  TXMessageRequest seen;
  std::vector<std::string> captions;
  // SetMessageBoxHandler returns the handler it replaces. That is empty here because the console
  // handler is the built-in default.
  EXPECT_FALSE(SetMessageBoxHandler([&](TXMessageRequest& r) {
    seen = r;
    for (const TXCmdButton& b : r.Frame->Buttons) captions.push_back(b.Caption);
    // Whatever the handler leaves in r.Checked is written back to the caller's bool, so true
    // becomes false here.
    r.Checked = !r.Checked;
    return int32_t{kTagOverwrite};
  }));
  bool checked = true;
  EXPECT_EQ(MessageBoxWithCheck("body", "", "", checked, TXCmdRenameOverwriteCancel::StaticClass(),
                                kTagOverwrite, kTagOK, TXMsgIcon("Logo")),
            kTagOverwrite);
  EXPECT_FALSE(checked);
  EXPECT_EQ(seen.Text, "body");
  // The handler already sees the empty caption replaced by the application title.
  EXPECT_EQ(seen.Caption, "Tervik Setup");
  EXPECT_EQ(seen.Icon.Name, "Logo");
  EXPECT_EQ(seen.ButtonRow, &TXCmdRenameOverwriteCancel::StaticClass());
  EXPECT_EQ(seen.DefaultTag, kTagOK);
  EXPECT_TRUE(seen.HasCheck);
  // The empty check caption was filled in from the table word before the handler was called.
  EXPECT_EQ(seen.CheckCaption, "Do not show this message again");
  EXPECT_EQ(seen.LinkedTag, kTagOverwrite);
  EXPECT_EQ(captions, (std::vector<std::string>{"Rename", "Overwrite", "Cancel"}));
  // A replaced handler bypasses the console completely, so nothing is printed.
  EXPECT_TRUE(console_.Printed.empty());

  EXPECT_TRUE(SetInputQueryHandler([](const std::string&, const std::string&, std::string& v) {
                v += ".new";
                return true;
              }) == nullptr);
  std::string value = "a";
  EXPECT_TRUE(InputQuery("c", "p", value));
  EXPECT_EQ(value, "a.new");

  // Restoring the console handler answers the replaced one.
  EXPECT_TRUE(static_cast<bool>(SetMessageBoxHandler(nullptr)));
  // There is no terminal, so the Close row answers its default tag.
  EXPECT_EQ(MessageBox("t", "c", kIconError, TXCmdClose::StaticClass(), kTagOK), kTagOK);
  EXPECT_NE(console_.Printed.find("Close"), std::string::npos);
}

}  // namespace

// A question asked on a background thread is shown by the main thread while the asker waits.
TEST_F(MsgBoxTest, ABackgroundQuestionIsAnsweredOnTheMainThread) {
  // These flags are atomic because the handler writes them on one thread while the main loop reads
  // done on another.
  std::atomic<bool> handledOnMain{false}, done{false};
  SetMessageBoxHandler([&](TXMessageRequest&) {
    handledOnMain = IsMainThread();
    return int32_t{kTagNo};
  });
  int32_t answer = 0;
  // MessageBox called on this thread has to hand the request to the main thread and wait for its
  // answer.
  std::thread asker([&] {
    answer = MessageBox("Replace?", "c", kIconQuestion, TXCmdYesNo::StaticClass(), kTagYes);
    done = true;
  });
  // The main thread pumps messages so the handed-over request actually runs. The loop is bounded
  // at about 5000 rounds of 1 ms.
  for (int i = 0; i < 5000 && !done; ++i) {
    int code = 0;
    platform::PumpMessages(&code);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joining before reading answer makes the asker's write visible; answer itself is not atomic.
  asker.join();
  EXPECT_TRUE(handledOnMain);
  EXPECT_EQ(answer, kTagNo);
  // An empty handler restores the console handler for the tests that follow.
  SetMessageBoxHandler({});
}
