/*
 * Reads the fuzz bytes as an XML object document twice and checks that whatever was read writes
 * out stably. The first pass loads into a TXObjectComponent, which makes an object of the class
 * the document names. The second pass loads into a preset TXFuzzDoc, whose Init supplies the owned
 * sub-objects. CheckStable then writes each object, reads that into a new instance of its class
 * and compares the two writes.
 */
#include "xmldoc_entry.h"

#include "persistence/objectlist.h"
#include "persistence/xmldoc.h"

namespace {
enum TFuzzKind : uint8_t { fkA, fkB, fkC };
}  // namespace
X_ENUM(TFuzzKind, "fkA", "fkB", "fkC");

namespace {

class TXFuzzPart : public TXPersistent {
  X_CLASS(TXFuzzPart, TXPersistent)
 public:
  int32_t N = 0;
  std::string Blob;
  void DefineProperties(TXDefiner& filer) override {
    // Blob is published as the binary property Data through DefineProperties, not through
    // X_CLASS_IMPL.
    filer.DefineBinaryProperty(
        "Data", [this](const std::string& b) { Blob = b; }, [this] { return Blob; }, !Blob.empty());
  }
};

class TXFuzzItem : public TXLocalizedCollectionItem {
  X_CLASS(TXFuzzItem, TXLocalizedCollectionItem)
 public:
  std::string Label;
  double Ratio = 0;
  std::string GetDisplayName() const override { return Label; }
  void SetDisplayName(const std::string& n) override { Label = n; }
};

class TXFuzzDoc : public TXNamedPersistent {
  X_CLASS(TXFuzzDoc, TXNamedPersistent)
 public:
  uint32_t U = 0;
  int64_t Big = 0;
  bool Flag = false;
  TFuzzKind Kind = fkA;
  TXSet<TFuzzKind> Kinds;
  double Ratio = 0;
  std::u16string Wide;
  TXOwn<TStringList> Lines;
  TXOwn<TXFuzzPart> Part;
  TXOwn<TXLocalizedCollection<TXFuzzItem>> Items;
  TXOwn<TXObjectList> List;
  void Init() override {
    // The owned parts are created here, so a loaded document has a string list, a part, a
    // collection and an object list to read into.
    inherited::Init();
    Lines = New<TStringList>();
    Part = New<TXFuzzPart>();
    Items = New<TXLocalizedCollection<TXFuzzItem>>();
    List = New<TXObjectList>();
  }
};

}  // namespace

X_CLASS_IMPL(TXFuzzPart, X_PROP(N));
X_CLASS_IMPL(TXFuzzItem, X_PROP(Label), X_PROP(Ratio));
X_CLASS_IMPL(TXFuzzDoc, X_PROP(U), X_PROP(Big), X_PROP(Flag).Default(false), X_PROP(Kind),
             X_PROP(Kinds), X_PROP(Ratio), X_PROP(Wide), X_PROP(Lines), X_PROP(Part), X_PROP(Items),
             X_PROP(List));

namespace {
// Writes obj, reads that into a fresh object of its class, writes again: both must agree.
std::string CheckStable(TObject* obj) {
  // A missing object, or a class that cannot be created, is not counted as a failure.
  if (!obj) return {};
  std::string first = SaveWrapped(obj);
  TXOwn<TObject> fresh(obj->ClassType().Create());
  if (!fresh) return {};
  if (!LoadWrappedInto(fresh.get(), first)) return "a document we wrote does not read back";
  std::string second = SaveWrapped(fresh.get());
  if (first != second) return "reading what was written changed it: " + first + " / " + second;
  return {};
}
}  // namespace

std::string FuzzXmlDocInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);

  TXObjectComponent wrapper;
  if (LoadWrapped(wrapper, source)) {
    if (std::string broken = CheckStable(wrapper.GetObj()); !broken.empty()) return broken;
  }

  TXOwn<TXFuzzDoc> doc = New<TXFuzzDoc>();
  if (LoadWrappedInto(doc.get(), source)) {
    if (std::string broken = CheckStable(doc.get()); !broken.empty()) return broken;
  }
  return {};
}
