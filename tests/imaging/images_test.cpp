// Image holders, collections, boxes, stored forms and hostile pictures.
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures.h"
#include "imaging/icons.h"
#include "imaging/images.h"
#include "persistence/filer.h"
#include "persistence/xmldoc.h"
#include "support/sandbox.h"

// A filer that keeps an images box in a container: the box in the group's header, each image
// in a header of its own.
class TXImagesBoxFiler : public TXRStreamFiler {
  X_CLASS(TXImagesBoxFiler, TXRStreamFiler)
 public:
  // The base filer is prepared first, then one group named "Images" is added. Its object is the
  // box and its items are the box's collection. The cast assumes Obj is a TXImagesBox, as in
  // TravelsThroughAContainer.
  void Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options) override {
    inherited::Prepare(Obj, Part, Options);
    auto group = New<TXRStreamFilerGroup>();
    group->Name = "Images";
    group->Obj = Obj;
    group->Items = static_cast<TXImagesBox*>(Obj)->Images.get();
    AddGroup(std::move(group));
  }
};
X_CLASS_IMPL(TXImagesBoxFiler);

namespace {

using namespace itest;

TEST(ImageObjectTest, LoadsEveryRegisteredFormatAndMeasuresIt) {
  struct {
    const char* cls;
    std::string bytes;
    int w, h;
  } cases[] = {
      {kPngClass, Encoded(kPngClass, Solid(7, 5, qRgba(1, 2, 3, 100))), 7, 5},
      {kBitmapClass, Encoded(kBitmapClass, Solid(6, 4, qRgb(9, 9, 9))), 6, 4},
      {kJpegClass, Encoded(kJpegClass, Solid(16, 8, qRgb(200, 0, 0))), 16, 8},
      {kXJpegClass, Encoded(kJpegClass, Solid(8, 16, qRgb(200, 0, 0))), 8, 16},
      {kIconClass, IconFile({{16, 16, 0, 32, DibEntry(16, 16, qRgba(0, 0, 255, 255))},
                             {32, 32, 0, 32, Encoded(kPngClass, Solid(32, 32, qRgb(0, 255, 0)))}}),
       32, 32},
  };
  // A stream is made per case and the holder keeps both the bytes and the class given. The icon is
  // measured as 32x32 from its two entries, and JPEG bytes loaded under kXJpegClass keep that
  // class.
  for (const auto& c : cases) {
    auto holder = New<TXImageObject>();
    auto stream = New<TMemoryStream>();
    stream->Assign(c.bytes.data(), int64_t(c.bytes.size()));
    stream->Seek(0, TSeekOrigin::soEnd);  // decoded from its start whatever the position
    ASSERT_TRUE(holder->LoadFromStream(c.cls, stream.get())) << c.cls;
    EXPECT_EQ(holder->DataClass, c.cls);
    EXPECT_EQ(holder->Bytes(), c.bytes);
    EXPECT_EQ(holder->Size, int64_t(c.bytes.size()));
    EXPECT_EQ(holder->Width, c.w) << c.cls;
    EXPECT_EQ(holder->Height, c.h) << c.cls;
  }
}

TEST(ImageObjectTest, ADecodingErrorClearsTheHolder) {
  const std::string png = Encoded(kPngClass, Solid(4, 4, qRgb(1, 1, 1)));
  struct {
    const char* cls;
    std::string bytes;
  } cases[] = {{kPngClass, png.substr(0, png.size() / 2)},
               {kPngClass, "not a picture"},
               {kBitmapClass, png},  // a PNG is not a bitmap
               {kMetafileClass, png},
               {"TNoSuchGraphic", png},
               {kPngClass, ""}};
  for (const auto& c : cases) {
    auto holder = New<TXImageObject>();
    // Each holder first holds a valid PNG, so the failing load must also clear the state left from
    // before, not just fail to fill it.
    ASSERT_TRUE(holder->LoadFromBytes(kPngClass, png));
    EXPECT_FALSE(holder->LoadFromBytes(c.cls, c.bytes)) << c.cls;
    EXPECT_TRUE(holder->IsEmpty());
    EXPECT_EQ(holder->DataClass, "");
    EXPECT_EQ(holder->Width, 0);
    EXPECT_EQ(holder->Height, 0);
  }
}

// Every file holds PNG bytes; only the extension differs. "b.PNG" shows the extension is read
// without regard to case. "c.ico" is decoded as an icon, fails, and leaves the holder empty. A
// name without an extension, or a missing file, also fails.
TEST(ImageObjectTest, LoadFromFileTakesTheClassFromTheExtension) {
  testsupport::TempDir dir;
  const std::string png = Encoded(kPngClass, Solid(3, 9, qRgb(1, 1, 1)));
  for (const char* name : {"a.png", "b.PNG", "c.ico", "d"}) {
    std::ofstream(dir.Path() / name, std::ios::binary) << png;
  }
  auto holder = New<TXImageObject>();
  ASSERT_TRUE(holder->LoadFromFile((dir.Path() / "b.PNG").string()));
  EXPECT_EQ(holder->DataClass, kPngClass);
  EXPECT_EQ(holder->Width, 3);
  EXPECT_FALSE(holder->LoadFromFile((dir.Path() / "c.ico").string()));  // not an icon
  EXPECT_TRUE(holder->IsEmpty());
  EXPECT_FALSE(holder->LoadFromFile((dir.Path() / "d").string()));
  EXPECT_FALSE(holder->LoadFromFile((dir.Path() / "missing.png").string()));
}

// Assign and AssignFrom with an item copy the bytes and size. AssignGraphic stores the JPEG
// variant under kJpegClass. AssignFrom with a collection is refused and leaves the target empty.
TEST(ImageObjectTest, AssignCopiesHoldersAndItemsAndRefusesTheRest) {
  auto source = New<TXImageObject>();
  ASSERT_TRUE(source->AssignPng(Solid(5, 6, qRgba(10, 20, 30, 40))));
  EXPECT_EQ(source->DataClass, kPngClass);
  auto copy = New<TXImageObject>();
  copy->Assign(source.get());
  EXPECT_EQ(copy->Bytes(), source->Bytes());
  EXPECT_EQ(copy->Width, 5);
  EXPECT_EQ(copy->Height, 6);

  auto collection = New<TXImageCollection>();
  TXImageItem* item = collection->Add();
  item->SetData(source.get());
  EXPECT_EQ(item->Image()->Width, 5);
  auto fromItem = New<TXImageObject>();
  EXPECT_TRUE(fromItem->AssignFrom(item));
  EXPECT_EQ(fromItem->Bytes(), source->Bytes());

  // JPEG of every class is stored as "TJPEGImage".
  TXGraphic jpeg;
  jpeg.ClassName = kXJpegClass;
  jpeg.Image = Solid(8, 8, qRgb(0, 0, 0));
  ASSERT_TRUE(copy->AssignGraphic(jpeg));
  EXPECT_EQ(copy->DataClass, kJpegClass);
  EXPECT_FALSE(copy->AssignFrom(collection.get()));
  EXPECT_TRUE(copy->IsEmpty());
}

TEST(ImageObjectTest, TheDecodedPictureFollowsTheBytesHoweverTheyChange) {
  auto holder = New<TXImageObject>();
  ASSERT_TRUE(holder->LoadFromBytes(kPngClass, Encoded(kPngClass, Solid(4, 3, qRgb(200, 0, 0)))));
  TXGraphic first;
  ASSERT_TRUE(holder->Decoded(first));
  EXPECT_EQ(first.Image.pixel(0, 0), qRgb(200, 0, 0));

  // Bytes written past the holder's own loaders (a stored form read back, a stream assigned)
  // are decoded anew, never answered with the picture kept from before.
  const std::string green = Encoded(kPngClass, Solid(4, 3, qRgb(0, 200, 0)));
  // Writing straight to DataStream bypasses the loaders, yet the next Decoded must reflect the
  // green bytes.
  holder->DataStream->Assign(green.data(), static_cast<int64_t>(green.size()));
  TXGraphic second;
  ASSERT_TRUE(holder->Decoded(second));
  EXPECT_EQ(second.Image.pixel(0, 0), qRgb(0, 200, 0));

  // An item takes over a holder's picture with its bytes; damaged bytes decode to nothing.
  auto item = New<TXImageItem>();
  item->SetData(holder.get());
  TXGraphic copied;
  ASSERT_TRUE(item->Image()->Decoded(copied));
  EXPECT_EQ(copied.Image.pixel(0, 0), qRgb(0, 200, 0));
  EXPECT_EQ(item->Image()->Bytes(), green);
  // The item was given the green picture before this line, and the holder's bytes are now replaced
  // with undecodable text.
  holder->DataStream->Assign("damaged", 7);
  TXGraphic none;
  EXPECT_FALSE(holder->Decoded(none));
  EXPECT_TRUE(none.Empty());
}

// Each picture's width is the length of its name, so a width identifies the item: "ICON" finds
// "Icon" with width 4, and the appended last item, "logo_x2", has width 7.
TEST(ImageCollectionTest, FindIgnoresCaseAssignAppendsAndSortOrdersByName) {
  auto images = New<TXImageCollection>();
  for (const char* name : {"logo", "bg", "Icon", "logo_x2"}) {
    TXImageItem* item = images->Add();
    item->Name = name;
    item->Image()->AssignPng(Solid(int(std::string(name).size()), 1, qRgb(0, 0, 0)));
  }
  ASSERT_NE(images->Find("LOGO"), nullptr);
  EXPECT_EQ(images->Find("LOGO")->Name, "logo");
  EXPECT_EQ(images->FindImage("ICON")->Width, 4);
  EXPECT_EQ(images->Find("nothing"), nullptr);

  auto more = New<TXImageCollection>();
  more->Add()->Name = "Apple";
  // AssignFrom appends after the existing "Apple" item instead of replacing it, which gives 5
  // items.
  more->AssignFrom(images.get());
  ASSERT_EQ(more->Count(), 5);
  EXPECT_EQ(more->Items(0)->Name, "Apple");
  EXPECT_EQ(more->Items(4)->Image()->Width, 7);

  TXImageObject* logo = more->FindImage("logo");
  TXImageItem* first = more->Items(0);
  more->Sort();
  std::vector<std::string> names;
  for (int i = 0; i < more->Count(); ++i) names.push_back(more->Items(i)->Name);
  // The sort ignores case. In plain byte order "Icon" would come before "bg", but here "bg" comes
  // first.
  EXPECT_EQ(names, (std::vector<std::string>{"Apple", "bg", "Icon", "logo", "logo_x2"}));
  // Items keep their places and holders travel with their pictures.
  EXPECT_EQ(more->Items(0), first);
  EXPECT_EQ(more->FindImage("logo"), logo);
  EXPECT_EQ(logo->Width, 4);

  auto sorted = New<TXImageCollection>();
  // With Sorted set, items are placed in name order as they are added, so "bg" comes first and
  // "logo_x2" last among the 4.
  sorted->Sorted = true;
  sorted->AssignFrom(images.get());
  EXPECT_EQ(sorted->Items(0)->Name, "bg");
  EXPECT_EQ(sorted->Items(3)->Name, "logo_x2");
}

TEST(ImagesBoxTest, AssignReplacesTheItemsAndTheListFindsBoxesByExactName) {
  auto a = New<TXImagesBox>();
  auto b = New<TXImagesBox>();
  a->Name = "ErrorImages";
  b->Name = "InfoImages";
  a->Images->Add()->Name = "old";
  b->Images->Add()->Name = "64";
  b->Images->Add()->Name = "48";
  // AssignFrom replaces the box's items: "old" is gone and the two items from b are left.
  ASSERT_TRUE(a->AssignFrom(b.get()));
  ASSERT_EQ(a->Images->Count(), 2);
  EXPECT_EQ(a->Images->Items(0)->Name, "64");

  TXImagesBoxList list;
  list.Add(a.get());
  list.Add(b.get());
  EXPECT_EQ(list.IndexOf("InfoImages"), 1);
  EXPECT_EQ(list.Find("ErrorImages"), a.get());
  // Box names are matched exactly, so a lower-case spelling finds nothing.
  EXPECT_EQ(list.IndexOf("infoimages"), -1);
  EXPECT_EQ(list.Find("Nothing"), nullptr);
}

TEST(ImagesBoxTest, StoredFormKeepsNamesClassesSizesAndBytes) {
  auto box = New<TXImagesBox>();
  TXImageItem* logo = box->Images->Add();
  logo->Name = "logo";
  logo->Image()->AssignPng(Solid(48, 48, qRgba(0, 128, 255, 128)));
  TXImageItem* small = box->Images->Add();
  small->Name = "16";
  small->Image()->Width = small->Image()->Height = 16;  // size only, no bytes
  const std::string document = WriteObjectDocument(box.get());
  // The stored form names the picture's class as text.
  EXPECT_NE(document.find("TPngImage"), std::string::npos);

  auto loaded = New<TXImagesBox>();
  ASSERT_TRUE(ReadObjectDocument(document, loaded.get()));
  ASSERT_EQ(loaded->Images->Count(), 2);
  TXImageObject* image = loaded->Images->FindImage("logo");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->DataClass, kPngClass);
  EXPECT_EQ(image->Bytes(), logo->Image()->Bytes());
  EXPECT_EQ(image->Width, 48);
  EXPECT_EQ(loaded->Images->FindImage("16")->Width, 16);
  EXPECT_TRUE(loaded->Images->FindImage("16")->IsEmpty());
  TXGraphic graphic;
  // The conversion reads the stored bytes back, and the half-transparent pixel keeps its alpha of
  // 128.
  EXPECT_TRUE(ImageObjectToGraphic(image, graphic));
  EXPECT_EQ(graphic.Image.pixel(3, 3), qRgba(0, 128, 255, 128));
}

TEST(ImagesBoxTest, TravelsThroughAContainer) {
  auto box = New<TXImagesBox>();
  for (auto [name, size] : {std::pair{"64", 64}, {"16", 16}}) {
    TXImageItem* item = box->Images->Add();
    item->Name = name;
    item->Image()->AssignPng(Solid(size, size, qRgba(size, 0, 0, 200)));
  }
  // Only the second item is compressed, so the round trip has to keep the flag per item, not per
  // box.
  box->Images->Items(1)->Image()->Compressed = true;
  auto stream = New<TMemoryStream>();
  ASSERT_TRUE(SaveObject(stream.get(), TXImagesBoxFiler::StaticClass(), box.get()));
  auto loaded = New<TXImagesBox>();
  ASSERT_TRUE(LoadObject(stream.get(), TXImagesBoxFiler::StaticClass(), loaded.get()));
  ASSERT_EQ(loaded->Images->Count(), 2);
  for (int i = 0; i < 2; ++i) {
    TXImageObject* a = box->Images->Items(i)->Image();
    TXImageObject* b = loaded->Images->Items(i)->Image();
    EXPECT_EQ(loaded->Images->Items(i)->Name, box->Images->Items(i)->Name);
    EXPECT_EQ(b->DataClass, kPngClass);
    EXPECT_EQ(b->Bytes(), a->Bytes());
    EXPECT_EQ(b->Width, a->Width);
    EXPECT_EQ(b->Compressed, a->Compressed);
  }
}

// Conversion fails on an empty holder and on garbage bytes, and leaves the 2x2 bitmap picture
// untouched. After a valid PNG with alpha 5 it replaces the picture with a 9x3 transparent PNG.
TEST(ConverterTest, ErrorsLeaveThePictureAsItWas) {
  auto holder = New<TXImageObject>();
  TXGraphic picture;
  picture.ClassName = kBitmapClass;
  picture.Image = Solid(2, 2, qRgb(1, 2, 3));
  auto converter = MakeRef<TXImageObjectToPictureConverter>(holder.get());
  EXPECT_FALSE(converter->Convert(picture));  // empty holder
  holder->DataClass = kPngClass;
  holder->DataStream->Assign("garbage", 7);
  EXPECT_FALSE(converter->Convert(picture));
  EXPECT_EQ(picture.ClassName, kBitmapClass);
  EXPECT_EQ(picture.Width(), 2);
  holder->AssignPng(Solid(9, 3, qRgba(5, 5, 5, 5)));
  EXPECT_TRUE(converter->Convert(picture));
  EXPECT_EQ(picture.ClassName, kPngClass);
  EXPECT_EQ(picture.Width(), 9);
  EXPECT_TRUE(picture.Transparent());
}

TEST(ImageObjectChangedAspectTest, CarriesTheHolderByReference) {
  auto holder = New<TXImageObject>();
  auto a = New<TXImageObjectChangedAspect>();
  auto b = New<TXImageObjectChangedAspect>();
  a->Data = holder.get();
  // The aspect copies the holder pointer, not the holder, so b refers to the very same object.
  EXPECT_TRUE(b->AssignFrom(a.get()));
  EXPECT_EQ(b->Data, holder.get());
  EXPECT_TRUE(b->InheritsFrom(TXChangedAspect::StaticClass()));
}

// ---------------------------------------------------------------------------------------------
// Icons.

TEST(IconTest, ChoosesTheEntryBySizeAndColours) {
  const std::string png16 = Encoded(kPngClass, Solid(16, 16, qRgb(255, 0, 0)));
  const std::string png32 = Encoded(kPngClass, Solid(32, 32, qRgb(0, 255, 0)));
  const std::string png48 = Encoded(kPngClass, Solid(48, 48, qRgb(0, 0, 255)));
  const std::string file = IconFile({{32, 32, 16, 4, png32},  // 16 colours
                                     {16, 16, 0, 32, png16},
                                     {32, 32, 0, 32, png32},
                                     {48, 48, 0, 32, png48}});
  std::vector<TXIconEntry> entries;
  ASSERT_TRUE(ReadIconDirectory(file, entries));
  ASSERT_EQ(entries.size(), 4u);
  struct {
    int w, h;
    int64_t display;
    int expected;
  } cases[] = {{16, 16, kTrueColorCount, 1}, {32, 32, kTrueColorCount, 2}, {0, 0, kTrueColorCount, 2},
               {48, 48, kTrueColorCount, 3}, {64, 64, kTrueColorCount, 3}, {20, 20, kTrueColorCount, 1},
               {40, 40, kTrueColorCount, 2}, {32, 32, 256, 0},             {16, 16, 256, 0}};
  // Entry 0 is 32x32 with 16 colours; entries 1 to 3 are 16, 32 and 48 in true colour. On a
  // true-colour display: 20 takes 16, 40 takes 32, 64 takes 48, and 0x0 takes the 32 entry. On a
  // 256-colour display, both 16 and 32 take entry 0.
  for (const auto& c : cases)
    EXPECT_EQ(ChooseIconEntry(entries, c.w, c.h, c.display), c.expected) << c.w << " " << c.display;
  QImage image;
  // Decoding for 16x16 returns the red 16x16 entry at its own size.
  ASSERT_TRUE(DecodeIconForSize(file, 16, 16, image));
  EXPECT_EQ(image.size(), QSize(16, 16));
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
}

TEST(IconTest, BitmapEntriesDecodeWithTheirMask) {
  const std::string file = IconFile({{16, 16, 0, 32, DibEntry(16, 16, qRgba(10, 20, 30, 255))}});
  QImage image;
  // The bitmap entry's rows and empty mask decode to the stored colour with full alpha.
  ASSERT_TRUE(DecodeIconForSize(file, 16, 16, image));
  EXPECT_EQ(image.size(), QSize(16, 16));
  EXPECT_EQ(image.pixel(7, 7), qRgba(10, 20, 30, 255));
}

TEST(IconTest, HostileDirectoriesAndPicturesAreRefused) {
  const std::string png = Encoded(kPngClass, Solid(16, 16, qRgb(1, 1, 1)));
  const std::string good = IconFile({{16, 16, 0, 32, png}});
  // Overwrites one little-endian 32-bit field of the valid file. The first directory entry starts
  // at byte 6, its size is at +8 and its offset at +12, as IconFile writes them.
  auto withU32 = [&](size_t at, unsigned v) {
    std::string d = good;
    for (int i = 0; i < 4; ++i) d[at + i] = char((v >> (8 * i)) & 0xff);
    return d;
  };
  std::string countTooLarge = good;
  // The entry count at bytes 4 and 5 becomes 0xffff, far more than the data holds.
  countTooLarge[4] = char(0xff);
  countTooLarge[5] = char(0xff);
  std::string cursor = good;
  // The type field at byte 2 is changed from 1 to 2.
  cursor[2] = 2;
  std::string noEntries = good.substr(0, 6);
  // Only the 6-byte header is left, with its count set to zero.
  noEntries[4] = 0;
  // A PNG that announces 100000 x 100000 pixels: refused before anything is allocated.
  std::string huge = png;
  // Overwrites the PNG header's big-endian width and height fields, at offsets 16 and 20.
  for (size_t at : {16u, 20u}) {
    huge[at] = 0;
    huge[at + 1] = 0x01;
    huge[at + 2] = char(0x86);
    huge[at + 3] = char(0xa0);
  }
  struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"shorter than its header", good.substr(0, 5)},
      {"shorter than its directory", good.substr(0, 6 + 15)},
      {"count beyond the data", countTooLarge},
      {"a cursor", cursor},
      {"no entries", noEntries},
      {"size past the end", withU32(6 + 8, unsigned(png.size() + 1))},
      {"offset past the end", withU32(6 + 12, unsigned(good.size()))},
      {"offset + size wrapping around", withU32(6 + 12, 0xfffffff0u)},
      {"size 0", withU32(6 + 8, 0)},
      {"entry cut short", good.substr(0, good.size() - 1)},
      {"huge PNG entry", IconFile({{0, 0, 0, 32, huge}})},
      {"huge bitmap entry", IconFile({{0, 0, 0, 32, DibEntry(16, 16, 0).replace(4, 4, "\xff\xff\x00\x00", 4)}})},
      {"bitmap header cut", IconFile({{16, 16, 0, 32, DibEntry(16, 16, 0).substr(0, 30)}})},
  };
  // Each case must fail both the icon decoder and the holder's icon loader, and must leave the
  // output image null.
  for (const auto& c : cases) {
    QImage image;
    EXPECT_FALSE(DecodeIconForSize(c.data, 16, 16, image)) << c.what;
    EXPECT_TRUE(image.isNull()) << c.what;
    auto holder = New<TXImageObject>();
    EXPECT_FALSE(holder->LoadFromBytes(kIconClass, c.data)) << c.what;
  }
  auto holder = New<TXImageObject>();
  // The huge PNG is also refused when loaded directly as a PNG, not only as an icon entry.
  EXPECT_FALSE(holder->LoadFromBytes(kPngClass, huge));
}

}  // namespace
