// The application wizard's language services: adding language files, the offered order,
// selecting a language with its fallback and the loading mark, and language controls.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "locale/appwizard.h"
#include "app/languages.h"
#include "locale/lgfixtures.h"
#include "support/sandbox.h"

namespace {

using namespace lgtest;

// A language control as the window's box or menu will be: it records what the wizard does and
// lets a test act as the user.
class TXTestLanguageControl : public TXManagedObject, public IXLanguageControl {
  X_TEMPLATE_CLASS(TXTestLanguageControl, TXManagedObject, "TXTestLanguageControl")
 public:
  // The box flag decides two things: what AlwaysShowsChoice reports, and whether the user's Choose
  // also moves Shown. With false the control acts as a menu, whose Shown changes only when the
  // wizard calls ShowLanguage.
  explicit TXTestLanguageControl(bool box) : box_(box) {}

  std::vector<std::string> Names;  // the entries: the languages' names
  // Holds the language ids at the same positions as Names, so entry i is the pair Names[i] and
  // Ids[i].
  std::vector<uint32_t> Ids;
  int Shown = -2;  // the entry shown as current (-2: never set)
  // Counts the calls to FillLanguages. One test compares this count before and after the loading
  // event to show that no refill happens while a language loads.
  int Fills = 0;
  bool FailShow = false;    // ShowLanguage raises
  bool FireOnShow = false;  // ShowLanguage fires the change handler, as a box does when its
                            // selection is set from code
  int ChangesFired = 0;

  // Replaces both lists from the given headers in their order and clears what is shown. It leaves
  // chosen_ as it was.
  void FillLanguages(const TXLgHeaderList& Languages) override {
    ++Fills;
    Names.clear();
    Ids.clear();
    for (int i = 0; i < Languages.Count(); ++i) {
      Names.push_back(Languages.Items(i)->Name);
      Ids.push_back(Languages.Items(i)->LgID);
    }
    // A value of -1 means the control was filled but shows nothing. Only this line sets it, so a
    // control reading -1 was filled and never shown afterwards.
    Shown = -1;
    Fire();  // a box fires while it is filled; the wizard has detached its handler by then
  }
  // When FailShow is set, this throws before Shown or chosen_ change, so both keep their values
  // from the last fill or show.
  void ShowLanguage(int Index) override {
    if (FailShow) throw std::runtime_error("cannot show");
    Shown = Index;
    chosen_ = Index;
    if (FireOnShow) Fire();
  }
  // Returns -1 until ShowLanguage or Choose sets chosen_, and Choose(-1) can return it to -1.
  int ChosenLanguage() const override { return chosen_; }
  bool AlwaysShowsChoice() const override { return box_; }
  // Stores whatever the wizard passes. After unregistering, the tests expect the stored handler to
  // be empty.
  void SetChangeHandler(TChangeHandler Handler) override { handler_ = std::move(Handler); }

  bool HasHandler() const { return static_cast<bool>(handler_); }
  // The user picks entry Index.
  void Choose(int Index) {
    // A menu does not move Shown here. So when a menu's Shown changes, the wizard called
    // ShowLanguage on it.
    chosen_ = Index;
    if (box_) Shown = Index;
    Fire();
  }

 private:
  // Calls the handler with this control as the sender, so the wizard can read ChosenLanguage from
  // it.
  void Fire() {
    if (!handler_) return;
    ++ChangesFired;
    handler_(this);
  }
  bool box_;
  int chosen_ = -1;
  TChangeHandler handler_;
};

// All three languages share 111 and 510. They differ in name, id, the text of word 2 ("en", "de",
// "hr") and the text of word 0x81004792.
const TLanguage kEn{"English", 9, 111, 510, {{2, "en"}, {0x81004792, "OK"}}};
const TLanguage kDe{"Deutsch", 7, 111, 510, {{2, "de"}, {0x81004792, "OK"}}};
const TLanguage kHr{"Hrvatski", 1050, 111, 510, {{2, "hr"}, {0x81004792, "U redu"}}};

class AppWizardTest : public ::testing::Test {
 protected:
  // The owner receives the stream boxes from AddEmbeddedLanguages. The wizard takes the setup's
  // AppID and AppVer; a file with other values is refused.
  void SetUp() override {
    owner = New<TComponent>();
    wizard = New<TXAppWizard>();
    wizard->AppID = kSetupAppID;
    wizard->AppVer = kSetupAppVer;
  }
  // Listeners and controls are detached while the wizard still exists. The table is then freed,
  // and the default id is restored because one test changes it. The last check fails any test that
  // leaves the loading mark set.
  void TearDown() override {
    for (auto& r : recorders) RemoveLanguageListener(kRecorderProc, r.get());
    for (auto& c : controls) wizard->UnregisterLanguageControl(c.get());
    wizard.reset();
    FreeLanguageTable();
    SetDefaultLanguageID(9);
    EXPECT_FALSE(LanguageNotifySuspended());
  }

  // Adds a language file kept alive by the fixture.
  bool Add(const std::string& file) {
    // The stream is kept in the fixture because a header keeps a pointer to its stream (compare
    // h->Stream in the embedded test). So the stream must outlive the wizard.
    streams.push_back(Stream(file));
    return wizard->AddLanguage(streams.back().get());
  }
  // Returns the names in ShownLanguages order, which is the offered order, not the order the files
  // were added.
  std::vector<std::string> Shown() const {
    std::vector<std::string> names;
    for (int i = 0; i < wizard->ShownLanguages->Count(); ++i)
      names.push_back(wizard->ShownLanguages->Items(i)->Name);
    return names;
  }
  TXRecorder* Listen(const std::string& name) {
    // Each recorder appends its name to log when the language listeners run. Recorders run in the
    // order they were added.
    recorders.push_back(TXOwn<TXRecorder>(CreateInstance<TXRecorder>(&log, name)));
    AddLanguageListener(kRecorderProc, recorders.back().get());
    return recorders.back().get();
  }
  TXTestLanguageControl* Control(bool box) {
    // The fixture owns every control it makes, and TearDown unregisters each one before the wizard
    // goes.
    controls.push_back(TXOwn<TXTestLanguageControl>(CreateInstance<TXTestLanguageControl>(box)));
    return controls.back().get();
  }

  TXOwn<TComponent> owner;
  TXOwn<TXAppWizard> wizard;
  std::vector<TXOwn<TMemoryStream>> streams;
  std::vector<std::string> log;
  std::vector<TXOwn<TXRecorder>> recorders;
  std::vector<TXOwn<TXTestLanguageControl>> controls;
};

TEST_F(AppWizardTest, IsTheProgramsOneWizardWhileItLives) {
  // AppWizard() returns the living wizard and nullptr once it is destroyed.
  EXPECT_EQ(AppWizard(), wizard.get());
  wizard.reset();
  EXPECT_EQ(AppWizard(), nullptr);
  wizard = New<TXAppWizard>();
}

TEST_F(AppWizardTest, TheEmbeddedFilesAreOfferedEnglishDeutschHrvatski) {
  // Returns how many files were accepted. It also creates the named stream boxes on owner that the
  // loop below finds.
  ASSERT_EQ(AddEmbeddedLanguages(*wizard, owner.get()), 3);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"English", "Deutsch", "Hrvatski"}));
  ASSERT_EQ(wizard->AllLanguages->Count(), 3);
  const char* boxes[] = {"enLgStream", "deLgStream", "hrLgStream"};
  const uint32_t ids[] = {9, 7, 1050};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(boxes[i]);
    // AllLanguages keeps the order the files were added; ShownLanguages holds the sorted order.
    TXLgHeader* h = wizard->AllLanguages->Items(i);  // in the order added
    EXPECT_EQ(h->LgID, ids[i]);
    EXPECT_EQ(h->AppID, 111u);
    EXPECT_EQ(h->AppVer, 510u);
    auto* box = dynamic_cast<TXStreamBox*>(owner->FindComponent(boxes[i]));
    ASSERT_NE(box, nullptr);
    // The header points at the box's own stream, so the two pointers are equal.
    EXPECT_EQ(h->Stream, box->Data->DataStream.get());
    EXPECT_EQ(box->Data->DataClass, ".xlg");
    EXPECT_EQ(box->Data->Version, "0.0.0.0");
    EXPECT_FALSE(box->Data->Compressed);
    EXPECT_EQ(box->Data->Size, box->Data->DataStream->Size());
  }
  // Start-up selects index 0: English.
  EXPECT_TRUE(wizard->SelectLanguage(0));
  EXPECT_EQ(Lg()->GetLgID(), 9);
}

// The default language comes first and the rest follow by name without regard to case. For
// example, with default 9 and no English, "castellano" sorts before "Deutsch". A default that was
// never added, such as 1050, changes nothing.
TEST_F(AppWizardTest, OfferedOrderIsTheDefaultLanguageFirstThenByName) {
  struct Case {
    uint32_t defaultLgID;
    std::vector<TLanguage> added;
    std::vector<std::string> shown;
  };
  // A language with no words and a lowercase name, used to show that the name order ignores case.
  TLanguage es{"castellano", 10, 111, 510, {}};
  const Case cases[] = {
      {9, {kHr, kDe, kEn}, {"English", "Deutsch", "Hrvatski"}},
      {9, {kHr, es, kDe}, {"castellano", "Deutsch", "Hrvatski"}},  // no English: by name only
      {7, {kEn, kHr, kDe, es}, {"Deutsch", "castellano", "English", "Hrvatski"}},
      {1050, {kEn}, {"English"}},
  };
  for (const Case& c : cases) {
    SetDefaultLanguageID(c.defaultLgID);
    // A fresh wizard for each case, so no languages carry over. It is given 111 and 510 to match
    // the built files.
    wizard = New<TXAppWizard>();
    wizard->AppID = 111;
    wizard->AppVer = 510;
    for (const TLanguage& l : c.added) EXPECT_TRUE(Add(BuildLanguageFile(l)));
    EXPECT_EQ(Shown(), c.shown);
  }
}

TEST_F(AppWizardTest, FilesThatCannotBeOfferedAreSkipped) {
  // English is accepted first, so every case below must leave exactly one language.
  ASSERT_TRUE(Add(BuildLanguageFile(kEn)));
  TLanguage otherVer = kDe, otherApp = kDe;
  otherVer.AppVer = 511;
  otherApp.AppID = 112;
  // The same id 9 under another name is still refused, so duplicates are judged by id.
  TLanguage repeated = kEn;
  repeated.Name = "English (again)";
  struct Case {
    const char* what;
    std::string file;
  };
  const Case cases[] = {
      {"the same file twice", BuildLanguageFile(kEn)},
      {"the same language id again", BuildLanguageFile(repeated)},
      {"another AppVer", BuildLanguageFile(otherVer)},
      {"another AppID", BuildLanguageFile(otherApp)},
      {"a damaged header", DamageEntry(BuildLanguageFile(kDe), 0)},
      {"not a container", "not a language file"},
      {"an empty stream", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Add(c.file));
    EXPECT_EQ(wizard->AllLanguages->Count(), 1);
    EXPECT_EQ(Shown(), std::vector<std::string>{"English"});
  }
  // A null stream is refused outright.
  EXPECT_FALSE(wizard->AddLanguage(nullptr));
  // Damaged words do not stop the header from being read: the language is offered.
  EXPECT_TRUE(Add(DamageEntry(BuildLanguageFile(kDe), 2)));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"English", "Deutsch"}));
}

// PreferredLgIDs holds ids as text. Unknown ids and repeats are dropped and the result is sorted.
// If no id matches, every language is offered; going by the case's note, text that is not a number
// counts as 9.
TEST_F(AppWizardTest, PreferredLanguagesChooseWhatIsOffered) {
  for (const TLanguage& l : {kEn, kDe, kHr}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  struct Case {
    std::vector<std::string> preferred;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {{"1050"}, {"Hrvatski"}},
      {{"1050", "7", "1234", "7"}, {"Deutsch", "Hrvatski"}},  // sorted; unknown and repeats
      {{"1234"}, {"English", "Deutsch", "Hrvatski"}},         // none found: all
      {{"x"}, {"English"}},                                   // not a number: 9
      {{}, {"English", "Deutsch", "Hrvatski"}},
  };
  for (const Case& c : cases) {
    wizard->PreferredLgIDs->ClearLines();
    for (const std::string& id : c.preferred) wizard->PreferredLgIDs->Add(id);
    // The preferred list is applied here, so each case calls this after changing the list.
    wizard->RebuildLanguageList();
    EXPECT_EQ(Shown(), c.shown);
  }
}

// OnLanguageChanged runs once while the loading mark is set and before any listener. The listeners
// then run once each, in order, after the mark is gone.
TEST_F(AppWizardTest, SelectingSwitchesTheTableAndRunsEveryListenerOnceInOrder) {
  for (const TLanguage& l : {kEn, kDe, kHr}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  Listen("first");
  Listen("second");
  log.clear();
  int changed = 0;
  bool markDuringEvent = false;
  wizard->OnLanguageChanged = [&](TObject* sender) {
    EXPECT_EQ(sender, wizard.get());
    ++changed;
    markDuringEvent = LanguageNotifySuspended();
    EXPECT_TRUE(log.empty());  // the listeners come after the event, once the mark is gone
  };
  struct Step {
    int index;
    int32_t lgID;
    const char* ok;
  };
  // Each step differs from the one before it, and the last returns to index 2 after visiting
  // others.
  const Step steps[] = {{2, 1050, "U redu"}, {1, 7, "OK"}, {0, 9, "OK"}, {2, 1050, "U redu"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.index);
    changed = 0;
    log.clear();
    EXPECT_TRUE(wizard->SelectLanguage(s.index));
    EXPECT_EQ(Lg()->GetLgID(), s.lgID);
    EXPECT_EQ(LgWord(0x81004792), s.ok);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(markDuringEvent);
    EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
    EXPECT_FALSE(LanguageNotifySuspended());
  }
}

TEST_F(AppWizardTest, AnIndexOutsideTheOfferedLanguagesChangesNothing) {
  for (const TLanguage& l : {kEn, kDe, kHr}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  // Deutsch (id 7) is loaded first, so an unchanged table still reads 7 below.
  ASSERT_TRUE(wizard->SelectLanguage(1));
  TXTestLanguageControl* box = Control(true);
  wizard->RegisterLanguageControl(box);
  Listen("listener");
  log.clear();
  // Covers an index below the range, one equal to Count() (3) and one far beyond it.
  for (int index : {-1, 3, 100}) {
    EXPECT_FALSE(wizard->SelectLanguage(index));
    EXPECT_EQ(Lg()->GetLgID(), 7);
    EXPECT_EQ(box->Shown, 1);
    EXPECT_TRUE(log.empty());
  }
}

// Deutsch's header is readable but its words are damaged. Loading it fails, so the wizard loads
// index 0 (English) and still returns true; the box and the listeners follow once.
TEST_F(AppWizardTest, ALanguageThatCannotBeReadFallsBackToTheFirstWithAStream) {
  ASSERT_TRUE(Add(BuildLanguageFile(kEn)));
  ASSERT_TRUE(Add(DamageEntry(BuildLanguageFile(kDe), 2)));  // header fine, words damaged
  ASSERT_TRUE(Add(BuildLanguageFile(kHr)));
  TXTestLanguageControl* box = Control(true);
  wizard->RegisterLanguageControl(box);
  // Starting from Hrvatski makes the fallback to English a visible change in both the table and
  // the box.
  ASSERT_TRUE(wizard->SelectLanguage(2));
  Listen("listener");
  log.clear();
  EXPECT_TRUE(wizard->SelectLanguage(1));  // Deutsch fails: English (index 0) instead
  EXPECT_EQ(Lg()->GetLgID(), 9);
  EXPECT_EQ(LgWord(2), "en");
  EXPECT_EQ(box->Shown, 0);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(AppWizardTest, WhenTheFallbackFailsTooTheTableIsEmptyAndListenersStillRun) {
  ASSERT_TRUE(Add(DamageEntry(BuildLanguageFile(kEn), 2)));
  ASSERT_TRUE(Add(DamageEntry(BuildLanguageFile(kDe), 2)));
  // A planted word shows that a failed fallback empties the table rather than leaving it
  // untouched.
  Lg()->AddWord(0x81004792, "stale");
  Listen("listener");
  log.clear();
  // Both files fail, so the call returns false. The listeners still run once and the mark is
  // cleared.
  EXPECT_FALSE(wizard->SelectLanguage(1));
  EXPECT_EQ(Lg()->Words.Count(), 0);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_FALSE(LanguageNotifySuspended());
}

TEST_F(AppWizardTest, AHeaderWithoutAStreamIsReadFromItsFile) {
  testsupport::TempDir dir;
  std::string path = (dir.Path() / "hr.xlg").string();
  TXOwn<TMemoryStream> bytes = Stream(BuildLanguageFile(kHr));
  ASSERT_TRUE(bytes->SaveToFile(path));
  ASSERT_TRUE(Add(BuildLanguageFile(kEn)));
  // This header has no stream, only a FileName, so its words must be read from disk.
  auto* header = CreateInstance<TXLgHeader>();
  header->Name = "Hrvatski";
  header->LgID = 1050;
  header->FileName = path;
  // It is added without AddLanguage, so RebuildLanguageList must run before it is offered.
  wizard->AllLanguages->Add(header);
  wizard->RebuildLanguageList();
  ASSERT_EQ(Shown(), (std::vector<std::string>{"English", "Hrvatski"}));
  EXPECT_TRUE(wizard->SelectLanguage(1));
  EXPECT_EQ(Lg()->GetLgID(), 1050);
  // Once the file is gone, loading Hrvatski fails and English, which has a stream, is loaded
  // instead; the call still returns true.
  header->FileName = (dir.Path() / "missing.xlg").string();
  EXPECT_TRUE(wizard->SelectLanguage(1));  // falls back to English, which has a stream
  EXPECT_EQ(Lg()->GetLgID(), 9);
}

TEST_F(AppWizardTest, ControlsAreFilledWithTheOfferedLanguagesAndShowTheCurrentOne) {
  TXTestLanguageControl* box = Control(true);
  TXTestLanguageControl* menu = Control(false);
  wizard->RegisterLanguageControl(box);
  wizard->RegisterLanguageControl(menu);
  // A second registration of the same control is ignored.
  wizard->RegisterLanguageControl(box);  // once only
  EXPECT_EQ(wizard->LanguageControls().size(), 2u);
  EXPECT_TRUE(box->Names.empty());
  // Registering fills the control even with no languages, because only FillLanguages sets -1.
  EXPECT_EQ(box->Shown, -1);  // nothing to show

  // Every Add refills each registered control. The wizard detaches its handler during the fill, so
  // the Fire inside FillLanguages counts nothing.
  for (const TLanguage& l : {kHr, kDe, kEn}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  for (TXTestLanguageControl* c : {box, menu}) {
    EXPECT_EQ(c->Names, (std::vector<std::string>{"English", "Deutsch", "Hrvatski"}));
    EXPECT_EQ(c->Ids, (std::vector<uint32_t>{9, 7, 1050}));
    EXPECT_TRUE(c->HasHandler());
    EXPECT_EQ(c->ChangesFired, 0);  // filling fires nothing at the wizard
  }
  // No language loaded yet: the box shows its first entry, the menu checks nothing.
  EXPECT_EQ(box->Shown, 0);
  EXPECT_EQ(menu->Shown, -1);
  ASSERT_TRUE(wizard->SelectLanguage(2));
  EXPECT_EQ(box->Shown, 2);
  EXPECT_EQ(menu->Shown, 2);
  // Filled again, they show the current language.
  wizard->RebuildLanguageList();
  EXPECT_EQ(box->Shown, 2);
  EXPECT_EQ(menu->Shown, 2);
}

TEST_F(AppWizardTest, ChoosingInAControlSwitchesAndEveryControlFollows) {
  for (const TLanguage& l : {kEn, kDe, kHr}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  ASSERT_TRUE(wizard->SelectLanguage(0));
  TXTestLanguageControl* box = Control(true);
  TXTestLanguageControl* menu = Control(false);
  // The box fires while the wizard sets its selection. Only one event and one round of listeners
  // per step show that the wizard ignores this nested change.
  box->FireOnShow = true;  // selecting from code fires its change event: must not re-enter
  wizard->RegisterLanguageControl(box);
  wizard->RegisterLanguageControl(menu);
  Listen("a");
  Listen("b");
  int changed = 0;
  wizard->OnLanguageChanged = [&](TObject*) { ++changed; };
  struct Step {
    TXTestLanguageControl* control;
    int index;
    int32_t lgID;
  };
  const Step steps[] = {{box, 2, 1050}, {menu, 1, 7}, {box, 0, 9}};
  for (const Step& s : steps) {
    log.clear();
    changed = 0;
    s.control->Choose(s.index);
    EXPECT_EQ(Lg()->GetLgID(), s.lgID);
    EXPECT_EQ(box->Shown, s.index);
    EXPECT_EQ(menu->Shown, s.index);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  }
  // No choice (-1) does nothing.
  log.clear();
  // The menu fires with ChosenLanguage -1, and the wizard neither switches nor runs the listeners.
  menu->Choose(-1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(Lg()->GetLgID(), 9);
}

// The throwing control stops the round of ShowLanguage calls, so the control after it keeps the -1
// from its fill. The table switch, the true result and the single listener run are unaffected.
TEST_F(AppWizardTest, AControlThatCannotFollowEndsTheRoundButNotTheSwitch) {
  for (const TLanguage& l : {kEn, kDe, kHr}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  TXTestLanguageControl* first = Control(true);
  TXTestLanguageControl* failing = Control(true);
  TXTestLanguageControl* last = Control(false);
  for (TXTestLanguageControl* c : {first, failing, last}) wizard->RegisterLanguageControl(c);
  Listen("listener");
  log.clear();
  failing->FailShow = true;
  EXPECT_TRUE(wizard->SelectLanguage(2));
  EXPECT_EQ(Lg()->GetLgID(), 1050);
  EXPECT_EQ(first->Shown, 2);
  EXPECT_EQ(last->Shown, -1);  // not reached
  EXPECT_EQ(log.size(), 1u);
}

// While the mark is set, filling, rebuilding and both change paths are ignored. Choose(0) sets the
// box's Shown to 0, yet it ends at 1, so the controls are shown after the event returns.
TEST_F(AppWizardTest, WhileALanguageLoadsTheControlHandlersDoNothing) {
  for (const TLanguage& l : {kEn, kDe}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  TXTestLanguageControl* box = Control(true);
  wizard->RegisterLanguageControl(box);
  int fillsDuringLoad = -1, changed = 0;
  wizard->OnLanguageChanged = [&](TObject*) {
    ++changed;
    int fills = box->Fills;
    wizard->FillLanguageControl(box);
    wizard->RebuildLanguageList();
    box->Choose(0);  // the user's choice arrives through the handler: ignored
    wizard->LanguageControlChanged(box);
    fillsDuringLoad = box->Fills - fills;
  };
  ASSERT_TRUE(wizard->SelectLanguage(1));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(fillsDuringLoad, 0);
  EXPECT_EQ(Lg()->GetLgID(), 7);
  EXPECT_EQ(box->Shown, 1);
}

TEST_F(AppWizardTest, AnUnregisteredControlIsLeftAlone) {
  for (const TLanguage& l : {kEn, kDe}) ASSERT_TRUE(Add(BuildLanguageFile(l)));
  TXTestLanguageControl* box = Control(true);
  wizard->RegisterLanguageControl(box);
  // Unregistering clears the handler. The box keeps the entry 0 it showed at registration, because
  // selecting no longer reaches it.
  wizard->UnregisterLanguageControl(box);
  EXPECT_FALSE(box->HasHandler());
  EXPECT_TRUE(wizard->LanguageControls().empty());
  ASSERT_TRUE(wizard->SelectLanguage(1));
  EXPECT_EQ(box->Shown, 0);
}

}  // namespace
