// Object lists, data indexes and filerable objects.
#include <gtest/gtest.h>

#include "persistence/objectlist.h"

namespace {

class TXNamedThing : public TXNamedPersistent {
  X_CLASS(TXNamedThing, TXNamedPersistent)
};
X_CLASS_IMPL(TXNamedThing);

// Answers a raw pointer that each test then adds to a list.
TXNamedThing* Thing(const char* name) {
  auto* t = CreateInstance<TXNamedThing>();
  t->Name = name;
  return t;
}

std::vector<std::string> Names(const TXObjectList& list) {
  std::vector<std::string> names;
  // The static_cast requires every item in the list to be a TXNamedThing.
  for (TObject* o : list) names.push_back(static_cast<TXNamedThing*>(o)->Name);
  return names;
}

TEST(ObjectListTest, SortedListsFollowTheirDuplicatesRule) {
  auto owned = New<TXObjectList>();
  TXObjectList& list = *owned;
  list.Sorted = true;
  list.Duplicates = dupError;
  list.Add(Thing("b"));
  list.Add(Thing("a"));
  list.Add(Thing("c"));
  // A sorted list keeps items in name order whatever order they were added in.
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "c"}));
  try {
    // "B" counts as a duplicate of "b", so the name comparison ignores case, and dupError throws
    // EListError.
    list.Add(Thing("B"));
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Duplicate");
  }
  list.Duplicates = dupIgnore;
  // With dupIgnore, Add answers the index of the existing "b", 1, and adds nothing.
  EXPECT_EQ(list.Add(Thing("b")), 1);
  EXPECT_EQ(list.Count(), 3);
  list.Duplicates = dupAccept;
  list.Add(Thing("b"));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a", "b", "b", "c"}));
}

TEST(ObjectListTest, AssignMakesFreshCopiesOfTheSameClass) {
  auto pa = New<TXObjectList>();
  auto pb = New<TXObjectList>();
  TXObjectList& a = *pa;
  TXObjectList& b = *pb;
  a.Add(Thing("x"));
  a.Add(Thing("y"));
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 2);
  // Assign builds new objects of the same class rather than sharing pointers.
  EXPECT_NE(b.Items(0), a.Items(0));
  EXPECT_EQ(b.Items(0)->ClassName(), "TXNamedThing");
  EXPECT_EQ(Names(b), Names(a));
  b.Reverse();
  EXPECT_EQ(Names(b), (std::vector<std::string>{"y", "x"}));
  // The list's Lg() reports LgID 9, the same as a new TXLgObject below.
  EXPECT_EQ(b.Lg()->LgID, 9u);
}

TEST(ObjectListTest, ANonOwningListLeavesItsItemsAlone) {
  auto pOwner = New<TXObjectList>();
  // The false argument makes a non-owning list. Its ClearItems drops the pointers but leaves t
  // alive in the owner.
  auto pView = New<TXObjectList>(false);
  TXObjectList& owner = *pOwner;
  TXObjectList& view = *pView;
  TXNamedThing* t = Thing("kept");
  owner.Add(t);
  view.Add(t);
  view.ClearItems();
  EXPECT_EQ(static_cast<TXNamedThing*>(owner.Items(0))->Name, "kept");
  view.Assign(&owner);  // a view copies references, not objects
  ASSERT_EQ(view.Count(), 1);
  EXPECT_EQ(view.Items(0), t);
}

TEST(DataIndexTest, ItemsAreNumberedAfterTheFixedEntries) {
  auto index = New<TXDataIndex>();
  // Items are numbered from FirstIdx, so Words gets 2 and Image 3. An unknown name answers 0.
  index->DataIndex->FirstIdx = 2;
  index->AddItem("Words", "", 0);
  index->AddItem("Image", "png", 7);
  EXPECT_EQ(index->IdxOf("Words"), 2);
  EXPECT_EQ(index->IdxOf("Image"), 3);
  EXPECT_EQ(index->IdxOf("Missing"), 0);
  // SetLgID reaches the inner DataIndex list.
  index->SetLgID(1050);
  EXPECT_EQ(index->DataIndex->LgID, 1050u);
  // Each index item publishes its number as Idx and its filter text as XFilter.
  EXPECT_EQ(GetOrdProp(index->DataIndex->Items(1), "Idx"), 3);
  EXPECT_EQ(GetStrProp(index->DataIndex->Items(1), "XFilter"), "png");
}

TEST(FilerableTest, ClearResetsTheFilerFieldsAndLgObjectIsEnglish) {
  auto index = New<TXDataIndex>();
  // FilerIndex starts at -1 and Clear puts it back to -1.
  EXPECT_EQ(index->FilerIndex, -1);
  index->FilerIndex = 4;
  index->Clear();
  EXPECT_EQ(index->FilerIndex, -1);
  auto lg = New<TXLgObject>();
  EXPECT_EQ(lg->LgID, 9u);
  EXPECT_FALSE(lg->IsEmpty());
  auto plain = New<TXFilerableObject>();
  EXPECT_TRUE(plain->IsEmpty());
  EXPECT_TRUE(plain->Active);
  EXPECT_EQ(plain->Index, -1);
}

}  // namespace
