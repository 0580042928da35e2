/*
 * Implements the install script's object model and the rules the run applies to it. Each class's
 * stored properties and their defaults are declared at the top, and DoClear resets fields to those
 * same defaults. AssignFrom copies a class's own fields and hands the rest to the inherited
 * version. TXInstall keeps five views that point into the items owned by TXCustomUI::Items, and
 * Categorize rebuilds them after each assignment. Text-file items get their contents from the text
 * items at that point. The views must be emptied before Items frees its entries, which DoClear and
 * the destructor both do.
 */
#include "install/script.h"

#include <vector>

#include "install/fileitems.h"
#include "install/macros.h"
#include "install/sysitems.h"

X_CLASS_IMPL(TXUIObjectList);
X_CLASS_IMPL(TXUIDesignObject, X_PROP(TopColor1).Default(0), X_PROP(TopColor2).Default(0),
             X_PROP(FontColor).Default(0), X_PROP(ShadowColor).Default(0));
// The inherited LgID is not part of an application entry's stored form.
X_CLASS_IMPL(TXUIAppItem, X_PROP_RW(LgID, GetLgID, SetLgID).Stored(false),
             X_PROP(optSaveLog).Default(false), X_PROP(optCleanFolders).Default(false),
             X_PROP(optRequired).Default(false), X_PROP(optShowComponentsTitle).Default(false),
             X_PROP(AppIdx).Default(0), X_PROP(LogIdx).Default(0), X_PROP(Title), X_PROP(LogTitle),
             X_PROP(Icon), X_PROP(Version), X_PROP(Mutex), X_PROP(MutexTitle), X_PROP(WndTitle),
             X_PROP(Folder), X_PROP(LaunchOperation).Default("open"), X_PROP(Launch),
             X_PROP(LaunchParams), X_PROP(UIExe), X_PROP(UILog), X_PROP(CleanFolders),
             X_PROP(UIInfo), X_PROP(TitleExtension));
X_CLASS_IMPL(TXUIAppCollection);
// Name and LgID of the base stay in the walk (first) but are not stored by the containers.
X_CLASS_IMPL(TXCustomUI, X_PROP(Name).Stored(false),
             X_PROP_RW(LgID, GetLgID, SetLgID).Stored(false), X_PROP(Design), X_PROP(AppItems),
             X_PROP(optAdminRequired).Default(false), X_PROP(optSilent).Default(false),
             X_PROP(optRestart).Default(false));
X_CLASS_IMPL(TXInstall, X_PROP(LgIDs), X_PROP(Title), X_PROP(UpdateTitle),
             X_PROP(DefaultFolderName), X_PROP(DefaultGroupName), X_PROP(DefaultFolderExt),
             X_PROP(UIExt), X_PROP(optShowApps).Default(false), X_PROP(optAppUpdate).Default(false),
             X_PROP(optAppAddOn).Default(false),
             X_PROP(optShowCreateDesktopShortcut).Default(true));
// An undo log stores its language again (it keeps the inherited position, before Design).
X_CLASS_IMPL(TXUndo, X_PROP_RW(LgID, GetLgID, SetLgID));
X_CLASS_IMPL(TXUndoList);

// ---------------------------------------------------------------------------------------------
// Item lists.

TXUICustomItem* TXUIObjectList::Items(int Index) const {
  // The cast yields null for an entry that is not a TXUICustomItem, so callers must check the
  // result.
  return dynamic_cast<TXUICustomItem*>(TXObjectList::Items(Index));
}

// Extract removes each entry without freeing it, and the entries are then added back last to
// first: A,B,C becomes C,B,A. In a sorted list, Add's order rule wins, so the list ends up in its
// sorted order again.
void TXUIObjectList::ReverseItems() {
  // Through Add, so that a sorted list keeps its order rule, as the list's own insertions do.
  std::vector<TObject*> moved;
  moved.reserve(static_cast<size_t>(Count()));
  while (Count() > 0) moved.push_back(Extract(0));
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) Add(*it);
}

// ---------------------------------------------------------------------------------------------
// Design.

void TXUIDesignObject::Init() {
  inherited::Init();
  // TopImage is created once here. DoClear and AssignFrom use it without checking for null.
  TopImage = New<TXStreamObject>();
}

void TXUIDesignObject::DoClear() {
  inherited::DoClear();
  TopColor1 = TopColor2 = FontColor = ShadowColor = 0;
  TopImage->Clear();
}

bool TXUIDesignObject::AssignFrom(TObject* Source) {
  auto* s = dynamic_cast<TXUIDesignObject*>(Source);
  // A source of another class goes to the base class. Assigning an object to itself returns early,
  // so TopImage is never assigned from itself.
  if (!s) return inherited::AssignFrom(Source);
  if (s == this) return true;
  TopColor1 = s->TopColor1;
  TopColor2 = s->TopColor2;
  FontColor = s->FontColor;
  ShadowColor = s->ShadowColor;
  TopImage->Assign(s->TopImage.get());
  return true;
}

// ---------------------------------------------------------------------------------------------
// Applications.

void TXUIAppItem::Init() {
  inherited::Init();
  // DoClear and AssignFrom use these three lists without checking for null, so they must exist
  // from Init on.
  CleanFolders = New<TStringList>();
  UIInfo = New<TXStringCollection>();
  TitleExtension = New<TXStringCollection>();
}

void TXUIAppItem::DoClear() {
  inherited::DoClear();
  optSaveLog = optCleanFolders = optRequired = optShowComponentsTitle = false;
  AppIdx = LogIdx = 0;
  for (std::string* s : {&Title, &LogTitle, &Icon, &Version, &Mutex, &MutexTitle, &WndTitle,
                         &Folder, &Launch, &LaunchParams, &UIExe, &UILog})
    s->clear();
  // Resets to "open", the declared default, rather than to an empty string.
  LaunchOperation = "open";
  CleanFolders->Clear();
  UIInfo->Clear();
  TitleExtension->Clear();
}

bool TXUIAppItem::AssignFrom(TObject* Source) {
  auto* s = dynamic_cast<TXUIAppItem*>(Source);
  if (!s) return inherited::AssignFrom(Source);
  if (s == this) return true;
  optSaveLog = s->optSaveLog;
  optCleanFolders = s->optCleanFolders;
  optRequired = s->optRequired;
  optShowComponentsTitle = s->optShowComponentsTitle;
  AppIdx = s->AppIdx;
  LogIdx = s->LogIdx;
  Title = s->Title;
  LogTitle = s->LogTitle;
  Icon = s->Icon;
  Version = s->Version;
  Mutex = s->Mutex;
  MutexTitle = s->MutexTitle;
  WndTitle = s->WndTitle;
  Folder = s->Folder;
  LaunchOperation = s->LaunchOperation;
  Launch = s->Launch;
  LaunchParams = s->LaunchParams;
  UIExe = s->UIExe;
  UILog = s->UILog;
  CleanFolders->Assign(s->CleanFolders.get());
  UIInfo->Assign(s->UIInfo.get());
  TitleExtension->Assign(s->TitleExtension.get());
  // The inherited part is assigned after this class's own fields. The answer is true whatever the
  // base returns.
  inherited::AssignFrom(Source);
  return true;
}

void TXUIAppItem::ExpandAppMacros() {
  // Only these six fields and CleanFolders have their macros expanded. Title, MutexTitle, WndTitle
  // and the other texts keep their text as stored.
  for (std::string* s : {&Mutex, &Folder, &Launch, &LaunchParams, &UIExe, &UILog})
    *s = ExpandMacros(*s);
  // As one text, so that a macro provider sees the lines together.
  if (CleanFolders->Count() > 0) CleanFolders->SetText(ExpandMacros(CleanFolders->Text()));
}

const TXStringItem* FindLocalizedString(const TXStringCollection& Entries, uint32_t LgID,
                                        uint32_t OwnLgID, const std::string* Name) {
  // Languages are tried in this order: LgID, its low byte, OwnLgID, 0, then 9. For example, LgID
  // 0x0407 with OwnLgID 0x0409 tries 0x0407, 0x07, 0x0409, 0, 9. Within each language the entries
  // are scanned in collection order, and a null Name accepts any name. A language that appears
  // twice in the order is simply scanned twice.
  std::vector<uint32_t> order{LgID, LgID & 0xFF};
  if (OwnLgID != LgID) order.push_back(OwnLgID);
  order.push_back(0);
  // When OwnLgID is 9 and differs from LgID, 9 was already tried before 0, so it is not appended
  // again.
  if (OwnLgID != 9) order.push_back(9);
  for (uint32_t language : order)
    for (int i = 0; i < Entries.Count(); ++i) {
      const TXStringItem* item = Entries.Items(i);
      if (item->GetLgID() == language && (!Name || item->Name == *Name)) return item;
    }
  return nullptr;
}

TXUIAppItem* GetPrimaryApp(TXUIAppCollection* Apps) {
  if (!Apps) return nullptr;
  // An empty collection gets a new blank entry. The result is therefore null only when Apps is
  // null, and the collection may be changed as a side effect.
  if (Apps->Count() == 0) Apps->Add();
  return Apps->Items(0);
}

// ---------------------------------------------------------------------------------------------
// Containers.

TXCustomUI::~TXCustomUI() {
  Design.reset();
  if (AppItems) AppItems->Clear();
  AppItems.reset();
  if (Items) Items->Clear();
  Items.reset();
}

void TXCustomUI::Init() {
  inherited::Init();
  Design = New<TXUIDesignObject>();
  AppItems = New<TXUIAppCollection>();
  // Unlike the views TXInstall creates with false, the container's own list is created with true.
  Items = New<TXUIObjectList>(true);
}

void TXCustomUI::DoClear() {
  inherited::DoClear();
  optAdminRequired = optSilent = optRestart = false;
  Design->Clear();
  AppItems->Clear();
  Items->Clear();
}

bool TXCustomUI::AssignFrom(TObject* Source) {
  auto* s = dynamic_cast<TXCustomUI*>(Source);
  // Fields are copied only from another TXCustomUI. The inherited assignment runs in every case,
  // and a TXCustomUI source (itself included) counts as accepted even if the base declines it.
  if (s && s != this) {
    optAdminRequired = s->optAdminRequired;
    optSilent = s->optSilent;
    optRestart = s->optRestart;
    Design->Assign(s->Design.get());
    AppItems->Assign(s->AppItems.get());
    Items->Assign(s->Items.get());
  }
  bool answer = inherited::AssignFrom(Source);
  return answer || s != nullptr;
}

TXInstall::~TXInstall() {
  // This body runs before ~TXCustomUI clears and frees Items, so each view is emptied and released
  // while the items it points to still exist.
  for (TXOwn<TXUIObjectList>* view :
       {&SearchItems, &UpgradeItems, &TextItems, &ComponentItems, &ActionItems}) {
    if (*view) (*view)->ClearItems();
    view->reset();
  }
  LgIDs.reset();
}

void TXInstall::Init() {
  inherited::Init();
  LgIDs = New<TXLocaleIDStringList>();
  for (TXOwn<TXUIObjectList>* view :
       {&SearchItems, &UpgradeItems, &TextItems, &ComponentItems, &ActionItems})
    *view = New<TXUIObjectList>(false);
}

void TXInstall::DoClear() {
  // The views first: the container's Clear frees the items they point to.
  for (TXUIObjectList* view : {SearchItems.get(), UpgradeItems.get(), TextItems.get(),
                               ComponentItems.get(), ActionItems.get()})
    view->ClearItems();
  inherited::DoClear();
  LgIDs->Clear();
  for (std::string* s :
       {&Title, &UpdateTitle, &DefaultFolderName, &DefaultGroupName, &DefaultFolderExt, &UIExt})
    s->clear();
  optShowApps = optAppUpdate = optAppAddOn = false;
  // Resets to true, the declared default for this option.
  optShowCreateDesktopShortcut = true;
}

bool TXInstall::AssignFrom(TObject* Source) {
  auto* s = dynamic_cast<TXInstall*>(Source);
  if (s && s != this) {
    LgIDs->Assign(s->LgIDs.get());
    Title = s->Title;
    UpdateTitle = s->UpdateTitle;
    DefaultFolderName = s->DefaultFolderName;
    DefaultGroupName = s->DefaultGroupName;
    DefaultFolderExt = s->DefaultFolderExt;
    UIExt = s->UIExt;
    optShowApps = s->optShowApps;
    optAppUpdate = s->optAppUpdate;
    optAppAddOn = s->optAppAddOn;
    optShowCreateDesktopShortcut = s->optShowCreateDesktopShortcut;
  }
  bool answer = inherited::AssignFrom(Source);
  // Runs even when Source is not a TXInstall, so the views follow whatever Items the TXCustomUI
  // part copied.
  Categorize();
  return answer;
}

void TXInstall::Categorize() {
  for (TXUIObjectList* view : {SearchItems.get(), UpgradeItems.get(), TextItems.get(),
                               ComponentItems.get(), ActionItems.get()})
    view->ClearItems();
  // Entries that are not TXUICustomItem are skipped. Every section other than text, component,
  // search and upgrade lands in ActionItems, and all views keep script order.
  for (TObject* entry : *Items) {
    auto* item = dynamic_cast<TXUICustomItem*>(entry);
    if (!item) continue;
    switch (item->Section) {
      case isText:
        TextItems->Add(item);
        break;
      case isComponent:
        ComponentItems->Add(item);
        break;
      case isSearch:
        SearchItems->Add(item);
        break;
      case isUpgrade:
        UpgradeItems->Add(item);
        break;
      default:
        ActionItems->Add(item);
        break;
    }
  }
  // This pass needs TextItems to be complete, which is why it runs after the first loop. A text
  // file whose text is not found gets an empty Contents.
  for (TObject* entry : *ActionItems)
    if (auto* file = dynamic_cast<TXUITextFileItem*>(entry))
      file->Contents = FindText(file->GetLgID(), file->TextName);
}

std::string TXInstall::FindText(uint32_t lgID, const std::string& Name) const {
  // The first text item in TextItems order wins when its name matches and its language is lgID, is
  // 0, or, when lgID is 0, equals the session language. For example, with lgID 0x0407, a
  // language-0 text listed earlier is chosen over a 0x0407 text listed later. An empty string is
  // returned when nothing matches.
  const int64_t language = InstallSession().LanguageID;
  for (TObject* entry : *TextItems) {
    auto* text = dynamic_cast<const TXUITextItem*>(entry);
    if (!text || text->TextName != Name) continue;
    const uint32_t itemLg = text->GetLgID();
    if (itemLg == lgID || itemLg == 0 || (lgID == 0 && itemLg == language)) return text->Text;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Rules.

bool IsActive(const TXUICustomItem* Item) {
  const TXInstallSession& session = InstallSession();
  const TXUIConditions condition = Item->Condition;
  // An empty condition set means the item never runs, even with cdAlways absent and every other
  // test passing.
  if (condition.Empty()) return false;
  const int64_t lg = Item->GetLgID();
  if (lg != 0 && lg != session.LanguageID) return false;
  if (!session.SelectedComponents.test(Item->Component)) return false;
  if (condition.Contains(cdAlways)) return true;
  // A condition made of cdReserved1 alone is inactive. Combined with other conditions, cdReserved1
  // does not affect the result.
  if (condition == TXUIConditions{cdReserved1}) return false;

  static constexpr struct {
    TXUICondition holds, holdsNot;
  } kPairs[] = {{cdReinstall, cdNotReinstall},
                {cdOld, cdNotOld},
                {cdCardMode, cdNotCardMode},
                {cdAllUsers, cdSingleUser}};
  bool active = true;
  // For each pair, the positive condition is checked before its negation, so an item holding both
  // is judged by the positive one only. Pairs the item names nothing from leave the result
  // unchanged. For example, {cdOld, cdSingleUser} with state {cdOld} is active, and it becomes
  // inactive once the state also contains cdAllUsers.
  for (const auto& pair : kPairs) {
    if (!active) break;
    if (condition.Contains(pair.holds))
      active = session.ConditionState.Contains(pair.holds);
    else if (condition.Contains(pair.holdsNot))
      active = !session.ConditionState.Contains(pair.holds);
  }
  return active;
}

bool ItemsEqual(const TXUICustomItem* A, const TXUICustomItem* B) {
  // Two nulls also compare unequal, and classes must match exactly, not merely by inheritance.
  if (!A || !B) return false;
  if (&A->ClassType() != &B->ClassType()) return false;
  for (const TXPropInfo* p : A->ClassType().Properties()) {
    try {
      // Only simple properties that A stores are compared, so a property left at its default in A
      // is skipped even if B stores a different value.
      if (!p->IsSimple() || !p->IsStored(A)) continue;
      if (p->Get(A) != p->Get(B)) return false;
    } catch (const std::exception&) {
      return false;  // a property that cannot be read counts as a difference
    }
  }
  return true;
}

void RegisterInstallClasses() {
  const TXClass* classes[] = {
      &TXInstall::StaticClass(),
      &TXUndo::StaticClass(),
      &TXCustomUI::StaticClass(),
      &TXUIDesignObject::StaticClass(),
      &TXUIAppItem::StaticClass(),
      &TXUIAppCollection::StaticClass(),
      &TXUIObjectList::StaticClass(),
      &TXUndoList::StaticClass(),
      &TXUICustomItem::StaticClass(),
      &TXUITextItem::StaticClass(),
      &TXUIComponentItem::StaticClass(),
      &TXUICustomFileItem::StaticClass(),
      &TXUITextFileItem::StaticClass(),
      &TXUIFolderItem::StaticClass(),
      &TXUIDelFolderItem::StaticClass(),
      &TXUIDelEmptyFolderItem::StaticClass(),
      &TXUIFileItem::StaticClass(),
      &TXUICopyFileItem::StaticClass(),
      &TXUIDelFileItem::StaticClass(),
      &TXUIRenameFileItem::StaticClass(),
      &TXUICustomFilesItem::StaticClass(),
      &TXUICopyFilesItem::StaticClass(),
      &TXUIDelFilesItem::StaticClass(),
      &TXUIRenameFilesItem::StaticClass(),
      &TXUICustomGroupItem::StaticClass(),
      &TXUIGroupItem::StaticClass(),
      &TXUIDelGroupItem::StaticClass(),
      &TXUIIconItem::StaticClass(),
      &TXUIDelIconItem::StaticClass(),
      // Registry, INI, programs, system, messages and version searches.
      &TXUICustomXIniItem::StaticClass(),
      &TXUIXIniItem::StaticClass(),
      &TXUIDelXIniItem::StaticClass(),
      &TXUICustomRegItem::StaticClass(),
      &TXUIRegKeyItem::StaticClass(),
      &TXUIDelRegKeyItem::StaticClass(),
      &TXUIDelEmptyRegKeyItem::StaticClass(),
      &TXUICustomRegValItem::StaticClass(),
      &TXUIRegValItem::StaticClass(),
      &TXUIDelRegValItem::StaticClass(),
      &TXUIExecuteItem::StaticClass(),
      &TXUISysParametersItem::StaticClass(),
      &TXUISysProfilesItem::StaticClass(),
      &TXUIMessageItem::StaticClass(),
      &TXUICustomSearchVersionItem::StaticClass(),
      &TXUIFolderSearchVersionItem::StaticClass(),
      &TXUIRegSearchVersionItem::StaticClass(),
  };
  // Registers the listed classes in the array's order through RegisterClass.
  for (const TXClass* cls : classes) RegisterClass(*cls);
}
