// The message dialog: its geometry at 96, 120 and 144 dpi computed from the same font metrics,
// the button rows after a language change, default buttons, tab order, Enter, Escape and the
// title bar per row, the check box, unknown icon names, plain-text messages, long messages, the
// text question and questions from a background thread. Dialogs are answered through the runner
// seam, never by a blocking exec().
#include "ui/controls/msgdialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <thread>

#include "framework/mainthread.h"
#include "locale/lgtable.h"
#include "ui/controls/appskin.h"
#include "ui/controls/qtloop.h"
#include "ui/controls/scaling.h"
#include "ui_env.h"

namespace {

using uitest::DisplayAt;

// What the layout rules give for a dialog, computed here from the font metrics.
struct TExpected {
  // The common width of every button in the row.
  int ButtonWidth = 0;
  // The x of each button in dialog coordinates, from left to right.
  std::vector<int> Lefts;
  int ClientWidth = 0;
  int ClientHeight = 0;
  // The expected geometry of the message label inside the dialog.
  QRect Message;
};

// Rebuilds the dialog layout from the same fonts and the dpi, with s() scaling by MulDiv96. A
// button is at least s(78) wide and is widened to the widest caption + s(20). At 120 dpi s(78) =
// 98, so a caption 90 pixels wide makes every button 110 wide.
TExpected Expect(const std::vector<std::string>& captions, const std::string& text,
                 const std::string& title, int dpi, int checkHeight = -1, int icon = 0) {
  auto s = [dpi](int n) { return MulDiv96(n, dpi); };
  QFontMetrics fm(AppFonts().DefaultFont);
  TExpected e;
  e.ButtonWidth = s(78);
  for (const std::string& c : captions)
    e.ButtonWidth = std::max(e.ButtonWidth, fm.horizontalAdvance(QString::fromStdString(c)) + s(20));
  int n = static_cast<int>(captions.size());
  // The row needs s(6) on the left, n buttons, s(7) between each pair of buttons and s(8) on the
  // right. At 96 dpi two 78-pixel buttons need 6 + 156 + 7 + 8 = 177.
  int rowNeeded = s(6) + n * e.ButtonWidth + (n - 1) * s(7) + s(8);
  // The message wraps at half the screen width.
  QRect msg = fm.boundingRect(QRect(0, 0, uitest::kScreenWidth / 2, 1 << 20),
                              Qt::TextWordWrap | Qt::TextExpandTabs, QString::fromStdString(text));
  // The title, measured in the caption font plus 16 unscaled pixels on each side, sets a minimum
  // width, so a long title widens the dialog.
  int minWidth = QFontMetrics(AppFonts().CaptionFont).horizontalAdvance(QString::fromStdString(title)) +
                 2 * 16;
  int iconShare = icon ? icon + s(16) : 0;
  int contentHeight = std::max(msg.height(), icon);
  // The width is the row or the message plus icon, whichever is wider, plus an s(16) margin on
  // each side, and never less than the title's minimum.
  e.ClientWidth = std::max(std::max(rowNeeded, msg.width() + iconShare) + 2 * s(16), minWidth);
  // The bottom panel is a s(23) button with s(6) above and below, plus 2.
  int panel = 2 * s(6) + s(23) + 2;
  e.ClientHeight = panel + contentHeight + 2 * s(16);
  // A check box adds its own height plus an s(8) gap.
  if (checkHeight >= 0) e.ClientHeight += checkHeight + s(8);
  for (int i = 0; i < n; ++i)
    e.Lefts.push_back(e.ClientWidth - s(8) - (n - i) * e.ButtonWidth - (n - 1 - i) * s(7));
  // A message shorter than the icon is centred against it. A 16-pixel message beside a 32-pixel
  // icon starts at 16 + 8 = 24.
  int top = s(16) + (icon && msg.height() < icon ? (icon - msg.height()) / 2 : 0);
  // The message starts after the icon and its gap, plus the s(16) margin.
  e.Message = QRect(iconShare + s(16), top, msg.width(), msg.height());
  return e;
}

// The next widget Tab moves to from W.
QWidget* NextTabStop(QWidget* w) {
  // Follows the focus chain until it comes back to w. It skips widgets that take no Tab focus or
  // are hidden or disabled, and returns nullptr if none is left.
  for (QWidget* next = w->nextInFocusChain(); next && next != w; next = next->nextInFocusChain())
    if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) return next;
  return nullptr;
}

std::vector<std::string> Captions(const TXMessageDialog& d) {
  std::vector<std::string> out;
  // Returns the captions in the row's left-to-right order.
  for (TXButton* b : d.Row()->Buttons()) out.push_back(b->Caption());
  return out;
}

class MsgDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallMessageDialog();
    // This title is what an empty caption shows in the title test.
    Application()->Title = "Install";
  }
  void TearDown() override {
    // Clears every runner and handler so a runner set in one test never answers a dialog of the
    // next, then puts the display back to 96 dpi.
    SetDialogRunner(nullptr);
    SetMessageBoxHandler(nullptr);
    SetInputQueryHandler(nullptr);
    DisplayAt(96);
  }
  // Runs the dialog the next question opens through Answer.
  void OnDialog(std::function<void(TXMessageDialog&)> Answer) {
    // Counts each dialog run. The cast to a reference throws std::bad_cast if the form opened is
    // not a message dialog.
    SetDialogRunner([this, Answer](TXWinForm& d) {
      ++dialogs_;
      Answer(dynamic_cast<TXMessageDialog&>(d));
    });
  }
  uitest::Languages languages_;
  int dialogs_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Geometry.

struct TGeometryCase {
  // The class of the button row the dialog is built with.
  const TXClass& Row;
  std::string Text;
  std::string Caption;
  TXMsgIcon Icon;
};

// The skin's symbols are 64, 48, 32 and 16 pixels: the smallest not smaller than Scaled(32).
int PickedSymbolSize(int dpi) {
  // Gives the smallest size not below Scaled(32): 32 at 96 dpi, 48 at 120 dpi (where 40 is wanted)
  // and 48 at 144 dpi. Anything above 64 falls back to 64.
  int want = MulDiv96(32, dpi);
  for (int size : {16, 32, 48, 64})
    if (size >= want) return size;
  return 64;
}

TEST_F(MsgDialogTest, GeometryFollowsTheLayoutRulesAtEachDpi) {
  const std::string wraps =
      "The package could not be downloaded because the server closed the connection before "
      "the whole file arrived. Check the network connection and the proxy settings, then try "
      "again; if the problem stays, the setup can be started again later from the same place.";
  // The cases cover a short message, an icon, explicit line breaks, a tab, a message long enough
  // to wrap, and a title wider than the message and the buttons.
  const TGeometryCase cases[] = {
      {TXCmdOK::StaticClass(), "Short.", "Install", {}},
      {TXCmdOK::StaticClass(), "Short, beside an icon.", "Install", kIconWarning},
      {TXCmdYesNo::StaticClass(), "Do you want to leave?\nNothing is changed.", "Install", {}},
      {TXCmdStopContinue::StaticClass(), "Line one\nline two\nline three\nline four", "Install",
       kIconQuestion},
      {TXCmdRenameOverwriteCancel::StaticClass(), wraps, "Install", kIconError},
      {TXCmdResumeExitSetup::StaticClass(), "Column\tafter a tab", "Exit Setup", {}},
      {TXCmdOK::StaticClass(), "Hi", "A caption much longer than the message and the row of buttons",
       {}},
  };
  for (int dpi : {96, 120, 144}) {
    DisplayAt(dpi);
    for (const TGeometryCase& c : cases) {
      SCOPED_TRACE(std::string(c.Row.Name()) + " at " + std::to_string(dpi) + " dpi: " + c.Text);
      bool ran = false;
      OnDialog([&](TXMessageDialog& d) {
        ran = true;
        // A default-constructed icon is empty and gets no picture.
        int icon = c.Icon.Empty() ? 0 : PickedSymbolSize(dpi);
        TExpected e = Expect(Captions(d), c.Text, c.Caption, dpi, -1, icon);
        if (icon) {
          ASSERT_NE(d.IconImage(), nullptr);
          EXPECT_EQ(d.IconImage()->geometry(),
                    QRect(MulDiv96(16, dpi), MulDiv96(16, dpi), icon, icon));
        } else {
          EXPECT_EQ(d.IconImage(), nullptr);
        }
        EXPECT_EQ(d.width(), e.ClientWidth);
        EXPECT_EQ(d.height(), e.ClientHeight);
        EXPECT_EQ(d.MessageLabel()->geometry(), e.Message);
        ASSERT_EQ(d.Row()->Buttons().size(), e.Lefts.size());
        for (size_t i = 0; i < e.Lefts.size(); ++i) {
          TXButton* b = d.Row()->Buttons()[i];
          EXPECT_EQ(b->mapTo(&d, QPoint(0, 0)).x(), e.Lefts[i]) << "button " << i;
          EXPECT_EQ(b->width(), e.ButtonWidth);
          // Scaled(6) below the buttons, inside the client area.
          EXPECT_EQ(b->mapTo(&d, QPoint(0, b->height())).y(),
                    d.height() - MulDiv96(6, dpi) - (MulDiv96(35, dpi) - MulDiv96(6, dpi) -
                                                      MulDiv96(6, dpi) - MulDiv96(23, dpi)));
        }
        // Clicking the first button answers the dialog so MessageBox returns.
        d.Row()->Buttons()[0]->click();
      });
      MessageBox(c.Text, c.Caption, c.Icon, c.Row, 1);
      // Fails if no dialog opened, since the assertions inside the runner would then never run.
      EXPECT_TRUE(ran);
    }
  }
}

TEST_F(MsgDialogTest, ALanguageChangeRecaptionsAndRewidensTheRow) {
  for (int dpi : {96, 120, 144}) {
    DisplayAt(dpi);
    languages_.Select(0);
    SCOPED_TRACE(dpi);
    OnDialog([&](TXMessageDialog& d) {
      EXPECT_EQ(Captions(d), (std::vector<std::string>{"Rename", "Overwrite", "Cancel"}));
      languages_.Select(1);  // German, while the dialog is open
      std::vector<std::string> german = Captions(d);
      EXPECT_EQ(german, (std::vector<std::string>{"Umbenennen", "Überschreiben", "Abbrechen"}));
      // The expected layout is rebuilt from the German captions, so this checks that the row was
      // widened for the longer words while the dialog is open.
      TExpected e = Expect(german, "Replace the file?", "Install", dpi);
      EXPECT_EQ(d.width(), e.ClientWidth);
      for (size_t i = 0; i < e.Lefts.size(); ++i) {
        EXPECT_EQ(d.Row()->Buttons()[i]->mapTo(&d, QPoint(0, 0)).x(), e.Lefts[i]) << i;
        EXPECT_EQ(d.Row()->Buttons()[i]->width(), e.ButtonWidth);
      }
      // Tags follow the captions: Überschreiben still answers 4.
      d.Row()->Buttons()[1]->click();
    });
    // Clicking the second button answers kTagOverwrite after the change of language.
    EXPECT_EQ(MessageBox("Replace the file?", "", {}, TXCmdRenameOverwriteCancel::StaticClass(), 1),
              kTagOverwrite);
  }
}

TEST_F(MsgDialogTest, AnEmptyCaptionShowsTheApplicationTitle) {
  OnDialog([](TXMessageDialog& d) {
    EXPECT_EQ(d.windowTitle(), "Install");
    EXPECT_TRUE(d.isModal());
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
  });
  MessageBox("x", "", {}, TXCmdOK::StaticClass(), 1);
  EXPECT_EQ(dialogs_, 1);
}

// ---------------------------------------------------------------------------------------------
// Keys, default buttons, tab order, the title bar.

struct TKeyCase {
  const TXClass& Row;
  int32_t DefaultTag;
  int DefaultIndex;      // the button that starts the tab order
  bool HasDefault;       // a button carries the default tag
  int32_t EscapeAnswer;  // 0: Escape does nothing
};

TEST_F(MsgDialogTest, DefaultButtonTabOrderEnterAndEscapePerRow) {
  // OK, Close and ResumeExitSetup have no cancel answer, so Escape leaves them open. Default tag
  // 99 matches no button, so no button is default and the tab order starts at the first button.
  const TKeyCase cases[] = {
      {TXCmdOK::StaticClass(), kTagOK, 0, true, 0},
      {TXCmdClose::StaticClass(), kTagOK, 0, true, 0},
      {TXCmdOKCancel::StaticClass(), kTagCancel, 1, true, kTagCancel},
      {TXCmdYesNo::StaticClass(), kTagNo, 1, true, kTagNo},
      {TXCmdYesNo::StaticClass(), 99, 0, false, kTagNo},
      {TXCmdStopContinue::StaticClass(), kTagNo, 1, true, kTagNo},
      {TXCmdResumeExitSetup::StaticClass(), kTagOK, 0, true, 0},
      {TXCmdRenameOverwriteCancel::StaticClass(), kTagOverwrite, 1, true, kTagCancel},
  };
  for (const TKeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.Row.Name()) + " default " + std::to_string(c.DefaultTag));
    // Default button and tab order; Enter answers the default.
    OnDialog([&](TXMessageDialog& d) {
      const auto& buttons = d.Row()->Buttons();
      size_t n = buttons.size();
      for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(buttons[i]->isDefault(), c.HasDefault && static_cast<int>(i) == c.DefaultIndex);
      EXPECT_EQ(d.focusWidget(), buttons[c.DefaultIndex]);
      // The tab order runs once round the row from the default, wrapping with %. With n = 3 and
      // default 1 it goes 1 -> 2, then 2 -> 0.
      for (size_t k = 1; k < n; ++k)
        EXPECT_EQ(NextTabStop(buttons[(c.DefaultIndex + k - 1) % n]),
                  buttons[(c.DefaultIndex + k) % n]);
      QTest::keyClick(&d, Qt::Key_Return);
    });
    int32_t enter = MessageBox("Key test", "", {}, c.Row, c.DefaultTag);
    // Enter presses the default button; without one the dialog stays open and is closed (2).
    EXPECT_EQ(enter, c.HasDefault ? c.DefaultTag : kTagCancel);

    // Escape: the cancel button, or nothing.
    bool stillOpen = false;
    OnDialog([&](TXMessageDialog& d) {
      QTest::keyClick(&d, Qt::Key_Escape);
      // Read right after the key, before the runner returns.
      stillOpen = d.isVisible();
    });
    int32_t escape = MessageBox("Key test", "", {}, c.Row, c.DefaultTag);
    if (c.EscapeAnswer) {
      EXPECT_FALSE(stillOpen);
      EXPECT_EQ(escape, c.EscapeAnswer);
    } else {
      EXPECT_TRUE(stillOpen) << "Escape closed a row without a cancel button";
    }

    // The title bar's close button answers 2 in every row.
    OnDialog([](TXMessageDialog& d) { EXPECT_TRUE(d.close()); });
    EXPECT_EQ(MessageBox("Key test", "", {}, c.Row, c.DefaultTag), kTagCancel);
  }
}

// ---------------------------------------------------------------------------------------------
// Check box, icons, texts.

TEST_F(MsgDialogTest, TheCheckBoxEnablesTheLinkedButtonAndIsReadBack) {
  for (int dpi : {96, 144}) {
    DisplayAt(dpi);
    bool checked = false;
    OnDialog([&](TXMessageDialog& d) {
      ASSERT_NE(d.CheckBox(), nullptr);
      EXPECT_EQ(d.CheckBox()->text().toStdString(), LgWord(msgword::CheckCaption));
      TXButton* ok = d.Row()->FindTag(kTagOK);
      // For example, this holds before the check box is ever clicked.
      EXPECT_FALSE(ok->isEnabled());  // applied once at creation
      TExpected e = Expect(Captions(d), "Continue anyway?", "Install", dpi,
                           d.CheckBox()->height());
      EXPECT_EQ(d.height(), e.ClientHeight);
      // The check box starts below the top margin, the message and a second s(16) gap.
      EXPECT_EQ(d.CheckBox()->y(), 2 * MulDiv96(16, dpi) + e.Message.height());
      EXPECT_EQ(d.CheckBox()->x(), d.MessageLabel()->x());
      QTest::mouseClick(d.CheckBox(), Qt::LeftButton);
      EXPECT_TRUE(ok->isEnabled());
      QTest::mouseClick(d.CheckBox(), Qt::LeftButton);
      EXPECT_FALSE(ok->isEnabled());
      // After the third click the box is checked again, and the button is clicked while it is
      // enabled.
      QTest::mouseClick(d.CheckBox(), Qt::LeftButton);
      ok->click();
    });
    EXPECT_EQ(MessageBoxWithCheck("Continue anyway?", "", "", checked, TXCmdOKCancel::StaticClass(),
                                  kTagOK, kTagCancel, {}),
              kTagOK);
    // The state of the box is written back to checked after the dialog is answered.
    EXPECT_TRUE(checked);
  }
}

TEST_F(MsgDialogTest, AnUnknownIconNameShowsNoPicture) {
  OnDialog([](TXMessageDialog& d) {
    EXPECT_EQ(d.IconImage(), nullptr);
    EXPECT_EQ(d.findChild<QWidget*>("IconImage"), nullptr);
    // Without a picture the message starts at the plain margin.
    EXPECT_EQ(d.MessageLabel()->x(), Scaled(16));
  });
  MessageBox("No picture", "", TXMsgIcon(std::string("no-such-picture")), TXCmdOK::StaticClass(), 1);
  EXPECT_EQ(dialogs_, 1);
}

TEST_F(MsgDialogTest, ANamedIconIsThePictureOfTheImagesBoxStretchedToScaled32) {
  TXOwn<TXImagesBox> box = New<TXImagesBox>();
  box->Name = "ImagesBox";
  // The image is not square, so the geometry check below shows it is stretched to a square.
  QImage logo(100, 60, QImage::Format_ARGB32);
  logo.fill(QColor(40, 90, 160));
  ASSERT_TRUE(box->Images->Add()->Image()->AssignPng(logo));
  // The image is named in lower case but asked for as "LOGO" below, and it is still found.
  box->Images->Items(0)->Name = "logo";
  APSkin()->Boxes().Add(box.get());
  for (int dpi : {96, 144}) {
    DisplayAt(dpi);
    OnDialog([dpi](TXMessageDialog& d) {
      ASSERT_NE(d.IconImage(), nullptr);
      int side = MulDiv96(32, dpi);
      // side / 2 equals Scaled(16) here: 16 at 96 dpi and 24 at 144 dpi.
      EXPECT_EQ(d.IconImage()->geometry(), QRect(side / 2, side / 2, side, side));
      EXPECT_EQ(d.IconImage()->Position(), ipStretch);
      EXPECT_TRUE(d.IconImage()->Resample());
      EXPECT_EQ(d.MessageLabel()->x(), side + 2 * MulDiv96(16, dpi));
    });
    MessageBox("Named", "", TXMsgIcon(std::string("LOGO")), TXCmdOK::StaticClass(), 1);
  }
  // Removing the box keeps it out of the skin for later tests.
  APSkin()->Boxes().Remove(box.get());
  EXPECT_EQ(dialogs_, 2);
}

TEST(AppSkin, MissingBoxesAreTheSharedEmptyBox) {
  TXOwn<TXAPSkin> skin = New<TXAPSkin>();
  // Every box that was never loaded, and an unknown name, gives the one shared empty box.
  for (TXImagesBox* box : {skin->AppImages(), skin->ErrorImages(), skin->InfoImages(),
                           skin->QuestionImages(), skin->WarningImages(), skin->Box("ImagesBox")})
    EXPECT_EQ(box, TXAPSkin::EmptyBox());
  EXPECT_EQ(TXAPSkin::EmptyBox()->Images->Count(), 0);
  skin->LoadSkinData();
  EXPECT_EQ(skin->ErrorImages()->Images->Count(), 4);
  EXPECT_EQ(skin->AppImages()->Images->Count(), 0);  // no program icon given
  // After ClearBoxes the loaded boxes fall back to the shared empty box.
  skin->ClearBoxes();
  EXPECT_EQ(skin->WarningImages(), TXAPSkin::EmptyBox());
}

TEST_F(MsgDialogTest, MessagesAreShownAsPlainText) {
  const std::string text = "<b>Server</b> says: <a href='x'>click</a> &amp; R&D";
  OnDialog([&](TXMessageDialog& d) {
    QFontMetrics fm(d.MessageLabel()->font());
    // Measured and drawn as the characters they are: markup would be narrower.
    EXPECT_EQ(d.MessageLabel()->width(), fm.horizontalAdvance(QString::fromStdString(text)));
    EXPECT_EQ(d.MessageLabel()->DisplayText().toStdString(), text);
  });
  // The title carries markup too.
  MessageBox(text, "<i>title</i>", {}, TXCmdOK::StaticClass(), 1);
  EXPECT_EQ(dialogs_, 1);
}

TEST_F(MsgDialogTest, AVeryLongMessageScrollsAndTheButtonsStayOnTheScreen) {
  std::string text;
  // 300 lines is far taller than the screen.
  for (int i = 0; i < 300; ++i) text += "Line " + std::to_string(i) + " of the server's message\n";
  OnDialog([](TXMessageDialog& d) {
    ASSERT_NE(d.Scroller(), nullptr);
    // The dialog itself stays within the screen height.
    EXPECT_LE(d.height(), uitest::kScreenHeight);
    // The label is taller than its scroll area, so the message scrolls instead of growing the
    // dialog.
    EXPECT_GT(d.MessageLabel()->height(), d.Scroller()->height());
    // The scroll area ends above the bottom panel, so the buttons stay visible.
    EXPECT_LE(d.Scroller()->geometry().bottom(), d.BottomPanel()->y());
    d.Row()->Buttons()[0]->click();
  });
  EXPECT_EQ(MessageBox(text, "", {}, TXCmdOK::StaticClass(), 1), kTagOK);
}

TEST_F(MsgDialogTest, FrameMessagesHideDisableAndRetagButtons) {
  OnDialog([](TXMessageDialog& d) {
    TXCommandFrameView* row = d.Row();
    // A value of 0 disables the button with the tag.
    row->Perform(CM_ENABLETAG, kTagNo, 0);
    EXPECT_FALSE(row->FindTag(kTagNo)->isEnabled());
    // With CM_SHOWTAG, 0 hides the button and 1 shows it again.
    row->Perform(CM_SHOWTAG, kTagYes, 0);
    EXPECT_TRUE(row->FindTag(kTagYes)->isHidden());
    row->Perform(CM_SHOWTAG, kTagYes, 1);
    // The Yes button now carries 42, so the old tag finds nothing.
    row->Perform(CM_CHANGETAG, kTagYes, 42);
    EXPECT_EQ(row->FindTag(kTagYes), nullptr);
    EXPECT_EQ(row->Perform(CM_SHOWTAG, -1, 0), 0);  // negative tags never match
    // A target replaces results; a negative result is 0 and closes nothing.
    row->Target = [](int32_t tag) { return tag == 42 ? -5 : 0; };
    // The target's -5 becomes 0, and the dialog stays open.
    row->FindTag(42)->click();
    EXPECT_TRUE(d.isVisible());
    row->Target = [](int32_t tag) { return tag == 42 ? 9 : 0; };
    row->FindTag(42)->click();
  });
  // Clicking the retagged button returns the target's 9 instead of the tag.
  EXPECT_EQ(MessageBox("Retag", "", {}, TXCmdYesNo::StaticClass(), 6), 9);
}

// ---------------------------------------------------------------------------------------------
// Text questions and threads.

TEST_F(MsgDialogTest, TheTextQuestionAnswersTheEditedValueOrCancel) {
  SetDialogRunner([](TXWinForm& f) {
    // The text question opens an input dialog, not a message dialog, so the cast is to that type.
    auto& d = dynamic_cast<TXInputQueryDialog&>(f);
    EXPECT_EQ(d.Edit()->text(), "old.txt");
    d.Edit()->setText("new.txt");
    QTest::keyClick(&d, Qt::Key_Return);
  });
  std::string value = "old.txt";
  // Enter accepts: InputQuery returns true and writes the edited text into value.
  EXPECT_TRUE(InputQuery("Rename", "New name:", value));
  EXPECT_EQ(value, "new.txt");

  SetDialogRunner([](TXWinForm& f) {
    auto& d = dynamic_cast<TXInputQueryDialog&>(f);
    d.Edit()->setText("ignored");
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  // Escape cancels: InputQuery returns false and value keeps "new.txt".
  EXPECT_FALSE(InputQuery("Rename", "New name:", value));
  EXPECT_EQ(value, "new.txt");
}

TEST_F(MsgDialogTest, AQuestionFromABackgroundThreadIsShownOnTheMainThread) {
  // The pump lets the worker's MessageBox be run by the main thread's event loop. It is removed
  // before the checks below.
  InstallQtMessagePump();
  std::thread::id shownOn;
  OnDialog([&](TXMessageDialog& d) {
    shownOn = std::this_thread::get_id();
    d.Row()->FindTag(kTagYes)->click();
  });
  // The answer is atomic because the worker writes it while the main thread polls it.
  std::atomic<int32_t> answer{0};
  std::thread worker([&] {
    answer = MessageBox("From a task", "", kIconQuestion, TXCmdYesNo::StaticClass(), kTagNo);
  });
  // qWaitFor keeps processing events for up to 10 s, and the dialog is run from within those
  // events.
  EXPECT_TRUE(QTest::qWaitFor([&] { return answer.load() != 0; }, 10000));
  worker.join();
  RemoveQtMessagePump();
  EXPECT_EQ(answer.load(), kTagYes);
  // The runner ran on the test's own thread, not on the worker.
  EXPECT_EQ(shownOn, std::this_thread::get_id());
}

}  // namespace
