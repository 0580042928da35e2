// The choices model: what a script offers, what a command line's choices make of it, the Typical
// values the engine takes when a script is loaded, and the Start page's summary. The shared
// table of tests/support/choices_cases.h is run here on the model itself; the option pages,
// Install --silent and xinstall run run it too.
#include <gtest/gtest.h>

#include <algorithm>

#include <set>

#include "install/fileitems.h"
#include "install/macros.h"
#include "install/session.h"
#include "locale/lgtable.h"
#include "support/choices_cases.h"
#include "wizard/choices.h"
#include "wizard/engine.h"
#include "wizard/fakes.h"

namespace {

using namespace choicestest;

std::set<int> Numbers(const std::bitset<256>& Set) {
  std::set<int> out;
  for (size_t i = 0; i < Set.size(); ++i)
    if (Set.test(i)) out.insert(static_cast<int>(i));
  return out;
}

TEST(Choices, TheSharedTableOnTheModel) {
  RegisterInstallClasses();
  InitMacroProviders();
  TXOwn<TXInstall> script = MakeChoicesScript();
  for (const TChoiceCase& c : ChoiceCases()) {
    SCOPED_TRACE(c.Name);
    TXInstallSession session;
    session.LanguageID = c.Language;
    session.GroupName = "before";
    TXChoiceRequest request;
    request.Components = c.Components;
    request.Group = c.Group;
    request.DesktopIcons = c.DesktopIcons;
    const auto applied = ApplyChoices(*script, request, session);
    if (!c.Refusal.empty()) {
      ASSERT_FALSE(applied);
      EXPECT_EQ(applied.error().Kind, TXChoiceRefusal::UnknownComponent);
      EXPECT_EQ(applied.error().Text, c.Refusal);
      EXPECT_EQ(session.GroupName, "before") << "a refusal changes nothing";
      EXPECT_EQ(Numbers(session.SelectedComponents), (std::set<int>{0}));
      std::string checked;
      EXPECT_FALSE(CheckComponents(*script, c.Language, c.Components, &checked));
      EXPECT_EQ(checked, c.Refusal) << "the early check says the same";
      continue;
    }
    ASSERT_TRUE(applied) << applied.error().Text;
    EXPECT_TRUE(CheckComponents(*script, c.Language, c.Components, nullptr));
    EXPECT_EQ(Numbers(session.SelectedComponents), c.Selected);
    EXPECT_EQ(*applied, c.Titles);
    EXPECT_EQ(session.InstallFolder, ExpandMacros("<home>") + kFolderName + "/");
    EXPECT_EQ(session.GroupName, c.Group.value_or(kGroupName));
    EXPECT_EQ(session.CreateDesktopIcons, c.Desktop);
  }
}

// With nothing asked for, the Typical values are what the engine takes when it loads the script
// and what the Components page leaves when it is not touched.
TEST(Choices, NothingAskedForIsTheTypicalChoice) {
  RegisterInstallClasses();
  InitMacroProviders();
  TXOwn<TXInstall> script = MakeChoicesScript();
  for (int32_t language : {9, 7, 1050}) {
    SCOPED_TRACE(language);
    TXInstallSession typical;
    typical.LanguageID = language;
    ApplyDefaultChoices(*script, typical, nullptr);
    TXInstallSession asked;
    asked.LanguageID = language;
    ASSERT_TRUE(ApplyChoices(*script, {}, asked));
    EXPECT_EQ(typical.SelectedComponents, asked.SelectedComponents);
    EXPECT_EQ(typical.InstallFolder, asked.InstallFolder);
    EXPECT_EQ(typical.GroupName, asked.GroupName);
    EXPECT_EQ(typical.CreateDesktopIcons, asked.CreateDesktopIcons);
    EXPECT_EQ(TXComponentChoice::Offer(*script, language).Indexes(), typical.SelectedComponents);
  }
}

// The offer as the Components page shows it: applications with their localized extension and
// the required mark, components of the language shown, required ones fixed, a component of no
// application selected by its language, one without an Idx always selected.
TEST(Choices, TheOfferFollowsTheScriptAndTheLanguage) {
  RegisterInstallClasses();
  TXOwn<TXInstall> s = New<TXInstall>();
  TXUIAppItem* calendar = s->AppItems->Add();
  calendar->Title = "Calendar";
  calendar->AppIdx = 1;
  calendar->optRequired = true;
  TXStringItem* de = calendar->TitleExtension->Add();
  de->SetLgID(7);
  de->s = "(Deutsch)";
  TXUIAppItem* sync = s->AppItems->Add();
  sync->Title = "Sync";
  sync->AppIdx = 5;
  struct Spec {
    const char* Title;
    uint8_t AppIdx, Idx;
    uint32_t LgID;
    bool Required;
  };
  for (const Spec& spec : {Spec{"Core", 1, 2, 0, true}, Spec{"Feiertage", 1, 3, 7, false},
                           Spec{"Phone", 5, 6, 0, false}, Spec{"Orphan", 9, 7, 0, false},
                           Spec{"Orphan hr", 9, 8, 1050, false}, Spec{"No number", 5, 0, 0, false}}) {
    auto* c = CreateInstance<TXUIComponentItem>();
    c->Title = spec.Title;
    c->AppIdx = spec.AppIdx;
    c->Idx = spec.Idx;
    c->Required = spec.Required;
    c->SetLgID(spec.LgID);
    s->Items->Add(c);
  }
  s->Categorize();

  TXComponentChoice choice = TXComponentChoice::Offer(*s, 7);
  ASSERT_EQ(choice.Apps.size(), 2u);
  EXPECT_EQ(choice.Apps[0].Caption, "Calendar (Deutsch) (" + LgWord(choiceword::Required) + ")");
  EXPECT_EQ(choice.Apps[1].Caption, "Sync");
  ASSERT_EQ(choice.Apps[0].Components.size(), 2u);
  EXPECT_TRUE(choice.Apps[0].Components[0].Required);
  EXPECT_TRUE(choice.Apps[0].Components[1].Shown);
  EXPECT_TRUE(choice.Apps[1].Components[1].Required) << "a component without Idx is always in";
  EXPECT_TRUE(choice.HasChoice());
  EXPECT_EQ(Numbers(choice.Indexes()), (std::set<int>{0, 1, 2, 3, 5, 6, 7}));

  // The user unchecks what may be unchecked: required entries stay.
  for (TXOfferedApp& app : choice.Apps) {
    app.Checked = false;
    for (TXOfferedComponent& c : app.Components) c.Checked = false;
  }
  EXPECT_EQ(Numbers(choice.Indexes()), (std::set<int>{0, 1, 2, 7}));
  EXPECT_EQ(choice.Titles(), (std::vector<std::string>{"Calendar", "Core"}));

  // In English the German holidays are not shown, but may be asked for by number.
  TXComponentChoice english = TXComponentChoice::Offer(*s, 9);
  EXPECT_FALSE(english.Apps[0].Components[1].Shown);
  EXPECT_EQ(Numbers(english.Indexes()), (std::set<int>{0, 1, 2, 5, 6, 7}));
  EXPECT_TRUE(english.Select(3));
  EXPECT_TRUE(english.Select(8)) << "a component of no application";
  EXPECT_FALSE(english.Select(4));
  EXPECT_EQ(Numbers(english.Indexes()), (std::set<int>{0, 1, 2, 3, 5, 6, 7, 8}));
  EXPECT_EQ(english.KnownNumbers(),
            "1 Calendar, 2 Core, 3 Feiertage, 5 Sync, 6 Phone, 7 Orphan, 8 Orphan hr");

  // Unchecked, an optional application is selected again with any of its numbers.
  english.Apps[1].Checked = false;
  EXPECT_FALSE(english.Indexes().test(6));
  EXPECT_TRUE(english.Select(6));
  EXPECT_TRUE(english.Indexes().test(5) && english.Indexes().test(6));
}

TEST(Choices, TheStartSummaryListsTheChoices) {
  RegisterInstallClasses();
  TXOwn<TXInstall> script = MakeChoicesScript();
  TXInstallSession session;
  session.InstallFolder = "/home/u/Tervik/";
  session.GroupName = "Kalender";
  session.CreateDesktopIcons = true;
  const auto lines = StartSummary(script.get(), session, {"A", "B"}, "Title");
  std::vector<std::string> shown;
  for (const TXSummaryLine& l : lines) shown.push_back((l.Bullet ? "* " : "") + l.Text);
  const std::string folder = LgWord(choiceword::DestinationFolder);
  const std::string group = LgWord(choiceword::StartMenuFolder);
  const std::string components = LgWord(choiceword::SelectedComponents);
  const std::string desktop = LgWord(choiceword::DesktopShortcut);
  EXPECT_EQ(shown, (std::vector<std::string>{folder + ":", "/home/u/Tervik/", " ", group + ":",
                                             "Kalender", " ", components + ":", "* A", "* B", " ",
                                             desktop}));
  EXPECT_EQ(SummaryOneLine(lines), folder + ": /home/u/Tervik/; " + group + ": Kalender; " +
                                       components + ": A, B; " + desktop);

  // No folder, no group, no titles, no shortcut offered: the application's title alone.
  script->optShowCreateDesktopShortcut = false;
  const auto bare = StartSummary(script.get(), TXInstallSession{}, {}, "Title");
  ASSERT_EQ(bare.size(), 3u);
  EXPECT_EQ(bare[1].Text, "Title");
  EXPECT_TRUE(bare[1].Bullet);
}

// The desktop shortcut is offered (the Icons page's box, the Typical value, the summary's line)
// only when the script shows the choice and has a shortcut to make on the desktop.
TEST(Choices, TheDesktopShortcutIsOfferedOnlyWhenTheScriptMakesOne) {
  struct Case {
    const char* name;
    bool show;
    bool desktopItem;
    bool offered;
  };
  for (const Case& c : {Case{"shown, with a desktop shortcut", true, true, true},
                        Case{"shown, with only a menu shortcut", true, false, false},
                        Case{"not shown, with a desktop shortcut", false, true, false}}) {
    SCOPED_TRACE(c.name);
    TXOwn<TXInstall> script = MakeChoicesScript();
    script->optShowCreateDesktopShortcut = c.show;
    if (!c.desktopItem) {
      for (int i = script->Items->Count() - 1; i >= 0; --i)
        if (auto* icon = dynamic_cast<TXUIIconItem*>(script->Items->Items(i)))
          icon->IsDesktop = false;  // a shortcut of the menu instead
    }
    EXPECT_EQ(OffersDesktopShortcut(*script), c.offered);
    EXPECT_EQ(DefaultDesktopIcons(*script), c.offered);
    TXInstallSession session;
    session.CreateDesktopIcons = true;  // asked for on the command line, say
    const auto lines = StartSummary(script.get(), session, {"A"}, "Title");
    const bool said =
        std::any_of(lines.begin(), lines.end(), [](const TXSummaryLine& line) {
          return line.Text == LgWord(choiceword::DesktopShortcut);
        });
    EXPECT_EQ(said, c.offered);
  }
}

// The engine takes the Typical values when it loads a script, and applies a command line's
// choices only when asked, refusing unknown numbers without changing the session.
TEST(Choices, TheEngineAppliesTheRequestedChoices) {
  wizardtest::TWizardRig rig(false);
  InitMacroProviders();
  InstallSession().LanguageID = 9;
  TXOwn<TXInstall> script = MakeChoicesScript();
  ASSERT_TRUE(rig.engine->LoadInstall(wizardtest::Package(*script).get()));
  EXPECT_EQ(Numbers(InstallSession().SelectedComponents), (std::set<int>{0, 1, 4}));
  EXPECT_TRUE(InstallSession().CreateDesktopIcons);
  EXPECT_TRUE(rig.engine->ApplyRequestedChoices(nullptr)) << "nothing asked: nothing to do";
  EXPECT_EQ(rig.engine->SelectedItems->Count(), 0);

  rig.engine->RequestedChoices = TXChoiceRequest{{9}, {}, {}, {}, false};
  std::string error;
  EXPECT_FALSE(rig.engine->ApplyRequestedChoices(&error));
  EXPECT_NE(error.find("no component 9"), std::string::npos) << error;
  EXPECT_EQ(Numbers(InstallSession().SelectedComponents), (std::set<int>{0, 1, 4}));

  rig.engine->RequestedChoices = TXChoiceRequest{{2}, {}, "G", false, false};
  ASSERT_TRUE(rig.engine->ApplyRequestedChoices(&error)) << error;
  EXPECT_EQ(Numbers(InstallSession().SelectedComponents), (std::set<int>{0, 1, 2, 4}));
  EXPECT_EQ(rig.engine->SelectedItems->Lines(),
            (std::vector<std::string>{kAppTitle, "German holidays", "Moon phases"}));
  EXPECT_EQ(InstallSession().GroupName, "G");
  EXPECT_FALSE(InstallSession().CreateDesktopIcons);
}

}  // namespace
