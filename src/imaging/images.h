//===- imaging/images.h - Image holders, named image collections and boxes -*- C++ -*-===//
//
// TXImageObject      a holder of one picture file: DataClass names its format ("TPngImage",
//                    "TIcon", "TBitmap", "TJPEGImage", "TXJPEGImage", "TMetafile"), the data
//                    stream holds the file's bytes, Width and Height its size in pixels (an icon:
//                    the entry chosen for the standard icon size, 32). Loads decode first and
//                    store only what decoded; a failure clears the holder and answers false.
//                    Stored like every stream holder (published properties, bytes as "Data" or
//                    "CData"), so it travels through the object documents and filers unchanged.
// TXImageItem        a collection item: Name and its own holder Data. SetData copies the given
//                    holder's class and bytes and measures them again.
// TXImageCollection  the items in the order added or stored; Find by name without regard to
//                    case; Assign appends copies (and sorts when Sorted); Sort orders by name
//                    without regard to case with a quicksort on the middle element that moves
//                    the items' contents (name, holder, language id) by exchange, so a holder
//                    keeps its picture and an item keeps its position.
// TXImagesBox        a component that publishes a collection as Images.
// TXImagesBoxList    a list of boxes it does not own; IndexOf/Find by component name (exact).
// TXImageObjectChangedAspect  carries a holder it does not own.
// TXGraphic          the decoded picture (the platform graphic): its class name, the image, and
//                    for icons the file's bytes so a draw can choose the entry for its size.
// TXImageObjectToPictureConverter  makes a TXGraphic from a holder; errors leave it unchanged.
//
// Untrusted input: every decode goes through DecodePicture, which refuses pictures whose header
// announces more than kMaxImageSide pixels a side or kMaxImagePixels in all before anything is
// allocated, and bounds-checks icon directories (icons.h). Metafiles are a registered class but
// do not decode on this platform: such a holder is not drawable.
//
// Threads: main thread only (the platform's decoders and painters are not shared). Ownership:
// items own their holder, collections their items, boxes their collection. Failure: answers
// false; nothing is raised or recorded.
//===----------------------------------------------------------------------===//
#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/aspects.h"
#include "framework/component.h"
#include "persistence/streamobject.h"

// Decoding caps: no picture larger than this is decoded or made.
inline constexpr int32_t kMaxImageSide = 8192;
inline constexpr int64_t kMaxImagePixels = 16 * 1024 * 1024;

// The picture classes known by name.
inline constexpr char kPngClass[] = "TPngImage";
inline constexpr char kIconClass[] = "TIcon";
inline constexpr char kBitmapClass[] = "TBitmap";
inline constexpr char kJpegClass[] = "TJPEGImage";
inline constexpr char kXJpegClass[] = "TXJPEGImage";
inline constexpr char kMetafileClass[] = "TMetafile";

// Whether a class name is one of the registered picture classes (exact case).
bool IsGraphicClass(std::string_view ClassName);
// The picture class of a file name by its extension (".png", ".ico", ".bmp", ".jpg"/".jpeg",
// ".wmf"/".emf"), or "" when none fits.
std::string GraphicClassOfFile(std::string_view FileName);

// A decoded picture.
struct TXGraphic {
  std::string ClassName;  // empty: no picture
  QImage Image;           // at the picture's own size (icons: the standard-size entry)
  std::string IconData;   // icons: the whole file

  bool Empty() const { return ClassName.empty() || Image.isNull(); }
  int Width() const { return Image.width(); }
  int Height() const { return Image.height(); }
  // A PNG with per-pixel or palette transparency.
  bool Transparent() const;
};

// Decodes Bytes with the platform reader of Format ("png", "bmp", "jpeg", "ico") within the caps:
// the announced size is checked before the pixels are allocated.
bool ReadImageBytes(std::string_view Bytes, const char* Format, QImage& Image);
// Decodes Bytes as a picture of ClassName within the caps. Answers false for anything else.
bool DecodePicture(std::string_view ClassName, std::string_view Bytes, TXGraphic& Graphic);
// Encodes an image in the file format of ClassName (PNG, BMP, JPEG; icons: a one-entry PNG icon).
bool EncodePicture(std::string_view ClassName, const QImage& Image, std::string& Bytes);

class TXImageObject : public TXCustomSizeStreamObject {
  X_CLASS(TXImageObject, TXCustomSizeStreamObject)
 public:
  // Decodes Stream from its start as DataClass; on success stores DataClass and the bytes and
  // measures the picture.
  bool LoadFromStream(const std::string& DataClass, TStream* Stream);
  bool LoadFromBytes(const std::string& DataClass, std::string_view Bytes);
  // As LoadFromBytes, with Graphic already decoded from Bytes by DecodePicture (on any thread).
  void LoadDecoded(const std::string& DataClass, std::string_view Bytes, const TXGraphic& Graphic);
  // The class follows the file's extension.
  bool LoadFromFile(const std::string& FileName);
  // From a holder: a copy; from a TXImageItem: a copy of its Data. Graphics: AssignGraphic.
  bool AssignFrom(TObject* Source) override;
  // Stores Graphic in its own format ("TJPEGImage" for every JPEG class) and its size.
  bool AssignGraphic(const TXGraphic& Graphic);
  // Stores Image as a 32-bit PNG ("TPngImage").
  bool AssignPng(const QImage& Image);
  // Whether the holder has data and a class (it may still fail to decode).
  bool Drawable() const { return !IsEmpty() && !DataClass.empty(); }
  std::string Bytes() const { return DataStream->ToString(); }
  // The picture decoded (false for undrawable or damaged data). The last decoded picture is
  // kept with the CRC-32, size and class of the bytes it came from and handed out again (a
  // shared QImage) while they are the same, so a holder drawn at every paint decodes once.
  // Main thread (the kept picture is not locked).
  bool Decoded(TXGraphic& Graphic) const;

 private:
  // Keeps the class, the bytes and the size of a picture that decoded or was encoded, and the
  // picture itself for Decoded.
  void Store(const std::string& Class, std::string_view Bytes, const TXGraphic& Graphic);
  struct TKeptPicture {
    std::string Class;
    int64_t Size = -1;
    uint32_t Crc = 0;
    TXGraphic Graphic;
  };
  static uint32_t CrcOf(std::string_view Bytes);
  mutable TKeptPicture kept_;
  friend class TXImageItem;
};

class TXImageItem : public TXCustomStreamItem {
  X_CLASS(TXImageItem, TXCustomStreamItem)
 public:
  TXImageObject* Image() const { return static_cast<TXImageObject*>(Data.get()); }
  // Loads Value's class and bytes into the item's own holder (measured again).
  void SetData(TXImageObject* Value);

 protected:
  TXOwn<TXStreamObject> CreateData() const override;
};

class TXImageCollection : public TXLocalizedCollection<TXImageItem> {
  X_CLASS(TXImageCollection, TCollection)
 public:
  bool Sorted = false;

  // The first item whose Name equals Name without regard to case, or nullptr.
  TXImageItem* Find(std::string_view Name) const;
  // The holder of Find(Name), or nullptr.
  TXImageObject* FindImage(std::string_view Name) const;
  // Appends a copy of every item of another image collection, then sorts when Sorted.
  bool AssignFrom(TObject* Source) override;
  void Sort();
  // Swaps the contents of two items (name, holder, language id).
  void Exchange(int A, int B);
};

class TXImagesBox : public TComponent {
  X_CLASS(TXImagesBox, TComponent)
 public:
  explicit TXImagesBox(TComponent* owner = nullptr) : TComponent(owner) {}
  TXOwn<TXImageCollection> Images;
  void Init() override;
  // From another box: Images emptied, then copies of Source's items appended.
  bool AssignFrom(TObject* Source) override;
};

class TXImagesBoxList {
 public:
  int Count() const { return static_cast<int>(boxes_.size()); }
  TXImagesBox* Items(int Index) const;
  int Add(TXImagesBox* Box);
  void Remove(TXImagesBox* Box);
  void Clear() { boxes_.clear(); }
  int IndexOf(std::string_view Name) const;  // exact component name, or -1
  TXImagesBox* Find(std::string_view Name) const;

 private:
  std::vector<TXImagesBox*> boxes_;  // not owned
};

class TXImageObjectChangedAspect : public TXDataChangedAspect<TXImageObject*> {
  X_CLASS(TXImageObjectChangedAspect, TXDataChangedAspect<TXImageObject*>)
};

class TXImageObjectToPictureConverter : public TXManagedObject {
  X_CLASS(TXImageObjectToPictureConverter, TXManagedObject)
 public:
  explicit TXImageObjectToPictureConverter(const TXImageObject* Image = nullptr)
      : TXManagedObject(1), image_(Image) {}
  // Nothing for empty data or class; otherwise Picture becomes the decoded holder. Errors are
  // swallowed and leave Picture as it was. Answers whether Picture was replaced.
  bool Convert(TXGraphic& Picture) const;

 private:
  const TXImageObject* image_;
};

// The holder decoded (false for nil, empty, undrawable or damaged holders).
bool ImageObjectToGraphic(const TXImageObject* Image, TXGraphic& Graphic);
