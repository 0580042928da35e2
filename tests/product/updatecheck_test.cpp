// The calendar looks for its updates through the setup that installed it: the real window
// offscreen, the real Install kept by a real installation, the real setup server with signed
// releases made by xpack (tests/setup/update_fixture.h).
#include "product/updatecheck.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

#include "platform/clock.h"
#include "platform/keptsetup.h"
#include "product/calendar_fixture.h"
#include "product/calendarwindow.h"
#include "setup/update_fixture.h"

namespace calendar {
namespace {

namespace fs = std::filesystem;
using producttest::ProcessEventsUntil;

class ProductUpdateTest : public silenttest::TUpdateFixture {
 protected:
  void SetUp() override {
    TUpdateFixture::SetUp();
    producttest::EnsureApplication();
    // The setups the calendar starts trust the test server's certificate authority.
    ::setenv("TERVIK_CA_FILE", server_.CAFile().c_str(), 1);
    settings_ = (dir_.Path() / "calendar.ini").string();
  }
  void TearDown() override {
    ::unsetenv("TERVIK_CA_FILE");
    TUpdateFixture::TearDown();
  }

  std::unique_ptr<TCalendarWindow> Open(uint32_t LgID = kEnglish) {
    TCalendarOptions options;
    options.LgID = LgID;
    options.Today = producttest::kToday;
    options.DatabasePath = (dir_.Path() / "notes.db").string();
    options.SettingsPath = settings_;
    auto window = std::make_unique<TCalendarWindow>(options);
    window->OnUpdateAnswer = [this](const TUpdateAnswer& Answer) { answers_.push_back(Answer); };
    window->show();
    return window;
  }
  // 5.3.0.1 installed by the setup (which keeps itself for the calendar), 5.4.0.1 published.
  void InstallAndPublish() {
    BuildRelease("calendar-5.3.pkg", "5.3.0.1", payload53_);
    Release("5.3.0.1", 1, {"calendar-5.3.pkg"});
    Describe("<release>%/release.json</release><files>%/calendar-5.3.pkg</files>");
    auto install = RunSetup({"--silent"});
    ASSERT_EQ(install.exitCode, 0) << install.err;
    BuildRelease("calendar-5.4.pkg", "5.4.0.1", payload54_);
    Release("5.4.0.1", 2, {"calendar-5.4.pkg"});
    Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");
  }
  // Help > Check for Updates, then the message it shows ("" when none came).
  QString CheckFromMenu(TCalendarWindow& Window) {
    const size_t before = answers_.size();
    Window.CheckUpdatesAction()->trigger();
    EXPECT_TRUE(ProcessEventsUntil([&] { return answers_.size() > before; }, 60000));
    ProcessEventsUntil(
        [&] { return Window.UpdateMessage() && Window.UpdateMessage()->isVisible(); });
    return Window.UpdateMessage() ? Window.UpdateMessage()->text() : QString();
  }
  static std::string InstalledRelease() {
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    std::string version;
    if (registry.OpenKeyReadOnly(platform::ReleaseMemoryKeyOf("tervik")))
      registry.ReadString("Installed", &version);
    return version;
  }

  std::string settings_;
  std::vector<TUpdateAnswer> answers_;
};

TEST_F(ProductUpdateTest, TheMenuOffersTheUpdateWithItsSizeAndUpdateNowUpdates) {
  InstallAndPublish();
  // What the setup itself announces.
  auto check = RunSetup({"--check-update"});
  ASSERT_EQ(check.exitCode, 10) << check.err;
  const size_t open = check.out.find('('), close = check.out.find(')');
  ASSERT_NE(close, std::string::npos) << check.out;
  const std::string size = check.out.substr(open + 1, close - open - 1);

  auto window = Open();
  const QString offer = CheckFromMenu(*window);
  EXPECT_EQ(offer.toStdString(),
            "Tervik Calendar 5.4.0.1 is available \u2014 " + size + " to download. Update now?");
  ASSERT_EQ(answers_.back().Kind, TUpdateAnswer::TKind::Offered);
  EXPECT_EQ(answers_.back().Installed, "5.3.0.1");
  QDir().mkpath(SCREENSHOT_DIR);
  window->UpdateMessage()->grab().save(SCREENSHOT_DIR "/update-offer-en.png");

  // Update Now: the setup's update window (offscreen, as this process) takes over, the calendar
  // closes.
  auto* now = window->UpdateMessage()->findChild<QPushButton*>("updateNow");
  ASSERT_NE(now, nullptr);
  now->click();
  EXPECT_TRUE(ProcessEventsUntil([&] { return !window->isVisible(); }));
  EXPECT_TRUE(ProcessEventsUntil([&] { return InstalledRelease() == "5.4.0.1"; }, 120000))
      << "the update did not go through";
  ExpectInstalled(payload54_);

  // Afterwards: up to date.
  window = Open();
  EXPECT_EQ(CheckFromMenu(*window).toStdString(), "Tervik Calendar 5.4.0.1 is up to date.");
}

TEST_F(ProductUpdateTest, TheMenuSaysWhyItCannotLook) {
  InstallAndPublish();
  auto window = Open();
  // A kept setup that others could have changed is not run.
  const std::string folder = platform::KeptSetupFolder("tervik");
  fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
  const QString untrusted = CheckFromMenu(*window);
  fs::permissions(folder, fs::perms::others_write, fs::perm_options::remove);
  EXPECT_TRUE(untrusted.startsWith("This installation cannot look for updates: "))
      << untrusted.toStdString();
  EXPECT_TRUE(untrusted.contains("writable by others")) << untrusted.toStdString();
  EXPECT_EQ(answers_.back().Kind, TUpdateAnswer::TKind::NoSetup);

  // The server is gone: the setup's reason, in the calendar's language.
  server_.Stop();
  window = Open(kGerman);
  const QString unreachable = CheckFromMenu(*window);
  EXPECT_TRUE(unreachable.startsWith("Die Suche nach Aktualisierungen ist fehlgeschlagen: "))
      << unreachable.toStdString();
  EXPECT_TRUE(unreachable.contains("127.0.0.1")) << unreachable.toStdString();
  EXPECT_EQ(answers_.back().Kind, TUpdateAnswer::TKind::Failed);
}

TEST_F(ProductUpdateTest, TheDailyCheckIsOffUntilChosenAndRunsAtMostOnceADay) {
  const int64_t start = 1797206400;  // 2026-12-13 00:00 UTC
  platform::TWallClockOverride clock({start, 0});
  auto window = Open();
  EXPECT_FALSE(window->CheckDailyAction()->isChecked());
  EXPECT_FALSE(window->CheckAtStart());
  window->CheckDailyAction()->setChecked(true);
  EXPECT_TRUE(LoadUpdateSettings(settings_).CheckDaily);

  // The next start (the setting kept), then later ones: a clock set back counts as long ago.
  window = Open();
  EXPECT_TRUE(window->CheckDailyAction()->isChecked());
  const struct {
    int64_t advance;
    bool checks;
  } starts[] = {{0, true}, {3600, false}, {86399 - 3600, false}, {1, true}, {-7200, true}};
  int64_t now = start;
  for (const auto& s : starts) {
    clock.Advance(s.advance);
    now += s.advance;
    const size_t before = answers_.size();
    EXPECT_EQ(window->CheckAtStart(), s.checks) << "at +" << now - start << " s";
    if (!s.checks) continue;
    EXPECT_EQ(LoadUpdateSettings(settings_).LastCheck, now);
    // Nothing installed here: the check answers that it cannot look, and says nothing at start.
    ASSERT_TRUE(ProcessEventsUntil([&] { return answers_.size() > before; }));
    EXPECT_EQ(answers_.back().Kind, TUpdateAnswer::TKind::NoSetup);
    EXPECT_EQ(window->UpdateMessage(), nullptr);
  }
}

TEST(UpdateCheckAnswer, ReadsWhatTheSetupPrints) {
  const struct {
    int exit;
    const char* out;
    const char* err;
    TUpdateAnswer::TKind kind;
    const char* detail;  // Offered: the size; Failed: the reason
  } cases[] = {
      {0, "installed: 1.0\n", "", TUpdateAnswer::TKind::UpToDate, ""},
      {10, "installed: 1.0\noffered: 1.1\ndownload: 1234567 bytes (1.2 MB)\n", "",
       TUpdateAnswer::TKind::Offered, "1.2 MB"},
      {10, "installed: 1.0\noffered: 1.1\n", "", TUpdateAnswer::TKind::Failed,
       "the setup program ended with status 10"},
      {4, "",
       "download 0%\nInstall: The server 127.0.0.1 refused the connection\nInstall: the install "
       "log is /x\n",
       TUpdateAnswer::TKind::Failed, "The server 127.0.0.1 refused the connection"},
      {0, "", "", TUpdateAnswer::TKind::Failed, "the setup program ended with status 0"},
  };
  for (const auto& c : cases) {
    const TUpdateAnswer a = ReadCheckAnswer(c.exit, c.out, c.err);
    EXPECT_EQ(a.Kind, c.kind) << c.out << c.err;
    EXPECT_EQ((a.Kind == TUpdateAnswer::TKind::Offered ? a.Size : a.Why).toStdString(), c.detail)
        << c.out << c.err;
  }
  EXPECT_EQ(ReadCheckAnswer(10, cases[1].out, "").Bytes, 1234567);
}

}  // namespace
}  // namespace calendar
