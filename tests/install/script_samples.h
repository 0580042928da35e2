// Shared by the script model tests: a script with something in every part, and deep
// comparisons of applications and items.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "install/items.h"
#include "install/script.h"

namespace scriptsamples {

// Creates an item of type T through CreateInstance and appends it to ui.Items. It returns the raw
// pointer so the caller can set fields after the item is already in the list. The list's order is
// therefore the order of the AddItem calls.
template <class T>
inline T* AddItem(TXCustomUI& ui) {
  T* item = CreateInstance<T>();
  ui.Items->Add(item);
  return item;
}

// Appends a text item and sets the three fields that FindText and Categorize match on: TextName,
// LgID and Text.
inline TXUITextItem* AddText(TXCustomUI& ui, const std::string& name, uint32_t lgID,
                             const std::string& text) {
  auto* item = AddItem<TXUITextItem>(ui);
  item->TextName = name;
  item->SetLgID(lgID);
  item->Text = text;
  return item;
}

// A script with something in every part.
inline TXOwn<TXInstall> SampleScript() {
  TXOwn<TXInstall> s = New<TXInstall>();
  s->optAdminRequired = true;
  s->optRestart = true;
  s->Title = "Tervik Calendar";
  s->UpdateTitle = "Tervik Calendar 5";
  s->DefaultFolderName = "<pf>Tervik Calendar";
  s->DefaultGroupName = "Tervik";
  s->DefaultFolderExt = "Calendar";
  s->UIExt = "TervikCal";
  s->optAppAddOn = true;
  s->optShowCreateDesktopShortcut = false;
  s->LgIDs->Add("1050");
  s->LgIDs->Add("7");
  s->Design->TopColor1 = 0x00FF8000;
  s->Design->ShadowColor = static_cast<TColor>(0x80000005u);
  s->Design->TopImage->DataStream->Assign("\x89PNG", 4);

  // The first entry is the one ExpectSameApps and the copy tests read through Items(0). It fills
  // CleanFolders, UIInfo and TitleExtension so each nested collection has one entry to compare.
  TXUIAppItem* app = s->AppItems->Add();
  app->Title = "Calendar";
  app->optSaveLog = true;
  app->AppIdx = 1;
  app->LaunchOperation = "";
  app->Launch = "<install>tervikcal";
  app->CleanFolders->Add("<appdata>Tervik");
  TXStringItem* info = app->UIInfo->Add();
  info->Name = "Publisher";
  info->s = "Tervik";
  info->SetLgID(9);
  app->TitleExtension->Add()->s = "(recommended)";
  s->AppItems->Add()->Title = "Reminders";

  // Items are added in this order: text at 0, component at 1, text file at 2, custom at 3. The
  // copy tests read Items(0) and Items(2) by these positions.
  AddText(*s, "Eula", 9, "terms");
  auto* component = AddItem<TXUIComponentItem>(*s);
  component->Title = "Holidays";
  component->AppIdx = 1;
  component->Idx = 7;
  auto* file = AddItem<TXUITextFileItem>(*s);
  file->FileName = "<install>eula.txt";
  file->TextName = "Eula";
  file->Options = optfIfNewer;
  file->SetLgID(9);
  auto* plain = AddItem<TXUICustomItem>(*s);
  plain->Section = isTemp;
  // An empty condition set, which the IsActive cases expect never to run.
  plain->Condition = {};
  plain->ErrorOptions = eoAbort;
  plain->UpgToVer = "5.1";
  // Categorize runs last so the views and the text file's Contents take in every item added above.
  s->Categorize();
  return s;
}

// Compares two application collections entry by entry. It checks every simple property by value,
// then the CleanFolders lines and the UIInfo and TitleExtension entries. EXPECT_NE on the pointers
// checks that the entries are distinct objects rather than shared ones.
inline void ExpectSameApps(const TXUIAppCollection& a, const TXUIAppCollection& b) {
  ASSERT_EQ(a.Count(), b.Count());
  for (int i = 0; i < a.Count(); ++i) {
    TXUIAppItem* x = a.Items(i);
    TXUIAppItem* y = b.Items(i);
    EXPECT_NE(x, y);
    for (const TXPropInfo* p : x->ClassType().Properties()) {
      if (p->IsSimple()) {
        EXPECT_EQ(p->Get(x), p->Get(y)) << "application " << i << " " << p->Name;
      }
    }
    EXPECT_EQ(x->CleanFolders->Lines(), y->CleanFolders->Lines());
    ASSERT_EQ(x->UIInfo->Count(), y->UIInfo->Count());
    for (int j = 0; j < x->UIInfo->Count(); ++j) {
      EXPECT_EQ(x->UIInfo->Items(j)->Name, y->UIInfo->Items(j)->Name);
      EXPECT_EQ(x->UIInfo->Items(j)->s, y->UIInfo->Items(j)->s);
      EXPECT_EQ(x->UIInfo->Items(j)->GetLgID(), y->UIInfo->Items(j)->GetLgID());
    }
    ASSERT_EQ(x->TitleExtension->Count(), y->TitleExtension->Count());
    for (int j = 0; j < x->TitleExtension->Count(); ++j)
      EXPECT_EQ(x->TitleExtension->Items(j)->s, y->TitleExtension->Items(j)->s);
  }
}

// At each index, checks that the two lists hold distinct objects of the same class that ItemsEqual
// accepts. ASSERT_EQ on the counts stops the test before the loop could read past the shorter
// list.
inline void ExpectSameItems(const TXUIObjectList& a, const TXUIObjectList& b) {
  ASSERT_EQ(a.Count(), b.Count());
  for (int i = 0; i < a.Count(); ++i) {
    EXPECT_NE(a.Items(i), b.Items(i)) << i;
    EXPECT_EQ(a.Items(i)->ClassName(), b.Items(i)->ClassName()) << i;
    EXPECT_TRUE(ItemsEqual(a.Items(i), b.Items(i))) << i;
  }
}

}  // namespace scriptsamples
