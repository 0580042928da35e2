// The option pages on the real engine and page machine: frames made by a small host window,
// scripts built here and loaded through the install filer, the user's actions as clicks and
// typing, the pages left and entered through the page gear. The gallery part saves each page in
// English, German and Croatian and at 192 dpi, and checks that no control is cut off or covers
// another.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextList>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "install/fileitems.h"
#include "install/macros.h"
#include "locale/lgtable.h"
#include "platform/folders.h"
#include "support/choices_cases.h"
#include "support/sandbox.h"
#include "ui/controls/scaling.h"
#include "ui/pages/mainfrm.h"
#include "ui/pages/optionpages.h"
#include "ui/ui_env.h"
#include "wizard/fakes.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Scripts.

struct TAppSpec {
  // Title of the application's group on the Components page; its components are the ones whose
  // AppIdx equals this AppIdx, as TwoApps shows with Holidays and Core (AppIdx 1) under Tervik
  // Calendar.
  std::string Title;
  uint8_t AppIdx = 1;
  // A required application's group is listed with " (required)" after its title, and clicking its
  // box does not remove it from the selection.
  bool Required = false;
  // Pairs of language ID and text, each stored as one TitleExtension entry; the Components page
  // puts the entry matching the session language after the title, e.g. {7, "Kalender"} gives
  // "Tervik Calendar Kalender (required)" for language 7.
  std::vector<std::pair<uint32_t, std::string>> Extension = {};
};

struct TComponentSpec {
  std::string Title;
  uint8_t AppIdx = 1;
  // The component's index, which is also its bit in the session's SelectedComponents: Holidays has
  // Idx 2, so unchecking it removes 2 from Selected().
  uint8_t Idx = 0;
  bool Required = false;
  // 0 makes the component neutral, listed for every session language; any other value lists it
  // only for exactly that language ID, with no fallback.
  uint32_t LgID = 0;
};

// Builds a script with fixed defaults shared by most tests, the given applications and components
// in order, and always one desktop icon item after the components. That icon is why every summary
// built from these scripts may end with "Create a desktop shortcut".
TXOwn<TXInstall> MakeScript(const std::vector<TAppSpec>& Apps,
                            const std::vector<TComponentSpec>& Components) {
  TXOwn<TXInstall> s = New<TXInstall>();
  // The Folder page proposes this with <home> expanded; the Folder test compares it with
  // HomeFolder() followed by "/Programs/Tervik".
  s->DefaultFolderName = "<home>Programs/Tervik";
  // Proposed Start menu group: the Icons page's edit starts with it and the summary shows it under
  // "Start Menu Folder:".
  s->DefaultGroupName = "Tervik Calendar";
  // Appended to a folder picked in the tree for a new installation: picking ".../Apps" proposes
  // ".../Apps/Tervik".
  s->DefaultFolderExt = "Tervik";
  // Named in the Folder page's wording for an update or an add-on, as "Tervik Calendar 5".
  s->UpdateTitle = "Tervik Calendar 5";
  for (const TAppSpec& spec : Apps) {
    TXUIAppItem* app = s->AppItems->Add();
    app->Title = spec.Title;
    app->AppIdx = spec.AppIdx;
    app->optRequired = spec.Required;
    for (const auto& [lg, text] : spec.Extension) {
      TXStringItem* entry = app->TitleExtension->Add();
      entry->SetLgID(lg);
      entry->s = text;
    }
  }
  for (const TComponentSpec& spec : Components) {
    // Components and the desktop icon share the script's Items list, in the order added.
    auto* c = CreateInstance<TXUIComponentItem>();
    c->Title = spec.Title;
    c->AppIdx = spec.AppIdx;
    c->Idx = spec.Idx;
    c->Required = spec.Required;
    c->SetLgID(spec.LgID);
    s->Items->Add(c);
  }
  // The shortcut on the desktop that the Icons page's box offers.
  auto* desktop = CreateInstance<TXUIIconItem>();
  // Marks the item as the desktop shortcut whose box the Icons page shows.
  desktop->IsDesktop = true;
  desktop->LinkName = "Tervik Calendar";
  s->Items->Add(desktop);
  return s;
}

// A calendar leaf drawn here, as the product's logo.
TXOwn<TXImageCollection> MakeLogos() {
  // Two images of the same drawing, 48 and 96 pixels square; the gallery expects the 96 one when
  // HighDpi() is true.
  TXOwn<TXImageCollection> logos = New<TXImageCollection>();
  for (int side : {48, 96}) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
      // The painter lives in its own block so it has finished drawing on the image before
      // AssignPng reads it.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      // Coordinates below are in a 48-unit box for both sizes: at side 96 the factor is 2.0, so
      // the rect at (4, 6) lands at (8, 12).
      p.scale(side / 48.0, side / 48.0);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(246, 246, 240));
      p.drawRoundedRect(QRectF(4, 6, 40, 38), 6, 6);
      p.setBrush(QColor(46, 110, 170));
      p.drawRoundedRect(QRectF(4, 6, 40, 12), 6, 6);
      // Squares off the lower corners of the rounded header band so it joins the page without a
      // gap.
      p.drawRect(QRectF(4, 12, 40, 6));
      p.setBrush(QColor(120, 130, 140));
      // Three rows of four day cells, 8.5 units apart horizontally and 7 vertically.
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) p.drawRect(QRectF(9 + c * 8.5, 22 + r * 7, 5, 4));
      p.setBrush(QColor(214, 78, 64));
      // Repaints one cell (column 2, row 1: x = 9 + 17 = 26, y = 29) in another colour.
      p.drawRect(QRectF(9 + 2 * 8.5, 22 + 7, 5, 4));
    }
    TXImageItem* item = logos->Add();
    // The 96 pixel image takes the "_x2" name; the other is the plain "logo".
    item->Name = side == 48 ? "logo" : "logo_x2";
    auto holder = New<TXImageObject>();
    // A failed PNG encoding is reported but does not stop the item from being added.
    EXPECT_TRUE(holder->AssignPng(image));
    item->SetData(holder.get());
  }
  return logos;
}

// ---------------------------------------------------------------------------------------------
// The host: the main window as the page machine sees it, with the real option frames and
// recording stand-ins for the other pages.

class TPagesWindow : public QWidget, public TXObservable, public virtual IXInstallWizardDock {
 public:
  // One frame per page the page machine asked for; a later request for the same page replaces the
  // entry. The rig's accessors read from here, so a page must have been entered before its
  // accessor is used.
  std::map<TSetupPageID, TXInstallFrame*> Frames;
  std::vector<TXOwn<wizardtest::TFakeFrame>> Fakes;
  std::vector<std::string> Log;

  void Attach(IXObservable*) override {}
  void Detach(IXObservable*) override {}
  // Returns the TXObservable base so the notifications published below come from the same object
  // the engine sees as host.
  TObject* GetHost() override { return static_cast<TXObservable*>(this); }
  TXInstallFrame* CreatePageFrame(TSetupPageID Page, TXInstallWizardEngine* Engine) override {
    TXInstallFrame* frame = nullptr;
    switch (Page) {
      case spComponents: frame = CreateFrame<TXInstallComponentsFrm>(Engine, this); break;
      case spFolder: frame = CreateFrame<TXInstallFolderFrm>(Engine, this); break;
      case spIcons: frame = CreateFrame<TXInstallIconsFrm>(Engine, this); break;
      case spStart: frame = CreateFrame<TXInstallStartFrm>(Engine, this); break;
      default:
        Fakes.push_back(New<wizardtest::TFakeFrame>(wizardtest::PageName(Page), &Log));
        frame = Fakes.back().get();
    }
    Frames[Page] = frame;
    return frame;
  }
  void CloseWindow() override {}
  void TerminateApplication() override {}

  // Publishes the Next action from this window; the walk test checks it moves the page gear to the
  // following page.
  void ClickNext() { Publish<TXActionNextAspect>(); }
  void ClickBack() { Publish<TXActionPreviousAspect>(); }

 private:
  template <class A>
  void Publish() {
    // The notification names this window's observable base as sender and stays alive in n until
    // Notify returns.
    auto n = NewNotification<A>(static_cast<TXObservable*>(this));
    Notify(n.Get());
  }
};

// The real engine and page machine in a host window of the page area's size, shown offscreen.
struct TPagesRig {
  // Declared before engine, so it is built first and destroyed last; engine->Images points into it
  // for the rig's whole life.
  TXOwn<TXImageCollection> logos = MakeLogos();
  TXOwn<TPagesWindow> window;
  TXOwn<TXInstallWizardEngine> engine;

  TPagesRig() {
    RegisterInstallClasses();
    // Clears the shared session so each rig starts from defaults; tests that need a language or a
    // reinstall folder set it after constructing the rig and before Load.
    InstallSession() = TXInstallSession{};
    window = New<TPagesWindow>();
    // The page area's size; the gallery checks that each frame ends up exactly this size.
    window->resize(Scaled(624), Scaled(378));
    engine = New<TXInstallWizardEngine>();
    engine->Params->Parse("setup");
    engine->MainView = window.get();
    engine->AppTitle = "Tervik Calendar";
    engine->PanelColor = clBtnFace;
    engine->FormColor = clBtnFace;
    engine->Images = logos.get();
    // The view gear is made for the engine and then bound to it; GoTo and Page() go through its
    // PageGear.
    engine->ViewGear = New<TXInstallViewGear>(engine.get());
    engine->ViewGear->SetEngine(engine.get());
    // Click() asserts visibility, so the host must be shown before any page is clicked.
    window->show();
  }
  ~TPagesRig() {
    // The view is detached before the window is destroyed, then the engine goes, then the session
    // is cleared so the next test starts fresh.
    engine->DetachView();
    window.reset();
    engine.reset();
    InstallSession() = TXInstallSession{};
  }

  // A failed load is a fatal failure, but ASSERT inside this helper returns only from Load; the
  // test body goes on.
  void Load(TXInstall& Script) { ASSERT_TRUE(engine->LoadInstall(wizardtest::Package(Script).get())); }
  void GoTo(TSetupPageID Page) {
    engine->ViewGear->PageGear->GoTo(Page);
    // Delivers the events queued by the page change, so the frame is laid out and shown before the
    // test reads or clicks it.
    QApplication::processEvents();
  }
  TSetupPageID Page() const {
    auto* current = engine->ViewGear->PageGear->Current;
    // spUpgrade stands for no current page; none of the walks here expect it.
    return current ? current->PageID : spUpgrade;
  }

  TXInstallComponentsFrm& Components() { return *dynamic_cast<TXInstallComponentsFrm*>(window->Frames[spComponents]); }
  TXInstallFolderFrm& Folder() { return *dynamic_cast<TXInstallFolderFrm*>(window->Frames[spFolder]); }
  TXInstallIconsFrm& Icons() { return *dynamic_cast<TXInstallIconsFrm*>(window->Frames[spIcons]); }
  TXInstallStartFrm& Start() { return *dynamic_cast<TXInstallStartFrm*>(window->Frames[spStart]); }

  // Titles of the chosen applications and components, in list order; the summary's bulleted lines
  // are built from the same titles.
  std::vector<std::string> SelectedItems() const { return engine->SelectedItems->Lines(); }

  // The Start page's summary: its lines, bulleted lines marked with "* ".
  std::vector<std::string> Summary() {
    std::vector<std::string> lines;
    QTextDocument* doc = Start().SettingsRE->document();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
      lines.push_back((b.textList() ? "* " : "") + b.text().toStdString());
    return lines;
  }
};

// Turns the session's component bitset into the set of its indices: bit 0 and the application's
// AppIdx bit appear with the component Idx bits, so untouched TwoApps gives {0, 1, 2, 3, 4, 5, 6}.
std::set<int> Selected() {
  std::set<int> out;
  const auto& set = InstallSession().SelectedComponents;
  for (size_t i = 0; i < set.size(); ++i)
    if (set.test(i)) out.insert(static_cast<int>(i));
  return out;
}

void Click(QWidget* Widget) {
  // A hidden control is not a user's choice, so clicking one fails here instead of changing a box
  // the user never saw.
  ASSERT_TRUE(Widget->isVisible());
  // Left click at the centre of the widget's own rectangle.
  QTest::mouseClick(Widget, Qt::LeftButton, {}, Widget->rect().center());
}

void TypeInto(QLineEdit* Edit, const std::string& Text) {
  // Selecting all and deleting first makes the typed text replace whatever the edit held; an empty
  // Text leaves the edit empty.
  Edit->selectAll();
  QTest::keyClick(Edit, Qt::Key_Delete);
  QTest::keyClicks(Edit, QString::fromStdString(Text));
}

// The user's programs menu holding only what a test puts there: an existing menu is moved aside
// for the test's time and put back afterwards (other tests of the program keep theirs).
class TMenuFolder {
 public:
  // Takes the user's programs menu folder and a sibling with ".aside" appended as the place to
  // park an existing menu.
  explicit TMenuFolder(bool Create = true)
      : path_(platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, false)),
        aside_(path_.string() + ".aside") {
    std::error_code ec;
    // A leftover aside folder is removed first so the rename below can use the name.
    fs::remove_all(aside_, ec);
    // Without an error code the rename throws if it fails, so a menu that cannot be moved aside
    // stops the test instead of being mixed in.
    if (fs::exists(path_)) fs::rename(path_, aside_);
    // Create = false leaves no menu folder at all, as the missing-menu test needs.
    if (Create) fs::create_directories(path_);
  }
  ~TMenuFolder() {
    std::error_code ec;
    // Both steps use the error-code overloads so nothing throws from the destructor; the test's
    // folder goes first, then the parked one returns.
    fs::remove_all(path_, ec);
    if (fs::exists(aside_, ec)) fs::rename(aside_, path_, ec);
  }
  // Copying would let two owners restore the same menu.
  TMenuFolder(const TMenuFolder&) = delete;
  TMenuFolder& operator=(const TMenuFolder&) = delete;
  // Each subfolder is one existing menu group the Icons page lists.
  void Add(const std::string& Name) { fs::create_directories(path_ / Name); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  fs::path aside_;
};

class OptionPagesTest : public ::testing::Test {
 protected:
  // The gallery changes the display's dpi; putting 96 back here happens even when a test fails.
  void TearDown() override { uitest::DisplayAt(96); }
  uitest::Languages languages_;
};

// ---------------------------------------------------------------------------------------------
// Components.

// A required application with a required and an optional component; an optional application
// with two optional components.
TXOwn<TXInstall> TwoApps() {
  // The applications' AppIdx values 1 and 4 take selection bits beside the component Idx values 2,
  // 3, 5 and 6.
  return MakeScript({{"Tervik Calendar", 1, true}, {"Tervik Sync", 4, false}},
                    {{"Holidays", 1, 2}, {"Core", 1, 3, true}, {"Phone", 4, 5}, {"Mail", 4, 6}});
}

struct ClickCase {
  const char* Name;
  // Entries clicked: {group, -1} for a group's box, {group, child} for a child's.
  std::vector<std::pair<int, int>> Clicks;
  // The expected bits of SelectedComponents after the clicks.
  std::set<int> Components;
  // The expected chosen titles, which are also the bulleted lines of the summary.
  std::vector<std::string> Items;
};

TEST_F(OptionPagesTest, CheckedEntriesBecomeTheSelectionAndTheSummary) {
  const ClickCase cases[] = {
      {"untouched", {}, {0, 1, 2, 3, 4, 5, 6},
       {"Tervik Calendar", "Holidays", "Core", "Tervik Sync", "Phone", "Mail"}},
      {"required group stays", {{0, -1}}, {0, 1, 2, 3, 4, 5, 6},
       {"Tervik Calendar", "Holidays", "Core", "Tervik Sync", "Phone", "Mail"}},
      {"required component stays", {{0, 1}, {0, 1}}, {0, 1, 2, 3, 4, 5, 6},
       {"Tervik Calendar", "Holidays", "Core", "Tervik Sync", "Phone", "Mail"}},
      {"optional component off", {{0, 0}}, {0, 1, 3, 4, 5, 6},
       {"Tervik Calendar", "Core", "Tervik Sync", "Phone", "Mail"}},
      {"optional group off drops its checked components", {{1, -1}}, {0, 1, 2, 3},
       {"Tervik Calendar", "Holidays", "Core"}},
      {"group off and on again", {{1, -1}, {1, 1}, {1, -1}}, {0, 1, 2, 3, 4, 5},
       {"Tervik Calendar", "Holidays", "Core", "Tervik Sync", "Phone"}},
  };
  // Each case gets its own rig and script, so no click carries over into the next case.
  for (const ClickCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPagesRig rig;
    auto script = TwoApps();
    rig.Load(*script);
    rig.GoTo(spComponents);
    TXGroupCheckList& list = *rig.Components().ComponentsList;
    ASSERT_EQ(list.Count(), 2);
    // The required application is marked in its text; the optional one is not.
    EXPECT_EQ(list.GetItem(0).Text, "Tervik Calendar (required)");
    EXPECT_EQ(list.GetItem(1).Text, "Tervik Sync");
    for (auto [group, child] : c.Clicks) {
      TXCheckItem item = list.GetItem(group);
      // An entry's own check box is clicked, child boxes through Children.at, which throws on a
      // wrong index.
      Click(child < 0 ? item.CheckBox : item.Children.at(child).CheckBox);
    }
    // Going to Start leaves the Components page, which is when the checks become the session's
    // selection.
    rig.GoTo(spStart);
    EXPECT_EQ(Selected(), c.Components);
    EXPECT_EQ(rig.SelectedItems(), c.Items);
    // Summary order: folder, Start menu group, bulleted components, then the shortcut line, with "
    // " lines between parts; the folder comes from the session, whatever the page proposed.
    std::vector<std::string> expected{"Destination folder:", InstallSession().InstallFolder, " ",
                                      "Start Menu Folder:", "Tervik Calendar", " ",
                                      "Selected components:"};
    for (const std::string& item : c.Items) expected.push_back("* " + item);
    expected.push_back(" ");
    // The script's desktop icon and the box left checked put this line last in every case.
    expected.push_back("Create a desktop shortcut");
    EXPECT_EQ(rig.Summary(), expected);
  }
}

struct LanguageCase {
  int32_t LanguageID;
  std::string Group;
  std::vector<std::string> Children;
  std::set<int> Components;
};

TEST_F(OptionPagesTest, TitleExtensionAndComponentsFollowTheSessionLanguage) {
  // Component lists need the exact language ID, while the title extension falls back: 1031 gets
  // "Kalender" from 7 but no Feiertage. Components not listed are not selected, so only one of the
  // bits 3 and 4 appears.
  const LanguageCase cases[] = {
      {7, "Tervik Calendar Kalender (required)", {"Every language", "Feiertage"}, {0, 1, 2, 3}},
      // 1050 has no entry of its own: its language without the sublanguage (26) has.
      {1050, "Tervik Calendar Kalendar (required)", {"Every language", "Blagdani"}, {0, 1, 2, 4}},
      // 1031 falls back to 7 for the title; its components must match exactly.
      {1031, "Tervik Calendar Kalender (required)", {"Every language"}, {0, 1, 2}},
      // Language 0: only the neutral entries; the title falls back to English.
      {0, "Tervik Calendar Calendar (required)", {"Every language"}, {0, 1, 2}},
      {9, "Tervik Calendar Calendar (required)", {"Every language"}, {0, 1, 2}},
  };
  for (const LanguageCase& c : cases) {
    SCOPED_TRACE(c.LanguageID);
    TPagesRig rig;
    // Set after the rig is built (its constructor clears the session) and before Load, which fills
    // the pages.
    InstallSession().LanguageID = c.LanguageID;
    auto script = MakeScript(
        {{"Tervik Calendar", 1, true, {{9, "Calendar"}, {7, "Kalender"}, {26, "Kalendar"}}}},
        {{"Every language", 1, 2}, {"Feiertage", 1, 3, false, 7}, {"Blagdani", 1, 4, false, 1050}});
    rig.Load(*script);
    rig.GoTo(spComponents);
    TXGroupCheckList& list = *rig.Components().ComponentsList;
    ASSERT_EQ(list.Count(), 1);
    TXCheckItem group = list.GetItem(0);
    EXPECT_EQ(group.Text, c.Group);
    std::vector<std::string> children;
    for (const TXCheckItem& child : group.Children) children.push_back(child.Text);
    EXPECT_EQ(children, c.Children);
    // Leaving the Components page stores the selection that Selected() reads.
    rig.GoTo(spFolder);
    EXPECT_EQ(Selected(), c.Components);
  }
}

TEST_F(OptionPagesTest, NothingSelectedShowsTheApplicationTitle) {
  {
    SCOPED_TRACE("every box unchecked");
    TPagesRig rig;
    // The single application has AppIdx 2 and one component, Printing, with Idx 7.
    auto script = MakeScript({{"Viewer", 2}}, {{"Printing", 2, 7}});
    rig.Load(*script);
    rig.GoTo(spComponents);
    // Unchecking the only group removes bits 2 and 7, leaving {0}, and SelectedItems becomes
    // empty.
    Click(rig.Components().ComponentsList->GetItem(0).CheckBox);
    rig.GoTo(spStart);
    EXPECT_TRUE(rig.SelectedItems().empty());
    EXPECT_EQ(Selected(), (std::set<int>{0}));
    auto summary = rig.Summary();
    auto at = std::find(summary.begin(), summary.end(), "Selected components:");
    ASSERT_NE(at, summary.end());
    ASSERT_NE(at + 1, summary.end());
    // With nothing chosen the summary falls back to the engine's AppTitle, not to the
    // application's own title "Viewer".
    EXPECT_EQ(*(at + 1), "* Tervik Calendar");
  }
  {
    SCOPED_TRACE("Components page skipped");
    TPagesRig rig;
    auto script = MakeScript({{"Viewer", 2}}, {});
    // With no default group and, below, no install folder, the summary has neither part; only the
    // components part is left.
    script->DefaultGroupName.clear();
    rig.Load(*script);
    // Cleared after Load so the empty folder is what the Start page reads.
    InstallSession().InstallFolder.clear();
    rig.GoTo(spStart);
    EXPECT_EQ(rig.Summary(),
              (std::vector<std::string>{"Selected components:", "* Tervik Calendar", " "}));
  }
}

// ---------------------------------------------------------------------------------------------
// Folder.

struct FolderCase {
  const char* Name;
  bool Update;
  bool AddOn;
  // The session's reinstall folder before Load; "" means no earlier installation was found.
  std::string Reinstall;
  std::string Edit;   // "HOME/" stands for the sandbox's home
  std::string Label;
};

TEST_F(OptionPagesTest, FolderProposalAndWordingFollowTheScript) {
  const FolderCase cases[] = {
      {"new installation", false, false, "", "HOME/Programs/Tervik",
       "Setup will install Tervik Calendar in the following folder."},
      {"new installation over an earlier one", false, false, "/opt/Tervik/", "/opt/Tervik/",
       "Setup will install Tervik Calendar in the following folder."},
      {"update without an installation: the default folder", true, false, "",
       "HOME/Programs/Tervik",
       "Setup could not find an existing installation for Tervik Calendar 5. Please select the "
       "folder of the installation to update."},
      {"update of an installation", true, false, "/opt/Tervik/", "/opt/Tervik/",
       "Setup will install Tervik Calendar 5 into the existing installation in the following "
       "folder."},
      {"add-on without an installation: the default folder", false, true, "",
       "HOME/Programs/Tervik",
       "Setup could not find an existing installation for Tervik Calendar 5. Please select the "
       "folder of the installation to update."},
  };
  const std::string home = platform::HomeFolder();
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPagesRig rig;
    auto script = TwoApps();
    script->optAppUpdate = c.Update;
    script->optAppAddOn = c.AddOn;
    InstallSession().ReinstallFolder = c.Reinstall;
    rig.Load(*script);
    rig.GoTo(spFolder);
    // substr(4) keeps the slash: "HOME/Programs/Tervik" becomes HomeFolder() + "/Programs/Tervik".
    std::string edit = c.Edit.rfind("HOME/", 0) == 0 ? home + c.Edit.substr(4) : c.Edit;
    EXPECT_EQ(rig.Folder().DestFolderEdit->text().toStdString(), edit);
    EXPECT_EQ(rig.Folder().FolderAppLabel->Caption(), c.Label);
    rig.GoTo(spIcons);
    // Leaving the page stores the edit's folder with a delimiter added only when missing:
    // "/opt/Tervik/" stays as it is.
    EXPECT_EQ(InstallSession().InstallFolder, edit.back() == '/' ? edit : edit + "/");
  }
}

TEST_F(OptionPagesTest, PickingAFolderInTheTreeProposesTheProductsSubfolder) {
  testsupport::TempDir dir;
  const std::string picked = (dir.Path() / "Apps").string();
  fs::create_directories(picked);
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "new installation");
    TPagesRig rig;
    auto script = TwoApps();
    script->optAppUpdate = update;
    rig.Load(*script);
    rig.GoTo(spFolder);
    TXInstallFolderFrm& page = rig.Folder();
    const std::string proposed = page.DestFolderEdit->text().toStdString();
    // Without the tree attached, SetPath below would not reach the edit and the test would prove
    // nothing.
    ASSERT_TRUE(page.TreeAttached());
    page.DestFolderTree->SetPath(picked);
    // A new installation appends DefaultFolderExt to the picked folder; an update takes the folder
    // as picked, since it names an existing installation.
    EXPECT_EQ(page.DestFolderEdit->text().toStdString(), update ? picked : picked + "/Tervik");
    // Whichever way, the edit no longer holds the proposal made on entering the page.
    EXPECT_NE(page.DestFolderEdit->text().toStdString(), proposed);
  }
}

TEST_F(OptionPagesTest, ShownSelectsTheNearestExistingFolderWithoutTouchingTheEdit) {
  testsupport::TempDir dir;
  fs::create_directories(dir.Path() / "Programs");
  struct Case {
    std::string Reinstall;
    std::string Selected;
  } cases[] = {
      {(dir.Path() / "Programs" / "missing" / "deeper/").string(), (dir.Path() / "Programs").string()},
      {(dir.Path() / "Programs/").string(), (dir.Path() / "Programs").string()},
      // Nothing of the path exists: the walk ends at the root, which the tree shows.
      {"/no-such-folder-anywhere/a/b/", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Reinstall);
    TPagesRig rig;
    auto script = TwoApps();
    InstallSession().ReinstallFolder = c.Reinstall;
    rig.Load(*script);
    rig.GoTo(spFolder);
    TXInstallFolderFrm& page = rig.Folder();
    EXPECT_EQ(page.DestFolderTree->Path(), c.Selected);
    EXPECT_EQ(page.DestFolderEdit->text().toStdString(), c.Reinstall);
    EXPECT_TRUE(page.TreeAttached());
  }
}

TEST(SelectNearestFolder, WalksUpOneComponentAtATimeAndEndsAtTheRoot) {
  struct Case {
    std::string Path;
    std::string Accept;  // the one folder Select accepts; "" none
    std::vector<std::string> Tried;
    std::string Answer;
  } cases[] = {
      {"/no/such/deep/", "", {"/no/such/deep/", "/no/such/", "/no/", "/"}, ""},
      {"/no/such/file", "/no/", {"/no/such/file", "/no/such/", "/no/"}, "/no/"},
      {"/", "", {"/"}, ""},
      {"relative/name", "", {"relative/name", "relative/"}, ""},
      {"name", "", {"name"}, ""},
      {"", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Path);
    std::vector<std::string> tried;
    // Select signals that a folder cannot be used by throwing EFolderNotReachable; the walk then
    // tries the parent with a trailing "/", and returns the first folder Select accepts or "" when
    // it runs out.
    std::string answer = SelectNearestFolder(c.Path, [&](const std::string& folder) {
      tried.push_back(folder);
      if (tried.size() > 64) return true;  // a walk that never ends stops here and fails below
      if (folder != c.Accept) throw EFolderNotReachable(folder);
      return true;
    });
    EXPECT_EQ(tried, c.Tried);
    EXPECT_EQ(answer, c.Answer);
  }
}

TEST_F(OptionPagesTest, TypedFolderIsStoredWithOneTrailingDelimiter) {
  // Typed text is normalised: "." and ".." parts and doubled delimiters collapse, one trailing
  // delimiter is added, and blank input stores "".
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/Tervik Kalender", "/srv/Tervik Kalender/"},
      {"/srv/Tervik/", "/srv/Tervik/"},
      {"/srv/./Tervik//sub/../", "/srv/Tervik/"},  // the form every front end keeps
      {"Programs/Tervik", "Programs/Tervik/"},  // kept as typed; the run refuses relative folders
      {"", ""},                                // never the root folder
      {"   ", ""},
  };
  // One rig for every case: each GoTo re-enters the page, whose edit still holds the previous
  // text, so TypeInto must clear it.
  TPagesRig rig;
  auto script = TwoApps();
  rig.Load(*script);
  for (const auto& [typed, stored] : cases) {
    SCOPED_TRACE(typed);
    rig.GoTo(spFolder);
    TypeInto(rig.Folder().DestFolderEdit, typed);
    rig.GoTo(spIcons);
    EXPECT_EQ(InstallSession().InstallFolder, stored);
  }
}

// ---------------------------------------------------------------------------------------------
// Icons.

TEST_F(OptionPagesTest, ExistingMenuGroupsAreListedWithoutRegardToCase) {
  TMenuFolder menu;
  // Mixed case and a non-ASCII first letter test the ordering; the file written below is not a
  // folder and must not be listed.
  for (const char* name : {"zeta", "Alpha", "beta", "Gamma", "Ärzte"}) menu.Add(name);
  std::ofstream(menu.Path() / "tervik.desktop") << "[Desktop Entry]\n";
  TPagesRig rig;
  auto script = TwoApps();
  rig.Load(*script);
  rig.GoTo(spIcons);
  TXInstallIconsFrm& page = rig.Icons();
  std::vector<std::string> listed;
  for (int i = 0; i < page.ExistingFoldersList->count(); ++i)
    listed.push_back(page.ExistingFoldersList->item(i)->text().toStdString());
  // Ordered without regard to case, with "Ärzte" between "Alpha" and "beta".
  EXPECT_EQ(listed, (std::vector<std::string>{"Alpha", "Ärzte", "beta", "Gamma", "zeta"}));
  EXPECT_EQ(page.StartMenuFolderEdit->text().toStdString(), "Tervik Calendar");

  // Item 3 is "Gamma" in the order checked above.
  QListWidgetItem* gamma = page.ExistingFoldersList->item(3);
  // List items are not widgets, so the click goes to the viewport at the item's rectangle.
  QTest::mouseClick(page.ExistingFoldersList->viewport(), Qt::LeftButton, {},
                    page.ExistingFoldersList->visualItemRect(gamma).center());
  EXPECT_EQ(page.StartMenuFolderEdit->text().toStdString(), "Gamma");
  rig.GoTo(spStart);
  // The group chosen from the list is what the session keeps on leaving the page.
  EXPECT_EQ(InstallSession().GroupName, "Gamma");
}

TEST_F(OptionPagesTest, MissingProgramsMenuGivesAnEmptyList) {
  // No programs menu exists at all for this test.
  TMenuFolder menu(false);
  ASSERT_FALSE(fs::exists(menu.Path()));
  TPagesRig rig;
  auto script = TwoApps();
  rig.Load(*script);
  rig.GoTo(spIcons);
  EXPECT_EQ(rig.Icons().ExistingFoldersList->count(), 0);
  // The edit still proposes the script's default group.
  EXPECT_EQ(rig.Icons().StartMenuFolderEdit->text().toStdString(), "Tervik Calendar");
}

struct ShortcutCase {
  // Offered is the script's optShowCreateDesktopShortcut, LeaveChecked whether the box stays
  // checked, Stored the session's CreateDesktopIcons, Line whether the summary has the shortcut
  // line.
  bool Offered;
  bool LeaveChecked;
  bool Stored;
  bool Line;
};

TEST_F(OptionPagesTest, DesktopShortcutLineOnlyWhenOfferedAndChecked) {
  const ShortcutCase cases[] = {
      {true, true, true, true},
      {true, false, false, false},
      // A hidden box is no choice of the user's: the proposal holds (no shortcut offered, none
      // made), and the summary is silent.
      {false, true, false, false},
  };
  for (const ShortcutCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "offered " << c.Offered << " checked " << c.LeaveChecked);
    TPagesRig rig;
    auto script = TwoApps();
    script->optShowCreateDesktopShortcut = c.Offered;
    rig.Load(*script);
    rig.GoTo(spIcons);
    QCheckBox* box = rig.Icons().CreateShortcutChk;
    EXPECT_EQ(box->isVisible(), c.Offered);
    // The box starts checked in every case, shown or hidden.
    EXPECT_TRUE(box->isChecked());
    // The hidden case leaves the box checked, so Click never meets a hidden control here.
    if (!c.LeaveChecked) Click(box);
    rig.GoTo(spStart);
    EXPECT_EQ(InstallSession().CreateDesktopIcons, c.Stored);
    auto summary = rig.Summary();
    EXPECT_EQ(std::count(summary.begin(), summary.end(), "Create a desktop shortcut"), c.Line ? 1 : 0);
  }
}

// The table of tests/support/choices_cases.h, chosen on the pages as a user would: the
// components asked for are the ones shown checked, the group is typed, the shortcut box
// unchecked. The pages leave what the model says.
TEST_F(OptionPagesTest, TheSharedChoicesTableOnThePages) {
  for (const choicestest::TChoiceCase& c : choicestest::ChoiceCases()) {
    // Cases the pages cannot express are left to the other front ends.
    if (!c.PageCan) continue;
    SCOPED_TRACE(c.Name);
    TPagesRig rig;
    InstallSession().LanguageID = c.Language;
    auto script = choicestest::MakeChoicesScript();
    rig.Load(*script);
    rig.GoTo(spComponents);
    TXGroupCheckList& list = *rig.Components().ComponentsList;
    for (uint8_t n : c.Components) {
      // Bits 0 and 1 have no child box, so they count as shown checked; any other n takes the
      // state of the child whose component Idx is n.
      bool shownChecked = n <= 1;  // 0 and the application itself
      for (int g = 0; g < list.Count(); ++g)
        for (const TXCheckItem& child : list.GetItem(g).Children)
          if (auto* item = dynamic_cast<TXUIComponentItem*>(child.Data); item && item->Idx == n)
            shownChecked = child.CheckBox->isChecked();
      EXPECT_TRUE(shownChecked) << "component " << int(n) << " is shown checked";
    }
    rig.GoTo(spFolder);
    rig.GoTo(spIcons);
    if (c.Group) TypeInto(rig.Icons().StartMenuFolderEdit, *c.Group);
    if (c.DesktopIcons && !*c.DesktopIcons) Click(rig.Icons().CreateShortcutChk);
    rig.GoTo(spStart);
    EXPECT_EQ(Selected(), c.Selected);
    EXPECT_EQ(rig.SelectedItems(), c.Titles);
    // Without a typed group, the script's default group is expected.
    EXPECT_EQ(InstallSession().GroupName, c.Group.value_or(choicestest::kGroupName));
    EXPECT_EQ(InstallSession().CreateDesktopIcons, c.Desktop);
    std::vector<std::string> expected;
    // The expectation comes from the model's StartSummary with the same session and titles, so the
    // Start page's text must match it line for line, bullets as "* ".
    for (const TXSummaryLine& l :
         StartSummary(script.get(), InstallSession(), c.Titles, rig.engine->AppTitle))
      expected.push_back((l.Bullet ? "* " : "") + l.Text);
    EXPECT_EQ(rig.Summary(), expected);
  }
}

// The same choices made on the pages and given to the unattended mode (ApplyChoices) leave the
// same session and the same summary titles: every part, including the folder's form.
TEST_F(OptionPagesTest, ThePagesAndTheUnattendedModeWriteTheSameSession) {
  const std::string home = ExpandMacros("<home>");
  struct Case {
    const char* name;
    int32_t language;
    // Component Idx values whose boxes are clicked in the first group.
    std::vector<uint8_t> unchecked;  // on the page
    std::vector<uint8_t> exact;      // the same selection asked for exactly; none: the defaults
    std::optional<std::string> folder, group;
    std::optional<bool> desktop;
    // Both front ends must store the folder in this one form, e.g. ".../Kalender/./Tervik//" as
    // ".../Kalender/Tervik/".
    std::string stored;  // the session's folder
  };
  const Case cases[] = {
      {"the proposals", 9, {}, {}, {}, {}, {}, home + choicestest::kFolderName + "/"},
      {"a folder in another form, a group, no shortcut", 9, {}, {}, home + "Kalender/./Tervik//",
       "Kalender", false, home + "Kalender/Tervik/"},
      {"German, the application alone", 7, {2, 4}, {1}, home + "Tervik", {}, true,
       home + "Tervik/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPagesRig rig;
    // Unattended.
    TXInstallSession unattended;
    unattended.LanguageID = c.language;
    auto script = choicestest::MakeChoicesScript();
    // Exact selection is asked only when a list is given; otherwise the unattended mode keeps the
    // defaults, as the page does when nothing is clicked.
    const TXChoiceRequest request{.Components = c.exact,
                                  .Folder = c.folder,
                                  .Group = c.group,
                                  .DesktopIcons = c.desktop,
                                  .ExactComponents = !c.exact.empty()};
    // Works on its own session object, so the shared session the pages write is untouched until
    // the pages run.
    const auto titles = ApplyChoices(*script, request, unattended);
    ASSERT_TRUE(titles) << titles.error().Text;

    // The pages.
    InstallSession().LanguageID = c.language;
    rig.Load(*script);
    rig.GoTo(spComponents);
    // Only the first group's children are clicked; the German case unchecks 2 and 4, which should
    // match asking exactly for 1.
    for (const TXCheckItem& child : rig.Components().ComponentsList->GetItem(0).Children)
      if (auto* item = dynamic_cast<TXUIComponentItem*>(child.Data);
          item && std::find(c.unchecked.begin(), c.unchecked.end(), item->Idx) != c.unchecked.end())
        Click(child.CheckBox);
    rig.GoTo(spFolder);
    if (c.folder) TypeInto(rig.Folder().DestFolderEdit, *c.folder);
    rig.GoTo(spIcons);
    if (c.group) TypeInto(rig.Icons().StartMenuFolderEdit, *c.group);
    if (c.desktop && !*c.desktop) Click(rig.Icons().CreateShortcutChk);
    rig.GoTo(spStart);

    const TXInstallSession& window = InstallSession();
    EXPECT_EQ(window.SelectedComponents, unattended.SelectedComponents);
    EXPECT_EQ(window.InstallFolder, unattended.InstallFolder);
    EXPECT_EQ(window.GroupName, unattended.GroupName);
    EXPECT_EQ(window.CreateDesktopIcons, unattended.CreateDesktopIcons);
    EXPECT_EQ(rig.SelectedItems(), *titles);
    EXPECT_EQ(window.InstallFolder, c.stored);
  }
}

// ---------------------------------------------------------------------------------------------
// The walk.

TEST_F(OptionPagesTest, BackAndNextKeepTheEditsAndTheSummaryFollowsThem) {
  TPagesRig rig;
  auto script = TwoApps();
  rig.Load(*script);
  rig.GoTo(spComponents);
  // Unchecks the whole optional application with its components 5 and 6.
  Click(rig.Components().ComponentsList->GetItem(1).CheckBox);  // Tervik Sync off
  rig.window->ClickNext();
  ASSERT_EQ(rig.Page(), spFolder);
  TypeInto(rig.Folder().DestFolderEdit, "/srv/Kalender");
  rig.window->ClickNext();
  ASSERT_EQ(rig.Page(), spIcons);
  TypeInto(rig.Icons().StartMenuFolderEdit, "Office");
  Click(rig.Icons().CreateShortcutChk);
  rig.window->ClickNext();
  ASSERT_EQ(rig.Page(), spStart);
  const std::vector<std::string> first = rig.Summary();
  EXPECT_EQ(first, (std::vector<std::string>{"Destination folder:", "/srv/Kalender/", " ",
                                             "Start Menu Folder:", "Office", " ",
                                             "Selected components:", "* Tervik Calendar",
                                             "* Holidays", "* Core", " "}));

  // Each Back steps one page in reverse: Icons, Folder, Components.
  for (TSetupPageID back : {spIcons, spFolder, spComponents}) {
    rig.window->ClickBack();
    ASSERT_EQ(rig.Page(), back);
  }
  // Going back reshows the page without resetting its checks.
  EXPECT_FALSE(rig.Components().ComponentsList->IsChecked(1));
  Click(rig.Components().ComponentsList->GetItem(0).Children.at(0).CheckBox);  // Holidays off
  rig.window->ClickNext();
  // The folder and group edits keep the typed text across the walk back.
  EXPECT_EQ(rig.Folder().DestFolderEdit->text().toStdString(), "/srv/Kalender");
  rig.window->ClickNext();
  EXPECT_EQ(rig.Icons().StartMenuFolderEdit->text().toStdString(), "Office");
  EXPECT_FALSE(rig.Icons().CreateShortcutChk->isChecked());
  rig.window->ClickNext();
  ASSERT_EQ(rig.Page(), spStart);
  // The shortcut line is absent because its box was unchecked before the first visit to Start.
  EXPECT_EQ(rig.Summary(), (std::vector<std::string>{"Destination folder:", "/srv/Kalender/", " ",
                                                     "Start Menu Folder:", "Office", " ",
                                                     "Selected components:", "* Tervik Calendar",
                                                     "* Core", " "}));
  EXPECT_EQ(InstallSession().GroupName, "Office");
  // Holidays (2) and Tervik Sync with its components (4, 5, 6) are gone.
  EXPECT_EQ(Selected(), (std::set<int>{0, 1, 3}));
}

TEST_F(OptionPagesTest, ANewRunFillsThePagesAgainFromTheNewScript) {
  TPagesRig rig;
  auto first = TwoApps();
  rig.Load(*first);
  rig.GoTo(spComponents);
  rig.GoTo(spFolder);
  TypeInto(rig.Folder().DestFolderEdit, "/srv/typed");
  rig.GoTo(spIcons);
  TypeInto(rig.Icons().StartMenuFolderEdit, "typed");
  rig.GoTo(spWelcome);

  rig.engine->Reset();
  auto second = MakeScript({{"Viewer", 2}}, {{"Printing", 2, 7}});
  second->DefaultFolderName = "/srv/viewer";
  second->DefaultGroupName = "Viewer";
  // The pages must take their proposals from this script, not keep the text typed for the first
  // one.
  rig.Load(*second);
  rig.GoTo(spComponents);
  ASSERT_EQ(rig.Components().ComponentsList->Count(), 1);
  EXPECT_EQ(rig.Components().ComponentsList->GetItem(0).Text, "Viewer");
  rig.GoTo(spFolder);
  EXPECT_EQ(rig.Folder().DestFolderEdit->text().toStdString(), "/srv/viewer");
  rig.GoTo(spIcons);
  EXPECT_EQ(rig.Icons().StartMenuFolderEdit->text().toStdString(), "Viewer");
}

// ---------------------------------------------------------------------------------------------
// In the main window.

void ExpectTidy(QWidget& Frame, const std::string& Shot);

TEST_F(OptionPagesTest, TheMainWindowWalksThePagesWithItsButtons) {
  RegisterInstallClasses();
  InstallSession() = TXInstallSession{};
  TXOwn<TXImageCollection> logos = MakeLogos();
  TXOwn<TXInstallMainFrm> window = New<TXInstallMainFrm>();
  {
    TXOwn<TXInstallWizardEngine> engine = New<TXInstallWizardEngine>();
    engine->Params->Parse("setup");
    engine->Images = logos.get();
    engine->PanelColor = clBtnFace;
    engine->FormColor = clBtnFace;
    // The window takes the engine; the reference below reaches it through the window from then on.
    window->SetEngine(std::move(engine));
  }
  TXInstallWizardEngine& engine = *window->WizardEngine();
  // The page machine asks the window's skin for frames instead of a test host.
  engine.MainView = &window->Skin();
  engine.ViewGear = New<TXInstallViewGear>(&engine);
  engine.ViewGear->SetEngine(&engine);
  window->show();
  engine.AppTitle = "Tervik Calendar";
  auto script = TwoApps();
  ASSERT_TRUE(engine.LoadInstall(wizardtest::Package(*script).get()));
  // As after the download of an Advanced run (the Download page itself would start a real one).
  engine.ViewGear->PageGear->GoTo(spComponents);

  struct Step {
    TSetupPageID Page;
    const char* Next;
  } steps[] = {{spComponents, "Next >"}, {spFolder, "Next >"}, {spIcons, "Next >"},
               {spStart, "Install"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(wizardtest::PageName(step.Page));
    ASSERT_EQ(window->CurrentPage(), step.Page);
    auto* frame = window->PageFrame(step.Page);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->geometry(), window->PageArea->rect());
    EXPECT_EQ(window->NextBtn->Caption(), step.Next);
    ExpectTidy(*frame, "window_" + wizardtest::PageName(step.Page));
    uitest::SaveShot(*window, "window_" + wizardtest::PageName(step.Page));
    if (step.Page == spComponents)
      Click(dynamic_cast<TXInstallComponentsFrm*>(frame)->ComponentsList->GetItem(1).CheckBox);
    // Next is not clicked on Start; the walk ends there and goes Back instead.
    if (step.Page != spStart) Click(window->NextBtn);
  }
  EXPECT_EQ(Selected(), (std::set<int>{0, 1, 2, 3}));
  Click(window->BackBtn);
  // Back from Start returns to Icons.
  EXPECT_EQ(window->CurrentPage(), spIcons);
  window->Shutdown();
}

// ---------------------------------------------------------------------------------------------
// The gallery.

// Every visible control lies inside its parent, shows its whole text, and sibling controls do
// not overlap.
void ExpectTidy(QWidget& Frame, const std::string& Shot) {
  std::vector<QWidget*> widgets{&Frame};
  for (QWidget* w : Frame.findChildren<QWidget*>()) {
    // Hidden and unnamed widgets are skipped, so only named controls are checked and compared.
    if (!w->isVisibleTo(&Frame) || w->objectName().isEmpty()) continue;
    widgets.push_back(w);
    QWidget* parent = w->parentWidget();
    // The control's geometry, in its parent's coordinates, must lie wholly inside the parent's
    // rectangle.
    EXPECT_TRUE(parent->rect().contains(w->geometry()))
        << Shot << ": " << w->objectName().toStdString() << " leaves "
        << parent->objectName().toStdString();
    if (auto* label = dynamic_cast<TXCustomLabel*>(w)) {
      // A label whose display text differs from its caption counts as cut.
      EXPECT_EQ(label->DisplayText().toStdString(), label->Caption())
          << Shot << ": " << w->objectName().toStdString() << " is cut";
    }
    if (auto* box = dynamic_cast<QCheckBox*>(w)) {
      // A check box narrower than its size hint cannot show its whole text.
      EXPECT_LE(box->sizeHint().width(), box->width()) << Shot << ": the check box is cut";
    }
  }
  for (QWidget* a : widgets)
    for (QWidget* b : widgets) {
      // a < b visits each pair once and never a widget with itself; only siblings are compared,
      // and the frame is left out because it holds the others.
      if (a >= b || a->parentWidget() != b->parentWidget() || a == &Frame || b == &Frame) continue;
      EXPECT_FALSE(a->geometry().intersects(b->geometry()))
          << Shot << ": " << a->objectName().toStdString() << " covers "
          << b->objectName().toStdString();
    }
}

TEST_F(OptionPagesTest, GalleryInThreeLanguagesAndAtDoubleDpi) {
  // A fixed set of existing menu groups, including one named like the default group, so each
  // language's Icons page shows the same list.
  TMenuFolder menu;
  for (const char* name : {"Accessories", "Internet", "Office", "Tervik Calendar"}) menu.Add(name);
  const QFont normal = QApplication::font();
  struct Variant {
    const char* Suffix;
    int Language;
    int Dpi;
  } variants[] = {{"en", 0, 96}, {"de", 1, 96}, {"hr", 2, 96}, {"en_2x", 0, 192}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.Suffix);
    uitest::DisplayAt(v.Dpi);
    QFont font = normal;
    // Fonts grow with the dpi: at 192 dpi the point size doubles.
    font.setPointSize(normal.pointSize() * v.Dpi / 96);
    QApplication::setFont(font);
    SetAppFonts(font, font);
    languages_.Select(v.Language);
    {
      TPagesRig rig;
      // Index 1 uses ID 7, index 2 uses 1050, and English uses 9.
      InstallSession().LanguageID = v.Language == 1 ? 7 : v.Language == 2 ? 1050 : 9;
      auto script = MakeScript(
          {{"Tervik Calendar", 1, true, {{9, "5.3"}}}, {"Tervik Sync", 4}},
          {{"Holidays and name days", 1, 2}, {"Moon phases", 1, 3}, {"Phone sync", 4, 5}});
      rig.Load(*script);
      for (TSetupPageID page : {spComponents, spFolder, spIcons, spStart}) {
        rig.GoTo(page);
        QWidget* frame = dynamic_cast<QWidget*>(rig.window->Frames[page]);
        const std::string name =
            "option_" + wizardtest::PageName(page) + "_" + v.Suffix;
        // The frame fills the page area exactly at every dpi and language.
        EXPECT_EQ(frame->size(), QSize(Scaled(624), Scaled(378)));
        ExpectTidy(*frame, name);
        const std::string path = uitest::SaveShot(*frame, name);
        EXPECT_TRUE(fs::exists(path)) << path;
      }
      // The longest question: an update that found no installation.
      {
        // A second rig for the update wording, built and destroyed inside the first rig's life.
        TPagesRig update;
        auto updateScript = TwoApps();
        updateScript->optAppUpdate = true;
        update.Load(*updateScript);
        update.GoTo(spFolder);
        QWidget& frame = update.Folder();
        const std::string name = std::string("option_Folder_update_") + v.Suffix;
        ExpectTidy(frame, name);
        // More than Scaled(20) high means the question wrapped onto a second line.
        EXPECT_GT(update.Folder().FolderAppLabel->height(), Scaled(20)) << "two lines expected";
        uitest::SaveShot(frame, name);
      }
      // The logo is the picture for the screen (HighDpi follows the real screen, which the
      // display's dpi here does not change), at the page's place.
      auto& logo = *rig.Start().LogoImage;
      ASSERT_NE(logo.Image(), nullptr);
      // The engine picks the image by the real screen, so the expected width follows HighDpi() and
      // not the variant's dpi.
      EXPECT_EQ(logo.Image()->Width, HighDpi() ? 96 : 48);
      // The shown size still follows the display's scaling.
      EXPECT_EQ(logo.size(), QSize(Scaled(48), Scaled(48)));
    }
  }
  // The application's font and language are put back for the tests that follow; TearDown restores
  // the dpi.
  QApplication::setFont(normal);
  SetAppFonts(normal, normal);
  languages_.Select(0);
}

}  // namespace
