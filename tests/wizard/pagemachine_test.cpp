// The page machine on the real engine with fake frames and a fake main window: walks, Back's
// visibility, the init/update order, window requests, cancel and close rules, stray actions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "wizard/fakes.h"

namespace {

using namespace wizardtest;

// Answers every question with `answer` and remembers what was asked.
class TQuestions {
 public:
  // Installs a message-box handler that copies each request into asked and returns the fixed
  // answer, keeping the handler it replaced in old_. Handlers nest: two TQuestions alive at once
  // only restore correctly when destroyed in reverse order of creation.
  explicit TQuestions(int32_t answer) : answer_(answer) {
    old_ = SetMessageBoxHandler([this](TXMessageRequest& r) {
      asked.push_back(r);
      return answer_;
    });
  }
  // Puts the previous handler back, so questions asked after this object dies no longer land in
  // asked.
  ~TQuestions() { SetMessageBoxHandler(old_); }
  // Tests check its size to tell whether a question was asked at all, and its entries for the
  // words, icon, default and button row.
  std::vector<TXMessageRequest> asked;

 private:
  int32_t answer_;
  TXMessageBoxHandler old_;
};

class PageMachineTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: clears the language table, then adds the words the pages build
  // their captions, header and questions from. Tests compare against these words, e.g. Next
  // reading "Install" on Start and "Start" on Welcome.
  static void SetUpTestSuite() {
    FreeLanguageTable();
    for (auto [id, text] :
         std::vector<std::pair<uint32_t, const char*>>{{pageword::Back, "Back"},
                                                       {pageword::Next, "Next"},
                                                       {pageword::StartNext, "Install"},
                                                       {pageword::WelcomeNext, "Start"},
                                                       {pageword::Cancel, "Cancel"},
                                                       {pageword::Installing, "Installing"},
                                                       {pageword::ExitText, "Exit the setup?"},
                                                       {pageword::ExitCaption, "Exit Setup"},
                                                       {pageword::StopText, "Stop the download?"}})
      Lg()->AddWord(id, text);
  }
  // Clears the words again so suites run later see no leftovers.
  static void TearDownTestSuite() { FreeLanguageTable(); }
};

// One step of a walk: an action, then the page expected and whether Back shows there.
enum TAction { aNext, aBack, aDownloaded, aInstalled };
// back is whether Prev is visible after the action; page is where the machine must then stand.
struct TStep {
  TAction action;
  TSetupPageID page;
  bool back;
};
// script is loaded only at the aDownloaded step, and typical is copied into engine->Typical before
// the first step.
struct TWalk {
  const char* name;
  TScriptSpec script;
  bool typical;
  std::vector<TStep> steps;
};

TEST_F(PageMachineTest, WalksFollowTheModeAndTheScript) {
  // Trace of the group-only walk: with no components and an empty folder name, Components and
  // Folder are skipped, so the download lands on Icons with Back hidden. From Start, Back returns
  // to Icons, Back is hidden again, and a second Back leaves the page where it is.
  const TWalk walks[] = {
      {"typical: from Download straight to Finish",
       {2, 2, "<wpf>Tervik", "Tervik"},
       true,
       {{aNext, spDownload, false}, {aDownloaded, spFinish, false}}},
      {"advanced with everything",
       {2, 2, "<wpf>Tervik", "Tervik"},
       false,
       {{aNext, spDownload, false},
        {aDownloaded, spComponents, false},  // no Back into the download
        {aBack, spComponents, false},        // a stray Back while it is hidden
        {aNext, spFolder, true},
        {aBack, spComponents, false},
        {aNext, spFolder, true},
        {aNext, spIcons, true},
        {aNext, spStart, true},
        {aBack, spIcons, true},
        {aNext, spStart, true},
        {aNext, spInstalling, false},
        {aNext, spInstalling, false},  // Next is hidden while installing
        {aInstalled, spFinish, false},
        {aNext, spFinish, false}}},  // Finish leads nowhere
      {"no components and no folder, but a group",
       {1, 0, "", "Tervik"},
       false,
       {{aNext, spDownload, false},
        {aDownloaded, spIcons, false},
        {aNext, spStart, true},
        {aBack, spIcons, false},
        {aBack, spIcons, false}}},
      {"one application and a folder",
       {1, 0, "<wpf>Tervik", ""},
       false,
       {{aNext, spDownload, false},
        {aDownloaded, spFolder, false},
        {aNext, spStart, true},
        {aBack, spFolder, false}}},
      {"nothing to choose",
       {1, 0, "", ""},
       false,
       {{aNext, spDownload, false}, {aDownloaded, spStart, false}, {aNext, spInstalling, false}}},
      {"stray actions during the download",
       {2, 0, "<wpf>Tervik", ""},
       false,
       {{aNext, spDownload, false},
        {aNext, spDownload, false},
        {aBack, spDownload, false},
        {aDownloaded, spComponents, false}}},
  };
  // Each walk gets a fresh rig, which resets the install session on construction and again on
  // destruction.
  for (const TWalk& walk : walks) {
    SCOPED_TRACE(walk.name);
    TWizardRig rig;
    // Page() falls back to spUpgrade when there is no current page, so this also checks that a
    // page was entered at all.
    ASSERT_EQ(rig.Page(), spWelcome);
    EXPECT_FALSE(rig.Shows("Prev"));
    rig.engine->Typical = walk.typical;
    for (size_t i = 0; i < walk.steps.size(); ++i) {
      const TStep& step = walk.steps[i];
      SCOPED_TRACE("step " + std::to_string(i + 1));
      switch (step.action) {
        case aNext:
          rig.window->ClickNext();
          break;
        case aBack:
          rig.window->ClickBack();
          break;
        case aDownloaded:
          // The workflow loads the script only now: the Download page's Next looks at it late.
          ASSERT_TRUE(rig.Load(walk.script));
          // In typical mode the workflow reports the whole install at once, which is why the first
          // walk goes from Download straight to Finish.
          if (walk.typical)
            rig.Post<TXInstallCompletedAspect>();
          else
            rig.Post<TXDownloadCompletedAspect>();
          break;
        case aInstalled:
          rig.Post<TXInstallCompletedAspect>();
          break;
      }
      // Compared through PageName so a failure prints page names rather than enum numbers.
      EXPECT_EQ(PageName(rig.Page()), PageName(step.page));
      EXPECT_EQ(rig.Shows("Prev"), step.back);
      // Controls' operator[] inserts an empty TControlState for a name never published, so a Prev
      // that was never shown also reads as hidden with an empty caption. The walks expect the
      // arrow form "< Back" where Back shows.
      EXPECT_EQ(rig.window->Controls["Prev"].Caption, step.back ? "< Back" : "");
    }
    // Every change reached the window, and only changes did.
    EXPECT_EQ(rig.window->Shown.back(), rig.Page());
    // A step that stays on its page, such as a stray Back or Next while installing, must publish
    // no page-changed event, so no two neighbouring entries may be equal.
    for (size_t i = 1; i < rig.window->Shown.size(); ++i)
      EXPECT_NE(rig.window->Shown[i], rig.window->Shown[i - 1]);
  }
}

TEST_F(PageMachineTest, EachChangeSendsOneUpdateToThePageLeftThenOneInitToThePageEntered) {
  TWizardRig rig;
  rig.engine->Typical = false;
  rig.window->ClickNext();
  // One component plus a folder and group name puts Components, Folder and Icons into the advanced
  // walk; Next after the download then reaches Folder.
  ASSERT_TRUE(rig.Load({2, 1, "<wpf>Tervik", "Tervik"}));
  rig.Post<TXDownloadCompletedAspect>();
  rig.window->ClickNext();
  ASSERT_EQ(rig.Page(), spFolder);

  // Cleared so the log holds only the Back and the Next that follow.
  rig.window->Log.clear();
  rig.window->ClickBack();
  rig.window->ClickNext();
  // The new page is shown before the old one is hidden; a frame's general handler runs before
  // its page handler.
  const std::vector<std::string> expected = {
      "Folder:update",   "Folder:updatePage", "Components:init",   "Components:initPage",
      "Components:dock", "Folder:hide",       "Components:update", "Components:updatePage",
      "Folder:init",     "Folder:initPage",   "Folder:dock",       "Components:hide"};
  EXPECT_EQ(rig.window->Log, expected);
  // Components still remembers the download as where it came from: no Back there.
  rig.window->ClickBack();
  EXPECT_EQ(rig.Page(), spComponents);
  EXPECT_FALSE(rig.Shows("Prev"));
  EXPECT_TRUE(rig.window->ByPage[spComponents]->Visible);
  EXPECT_FALSE(rig.window->ByPage[spFolder]->Visible);
  // Dock stores the host the window returns from GetHost(), which is the window itself.
  EXPECT_EQ(rig.window->ByPage[spComponents]->Parent, rig.window.get());
}

TEST_F(PageMachineTest, WorkingPagesStartTheirWorkAfterTheyWereEntered) {
  TWizardRig rig;
  rig.engine->Typical = false;
  rig.window->Log.clear();
  rig.window->ClickNext();
  // The work starts once the page is shown, before the page left is hidden.
  const std::vector<std::string> entering = {"Download:init", "Download:initPage", "Download:dock",
                                             "Download:download", "Welcome:hide"};
  // The first two entries are Welcome's update and updatePage, sent before the entered page's
  // init. begin() + 2 needs at least two entries in the log.
  std::vector<std::string> tail(rig.window->Log.begin() + 2, rig.window->Log.end());
  EXPECT_EQ(tail, entering);
  // On Download the mode control is hidden and the background control is shown; the download's
  // completion hides the background again.
  EXPECT_EQ(rig.window->Controls["mode"].Visible, false);
  EXPECT_EQ(rig.window->Controls["background"].Visible, true);

  ASSERT_TRUE(rig.Load({1, 0, "", ""}));
  rig.Post<TXDownloadCompletedAspect>();
  EXPECT_FALSE(rig.window->Controls["background"].Visible);
  // A script with one application and nothing to choose lands on Start, whose Next uses the
  // StartNext word.
  EXPECT_EQ(rig.window->Controls["Next"].Caption, "Install");
  rig.window->Log.clear();
  rig.window->ClickNext();
  ASSERT_EQ(rig.Page(), spInstalling);
  const std::vector<std::string> installing = {"Installing:dock", "Installing:install",
                                               "Start:hide"};
  // Only the last three entries are compared; the entries before them are the update and init
  // pairs of the two pages.
  EXPECT_EQ(std::vector<std::string>(rig.window->Log.end() - 3, rig.window->Log.end()), installing);
  EXPECT_EQ(rig.window->Header, "Installing...");
  EXPECT_FALSE(rig.Shows("Cancel"));
}

// GoTo jumps straight to a page without walking. Request answers false when any subscriber set
// Cancelled on the request.
TEST_F(PageMachineTest, TheWindowCanBeNeitherSizedNorMaximizedOnAnyPage) {
  TWizardRig rig;
  for (TSetupPageID page :
       {spWelcome, spDownload, spComponents, spFolder, spIcons, spStart, spInstalling, spFinish}) {
    SCOPED_TRACE(PageName(page));
    rig.Gear().GoTo(page);
    ASSERT_EQ(rig.Page(), page);
    EXPECT_FALSE(rig.window->Request(actSize));
    EXPECT_FALSE(rig.window->Request(actMaximize));
    EXPECT_TRUE(rig.window->Request(actMove));
    EXPECT_TRUE(rig.window->Request(actMinimize));
  }
}

TEST_F(PageMachineTest, CloseBoxAndCancelFollowThePage) {
  struct Case {
    TSetupPageID page;
    bool cancelAllowed;
    // 1 and 2 answer the Resume/Exit row, kTagNo and kTagYes the Stop/Continue row.
    int32_t answer;        // to any question
    const char* question;  // the button row asked, "" for none
    bool closes;           // the close request went through
    bool terminates;
  };
  const Case cases[] = {
      {spWelcome, true, 0, "", true, false},
      {spFinish, true, 0, "", true, false},
      {spComponents, true, 1, "TXCmdResumeExitSetup", false, false},  // Resume
      {spStart, true, 2, "TXCmdResumeExitSetup", true, true},         // Exit
      {spDownload, true, kTagNo, "TXCmdStopContinue", false, false},  // Continue
      {spDownload, true, kTagYes, "TXCmdStopContinue", true, true},   // Stop
      {spDownload, false, kTagYes, "", false, false},                 // while installing: inert
      {spInstalling, true, 2, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PageName(c.page) + " answer " + std::to_string(c.answer));
    TWizardRig rig;
    rig.Gear().GoTo(c.page);
    // With CancelAllowed false, Download behaves as the install running: no question is asked and
    // the close is refused.
    rig.engine->CancelAllowed = c.cancelAllowed;
    int cancels = 0;
    auto onCancel = [&cancels](IXNotification*) { ++cancels; };
    // A local TObject, so the cancel handler can be subscribed on the view gear and later removed
    // with RemoveObserver.
    struct TCounter : TObject {
      std::function<void(IXNotification*)> fn;
      void On(IXNotification* n) { fn(n); }
    } counter;
    counter.fn = onCancel;
    rig.engine->ViewGear->Subscribe(TXActionCancelAspect::StaticClass(),
                                    XHandler<&TCounter::On>(&counter));
    {
      // The block ends this handler's life before again installs the next, so the two restore in
      // the right order.
      TQuestions questions(c.answer);
      EXPECT_EQ(rig.window->Request(actClose), c.closes);
      ASSERT_EQ(questions.asked.size(), std::string(c.question).empty() ? 0u : 1u);
      if (!questions.asked.empty()) {
        EXPECT_EQ(questions.asked[0].ButtonRow->Name(), c.question);
      }
    }
    EXPECT_EQ(rig.window->TerminateRequests > 0, c.terminates);
    // A close that went through is passed on as exactly one cancel action on the view gear.
    EXPECT_EQ(cancels, c.closes ? 1 : 0);  // the close went on as a cancel action
    EXPECT_EQ(rig.Page(), c.page);         // nothing moves on a close request
    // Unsubscribed before counter goes out of scope at the end of the iteration, ahead of the rig
    // whose teardown still notifies.
    rig.engine->ViewGear->RemoveObserver(static_cast<TObject*>(&counter));

    // The Cancel button asks the same and closes where the close box closes.
    TQuestions again(c.answer);
    // Taken as a baseline so the count covers only what the Cancel click does, whatever the close
    // box did before.
    const int closesBefore = rig.window->CloseRequests;
    const bool cancelled = rig.window->ClickCancel();
    EXPECT_EQ(cancelled, c.closes);
    // Only Welcome and Finish close the window from Cancel; elsewhere a confirmed exit goes
    // through TerminateApplication, as the terminates column shows.
    EXPECT_EQ(rig.window->CloseRequests - closesBefore,
              c.page == spWelcome || c.page == spFinish ? 1 : 0);
    EXPECT_EQ(rig.Page(), c.page);
  }
}

TEST_F(PageMachineTest, TheEngineVetoesCancelRequestsWhileCancellingIsRefused) {
  TWizardRig rig;
  for (bool allowed : {true, false}) {
    rig.engine->CancelAllowed = allowed;
    // The extra parentheses keep the comma in the template argument list from splitting the
    // macro's arguments.
    EXPECT_EQ((RequestAction<TXRequestActionCancelAspect, TXActionCancelAspect>(*rig.engine,
                                                                               rig.engine.get())),
              allowed);
  }
}

TEST_F(PageMachineTest, QuestionsCarryTheirWordsIconsAndDefaults) {
  TWizardRig rig;
  TQuestions questions(1);
  // Answer 1 is Resume on Folder, so the setup stays open and the second GoTo can still move to
  // Download.
  rig.Gear().GoTo(spFolder);
  rig.window->ClickCancel();
  rig.Gear().GoTo(spDownload);
  rig.window->ClickCancel();
  ASSERT_EQ(questions.asked.size(), 2u);
  EXPECT_EQ(questions.asked[0].Text, "Exit the setup?");
  EXPECT_EQ(questions.asked[0].Caption, "Exit Setup");
  EXPECT_EQ(questions.asked[0].Icon.Id, kIconWarning);
  EXPECT_EQ(questions.asked[0].DefaultTag, 1);  // Resume
  EXPECT_EQ(questions.asked[1].Text, "Stop the download?");
  EXPECT_EQ(questions.asked[1].Icon.Id, kIconQuestion);
  EXPECT_EQ(questions.asked[1].DefaultTag, kTagNo);  // Continue
}

TEST_F(PageMachineTest, RetryReturnsToWelcomeAndUnknownPagesAreIgnored) {
  TWizardRig rig;
  rig.window->ClickNext();
  // spUpgrade is not a page the machine knows, so it stays on Download; checking Download also
  // tells this apart from Page()'s spUpgrade fallback.
  rig.Gear().GoTo(spUpgrade);
  EXPECT_EQ(rig.Page(), spDownload);
  rig.Post<TXInstallRetryAspect>();
  EXPECT_EQ(rig.Page(), spWelcome);
  // Retry brings back the mode control and Welcome's "Start" caption on Next.
  EXPECT_TRUE(rig.Shows("mode"));
  EXPECT_EQ(rig.window->Controls["Next"].Caption, "Start");
}

TEST_F(PageMachineTest, FinishActionsRunOnlyAfterTheFinishPageWasShown) {
  for (bool reachFinish : {false, true}) {
    SCOPED_TRACE(reachFinish ? "Finish shown" : "closed on Download");
    std::vector<std::string> opened;
    {
      TWizardRig rig;
      rig.window->ClickNext();
      // Finish actions open this link through the rig's OpenAddress seam, which records it in
      // opened.
      rig.engine->FinishLink = "https://tervik.example/thanks";
      if (reachFinish) rig.Post<TXInstallCompletedAspect>();
      EXPECT_EQ(rig.engine->FinishReached, reachFinish);
      EXPECT_EQ(rig.engine->LaunchApp, reachFinish);
      rig.engine->RunFinishActions();
      // Copied before the rig dies, because its destructor runs the finish actions again into a
      // vector that is then destroyed; only the explicit run is counted.
      opened = rig.opened;
      rig.opened.clear();
    }
    EXPECT_EQ(opened.size(), reachFinish ? 1u : 0u);
  }
}

TEST_F(PageMachineTest, NothingReachesTheFramesAfterTheViewWasDetached) {
  // Held by pointer so the test can tear down in its own order and end with reset().
  auto rig = std::make_unique<TWizardRig>();
  rig->window->ClickNext();
  rig->engine->DetachView();
  rig->window.reset();  // the frames go with the window
  // Late events of the workflow find no page to move.
  rig->Post<TXInstallCompletedAspect>();
  rig->Post<TXInstallRetryAspect>();
  EXPECT_EQ(rig->Gear().Current, nullptr);
  rig->engine->Reset();
  rig.reset();
}

}  // namespace
