/*
 * Implements the byte holders. TXStreamObject keeps its bytes in its own memory stream and fills
 * it from another stream, a file, another holder or stored properties, and the sized holder adds
 * Width and Height on top of that. The box and the collection item each make one holder in Init
 * and copy into it rather than replacing it. A failed load clears the holder again, so it never
 * keeps partial bytes. DefineProperties uses Compressed to choose which of the two binary
 * properties carries the data.
 */
#include "persistence/streamobject.h"

#include "framework/strutil.h"
#include "persistence/codec.h"

X_CLASS_IMPL(TXStreamObject, X_PROP(Compressed).Default(false), X_PROP(DataClass),
             X_PROP(DataStream), X_PROP(FileName), X_PROP(Version), X_PROP(Size),
             X_PROP(TimeStamp));
X_CLASS_IMPL(TXCustomSizeStreamObject, X_PROP(Width).Default(0), X_PROP(Height).Default(0));
X_CLASS_IMPL(TXStreamBox, X_PROP(Data));
X_CLASS_IMPL(TXCustomStreamItem);
X_CLASS_IMPL(TXStreamItem, X_PROP(Name), X_PROP(Data));

namespace {
// The file's extension in lower case with its dot ("" when it has none).
std::string ExtensionOf(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "dir.v2/readme" gives "" and "/a/b.TXT"
  // gives ".txt". Only '/' counts as a separator here.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return LowerCase(std::string_view(fileName).substr(dot));
}
}  // namespace

void TXStreamObject::Init() {
  inherited::Init();
  // The stream is made here, so DoClear, AssignFrom and the loads can use DataStream without
  // checking it.
  DataStream = New<TMemoryStream>();
}

void TXStreamObject::DoClear() {
  inherited::DoClear();
  DataClass.clear();
  DataStream->Clear();
  Deferred = {};
  FileName.clear();
  Version.clear();
  Size = 0;
  TimeStamp = 0;
}

bool TXStreamObject::AssignFrom(TObject* Source) {
  // Without this check, the Clear below would empty the source before it could be copied.
  if (Source == this) return true;
  auto* source = dynamic_cast<TXStreamObject*>(Source);
  // Clear runs before the type check, so assigning from something that is not a holder leaves this
  // one empty and answers false.
  Clear();
  if (!source) return false;
  DataClass = source->DataClass;
  DataStream->Assign(source->DataStream->Memory(), source->DataStream->Size());
  FileName = source->FileName;
  Version = source->Version;
  Deferred = source->Deferred;
  // A deferred source has an empty stream, so its recorded Size is kept. Otherwise Size is the
  // length that was copied.
  Size = Deferred ? source->Size : DataStream->Size();
  TimeStamp = source->TimeStamp;
  Compressed = source->Compressed;
  inherited::AssignFrom(Source);
  return true;
}

void TXStreamObject::DefineProperties(TXDefiner& Filer) {
  inherited::DefineProperties(Filer);
  // Neither property is written when the payload is switched off or the holder is empty. Otherwise
  // exactly one is written, chosen by Compressed.
  bool hasData = storePayload_ && !IsEmpty();
  Filer.DefineBinaryProperty(
      "Data", [this](const std::string& bytes) { DataStream->Assign(bytes.data(), bytes.size()); },
      [this] { return DataStream->ToString(); }, hasData && !Compressed);
  Filer.DefineBinaryProperty(
      "CData",
      [this](const std::string& bytes) {
        std::string data = xcodec::InflateBytesLenient(bytes);
        DataStream->Assign(data.data(), static_cast<int64_t>(data.size()));
      },
      [this] { return xcodec::DeflateBytes(DataStream->ToString(), xcodec::kDefaultZLevel); },
      hasData && Compressed);
}

bool TXStreamObject::LoadFromStream(const std::string& DataClass_, TStream* Stream) {
  Clear();
  // The second Clear drops whatever part of the stream was copied before the failure.
  if (!Stream || !DataStream->LoadFromStream(Stream)) {
    Clear();
    return false;
  }
  DataClass = DataClass_;
  Size = DataStream->Size();
  return true;
}

bool TXStreamObject::LoadFromFile(const std::string& FileName_) {
  Clear();
  if (!DataStream->LoadFromFile(FileName_)) {
    Clear();
    return false;
  }
  // Only the extension is kept; the FileName field is left empty by the Clear above.
  DataClass = ExtensionOf(FileName_);
  Size = DataStream->Size();
  return true;
}

bool TXStreamObject::ReadData(TStream* Stream) {
  // Unlike the loads, this keeps DataClass and the other fields. On failure Size is not updated.
  if (!Stream || !DataStream->LoadFromStream(Stream)) return false;
  Size = DataStream->Size();
  return true;
}

bool TXStreamObject::WriteData(TStream* Stream) const {
  return Stream && DataStream->SaveToStream(Stream);
}

void TXCustomSizeStreamObject::DoClear() {
  inherited::DoClear();
  Width = Height = 0;
}

bool TXCustomSizeStreamObject::AssignFrom(TObject* Source) {
  // The answer is the inherited one. Width and Height are copied only from another sized holder.
  bool holder = inherited::AssignFrom(Source);
  if (auto* sized = dynamic_cast<TXCustomSizeStreamObject*>(Source); sized && sized != this) {
    Width = sized->Width;
    Height = sized->Height;
  }
  return holder;
}

void TXStreamBox::Init() {
  inherited::Init();
  Data = New<TXStreamObject>();
}

void TXCustomStreamItem::Init() {
  inherited::Init();
  // Calling the virtual CreateData lets a descendant decide which class of holder the item
  // carries.
  Data = CreateData();
}

TXOwn<TXStreamObject> TXCustomStreamItem::CreateData() const {
  return New<TXStreamObject>();
}

void TXCustomStreamItem::DoClear() {
  inherited::DoClear();
  Name.clear();
  Data->Clear();
}

std::string TXCustomStreamItem::GetDisplayName() const {
  return Name.empty() ? inherited::GetDisplayName() : Name;
}

bool TXCustomStreamItem::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXCustomStreamItem*>(Source);
  // Anything that is not a stream item is left to the inherited assignment, and its answer is
  // returned.
  if (!source) return inherited::AssignFrom(Source);
  if (source == this) return true;
  Name = source->Name;
  // The bytes are copied into this item's own holder, so the two items never share one.
  Data->Assign(source->Data.get());
  inherited::AssignFrom(Source);
  return true;
}
