// Skinned forms: the close query and the application's end, window requests with and without a
// veto, names, the default font, the language listener, the icon, the dialog form's command
// events; and the skin engine.
#include "ui/controls/forms.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTest>

#include "framework/engine.h"
#include "locale/lgtable.h"
#include "recorder.h"
#include "ui/controls/scaling.h"
#include "ui/controls/skin.h"
#include "ui_env.h"

namespace {

using uitest::Recorder;

// A form as the main window will be: it counts its language updates and sets a font of its own
// in its constructor, as a form resource would.
class TTestForm : public TXCustomForm {
 public:
  TTestForm() {
    QFont resource("DejaVu Sans");
    resource.setPointSize(15);
    setFont(resource);
  }
  int Updates = 0;
  int Inits = 0;

 protected:
  void Init() override { ++Inits; }
  void UpdateTexts() override {
    ++Updates;
    setWindowTitle(QString::fromStdString(LgWord(0x81008C1F)));
  }
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override { core_ = New<TXAPCoreApp>(); }
  void TearDown() override {
    TXCustomForm::SetMainForm(nullptr);
    core_.reset();
  }
  TXOwn<TXAPCoreApp> core_;
};

TEST_F(FormsTest, AVetoedCloseKeepsTheMainFormOpenAndTheEndIsPublishedOnce) {
  TXOwn<TTestForm> form(CreateInstance<TTestForm>());
  TXCustomForm::SetMainForm(form.get());
  form->show();
  Recorder app, window;
  app.Listen(*core_->AppEngine());
  window.Listen(form->Observable());
  window.Veto = {actClose};
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(core_->Terminated);
  EXPECT_EQ(window.Heard, (std::vector<std::string>{"TXRequestActionAspect(-21)"}));

  // The form's own close query refuses before any request is published.
  form->OnCloseQuery = [](TXCustomForm*, bool& can) { can = false; };
  EXPECT_FALSE(form->close());
  EXPECT_EQ(window.Heard.size(), 1u);
  form->OnCloseQuery = nullptr;

  window.Veto.clear();
  window.Heard.clear();
  for (int i = 0; i < 3; ++i) {
    form->show();
    EXPECT_TRUE(form->close());
  }
  EXPECT_TRUE(core_->Terminated);
  EXPECT_EQ(std::count(app.Heard.begin(), app.Heard.end(), "TXAppTerminatedAspect"), 1);
  EXPECT_EQ(window.Heard[0], "TXRequestActionAspect(-21)");
  EXPECT_EQ(window.Heard[1], "TXActionAspect(-21)");
  app.Stop(*core_->AppEngine());
  window.Stop(form->Observable());
}

TEST_F(FormsTest, ClosingAFormThatIsNotTheMainFormEndsNothing) {
  TXOwn<TTestForm> main(CreateInstance<TTestForm>()), other(CreateInstance<TTestForm>());
  TXCustomForm::SetMainForm(main.get());
  other->show();
  EXPECT_TRUE(other->close());
  EXPECT_FALSE(core_->Terminated);
}

TEST_F(FormsTest, WindowMenuCommandsRequestThenAct) {
  TXOwn<TTestForm> form(CreateInstance<TTestForm>());
  form->resize(300, 200);
  form->show();
  Recorder r;
  r.Listen(form->Observable());
  std::vector<std::string> atAction;
  r.Also = [&](IXNotification* n) {
    if (AspectOf<TXActionAspect>(n))
      atAction.push_back(form->isMinimized() ? "minimized" : "normal");
  };

  r.Veto = {actMinimize};
  form->SystemCommand(SC_MINIMIZE);
  EXPECT_FALSE(form->isMinimized());
  EXPECT_EQ(r.Heard, (std::vector<std::string>{"TXRequestActionAspect(-25)"}));

  r.Veto.clear();
  r.Heard.clear();
  form->SystemCommand(SC_MINIMIZE);
  EXPECT_TRUE(form->isMinimized());
  ASSERT_GE(r.Heard.size(), 2u);
  EXPECT_EQ(r.Heard.front(), "TXRequestActionAspect(-25)");
  EXPECT_EQ(r.Heard.back(), "TXActionAspect(-25)");
  EXPECT_EQ(atAction, (std::vector<std::string>{"minimized"})) << "the action follows the deed";

  // A command with extra low bits is not a window-menu command of ours: nothing is requested.
  r.Heard.clear();
  form->SystemCommand(SC_RESTORE);
  form->SystemCommand(SC_MOVE | 2);
  EXPECT_EQ(std::count_if(r.Heard.begin(), r.Heard.end(),
                          [](const std::string& s) { return s.find("Request") == 0; }),
            0);
  r.Stop(form->Observable());
}

TEST_F(FormsTest, AStateChangeFromOutsideIsRequestedAfterTheFactAndUndoneWhenVetoed) {
  TXOwn<TTestForm> form(CreateInstance<TTestForm>());
  form->resize(300, 200);
  form->show();
  Recorder r;
  r.Listen(form->Observable());
  r.Veto = {actMaximize};
  form->setWindowState(Qt::WindowMaximized);  // as the window manager's button does
  EXPECT_FALSE(form->isMaximized());
  EXPECT_EQ(r.Heard.front(), "TXRequestActionAspect(-24)");

  // A fixed-size form is never maximised, and asks nobody.
  r.Veto.clear();
  r.Heard.clear();
  form->setFixedSize(300, 200);
  form->setWindowState(Qt::WindowMaximized);
  EXPECT_FALSE(form->isMaximized());
  form->SystemCommand(SC_MAXIMIZE);
  EXPECT_FALSE(form->isMaximized());
  EXPECT_EQ(form->size(), QSize(300, 200));
  r.Stop(form->Observable());
}

TEST_F(FormsTest, MovesAndSizesArePublishedWithTheFormAsSender) {
  TXOwn<TTestForm> form(CreateInstance<TTestForm>());
  form->show();
  Recorder r;
  r.Listen(form->Observable());
  r.Also = [&](IXNotification* n) { EXPECT_EQ(n->GetSender(), static_cast<TObject*>(form.get())); };
  form->move(40, 50);
  form->resize(310, 210);
  form->hide();
  EXPECT_EQ(r.Heard, (std::vector<std::string>{"TXMovingAspect", "TXSizeChangedAspect",
                                               "TXHiddenAspect"}));
  r.Stop(form->Observable());
}

TEST_F(FormsTest, TwoFormsWithOneNameUnderOneOwnerAreNAndN1) {
  TXOwn<TTestForm> a(CreateInstance<TTestForm>()), b(CreateInstance<TTestForm>()),
      c(CreateInstance<TTestForm>());
  a->SetName("InstallForm");
  b->SetName("InstallForm");
  c->SetName("installform");  // names are compared without regard to case
  EXPECT_EQ(a->Name(), "InstallForm");
  EXPECT_EQ(b->Name(), "InstallForm1");
  EXPECT_EQ(c->Name(), "installform2");
  // Another owner has its own names.
  QWidget owner;
  TXOwn<TTestForm> d(CreateInstance<TTestForm>());
  d->setParent(&owner, Qt::Window);
  d->SetName("InstallForm");
  EXPECT_EQ(d->Name(), "InstallForm");
  // A freed form's name is free again.
  b.reset();
  TXOwn<TXWinForm> e(CreateInstance<TXWinForm>());
  e->SetName("InstallForm");
  EXPECT_EQ(e->Name(), "InstallForm1");
}

TEST_F(FormsTest, TheDefaultFontReplacesTheResourcesAndTextsFollowTheLanguage) {
  uitest::Languages languages;
  int before = LanguageListenerCount();
  {
    TXOwn<TTestForm> form(CreateInstance<TTestForm>());
    EXPECT_EQ(form->font(), AppFonts().DefaultFont);
    EXPECT_EQ(form->Inits, 1);
    EXPECT_EQ(form->Updates, 1);  // once at once
    EXPECT_EQ(form->windowTitle(), "Cancel");
    languages.Select(1);
    EXPECT_EQ(form->Updates, 2);
    EXPECT_EQ(form->windowTitle(), "Abbrechen");
    EXPECT_FALSE(form->windowIcon().isNull()) << "the application box's Application16";
    EXPECT_EQ(LanguageListenerCount(), before + 1);
  }
  EXPECT_EQ(LanguageListenerCount(), before);
  languages.Select(2);  // no listener of a freed form runs
}

TEST_F(FormsTest, TheDialogFormsCommandEventsCanStopTheCommand) {
  class TDialogOwner : public QObject, public IXWinFormDialog {
   public:
    int Closed = 0;
    void WindowClosed(TXWinForm*) override { ++Closed; }
  } owner;
  TXOwn<TXWinForm> form(CreateInstance<TXWinForm>());
  form->SetDialog(&owner);
  form->show();
  bool stop = true;
  int calls = 0;
  form->OnCloseCommand = [&](TXWinForm*, bool& handled) {
    ++calls;
    handled = stop;
  };
  form->SystemCommand(SC_CLOSE);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(owner.Closed, 0);
  stop = false;
  EXPECT_TRUE(form->close());  // the title bar's close button is the same command
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(owner.Closed, 1);

  form->OnMinimizeCommand = [](TXWinForm*, bool& handled) { handled = true; };
  form->show();
  form->SystemCommand(SC_MINIMIZE);
  EXPECT_FALSE(form->isMinimized());
  EXPECT_EQ(form->font(), AppFonts().DefaultFont);
}

TEST(SkinEngine, FindSkinMatchesExactlyElseAnswersTheCurrentSkin) {
  TXAPSkinEngine* engine = SkinEngine();
  TXStyleSkin* current = engine->CurrentSkin();
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->SkinName(), "Windows");
  EXPECT_EQ(current->StyleName(), "Windows");
  EXPECT_EQ(engine->FindSkin(), current);
  EXPECT_EQ(engine->FindSkin("Windows"), current);
  EXPECT_EQ(engine->FindSkin("windows"), current);  // no match: the current skin all the same
  TXOwn<TXStyleSkin> other = New<TXStyleSkin>();
  other->SetSkinName("Dark");
  engine->Skins.push_back(other.get());
  EXPECT_EQ(engine->FindSkin("Dark"), other.get());
  EXPECT_EQ(engine->FindSkin("dark"), current);
  engine->Skins.pop_back();
  // The built-in skin draws with the application's style.
  EXPECT_EQ(current->Services(), QApplication::style());
}

TEST(SkinEngine, SettingANamePublishesTheChangeAfterApplying) {
  TXOwn<TXStyleSkin> skin = New<TXStyleSkin>();
  Recorder r;
  r.Listen(skin->Observable());
  skin->SetStyleName("Fusion");
  EXPECT_NE(skin->Services(), nullptr);
  EXPECT_EQ(QString(skin->Services()->name()).toLower(), "fusion");
  skin->SetStyleName("No such style");  // draws with the active style
  EXPECT_EQ(skin->Services(), QApplication::style());
  EXPECT_EQ(r.Heard, (std::vector<std::string>{"TXSkinChangedAspect", "TXSkinChangedAspect"}));
  r.Stop(skin->Observable());
}

}  // namespace
