// Script documents: reading them strictly for a build, writing them for a dump.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/script.h"
#include "package.h"
#include "persistence/codec.h"
#include "persistence/xmldoc.h"

namespace xpack {
namespace {

// The parse rules of the system's object documents: line breaks inside values kept as written.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

constexpr char kItemsName[] = "Items";
constexpr char kTopImageName[] = "TopImage";

struct TStringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// The child element <Tag name="Name"> (name compared without regard to case), or none.
pugi::xml_node NamedChild(pugi::xml_node parent, const char* tag, std::string_view name) {
  for (pugi::xml_node e : parent.children(tag))
    if (SameText(e.attribute("name").value(), name)) return e;
  return {};
}

std::string EnumNames(const TXEnumInfo& info) {
  std::string names;
  for (std::string_view n : info.Names) {
    if (!names.empty()) names += ", ";
    names += n;
  }
  return names;
}

// Reads the document of one element: its children become those of an unnamed "o" under
// "objects", which the system's reader then reads into Object.
bool ReadElementInto(pugi::xml_node element, TObject* object) {
  pugi::xml_document fragment;
  pugi::xml_node o = fragment.append_child("objects").append_child("o");
  o.append_attribute("name").set_value("");
  for (pugi::xml_node child : element.children()) o.append_copy(child);
  TStringWriter writer;
  fragment.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return ReadObjectDocument(writer.out, object);
}

// Checks a document against the objects read from it, and reports where it went wrong.
class TChecker {
 public:
  TChecker(const std::string& text, const std::string& docName) : text_(text), doc_(docName) {}

  [[noreturn]] void Fail(pugi::xml_node at, const std::string& what,
                         const std::string& problem) const {
    std::string message = doc_ + ":" + std::to_string(LineOf(at)) + ": " + what;
    if (!problem.empty()) message += ": " + problem;
    throw EScriptDocumentError(message);
  }

  // Element E (an "o" or "i") holds the properties of Object. Element is how messages name the
  // script or item; Path the property path leading to Object ("" at the top). Skip answers true
  // for the children that the caller handles itself.
  void Check(pugi::xml_node e, TObject* object, const std::string& element, const std::string& path,
             const std::function<bool(TObject*, std::string_view, std::string_view)>& skip) const {
    const TXClass& cls = object->ClassType();
    auto* collection = dynamic_cast<TCollection*>(object);
    int itemIndex = 0;
    for (pugi::xml_node child : e.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view tag = child.name();
      std::string name = child.attribute("name").value();
      std::string where = element + ": property " + path + name;
      if (tag == "i") {
        if (!collection || itemIndex >= collection->Count())
          Fail(child, element + ": " + (path.empty() ? std::string(cls.Name()) : path),
               "<i> elements belong to collections");
        std::string base = path.empty() ? std::string() : path.substr(0, path.size() - 1);
        Check(child, collection->Items(itemIndex), element,
              base + "[" + std::to_string(itemIndex + 1) + "].", skip);
        ++itemIndex;
        continue;
      }
      if (tag != "p" && tag != "o")
        Fail(child, element + ": " + (path.empty() ? std::string(cls.Name()) : path),
             "unknown element <" + std::string(tag) + ">; use <p>, <o> or <i>");
      if (name.empty()) Fail(child, element, "a <" + std::string(tag) + "> without a name");
      if (skip && skip(object, tag, name)) continue;
      const TXPropInfo* p = cls.FindProperty(name);
      if (!p)
        Fail(child, where, std::string(cls.Name()) + " has no such property" + Hint(cls, name));
      bool isObject = p->Kind == TXPropKind::pkObject || p->Kind == TXPropKind::pkInterface;
      if (tag == "o") {
        if (!isObject) Fail(child, where, "is a value; write it as <p name=\"" + p->Name + "\">");
        TObject* sub = p->Kind == TXPropKind::pkObject
                           ? std::get<TObject*>(p->Get(object))
                           : ObjectOf(std::get<IInterface*>(p->Get(object)));
        if (!sub) Fail(child, where, "holds no object here");
        Check(child, sub, element, path + p->Name + ".", skip);
        continue;
      }
      if (isObject) Fail(child, where, "is an object; write it as <o name=\"" + p->Name + "\">");
      CheckValue(child, *p, object, where);
    }
  }

  int LineOf(pugi::xml_node at) const {
    ptrdiff_t offset = at ? at.offset_debug() : -1;
    if (offset < 0) return 1;
    size_t end = std::min(text_.size(), static_cast<size_t>(offset));
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + end, '\n'));
  }

 private:
  static std::string Hint(const TXClass& cls, const std::string& name) {
    if (cls.InheritsFrom(TXStreamObject::StaticClass()) &&
        (SameText(name, "Data") || SameText(name, "CData")))
      return " (payload bytes are not written in the script: name the payload file in FileName)";
    return {};
  }

  void CheckValue(pugi::xml_node e, const TXPropInfo& p, TObject* object,
                  const std::string& where) const {
    std::string_view raw = e.child_value();
    std::string_view text = Trim(raw);
    std::string quoted = "\"" + std::string(raw) + "\"";
    switch (p.Kind) {
      case TXPropKind::pkInteger:
      case TXPropKind::pkInt64: {
        std::optional<int64_t> n = ParseInt64(text);
        if (!n) Fail(e, where, quoted + " is not a whole number");
        if (!p.Get || std::get<int64_t>(p.Get(object)) != *n)
          Fail(e, where, quoted + " is out of the property's range");
        break;
      }
      case TXPropKind::pkEnumeration:
        if (p.Enum->ValueOf(text) < 0)
          Fail(e, where, quoted + " is not one of " + EnumNames(*p.Enum));
        break;
      case TXPropKind::pkSet: {
        if (text.size() < 2 || text.front() != '[' || text.back() != ']')
          Fail(e, where, quoted + " is not a set: write [member,member]");
        std::string_view inner = Trim(text.substr(1, text.size() - 2));
        while (!inner.empty()) {
          size_t comma = inner.find(',');
          std::string_view member = Trim(inner.substr(0, comma));
          if (p.Enum->ValueOf(member) < 0)
            Fail(e, where, "\"" + std::string(member) + "\" is not one of " + EnumNames(*p.Enum));
          if (comma == std::string_view::npos) break;
          inner = inner.substr(comma + 1);
        }
        break;
      }
      case TXPropKind::pkFloat: {
        double d = 0;
        if (!ParseDocumentFloat(raw, d))
          Fail(e, where, quoted + " is not a number (the decimal separator is \".\")");
        break;
      }
      default:
        break;  // texts take any value
    }
  }

  const std::string& text_;
  std::string doc_;
};

// The children of the top object and of the design that carry what properties cannot.
bool SkipScriptExtras(TObject* object, std::string_view tag, std::string_view name) {
  if (tag == "o" && SameText(name, kItemsName) && dynamic_cast<TXCustomUI*>(object)) return true;
  if (tag == "p" && SameText(name, kTopImageName) && dynamic_cast<TXUIDesignObject*>(object))
    return true;
  return false;
}

std::string LowerExtension(const std::filesystem::path& path) {
  return LowerCase(path.extension().string());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::filesystem::path ResolvePayload(const std::filesystem::path& Folder, const std::string& Name) {
  namespace fs = std::filesystem;
  if (Name.empty()) throw std::runtime_error("no payload file is named");
  std::string name = Name;
  std::replace(name.begin(), name.end(), '\\', '/');
  fs::path relative(name);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    throw std::runtime_error("\"" + Name +
                             "\" is absolute; name it relative to the payload folder");
  for (const fs::path& part : relative)
    if (part == "..")
      throw std::runtime_error("\"" + Name + "\" leaves the payload folder (\"..\")");
  std::error_code ec;
  fs::path base = fs::canonical(Folder, ec);
  if (ec) throw std::runtime_error("the payload folder " + Folder.string() + ": " + ec.message());
  fs::path resolved = fs::canonical(base / relative, ec);
  if (ec) throw std::runtime_error("\"" + Name + "\": no such file in " + base.string());
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (b != base.end())
    throw std::runtime_error("\"" + Name + "\" leads out of the payload folder (to " +
                             resolved.string() + ")");
  if (!fs::is_regular_file(resolved, ec))
    throw std::runtime_error("\"" + Name + "\" is not a regular file");
  return resolved;
}

void ReadScriptDocument(const std::string& Text, const std::string& DocName,
                        const std::filesystem::path& PayloadFolder, TXInstall* Script,
                        TBuildPlan* Plan) {
  TChecker checker(Text, DocName);
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(Text.data(), Text.size(), kParseFlags, pugi::encoding_utf8);
  if (!parsed) {
    std::string line = "1";
    if (parsed.offset >= 0) {
      size_t end = std::min(Text.size(), static_cast<size_t>(parsed.offset));
      line = std::to_string(1 + std::count(Text.begin(), Text.begin() + end, '\n'));
    }
    throw EScriptDocumentError(DocName + ":" + line +
                               ": not well-formed XML: " + parsed.description());
  }
  pugi::xml_node objects = doc.document_element();
  if (std::string_view(objects.name()) != "objects")
    checker.Fail(objects, "the document", "its root element must be <objects>");
  pugi::xml_node wrapper = objects.child("o");
  if (!wrapper) checker.Fail(objects, "the document", "<objects> holds no <o>");
  pugi::xml_node className = NamedChild(wrapper, "p", "ObjClassName");
  if (!className || !SameText(Trim(className.child_value()), "TXInstall"))
    checker.Fail(className ? className : wrapper, "the document",
                 "ObjClassName must be TXInstall (a package holds an install script)");
  pugi::xml_node obj = NamedChild(wrapper, "o", "Obj");
  if (!obj) checker.Fail(wrapper, "the document", "no <o name=\"Obj\"> holds the script");

  // The script's own properties, read by the system's reader, then checked.
  if (!LoadWrappedInto(Script, Text)) checker.Fail(objects, "the document", "cannot be read");
  checker.Check(obj, Script, "TXInstall", "", &SkipScriptExtras);

  if (pugi::xml_node design = NamedChild(obj, "o", "Design")) {
    if (pugi::xml_node image = NamedChild(design, "p", kTopImageName)) {
      try {
        Plan->TopImage = ResolvePayload(PayloadFolder, std::string(Trim(image.child_value())));
      } catch (const std::runtime_error& e) {
        checker.Fail(image, "TXInstall: property Design.TopImage", e.what());
      }
    }
  }

  pugi::xml_node items = NamedChild(obj, "o", kItemsName);
  int index = 0;
  for (pugi::xml_node i : items.children()) {
    if (i.type() != pugi::node_element) continue;
    ++index;
    std::string element = "item " + std::to_string(index);
    if (std::string_view(i.name()) != "i")
      checker.Fail(i, element,
                   "Items holds <i type=\"CLASS\"> elements, not <" + std::string(i.name()) + ">");
    std::string type = i.attribute("type").value();
    if (type.empty()) checker.Fail(i, element, "no type=\"CLASS\" names the item's class");
    const TXClass* cls = FindDocumentClass(type);
    if (!cls) checker.Fail(i, element, "unknown class \"" + type + "\"");
    element += " (" + std::string(cls->Name()) + ")";
    if (!cls->InheritsFrom(TXUICustomItem::StaticClass()))
      checker.Fail(i, element, "not an install item class");
    TXOwn<TObject> made(cls->Create());
    auto* item = dynamic_cast<TXUICustomItem*>(made.get());
    if (!item) checker.Fail(i, element, "an abstract class");
    if (!ReadElementInto(i, item)) checker.Fail(i, element, "cannot be read");
    checker.Check(i, item, element, "", nullptr);
    Script->Items->Add(made.release());

    auto* file = dynamic_cast<TXUIFileItem*>(item);
    if (!file) continue;
    pugi::xml_node data = NamedChild(i, "o", "Data");
    pugi::xml_node at = data ? NamedChild(data, "p", "FileName") : pugi::xml_node();
    std::filesystem::path payload;
    try {
      payload = ResolvePayload(PayloadFolder, file->Data->FileName);
    } catch (const std::runtime_error& e) {
      checker.Fail(at ? at : (data ? data : i), element + ": property Data.FileName", e.what());
    }
    TXStreamObject* holder = file->Data.get();
    std::error_code ec;
    holder->Size = static_cast<int64_t>(std::filesystem::file_size(payload, ec));
    if (ec) checker.Fail(at, element + ": property Data.FileName", ec.message());
    if (!data || !NamedChild(data, "p", "TimeStamp")) holder->TimeStamp = FileDateOf(payload);
    if (!data || !NamedChild(data, "p", "Version")) {
      bool found = false;
      FileVersion version = FileVersionOf(payload.string(), &found);
      if (found) holder->Version = version.ToText();
    }
    if (holder->DataClass.empty()) holder->DataClass = LowerExtension(payload);
    Plan->Payloads[file] = payload;
  }
}

std::string WriteScriptDocument(TXInstall* Script, const TPayloadInfos& Payloads) {
  auto parse = [](pugi::xml_document& doc, const std::string& text) {
    doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
    return NamedChild(doc.child("objects").child("o"), "o", "Obj");
  };
  auto describe = [](int64_t size, uint32_t crc) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", crc);
    return " " + std::to_string(size) + " bytes, CRC-32 " + hex + " ";
  };

  pugi::xml_document doc;
  pugi::xml_node obj = parse(doc, SaveWrapped(Script));
  TXStreamObject* image = Script->Design->TopImage.get();
  if (!image->IsEmpty()) {
    pugi::xml_node design = NamedChild(obj, "o", "Design");
    if (!design) {
      design = obj.append_child("o");
      design.append_attribute("name").set_value("Design");
    }
    TMemoryStream* bytes = image->DataStream.get();
    design.append_child(pugi::node_comment)
        .set_value((" TopImage:" +
                    describe(bytes->Size(),
                             xcodec::Crc32(bytes->Memory(), static_cast<size_t>(bytes->Size()))))
                       .c_str());
  }
  pugi::xml_node items = obj.append_child("o");
  items.append_attribute("name").set_value(kItemsName);
  for (int n = 0; n < Script->Items->Count(); ++n) {
    TObject* entry = Script->Items->TXObjectList::Items(n);
    auto* item = dynamic_cast<TXUICustomItem*>(entry);
    if (item) item->SetStorePayload(false);
    std::string text = SaveWrapped(entry);
    if (item) item->SetStorePayload(true);
    pugi::xml_document itemDoc;
    pugi::xml_node itemObj = parse(itemDoc, text);
    pugi::xml_node i = items.append_child("i");
    i.append_attribute("type").set_value(std::string(entry->ClassName()).c_str());
    for (pugi::xml_node child : itemObj.children()) i.append_copy(child);
    auto* file = dynamic_cast<TXUIFileItem*>(entry);
    if (!file) continue;
    pugi::xml_node data = NamedChild(i, "o", "Data");
    if (!data) {
      data = i.append_child("o");
      data.append_attribute("name").set_value("Data");
    }
    TPayloadInfo info;
    if (auto found = Payloads.find(file); found != Payloads.end()) info = found->second;
    data.prepend_child(pugi::node_comment)
        .set_value((" payload:" + describe(info.Size, info.Crc)).c_str());
  }
  TStringWriter writer;
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.out;
}

}  // namespace xpack
