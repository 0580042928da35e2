// The setup's real window, engine and pages on the offscreen platform, driven by clicks and
// keys, against the real setup server over HTTPS with a signed package built by xpack. Dialogs
// are answered through the dialog seam; the finish actions are recorded through the engine's
// system seam.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "accessible_events.h"
#include "app/setup.h"
#include "app/tour.h"
#include "install/run.h"
#include "install/session.h"
#include "install/uninstall.h"
#include "locale/appwizard.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "net/busy.h"
#include "net/http.h"
#include "pages/setupsite.h"
#include "persistence/streams.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "tasks/future.h"
#include "ui/controls/msgdialog.h"
#include "ui/controls/shelltree.h"
#include "ui/pages/optionpages.h"
#include "ui/pages/welcome.h"
#include "ui/pages/working.h"
#include "ui_env.h"
#include "xartwork/pictures.h"

namespace {

namespace fs = std::filesystem;
using pagestest::TSetupSite;

constexpr int kWaitMs = 30000;

std::string Name(TSetupPageID page) {
  return std::string(TXEnumTraits<TSetupPageID>::Info().NameOf(page).substr(2));
}

// "caption" when the button is shown and enabled, "caption (disabled)", or "-" when hidden.
std::string State(const TXButton* b) {
  if (b->isHidden()) return "-";
  return b->Caption() + (b->isEnabled() ? "" : " (disabled)");
}

// The pages the page gear showed, each with its buttons as the window shows them then, and
// whether the mode box and the background picture are shown.
class TPageRecorder : public TObject {
 public:
  std::vector<std::string> Pages;
  TXInstallMainFrm* Window = nullptr;
  void Record(TSetupPageID page) {
    Pages.push_back(Name(page) + ": " + State(Window->BackBtn) + " | " + State(Window->NextBtn) +
                    " | " + State(Window->CancelBtn) +
                    (Window->ModeBox->isHidden() ? "" : " | mode") +
                    (Window->BackgroundOn ? " | bg" : ""));
  }
  void Changed(IXNotification* n) {
    if (auto* a = AspectOf<TXWizardPageChangedAspectOf<TSetupPageID>>(n)) Record(a->PageID);
  }
};

class WindowTest : public pagestest::SiteTest {
 protected:
  void SetUp() override {
    SiteTest::SetUp();
    InstallSession() = TXInstallSession{};
    TQvHTTP::SetCAFile(site_->CAFile().string());
    exe_ = (dir_.Path() / "Install").string();
    SetDialogRunner([this](TXWinForm& dialog) { Answer(dialog); });
  }
  void TearDown() override {
    program_.reset();
    TSetupSite::RemoveInstalled();
    SetDialogRunner({});
    TQvHTTP::ResetCAFile();
    QvFuture::ClearAbort();
    InstallSession() = TXInstallSession{};
  }

  // The program as Install builds it, with the test's server and key; EngineArgs are restart
  // switches.
  void Build(bool advanced = false, std::vector<std::string> engineArgs = {},
             bool show = true) {
    TXSetupOptions options;
    options.Server = site_->Origin();
    options.TrustKeyFiles = {site_->KeyFile().string()};
    options.Advanced = advanced;
    options.EngineArgs = std::move(engineArgs);
    program_ = std::make_unique<TXSetupProgram>();
    std::string error;
    ASSERT_TRUE(program_->Build(options, "5.3", error, [this](TXInstallWizardEngine& e) {
      e.System.ProgramPath = [this] { return exe_; };
      e.System.StartProcess = [this](const std::vector<std::string>& argv) {
        started_.push_back(argv);
        return true;
      };
      e.System.Shell = [this](const std::string& verb, const std::string& target) {
        opened_.push_back(verb + " " + target);
        return true;
      };
      e.System.OpenAddress = [this](const std::string& address) {
        opened_.push_back("address " + address);
        return true;
      };
    })) << error;
    recorder_.Window = program_->Window.get();
    Gear().Subscribe(TXWizardPageChangedAspect::StaticClass(),
                     XHandler<&TPageRecorder::Changed>(&recorder_));
    recorder_.Record(Window().CurrentPage());
    if (show) Show();
  }
  void Show() {
    Window().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
  }

  TXInstallMainFrm& Window() { return *program_->Window; }
  TXInstallWizardEngine& Engine() { return *program_->Engine; }
  TXInstallWizardPageGear& Gear() { return *Engine().ViewGear->PageGear; }
  template <class F>
  F& Frame(TSetupPageID page) {
    auto* f = dynamic_cast<F*>(Window().PageFrame(page));
    EXPECT_NE(f, nullptr) << Name(page);
    return *f;
  }

  void Click(TXButton* button) {
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << button->Caption();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  // Waits until the wizard shows page and no background work is left.
  ::testing::AssertionResult ReachPage(TSetupPageID page) {
    const bool reached = QTest::qWaitFor(
        [&] {
          return Window().CurrentPage() == page && QvFuture::RunningTasks() == 0 &&
                 Engine().QueuedCount() == 0;
        },
        kWaitMs);
    if (reached) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "waiting for " << Name(page) << ", the wizard shows "
                                         << Name(Window().CurrentPage());
  }

  // Answers a question with answer_ (0: its default button), recording its text.
  void Answer(TXWinForm& dialog) {
    auto* message = dynamic_cast<TXMessageDialog*>(&dialog);
    ASSERT_NE(message, nullptr);
    questions_.push_back(message->Request().Text);
    const int32_t tag = answer_ ? answer_ : message->Request().DefaultTag;
    TXButton* button = message->Row()->FindTag(tag);
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Next on every page until Finish (the option pages keep their defaults).
  void NextUntil(TSetupPageID last) {
    for (int guard = 0; guard < 12 && Window().CurrentPage() != last; ++guard) {
      const TSetupPageID page = Window().CurrentPage();
      if (page == spDownload || page == spInstalling) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return Window().CurrentPage() != page; }, kWaitMs))
            << "the " << Name(page) << " page did not move on";
        continue;
      }
      ASSERT_TRUE(ReachPage(page));
      Click(Window().NextBtn);
    }
    ASSERT_TRUE(ReachPage(last));
  }

  testsupport::TempDir dir_;
  std::string exe_;
  std::unique_ptr<TXSetupProgram> program_;
  TPageRecorder recorder_;
  std::vector<std::string> questions_;
  int32_t answer_ = 0;
  std::vector<std::vector<std::string>> started_;
  std::vector<std::string> opened_;
};

TEST_F(WindowTest, TypicalInstallGoesFromWelcomeThroughTheDownloadToFinishAndLaunches) {
  Build();
  EXPECT_EQ(Window().windowTitle().toStdString(), "Install");
  EXPECT_EQ(Window().size(), QSize(624, 410));
  EXPECT_EQ(Window().minimumSize(), Window().maximumSize()) << "a fixed size";
  EXPECT_EQ(Window().ModeBox->currentIndex(), 0);
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spFinish));

  EXPECT_EQ(recorder_.Pages, (std::vector<std::string>{
                                 "Welcome: - | Next | Cancel | mode | bg",
                                 "Download: - | - | Cancel | bg",
                                 "Finish: - | - | Finish | bg",
                             }));
  EXPECT_TRUE(questions_.empty()) << questions_.front();
  EXPECT_EQ(TSetupSite::Installed(),
            (std::vector<std::string>{"holidays/seasons.txt", "tervik-calendar", "uninstall.log"}));
  const std::string folder = TSetupSite::InstallFolder();
  EXPECT_NE(TSetupSite::UninstallString().find(folder + "tervik-uninstall"), std::string::npos)
      << TSetupSite::UninstallString();
  EXPECT_EQ(Frame<TXInstallFinishFrm>(spFinish).MainSubTitle->Caption(), pagestest::kSubtitle);
  EXPECT_EQ(Frame<TXInstallFinishFrm>(spFinish).FinishTitle->Caption(), "Installation Complete");
  // Where the product went, and the two boxes the finish actions follow, both checked.
  auto& finish = Frame<TXInstallFinishFrm>(spFinish);
  // A screen reader says the whole folder; the label shows it whole, or shortened in its middle
  // when the label cannot hold it, the whole folder in its tooltip.
  const std::string shown = folder.substr(0, folder.size() - 1);
  QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(finish.FolderLabel);
  ASSERT_NE(spoken, nullptr);
  EXPECT_EQ(spoken->text(QAccessible::Name).toStdString(),
            "Tervik Calendar was installed in " + shown);
  EXPECT_EQ(finish.FolderLabel->toolTip().toStdString(), shown);
  std::string drawn = finish.FolderLabel->Caption();
  for (size_t at; (at = drawn.find("\u200B")) != std::string::npos;) drawn.erase(at, 3);
  const std::string sentence = "Tervik Calendar was installed in ";
  ASSERT_EQ(drawn.rfind(sentence, 0), 0u) << drawn;
  const std::string path = drawn.substr(sentence.size());
  if (const size_t dots = path.find("\u2026"); dots == std::string::npos) {
    EXPECT_EQ(path, shown);
  } else {
    EXPECT_EQ(path.substr(0, dots), shown.substr(0, shown.find('/', 1) + 1)) << drawn;
    const std::string rest = path.substr(dots + std::string("\u2026").size());
    ASSERT_LT(rest.size(), shown.size()) << drawn;
    EXPECT_EQ(shown.substr(shown.size() - rest.size()), rest) << drawn;
  }
  EXPECT_TRUE(finish.LaunchChk->isVisible() && finish.LaunchChk->isChecked());
  EXPECT_TRUE(finish.LinkChk->isVisible() && finish.LinkChk->isChecked());
  uitest::SaveShot(Window(), "finish-en");

  // Closing on Finish: the finish actions open the server's link and start the program.
  EXPECT_TRUE(started_.empty() && opened_.empty()) << "nothing before the window closes";
  Click(Window().CancelBtn);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
  program_->End();
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"address https://tervik.example/calendar/welcome"}));
  EXPECT_EQ(started_, (std::vector<std::vector<std::string>>{{folder + "tervik-calendar"}}));
}

TEST_F(WindowTest, AdvancedInstallWalksEveryPageWithItsButtonsAndStartsTheBarAt20) {
  Build();
  // The user picks "Advanced" in the mode box (a key, as a person would).
  QTest::keyClick(Window().ModeBox, Qt::Key_Down);
  EXPECT_FALSE(Engine().Typical);
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spComponents));
  for (TSetupPageID page : {spComponents, spFolder, spIcons}) {
    ASSERT_TRUE(ReachPage(page));
    Click(Window().NextBtn);
  }
  ASSERT_TRUE(ReachPage(spStart));
  // The defaults the option pages wrote when they were left.
  const TXInstallSession& session = InstallSession();
  EXPECT_EQ(session.InstallFolder, TSetupSite::InstallFolder());
  EXPECT_EQ(session.GroupName, "Tervik Calendar");
  EXPECT_TRUE(session.SelectedComponents.test(3)) << "the components of every language";
  EXPECT_FALSE(session.SelectedComponents.test(1)) << "not the German holidays in English";
  QProgressBar* bar = Frame<TXInstallInstallingFrm>(spInstalling).MainProgressBar;
  QSignalSpy values(bar, &QProgressBar::valueChanged);
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spFinish));

  EXPECT_EQ(recorder_.Pages, (std::vector<std::string>{
                                 "Welcome: - | Next | Cancel | mode | bg",
                                 "Download: - | - | Cancel | bg",
                                 "Components: - | Next > | Cancel",
                                 "Folder: < Back | Next > | Cancel",
                                 "Icons: < Back | Next > | Cancel",
                                 "Start: < Back | Install | Cancel",
                                 "Installing: - | - | - | bg",
                                 "Finish: - | - | Finish | bg",
                             }));
  std::vector<int> shown;
  for (const QList<QVariant>& v : values)
    if (v.at(0).toInt() > 0) shown.push_back(v.at(0).toInt());
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.front(), 20) << "the 2 per cent share is finished when the run starts";
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(Frame<TXInstallInstallingFrm>(spInstalling).MainSubTitle->Caption(),
            "The installation completed successfully.");
  EXPECT_EQ(TSetupSite::Installed(),
            (std::vector<std::string>{"holidays/seasons.txt", "tervik-calendar", "uninstall.log"}));
  EXPECT_FALSE(TSetupSite::UninstallString().empty());
  Click(Window().CancelBtn);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
  program_->End();
  EXPECT_EQ(started_.size(), 1u);
}

// A click on a check box's indicator, as a user would.
void Toggle(QCheckBox* box) {
  ASSERT_TRUE(box->isVisible() && box->isEnabled()) << box->text().toStdString();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// The Finish page's boxes decide the finish actions: unchecked, the product is not started or
// its page not opened (both checked: TypicalInstallGoesFromWelcome... above).
TEST_F(WindowTest, TheFinishActionsFollowTheFinishPagesBoxes) {
  Build();
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spFinish));
  auto& finish = Frame<TXInstallFinishFrm>(spFinish);
  Toggle(finish.LinkChk);
  EXPECT_FALSE(Engine().OpenLink);
  EXPECT_TRUE(Engine().LaunchApp);
  Toggle(finish.LaunchChk);
  EXPECT_FALSE(Engine().LaunchApp);
  Toggle(finish.LaunchChk);
  EXPECT_TRUE(Engine().LaunchApp);
  Click(Window().CancelBtn);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
  program_->End();
  EXPECT_EQ(started_.size(), 1u) << "the product is started";
  EXPECT_TRUE(opened_.empty()) << "its page is not opened";
}

TEST_F(WindowTest, NeitherFinishActionWhenBothBoxesAreUnchecked) {
  Build();
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spFinish));
  auto& finish = Frame<TXInstallFinishFrm>(spFinish);
  Toggle(finish.LaunchChk);
  Toggle(finish.LinkChk);
  Click(Window().CancelBtn);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
  program_->End();
  EXPECT_TRUE(started_.empty());
  EXPECT_TRUE(opened_.empty());
}

// The Folder page refuses a folder the run would refuse: Next shows the reason and the page
// stays with the text as typed; a folder the run accepts moves on.
TEST_F(WindowTest, TheFolderPageKeepsAFolderTheRunWouldRefuse) {
  Build(true);
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spComponents));
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spFolder));
  QLineEdit* edit = Frame<TXInstallFolderFrm>(spFolder).DestFolderEdit;
  EXPECT_EQ(edit->text().toStdString() + "/", TSetupSite::InstallFolder()) << "the proposal";
  const std::string home = platform::HomeFolder();
  const fs::path shared = dir_.Path() / "shared";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0777));
  struct Case {
    std::string typed, says;
  } cases[] = {
      {"", "Please enter the folder to install into."},
      {"Tervik Calendar", "The folder Tervik Calendar is not a full path."},
      {"/", "Setup cannot install into the root folder /."},
      {home, "Setup cannot install into your home folder " + home + " itself."},
      {"/usr/local/Tervik Calendar", "is part of the operating system (/usr)."},
      {shared.string(), "Other users can change the folder " + shared.string() + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.typed + "\"");
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromStdString(c.typed));
    questions_.clear();
    Click(Window().NextBtn);
    ASSERT_EQ(questions_.size(), 1u) << "one message with the reason";
    EXPECT_NE(questions_[0].find(c.says), std::string::npos) << questions_[0];
    EXPECT_EQ(Window().CurrentPage(), spFolder);
    EXPECT_EQ(edit->text().toStdString(), c.typed);
    EXPECT_EQ(State(Window().NextBtn), "Next >");
  }
  const std::string chosen = (dir_.Path() / "Chosen").string();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, QString::fromStdString(chosen));
  questions_.clear();
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spIcons));
  EXPECT_TRUE(questions_.empty()) << questions_.front();
  EXPECT_EQ(InstallSession().InstallFolder, chosen + "/");
}

TEST_F(WindowTest, LanguageBoxRelabelsTheWindowKeepsTheModeAndFollowsWithTheProductTitle) {
  Build();
  QTest::keyClick(Window().ModeBox, Qt::Key_Down);  // Advanced
  auto& welcome = Frame<TXInstallWelcomeCodeFrm>(spWelcome);
  struct Step {
    int key;
    int32_t lgID;
    std::string next, cancel, typical, advanced, title;
  };
  const Step steps[] = {
      {Qt::Key_Down, 7, "Weiter", "Abbrechen", "Standard", "Benutzerdefiniert", "Tervik Kalender"},
      {Qt::Key_Down, 1050, "Dalje", "Odustani", "Uobičajeno", "Prilagođeno", "Tervik Calendar"},
      {Qt::Key_Home, 9, "Next", "Cancel", "Typical", "Advanced", "Tervik Calendar"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.lgID);
    QTest::keyClick(Window().LocaleBox, static_cast<Qt::Key>(s.key));
    EXPECT_EQ(Lg()->GetLgID(), s.lgID);
    EXPECT_EQ(InstallSession().LanguageID, s.lgID);
    EXPECT_EQ(Window().NextBtn->Caption(), s.next);
    EXPECT_EQ(Window().CancelBtn->Caption(), s.cancel);
    ASSERT_EQ(Window().ModeBox->count(), 2);
    EXPECT_EQ(Window().ModeBox->itemText(0).toStdString(), s.typical);
    EXPECT_EQ(Window().ModeBox->itemText(1).toStdString(), s.advanced);
    EXPECT_EQ(Window().ModeBox->currentIndex(), 1) << "the mode stays";
    EXPECT_FALSE(Engine().Typical);
    EXPECT_EQ(Engine().ProductTitle, s.title);
    EXPECT_EQ(welcome.MainTitle->Caption(), s.title);
    EXPECT_EQ(Frame<TXInstallDownloadFrm>(spDownload).MainTitle->Caption(), s.title);
  }
}

TEST_F(WindowTest, RestartedSetupSpeaksItsLanguageMovesOnOnceAndNotAfterARetry) {
  // The server is down: the download fails, the question is answered, the wizard retries.
  site_->Describe("<msg>Come back tomorrow</msg>");
  Build(false, {"-mode=a", "-lg=7"}, false);
  EXPECT_EQ(Lg()->GetLgID(), 7) << "the restarted setup loads the language it was given";
  EXPECT_EQ(Window().LocaleBox->SelectedLgID(), 7u);
  EXPECT_EQ(Window().NextBtn->Caption(), "Weiter");
  EXPECT_EQ(Window().ModeBox->currentIndex(), 1);
  auto& welcome = Frame<TXInstallWelcomeCodeFrm>(spWelcome);
  EXPECT_EQ(welcome.AutoNextCount, 0) << "queued, not run inside the page change";
  Show();

  // The automatic Next, the download, the message, the retry: back on Welcome.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !questions_.empty(); }, kWaitMs));
  ASSERT_TRUE(ReachPage(spWelcome)) << ::testing::PrintToString(recorder_.Pages)
                                   << ::testing::PrintToString(questions_)
                                   << Engine().QueuedCount();
  EXPECT_EQ(questions_, (std::vector<std::string>{"Come back tomorrow"}));
  EXPECT_EQ(welcome.AutoNextCount, 1);
  // Nothing moves by itself any more: every pending event handled, the wizard still waits.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(Window().CurrentPage(), spWelcome);
  EXPECT_EQ(welcome.AutoNextCount, 1);
  EXPECT_TRUE(Engine().IsRestarted()) << "still a restarted setup: it never updates itself again";
  EXPECT_EQ(recorder_.Pages.size(), 3u) << "Welcome, Download, Welcome";
  // The first page says that the setup was updated, to the running setup's version.
  EXPECT_TRUE(welcome.UpdateNote->isVisible());
  EXPECT_EQ(welcome.UpdateNote->Caption(), "Aktualisiert auf Setup 5.3");
  uitest::SaveShot(Window(), "welcome-updated-de");
}

// A setup started normally says nothing of an update; the Welcome page says what will happen in
// every language.
TEST_F(WindowTest, TheWelcomePageSaysTheSetupFetchesTheProduct) {
  Build();
  auto& welcome = Frame<TXInstallWelcomeCodeFrm>(spWelcome);
  EXPECT_FALSE(welcome.UpdateNote->isVisible());
  const struct {
    int key;
    const char* name;
    std::string intro;
  } steps[] = {
      {Qt::Key_Down, "de",
       "Das Setup lädt Tervik Kalender aus dem Internet herunter und installiert es auf diesem "
       "Computer."},
      {Qt::Key_Down, "hr",
       "Instalacijski program preuzet će Tervik Calendar s interneta i instalirati ga na ovo "
       "računalo."},
      {Qt::Key_Home, "en",
       "Setup will download Tervik Calendar from the internet and install it on this computer."},
  };
  for (const auto& step : steps) {
    QTest::keyClick(Window().LocaleBox, static_cast<Qt::Key>(step.key));
    EXPECT_EQ(welcome.IntroLabel->Caption(), step.intro);
    uitest::SaveShot(Window(), std::string("welcome-") + step.name);
  }
}

TEST_F(WindowTest, ARestartedSetupOfferedAnotherUpdateDoesNotUpdateItselfAgain) {
  // The server offers a signed, newer setup once more: it is not started, the user is told why
  // (in a text of ours, the server having sent no message), and the program ends.
  site_->Publish("Install-99", testsupport::ReadFileBytes(STANDIN_PATH));
  site_->Describe("<setup_link>" + site_->Origin() + "/Install-99</setup_link>");
  Build(false, {"-mode=t", "-lg=9"});
  // The program's own loop: it ends when the setup asks the program to end.
  QTimer::singleShot(kWaitMs, qApp, [] { QCoreApplication::exit(99); });
  EXPECT_EQ(QCoreApplication::exec(), 0) << "the program was asked to end";
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0].rfind("Setup could not update itself: ", 0), 0u) << questions_[0];
  EXPECT_TRUE(started_.empty()) << "no second update";
  EXPECT_FALSE(fs::exists(exe_)) << "nothing written in the program's place";
}

// The product registered at a newer version than the package's: the window asks before anything
// changes, and only Yes installs the older version (the default button is No).
TEST_F(WindowTest, ANewerInstalledProductIsReplacedOnlyWhenTheUserSaysYes) {
  const struct {
    const char* name;
    int32_t answer;  // 0: the default button
    bool installs;
  } cases[] = {{"the default, No", 0, false}, {"Yes", kTagYes, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TSetupSite::RemoveInstalled();
    {
      platform::TRegistry registry;
      registry.RootKey = platform::HKEY_CURRENT_USER;
      ASSERT_TRUE(registry.OpenKey(std::string(kUninstallKey) + "\\" + pagestest::kLogTitle,
                                   true));
      ASSERT_TRUE(registry.WriteString("DisplayVersion", "5.4"));
      registry.CloseKey();
    }
    questions_.clear();
    answer_ = c.answer;
    Build();
    Click(Window().NextBtn);
    // Yes goes on to Finish; No keeps the Download page, which shows why nothing changed.
    auto& download = Frame<TXInstallWorkingFrm>(spDownload);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return (Window().CurrentPage() != spDownload || download.Failure.has_value()) &&
                 QvFuture::RunningTasks() == 0 && Engine().QueuedCount() == 0;
        },
        kWaitMs));
    EXPECT_EQ(download.Failure.has_value(), !c.installs);
    ASSERT_EQ(questions_.size(), 1u);
    EXPECT_NE(questions_[0].find("5.4 is installed, newer than the version 5.3.0.1"),
              std::string::npos)
        << questions_[0];
    EXPECT_EQ(Engine().LastInstall && Engine().LastInstall->End == TXInstallEnd::DowngradeDeclined,
              !c.installs);
    EXPECT_EQ(TSetupSite::Installed().empty(), !c.installs);
    program_.reset();
    QvFuture::ClearAbort();
  }
  answer_ = 0;
}

TEST_F(WindowTest, FailedInstallationStaysOnItsPageAndTheWindowCanBeClosed) {
  struct Case {
    const char* name;
    const char* package;
    bool advanced;
    TSetupPageID page;
    bool closeBox;  // leave with the close box instead of the button
    std::string reason;
  };
  const Case cases[] = {
      // Typical: the broken package's relative folder, which the run refuses. Advanced: the
      // Folder page accepts the product's folder, which others may write into by the time the
      // run starts; the run refuses it then.
      {"a run that cannot start, Typical, on the Download page", "broken.pkg", false, spDownload,
       false, "The folder "},
      {"a run that cannot start, Advanced, on the Installing page", "product.pkg", true,
       spInstalling, true, "Other users can change the folder "},
      {"an item stops the run, Typical", "stopped.pkg", false, spDownload, false,
       LgWord(runword::Aborted)},
      {"an item stops the run, Advanced", "stopped.pkg", true, spInstalling, false,
       LgWord(runword::Aborted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    questions_.clear();
    site_->Describe(site_->Description(c.package));
    Build(c.advanced);
    Click(Window().NextBtn);
    if (c.advanced) {
      NextUntil(spStart);
      if (std::string(c.package) == "product.pkg") {
        fs::create_directories(TSetupSite::InstallFolder());
        fs::permissions(TSetupSite::InstallFolder(), fs::perms(0777));
      }
      NextUntil(spInstalling);
    }
    auto& page = Frame<TXInstallWorkingFrm>(c.page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.Failure.has_value(); }, kWaitMs));
    ASSERT_TRUE(ReachPage(c.page)) << "the page stays";
    const std::string subtitle = page.MainSubTitle->Caption();
    EXPECT_EQ(subtitle.rfind(std::string("FAILED ") + c.reason, 0), 0u) << subtitle;
    EXPECT_EQ(State(Window().CancelBtn), "Close");
    EXPECT_TRUE(Window().isVisible());
    const size_t asked = questions_.size();  // the item's own error, when it shows one
    if (c.closeBox)
      Window().close();
    else
      Click(Window().CancelBtn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
    EXPECT_EQ(questions_.size(), asked) << "closed without a question";
    program_->End();
    EXPECT_TRUE(started_.empty() && opened_.empty()) << "no finish actions after a failure";
    program_.reset();
    QvFuture::ClearAbort();
    TSetupSite::RemoveInstalled();
  }
}

// Stop on the Download page is asked while the transfer goes on. Answered while the package is
// still arriving, the program ends and nothing answers the transfers that then give up;
// answered after the installation started, the answer is not carried out.
// A busy server's 503 with Retry-After is waited out: the Download page says for how long (the
// second and the most jitter adds, rounded up), then the product arrives and installs.
TEST_F(WindowTest, TheDownloadPageSaysTheServerIsBusyWaitsAndInstalls) {
  SetJitterSource([] { return 0.9999; });
  site_->Describe(site_->Description("busy.pkg"));
  Build();
  Click(Window().NextBtn);
  auto& page = Frame<TXInstallWorkingFrm>(spDownload);
  const std::string notice = "The server is busy; trying again in 2 seconds";
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.WorkingTitle->Caption() == notice; }, kWaitMs))
      << page.WorkingTitle->Caption();
  uitest::SaveShot(Window(), "download-busy-en");
  ASSERT_TRUE(ReachPage(spFinish));
  EXPECT_EQ(TSetupSite::Installed(),
            (std::vector<std::string>{"holidays/seasons.txt", "tervik-calendar", "uninstall.log"}));
  SetJitterSource(nullptr);
}

TEST_F(WindowTest, StopAnsweredDuringTheTransferEndsQuietlyAndAfterTheStartOfTheInstallationNot) {
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "answered once the installation started" : "answered during the transfer");
    questions_.clear();
    site_->Describe(site_->Description("slow.pkg"));
    Build();
    Click(Window().NextBtn);
    auto& page = Frame<TXInstallWorkingFrm>(spDownload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.MainProgressBar->value() > 100; }, kWaitMs))
        << "the package's transfer did not get under way";
    bool installing = false;
    SetDialogRunner([&](TXWinForm& dialog) {
      if (late)
        installing = QTest::qWaitFor([&] { return !Engine().CancelAllowed; }, kWaitMs);
      answer_ = kTagYes;  // Stop
      Answer(dialog);
    });
    Click(Window().CancelBtn);
    ASSERT_EQ(questions_.size(), 1u);
    answer_ = 0;
    SetDialogRunner([this](TXWinForm& dialog) { Answer(dialog); });
    if (!late) {
      // The program's loop ends at once (the quit is the first message it meets).
      QTimer::singleShot(kWaitMs, qApp, [] { QCoreApplication::exit(99); });
      EXPECT_EQ(QCoreApplication::exec(), 0) << "the program was asked to end";
      program_->End();  // the transfer gives up: no warning, no retry
      EXPECT_EQ(questions_.size(), 1u) << ::testing::PrintToString(questions_);
      EXPECT_EQ(TSetupSite::Installed(), std::vector<std::string>{});
    } else {
      ASSERT_TRUE(installing) << "the installation did not start while the question was open";
      ASSERT_TRUE(ReachPage(spFinish)) << "the installation went on";
      EXPECT_FALSE(TSetupSite::Installed().empty());
      EXPECT_EQ(questions_.size(), 1u) << ::testing::PrintToString(questions_);
      program_->End();
    }
    program_.reset();
    QvFuture::ClearAbort();
    TSetupSite::RemoveInstalled();
  }
}

}  // namespace

namespace {

TEST_F(WindowTest, AFailureInWorkTheLoopRunsIsShownAndTheWindowGoesOn) {
  Build();
  int handled = 0;
  HWND wnd = platform::AllocateHWnd([&](TMessage& m) {
    if (m.Msg != platform::WM_APP + 7) return;
    ++handled;
    if (m.WParam == 1) throw std::runtime_error("The page could not load its data");
  });
  ASSERT_NE(wnd, 0u);
  platform::PostMessage(wnd, platform::WM_APP + 7, 1, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !questions_.empty(); }, kWaitMs));
  EXPECT_EQ(questions_, (std::vector<std::string>{"The page could not load its data"}));
  platform::PostMessage(wnd, platform::WM_APP + 7, 2, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 2; }, kWaitMs)) << "the loop goes on";
  EXPECT_TRUE(Window().isVisible());
  platform::DeallocateHWnd(wnd);
}

}  // namespace

namespace {

TEST_F(WindowTest, KeysPressTheButtonsAndTheWindowKeepsItsSize) {
  Build();
  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  // The window menu cannot size or maximise it; it can be minimised.
  Window().SystemCommand(SC_MAXIMIZE);
  Window().SystemCommand(SC_SIZE);
  EXPECT_FALSE(Window().isMaximized());
  EXPECT_EQ(Window().size(), QSize(624, 410));

  // Return is Next.
  QTest::keyClick(&Window(), Qt::Key_Return);
  ASSERT_TRUE(ReachPage(spFinish));
  // Escape is Cancel: on Finish it closes the window, which runs the finish actions.
  QTest::keyClick(&Window(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
  program_->End();
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_TRUE(questions_.empty());
}

// ---------------------------------------------------------------------------------------------
// The keyboard alone. Keys go where a keyboard sends them: to the widget that has the focus.

class KeyboardTest : public WindowTest {
 protected:
  void Activate() {
    Window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  }
  QWidget* Focus() const { return QApplication::focusWidget(); }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = Focus() ? Focus() : static_cast<QWidget*>(&Window());
    QTest::keyClick(target, key, mods);
  }
  std::string FocusName() const {
    return Focus() ? Focus()->objectName().toStdString() + "(" +
                         Focus()->metaObject()->className() + ")"
                   : "nothing";
  }
  // After a page change the focus is on the page's first control, shown as a keyboard focus.
  void ExpectFocusOn(QWidget* w) {
    EXPECT_EQ(Focus(), w) << "the focus is on " << FocusName();
    EXPECT_TRUE(Window().testAttribute(Qt::WA_KeyboardFocusChange)) << "shown";
  }
  // Return, then the page that follows (the working pages move on by themselves).
  void ReturnTo(TSetupPageID page) {
    Key(Qt::Key_Return);
    ASSERT_TRUE(ReachPage(page));
  }
  // The Finish page: Return closes the window, which runs the finish actions.
  void FinishWithReturn() {
    auto& finish = Frame<TXInstallFinishFrm>(spFinish);
    ExpectFocusOn(finish.LaunchChk);
    EXPECT_TRUE(finish.LaunchChk->isChecked() && finish.LinkChk->isChecked());
    Key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
    program_->End();
    EXPECT_EQ(started_.size(), 1u) << "the product was started";
    EXPECT_EQ(opened_.size(), 1u) << "its page was opened";
    EXPECT_TRUE(questions_.empty()) << questions_.front();
  }
};

TEST_F(KeyboardTest, ReturnAloneWalksTypicalToFinishAndCloses) {
  Build();
  Activate();
  ExpectFocusOn(Window().ModeBox);
  ReturnTo(spFinish);
  FinishWithReturn();
}

TEST_F(KeyboardTest, ReturnTabAndMnemonicsWalkAdvancedToFinishAndClose) {
  Build();
  Activate();
  ExpectFocusOn(Window().ModeBox);
  Key(Qt::Key_Down);  // Advanced, in the focused mode box
  ASSERT_FALSE(Engine().Typical);
  ReturnTo(spComponents);
  auto& components = Frame<TXInstallComponentsFrm>(spComponents);
  ExpectFocusOn(components.ComponentsList->GetItem(0).CheckBox);
  Key(Qt::Key_Space);  // a required application: it stays checked
  EXPECT_TRUE(components.ComponentsList->GetItem(0).CheckBox->isChecked());
  ReturnTo(spFolder);
  auto& folder = Frame<TXInstallFolderFrm>(spFolder);
  ExpectFocusOn(folder.DestFolderEdit);

  // Tab follows the page, then the buttons, and comes round again.
  std::vector<QWidget*> tabs;
  for (int i = 0; i < 5; ++i) {
    Key(Qt::Key_Tab);
    tabs.push_back(Focus());
  }
  EXPECT_EQ(tabs, (std::vector<QWidget*>{folder.DestFolderTree, Window().BackBtn, Window().NextBtn,
                                         Window().CancelBtn, folder.DestFolderEdit}));
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(Focus(), Window().NextBtn);
  Key(Qt::Key_Tab, Qt::ShiftModifier);
  ASSERT_EQ(Focus(), Window().BackBtn);
  // Return on a focused button presses that button: Back.
  ReturnTo(spComponents);
  ReturnTo(spFolder);
  ReturnTo(spIcons);
  auto& icons = Frame<TXInstallIconsFrm>(spIcons);
  ExpectFocusOn(icons.StartMenuFolderEdit);
  // Mnemonics: each letter once; Alt and the letter of Back goes back.
  const QString back = Window().BackBtn->text(), next = Window().NextBtn->text(),
                cancel = Window().CancelBtn->text(), box = icons.CreateShortcutChk->text();
  std::set<QChar> letters;
  for (const QString& t : {back, next, cancel, box}) {
    const int at = t.indexOf('&');
    ASSERT_GE(at, 0) << t.toStdString();
    letters.insert(t[at + 1].toLower());
  }
  EXPECT_EQ(letters.size(), 4u) << (back + " " + next + " " + cancel + " " + box).toStdString();
  const QChar b = back[back.indexOf('&') + 1];
  Key(static_cast<Qt::Key>(b.toUpper().unicode()), Qt::AltModifier);
  ASSERT_TRUE(ReachPage(spFolder));
  ReturnTo(spIcons);
  ReturnTo(spStart);
  ExpectFocusOn(Frame<TXInstallStartFrm>(spStart).SettingsRE);
  ReturnTo(spFinish);  // Install, then the Installing page moves on by itself
  FinishWithReturn();
}

TEST_F(KeyboardTest, EscapeOnAnOptionPageAsksAndReturnResumes) {
  Build(true);
  Activate();
  ReturnTo(spComponents);
  answer_ = 0;  // the question's default button: resume
  Key(Qt::Key_Escape);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(Window().isVisible());
  EXPECT_EQ(Window().CurrentPage(), spComponents);
  ReturnTo(spFolder);
}

// ---------------------------------------------------------------------------------------------
// What a screen reader hears: a reader that keeps what it read, listening from before the window
// opens, walks the wizard by accessible actions alone (the boxes' Press and their items' Toggle,
// the buttons' Press). The structure is checked on every platform; the events (stale names,
// what the working pages said) where the platform has an accessibility bridge: ctest runs these
// tests on X in a private assistive session as well (tests_pages.AccessibleWalkOnX).

class AccessibleWalkTest : public KeyboardTest {
 protected:
  void SetUp() override {
    KeyboardTest::SetUp();
    events_ = std::make_unique<uitest::AccessibleEvents>();
    reader_ = std::make_unique<uitest::KeepingReader>(*events_);
  }
  void TearDown() override {
    KeyboardTest::TearDown();
    reader_.reset();
    events_.reset();
  }

  // An idle page as a reader finds it: nothing it kept is stale; the window is a frame; the page
  // area holds the shown page alone, named, with a heading; nothing in the tree is hidden; one
  // node is focused: the focus widget, named.
  void CheckPage() {
    const TSetupPageID page = Window().CurrentPage();
    SCOPED_TRACE(Name(page));
    if (uitest::AccessibleEvents::Active()) {
      EXPECT_EQ(reader_->Stale(&Window()), std::vector<std::string>{});
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&Window())->role(), QAccessible::Window);
    QAccessibleInterface* area = QAccessible::queryAccessibleInterface(Window().PageArea);
    ASSERT_EQ(area->childCount(), 1) << "hidden pages are not in the tree";
    QAccessibleInterface* shown = area->child(0);
    EXPECT_EQ(shown->object(), Window().PageFrame(page));
    EXPECT_EQ(shown->role(), QAccessible::Pane);
    EXPECT_EQ(shown->text(QAccessible::Name).toStdString(),
              Window().PageFrame(page)
                  ? dynamic_cast<TXCustomInstallFrame*>(Window().PageFrame(page))->PageName()
                  : "");
    EXPECT_FALSE(shown->text(QAccessible::Name).isEmpty()) << "the page is named";
    int headings = 0;
    for (QAccessibleInterface* node : uitest::AccessibleTree(shown->object()))
      if (node->role() == QAccessible::Heading && !node->text(QAccessible::Name).isEmpty())
        ++headings;
    EXPECT_GE(headings, 1) << "the page's title is a heading";
    // (A scroll area's bars come and go with its content: Qt keeps them in the tree.)
    auto scrollBarPart = [](QObject* o) {
      for (; o; o = o->parent())
        if (o->objectName().startsWith("qt_scrollarea_")) return true;
      return false;
    };
    for (QAccessibleInterface* node : uitest::AccessibleTree(&Window())) {
      QObject* o = node->object();
      if (o && o->isWidgetType() && !scrollBarPart(o)) {
        EXPECT_FALSE(node->state().invisible) << uitest::Describe(node) << " is hidden";
      }
    }
    const auto focused = uitest::FocusedNodes(&Window());
    std::string all;
    for (QAccessibleInterface* node : focused) all += uitest::Describe(node) + "; ";
    ASSERT_EQ(focused.size(), 1u) << all << " the focus widget: " << FocusName();
    EXPECT_EQ(focused.front()->object(), Focus()) << all;
    EXPECT_FALSE(focused.front()->text(QAccessible::Name).isEmpty()) << "the focus is named";
  }
  void Act(QWidget* w, const QString& action) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(node, nullptr);
    ASSERT_NE(node->actionInterface(), nullptr);
    ASSERT_TRUE(node->actionInterface()->actionNames().contains(action))
        << action.toStdString() << " of " << uitest::Describe(node);
    node->actionInterface()->doAction(action);
  }
  // Chooses Item in Box: Press opens its list, the item's Toggle selects it, Press takes it.
  void Choose(QComboBox* box, const QString& item) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(box);
    ASSERT_EQ(node->childCount(), 0) << "the closed list is out of the tree";
    Act(box, QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return node->childCount() == 1; }, kWaitMs));
    QAccessibleInterface* list = node->child(0);
    QAccessibleInterface* found = nullptr;
    for (int i = 0; i < list->childCount(); ++i)
      if (list->child(i)->text(QAccessible::Name) == item) found = list->child(i);
    ASSERT_NE(found, nullptr) << item.toStdString();
    found->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    Act(box, QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return node->childCount() == 0; }, kWaitMs));
    EXPECT_EQ(node->text(QAccessible::Value), item);
    // The offscreen platform leaves the activation with the closed list's window.
    Activate();
  }
  void PressNext() { Act(Window().NextBtn, QAccessibleActionInterface::pressAction()); }
  // The working page's status: focused when the page came, announced as it changed, never
  // without a name; its bar named by what it measures and its value announced.
  void CheckWorkingPage(TSetupPageID page, const std::string& barName) {
    SCOPED_TRACE(Name(page));
    auto& working = Frame<TXInstallWorkingFrm>(page);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(working.WorkingTitle)->role(),
              QAccessible::StatusBar);
    EXPECT_EQ(working.MainProgressBar->accessibleName().toStdString(), barName);
    if (!uitest::AccessibleEvents::Active()) return;
    bool focused = false;
    for (const uitest::TAccessibleEvent& e : events_->Events)
      if (e.Type == QAccessible::Focus && e.Object == working.WorkingTitle) focused = true;
    EXPECT_TRUE(focused) << "the focus went to the page's status";
    const std::vector<QString> said = events_->NamesAnnounced(working.WorkingTitle);
    EXPECT_FALSE(said.empty());
    for (const QString& s : said) EXPECT_FALSE(s.isEmpty()) << "a status without a name";
    EXPECT_FALSE(events_->ValuesAnnounced(working.MainProgressBar).empty()) << "the bar moved";
  }

  std::unique_ptr<uitest::AccessibleEvents> events_;
  std::unique_ptr<uitest::KeepingReader> reader_;
};

TEST_F(AccessibleWalkTest, AdvancedInGermanIsHeardAsItIsShown) {
  Build();
  Activate();
  CheckPage();
  Choose(Window().ModeBox, "Advanced");
  EXPECT_FALSE(Engine().Typical);
  Choose(Window().LocaleBox, "Deutsch");
  ASSERT_EQ(Lg()->GetLgID(), 7);
  CheckPage();  // every text of the window changed language, each one announced
  PressNext();
  for (TSetupPageID page : {spComponents, spFolder, spIcons, spStart}) {
    ASSERT_TRUE(ReachPage(page));
    CheckPage();
    PressNext();
  }
  ASSERT_TRUE(ReachPage(spFinish));
  CheckPage();
  CheckWorkingPage(spDownload, "Fortschritt des Herunterladens");
  CheckWorkingPage(spInstalling, "Fortschritt der Installation");
  // The outcome of the installation was said by the status before the wizard moved on.
  if (uitest::AccessibleEvents::Active()) {
    const auto said =
        events_->NamesAnnounced(Frame<TXInstallWorkingFrm>(spInstalling).WorkingTitle);
    EXPECT_NE(std::find(said.begin(), said.end(), QString::fromStdString(LgWord(0x810036AA))),
              said.end());
  }
  Choose(Window().LocaleBox, "English");
}

TEST_F(AccessibleWalkTest, TypicalInEnglishIsHeardAsItIsShown) {
  Build();
  Activate();
  CheckPage();
  PressNext();
  ASSERT_TRUE(ReachPage(spFinish));
  CheckPage();
  CheckWorkingPage(spDownload, "Download progress");
}

TEST_F(AccessibleWalkTest, AFailedRunSaysItsOutcome) {
  site_->Describe(site_->Description("stopped.pkg"));
  Build();
  Activate();
  PressNext();
  auto& download = Frame<TXInstallDownloadFrm>(spDownload);
  ASSERT_TRUE(QTest::qWaitFor([&] { return download.Failure.has_value(); }, kWaitMs));
  const QString status =
      QAccessible::queryAccessibleInterface(download.WorkingTitle)->text(QAccessible::Name);
  EXPECT_TRUE(status.startsWith("FAILED ")) << status.toStdString();
  EXPECT_EQ(Focus(), Window().CancelBtn) << "the way out has the focus";
  if (uitest::AccessibleEvents::Active()) {
    const auto said = events_->NamesAnnounced(download.WorkingTitle);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), status) << "the outcome was said";
  }
}

// ---------------------------------------------------------------------------------------------
// A pseudo-language for tests only: every word of English 40 % longer, its letters accented
// (format marks, line breaks and mnemonics kept). It is never offered to users: the test adds it
// to the program's languages itself.

constexpr uint32_t kPseudoLgID = 4096;

// One word in the pseudo-language.
std::string Pseudo(const std::string& Word) {
  static const std::map<char, std::string> accents = {
      {'a', "á"}, {'e', "é"}, {'i', "í"}, {'o', "ö"}, {'u', "ü"}, {'c', "ç"}, {'n', "ñ"},
      {'y', "ý"}, {'A', "Å"}, {'E', "É"}, {'I', "Í"}, {'O', "Ö"}, {'U', "Ü"}, {'C', "Ç"}};
  std::string out;
  size_t letters = 0;
  for (size_t i = 0; i < Word.size(); ++i) {
    const char c = Word[i];
    if ((c == '%' || c == '\\') && i + 1 < Word.size()) {  // %s and \n stay as they are
      out += Word.substr(i, 2);
      ++i;
      continue;
    }
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++letters;
    auto it = accents.find(c);
    out += it != accents.end() ? it->second : std::string(1, c);
  }
  // 40 % more letters, as words that may wrap: "ẋýźåçé" repeated.
  static const char* const pad[] = {"ẋ", "ý", "ź", "å", "ç", "é"};
  const size_t more = (letters * 4 + 9) / 10;
  for (size_t i = 0; i < more; ++i) out += i % 7 == 0 ? std::string(" ") : pad[i % 6];
  return out;
}

// The pseudo-language's source, made from English's.
std::string PseudoSource() {
  std::ifstream in(EN_LANG_PATH);
  std::string line, out;
  const std::regex word("^([0-9A-Fa-f]{8}) = (.*)$");
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.rfind("Name = ", 0) == 0) {
      out += "Name = Pseudo\n";
    } else if (line.rfind("LgID = ", 0) == 0) {
      out += "LgID = " + std::to_string(kPseudoLgID) + "\n";
    } else if (std::regex_match(line, m, word) && m[1] != "00000001" && m[1] != "00000002") {
      out += m[1].str() + " = " + Pseudo(m[2].str()) + "\n";
    } else if (std::regex_match(line, m, word)) {
      out += m[1] == "00000001" ? "00000001 = " + std::to_string(kPseudoLgID) + "\n"
                                : "00000002 = en\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

TEST(PseudoLanguage, IsFortyPercentLongerAndAccentedAndKeepsItsMarks) {
  EXPECT_EQ(Pseudo("Next"), "Néxt ý");
  const std::string folder = Pseudo("Setup will install %s in the following folder.\\nOK");
  EXPECT_NE(folder.find("%s"), std::string::npos);
  EXPECT_NE(folder.find("\\n"), std::string::npos);
  EXPECT_EQ(folder.find("install"), std::string::npos) << "accented";
}

TEST_F(WindowTest, APseudoLanguageFortyPercentLongerFitsEveryPage) {
  const fs::path source = dir_.Path() / "pseudo.lang", compiled = dir_.Path() / "pseudo.xlg";
  testsupport::WriteFileBytes(source, PseudoSource());
  const auto r = testsupport::RunProgram({XLGC_PATH, source.string(), compiled.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = testsupport::ReadFileBytes(compiled);
  auto stream = New<TMemoryStream>();
  stream->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));

  Build(true);
  TXAppWizard* wizard = AppWizard();
  ASSERT_NE(wizard, nullptr);
  ASSERT_TRUE(wizard->AddLanguage(stream.get()));
  wizard->RebuildLanguageList();
  int pseudo = -1;
  for (int i = 0; i < wizard->ShownLanguages->Count(); ++i)
    if (wizard->ShownLanguages->Items(i)->LgID == kPseudoLgID) pseudo = i;
  ASSERT_GE(pseudo, 0);
  ASSERT_TRUE(wizard->SelectLanguage(pseudo));
  ASSERT_EQ(Lg()->GetLgID(), static_cast<int32_t>(kPseudoLgID));
  EXPECT_EQ(Window().NextBtn->Caption(), Pseudo("Next"));

  auto check = [&] {
    const TSetupPageID page = Window().CurrentPage();
    SCOPED_TRACE(Name(page));
    const QPixmap shot = Window().grab();
    uitest::SaveShot(Window(), "pseudo_" + Name(page));
    EXPECT_EQ(LayoutFaults(Window(), shot.toImage()), std::vector<std::string>{});
  };
  check();
  Click(Window().NextBtn);
  for (TSetupPageID page : {spComponents, spFolder, spIcons, spStart}) {
    ASSERT_TRUE(ReachPage(page));
    check();
    Click(Window().NextBtn);
  }
  ASSERT_TRUE(ReachPage(spFinish));
  check();
  for (int i = 0; i < wizard->ShownLanguages->Count(); ++i)
    if (wizard->ShownLanguages->Items(i)->LgID == 9) wizard->SelectLanguage(i);
  program_.reset();
}

// ---------------------------------------------------------------------------------------------
// Accessibility: every control of every page has a name and a role, in the current language.

// "role: name" of every control and text the page shows (the page's frame, then the command
// panel), in the order they stand.
std::vector<std::string> AccessibleNames(TXInstallMainFrm& window, TXCustomFrame* frame) {
  static const std::map<QAccessible::Role, std::string> kRoles = {
      {QAccessible::PushButton, "button"},
      {QAccessible::CheckBox, "check box"},
      {QAccessible::ComboBox, "combo box"},
      {QAccessible::EditableText, "edit"},
      {QAccessible::Tree, "tree"},
      {QAccessible::List, "list"},
      {QAccessible::StaticText, "text"},
      {QAccessible::Graphic, "picture"},
      {QAccessible::ProgressBar, "progress bar"},
      {QAccessible::Heading, "heading"},
      {QAccessible::StatusBar, "status"}};
  std::vector<std::string> out;
  std::vector<QWidget*> widgets;
  if (frame)
    for (QWidget* w : frame->findChildren<QWidget*>()) widgets.push_back(w);
  for (QWidget* w : window.CommandPanel->findChildren<QWidget*>()) widgets.push_back(w);
  for (QWidget* w : widgets) {
    if (!w->isVisible() || w->parentWidget() == nullptr) continue;
    const bool control = (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy();
    const bool drawn = dynamic_cast<TXGraphicControl*>(w) != nullptr;
    if (!control && !drawn) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a) {
      out.push_back("no interface: " + w->objectName().toStdString());
      continue;
    }
    auto role = kRoles.find(a->role());
    const std::string name = a->text(QAccessible::Name).toStdString();
    if (drawn && name.empty() && !control) continue;  // an empty text says nothing
    // A combo box is named by what it is for; its value is the item chosen.
    const std::string value =
        a->role() == QAccessible::ComboBox ? " = " + a->text(QAccessible::Value).toStdString() : "";
    out.push_back((role == kRoles.end() ? "role " + std::to_string(a->role()) : role->second) +
                  ": " + name + value);
  }
  return out;
}

TEST_F(WindowTest, EveryControlOfEveryPageHasANameAndARoleInTheCurrentLanguage) {
  Build(true);
  std::map<TSetupPageID, std::vector<std::string>> seen;
  auto record = [&] {
    const TSetupPageID page = Window().CurrentPage();
    seen[page] = AccessibleNames(Window(), Window().PageFrame(page));
  };
  record();
  Click(Window().NextBtn);
  ASSERT_TRUE(ReachPage(spComponents));
  for (TSetupPageID page : {spComponents, spFolder, spIcons, spStart}) {
    ASSERT_TRUE(ReachPage(page));
    record();
    Click(Window().NextBtn);
  }
  ASSERT_TRUE(ReachPage(spFinish));
  record();
  const std::string folder = TSetupSite::InstallFolder();
  const std::string product = "Tervik Calendar";
  const std::map<TSetupPageID, std::vector<std::string>> expected = {
      {spWelcome,
       {"picture: " + product, "heading: " + product,
        "text: Setup will download Tervik Calendar from the internet and install it on this "
        "computer.",
        "combo box: Setup type = Advanced", "combo box: Language = English", "button: Next",
        "button: Cancel"}},
      {spComponents,
       {"picture: " + product, "heading: Select Components",
        "check box: Tervik Calendar (required)", "text: Tervik Calendar (required)",
        "check box: Seasons", "text: Seasons", "button: Next >", "button: Cancel"}},
  };
  for (const auto& [page, names] : seen) {
    SCOPED_TRACE(Name(page));
    for (const std::string& n : names) {
      EXPECT_EQ(n.find("no interface"), std::string::npos) << n;
      EXPECT_NE(n.back(), ' ') << "a control without a name: " << n;
    }
    auto want = expected.find(page);
    if (want != expected.end()) {
      EXPECT_EQ(names, want->second);
    }
  }
  auto has = [&](TSetupPageID page, const std::string& entry) {
    const auto& names = seen[page];
    return std::find(names.begin(), names.end(), entry) != names.end();
  };
  EXPECT_TRUE(has(spFolder, "edit: Destination folder"));
  EXPECT_TRUE(has(spFolder, "tree: Folders"));
  EXPECT_TRUE(has(spIcons, "edit: Start Menu Folder"));
  EXPECT_TRUE(has(spIcons, "list: Existing Folders"));
  EXPECT_TRUE(has(spIcons, "check box: Create a desktop shortcut"));
  EXPECT_TRUE(has(spStart, "edit: Current Settings"));
  EXPECT_TRUE(has(spStart, "button: Install"));
  EXPECT_TRUE(has(spFinish, "check box: Start Tervik Calendar now"));
  EXPECT_TRUE(has(spFinish, "check box: Open the product's web page"));
  EXPECT_TRUE(has(spFinish, "text: Tervik Calendar was installed in " +
                                folder.substr(0, folder.size() - 1)));
  EXPECT_TRUE(has(spFinish, "button: Finish"));
  for (const auto& [page, names] : seen) {
    SCOPED_TRACE(Name(page));
    std::string all;
    for (const std::string& n : names) all += n + "\n";
    std::cerr << "--- " << Name(page) << "\n" << all;
  }
}

TEST_F(WindowTest, AccessibleNamesFollowTheLanguage) {
  Build();
  QTest::keyClick(Window().LocaleBox, Qt::Key_Down);
  ASSERT_EQ(Lg()->GetLgID(), 7) << "German is loaded";
  const auto names = AccessibleNames(Window(), Window().PageFrame(spWelcome));
  EXPECT_NE(std::find(names.begin(), names.end(), "combo box: Sprache = Deutsch"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "combo box: Setup-Art = Standard"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "picture: Tervik Kalender"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(),
                      "text: Das Setup lädt Tervik Kalender aus dem Internet herunter und "
                      "installiert es auf diesem Computer."),
            names.end());
  QTest::keyClick(Window().LocaleBox, Qt::Key_Home);
  ASSERT_EQ(Lg()->GetLgID(), 9);
}

TEST_F(WindowTest, EscapeOnWelcomeClosesWithoutAQuestionOrFinishActions) {
  Build();
  Window().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Window()));
  QTest::keyClick(&Window(), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Window().isVisible(); }, kWaitMs));
  EXPECT_EQ(Window().CurrentPage(), spWelcome);
  program_->End();
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(started_.empty() && opened_.empty());
}

}  // namespace

namespace {

// The folder tree draws the setup's own icons, the picture drawn for the scale: 16 pixels at 1x,
// the 32-pixel drawing at 2x, pixel for pixel.
TEST_F(WindowTest, TheFolderTreeDrawsItsOwnIconsAtOneAndTwoTimes) {
  Build(false, {}, false);
  const std::pair<TXTreeNodeKind, std::string> kinds[] = {
      {TXTreeNodeKind::Computer, "tree-computer"},
      {TXTreeNodeKind::Drive, "tree-drive"},
      {TXTreeNodeKind::Folder, "tree-folder"}};
  for (const auto& [kind, name] : kinds) {
    const QIcon icon = TXShellTreeView::NodeIcon(kind);
    for (const auto& [ratio, picture] : {std::pair{1.0, name}, std::pair{2.0, name + "_x2"}}) {
      SCOPED_TRACE(picture);
      const TXEmbeddedPicture* file = FindEmbeddedPicture(picture);
      ASSERT_NE(file, nullptr);
      QImage want;
      ASSERT_TRUE(want.loadFromData(file->Data, static_cast<int>(file->Size), "PNG"));
      const QImage got =
          icon.pixmap(QSize(16, 16), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
      want = want.convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(got.size(), want.size());
      int differing = 0;
      for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) differing += got.pixel(x, y) != want.pixel(x, y);
      EXPECT_EQ(differing, 0);
    }
  }
}

TEST_F(WindowTest, TheEngineGetsTheFourPicturesAndTheProductSettings) {
  Build();
  auto* images = dynamic_cast<TXImageCollection*>(Engine().Images);
  ASSERT_NE(images, nullptr);
  struct Picture {
    const char* name;
    const char* kind;
    int side;
    int height;
  };
  for (const Picture& p : {Picture{"icon", kIconClass, 32, 32}, Picture{"bg", kPngClass, 624, 410},
                           Picture{"logo", kPngClass, 48, 48},
                           Picture{"logo_x2", kPngClass, 96, 96}}) {
    SCOPED_TRACE(p.name);
    const TXImageObject* picture = images->FindImage(p.name);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->DataClass, p.kind);
    EXPECT_EQ(picture->Width, p.side);
    EXPECT_EQ(picture->Height, p.height);
    // The picture is the carried pixels, and they are the carried PNG file decoded.
    const TXEmbeddedPicture* file = FindEmbeddedPicture(p.name);
    ASSERT_NE(file, nullptr);
    TXGraphic decoded, held;
    ASSERT_TRUE(DecodePicture(
        kPngClass, std::string_view(reinterpret_cast<const char*>(file->Data), file->Size),
        decoded));
    ASSERT_TRUE(picture->Decoded(held));
    EXPECT_EQ(held.Image.convertToFormat(QImage::Format_ARGB32), decoded.Image);
    EXPECT_TRUE(FindEmbeddedPixels(p.name).has_value());
  }
  EXPECT_EQ(Engine().AppId, "tervik");
  EXPECT_EQ(Engine().SetupVersion, "5.3");
  EXPECT_EQ(Engine().ServerUrl, site_->DescriptionUrl());
  EXPECT_FALSE(Engine().TrustedKeys.Empty());
  EXPECT_EQ(Window().Background, images->FindImage("bg"));
  EXPECT_FALSE(Window().windowIcon().isNull());
}

}  // namespace
