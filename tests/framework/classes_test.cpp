// Metaclasses, published properties, object bases, reference counting, persistent objects.
#include <gtest/gtest.h>

#include <clocale>

#include "framework/lists.h"
#include "framework/persistent.h"

namespace {

// The enumerator ordinals double as set bit positions: SetFromText turns "[ckBlue, ckNone]" into
// bits 3 and 0, which is 0b1001.
enum TColorKind : uint8_t { ckNone, ckRed, ckGreen, ckBlue };
}  // namespace
// The names are listed in enumerator order. GetEnumProp reads ckGreen back as "ckGreen" and set
// text maps names to bits only while each position matches its ordinal.
X_ENUM(TColorKind, "ckNone", "ckRed", "ckGreen", "ckBlue");

namespace {
// Every TXSample construction appends its hook names here, so a test that checks the order must
// clear it before it constructs.
std::vector<std::string> gLog;

// Has one member for each property kind, so the tests can check kind detection, declared and
// implicit defaults, and stored conditions against a single class.
class TXSample : public TXLocalizedPersistent {
  X_CLASS(TXSample, TXLocalizedPersistent)
 public:
  // Count is registered with no default, so IsDefault is false for it even at 0, and it is always
  // written.
  int32_t Count = 0;
  uint32_t Color = 0;
  uint8_t Small = 0;
  // optFlag is a bool, which is registered as an enumeration whose text is "True" or "False".
  bool optFlag = false;
  // Starts true, DoClear sets it back to true, and it is registered with Default(true). A fresh
  // object therefore reports optOn as default.
  bool optOn = true;
  TColorKind Kind = ckNone;
  TXSet<TColorKind> Kinds;
  double Ratio = 0;
  std::string Title;
  int64_t Big = 0;
  std::u16string Wide;
  // Both owned objects are created in Init. They are non-null by the time construction finishes
  // and whenever the Lines and Child properties are read.
  TXOwn<TStringList> Lines;
  TXOwn<TXNamedPersistent> Child;
  // Registered with Stored(false), so IsStored is false for any value.
  std::string Secret;

  // Stored condition for Title: only the exact value "skip" suppresses storing it.
  bool IsTitleStored() const { return Title != "skip"; }
  // Runs first during construction, before DoClear and AfterConstruction. It calls inherited::Init
  // before its own work so the base parts exist first.
  void Init() override {
    inherited::Init();
    gLog.push_back("Init");
    Lines = New<TStringList>();
    Child = New<TXNamedPersistent>();
  }
  // Runs between Init and AfterConstruction. It puts optOn back to its declared default.
  void DoClear() override {
    gLog.push_back("Clear");
    optOn = true;
  }
  // Runs last. Once it returns, pfConstructing is no longer set in Flags.
  void AfterConstruction() override {
    inherited::AfterConstruction();
    gLog.push_back("AfterConstruction");
  }
};

// Property order here sets the order of own properties after the inherited Name and LgID.
// Default(...) sets what IsDefault compares against, and Stored takes either a member predicate or
// a constant.
X_CLASS_IMPL(TXSample, X_PROP(Count), X_PROP(Color).Default(0), X_PROP(Small),
             X_PROP(optFlag).Default(false), X_PROP(optOn).Default(true),
             X_PROP(Kind).Default(ckNone), X_PROP(Kinds), X_PROP(Ratio),
             X_PROP(Title).Stored(&TXSample::IsTitleStored), X_PROP(Big), X_PROP(Wide),
             X_PROP(Lines), X_PROP(Child), X_PROP(Secret).Stored(false));

// Adds a single property, Extra, which Properties lists after everything inherited from TXSample.
class TXSampleChild : public TXSample {
  X_CLASS(TXSampleChild, TXSample)
 public:
  std::string Extra;
};
// Only Extra is listed here; the ancestors' properties come from TXSample's registration.
X_CLASS_IMPL(TXSampleChild, X_PROP(Extra));

// The pure virtual Do makes the class abstract. Its metaclass reports CanCreate false and
// CreateObject returns null for it.
class TXAbstractThing : public TXPersistent {
  X_CLASS(TXAbstractThing, TXPersistent)
 public:
  virtual void Do() = 0;
};
X_CLASS_IMPL(TXAbstractThing);

// Collects property names in the order Properties yields them, with inherited properties first.
std::vector<std::string> Names(const TXClass& cls) {
  std::vector<std::string> names;
  for (const TXPropInfo* p : cls.Properties()) names.push_back(p->Name);
  return names;
}

TEST(ClassesTest, ConstructionRunsInitThenClearThenAfterConstruction) {
  gLog.clear();
  auto s = New<TXSample>();
  EXPECT_EQ(gLog, (std::vector<std::string>{"Init", "Clear", "AfterConstruction"}));
  // The constructing flag must be clear once New returns the object.
  EXPECT_EQ(s->Flags & TXPersistent::pfConstructing, 0);
  ASSERT_NE(s->Lines, nullptr);
}

TEST(ClassesTest, PropertiesAreInheritedFirstThenOwnInDeclarationOrder) {
  std::vector<std::string> expected = {"Name",  "LgID",  "Count", "Color",  "Small", "optFlag",
                                       "optOn", "Kind",  "Kinds", "Ratio",  "Title", "Big",
                                       "Wide",  "Lines", "Child", "Secret", "Extra"};
  EXPECT_EQ(Names(TXSampleChild::StaticClass()), expected);
  // Drops "Extra" so the list matches the parent class, which lacks the child's property.
  expected.pop_back();
  EXPECT_EQ(Names(TXSample::StaticClass()), expected);
}

TEST(ClassesTest, KindsFollowTheMemberTypes) {
  struct Case {
    const char* name;
    TXPropKind kind;
  } cases[] = {
      {"Name", TXPropKind::pkString},         {"LgID", TXPropKind::pkInteger},
      {"Count", TXPropKind::pkInteger},       {"Small", TXPropKind::pkInteger},
      {"optFlag", TXPropKind::pkEnumeration}, {"Kind", TXPropKind::pkEnumeration},
      {"Kinds", TXPropKind::pkSet},           {"Ratio", TXPropKind::pkFloat},
      {"Big", TXPropKind::pkInt64},           {"Wide", TXPropKind::pkWString},
      {"Lines", TXPropKind::pkStrings},       {"Child", TXPropKind::pkObject},
  };
  for (const Case& c : cases) {
    const TXPropInfo* p = TXSample::StaticClass().FindProperty(c.name);
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->Kind, c.kind) << c.name;
  }
  // LgID is unsigned, which matches GetLgID returning an unsigned value; Count is a signed
  // int32_t.
  EXPECT_TRUE(TXSample::StaticClass().FindProperty("LgID")->Unsigned);
  EXPECT_FALSE(TXSample::StaticClass().FindProperty("Count")->Unsigned);
}

TEST(ClassesTest, TypedAccessByNameReadsAndWritesTheFields) {
  auto s = New<TXSample>();
  SetOrdProp(s.get(), "count", -7);  // names are case-insensitive
  SetOrdProp(s.get(), "Color", 0xFFFFFFFFu);
  SetEnumProp(s.get(), "Kind", "ckGreen");
  SetEnumProp(s.get(), "optFlag", "True");
  // Spaces after commas are accepted on input. GetSetProp writes the set back without them, as
  // "[ckRed,ckBlue]".
  SetSetProp(s.get(), "Kinds", "[ckRed, ckBlue]");
  SetFloatProp(s.get(), "Ratio", 0.5);
  SetStrProp(s.get(), "Title", "Tervik");
  SetInt64Prop(s.get(), "Big", int64_t{1} << 40);
  // A UTF-8 std::string is set into a std::u16string field and compared back as UTF-16.
  SetStrProp(s.get(), "Wide", "Žabe");
  SetOrdProp(s.get(), "LgID", 1050);
  SetStrProp(s.get(), "Name", "n");

  EXPECT_EQ(s->Count, -7);
  EXPECT_EQ(s->Color, 0xFFFFFFFFu);
  // A uint32_t of all ones reads back as 4294967295 rather than -1, so the ordinal is widened
  // without sign.
  EXPECT_EQ(GetOrdProp(s.get(), "Color"), 4294967295);
  EXPECT_EQ(s->Kind, ckGreen);
  EXPECT_EQ(GetEnumProp(s.get(), "Kind"), "ckGreen");
  EXPECT_TRUE(s->optFlag);
  EXPECT_EQ(GetEnumProp(s.get(), "optFlag"), "True");
  EXPECT_TRUE(s->Kinds.Contains(ckRed) && s->Kinds.Contains(ckBlue) && !s->Kinds.Contains(ckGreen));
  EXPECT_EQ(GetSetProp(s.get(), "Kinds"), "[ckRed,ckBlue]");
  EXPECT_EQ(GetFloatProp(s.get(), "Ratio"), 0.5);
  EXPECT_EQ(GetStrProp(s.get(), "Title"), "Tervik");
  EXPECT_EQ(GetInt64Prop(s.get(), "Big"), int64_t{1} << 40);
  EXPECT_EQ(s->Wide, u"Žabe");
  EXPECT_EQ(GetWideStrProp(s.get(), "Wide"), u"Žabe");
  EXPECT_EQ(s->GetLgID(), 1050u);
  EXPECT_EQ(GetObjectProp(s.get(), "Lines"), s->Lines.get());
  EXPECT_EQ(GetObjectProp(s.get(), "Child"), s->Child.get());
}

// An unknown property name, a getter of the wrong kind and an unknown enum name each throw
// EXPropertyError. The message names the property involved.
TEST(ClassesTest, AccessErrorsNameThePropertyAndKind) {
  auto s = New<TXSample>();
  EXPECT_THROW(GetOrdProp(s.get(), "Missing"), EXPropertyError);
  EXPECT_THROW(GetStrProp(s.get(), "Count"), EXPropertyError);
  EXPECT_THROW(SetEnumProp(s.get(), "Kind", "ckPurple"), EXPropertyError);
  try {
    GetFloatProp(s.get(), "Title");
    FAIL();
  } catch (const EXPropertyError& e) {
    EXPECT_NE(std::string(e.what()).find("Title"), std::string::npos);
  }
}

TEST(ClassesTest, DefaultsAndStoredConditions) {
  auto s = New<TXSample>();
  auto info = [](const char* n) { return TXSample::StaticClass().FindProperty(n); };
  // Declared defaults, implicit ones (strings, floats, int64) and none (plain integers).
  EXPECT_TRUE(info("Color")->IsDefault(s.get()));
  EXPECT_TRUE(info("optOn")->IsDefault(s.get()));
  EXPECT_TRUE(info("Title")->IsDefault(s.get()));
  EXPECT_TRUE(info("Ratio")->IsDefault(s.get()));
  EXPECT_TRUE(info("Big")->IsDefault(s.get()));
  EXPECT_FALSE(info("Count")->IsDefault(s.get()));  // no default: always written
  // An object property does not count as default here, even though Child is freshly created.
  EXPECT_FALSE(info("Child")->IsDefault(s.get()));
  s->optOn = false;
  s->Ratio = 0.25;
  EXPECT_FALSE(info("optOn")->IsDefault(s.get()));
  EXPECT_FALSE(info("Ratio")->IsDefault(s.get()));

  EXPECT_TRUE(info("Title")->IsStored(s.get()));
  s->Title = "skip";
  EXPECT_FALSE(info("Title")->IsStored(s.get()));
  EXPECT_FALSE(info("Secret")->IsStored(s.get()));
}

// Class lookup ignores case and returns null for unknown names. CreateObject runs the full
// construction sequence, so Init has already created Lines.
TEST(ClassesTest, RegistryCreatesByNameAndKnowsAncestry) {
  ASSERT_EQ(FindClass("txsamplechild"), &TXSampleChild::StaticClass());
  EXPECT_EQ(FindClass("TXNoSuchClass"), nullptr);
  TObject* obj = CreateObject("TXSampleChild");
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->ClassName(), "TXSampleChild");
  EXPECT_TRUE(obj->InheritsFrom(TXLocalizedPersistent::StaticClass()));
  EXPECT_TRUE(obj->InheritsFrom(TObject::StaticClass()));
  EXPECT_FALSE(TXSample::StaticClass().InheritsFrom(TXSampleChild::StaticClass()));
  EXPECT_NE(static_cast<TXSampleChild*>(obj)->Lines, nullptr);  // fully constructed
  FreeObject(obj);
  // An abstract class is registered but cannot be instantiated by name.
  EXPECT_FALSE(TXAbstractThing::StaticClass().CanCreate());
  EXPECT_EQ(CreateObject("TXAbstractThing"), nullptr);
}

TEST(ClassesTest, SetTextSkipsUnknownMembers) {
  const TXEnumInfo& info = TXEnumTraits<TColorKind>::Info();
  // ckViolet is not a member and is skipped; ckBlue (bit 3) and ckNone (bit 0) give 0b1001.
  EXPECT_EQ(SetFromText(info, "[ckBlue,ckViolet, ckNone]"), 0b1001u);
  EXPECT_EQ(SetToText(info, 0), "[]");
  EXPECT_EQ(SetFromText(info, "[]"), 0u);
}

// ---------------------------------------------------------------------------------------------

class TXCounted : public TXManagedObject {
  // The uint8_t mode goes straight to TXManagedObject and selects how counting behaves.
  // destroyed_, if given, is set in the destructor so tests can see when the object dies.
  X_CLASS(TXCounted, TXManagedObject)
 public:
  explicit TXCounted(uint8_t mode = 2, bool* destroyed = nullptr)
      : TXManagedObject(mode), destroyed_(destroyed) {}
  // Writing through the caller's flag lets a test observe destruction without touching the freed
  // object.
  ~TXCounted() override {
    if (destroyed_) *destroyed_ = true;
  }

 private:
  bool* destroyed_;
};
X_CLASS_IMPL(TXCounted);

// Mode 2 is counted: MakeRef starts at 1, a second TXRef through IInterface makes 2, and the
// object dies when both leave the scope. Mode 0 does no counting at all.
TEST(ManagedObjectTest, CountingModes) {
  bool destroyed = false;
  {
    TXRef<TXCounted> ref = MakeRef<TXCounted>(uint8_t{2}, &destroyed);
    EXPECT_EQ(ref->ObjectState(), 0);
    EXPECT_EQ(ref->RefCount(), 1);
    TXRef<IInterface> second = ref.Get();
    EXPECT_EQ(ref->RefCount(), 2);
  }
  EXPECT_TRUE(destroyed);

  destroyed = false;
  TXCounted* plain = CreateInstance<TXCounted>(uint8_t{0}, &destroyed);
  // In mode 0 both calls return -1 and change nothing, so the TXRef below does not free the
  // object.
  EXPECT_EQ(plain->AddRef(), -1);
  EXPECT_EQ(plain->Release(), -1);
  { TXRef<TXCounted> r(plain); }
  EXPECT_FALSE(destroyed);  // mode 0: the owner frees it
  FreeObject(plain);
  EXPECT_TRUE(destroyed);
}

// Mode 1 with a live reference: FreeObject throws "Interface Destruction Error" and leaves the
// object alive. Only dropping the last reference with Reset destroys it.
TEST(ManagedObjectTest, FreeingAReferencedCountedObjectIsRefused) {
  bool destroyed = false;
  TXRef<TXCounted> ref = MakeRef<TXCounted>(uint8_t{1}, &destroyed);
  try {
    FreeObject(ref.Get());
    FAIL();
  } catch (const EInvalidOperation& e) {
    EXPECT_STREQ(e.what(), "Interface Destruction Error");
  }
  EXPECT_FALSE(destroyed);
  ref.Reset();
  EXPECT_TRUE(destroyed);
}

// Capacity grows 1, then 2, then 4 as three items are added. Delete shifts later items down, and
// reading at -1 or at Count throws EArgumentOutOfRange.
TEST(LiteListTest, GrowsByDoublingAndChecksIndexes) {
  TXLiteList<int> list;
  list.Add(1);
  EXPECT_EQ(list.Capacity(), 1);
  list.Add(2);
  list.Add(3);
  EXPECT_EQ(list.Capacity(), 4);
  list.Delete(0);
  EXPECT_EQ(list[0], 2);
  EXPECT_EQ(list.Count(), 2);
  for (int bad : {-1, 2}) {
    try {
      (void)list[bad];
      FAIL();
    } catch (const EArgumentOutOfRange& e) {
      EXPECT_STREQ(e.what(), "Argument out of range");
    }
  }
  EXPECT_THROW(list.Delete(5), EArgumentOutOfRange);
}

// ---------------------------------------------------------------------------------------------

TEST(PersistentTest, AssignCopiesKnownPartsAndFlagsTheAssignment) {
  // Assign copies Name and LgID from another TXSample and leaves Flags at 0 once it returns.
  auto a = New<TXSample>();
  auto b = New<TXSample>();
  a->Name = "alpha";
  a->SetLgID(7);
  b->Assign(a.get());
  EXPECT_EQ(b->Name, "alpha");
  EXPECT_EQ(b->GetLgID(), 7u);
  EXPECT_EQ(b->Flags, 0);
}

// Refuses every source by returning false. Before refusing, it records the Flags value seen during
// the call.
class TXNoCopy : public TXPersistent {
  X_CLASS(TXNoCopy, TXPersistent)
 public:
  uint8_t flagsSeen = 0;
  bool AssignFrom(TObject* Source) override {
    flagsSeen = Flags;
    return false;
  }
};
X_CLASS_IMPL(TXNoCopy);

class TXCopiesInto : public TXPersistent {
  X_CLASS(TXCopiesInto, TXPersistent)
 public:
  // Writes 99 into the target so the test can see that the source side ran. It reports success
  // only for a TXNoCopy target.
  bool AssignToObject(TObject* Target) override {
    static_cast<TXNoCopy*>(Target)->flagsSeen = 99;
    return dynamic_cast<TXNoCopy*>(Target) != nullptr;
  }
};
X_CLASS_IMPL(TXCopiesInto);

// Assign first asks the target's AssignFrom and, on false, asks the source's AssignToObject. When
// both refuse, as with two TXNoCopy objects, it throws EConvertError, and pfAssigning is cleared
// again afterwards.
TEST(PersistentTest, UnhandledAssignFallsBackToTheSource) {
  auto target = New<TXNoCopy>();
  auto source = New<TXCopiesInto>();
  target->Assign(source.get());  // AssignFrom answered false: the source assigned itself
  EXPECT_EQ(target->flagsSeen, 99);
  EXPECT_EQ(target->Flags, 0);

  auto other = New<TXNoCopy>();
  EXPECT_THROW(target->Assign(other.get()), EConvertError);
  EXPECT_EQ(target->flagsSeen, TXPersistent::pfAssigning);  // flag 4 while AssignFrom ran
  EXPECT_EQ(target->Flags, 0);                              // and cleared after the failure
}

// SetText splits on "\r\n", "\n" and "\r" and raises OnChange once. Name lookup ignores case, and
// a line without "=" has no name. Text ends every line with "\r\n". SetValue with an empty value
// removes the pair, and with a new name it appends "name=value".
TEST(PersistentTest, StringListTextAndValues) {
  auto list = New<TStringList>();
  int changes = 0;
  list->OnChange = [&](TObject*) { ++changes; };
  list->SetText("a=1\r\nb=2\nc\rd=");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(list->Count(), 4);
  EXPECT_EQ(list->Values("B"), "2");
  EXPECT_EQ(list->Names(0), "a");
  EXPECT_EQ(list->IndexOfName("c"), -1);
  EXPECT_EQ(list->Text(), "a=1\r\nb=2\r\nc\r\nd=\r\n");
  list->SetValue("a", "");
  EXPECT_EQ(list->IndexOfName("a"), -1);
  list->SetValue("e", "5");
  EXPECT_EQ((*list)[list->Count() - 1], "e=5");
  auto copy = New<TStringList>();
  copy->Assign(list.get());
  EXPECT_EQ(copy->Lines(), list->Lines());
}

// The display name is Label. AssignFrom copies Label only from another TXItem, then defers to the
// inherited AssignFrom for the rest, such as LgID.
class TXItem : public TXLocalizedCollectionItem {
  X_CLASS(TXItem, TXLocalizedCollectionItem)
 public:
  std::string Label;
  std::string GetDisplayName() const override { return Label; }
  void SetDisplayName(const std::string& n) override { Label = n; }
  bool AssignFrom(TObject* Source) override {
    if (auto* s = dynamic_cast<TXItem*>(Source)) Label = s->Label;
    return inherited::AssignFrom(Source);
  }
};
X_CLASS_IMPL(TXItem, X_PROP(Label));

// Assign replaces b's existing items with copies of a's, carrying each item's Label and LgID as
// well as the collection's LgID. Index follows position, and reading past the end throws.
TEST(PersistentTest, CollectionAssignRebuildsItems) {
  TXLocalizedCollection<TXItem> a, b;
  a.Add()->Label = "A";
  a.Add()->Label = "B";
  a.Items(1)->SetLgID(7);
  a.LgID = 1050;
  b.Add()->Label = "old";
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.Items(0)->Label, "A");
  EXPECT_EQ(b.Items(1)->GetDisplayName(), "B");
  EXPECT_EQ(b.Items(1)->GetLgID(), 7u);
  EXPECT_EQ(b.Items(1)->Index(), 1);
  EXPECT_EQ(b.LgID, 1050u);
  EXPECT_THROW(b.Items(2), EArgumentOutOfRange);
}

}  // namespace
