//===- install/script.h - The install script and undo log containers -*- C++ -*-===//
//
// TXCustomUI is the container the run works on: the look of the setup (Design), the
// applications (AppItems) and the install items in script order (Items). It has two kinds:
//   TXInstall  the install script as the setup server delivers it; adds the script's texts and
//              options and five views on Items by section (Categorize).
//   TXUndo     one undo log: one application entry (the application it undoes) and undo
//              records as its items.
// TXUndoList holds the logs of one run (the run reaches log n by index).
//
// Ownership: a container owns Design, AppItems and Items (created in Init, freed by its
// destructor); Items owns its items; the five views of TXInstall only point into Items and are
// stale after any change of Items until Categorize runs again. An application collection owns
// its entries, an entry its string list and text collections.
//
// Stored form: the published properties (names, order, declared defaults) are what the install
// filer and the XML object documents write; Items is not a property, the filer stores every
// item on its own. Name and LgID, published by the framework base, are not stored by
// TXCustomUI and TXInstall; TXUndo stores LgID (the language of the run that wrote it).
//
// Rules the run uses: IsActive decides whether an item runs (its condition, its language, its
// component, the session's condition state); ItemsEqual compares two items by their stored
// simple properties (merging undo logs); GetPrimaryApp is the application entry that undo logs
// and the uninstall code use.
//
// Threads: plain shared data without a lock. The main thread builds and changes the script
// before the run; during the run only the run's task changes it. Failure: these operations do
// not fail but for allocation; AssignFrom throws EConvertError as Assign does for an impossible
// source.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "framework/classes.h"
#include "framework/persistent.h"
#include "install/items.h"
#include "install/session.h"
#include "locale/aplocale.h"
#include "persistence/objectlist.h"
#include "persistence/streamobject.h"

// What a version search looks for (values in install/sysitems.h).
enum TXUISearchOptions : uint8_t;

// A colour as the stored format keeps it (32 bits, signed: system colours have the top bit).
using TColor = int32_t;

// A list of install items. An owning list (a container's Items) frees its items; the views of
// TXInstall do not own.
class TXUIObjectList : public TXObjectList {
  X_CLASS(TXUIObjectList, TXObjectList)
 public:
  explicit TXUIObjectList(bool ownsObjects = true) : TXObjectList(ownsObjects) {}
  // The entry at Index as an install item; nullptr when the entry is of another class.
  // EArgumentOutOfRange outside 0..Count-1.
  TXUICustomItem* Items(int Index) const;
  // Reverses the order: every item moved out from the front, then added back from the end.
  void ReverseItems();
};

// The look of the setup; the run copies it into every undo log for the uninstaller.
class TXUIDesignObject : public TXPersistent {
  X_CLASS(TXUIDesignObject, TXPersistent)
 public:
  TColor TopColor1 = 0;
  TColor TopColor2 = 0;
  TColor FontColor = 0;
  TColor ShadowColor = 0;
  // Not a published property: the install filer stores its bytes (DataStream) as the data
  // item "TopImage" of the container.
  TXOwn<TXStreamObject> TopImage;

  void Init() override;
  // The colours 0, the image emptied.
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;
};

// One application of the script.
class TXUIAppItem : public TXLocalizedCollectionItem {
  X_CLASS(TXUIAppItem, TXLocalizedCollectionItem)
 public:
  bool optSaveLog = false;  // keep an undo log and register the application for uninstalling
  bool optCleanFolders = false;
  bool optRequired = false;  // the Components page marks it as required
  bool optShowComponentsTitle = false;
  uint8_t AppIdx = 0;  // its index in SelectedComponents; its components bear the same AppIdx
  uint8_t LogIdx = 0;  // its undo log in the run's TXUndoList
  std::string Title;
  std::string LogTitle;  // name of the uninstall registry key
  std::string Icon;
  std::string Version;
  std::string Mutex;  // lines; an existing mutex of one of these names: the application runs
  std::string MutexTitle;
  std::string WndTitle;  // lines: titles of the windows that receive the close request
  std::string Folder;
  std::string LaunchOperation = "open";
  std::string Launch;
  std::string LaunchParams;
  std::string UIExe;
  std::string UILog;
  TXOwn<TStringList> CleanFolders;
  TXOwn<TXStringCollection> UIInfo;          // localized named texts of the uninstall entry
  TXOwn<TXStringCollection> TitleExtension;  // localized text shown after Title

  void Init() override;
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;

  // Replaces Mutex, Folder, Launch, LaunchParams, UIExe and UILog by their macro expansion and
  // expands the text of CleanFolders as a whole; the other fields stay.
  void ExpandAppMacros();
};

class TXUIAppCollection : public TXCollection {
  X_CLASS(TXUIAppCollection, TXCollection)
 public:
  TXUIAppCollection() : TXCollection(TXUIAppItem::StaticClass()) {}
  TXUIAppItem* Items(int Index) const {
    return static_cast<TXUIAppItem*>(TXCollection::Items(Index));
  }
  TXUIAppItem* Add() { return static_cast<TXUIAppItem*>(TXCollection::Add()); }
};

// The entry of a localized text collection for the language LgID, looked up with fallbacks: the
// first entry of LgID; else of its low byte (the language without its sublanguage, 26 for 1050);
// else, when OwnLgID (the language of the collection or of its owner) differs from LgID, of
// OwnLgID; else of language 0; else, unless OwnLgID is 9, of English (9). With Name only entries
// of that name (exact) count. nullptr when none fits.
const TXStringItem* FindLocalizedString(const TXStringCollection& Entries, uint32_t LgID,
                                        uint32_t OwnLgID, const std::string* Name = nullptr);

// The first application entry; an empty collection first gets one entry with its defaults.
TXUIAppItem* GetPrimaryApp(TXUIAppCollection* Apps);

class TXCustomUI : public TXLocalizedPersistent {
  X_CLASS(TXCustomUI, TXLocalizedPersistent)
 public:
  ~TXCustomUI() override;

  bool optAdminRequired = false;  // machine-wide: uninstall information under <pf>
  bool optSilent = false;
  bool optRestart = false;
  TXOwn<TXUIDesignObject> Design;
  TXOwn<TXUIAppCollection> AppItems;
  TXOwn<TXUIObjectList> Items;  // owning; not a published property

  void Init() override;
  // The options false, Design cleared, AppItems and Items emptied (the items freed).
  void DoClear() override;
  // From another container: the options, Design, AppItems (entry by entry) and Items (a new
  // object of each item's class, assigned); then the language.
  bool AssignFrom(TObject* Source) override;
};

class TXInstall : public TXCustomUI {
  X_CLASS(TXInstall, TXCustomUI)
 public:
  ~TXInstall() override;

  TXOwn<TXLocaleIDStringList> LgIDs;
  std::string Title;
  std::string UpdateTitle;        // product name on the Folder page for an update or add-on
  std::string DefaultFolderName;  // may hold macros
  std::string DefaultGroupName;
  std::string DefaultFolderExt;  // appended to a folder chosen by browsing
  std::string UIExt;             // subfolder of "Uninstall Information" for this product
  bool optShowApps = false;
  bool optAppUpdate = false;
  bool optAppAddOn = false;
  bool optShowCreateDesktopShortcut = true;

  // Views on Items by section (not owning), rebuilt by Categorize.
  TXOwn<TXUIObjectList> SearchItems;     // isSearch
  TXOwn<TXUIObjectList> UpgradeItems;    // isUpgrade
  TXOwn<TXUIObjectList> TextItems;       // isText
  TXOwn<TXUIObjectList> ComponentItems;  // isComponent
  TXOwn<TXUIObjectList> ActionItems;     // every other section

  void Init() override;
  // Also empties the views (Items is emptied).
  void DoClear() override;
  // From another script: LgIDs, the texts and options; then the container's copy; then
  // Categorize. Answers what the container's copy answers.
  bool AssignFrom(TObject* Source) override;

  // Empties the views and files every item of Items into one of them by its Section (entries
  // that are not install items are left out); then fills the contents of every text file item
  // among ActionItems with FindText(its LgID, its TextName). Call it after every change of Items.
  void Categorize();
  // The Text of the first text item in TextItems named Name (exact, case-sensitive) whose LgID
  // is lgID or 0, or, when lgID is 0, the session's LanguageID; "" when none fits.
  std::string FindText(uint32_t lgID, const std::string& Name) const;

  // Version searches over the search items (install/sysitems.h; defined in install/search.cpp).
  // Each first runs Categorize and expands the FileName of the items it looks at, in place.
  // FindVersionIn: whether a search item of that kind finds its file, in its version range, in
  // Folder (a folder search item by the file-name part of its FileName). False also on failure.
  bool FindVersionIn(const std::string& Folder, TXUISearchOptions Kind);
  bool IsReinstallIn(const std::string& Folder);  // FindVersionIn(Folder, optfReinstall)
  // Fills OldFolder, OldVersion and ReinstallFolder of InstallSession() from the first search
  // item of each kind that finds its file in range (registry items through the folder named by
  // their registry value, HKEY_LOCAL_MACHINE read as HKEY_CURRENT_USER).
  void SearchInstalledVersions();
};

// One undo log: a copy of the application it undoes as its one entry, undo records as Items.
class TXUndo : public TXCustomUI {
  X_CLASS(TXUndo, TXCustomUI)
};

// The undo logs of one run, owned.
class TXUndoList : public TXObjectList {
  X_CLASS(TXUndoList, TXObjectList)
 public:
  TXUndoList() : TXObjectList(true) {}
  // The log at Index; nullptr when the entry is not a TXUndo. EArgumentOutOfRange outside.
  TXUndo* Items(int Index) const { return dynamic_cast<TXUndo*>(TXObjectList::Items(Index)); }
};

// Whether the run carries the item out, under the session's LanguageID, SelectedComponents and
// ConditionState:
//   an empty Condition never runs; an item of another language (LgID not 0) or of a component
//   that is not selected does not run; cdAlways runs; the reserved condition alone never runs;
//   otherwise the pairs (cdReinstall, cdNotReinstall), (cdOld, cdNotOld), (cdCardMode,
//   cdNotCardMode), (cdAllUsers, cdSingleUser) are tested in this order while the answer is
//   still true: a present first member holds exactly when it is in ConditionState (it wins over
//   the second), a present second member exactly when the first is not.
bool IsActive(const TXUICustomItem* Item);

// Same class, and every stored published property of a simple kind of A has the same value in
// B. A property that cannot be read counts as a difference.
bool ItemsEqual(const TXUICustomItem* A, const TXUICustomItem* B);

// Registers the script classes and every item class by name (stored scripts and undo logs create
// them by class name). Call once at program start; calling it again does nothing new.
void RegisterInstallClasses();
