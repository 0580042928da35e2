// The install script model: which items run, text lookup, the views by section, copies,
// comparison and the application entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "framework/errors.h"
#include "install/items.h"
#include "install/script.h"
#include "install/script_samples.h"
#include "install/session.h"

namespace {

using namespace scriptsamples;

// Every test starts and ends with a fresh session record.
class ScriptTest : public ::testing::Test {
 protected:
  // The session is reset on both sides because IsActive, FindText, Categorize and macro expansion
  // all read the global InstallSession. A value left over by one test would change the result of
  // the next.
  void SetUp() override { InstallSession() = TXInstallSession{}; }
  void TearDown() override { InstallSession() = TXInstallSession{}; }
};

// Copies a list's entries into a vector of pointers, so a whole view can be compared in order with
// one EXPECT_EQ.
std::vector<TObject*> Entries(const TXObjectList& list) {
  return std::vector<TObject*>(list.begin(), list.end());
}

// ---------------------------------------------------------------------------------------------
// IsActive

struct ActiveCase {
  const char* what;
  TXUIConditions condition;
  // An item LgID of 0 is expected to run under any session language, as the "language 0 under 7"
  // case shows.
  uint32_t lgID = 0;
  // The item's component. It counts as selected only when its bit is set in SelectedComponents;
  // even component 0 fails with selected {3}.
  uint8_t component = 0;
  // The condition flags the session reports, such as a reinstall or an existing old installation.
  TXUIConditions state{};
  int32_t languageID = 9;
  // Bits set in SelectedComponents. The default {0} makes component 0, the default item component,
  // count as selected.
  std::vector<int> selected = {0};
  bool active;
};

// Each case builds a fresh session state and item, then checks IsActive. The cases expect the
// condition members to be read in pairs: reinstall, old, card mode and user scope. Every pair
// present must hold, cdAlways lets the item run regardless, and an empty set never runs.
TEST_F(ScriptTest, IsActiveFollowsConditionLanguageAndComponent) {
  const TXUIConditions reinstall{cdReinstall};
  const ActiveCase cases[] = {
      {.what = "empty condition never runs", .condition = {}, .active = false},
      {.what = "empty condition, whatever the state",
       .condition = {},
       .state = {cdReinstall, cdOld},
       .active = false},
      {.what = "cdAlways runs", .condition = {cdAlways}, .active = true},
      {.what = "cdAlways overrides cdNotReinstall in a reinstall",
       .condition = {cdAlways, cdNotReinstall},
       .state = reinstall,
       .active = true},
      {.what = "cdNotReinstall alone in a reinstall",
       .condition = {cdNotReinstall},
       .state = reinstall,
       .active = false},
      {.what = "both reinstall members: runs in a reinstall",
       .condition = {cdReinstall, cdNotReinstall},
       .state = reinstall,
       .active = true},
      {.what = "both reinstall members: not outside one",
       .condition = {cdReinstall, cdNotReinstall},
       .active = false},
      {.what = "language 1050 under 1050",
       .condition = {cdAlways},
       .lgID = 1050,
       .languageID = 1050,
       .active = true},
      {.what = "language 1050 under 9",
       .condition = {cdAlways},
       .lgID = 1050,
       .languageID = 9,
       .active = false},
      {.what = "language 0 under 7",
       .condition = {cdAlways},
       .lgID = 0,
       .languageID = 7,
       .active = true},
      {.what = "component 5 not selected",
       .condition = {cdAlways},
       .component = 5,
       .active = false},
      {.what = "component 5 selected",
       .condition = {cdAlways},
       .component = 5,
       .selected = {0, 5},
       .active = true},
      {.what = "component 0 not selected",
       .condition = {cdAlways},
       .selected = {3},
       .active = false},
      {.what = "the reserved ordinal alone", .condition = {cdReserved1}, .active = false},
      {.what = "the reserved ordinal beside cdNotOld has no effect",
       .condition = {cdReserved1, cdNotOld},
       .active = true},
      {.what = "cdOld without an old installation", .condition = {cdOld}, .active = false},
      {.what = "cdOld with one", .condition = {cdOld}, .state = {cdOld}, .active = true},
      {.what = "cdNotOld without one", .condition = {cdNotOld}, .active = true},
      {.what = "cdNotOld with one", .condition = {cdNotOld}, .state = {cdOld}, .active = false},
      {.what = "cdCardMode is never set here", .condition = {cdCardMode}, .active = false},
      {.what = "cdNotCardMode holds", .condition = {cdNotCardMode}, .active = true},
      {.what = "cdAllUsers is never set here", .condition = {cdAllUsers}, .active = false},
      {.what = "cdSingleUser holds", .condition = {cdSingleUser}, .active = true},
      {.what = "cdCardMode when the embedding application set it",
       .condition = {cdCardMode},
       .state = {cdCardMode},
       .active = true},
      {.what = "cdSingleUser when all-users is set",
       .condition = {cdSingleUser},
       .state = {cdAllUsers},
       .active = false},
      {.what = "both members of the last pair: the first decides",
       .condition = {cdAllUsers, cdSingleUser},
       .active = false},
      // A failed pair ends the test: the later cdOld (which would hold) is not looked at.
      {.what = "a failed first pair is not undone by a later one",
       .condition = {cdNotReinstall, cdOld},
       .state = {cdReinstall, cdOld},
       .active = false},
      {.what = "every pair must hold",
       .condition = {cdReinstall, cdNotOld},
       .state = {cdReinstall, cdOld},
       .active = false},
      {.what = "all four pairs hold",
       .condition = {cdReinstall, cdOld, cdNotCardMode, cdSingleUser},
       .state = {cdReinstall, cdOld},
       .active = true},
  };
  for (const ActiveCase& c : cases) {
    TXInstallSession& session = InstallSession();
    session.LanguageID = c.languageID;
    session.ConditionState = c.state;
    // Cleared first so bits set by the previous case do not carry over.
    session.SelectedComponents.reset();
    for (int n : c.selected) session.SelectedComponents.set(static_cast<size_t>(n));
    // A new item for each case, so no field set by an earlier case leaks in.
    TXOwn<TXUICustomItem> item = New<TXUICustomItem>();
    item->Condition = c.condition;
    item->SetLgID(c.lgID);
    item->Component = c.component;
    EXPECT_EQ(IsActive(item.get()), c.active) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Categorize and FindText

TEST_F(ScriptTest, FindTextTakesTheFirstFittingTextOfTheName) {
  // 1050 is the language FindText uses when asked for language 0, as the second case checks.
  InstallSession().LanguageID = 1050;
  TXOwn<TXInstall> script = New<TXInstall>();
  AddText(*script, "License", 7, "de-1");
  AddText(*script, "License", 7, "de-2");
  AddText(*script, "License", 1050, "hr");
  AddText(*script, "Readme", 0, "every language");
  AddText(*script, "readme", 9, "lower case name");
  // FindText reads the TextItems view, so Categorize must run after all texts are added.
  script->Categorize();

  struct Case {
    uint32_t lgID;
    const char* name;
    const char* text;
  } cases[] = {
      {7, "License", "de-1"},  // two fit: the earlier in script order
      {0, "License", "hr"},    // language 0: the current LanguageID
      {1050, "License", "hr"},
      {9, "License", ""},  // no text of that language
      {9, "Readme", "every language"},
      {1050, "Readme", "every language"},
      {0, "Readme", "every language"},
      {9, "readme", "lower case name"},  // names compare case-sensitively
      {7, "readme", ""},
      {9, "README", ""},
      {9, "Missing", ""},
  };
  // An expected "" means no text fits. FindText answers an empty string rather than failing.
  for (const Case& c : cases)
    EXPECT_EQ(script->FindText(c.lgID, c.name), c.text) << c.lgID << " " << c.name;
}

// Categorize sorts by the Section field, not by class. FindText reads only text items within
// TextItems. So a text item with another section is never found, and a non-text item in TextItems
// yields no text.
TEST_F(ScriptTest, FindTextReadsOnlyTextItemsOfTheTextView) {
  TXOwn<TXInstall> script = New<TXInstall>();
  // A component item labelled as a text lands in TextItems but carries no text.
  auto* odd = AddItem<TXUIComponentItem>(*script);
  odd->Section = isText;
  // A text item labelled with another section is not among the texts.
  TXUITextItem* hidden = AddText(*script, "Name", 0, "hidden");
  hidden->Section = isFolder;
  script->Categorize();
  EXPECT_EQ(Entries(*script->TextItems), std::vector<TObject*>{odd});
  EXPECT_EQ(script->FindText(9, "Name"), "");
  EXPECT_EQ(script->FindText(9, ""), "");
}

struct LocalizedCase {
  const char* what;
  // The language asked for.
  uint32_t lgID;
  // A further language tried after the asked language and its fallback, but before the neutral
  // entry 0 and English 9.
  uint32_t own;
  std::vector<std::pair<uint32_t, std::string>> entries;
  const char* expected;  // nullptr: none fits
};

// The cases expect this order: the exact LgID first, then the entry the case names as the language
// without its sublanguage (26 when 1050 is asked), then own, then 0, then 9. When none fits, the
// answer is nullptr.
TEST(FindLocalizedString, FallsBackThroughTheLanguageChain) {
  const LocalizedCase cases[] = {
      {"exact wins over its language", 1031, 0, {{7, "de"}, {1031, "de-DE"}}, "de-DE"},
      {"the language without its sublanguage", 1050, 0, {{9, "en"}, {26, "hr"}}, "hr"},
      {"the own language before the neutral", 1050, 7, {{9, "en"}, {0, "neutral"}, {7, "de"}}, "de"},
      {"the neutral before English", 7, 0, {{9, "en"}, {0, "neutral"}}, "neutral"},
      {"English last", 1050, 0, {{7, "de"}, {9, "en"}}, "en"},
      {"English as the own language", 1050, 9, {{7, "de"}, {9, "en"}}, "en"},
      {"nothing fits", 7, 9, {{1050, "hr"}}, nullptr},
  };
  for (const LocalizedCase& c : cases) {
    SCOPED_TRACE(c.what);
    TXOwn<TXStringCollection> texts = New<TXStringCollection>();
    for (const auto& [lgID, text] : c.entries) {
      TXStringItem* entry = texts->Add();
      entry->SetLgID(lgID);
      entry->s = text;
    }
    // The answer points into texts, which lives until the end of this iteration.
    const TXStringItem* found = FindLocalizedString(*texts, c.lgID, c.own);
    if (!c.expected) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->s, c.expected);
    }
  }
}

// With a name given, only entries whose Name matches take part. Asking 1031 for Comments finds the
// LgID 7 entry. Asking 1050 falls through to the English one. An unknown name gives nullptr, even
// though a 7 entry exists under another name.
TEST(FindLocalizedString, NameNarrowsTheEntries) {
  TXOwn<TXStringCollection> texts = New<TXStringCollection>();
  for (auto [name, lgID, text] : {std::tuple{"Publisher", 7u, "Verlag"},
                                  std::tuple{"Comments", 9u, "English comment"},
                                  std::tuple{"Comments", 7u, "Kommentar"}}) {
    TXStringItem* entry = texts->Add();
    entry->Name = name;
    entry->SetLgID(lgID);
    entry->s = text;
  }
  const std::string comments = "Comments", contact = "Contact";
  // Asserted first so that the ->s on the next line is never applied to nullptr.
  ASSERT_NE(FindLocalizedString(*texts, 1031, 0, &comments), nullptr);
  EXPECT_EQ(FindLocalizedString(*texts, 1031, 0, &comments)->s, "Kommentar");
  EXPECT_EQ(FindLocalizedString(*texts, 1050, 0, &comments)->s, "English comment");
  EXPECT_EQ(FindLocalizedString(*texts, 7, 0, &contact), nullptr);
}

// Items are added interleaved across sections, and the view each should land in is recorded.
// Categorize is expected to keep script order inside each view and to route texts, components,
// searches and upgrades to their own views. Every other section, isNone and text file items
// included, goes to ActionItems.
TEST_F(ScriptTest, CategorizeFilesEveryItemIntoOneViewAndFillsTextFiles) {
  InstallSession().LanguageID = 7;
  TXOwn<TXInstall> script = New<TXInstall>();
  std::vector<TObject*> search, upgrade, text, component, action;
  // Adds a custom item with the given section and records it as expected in that view.
  auto add = [&](TXUISection section, std::vector<TObject*>& view) {
    auto* item = AddItem<TXUICustomItem>(*script);
    item->Section = section;
    view.push_back(item);
  };
  add(isFolder, action);
  text.push_back(AddText(*script, "Eula", 9, "English terms"));
  add(isSearch, search);
  component.push_back(AddItem<TXUIComponentItem>(*script));
  add(isUpgrade, upgrade);
  text.push_back(AddText(*script, "Eula", 7, "German terms"));
  for (TXUISection s : {isNone, isFile, isGroup, isIcon, isIni, isReg, isRegFile, isStart, isTemp})
    add(s, action);
  add(isSearch, search);
  auto* english = AddItem<TXUITextFileItem>(*script);
  english->TextName = "Eula";
  english->SetLgID(9);
  auto* current = AddItem<TXUITextFileItem>(*script);  // LgID 0: the current language's text
  current->TextName = "Eula";
  auto* missing = AddItem<TXUITextFileItem>(*script);
  missing->TextName = "Nothing";
  missing->Contents = "stale";
  // The three text file items come last in the script, so they also end ActionItems, in this
  // order.
  action.insert(action.end(), {english, current, missing});

  for (int round = 0; round < 2; ++round) {  // a second run starts from empty views
    script->Categorize();
    EXPECT_EQ(Entries(*script->SearchItems), search);
    EXPECT_EQ(Entries(*script->UpgradeItems), upgrade);
    EXPECT_EQ(Entries(*script->TextItems), text);
    EXPECT_EQ(Entries(*script->ComponentItems), component);
    EXPECT_EQ(Entries(*script->ActionItems), action);
  }
  // Contents is filled from the text with the same TextName and language. LgID 0 takes session
  // language 7 and so gets "German terms". A name with no text leaves Contents empty, replacing
  // "stale".
  EXPECT_EQ(english->Contents, "English terms");
  EXPECT_EQ(current->Contents, "German terms");
  EXPECT_EQ(missing->Contents, "");

  // The views do not own: emptying Items and categorizing again leaves them empty, and the
  // sanitizer run proves that nothing is freed twice.
  script->Items->ClearItems();
  script->Categorize();
  for (TXUIObjectList* view :
       {script->SearchItems.get(), script->UpgradeItems.get(), script->TextItems.get(),
        script->ComponentItems.get(), script->ActionItems.get()})
    EXPECT_EQ(view->Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Lists and applications

TEST_F(ScriptTest, ReverseItemsReversesAndKeepsTheObjects) {
  // Sizes 0, 1, 2 and 5 cover an empty list, a single item, and even and odd counts.
  for (int n : {0, 1, 2, 5}) {
    for (bool owns : {true, false}) {
      TXOwn<TXUIObjectList> list = New<TXUIObjectList>(owns);
      std::vector<TXOwn<TXUICustomItem>> keep;  // the objects of the non-owning list
      std::vector<TObject*> expected;
      for (int i = 0; i < n; ++i) {
        TXUICustomItem* item = CreateInstance<TXUICustomItem>();
        item->LogIdx = static_cast<uint8_t>(i);
        list->Add(item);
        // When the list does not own its items, keep frees them, so each object is freed exactly
        // once in both modes.
        if (!owns) keep.emplace_back(item);
        // Inserting at the front builds the reversed order. For items a, b, c added in turn,
        // expected is c, b, a.
        expected.insert(expected.begin(), item);
      }
      list->ReverseItems();
      EXPECT_EQ(Entries(*list), expected) << n << " items, owning " << owns;
      // Reversing must leave the ownership flag as it was.
      EXPECT_EQ(list->OwnsObjects(), owns);
    }
  }
}

// On a typed list, Items(i) answers nullptr for an entry of another class (a TStringList here). An
// index past the end throws EArgumentOutOfRange instead.
TEST_F(ScriptTest, TypedListAccessAnswersNullForForeignEntries) {
  TXOwn<TXUIObjectList> list = New<TXUIObjectList>();
  TXUITextItem* text = CreateInstance<TXUITextItem>();
  list->Add(text);
  list->Add(CreateInstance<TStringList>());
  EXPECT_EQ(list->Items(0), text);
  EXPECT_EQ(list->Items(1), nullptr);
  EXPECT_THROW(list->Items(2), EArgumentOutOfRange);

  TXOwn<TXUndoList> logs = New<TXUndoList>();
  TXUndo* log = CreateInstance<TXUndo>();
  logs->Add(log);
  // Created without an argument, the undo list owns its entries.
  EXPECT_TRUE(logs->OwnsObjects());
  EXPECT_EQ(logs->Items(0), log);
}

// GetPrimaryApp answers the first entry and adds one only when the collection is empty. The added
// entry has LaunchOperation "open" and an empty Title. Calling it again must not add a second
// entry.
TEST_F(ScriptTest, GetPrimaryAppAddsOneEntryOnlyWhenThereIsNone) {
  TXOwn<TXUIAppCollection> apps = New<TXUIAppCollection>();
  TXUIAppItem* primary = GetPrimaryApp(apps.get());
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(apps->Count(), 1);
  EXPECT_EQ(primary->LaunchOperation, "open");
  EXPECT_EQ(primary->Title, "");
  EXPECT_EQ(GetPrimaryApp(apps.get()), primary);
  EXPECT_EQ(apps->Count(), 1);

  // With two entries already present, the first is answered and nothing is added. A null
  // collection gives nullptr.
  apps->Clear();
  TXUIAppItem* first = apps->Add();
  apps->Add();
  EXPECT_EQ(GetPrimaryApp(apps.get()), first);
  EXPECT_EQ(apps->Count(), 2);
  EXPECT_EQ(GetPrimaryApp(nullptr), nullptr);
}

// Every string field starts as the same macro text. Afterwards only the path-like fields and the
// CleanFolders lines may carry the session's InstallFolder; the rest must still read raw.
TEST_F(ScriptTest, ExpandAppMacrosExpandsThePathFieldsOnly) {
  InstallSession().InstallFolder = "/opt/Tervik/";
  TXOwn<TXUIAppItem> app = New<TXUIAppItem>();
  const std::string raw = "<install>x";
  for (std::string* s : {&app->Title, &app->LogTitle, &app->Icon, &app->Version, &app->Mutex,
                         &app->MutexTitle, &app->WndTitle, &app->Folder, &app->LaunchOperation,
                         &app->Launch, &app->LaunchParams, &app->UIExe, &app->UILog})
    *s = raw;
  // Mutex holds two lines. Both are expected to be expanded, so the macro is replaced at each
  // occurrence and not only at the start.
  app->Mutex = "<install>one\r\n<install>two";
  app->CleanFolders->Add("<install>cache");
  app->CleanFolders->Add("<install>logs");
  app->ExpandAppMacros();

  const std::string done = "/opt/Tervik/x";
  EXPECT_EQ(app->Mutex, "/opt/Tervik/one\r\n/opt/Tervik/two");
  EXPECT_EQ(app->Folder, done);
  EXPECT_EQ(app->Launch, done);
  EXPECT_EQ(app->LaunchParams, done);
  EXPECT_EQ(app->UIExe, done);
  EXPECT_EQ(app->UILog, done);
  for (const std::string* s : {&app->Title, &app->LogTitle, &app->Icon, &app->Version,
                               &app->MutexTitle, &app->WndTitle, &app->LaunchOperation})
    EXPECT_EQ(*s, raw);
  EXPECT_EQ(app->CleanFolders->Lines(),
            (std::vector<std::string>{"/opt/Tervik/cache", "/opt/Tervik/logs"}));
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST_F(ScriptTest, AssignFromCopiesTheWholeScriptDeeply) {
  TXOwn<TXInstall> source = SampleScript();
  TXOwn<TXInstall> copy = New<TXInstall>();
  AddText(*copy, "Old", 0, "replaced");  // what the target held goes
  copy->AppItems->Add()->Title = "Old";
  // The target already holds a text item and an application. After Assign they must be gone, which
  // the equal counts in ExpectSameItems and ExpectSameApps confirm.
  copy->Assign(source.get());

  // The named properties are compared through their property info, so a property that Assign skips
  // shows up by name in the failure message.
  for (const char* name :
       {"optAdminRequired", "optSilent", "optRestart", "Title", "UpdateTitle", "DefaultFolderName",
        "DefaultGroupName", "DefaultFolderExt", "UIExt", "optShowApps", "optAppUpdate",
        "optAppAddOn", "optShowCreateDesktopShortcut"}) {
    const TXPropInfo& p = GetPropInfo(source.get(), name);
    EXPECT_EQ(p.Get(copy.get()), p.Get(source.get())) << name;
  }
  EXPECT_EQ(copy->LgIDs->Lines(), source->LgIDs->Lines());
  EXPECT_EQ(copy->Design->TopColor1, 0x00FF8000);
  EXPECT_EQ(copy->Design->ShadowColor, source->Design->ShadowColor);
  // TopImage must be a new object holding the same four bytes, not the source's pointer.
  EXPECT_NE(copy->Design->TopImage.get(), source->Design->TopImage.get());
  EXPECT_EQ(copy->Design->TopImage->DataStream->ToString(), std::string("\x89PNG", 4));
  ExpectSameApps(*source->AppItems, *copy->AppItems);
  ExpectSameItems(*source->Items, *copy->Items);

  // The copy is categorized and its text file item filled from its own texts.
  EXPECT_EQ(copy->TextItems->Count(), 1);
  // SampleScript's four items split into one text, one component, and two actions: the text file
  // item and the isTemp custom item.
  EXPECT_EQ(copy->ComponentItems->Count(), 1);
  EXPECT_EQ(copy->ActionItems->Count(), 2);
  // Items(2) is the text file item and the first action. Its Contents "terms" comes from the
  // copy's own "Eula" text with LgID 9.
  EXPECT_EQ(copy->ActionItems->Items(0), copy->Items->Items(2));
  EXPECT_EQ(static_cast<TXUITextFileItem*>(copy->Items->Items(2))->Contents, "terms");

  // Nothing is shared: changing the source leaves the copy as it was.
  static_cast<TXUITextItem*>(source->Items->Items(0))->Text = "changed";
  source->AppItems->Items(0)->CleanFolders->Add("more");
  source->AppItems->Items(0)->UIInfo->Items(0)->s = "changed";
  // Clearing the source's items must leave the copy's items alive and unchanged, which shows the
  // items were copied and not shared.
  source->Items->Clear();
  EXPECT_EQ(static_cast<TXUITextItem*>(copy->Items->Items(0))->Text, "terms");
  EXPECT_EQ(copy->AppItems->Items(0)->CleanFolders->Count(), 1);
  EXPECT_EQ(copy->AppItems->Items(0)->UIInfo->Items(0)->s, "Tervik");
}

// A script assigned to an undo log passes on what the two share: the options, the LgID, the
// Design, the applications and the items.
TEST_F(ScriptTest, AnUndoLogTakesTheContainerPartOfAScript) {
  TXOwn<TXInstall> source = SampleScript();
  source->SetLgID(1050);
  TXOwn<TXUndo> log = New<TXUndo>();
  log->Assign(source.get());
  EXPECT_TRUE(log->optAdminRequired);
  EXPECT_TRUE(log->optRestart);
  EXPECT_EQ(log->GetLgID(), 1050u);
  EXPECT_EQ(log->Design->TopColor1, source->Design->TopColor1);
  ExpectSameApps(*source->AppItems, *log->AppItems);
  ExpectSameItems(*source->Items, *log->Items);

  // And back: the script part of the target keeps its own values.
  TXOwn<TXInstall> script = New<TXInstall>();
  script->Title = "kept";
  // Assigning the log back copies only the shared part, so Title keeps its value. The target is
  // categorized afterwards.
  script->Assign(log.get());
  EXPECT_EQ(script->Title, "kept");
  EXPECT_EQ(script->Items->Count(), source->Items->Count());
  EXPECT_EQ(script->TextItems->Count(), 1);  // categorized after the copy
}

// Clear sets the options back to false except optShowCreateDesktopShortcut, which defaults to
// true. It also empties the strings, LgIDs, Design image, applications, items and views.
TEST_F(ScriptTest, ClearRestoresTheDefaults) {
  TXOwn<TXInstall> script = SampleScript();
  script->Clear();
  EXPECT_FALSE(script->optAdminRequired || script->optRestart || script->optAppAddOn);
  EXPECT_TRUE(script->optShowCreateDesktopShortcut);
  EXPECT_EQ(script->Title, "");
  EXPECT_EQ(script->DefaultFolderName, "");
  EXPECT_EQ(script->LgIDs->Count(), 0);
  EXPECT_EQ(script->Design->TopColor1, 0);
  EXPECT_TRUE(script->Design->TopImage->IsEmpty());
  EXPECT_EQ(script->AppItems->Count(), 0);
  EXPECT_EQ(script->Items->Count(), 0);
  EXPECT_EQ(script->TextItems->Count(), 0);
  EXPECT_EQ(script->ActionItems->Count(), 0);

  // Clearing an application entry restores LaunchOperation "open", the same default GetPrimaryApp
  // gives a new entry.
  TXOwn<TXUIAppItem> app = New<TXUIAppItem>();
  app->Title = "x";
  app->LaunchOperation = "edit";
  app->CleanFolders->Add("y");
  app->UIInfo->Add();
  app->Clear();
  EXPECT_EQ(app->Title, "");
  EXPECT_EQ(app->LaunchOperation, "open");
  EXPECT_EQ(app->CleanFolders->Count(), 0);
  EXPECT_EQ(app->UIInfo->Count(), 0);
}

// ---------------------------------------------------------------------------------------------
// Comparison

TEST_F(ScriptTest, ItemsEqualComparesTheStoredSimpleProperties) {
  // A text file item with several non-default fields. Each case changes one field on the second
  // copy only.
  auto sample = [] {
    TXOwn<TXUITextFileItem> item = New<TXUITextFileItem>();
    item->FileName = "<install>a.txt";
    item->TextName = "A";
    item->SetLgID(9);
    item->Condition = {cdReinstall};
    return item;
  };
  struct Case {
    const char* what;
    std::function<void(TXUITextFileItem&)> change;
    bool equal;
  } cases[] = {
      {"no change", [](TXUITextFileItem&) {}, true},
      {"LgID", [](TXUITextFileItem& i) { i.SetLgID(7); }, false},
      {"LogIdx", [](TXUITextFileItem& i) { i.LogIdx = 1; }, false},
      {"ErrorOptions", [](TXUITextFileItem& i) { i.ErrorOptions = eoShow; }, false},
      {"Section", [](TXUITextFileItem& i) { i.Section = isTemp; }, false},
      {"Component", [](TXUITextFileItem& i) { i.Component = 2; }, false},
      {"IsUndo", [](TXUITextFileItem& i) { i.IsUndo = true; }, false},
      {"SaveUndo", [](TXUITextFileItem& i) { i.SaveUndo = true; }, false},
      {"Condition", [](TXUITextFileItem& i) { i.Condition.Include(cdOld); }, false},
      {"UpgFromVer", [](TXUITextFileItem& i) { i.UpgFromVer = "1"; }, false},
      {"UpgToVer", [](TXUITextFileItem& i) { i.UpgToVer = "2"; }, false},
      {"FileName", [](TXUITextFileItem& i) { i.FileName = "<install>b.txt"; }, false},
      {"TextName", [](TXUITextFileItem& i) { i.TextName = "a"; }, false},
      {"Options", [](TXUITextFileItem& i) { i.Options = optfRename; }, false},
      // Not stored: the name and the contents that Categorize fills.
      {"Name", [](TXUITextFileItem& i) { i.Name = "other"; }, true},
      {"Contents", [](TXUITextFileItem& i) { i.Contents = "text"; }, true},
  };
  // Both argument orders are checked, so ItemsEqual must give the same answer either way.
  for (const Case& c : cases) {
    TXOwn<TXUITextFileItem> a = sample(), b = sample();
    c.change(*b);
    EXPECT_EQ(ItemsEqual(a.get(), b.get()), c.equal) << c.what;
    EXPECT_EQ(ItemsEqual(b.get(), a.get()), c.equal) << c.what << " (swapped)";
  }
}

// ItemsEqual compares classes first: default items of a base class and its derived class differ.
// An item equals itself, and nullptr never equals an item.
TEST_F(ScriptTest, ItemsOfDifferentClassesAreNeverEqual) {
  // The same base values, but one is a kind of the other.
  TXOwn<TXUICustomFileItem> base = New<TXUICustomFileItem>();
  TXOwn<TXUITextFileItem> derived = New<TXUITextFileItem>();
  EXPECT_FALSE(ItemsEqual(base.get(), derived.get()));
  EXPECT_FALSE(ItemsEqual(derived.get(), base.get()));
  TXOwn<TXUITextItem> text = New<TXUITextItem>();
  TXOwn<TXUIComponentItem> component = New<TXUIComponentItem>();
  component->Section = isText;
  EXPECT_FALSE(ItemsEqual(text.get(), component.get()));
  EXPECT_TRUE(ItemsEqual(text.get(), text.get()));
  EXPECT_FALSE(ItemsEqual(text.get(), nullptr));
}

TEST_F(ScriptTest, AnItemCopyIsEqualToItsSource) {
  TXOwn<TXInstall> script = SampleScript();
  for (TObject* entry : *script->Items) {
    auto* item = static_cast<TXUICustomItem*>(entry);
    // A fresh instance of the same runtime class. Its defaults must differ from SampleScript's
    // values, so the check before Assign fails.
    TXOwn<TXUICustomItem> copy(static_cast<TXUICustomItem*>(item->ClassType().Create()));
    EXPECT_FALSE(ItemsEqual(item, copy.get())) << item->ClassName() << " before the copy";
    copy->Assign(item);
    EXPECT_TRUE(ItemsEqual(item, copy.get())) << item->ClassName();
  }
}

// ---------------------------------------------------------------------------------------------
// The base operations of the items

TEST_F(ScriptTest, BaseExecuteClearsTheErrorRecordAndAnswersTrue) {
  // (The text file kind writes its file: see fileitems_test.cpp.)
  TXOwn<TXUICustomItem> base = New<TXUICustomItem>();
  TXOwn<TXUITextItem> text = New<TXUITextItem>();
  TXOwn<TXUIComponentItem> component = New<TXUIComponentItem>();
  for (TXUICustomItem* item :
       std::vector<TXUICustomItem*>{base.get(), text.get(), component.get()}) {
    // An error record is left in place so the test can see Execute clear it.
    SetError(30, 0, "earlier failure");
    // undo starts empty and must stay empty, because these kinds' Execute produces no undo item.
    TXOwn<TXUICustomItem> undo;
    EXPECT_TRUE(item->Execute(undo)) << item->ClassName();
    EXPECT_EQ(GetErrorCode(), 0) << item->ClassName();
    EXPECT_TRUE(undo == nullptr) << item->ClassName();
  }
}

// A text item's ExpandMacros leaves Text untouched. A text file item expands FileName but not
// TextName. Its display text is the expanded file name, while text and component items display "".
TEST_F(ScriptTest, DisplayTextAndMacroExpansionByKind) {
  InstallSession().InstallFolder = "/opt/Tervik/";
  TXOwn<TXUITextItem> text = New<TXUITextItem>();
  text->Text = "<install>";
  text->TextName = "<install>";
  text->ExpandMacros();
  EXPECT_EQ(text->Text, "<install>");  // texts carry no paths
  EXPECT_EQ(text->GetDisplayText(), "");
  EXPECT_EQ(New<TXUIComponentItem>()->GetDisplayText(), "");

  TXOwn<TXUITextFileItem> file = New<TXUITextFileItem>();
  file->FileName = "<install>eula.txt";
  file->TextName = "<install>";
  file->ExpandMacros();
  EXPECT_EQ(file->FileName, "/opt/Tervik/eula.txt");
  EXPECT_EQ(file->TextName, "<install>");
  EXPECT_EQ(file->GetDisplayText(), "/opt/Tervik/eula.txt");
}

// Each class sets its own Section when created, and Categorize routes on it. A custom item also
// starts with cdAlways and eoIgnore.
TEST_F(ScriptTest, KindsStartWithTheirOwnSection) {
  EXPECT_EQ(New<TXUICustomItem>()->Section, isNone);
  EXPECT_EQ(New<TXUITextItem>()->Section, isText);
  EXPECT_EQ(New<TXUIComponentItem>()->Section, isComponent);
  EXPECT_EQ(New<TXUITextFileItem>()->Section, isFile);
  TXOwn<TXUICustomItem> item = New<TXUICustomItem>();
  EXPECT_EQ(item->Condition, TXUIConditions{cdAlways});
  EXPECT_EQ(item->ErrorOptions, eoIgnore);
}

}  // namespace
