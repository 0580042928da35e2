/*
 * Turns picture files into decoded images and back by class name, and keeps them in holders, named
 * collections and boxes. DecodePicture sends icons to the icon decoder and other classes to
 * ReadImageBytes, which checks the reader's announced size before any pixels are read. A holder
 * load runs Clear, then DecodePicture, then Store, which records the class, size and CRC-32 of the
 * bytes in kept_. Decoded compares those three against the current stream and decodes only on a
 * mismatch. Collections copy items through their holders and sort by exchanging item contents in
 * place.
 */
#include "imaging/images.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>

#include <utility>

#include "framework/strutil.h"
#include "imaging/icons.h"
#include "persistence/codec.h"

X_CLASS_IMPL(TXImageObject);
X_CLASS_IMPL(TXImageItem, X_PROP(Name), X_PROP(Data));
X_CLASS_IMPL(TXImageCollection);
X_CLASS_IMPL(TXImagesBox, X_PROP(Images));
X_CLASS_IMPL(TXImageObjectChangedAspect);
X_CLASS_IMPL(TXImageObjectToPictureConverter);

namespace {

// The reader format of a picture class, or nullptr for classes without one here.
const char* ReaderFormat(std::string_view cls) {
  if (cls == kPngClass) return "png";
  if (cls == kBitmapClass) return "bmp";
  if (cls == kJpegClass || cls == kXJpegClass) return "jpeg";
  // Icons also get nullptr here, but DecodePicture and EncodePicture handle them before asking.
  // Metafiles get nullptr too, so both functions refuse them.
  return nullptr;
}

std::string ReadAll(TStream* stream, bool& ok) {
  auto whole = New<TMemoryStream>();
  // ok is false for a null stream or a failed copy. Callers test ok rather than the string,
  // because a failure also returns an empty string.
  ok = stream && whole->LoadFromStream(stream);
  return ok ? whole->ToString() : std::string();
}

}  // namespace

bool IsGraphicClass(std::string_view ClassName) {
  for (std::string_view c : {kPngClass, kIconClass, kBitmapClass, kJpegClass, kXJpegClass, kMetafileClass})
    if (ClassName == c) return true;
  return false;
}

std::string GraphicClassOfFile(std::string_view FileName) {
  const size_t slash = FileName.find_last_of('/');
  const size_t dot = FileName.find_last_of('.');
  // Only '/' separates directories here, so a dot before the last slash belongs to a directory.
  // For example, "img.v2/logo" gives "", while "logo.PNG" gives ".png" after lowering and so the
  // PNG class.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  const std::string ext = LowerCase(FileName.substr(dot));
  if (ext == ".png") return kPngClass;
  if (ext == ".ico") return kIconClass;
  if (ext == ".bmp") return kBitmapClass;
  if (ext == ".jpg" || ext == ".jpeg") return kJpegClass;
  if (ext == ".wmf" || ext == ".emf") return kMetafileClass;
  return {};
}

bool TXGraphic::Transparent() const {
  // Other classes answer false even when their decoded image carries alpha.
  return ClassName == kPngClass && Image.hasAlphaChannel();
}

bool ReadImageBytes(std::string_view Bytes, const char* Format, QImage& Image) {
  // Cleared first, so every refusal below leaves Image null.
  Image = QImage();
  if (Bytes.empty()) return false;
  // fromRawData does not copy: the buffer reads Bytes in place, which is valid only while this
  // call runs.
  QByteArray array = QByteArray::fromRawData(Bytes.data(), static_cast<qsizetype>(Bytes.size()));
  QBuffer buffer(&array);
  if (!buffer.open(QIODevice::ReadOnly)) return false;
  QImageReader reader(&buffer, Format);
  reader.setDecideFormatFromContent(false);
  // size() reads the header only, so the caps apply before any pixel memory is allocated. The
  // product is taken in 64 bits: 4096 x 4096 = 16,777,216 equals kMaxImagePixels and passes, while
  // 4097 x 4096 is refused.
  const QSize size = reader.size();
  if (!size.isValid() || size.width() <= 0 || size.height() <= 0 || size.width() > kMaxImageSide ||
      size.height() > kMaxImageSide || int64_t{size.width()} * size.height() > kMaxImagePixels)
    return false;
  QImage image = reader.read();
  // A decoded size other than the announced one is refused, so the size that passed the caps is
  // the size kept.
  if (image.isNull() || image.size() != size) return false;
  Image = std::move(image);
  return true;
}

bool DecodePicture(std::string_view ClassName, std::string_view Bytes, TXGraphic& Graphic) {
  // Decoding into a local leaves Graphic as it was on failure.
  TXGraphic result;
  result.ClassName = std::string(ClassName);
  if (ClassName == kIconClass) {
    // A size of 0 x 0 picks the entry for the standard icon size. The whole file is kept so a draw
    // can choose another entry.
    if (!DecodeIconForSize(Bytes, 0, 0, result.Image)) return false;
    result.IconData = std::string(Bytes);
  } else {
    const char* format = ReaderFormat(ClassName);
    if (!format || !ReadImageBytes(Bytes, format, result.Image)) return false;
  }
  Graphic = std::move(result);
  return true;
}

bool EncodePicture(std::string_view ClassName, const QImage& Image, std::string& Bytes) {
  Bytes.clear();
  if (Image.isNull()) return false;
  // Icons skip ReaderFormat and become a one-entry PNG icon. kXJpegClass maps to the same "jpeg"
  // writer as kJpegClass.
  if (ClassName == kIconClass) return EncodePngIcon(Image, Bytes);
  const char* format = ReaderFormat(ClassName);
  if (!format) return false;
  QByteArray array;
  QBuffer buffer(&array);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  // Pictures are encoded to be kept in memory or stored beside a script, never to be shipped:
  // the fastest deflate level serves (encoding the skin's symbols is part of every start).
  if (ClassName == kPngClass) writer.setCompression(1);
  if (!writer.write(Image)) return false;
  // Bytes stays cleared on every failure path, so a false answer never leaves partial output.
  Bytes.assign(array.constData(), static_cast<size_t>(array.size()));
  return true;
}

// ---------------------------------------------------------------------------------------------
// The holder.

bool TXImageObject::LoadFromBytes(const std::string& DataClass_, std::string_view Bytes) {
  Clear();
  TXGraphic graphic;
  if (!DecodePicture(DataClass_, Bytes, graphic)) return false;
  Store(DataClass_, Bytes, graphic);
  return true;
}

void TXImageObject::LoadDecoded(const std::string& DataClass_, std::string_view Bytes,
                               const TXGraphic& Graphic) {
  Clear();
  Store(DataClass_, Bytes, Graphic);
}

void TXImageObject::Store(const std::string& Class, std::string_view Bytes,
                          const TXGraphic& Graphic) {
  // The stream is filled first so that Size below is read from it. kept_ then matches what Decoded
  // will compute from the same stream, so the next Decoded reuses Graphic without decoding.
  DataStream->Assign(Bytes.data(), static_cast<int64_t>(Bytes.size()));
  DataClass = Class;
  Size = DataStream->Size();
  Width = Graphic.Width();
  Height = Graphic.Height();
  kept_ = {Class, Size, CrcOf(Bytes), Graphic};
  // The caller's graphic may carry another class name, since LoadDecoded passes one in, so the
  // kept copy is renamed to the stored class.
  kept_.Graphic.ClassName = Class;
}

uint32_t TXImageObject::CrcOf(std::string_view Bytes) {
  return xcodec::Crc32(Bytes.data(), Bytes.size());
}

bool TXImageObject::Decoded(TXGraphic& Graphic) const {
  Graphic = TXGraphic();
  // Graphic is reset first, so any false answer leaves it empty.
  if (!Drawable()) return false;
  const int64_t size = DataStream->Size();
  // PeekMemory gives the stream's own bytes when it can. Otherwise copy holds them, and it is
  // declared here so it outlives the bytes view.
  const uint8_t* memory = DataStream->PeekMemory(0, size);
  const std::string copy = memory ? std::string() : Bytes();
  const std::string_view bytes =
      memory ? std::string_view(reinterpret_cast<const char*>(memory), static_cast<size_t>(size))
             : std::string_view(copy);
  // The CRC runs over every byte on each call: this costs time linear in the data, but no decode
  // happens while nothing has changed.
  const uint32_t crc = CrcOf(bytes);
  // kept_.Size starts at -1, so a holder whose bytes arrived without Store decodes on its first
  // call. A failed decode leaves kept_ unchanged.
  if (kept_.Size != size || kept_.Crc != crc || kept_.Class != DataClass) {
    TXGraphic graphic;
    if (!DecodePicture(DataClass, bytes, graphic)) return false;
    kept_ = {DataClass, size, crc, std::move(graphic)};
  }
  Graphic = kept_.Graphic;
  return !Graphic.Empty();
}

bool TXImageObject::LoadFromStream(const std::string& DataClass_, TStream* Stream) {
  bool ok = false;
  const std::string bytes = ReadAll(Stream, ok);
  // A failed read clears here because LoadFromBytes, which would otherwise clear, is not reached.
  if (!ok) {
    Clear();
    return false;
  }
  return LoadFromBytes(DataClass_, bytes);
}

bool TXImageObject::LoadFromFile(const std::string& FileName_) {
  Clear();
  auto file = New<TMemoryStream>();
  if (!file->LoadFromFile(FileName_)) return false;
  // An unknown extension gives an empty class, which DecodePicture refuses. For example,
  // "notes.txt" clears the holder and answers false.
  return LoadFromBytes(GraphicClassOfFile(FileName_), file->ToString());
}

bool TXImageObject::AssignFrom(TObject* Source) {
  // Self-assignment answers true before the Clear below, which would otherwise empty the source.
  if (Source == this) return true;
  // An item stands for its holder, so assigning an item copies its Data.
  if (auto* item = dynamic_cast<TXImageItem*>(Source)) Source = item->Image();
  if (dynamic_cast<TXImageObject*>(Source)) return inherited::AssignFrom(Source);
  // Any other source, including null, empties the holder.
  Clear();
  return false;
}

bool TXImageObject::AssignGraphic(const TXGraphic& Graphic) {
  Clear();
  if (Graphic.Empty()) return false;
  // Every JPEG class is stored as kJpegClass, so the jpeg writer produces the bytes either way.
  const std::string cls =
      (Graphic.ClassName == kXJpegClass) ? std::string(kJpegClass) : Graphic.ClassName;
  std::string bytes;
  // An icon that came from a file keeps its original bytes with all its entries. An icon without
  // them is encoded as a one-entry PNG icon.
  if (cls == kIconClass && !Graphic.IconData.empty())
    bytes = Graphic.IconData;
  else if (!EncodePicture(cls, Graphic.Image, bytes))
    return false;
  TXGraphic kept = Graphic;
  kept.ClassName = cls;
  // The kept icon carries the stored bytes as IconData, so a draw from kept_ chooses among the
  // same entries as a later decode.
  if (cls == kIconClass) kept.IconData = bytes;
  Store(cls, bytes, kept);
  return true;
}

bool TXImageObject::AssignPng(const QImage& Image) {
  TXGraphic graphic;
  graphic.ClassName = kPngClass;
  // A null Image stays null after conversion, so AssignGraphic finds it Empty and answers false
  // with the holder cleared.
  graphic.Image = Image.format() == QImage::Format_ARGB32
                      ? Image
                      : Image.convertToFormat(QImage::Format_ARGB32);
  return AssignGraphic(graphic);
}

// ---------------------------------------------------------------------------------------------
// Items, collections, boxes.

TXOwn<TXStreamObject> TXImageItem::CreateData() const {
  return New<TXImageObject>();
}

void TXImageItem::SetData(TXImageObject* Value) {
  // A null Value clears the item's holder rather than replacing it.
  if (!Value) {
    Image()->Clear();
    return;
  }
  // This check is needed because the Clear below would empty the holder before its own bytes were
  // read back.
  if (Value == Image()) return;
  // The picture Value has already decoded is taken over with its bytes.
  TXGraphic graphic;
  if (Value->Decoded(graphic)) {
    Image()->Clear();
    // Store is reachable through the friend declaration. Value->Bytes() is a temporary that lives
    // for the whole call, so the view Store receives stays valid.
    Image()->Store(Value->DataClass, Value->Bytes(), graphic);
    return;
  }
  // Otherwise LoadFromBytes decodes the bytes itself. It clears first, so a failure leaves the
  // holder empty.
  Image()->LoadFromBytes(Value->DataClass, Value->Bytes());
}

TXImageItem* TXImageCollection::Find(std::string_view Name) const {
  // This is a linear scan; among names equal without regard to case, the first item wins.
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name, Name)) return Items(i);
  return nullptr;
}

TXImageObject* TXImageCollection::FindImage(std::string_view Name) const {
  TXImageItem* item = Find(Name);
  return item ? item->Image() : nullptr;
}

bool TXImageCollection::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXImageCollection*>(Source);
  if (!source) return inherited::AssignFrom(Source);
  // Self-assignment stops here because Count() is read again on each pass, so appending a
  // collection to itself would never end.
  if (source == this) return true;
  // Items are appended; nothing already present is removed.
  for (int i = 0; i < source->Count(); ++i) Add()->AssignFrom(source->Items(i));
  if (Sorted) Sort();
  return true;
}

void TXImageCollection::Exchange(int A, int B) {
  if (A == B) return;
  TXImageItem* a = Items(A);
  TXImageItem* b = Items(B);
  // After a swap, pointers held to an item stay at that index but see the other item's name,
  // picture and language id.
  std::swap(a->Name, b->Name);
  std::swap(a->Data, b->Data);
  const uint32_t lg = a->GetLgID();
  a->SetLgID(b->GetLgID());
  b->SetLgID(lg);
}

void TXImageCollection::Sort() {
  // A quicksort on the middle element that moves items by exchange.
  auto compare = [this](int a, int b) { return CompareText(Items(a)->Name, Items(b)->Name); };
  // p tracks the pivot by index, and when an exchange moves the pivot item, p follows it. The left
  // part recurses and the right part loops, with l moved to i. For "b","a","c": the pivot "a"
  // swaps with "b" at index 0, p becomes 0, i = 1 and j = 0. Then l = 1 sorts "b","c" with no
  // exchange.
  auto quickSort = [&](auto&& self, int l, int r) -> void {
    int i;
    do {
      i = l;
      int j = r;
      int p = (l + r) / 2;
      do {
        while (compare(i, p) < 0) ++i;
        while (compare(j, p) > 0) --j;
        if (i <= j) {
          if (i != j) Exchange(i, j);
          if (p == i)
            p = j;
          else if (p == j)
            p = i;
          ++i;
          --j;
        }
      } while (i <= j);
      if (l < j) self(self, l, j);
      l = i;
    } while (i < r);
  };
  // Fewer than two items need no sorting and would give r = -1.
  if (Count() > 1) quickSort(quickSort, 0, Count() - 1);
}

void TXImagesBox::Init() {
  inherited::Init();
  // The collection exists from Init on, and AssignFrom relies on it.
  Images = New<TXImageCollection>();
}

bool TXImagesBox::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXImagesBox*>(Source);
  // Unlike the collection, a non-box source answers false without passing to inherited.
  if (!source) return false;
  if (source == this) return true;
  Images->Clear();
  return Images->AssignFrom(source->Images.get());
}

TXImagesBox* TXImagesBoxList::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw EArgumentOutOfRange();
  return boxes_[static_cast<size_t>(Index)];
}

int TXImagesBoxList::Add(TXImagesBox* Box) {
  // Duplicates and null are accepted; the answer is the new index.
  boxes_.push_back(Box);
  return Count() - 1;
}

void TXImagesBoxList::Remove(TXImagesBox* Box) {
  // std::erase removes every occurrence of Box, not only the first.
  std::erase(boxes_, Box);
}

int TXImagesBoxList::IndexOf(std::string_view Name) const {
  for (int i = 0; i < Count(); ++i)
    if (boxes_[static_cast<size_t>(i)] && boxes_[static_cast<size_t>(i)]->Name == Name) return i;
  return -1;
}

TXImagesBox* TXImagesBoxList::Find(std::string_view Name) const {
  const int i = IndexOf(Name);
  return i < 0 ? nullptr : boxes_[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------------------------
// Conversion.

bool TXImageObjectToPictureConverter::Convert(TXGraphic& Picture) const {
  TXGraphic graphic;
  // Decoding into a local leaves Picture as it was on failure.
  if (!ImageObjectToGraphic(image_, graphic)) return false;
  Picture = std::move(graphic);
  return true;
}

bool ImageObjectToGraphic(const TXImageObject* Image, TXGraphic& Graphic) {
  Graphic = TXGraphic();
  // A null Image answers false with Graphic reset.
  return Image && Image->Decoded(Graphic);
}
