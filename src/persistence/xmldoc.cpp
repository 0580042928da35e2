/*
 * Turns objects into XML object documents and back through their registered property lists.
 * WriteObjectDocument builds one "objects"/"o" tree with WriteObject, which writes properties with
 * WriteProperties and then collection or object-list items as "i" nodes, or the binary blocks of
 * the defined-properties hook through TXMLWriter; ReadObjectDocument parses the text and walks the
 * same shape with ReadObject, ReadProperties and TXMLReader. TXObjectComponent carries an object
 * together with its class name, which SaveWrapped and LoadWrapped put in front of the object's own
 * properties. Values go through PropertyText and SetPropertyFromText, floats through
 * FormatDocumentFloat and ParseDocumentFloat, binary blocks through HexLines and FromHexLines.
 */
#include "persistence/xmldoc.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>

#include "framework/strutil.h"
#include "persistence/objectlist.h"

X_CLASS_IMPL(TXObjectComponent, X_PROP_RW(ObjClassName, GetObjClassName, SetObjClassName),
             ::xprop::ObjectAccessor("Obj", &TXObjectComponent::GetObj));

// ---------------------------------------------------------------------------------------------
// The wrapper.

TXObjectComponent::~TXObjectComponent() {
  FreeOwned();
}

// Frees the object only when the wrapper created it; a preset or extracted object is just
// forgotten.
void TXObjectComponent::FreeOwned() {
  if (owned_) FreeObject(obj_);
  obj_ = nullptr;
  owned_ = false;
}

// Any object the wrapper created earlier is freed first. A null obj clears Preset again and
// empties the class name, so a later SetObjClassName creates an object once more.
void TXObjectComponent::SetObj(TObject* obj) {
  FreeOwned();
  obj_ = obj;
  preset_ = obj != nullptr;
  class_ = obj ? &obj->ClassType() : nullptr;
  className_ = obj ? std::string(obj->ClassName()) : std::string();
}

// Answers null both for names that are not registered and for registered classes that do not
// derive from TPersistent.
const TXClass* FindDocumentClass(std::string_view name) {
  const TXClass* cls = FindClass(name);
  return cls && cls->InheritsFrom(TPersistent::StaticClass()) ? cls : nullptr;
}

void TXObjectComponent::SetObjClassName(std::string name) {
  if (preset_) return;  // the caller's object decides
  className_ = std::move(name);
  class_ = FindDocumentClass(className_);
  // The class name is kept even when the lookup fails, and then ObjClass and Obj are both null; a
  // found class that cannot be created also leaves Obj null, because the old owned object is freed
  // either way.
  FreeOwned();
  if (class_ && class_->CanCreate()) {
    obj_ = class_->Create();
    owned_ = true;
  }
}

// Only ownership moves: Obj still answers the object afterwards, but the destructor and the next
// SetObj or SetObjClassName no longer free it.
TObject* TXObjectComponent::ExtractObj() {
  TObject* obj = obj_;
  owned_ = false;
  return obj;
}

// ---------------------------------------------------------------------------------------------
// Values.

std::string FormatDocumentFloat(double value) {
  // NaN and the infinities get fixed words, which ParseDocumentFloat reads back through
  // from_chars.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // to_chars ignores the locale: the decimal separator is always ".".
  char buf[64];
  // Fifteen significant digits in general form: 0.1 gives "0.1" and 1e20 gives "1e+20" before the
  // rewriting below.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
  // A failed conversion gives an empty text.
  std::string text(buf, ec == std::errc() ? end : buf);
  for (char& c : text)
    if (c == 'e') c = 'E';
  // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5".
  size_t e = text.find('E');
  if (e != std::string::npos) {
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
    // Leading zeros go but the last digit stays: "-05" becomes "5" with negative set, and "00"
    // becomes "0" because find_first_not_of answers npos and the minimum with size - 1 keeps one
    // digit.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    text = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return text;
}

// Accepts surrounding white space and one leading '+', which from_chars alone refuses; anything
// left after the number makes it answer false, as in "1.5x", though value may already hold the
// parsed prefix then.
bool ParseDocumentFloat(std::string_view text, double& value) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && ec == std::errc() && p == text.data() + text.size();
}

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Two upper-case digits per byte with CR LF before every 32nd byte, so lines hold 64 digits: 33
// bytes give 64 digits, CR LF, then 2 digits. The reserve counts 2 characters per byte plus 2 per
// 32 bytes for the breaks.
std::string HexLines(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2 + bytes.size() / 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % 32 == 0) text += "\r\n";
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes hex digits, skipping line breaks and other white space; stops at anything else.
std::string FromHexLines(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  int high = -1;
  for (char c : text) {
    // Every byte up to the space, control characters included, is skipped, so CR LF between lines
    // and indentation are ignored.
    if (static_cast<unsigned char>(c) <= ' ') continue;
    int v = HexValue(c);
    // Decoding stops at the first other character and keeps the bytes decoded before it.
    if (v < 0) break;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  // A trailing odd digit is dropped, since its pair never completes.
  return bytes;
}

// Renders one simple property as document text; a value held in another alternative than the kind
// expects makes std::get throw std::bad_variant_access, which WriteProperties catches as a
// std::exception.
std::string PropertyText(const TXPropInfo& p, const TObject* obj) {
  TXPropValue v = p.Get(obj);
  switch (p.Kind) {
    case TXPropKind::pkInteger:
    case TXPropKind::pkInt64: {
      // Integers of both widths arrive as int64_t.
      int64_t n = std::get<int64_t>(v);
      return std::to_string(n);
    }
    case TXPropKind::pkEnumeration:
      return std::string(p.Enum->NameOf(std::get<int64_t>(v)));
    case TXPropKind::pkSet:
      return SetToText(*p.Enum, static_cast<uint64_t>(std::get<int64_t>(v)));
    case TXPropKind::pkFloat:
      return FormatDocumentFloat(std::get<double>(v));
    case TXPropKind::pkString:
      return std::get<std::string>(v);
    case TXPropKind::pkWString:
      return Utf16ToUtf8(std::get<std::u16string>(v));
    case TXPropKind::pkStrings: {
      // A property that does not hold a TStrings writes empty text.
      auto* list = dynamic_cast<TStrings*>(std::get<TObject*>(v));
      return list ? list->Text() : std::string();
    }
    default:
      return {};
  }
}

// Kinds differ on bad text: integers become 0, unknown enumeration names and unparsable floats
// leave the property as it was, and kinds not listed are not touched at all.
void SetPropertyFromText(const TXPropInfo& p, TObject* obj, std::string_view text) {
  switch (p.Kind) {
    case TXPropKind::pkInteger:
    case TXPropKind::pkInt64: {
      std::optional<int64_t> n = ParseInt64(Trim(text));
      p.Set(obj, n.value_or(0));
      break;
    }
    case TXPropKind::pkEnumeration: {
      int ord = p.Enum->ValueOf(Trim(text));
      if (ord >= 0) p.Set(obj, int64_t{ord});
      break;
    }
    case TXPropKind::pkSet:
      p.Set(obj, static_cast<int64_t>(SetFromText(*p.Enum, text)));
      break;
    case TXPropKind::pkFloat: {
      double d = 0;
      if (ParseDocumentFloat(text, d)) p.Set(obj, d);
      break;
    }
    case TXPropKind::pkString:
      p.Set(obj, std::string(text));
      break;
    case TXPropKind::pkWString:
      p.Set(obj, Utf8ToUtf16(text));
      break;
    case TXPropKind::pkStrings:
      // A string list is filled through the object its getter answers, so no setter is needed;
      // this is why ReadProperties lets pkStrings through without p->Set.
      if (auto* list = dynamic_cast<TStrings*>(std::get<TObject*>(p.Get(obj)))) list->SetText(text);
      break;
    default:
      break;
  }
}

// The defined-properties hook, writing side: one "p" per binary block with data.
class TXMLWriter : public TXDefiner {
 public:
  explicit TXMLWriter(pugi::xml_node o) : o_(o) {}
  void DefineBinaryProperty(std::string_view name, ReadProc, WriteProc write,
                            bool hasData) override {
    // Blocks without data or without a write procedure leave no node; otherwise the block's bytes
    // become the hex text of the node.
    if (!hasData || !write) return;
    pugi::xml_node p = o_.append_child("p");
    p.append_attribute("name").set_value(std::string(name).c_str());
    p.text().set(HexLines(write()).c_str());
  }

 private:
  pugi::xml_node o_;
};

// Reading side: the first "p" named like the block (without regard to case) is decoded.
class TXMLReader : public TXDefiner {
 public:
  explicit TXMLReader(pugi::xml_node o) : o_(o) {}
  void DefineBinaryProperty(std::string_view name, ReadProc read, WriteProc, bool) override {
    if (!read) return;
    // Only the first matching "p" counts; with none, read is never called and the object keeps its
    // state.
    for (pugi::xml_node p : o_.children("p")) {
      if (!SameText(p.attribute("name").value(), name)) continue;
      read(FromHexLines(p.child_value()));
      return;
    }
  }

 private:
  pugi::xml_node o_;
};

void WriteObject(pugi::xml_node o, TObject* obj);
void ReadObject(pugi::xml_node o, TObject* obj);

// Goes through the properties of the class in its order; a property that throws is dropped alone,
// and because its text is made before its node is appended, it leaves no empty "p" behind.
void WriteProperties(pugi::xml_node o, TObject* obj) {
  for (const TXPropInfo* p : obj->ClassType().Properties()) {
    try {
      if (!p->IsStored(obj)) continue;
      // Object and interface properties are written whatever their default, as nested "o" nodes
      // named after the property; an interface is taken back to its object with ObjectOf.
      if (p->Kind == TXPropKind::pkObject || p->Kind == TXPropKind::pkInterface) {
        TObject* child = p->Kind == TXPropKind::pkObject
                             ? std::get<TObject*>(p->Get(obj))
                             : ObjectOf(std::get<IInterface*>(p->Get(obj)));
        // Only persistent objects are written; streams and other plain objects never are.
        if (!child || !dynamic_cast<TPersistent*>(child)) continue;
        pugi::xml_node sub = o.append_child("o");
        sub.append_attribute("name").set_value(p->Name.c_str());
        WriteObject(sub, child);
        continue;
      }
      // Simple properties equal to their default are left out, so reading the document leaves them
      // as the target object already has them.
      if (p->IsDefault(obj)) continue;
      std::string text = PropertyText(*p, obj);
      pugi::xml_node e = o.append_child("p");
      e.append_attribute("name").set_value(p->Name.c_str());
      e.text().set(text.c_str());
    } catch (const std::exception&) {
      // A property that cannot be written is left out.
    }
  }
}

// Properties come first, then the items: collection items by display name, object-list items by
// class name. Through the else chain the defined-properties hook runs only for persistent objects
// that are neither of the two.
void WriteObject(pugi::xml_node o, TObject* obj) {
  WriteProperties(o, obj);
  if (auto* collection = dynamic_cast<TCollection*>(obj)) {
    for (int i = 0; i < collection->Count(); ++i) {
      TCollectionItem* item = collection->Items(i);
      pugi::xml_node e = o.append_child("i");
      e.append_attribute("name").set_value(item->GetDisplayName().c_str());
      WriteObject(e, item);
    }
  } else if (auto* list = dynamic_cast<TXObjectList*>(obj)) {
    for (TObject* item : *list) {
      pugi::xml_node e = o.append_child("i");
      e.append_attribute("type").set_value(std::string(item->ClassName()).c_str());
      WriteObject(e, item);
    }
  } else if (auto* persistent = dynamic_cast<TPersistent*>(obj)) {
    TXMLWriter writer(o);
    persistent->DefineProperties(writer);
  }
}

void ReadProperties(pugi::xml_node o, TObject* obj) {
  const TXClass& cls = obj->ClassType();
  for (pugi::xml_node e : o.children()) {
    if (e.type() != pugi::node_element) continue;
    std::string_view tag = e.name();
    // Items ("i") are read by ReadObject after the properties; text and other node types are
    // passed over.
    if (tag != "p" && tag != "o") continue;
    const TXPropInfo* p = cls.FindProperty(e.attribute("name").value());
    if (!p) continue;
    try {
      if (tag == "p") {
        // A "p" is applied only to simple properties with a setter or to string lists; a "p"
        // naming an object property is ignored.
        if ((p->IsSimple() && p->Set) || p->Kind == TXPropKind::pkStrings)
          SetPropertyFromText(*p, obj, e.child_value());
      } else {
        TObject* child = nullptr;
        if (p->Kind == TXPropKind::pkObject)
          child = std::get<TObject*>(p->Get(obj));
        else if (p->Kind == TXPropKind::pkInterface)
          child = ObjectOf(std::get<IInterface*>(p->Get(obj)));
        // A nested "o" is read into the object the property already holds; none is created, and a
        // null one skips the node.
        if (child) ReadObject(e, child);
      }
    } catch (const std::exception&) {
      // A property that cannot be read is skipped.
    }
  }
}

void ReadObject(pugi::xml_node o, TObject* obj) {
  ReadProperties(o, obj);
  if (auto* collection = dynamic_cast<TCollection*>(obj)) {
    // The collection is emptied first, so afterwards it has exactly one item per "i", in document
    // order.
    collection->ClearItems();
    for (pugi::xml_node e : o.children("i")) {
      TCollectionItem* item = collection->Add();
      item->SetDisplayName(e.attribute("name").value());
      ReadObject(e, item);
    }
  } else if (auto* list = dynamic_cast<TXObjectList*>(obj)) {
    for (pugi::xml_node e : o.children("i")) {
      // Item classes are limited to persistent ones through FindDocumentClass; items are appended
      // after what the list already holds.
      const TXClass* cls = FindDocumentClass(e.attribute("type").value());
      TObject* item = cls ? cls->Create() : nullptr;
      if (!item) continue;  // unknown or abstract class: skipped
      ReadObject(e, item);
      if (!list->OwnsObjects()) {
        FreeObject(item);  // a list that does not own cannot keep what it did not get
        continue;
      }
      // Only an owning list takes the item, which from here on belongs to the list.
      list->Add(item);
    }
  } else if (auto* persistent = dynamic_cast<TPersistent*>(obj)) {
    TXMLReader reader(o);
    persistent->DefineProperties(reader);
  }
}

// Collects the whole saved text in one string.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// Without parse_eol, CR LF in text (string lists are joined by it) stays as written instead of
// becoming LF; parse_ws_pcdata_single keeps a value made only of white space when it is the node's
// only child.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string WriteObjectDocument(TObject* component, bool indent) {
  // A null component still gives a document with an empty "o"; an object that is not a TComponent
  // gets an empty name.
  pugi::xml_document doc;
  pugi::xml_node objects = doc.append_child("objects");
  pugi::xml_node o = objects.append_child("o");
  auto* comp = dynamic_cast<TComponent*>(component);
  o.append_attribute("name").set_value(comp ? comp->Name.c_str() : "");
  if (component) WriteObject(o, component);
  StringWriter writer;
  // The declaration is written by hand with CR LF, and format_no_declaration keeps pugixml from
  // adding another; format_raw puts the rest on one line.
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
  unsigned flags = pugi::format_no_declaration | (indent ? pugi::format_indent : pugi::format_raw);
  doc.save(writer, "  ", flags, pugi::encoding_utf8);
  return writer.out;
}

// Parsing ends before the object is touched, so malformed XML changes nothing; a well-formed
// document without "objects"/"o", or a null object, succeeds without reading anything.
bool ReadObjectDocument(std::string_view source, TObject* object) {
  if (source.empty()) return true;
  pugi::xml_document doc;
  pugi::xml_parse_result ok =
      doc.load_buffer(source.data(), source.size(), kParseFlags, pugi::encoding_utf8);
  if (!ok) return false;
  pugi::xml_node o = doc.child("objects").child("o");
  if (o && object) ReadObject(o, object);
  return true;
}

// The wrapper is unnamed and preset, so the document carries the object's class name and the
// object stays the caller's.
std::string SaveWrapped(TObject* object) {
  TXObjectComponent wrapper;
  wrapper.SetObj(object);
  return WriteObjectDocument(&wrapper);
}

// With no preset object and a cls given, an object of cls is created before reading, so a document
// without an ObjClassName still lands in an object of cls.
bool LoadWrapped(TXObjectComponent& wrapper, std::string_view source, const TXClass* cls) {
  std::string_view trimmed = Trim(source);
  // A trimmed source starting with 'o' answers false before the wrapper is changed.
  if (!trimmed.empty() && trimmed.front() == 'o') return false;  // no component text reader here
  if (!wrapper.Preset() && cls) wrapper.SetObjClassName(std::string(cls->Name()));
  return ReadObjectDocument(source, &wrapper);
}

// The wrapper is preset with object, so Obj is read straight into it and the object is not freed
// when the wrapper goes.
bool LoadWrappedInto(TObject* object, std::string_view source) {
  TXObjectComponent wrapper;
  wrapper.SetObj(object);
  return LoadWrapped(wrapper, source);
}
