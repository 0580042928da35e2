// The stored form of the script model: published properties (names, order, kinds, defaults),
// registration by class name, and a script that travels through XML object documents.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "install/items.h"
#include "install/script.h"
#include "install/script_samples.h"
#include "install/session.h"
#include "persistence/xmldoc.h"

namespace {

using namespace scriptsamples;
using K = TXPropKind;

// One expected published property, given by the name and kind that the walk over a class should
// report.
struct Published {
  std::string name;
  TXPropKind kind;
};

// Published properties in walk order, split into those the object stores and those it does not.
struct Walk {
  std::vector<std::pair<std::string, TXPropKind>> stored;
  std::set<std::string> notStored;
  std::set<std::string> writtenWhenFresh;  // stored simple properties not at their default
};

// Walks the class's published properties in order against a freshly created instance, owned by
// TXOwn for the duration. Whether a property is stored is asked of that fresh object. Stored
// properties keep their order. Properties that are not stored go into a set, so their order is not
// checked.
Walk WalkOf(const TXClass& cls) {
  TXOwn<TObject> obj(cls.Create());
  Walk w;
  for (const TXPropInfo* p : cls.Properties()) {
    if (!p->IsStored(obj.get())) {
      w.notStored.insert(p->Name);
      continue;
    }
    w.stored.emplace_back(p->Name, p->Kind);
    // Only simple properties are checked against their defaults. Object and list properties are
    // never counted as written here, whatever they hold.
    if (p->IsSimple() && !p->IsDefault(obj.get())) w.writtenWhenFresh.insert(p->Name);
  }
  return w;
}

// Reshapes an expected table into the same pair vector as Walk::stored, so one EXPECT_EQ checks
// every name, every kind and their order together.
std::vector<std::pair<std::string, TXPropKind>> Pairs(const std::vector<Published>& table) {
  std::vector<std::pair<std::string, TXPropKind>> out;
  for (const Published& p : table) out.emplace_back(p.name, p.kind);
  return out;
}

// The properties every item class begins with. The derived item tables append their own properties
// after these with Concat, so this order must match the walk order of the base class.
const std::vector<Published> kItemBase = {
    {"LgID", K::pkInteger},         {"LogIdx", K::pkInteger},    {"ErrorOptions", K::pkEnumeration},
    {"Section", K::pkEnumeration},  {"Component", K::pkInteger}, {"IsUndo", K::pkEnumeration},
    {"SaveUndo", K::pkEnumeration}, {"Condition", K::pkSet},     {"UpgFromVer", K::pkString},
    {"UpgToVer", K::pkString},
};

// Container properties shared by TXCustomUI and TXInstall. TXUndo also has them, but after its own
// LgID.
const std::vector<Published> kCustomUI = {
    {"Design", K::pkObject},
    {"AppItems", K::pkObject},
    {"optAdminRequired", K::pkEnumeration},
    {"optSilent", K::pkEnumeration},
    {"optRestart", K::pkEnumeration},
};

// Takes the first table by value so the shared tables stay untouched, then returns a followed by
// b.
std::vector<Published> Concat(std::vector<Published> a, const std::vector<Published>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case names the exact stored properties of a class in walk order, what its fresh instance
// leaves unstored, and which simple properties a fresh instance would write because they differ
// from their default.
TEST(ScriptFormatTest, PublishedPropertiesInTheStoredOrder) {
  struct Case {
    const TXClass& cls;
    std::vector<Published> stored;
    std::set<std::string> notStored;         // published by the framework base, not stored
    std::set<std::string> writtenWhenFresh;  // no declared default
  } cases[] = {
      {TXUICustomItem::StaticClass(), kItemBase, {"Name"}, {"Section"}},
      {TXUITextItem::StaticClass(),
       Concat(kItemBase, {{"Text", K::pkString}, {"TextName", K::pkString}}),
       {"Name"},
       {"Section"}},
      {TXUIComponentItem::StaticClass(),
       Concat(kItemBase, {{"Title", K::pkString},
                          {"Description", K::pkString},
                          {"Required", K::pkEnumeration},
                          {"AppIdx", K::pkInteger},
                          {"Idx", K::pkInteger}}),
       {"Name"},
       {"Section"}},
      {TXUITextFileItem::StaticClass(),
       Concat(
           kItemBase,
           {{"FileName", K::pkString}, {"TextName", K::pkString}, {"Options", K::pkEnumeration}}),
       {"Name"},
       {"Section"}},
      {TXCustomUI::StaticClass(), kCustomUI, {"Name", "LgID"}, {}},
      {TXInstall::StaticClass(),
       Concat(kCustomUI, {{"LgIDs", K::pkStrings},
                          {"Title", K::pkString},
                          {"UpdateTitle", K::pkString},
                          {"DefaultFolderName", K::pkString},
                          {"DefaultGroupName", K::pkString},
                          {"DefaultFolderExt", K::pkString},
                          {"UIExt", K::pkString},
                          {"optShowApps", K::pkEnumeration},
                          {"optAppUpdate", K::pkEnumeration},
                          {"optAppAddOn", K::pkEnumeration},
                          {"optShowCreateDesktopShortcut", K::pkEnumeration}}),
       {"Name", "LgID"},
       {}},
      // The framework publishes LgID in the base, so the undo log's LgID keeps that position
      // (before Design) instead of following the five container properties.
      {TXUndo::StaticClass(), Concat({{"LgID", K::pkInteger}}, kCustomUI), {"Name"}, {"LgID"}},
      {TXUIDesignObject::StaticClass(),
       {{"TopColor1", K::pkInteger},
        {"TopColor2", K::pkInteger},
        {"FontColor", K::pkInteger},
        {"ShadowColor", K::pkInteger}},
       {},
       {}},
      {TXUIAppItem::StaticClass(),
       {{"optSaveLog", K::pkEnumeration},
        {"optCleanFolders", K::pkEnumeration},
        {"optRequired", K::pkEnumeration},
        {"optShowComponentsTitle", K::pkEnumeration},
        {"AppIdx", K::pkInteger},
        {"LogIdx", K::pkInteger},
        {"Title", K::pkString},
        {"LogTitle", K::pkString},
        {"Icon", K::pkString},
        {"Version", K::pkString},
        {"Mutex", K::pkString},
        {"MutexTitle", K::pkString},
        {"WndTitle", K::pkString},
        {"Folder", K::pkString},
        {"LaunchOperation", K::pkString},
        {"Launch", K::pkString},
        {"LaunchParams", K::pkString},
        {"UIExe", K::pkString},
        {"UILog", K::pkString},
        {"CleanFolders", K::pkStrings},
        {"UIInfo", K::pkObject},
        {"TitleExtension", K::pkObject}},
       {"LgID"},
       {}},
  };
  // The class name is streamed into each expectation so a failure shows which case broke. Since
  // stored is compared as an ordered vector, moving a published property is a failure even if the
  // set of names is the same.
  for (const Case& c : cases) {
    Walk w = WalkOf(c.cls);
    EXPECT_EQ(w.stored, Pairs(c.stored)) << c.cls.Name();
    EXPECT_EQ(w.notStored, c.notStored) << c.cls.Name();
    EXPECT_EQ(w.writtenWhenFresh, c.writtenWhenFresh) << c.cls.Name();
  }
}

// Checks the declared default and its value type together. TXPropValue equality fails if an
// integer default is declared as a string or the reverse. Enumeration and set defaults are int64_t
// here; for example, Condition's default is the single bit 1 shifted left by cdAlways.
TEST(ScriptFormatTest, DeclaredDefaultsAndValueTypes) {
  struct Case {
    const TXClass& cls;
    const char* name;
    TXPropValue defaultValue;
  } cases[] = {
      {TXUICustomItem::StaticClass(), "LgID", int64_t{0}},
      {TXUICustomItem::StaticClass(), "ErrorOptions", int64_t{eoIgnore}},
      {TXUICustomItem::StaticClass(), "Condition", int64_t{1} << cdAlways},
      {TXInstall::StaticClass(), "optShowCreateDesktopShortcut", int64_t{1}},
      {TXInstall::StaticClass(), "optAppUpdate", int64_t{0}},
      {TXUIAppItem::StaticClass(), "LaunchOperation", std::string("open")},
      {TXUIAppItem::StaticClass(), "AppIdx", int64_t{0}},
      {TXUITextFileItem::StaticClass(), "Options", int64_t{optfNone}},
      {TXUIDesignObject::StaticClass(), "ShadowColor", int64_t{0}},
  };
  for (const Case& c : cases) {
    // ASSERT rather than EXPECT, because p is dereferenced next and a missing property would
    // otherwise crash the test.
    const TXPropInfo* p = c.cls.FindProperty(c.name);
    ASSERT_NE(p, nullptr) << c.cls.Name() << "." << c.name;
    // Default is optional, so its presence is asserted before it is dereferenced.
    ASSERT_TRUE(p->Default.has_value()) << c.cls.Name() << "." << c.name;
    EXPECT_EQ(*p->Default, c.defaultValue) << c.cls.Name() << "." << c.name;
  }
  // Section has a default per kind and is therefore always written.
  EXPECT_FALSE(TXUICustomItem::StaticClass().FindProperty("Section")->Default.has_value());
  // Bytes and the language id are unsigned; colours are signed (system colours).
  for (const char* name : {"LgID", "LogIdx", "Component"})
    EXPECT_TRUE(TXUICustomItem::StaticClass().FindProperty(name)->Unsigned) << name;
  EXPECT_FALSE(TXUIDesignObject::StaticClass().FindProperty("TopColor1")->Unsigned);
  // Compared by address: Condition must point at the one object returned by
  // TXEnumTraits<TXUICondition>::Info(), not at an equal copy.
  EXPECT_EQ(TXUICustomItem::StaticClass().FindProperty("Condition")->Enum,
            &TXEnumTraits<TXUICondition>::Info());
  // Checks that NameOf maps the value 5 of the Options enumeration to the name optfRename, which
  // is the text a document would carry.
  EXPECT_EQ(TXUITextFileItem::StaticClass().FindProperty("Options")->Enum->NameOf(5), "optfRename");
}

// Registration is called twice to show it can be repeated. Each listed class must then be found by
// its own name and created as exactly that class.
TEST(ScriptFormatTest, ClassesAreFoundAndCreatedByName) {
  RegisterInstallClasses();
  RegisterInstallClasses();  // again: nothing changes
  const TXClass* classes[] = {
      &TXInstall::StaticClass(),         &TXUndo::StaticClass(),
      &TXUICustomItem::StaticClass(),    &TXUITextItem::StaticClass(),
      &TXUIComponentItem::StaticClass(), &TXUICustomFileItem::StaticClass(),
      &TXUITextFileItem::StaticClass(),  &TXUIAppItem::StaticClass(),
  };
  for (const TXClass* cls : classes) {
    std::string name(cls->Name());
    // Lookup must give back the same TXClass object that StaticClass returns, not an equal one.
    EXPECT_EQ(FindClass(name), cls) << name;
    TXOwn<TObject> obj(CreateObject(name));
    ASSERT_TRUE(obj != nullptr) << name;
    // Checks the dynamic class of the created object, since a base-class object would also pass
    // the null check above.
    EXPECT_EQ(&obj->ClassType(), cls) << name;
  }
  // The lookup ignores case: the lower-case name finds TXUITextItem.
  EXPECT_EQ(FindClass("txuitextitem"), &TXUITextItem::StaticClass());
  TXOwn<TObject> text(CreateObject("TXUITextItem"));
  EXPECT_EQ(static_cast<TXUITextItem*>(text.get())->Section, isText);  // cleared on creation
}

// ---------------------------------------------------------------------------------------------
// XML object documents

// Loads a wrapped document into a new object of the class it names.
template <class T>
TXOwn<T> LoadByName(const std::string& doc) {
  // LoadWrapped reads the document into the wrapper, which creates an object of the class named in
  // the document. ExtractObj then hands that object over to this function. EXPECT is used because
  // the function returns a value; a failed load is recorded and the following null check still
  // runs.
  TXObjectComponent wrapper;
  EXPECT_TRUE(LoadWrapped(wrapper, doc));
  TObject* obj = wrapper.ExtractObj();
  T* typed = dynamic_cast<T*>(obj);
  // If the loaded object is not a T, it is freed here and a null TXOwn is returned, so callers
  // detect the mismatch with their null assertion.
  if (!typed) FreeObject(obj);
  return TXOwn<T>(typed);
}

TEST(ScriptFormatTest, AScriptAndItsItemsRoundTripByClassName) {
  RegisterInstallClasses();
  TXOwn<TXInstall> script = SampleScript();
  // LgID and Name are set to values other than their defaults, so that reading back 0 and an empty
  // name later proves neither is stored.
  script->SetLgID(1050);  // not part of a script's stored form
  script->Name = "not stored";

  // As the install filer keeps them: the script, then every item in a document of its own.
  std::string doc = SaveWrapped(script.get());
  std::vector<std::string> itemDocs;
  // Each item is saved as its own document and not inside the script's document, so the script
  // document alone does not bring back Items.
  for (TObject* item : *script->Items) itemDocs.push_back(SaveWrapped(item));
  // Loading by name depends on the class name written under ObjClassName.
  EXPECT_NE(doc.find("<p name=\"ObjClassName\">TXInstall</p>"), std::string::npos);

  TXOwn<TXInstall> loaded = LoadByName<TXInstall>(doc);
  ASSERT_TRUE(loaded != nullptr);
  for (const std::string& itemDoc : itemDocs) {
    TXOwn<TXUICustomItem> item = LoadByName<TXUICustomItem>(itemDoc);
    ASSERT_TRUE(item != nullptr) << itemDoc;
    // release hands ownership of the item to the Items list.
    loaded->Items->Add(item.release());
  }
  // Called once all items are in, before the TextItems and ActionItems counts are checked.
  loaded->Categorize();

  // Compares every simple property through the generic getter. Stored-ness is asked of the
  // original script, so properties it would not write are skipped.
  for (const TXPropInfo* p : TXInstall::StaticClass().Properties()) {
    if (!p->IsSimple() || !p->IsStored(script.get())) continue;
    EXPECT_EQ(p->Get(loaded.get()), p->Get(script.get())) << p->Name;
  }
  EXPECT_EQ(loaded->GetLgID(), 0u);
  EXPECT_EQ(loaded->Name, "");
  EXPECT_EQ(loaded->LgIDs->Lines(), script->LgIDs->Lines());
  EXPECT_EQ(loaded->Design->TopColor1, script->Design->TopColor1);
  EXPECT_EQ(loaded->Design->ShadowColor, script->Design->ShadowColor);  // negative
  EXPECT_TRUE(loaded->Design->TopImage->IsEmpty());  // its bytes travel beside the document
  ExpectSameApps(*script->AppItems, *loaded->AppItems);
  ExpectSameItems(*script->Items, *loaded->Items);
  EXPECT_EQ(loaded->TextItems->Count(), 1);
  EXPECT_EQ(loaded->ActionItems->Count(), 2);
  // The third item is cast to a text file item, and its Contents are checked after coming back
  // from that item's own document.
  EXPECT_EQ(static_cast<TXUITextFileItem*>(loaded->Items->Items(2))->Contents, "terms");
}

TEST(ScriptFormatTest, DefaultValuesAreLeftOutOfTheDocument) {
  TXOwn<TXUICustomItem> item = New<TXUICustomItem>();
  std::string doc = SaveWrapped(item.get());
  // Section has no declared default, so even a fresh item writes it, here as isNone.
  EXPECT_NE(doc.find("<p name=\"Section\">isNone</p>"), std::string::npos) << doc;
  for (const char* name : {"Name", "LgID", "LogIdx", "Condition", "ErrorOptions", "IsUndo"})
    EXPECT_EQ(doc.find("name=\"" + std::string(name) + "\""), std::string::npos) << name;

  // An empty condition is not the default: it is written and read back as empty.
  item->Condition = {};
  TXOwn<TXUICustomItem> back = New<TXUICustomItem>();
  // LoadWrappedInto reads into an existing object of a known class instead of creating one by
  // name.
  ASSERT_TRUE(LoadWrappedInto(back.get(), SaveWrapped(item.get())));
  EXPECT_TRUE(back->Condition.Empty());

  TXOwn<TXInstall> script = New<TXInstall>();
  doc = SaveWrapped(script.get());
  // A fresh script writes none of these, including TopColor1 from the nested Design object.
  for (const char* name : {"Name", "LgID", "optShowCreateDesktopShortcut", "Title", "TopColor1"})
    EXPECT_EQ(doc.find("name=\"" + std::string(name) + "\""), std::string::npos) << name;
  // Changing this from its default of 1 makes it appear, written as False.
  script->optShowCreateDesktopShortcut = false;
  EXPECT_NE(SaveWrapped(script.get()).find("<p name=\"optShowCreateDesktopShortcut\">False</p>"),
            std::string::npos);
}

TEST(ScriptFormatTest, AnUndoLogStoresItsLanguage) {
  RegisterInstallClasses();
  TXOwn<TXUndo> log = New<TXUndo>();
  log->SetLgID(1050);
  log->optAdminRequired = true;
  GetPrimaryApp(log->AppItems.get())->Title = "Calendar";
  std::string doc = SaveWrapped(log.get());
  // Unlike a script, an undo log writes its language id.
  EXPECT_NE(doc.find("<p name=\"LgID\">1050</p>"), std::string::npos) << doc;

  TXOwn<TXUndo> loaded = LoadByName<TXUndo>(doc);
  ASSERT_TRUE(loaded != nullptr);
  EXPECT_EQ(loaded->GetLgID(), 1050u);
  EXPECT_TRUE(loaded->optAdminRequired);
  ASSERT_EQ(loaded->AppItems->Count(), 1);
  EXPECT_EQ(loaded->AppItems->Items(0)->Title, "Calendar");
  // LaunchOperation was not set, so it comes back as its declared default, open.
  EXPECT_EQ(loaded->AppItems->Items(0)->LaunchOperation, "open");
}

}  // namespace
