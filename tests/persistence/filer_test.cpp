// Filers and filer groups: objects, items and their data through real containers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "persistence/filer.h"
#include "persistence/streamobject.h"
#include "persistence/xmldoc.h"
#include "support/sandbox.h"

namespace {

// An item class whose Name and s are published. Its display name reads and writes the Name field.
class TXChapter : public TXFilerableItem {
  X_CLASS(TXChapter, TXFilerableItem)
 public:
  std::string Name;
  std::string s;
  std::string GetDisplayName() const override { return Name; }
  void SetDisplayName(const std::string& n) override { Name = n; }
};
// Only the properties listed here are published and written into each chapter's item document.
X_CLASS_IMPL(TXChapter, X_PROP(Name), X_PROP(s));

// An object with items and two pieces of data: a text and a stream.
class TXBook : public TXFilerablePersistent {
  X_CLASS(TXBook, TXFilerablePersistent)
 public:
  std::string Title;
  TXOwn<TXLocalizedCollection<TXChapter>> Chapters;  // the filer's item list
  TXOwn<TXStringItem> Preface;                       // data: a text entry
  TXOwn<TMemoryStream> Cover;                        // data: a stream entry
  // The owned members are created here, after the base Init. Every other member function and the
  // tests expect Chapters, Preface and Cover to be non-null.
  void Init() override {
    inherited::Init();
    Chapters = New<TXLocalizedCollection<TXChapter>>();
    Preface = New<TXStringItem>();
    Cover = New<TMemoryStream>();
  }
  // Clears the title and the preface text and sets the cover stream to size zero, after the base
  // class's own clearing.
  void DoClear() override {
    inherited::DoClear();
    Title.clear();
    Preface->s.clear();
    Cover->SetSize(0);
  }
};
// Only Title is published, so the preface and the cover travel only as data entries bound by the
// group.
X_CLASS_IMPL(TXBook, X_PROP(Title));

// Binds the book's two data members to named data-index items. When saving it creates those items;
// when loading it looks up the ones the container holds.
class TXBookGroup : public TXRStreamFilerGroup {
 public:
  TXBook* Book() const { return static_cast<TXBook*>(Obj); }
  bool bindPreface = true;
  // Each AddItem makes one index item whose Target member becomes a data entry. The layout test
  // finds the book's header entries in the order object, index, text, stream.
  void IndexSaving() override {
    DataIndex->AddItem("Preface", "", 0)->Target = Book()->Preface.get();
    DataIndex->AddItem("Cover", "", 0)->Target = Book()->Cover.get();
  }
  // Only items found in the loaded index, marked Present and given a Target are read. With
  // bindPreface false the Preface item stays unbound, and its text stays empty while Cover is
  // still read.
  void IndexLoaded() override {
    if (TXDataIndexItem* d = DataIndex->Find("Preface"); d && bindPreface) {
      d->Present = true;
      d->Target = Book()->Preface.get();
    }
    if (TXDataIndexItem* d = DataIndex->Find("Cover")) {
      d->Present = true;
      d->Target = Book()->Cover.get();
    }
  }
};

// SaveObject and LoadObject take only the filer's class, so the switches that shape the group are
// static. SetUp resets them for each test.
class TXBookFiler : public TXRStreamFiler {
  X_CLASS(TXBookFiler, TXRStreamFiler)
 public:
  static inline std::string groupName = "Book";
  static inline bool indexEnabled = true;
  static inline bool bindPreface = true;
  static inline std::vector<std::string> filter;
  TXBookFiler() {
    // The identity is written into the file header. AnIdentityOfAnotherProjectIsRefused saves with
    // Project 112 against this 111.
    Identity.Kind = 7;
    Identity.Project = 111;
    Identity.ProjectVersion = 510;
  }
  // Prepare adds the group and must run before a save or a load. Pointing Items at the chapter
  // list makes each chapter filed as an item.
  void Prepare(TObject* obj, int32_t part, const std::bitset<256>& options) override {
    inherited::Prepare(obj, part, options);
    auto group = New<TXBookGroup>();
    group->Name = groupName;
    group->Obj = obj;
    group->Items = static_cast<TXBook*>(obj)->Chapters.get();
    group->bindPreface = bindPreface;
    group->Filter = filter;
    // With these replaced save options, WithoutAnIndexOnlyTheObjectIsWritten finds a single Object
    // entry in the first header.
    if (!indexEnabled) group->SaveOptions = FilerOptions({1, 4});
    AddGroup(std::move(group));
  }
};
X_CLASS_IMPL(TXBookFiler);

class FilerTest : public ::testing::Test {
 protected:
  // The static switches outlive a test, so they are reset here before the book is rebuilt.
  void SetUp() override {
    TXBookFiler::groupName = "Book";
    TXBookFiler::indexEnabled = true;
    TXBookFiler::bindPreface = true;
    TXBookFiler::filter.clear();
    book = New<TXBook>();
    book->Title = "Tervik";
    book->Preface->s = "Hello\r\nWorld";
    // Four bytes go into the cover stream; the round trip compares them back exactly.
    book->Cover->Write("\x89PNG", 4);
    for (const char* name : {"one", "two", "three"}) {
      TXChapter* ch = book->Chapters->Add();
      ch->Name = name;
      ch->s = std::string(name) + " text";
    }
  }
  std::string Saved() {
    auto out = New<TMemoryStream>();
    // A failed save is only recorded by EXPECT, and the bytes written so far are still returned.
    EXPECT_TRUE(SaveObject(out.get(), TXBookFiler::StaticClass(), book.get()));
    return out->ToString();
  }
  bool Load(const std::string& bytes, TXBook* into) {
    auto in = New<TMemoryStream>();
    in->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Writing leaves the position at the end, so the stream is rewound before LoadObject reads it.
    in->SetPosition(0);
    return LoadObject(in.get(), TXBookFiler::StaticClass(), into);
  }
  TXOwn<TXBook> book;
};

TEST_F(FilerTest, ObjectItemsAndDataRoundTrip) {
  std::string bytes = Saved();
  auto back = New<TXBook>();
  back->Chapters->Add()->Name = "stale";  // mode 0 empties the list first
  ASSERT_TRUE(Load(bytes, back.get())) << GetErrorCode();
  EXPECT_EQ(back->Title, "Tervik");
  EXPECT_EQ(back->Preface->s, "Hello\r\nWorld");
  EXPECT_EQ(back->Cover->ToString(), "\x89PNG");
  // Exactly three chapters means the stale one added before the load was removed.
  ASSERT_EQ(back->Chapters->Count(), 3);
  EXPECT_EQ(back->Chapters->Items(2)->s, "three text");
  EXPECT_EQ(back->Chapters->Items(2)->FilerIndex, 3);  // told its header
}

// The book gets header 0, of kind 3, and each chapter gets one header of kind 4. So three chapters
// give four headers.
TEST_F(FilerTest, TheContainerHasTheDocumentedLayout) {
  std::string bytes = Saved();
  auto in = New<TMemoryStream>();
  in->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, in.get()));
  EXPECT_EQ(c->Project, 111u);
  TXRGroupObject* g = c->FindGroup("Book");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Headers.Count(), 4);
  const auto& h0 = g->Headers.Items(0)->Entries;
  ASSERT_EQ(h0.size(), 4u);
  EXPECT_EQ(h0[0].Id, xtag::Object);
  EXPECT_EQ(h0[1].Id, xtag::Index);
  EXPECT_EQ(h0[2].Id, xtag::Text);
  EXPECT_EQ(h0[3].Id, xtag::Stream);
  EXPECT_EQ(g->Headers.Items(0)->HeaderKind, 3);
  const auto& h1 = g->Headers.Items(1)->Entries;
  ASSERT_EQ(h1.size(), 3u);  // key, item document, its (empty) index
  EXPECT_EQ(h1[0].Id, xtag::Text);
  EXPECT_EQ(h1[1].Id, xtag::Item);
  EXPECT_EQ(h1[2].Id, xtag::Index);
  EXPECT_EQ(g->Headers.Items(1)->HeaderKind, 4);
  std::string doc;
  // Entry 0 of header 0 is the object's XML document, which names its class TXBook.
  ASSERT_TRUE(c->ReadEntry("Book", 0, 0, doc));
  EXPECT_EQ(doc.rfind("<?xml", 0), 0u);
  EXPECT_NE(doc.find("<p name=\"ObjClassName\">TXBook</p>"), std::string::npos);
}

TEST_F(FilerTest, WithoutAnIndexOnlyTheObjectIsWritten) {
  TXBookFiler::indexEnabled = false;
  // The chapters are cleared as well, so no item headers are expected in the saved container.
  book->Chapters->ClearItems();
  std::string bytes = Saved();
  auto in = New<TMemoryStream>();
  in->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, in.get()));
  const auto& h0 = c->FindGroup("Book")->Headers.Items(0)->Entries;
  ASSERT_EQ(h0.size(), 1u);
  EXPECT_EQ(h0[0].Id, xtag::Object);
  auto back = New<TXBook>();
  ASSERT_TRUE(Load(bytes, back.get()));  // entry 1 missing: no index, no data
  EXPECT_EQ(back->Title, "Tervik");
  EXPECT_EQ(back->Preface->s, "");
}

TEST_F(FilerTest, ItemsNotPresentAreNotRead) {
  std::string bytes = Saved();
  // Set after saving, so the container still holds the Preface entry and only the load is
  // affected.
  TXBookFiler::bindPreface = false;
  auto back = New<TXBook>();
  ASSERT_TRUE(Load(bytes, back.get()));
  EXPECT_EQ(back->Preface->s, "");
  EXPECT_EQ(back->Cover->ToString(), "\x89PNG");
}

TEST_F(FilerTest, AnotherGroupNameFailsWithoutTouchingTheObject) {
  std::string bytes = Saved();
  // Only the loading filer looks for "Other". The container holds just "Book", so the load fails
  // with XErr::Read.
  TXBookFiler::groupName = "Other";
  auto back = New<TXBook>();
  back->Title = "untouched";
  auto in = New<TMemoryStream>();
  in->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  in->SetPosition(0);
  auto filer = New<TXBookFiler>();
  filer->Prepare(back.get(), 0, {});
  filer->Mode = 1;  // no emptying: the object must come out as it went in
  EXPECT_FALSE(filer->LoadByMode(in.get()));
  EXPECT_EQ(GetErrorCode(), XErr::Read);
  EXPECT_EQ(back->Title, "untouched");
}

TEST_F(FilerTest, ModesReplaceMergeAndRefuse) {
  std::string bytes = Saved();
  auto back = New<TXBook>();
  // Mode 1 twice onto the same book: each load adds the three stored chapters without emptying,
  // giving 3 + 3 = 6.
  for (int mode : {1, 1}) {
    auto in = New<TMemoryStream>();
    in->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    in->SetPosition(0);
    auto filer = New<TXBookFiler>();
    filer->Prepare(back.get(), 0, {});
    filer->Mode = mode;
    ASSERT_TRUE(filer->LoadByMode(in.get()));
  }
  EXPECT_EQ(back->Chapters->Count(), 6);  // merged twice
  auto filer = New<TXBookFiler>();
  filer->Prepare(back.get(), 0, {});
  filer->Mode = 7;
  // Clearing the error first makes sure the XErr::Read checked below comes from the refused mode
  // 7.
  ClearError();
  EXPECT_FALSE(filer->LoadBytesByMode(bytes));
  EXPECT_EQ(GetErrorCode(), XErr::Read);
  filer->Mode = 2;  // no alternate reader here
  EXPECT_FALSE(filer->LoadBytesByMode(bytes));
}

TEST_F(FilerTest, FilterLeavesOtherItemsOut) {
  // Each chapter gets a filter key, k0, k1 and k2, before saving.
  for (int i = 0; i < book->Chapters->Count(); ++i)
    book->Chapters->Items(i)->FilerFilter = "k" + std::to_string(i);
  std::string bytes = Saved();
  // Only items whose key is listed are loaded, so "two" with k1 is left out and the order of the
  // rest is kept.
  TXBookFiler::filter = {"k0", "k2"};
  auto back = New<TXBook>();
  ASSERT_TRUE(Load(bytes, back.get()));
  ASSERT_EQ(back->Chapters->Count(), 2);
  EXPECT_EQ(back->Chapters->Items(0)->Name, "one");
  EXPECT_EQ(back->Chapters->Items(1)->Name, "three");
}

TEST_F(FilerTest, AnIdentityOfAnotherProjectIsRefused) {
  std::string bytes = Saved();
  // Patch the project number in the file header (offset 16) and its CRC no longer matters:
  // the identity check runs first on a header whose CRC we recompute through a fresh save.
  auto other = New<TXBookFiler>();
  // Project 112 differs from the 111 set in TXBookFiler's constructor.
  other->Identity.Project = 112;
  other->Prepare(book.get(), 0, {});
  std::string foreign;
  ASSERT_TRUE(other->SaveToBytes(foreign));
  auto back = New<TXBook>();
  EXPECT_FALSE(Load(foreign, back.get()));
  EXPECT_EQ(GetErrorCode(), XErr::CrcMismatch);  // refused by the header check
}

TEST_F(FilerTest, StrictRefusesAContainerWithoutEndMarker) {
  std::string bytes = Saved();
  std::string cut = bytes.substr(0, bytes.size() - 16);  // the end marker is gone
  auto back = New<TXBook>();
  EXPECT_TRUE(Load(cut, back.get()));  // not strict: every block is still readable
  EXPECT_EQ(back->Chapters->Count(), 3);
  auto in = New<TMemoryStream>();
  in->Write(cut.data(), static_cast<int64_t>(cut.size()));
  in->SetPosition(0);
  auto filer = New<TXBookFiler>();
  // With Strict set, the same cut container that loaded above now fails with XErr::NoEndMarker.
  filer->Strict = true;
  filer->Prepare(back.get(), 0, {});
  EXPECT_FALSE(filer->LoadByMode(in.get()));
  EXPECT_EQ(GetErrorCode(), XErr::NoEndMarker);
}

TEST_F(FilerTest, FilesMissingUnreadableAndSaved) {
  testsupport::TempDir dir;
  std::string path = (dir.Path() / "book.dat").string();
  auto back = New<TXBook>();
  // A path that does not exist fails with FileNotFound, and the error text is that path.
  EXPECT_FALSE(LoadObjectFromFile(path, TXBookFiler::StaticClass(), back.get()));
  EXPECT_EQ(GetErrorCode(), XErr::FileNotFound);
  EXPECT_EQ(GetErrorText(), path);
  EXPECT_FALSE(LoadObjectFromFile(dir.Path().string(), TXBookFiler::StaticClass(), back.get()));
  EXPECT_EQ(GetErrorCode(), XErr::FileOpen);  // a folder cannot be opened as a file
  EXPECT_NE(GetErrorDetail(), 0);

  ASSERT_TRUE(SaveObjectToFile(path, TXBookFiler::StaticClass(), book.get()));
  ASSERT_TRUE(LoadObjectFromFile(path, TXBookFiler::StaticClass(), back.get()));
  EXPECT_EQ(back->Chapters->Count(), 3);
  // Missing folders make the save fail with FileOpen and no exception. The extra true argument in
  // the next call turns that same failure into an EXError.
  EXPECT_FALSE(SaveObjectToFile((dir.Path() / "no/such/dir/x").string(), TXBookFiler::StaticClass(),
                                book.get()));
  EXPECT_EQ(GetErrorCode(), XErr::FileOpen);
  EXPECT_THROW(SaveObjectToFile((dir.Path() / "no/x").string(), TXBookFiler::StaticClass(),
                                book.get(), true),
               EXError);
}

}  // namespace

namespace {

// A collection of stream items filed by the items group: each item's bytes travel once, in
// the item's "Data" entry, not also inside its document.
class TXStreamsFiler : public TXRStreamFiler {
  X_CLASS(TXStreamsFiler, TXRStreamFiler)
 public:
  // A single TXRStreamItemsFilerGroup files the whole collection, with options {4} on both the
  // save and the load side. No group name is set here, yet the test finds the group as "Streams".
  void Prepare(TObject* obj, int32_t part, const std::bitset<256>& options) override {
    inherited::Prepare(obj, part, options);
    auto group = New<TXRStreamItemsFilerGroup>();
    group->Items = obj;
    group->SaveOptions = FilerOptions({4});  // items only
    group->LoadOptions = FilerOptions({4});
    AddGroup(std::move(group));
  }
};
X_CLASS_IMPL(TXStreamsFiler);

TEST(StreamItemsFilerTest, EachItemsBytesTravelOnceInTheirOwnEntry) {
  auto items = New<TXLocalizedCollection<TXStreamItem>>();
  TXStreamItem* item = items->Add();
  item->Name = "logo";
  item->Data->DataStream->Write("PNGBYTES", 8);
  auto out = New<TMemoryStream>();
  ASSERT_TRUE(SaveObject(out.get(), TXStreamsFiler::StaticClass(), items.get()));
  EXPECT_TRUE(item->Data->StorePayload());  // restored after the save

  std::string bytes = out->ToString();
  auto in = New<TMemoryStream>();
  in->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  auto c = New<TXQStream>();
  ASSERT_TRUE(c->Open(xofRead, in.get()));
  TXRGroupObject* g = c->FindGroup("Streams");
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->Headers.Count(), 1);
  // One item gives one header, of kind 2.
  EXPECT_EQ(g->Headers.Items(0)->HeaderKind, 2);
  std::string doc, data;
  // In that header, entry 1 holds the item's document and entry 3 its "Data" bytes.
  ASSERT_TRUE(c->ReadEntry("Streams", 0, 1, doc));
  ASSERT_TRUE(c->ReadEntry("Streams", 0, 3, data));
  EXPECT_EQ(doc.find("504E4742"), std::string::npos);  // no hex copy of the bytes
  EXPECT_EQ(data, "PNGBYTES");

  auto back = New<TXLocalizedCollection<TXStreamItem>>();
  // The same input stream is reused, so it is rewound after the container read it.
  in->SetPosition(0);
  ASSERT_TRUE(LoadObject(in.get(), TXStreamsFiler::StaticClass(), back.get()));
  ASSERT_EQ(back->Count(), 1);
  EXPECT_EQ(back->Items(0)->Name, "logo");
  EXPECT_EQ(back->Items(0)->Data->DataStream->ToString(), "PNGBYTES");
}

}  // namespace
