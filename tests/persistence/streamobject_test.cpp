// Stream holders: published properties, the "Data"/"CData" defined properties, assignment,
// loading, the box component and the collection items.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "helpers.h"
#include "persistence/streamobject.h"
#include "support/sandbox.h"

namespace {

using namespace ptest;

// Collects the defined properties an object announces.
class TTestDefiner : public TXDefiner {
 public:
  // One announced property: its name, its read and write callbacks, and whether it has data to
  // store.
  struct TProp {
    std::string name;
    ReadProc read;
    WriteProc write;
    bool hasData;
  };
  std::vector<TProp> props;

  void DefineBinaryProperty(std::string_view name, ReadProc read, WriteProc write,
                            bool hasData) override {
    // Announcements are kept in order; the tests expect "Data" first, then "CData".
    props.push_back({std::string(name), std::move(read), std::move(write), hasData});
  }
  // What a writer would store: the blocks that have data.
  std::map<std::string, std::string> Written() const {
    std::map<std::string, std::string> out;
    // Only properties that report data are written, as a writer would do, so a holder with nothing
    // to store yields an empty map.
    for (const TProp& p : props)
      if (p.hasData) out[p.name] = p.write();
    return out;
  }
  // What a reader does with stored blocks.
  void Read(const std::map<std::string, std::string>& stored) const {
    for (const TProp& p : props) {
      auto it = stored.find(p.name);
      // Names missing from stored are skipped, and their read callbacks never run.
      if (it != stored.end()) p.read(it->second);
    }
  }
};

// Answers the blocks a writer would store for this holder.
std::map<std::string, std::string> Stored(TXStreamObject* holder) {
  TTestDefiner d;
  holder->DefineProperties(d);
  return d.Written();
}

TEST(StreamObjectTest, PublishesItsPropertiesByKind) {
  struct TCase {
    const char* name;
    TXPropKind kind;
  };
  const TCase cases[] = {
      {"Name", TXPropKind::pkString},      {"Compressed", TXPropKind::pkEnumeration},
      {"DataClass", TXPropKind::pkString}, {"DataStream", TXPropKind::pkObject},
      {"FileName", TXPropKind::pkString},  {"Version", TXPropKind::pkString},
      {"Size", TXPropKind::pkInt64},       {"TimeStamp", TXPropKind::pkFloat},
  };
  const TXClass& cls = TXStreamObject::StaticClass();
  for (const TCase& t : cases) {
    const TXPropInfo* p = cls.FindProperty(t.name);
    ASSERT_NE(p, nullptr) << t.name;
    EXPECT_EQ(p->Kind, t.kind) << t.name;
  }
  auto holder = New<TXStreamObject>();
  // The DataStream property answers the holder's own stream object, not a copy.
  EXPECT_EQ(GetObjectProp(holder.get(), "DataStream"), holder->DataStream.get());
  EXPECT_TRUE(GetObjectProp(holder.get(), "DataStream")->InheritsFrom(TStream::StaticClass()));
  EXPECT_NE(TXCustomSizeStreamObject::StaticClass().FindProperty("Width"), nullptr);
  EXPECT_NE(TXCustomSizeStreamObject::StaticClass().FindProperty("Height"), nullptr);
}

TEST(StreamObjectTest, DefinesDataOrCDataOnlyWhenThereAreBytesToStore) {
  struct TCase {
    const char* name;
    std::string data;
    bool compressed;
    bool payload;
    const char* written;  // the one block written, or "" for none
  };
  // Each case writes at most one block. Empty data, or a payload marked not to be stored, writes
  // none.
  const TCase cases[] = {
      {"plain", "bytes", false, true, "Data"},
      {"compressed", "bytes", true, true, "CData"},
      {"empty plain", "", false, true, ""},
      {"empty compressed", "", true, true, ""},
      {"payload not stored", "bytes", false, false, ""},
      {"compressed payload not stored", "bytes", true, false, ""},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    auto holder = New<TXStreamObject>();
    holder->DataStream->Assign(t.data.data(), static_cast<int64_t>(t.data.size()));
    holder->Compressed = t.compressed;
    holder->SetStorePayload(t.payload);
    TTestDefiner d;
    holder->DefineProperties(d);
    // Both properties are always announced; only their hasData flag changes from case to case.
    ASSERT_EQ(d.props.size(), 2u);
    EXPECT_EQ(d.props[0].name, "Data");
    EXPECT_EQ(d.props[1].name, "CData");
    std::map<std::string, std::string> stored = d.Written();
    if (*t.written) {
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored.begin()->first, t.written);
    } else {
      EXPECT_TRUE(stored.empty());
    }
  }
}

TEST(StreamObjectTest, DataAndCDataRoundTrip) {
  // 200000 bytes of text followed by 1000 random bytes, so both compressible and hard-to-compress
  // data are covered.
  const std::string data = TextPayload(200000, 3) + RandomPayload(1000);
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "CData" : "Data");
    auto source = New<TXStreamObject>();
    source->Compressed = compressed;
    source->DataStream->Assign(data.data(), static_cast<int64_t>(data.size()));
    std::map<std::string, std::string> stored = Stored(source.get());
    ASSERT_EQ(stored.size(), 1u);
    if (compressed) {
      // CData starts with the two-byte zlib header and matches this file's Zlib at level 6 byte
      // for byte.
      EXPECT_EQ(stored["CData"].substr(0, 2), "\x78\x9c");
      EXPECT_TRUE(stored["CData"] == Zlib(data));
    } else {
      EXPECT_TRUE(stored["Data"] == data);
    }
    auto target = New<TXStreamObject>();
    TTestDefiner reader;
    target->DefineProperties(reader);
    // The fresh target reads whichever block is stored.
    reader.Read(stored);
    EXPECT_TRUE(target->DataStream->ToString() == data);
  }
}

TEST(StreamObjectTest, DamagedCDataKeepsWhatInflatedQuietly) {
  const std::string data = TextPayload(100000, 4);
  std::string z = Zlib(data);
  auto target = New<TXStreamObject>();
  TTestDefiner reader;
  target->DefineProperties(reader);
  // Only the first third of the compressed bytes: the read does not throw and keeps a shorter
  // prefix of the original.
  EXPECT_NO_THROW(reader.Read({{"CData", z.substr(0, z.size() / 3)}}));
  std::string got = target->DataStream->ToString();
  EXPECT_LT(got.size(), data.size());
  EXPECT_TRUE(data.compare(0, got.size(), got) == 0);
  // Bytes that are not zlib at all leave the holder empty, again without an exception.
  EXPECT_NO_THROW(reader.Read({{"CData", "not zlib"}}));
  EXPECT_TRUE(target->IsEmpty());
}

TEST(StreamObjectTest, ClearAssignAndAssignFrom) {
  auto a = New<TXStreamObject>();
  a->Name = "enLgStream";
  a->SetLgID(9);
  a->DataClass = ".xlg";
  a->DataStream->Assign("container", 9);
  a->FileName = "en.xlg";
  a->Version = "0.0.0.0";
  a->Size = 12345;  // stale: Assign sets the copied length
  a->TimeStamp = 45000.5;
  a->Compressed = true;

  auto b = New<TXStreamObject>();
  b->FileName = "old";
  b->Assign(a.get());
  EXPECT_EQ(b->Name, "enLgStream");
  EXPECT_EQ(b->GetLgID(), 9u);
  EXPECT_EQ(b->DataClass, ".xlg");
  EXPECT_EQ(b->DataStream->ToString(), "container");
  // Assign copies the bytes into the target's own stream.
  EXPECT_NE(b->DataStream.get(), a->DataStream.get());
  EXPECT_EQ(b->FileName, "en.xlg");
  EXPECT_EQ(b->Version, "0.0.0.0");
  // 9 is the length of "container", not the stale 12345.
  EXPECT_EQ(b->Size, 9);
  EXPECT_EQ(b->TimeStamp, 45000.5);
  EXPECT_TRUE(b->Compressed);

  b->Clear();
  EXPECT_TRUE(b->IsEmpty());
  EXPECT_EQ(b->DataClass, "");
  EXPECT_EQ(b->FileName, "");
  EXPECT_EQ(b->Version, "");
  EXPECT_EQ(b->Size, 0);
  EXPECT_EQ(b->TimeStamp, 0);

  auto list = New<TStringList>();
  b->DataClass = ".x";
  EXPECT_FALSE(b->AssignFrom(list.get()));  // not a holder: cleared, answers false
  EXPECT_EQ(b->DataClass, "");
  // Assign throws EConvertError for a non-holder, while AssignFrom answers false.
  EXPECT_THROW(b->Assign(list.get()), EConvertError);
  // Assigning a holder from itself answers true and leaves its bytes unchanged.
  EXPECT_TRUE(a->AssignFrom(a.get()));  // itself: unchanged
  EXPECT_EQ(a->DataStream->ToString(), "container");

  auto sized = New<TXCustomSizeStreamObject>();
  sized->Width = 32;
  sized->Height = 16;
  sized->DataStream->Assign("png", 3);
  auto sized2 = New<TXCustomSizeStreamObject>();
  sized2->Assign(sized.get());
  EXPECT_EQ(sized2->Width, 32);
  EXPECT_EQ(sized2->Height, 16);
  EXPECT_EQ(sized2->DataStream->ToString(), "png");
  sized2->Assign(a.get());  // a plain holder: the size is cleared
  EXPECT_EQ(sized2->Width, 0);
  EXPECT_EQ(sized2->DataStream->ToString(), "container");
}

TEST(StreamObjectTest, LoadsFromFilesAndStreams) {
  testsupport::TempDir dir;
  auto path = dir.Path() / "English.XLG";
  { std::ofstream(path, std::ios::binary) << "language bytes"; }
  auto h = New<TXStreamObject>();
  // The extension is taken lowercased, ".XLG" becomes ".xlg", and Size is 14, the length of
  // "language bytes".
  ASSERT_TRUE(h->LoadFromFile(path.string()));
  EXPECT_EQ(h->DataClass, ".xlg");
  EXPECT_EQ(h->Size, 14);
  EXPECT_EQ(h->DataStream->ToString(), "language bytes");

  // A failed file load clears the holder.
  EXPECT_FALSE(h->LoadFromFile((dir.Path() / "missing.xlg").string()));
  EXPECT_TRUE(h->IsEmpty());
  EXPECT_EQ(h->DataClass, "");
  EXPECT_EQ(h->Size, 0);

  auto noExt = dir.Path() / "dir.d" / "README";
  std::filesystem::create_directories(noExt.parent_path());
  { std::ofstream(noExt) << "r"; }
  ASSERT_TRUE(h->LoadFromFile(noExt.string()));
  EXPECT_EQ(h->DataClass, "");  // the dot of the folder is not an extension

  TXOwn<TMemoryStream> source = MemoryOf("whole stream");
  // The position is 6, yet the whole stream is read, so Size is 12.
  source->SetPosition(6);
  ASSERT_TRUE(h->LoadFromStream(".bin", source.get()));
  EXPECT_EQ(h->DataStream->ToString(), "whole stream");
  EXPECT_EQ(h->DataClass, ".bin");
  EXPECT_EQ(h->Size, 12);
  // A null stream answers false and clears the holder.
  EXPECT_FALSE(h->LoadFromStream(".bin", nullptr));
  EXPECT_EQ(h->DataClass, "");

  TXOwn<TMemoryStream> replacement = MemoryOf("new");
  ASSERT_TRUE(h->ReadData(replacement.get()));
  EXPECT_EQ(h->Size, 3);
  TXOwn<TMemoryStream> sink = MemoryOf(">");
  sink->Seek(0, TSeekOrigin::soEnd);
  // WriteData writes at the sink's current position, here after the ">" already there.
  ASSERT_TRUE(h->WriteData(sink.get()));
  EXPECT_EQ(sink->ToString(), ">new");
}

TEST(StreamObjectTest, BoxAndItemsCarryAHolder) {
  auto box = New<TXStreamBox>();
  ASSERT_NE(box->Data, nullptr);
  EXPECT_EQ(GetObjectProp(box.get(), "Data"), box->Data.get());
  auto holder = New<TXStreamObject>();
  holder->DataClass = ".xlg";
  holder->Version = "0.0.0.0";
  holder->DataStream->Assign("lang", 4);
  // SetData copies into the box's own holder instead of keeping the pointer.
  box->SetData(holder.get());
  EXPECT_NE(box->Data.get(), holder.get());
  EXPECT_EQ(box->Data->DataStream->ToString(), "lang");
  EXPECT_EQ(box->Data->Version, "0.0.0.0");

  auto items = New<TCollection>(TXStreamItem::StaticClass());
  auto* item = static_cast<TXStreamItem*>(items->Add());
  item->Name = "Logo";
  item->SetData(holder.get());
  EXPECT_EQ(item->GetDisplayName(), "Logo");
  EXPECT_EQ(GetStrProp(item, "Name"), "Logo");
  EXPECT_EQ(GetObjectProp(item, "Data"), item->Data.get());
  auto copy = New<TCollection>(TXStreamItem::StaticClass());
  // Assigning a collection copies each item's holder into a new object.
  copy->Assign(items.get());
  ASSERT_EQ(copy->Count(), 1);
  auto* copied = static_cast<TXStreamItem*>(copy->Items(0));
  EXPECT_EQ(copied->Name, "Logo");
  EXPECT_EQ(copied->Data->DataStream->ToString(), "lang");
  EXPECT_NE(copied->Data.get(), item->Data.get());
  // Creating an item by class name also creates its Data holder; FreeObject releases the item.
  TObject* made = CreateObject("TXStreamItem");
  ASSERT_NE(made, nullptr);
  EXPECT_NE(static_cast<TXStreamItem*>(made)->Data, nullptr);
  FreeObject(made);
}

}  // namespace
