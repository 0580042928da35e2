// The update window (Install --update) in this process: real widgets offscreen, the real engine
// against the real setup server with a signed release of two versions (tests/setup's fixture).
#include "app/updatewindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/console.h"
#include "app/productsettings.h"
#include "app/updatecommand.h"
#include "install/macros.h"
#include "install/run.h"
#include "setup/update_fixture.h"
#include "tasks/future.h"
#include "ui_env.h"
#include "wizard/engine.h"
#include "wizard/installpages.h"

namespace {

using silenttest::TUpdateFixture;

class UpdateWindowTest : public TUpdateFixture {
 protected:
  void TearDown() override {
    // Cancel asks every run and transfer of the process to stop; later tests start afresh.
    ClearRunStop();
    QvFuture::ClearAbort();
    TUpdateFixture::TearDown();
  }
};

TEST_F(UpdateWindowTest, CancelEndsTheUpdateAndLeavesTheInstalledVersion) {
  BuildRelease("calendar-5.3.pkg", "5.3.0.1", payload53_);
  Release("5.3.0.1", 1, {"calendar-5.3.pkg"});
  Describe("<release>%/release.json</release><files>%/calendar-5.3.pkg</files>");
  auto first = RunSetup({"--silent"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  BuildRelease("calendar-5.4.pkg", "5.4.0.1", payload54_);
  Release("5.4.0.1", 2, {"calendar-5.4.pkg"});
  Describe("<release>%/release.json</release><files>%/calendar-5.4.pkg</files>");

  InitMacroProviders();
  TXToolLanguage language;
  ASSERT_TRUE(language.Select(9));
  TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
  TXSetupOptions options = Options();
  options.Mode = TXSetupMode::Window;
  options.Update = true;
  std::string error;
  ASSERT_TRUE(ApplyProductSettings(*engine, options, "5.3", &error)) << error;
  engine->SetLgID(9);
  engine->Reset();
  engine->ProductTitle = ProductTitleFor(9);

  TXUpdateWindow window(*engine, options);
  window.show();
  // Whatever the work has reached when Cancel comes, it ends cancelled: a transfer gives up, a
  // run stops before its first item.
  window.Start();
  window.Cancel();
  EXPECT_FALSE(window.Button()->isEnabled());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return window.State() == TXUpdateWindow::TState::Ended; }, 60000));
  EXPECT_EQ(window.End(), TXUpdateWindow::TEnd::Cancelled);
  EXPECT_EQ(window.ExitCode(), setupexit::Cancelled);
  EXPECT_EQ(window.Line()->text().toStdString(),
            "The update was cancelled. Tervik Calendar 5.3.0.1 stays as it was.");
  EXPECT_EQ(window.Button()->text(), "Close");
  EXPECT_TRUE(window.Button()->isEnabled());
  EXPECT_FALSE(window.Bar()->isVisible());
  EXPECT_EQ(window.Bar()->accessibleName(), "Update progress");
  ExpectInstalled(payload53_);
  EXPECT_EQ(UninstallValue("DisplayVersion"), "5.3.0.1");
  uitest::SaveShot(window, "update-cancelled");
}

}  // namespace
