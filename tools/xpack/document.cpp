// Script documents: reading them strictly for a build, writing them for a dump.
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <vector>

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

// These are element names shared with the system's object format: the item list of the script and
// its list of applications.
constexpr char kItemsName[] = "Items";
constexpr char kAppItemsName[] = "AppItems";

// The path macros (install/macros.h): written into a document as &lt;name&gt;.
constexpr std::string_view kMacroNames[] = {
    "win",  "sys",  "tmp",     "pf",      "home",       "wpf", "desk", "appdata",
    "mydoc", "mymusic", "mypictures", "com", "user", "exe", "exen", "data",
    "install", "group", "old", "ui", "now", "low", "up", "short", "reg"};
// This design property names the top image file, which a build resolves against the payload folder
// itself.
constexpr char kTopImageName[] = "TopImage";

// Collects what pugixml saves into one string, so that a fragment can be handed on as text.
struct TStringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// The child element <Tag name="Name"> (name compared without regard to case), or none.
pugi::xml_node NamedChild(pugi::xml_node parent, const char* tag, std::string_view name) {
  // Only children with the given tag are examined. The null node answered when none matches tests
  // false and gives empty values, which callers rely on when they chain lookups.
  for (pugi::xml_node e : parent.children(tag))
    if (SameText(e.attribute("name").value(), name)) return e;
  return {};
}

// Joins an enumeration's names with ", ", e.g. "a, b, c", for messages that list the allowed
// values.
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
  // The copied children sit under <objects><o name="">. The element's own attributes, such as
  // type, are not copied.
  pugi::xml_document fragment;
  pugi::xml_node o = fragment.append_child("objects").append_child("o");
  o.append_attribute("name").set_value("");
  for (pugi::xml_node child : element.children()) o.append_copy(child);
  TStringWriter writer;
  fragment.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return ReadObjectDocument(writer.out, object);
}

// Checks a document against the objects read from it, and collects what is wrong where, so that
// one build reports every fault of a document.
class TChecker {
 public:
  // The text is held by reference, so the checker must not outlive the document text it was given.
  TChecker(const std::string& text, const std::string& docName) : text_(text), doc_(docName) {}

  // Records a fault and goes on.
  void Report(pugi::xml_node at, const std::string& what, const std::string& problem) {
    ReportAt(LineOf(at), what, problem);
  }
  // Each message reads "DOC:LINE: what: problem", with the problem part left out when it is empty.
  // The line is kept beside the message for sorting.
  void ReportAt(int line, const std::string& what, const std::string& problem) {
    std::string message = doc_ + ":" + std::to_string(line) + ": " + what;
    if (!problem.empty()) message += ": " + problem;
    faults_.push_back({line, std::move(message)});
  }
  void Warn(pugi::xml_node at, const std::string& what, const std::string& problem) {
    warnings_.push_back({LineOf(at), doc_ + ":" + std::to_string(LineOf(at)) + ": " + what + ": " +
                                         problem});
  }

  // Records a fault after which the document cannot be read on, and throws all faults.
  [[noreturn]] void Fatal(pugi::xml_node at, const std::string& what, const std::string& problem) {
    // Fatal is used where the elements below cannot be found without the failing one; earlier
    // faults are thrown along with it.
    Report(at, what, problem);
    ThrowFaults();
  }
  // All faults are thrown at once, sorted by line, so one build reports every fault of a document.
  [[noreturn]] void ThrowFaults() const { throw EScriptDocumentError(Sorted(faults_)); }
  bool HasFaults() const { return !faults_.empty(); }
  std::vector<std::string> Warnings() const { return Sorted(warnings_); }

  // Element E (an "o" or "i") holds the properties of Object. Element is how messages name the
  // script or item; Path the property path leading to Object ("" at the top). Skip answers true
  // for the children that the caller handles itself.
  void Check(pugi::xml_node e, TObject* object, const std::string& element, const std::string& path,
             const std::function<bool(TObject*, std::string_view, std::string_view)>& skip) {
    const TXClass& cls = object->ClassType();
    auto* collection = dynamic_cast<TCollection*>(object);
    int itemIndex = 0;
    // Children are walked in document order. itemIndex counts only <i> elements, so the Nth <i> is
    // checked against the Nth item that the system's reader made from it.
    for (pugi::xml_node child : e.children()) {
      if (child.type() != pugi::node_element) continue;
      std::string_view tag = child.name();
      std::string name = child.attribute("name").value();
      std::string where = element + ": property " + path + name;
      if (tag == "i") {
        // An <i> beyond the collection's count, or under an object that is no collection, has no
        // object to check against.
        if (!collection || itemIndex >= collection->Count()) {
          Report(child, element + ": " + (path.empty() ? std::string(cls.Name()) : path),
                 "<i> elements belong to collections");
          continue;
        }
        // The trailing dot of the path is dropped and a 1-based index is added: path "Lines." and
        // the first item give "Lines[1].".
        std::string base = path.empty() ? std::string() : path.substr(0, path.size() - 1);
        Check(child, collection->Items(itemIndex), element,
              base + "[" + std::to_string(itemIndex + 1) + "].", skip);
        ++itemIndex;
        continue;
      }
      if (tag != "p" && tag != "o") {
        Report(child, element + ": " + (path.empty() ? std::string(cls.Name()) : path),
               "unknown element <" + std::string(tag) + ">; use <p>, <o> or <i>" +
                   MacroHint(tag));
        continue;
      }
      if (name.empty()) {
        Report(child, element, "a <" + std::string(tag) + "> without a name");
        continue;
      }
      // Children that the caller handles are skipped before the property lookup, so they are not
      // reported as unknown.
      if (skip && skip(object, tag, name)) continue;
      const TXPropInfo* p = cls.FindProperty(name);
      if (!p) {
        Report(child, where, std::string(cls.Name()) + " has no such property" + Hint(cls, name));
        continue;
      }
      // Object and interface properties must be written as <o> and all others as <p>; each
      // mismatch is reported with the form to use.
      bool isObject = p->Kind == TXPropKind::pkObject || p->Kind == TXPropKind::pkInterface;
      if (tag == "o") {
        if (!isObject) {
          Report(child, where, "is a value; write it as <p name=\"" + p->Name + "\">");
          continue;
        }
        // The nested object is taken from the property as read; an interface property is reached
        // through ObjectOf.
        TObject* sub = p->Kind == TXPropKind::pkObject
                           ? std::get<TObject*>(p->Get(object))
                           : ObjectOf(std::get<IInterface*>(p->Get(object)));
        // An <o> for a property that holds no object at this point cannot be checked, so it is
        // reported.
        if (!sub) {
          Report(child, where, "holds no object here");
          continue;
        }
        Check(child, sub, element, path + p->Name + ".", skip);
        continue;
      }
      if (isObject) {
        Report(child, where, "is an object; write it as <o name=\"" + p->Name + "\">");
        continue;
      }
      CheckValue(child, *p, object, where);
    }
  }

  // Every "<macro>" of the document that an XML reader takes for a tag, by line.
  void ReportRawMacros() {
    // This runs only after a parse failure. Both <name> and <name/> of every path macro are
    // searched in the raw text, and each hit is reported at its own line.
    for (std::string_view macro : kMacroNames) {
      for (const std::string& form :
           {"<" + std::string(macro) + ">", "<" + std::string(macro) + "/>"}) {
        for (size_t at = text_.find(form); at != std::string::npos;
             at = text_.find(form, at + form.size())) {
          int line = 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + at, '\n'));
          ReportAt(line, "<" + std::string(macro) + "> is read as an XML tag",
                   "write the macro as &lt;" + std::string(macro) + "&gt;");
        }
      }
    }
  }

  int LineOf(pugi::xml_node at) const {
    ptrdiff_t offset = at ? at.offset_debug() : -1;
    if (offset < 0) return 1;
    // The offset is clamped to the text's size before line breaks are counted.
    size_t end = std::min(text_.size(), static_cast<size_t>(offset));
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + end, '\n'));
  }

 private:
  struct TFault {
    int line;
    std::string text;
  };

  // stable_sort keeps faults of the same line in the order they were reported.
  static std::vector<std::string> Sorted(std::vector<TFault> faults) {
    std::stable_sort(faults.begin(), faults.end(),
                     [](const TFault& a, const TFault& b) { return a.line < b.line; });
    std::vector<std::string> texts;
    for (TFault& f : faults) texts.push_back(std::move(f.text));
    return texts;
  }

  static std::string Hint(const TXClass& cls, const std::string& name) {
    // Data and CData of a stream object get their own hint, since payload bytes come from the
    // payload file.
    if (cls.InheritsFrom(TXStreamObject::StaticClass()) &&
        (SameText(name, "Data") || SameText(name, "CData")))
      return " (payload bytes are not written in the script: name the payload file in FileName)";
    // The properties a document may give it, so the fix is in the message.
    const bool stream = cls.InheritsFrom(TXStreamObject::StaticClass());
    std::string names;
    for (const TXPropInfo* p : cls.Properties()) {
      // These two are also left out of the listed properties of a stream class.
      if (stream && (SameText(p->Name, "Data") || SameText(p->Name, "CData"))) continue;
      names += (names.empty() ? "" : ", ") + p->Name;
    }
    return names.empty() ? " (it has no properties)" : " (its properties: " + names + ")";
  }

  // For an element named like a path macro: how to write the macro instead.
  static std::string MacroHint(std::string_view tag) {
    // A tag that is no macro name gives an empty text, so callers can append the hint
    // unconditionally.
    if (std::find(std::begin(kMacroNames), std::end(kMacroNames), tag) == std::end(kMacroNames))
      return {};
    return " (write the macro as &lt;" + std::string(tag) + "&gt;)";
  }

  void CheckValue(pugi::xml_node e, const TXPropInfo& p, TObject* object,
                  const std::string& where) {
    // A value element holding a child element is reported once, at its first such child, and is
    // not checked further.
    for (pugi::xml_node inner : e.children()) {
      if (inner.type() != pugi::node_element) continue;
      Report(inner, where,
             "holds the element <" + std::string(inner.name()) + ">; a value is text" +
                 MacroHint(inner.name()));
      return;
    }
    // raw keeps the text as written, for messages and for floats; integers, enumerations and sets
    // are parsed from the trimmed text.
    std::string_view raw = e.child_value();
    std::string_view text = Trim(raw);
    std::string quoted = "\"" + std::string(raw) + "\"";
    switch (p.Kind) {
      case TXPropKind::pkInteger:
      case TXPropKind::pkInt64: {
        // The object was already read from this same text. When the property's value differs from
        // the written number, the property could not hold that number.
        std::optional<int64_t> n = ParseInt64(text);
        if (!n)
          Report(e, where, quoted + " is not a whole number");
        else if (!p.Get || std::get<int64_t>(p.Get(object)) != *n)
          Report(e, where, quoted + " is out of the property's range");
        break;
      }
      case TXPropKind::pkEnumeration:
        // ValueOf answers a negative value for a name that is not a member.
        if (p.Enum->ValueOf(text) < 0)
          Report(e, where, quoted + " is not one of " + EnumNames(*p.Enum));
        break;
      case TXPropKind::pkSet: {
        // A set is written in brackets, e.g. [a, b]. Each comma-separated member is trimmed and
        // checked on its own, and an empty [] is accepted.
        if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
          Report(e, where, quoted + " is not a set: write [member,member]");
          break;
        }
        std::string_view inner = Trim(text.substr(1, text.size() - 2));
        while (!inner.empty()) {
          size_t comma = inner.find(',');
          std::string_view member = Trim(inner.substr(0, comma));
          if (p.Enum->ValueOf(member) < 0)
            Report(e, where, "\"" + std::string(member) + "\" is not one of " + EnumNames(*p.Enum));
          // The last member has no comma after it, so the loop ends there.
          if (comma == std::string_view::npos) break;
          inner = inner.substr(comma + 1);
        }
        break;
      }
      case TXPropKind::pkFloat: {
        double d = 0;
        // Floats are parsed from the untrimmed text; the message states the required separator.
        if (!ParseDocumentFloat(raw, d))
          Report(e, where, quoted + " is not a number (the decimal separator is \".\")");
        break;
      }
      default:
        // Text and any other property kinds are not checked.
        break;  // texts take any value
    }
  }

  // The document's text, read by reference, is used for line numbers and for the macro search.
  const std::string& text_;
  std::string doc_;
  std::vector<TFault> faults_;
  std::vector<TFault> warnings_;
};

// The children of the top object and of the design that carry what properties cannot.
bool SkipScriptExtras(TObject* object, std::string_view tag, std::string_view name) {
  // Items of the top object is read item by item in ReadScriptDocument, and TopImage of the design
  // is a file name resolved against the payload folder there, so Check leaves both alone.
  if (tag == "o" && SameText(name, kItemsName) && dynamic_cast<TXCustomUI*>(object)) return true;
  if (tag == "p" && SameText(name, kTopImageName) && dynamic_cast<TXUIDesignObject*>(object))
    return true;
  return false;
}

// For example, "Setup.EXE" gives ".exe"; a file without an extension gives an empty text.
std::string LowerExtension(const std::filesystem::path& path) {
  return LowerCase(path.extension().string());
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::filesystem::path ResolvePayload(const std::filesystem::path& Folder, const std::string& Name) {
  namespace fs = std::filesystem;
  // Every refusal is a runtime_error, and its text becomes the problem of the fault that the
  // caller reports.
  if (Name.empty()) throw std::runtime_error("no payload file is named");
  std::string name = Name;
  // Backslashes become slashes first, so "sub\a.bin" and "sub/a.bin" name the same file.
  std::replace(name.begin(), name.end(), '\\', '/');
  fs::path relative(name);
  // Absolute names, and names with a root or a drive, are refused before any file is touched.
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
    throw std::runtime_error("\"" + Name +
                             "\" is absolute; name it relative to the payload folder");
  // A ".." part is refused anywhere, even where it would stay inside the folder, as in "a/../b".
  for (const fs::path& part : relative)
    if (part == "..")
      throw std::runtime_error("\"" + Name + "\" leaves the payload folder (\"..\")");
  std::error_code ec;
  // canonical needs both the folder and the file to exist, and it resolves symbolic links.
  fs::path base = fs::canonical(Folder, ec);
  if (ec) throw std::runtime_error("the payload folder " + Folder.string() + ": " + ec.message());
  fs::path resolved = fs::canonical(base / relative, ec);
  if (ec) throw std::runtime_error("\"" + Name + "\": no such file in " + base.string());
  // The resolved path must begin with every part of the canonical folder, so a link inside the
  // folder that leads elsewhere is refused here.
  auto [b, r] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
  if (b != base.end())
    throw std::runtime_error("\"" + Name + "\" leads out of the payload folder (to " +
                             resolved.string() + ")");
  // Directories and other non-regular files are refused last.
  if (!fs::is_regular_file(resolved, ec))
    throw std::runtime_error("\"" + Name + "\" is not a regular file");
  return resolved;
}

namespace {

// An item of the document as read, with where it stands.
struct TReadItem {
  // The item is owned by the script's Items once it has been added; node gives the lines of the
  // messages.
  TXUICustomItem* item;
  pugi::xml_node node;
  std::string element;  // "item N (CLASS)"
};

// The component rules: every component has an index (Idx, 1 to 255) of its own; every item's
// Component names 0 (always selected), an application's AppIdx or a component's Idx.
void CheckComponents(TChecker& checker, TXInstall* Script, const std::vector<TReadItem>& items) {
  // Applications sharing an AppIdx keep the first one's description, since emplace does not
  // overwrite.
  std::map<int, std::string> apps;  // AppIdx -> "application N (TITLE)"
  for (int n = 0; n < Script->AppItems->Count(); ++n) {
    TXUIAppItem* app = Script->AppItems->Items(n);
    apps.emplace(app->AppIdx, "application " + std::to_string(n + 1) + " (" + app->Title + ")");
  }
  std::map<int, std::string> components;  // Idx -> "item N (TXUIComponentItem)"
  for (const TReadItem& read : items) {
    auto* component = dynamic_cast<TXUIComponentItem*>(read.item);
    if (!component) continue;
    // The Idx is looked up in the document, so a component that leaves Idx at its default is
    // reported as lacking one.
    pugi::xml_node idx = NamedChild(read.node, "p", "Idx");
    if (!idx) {
      checker.Report(read.node, read.element,
                     "no Idx: give the component an index of its own from 1 to 255 "
                     "(<p name=\"Idx\">1</p>; --components selects it by that index)");
      continue;
    }
    const std::string where = read.element + ": property Idx";
    const int n = component->Idx;
    // An Idx is refused in this order: 0, then an Idx equal to an application's AppIdx, then an
    // Idx that another component already took.
    if (n == 0) {
      checker.Report(idx, where,
                     "0 is the index every setup selects; give the component an index of its "
                     "own from 1 to 255");
    } else if (auto app = apps.find(n); app != apps.end()) {
      checker.Report(idx, where,
                     std::to_string(n) + " is the AppIdx of " + app->second +
                         "; give the component an index of its own");
    } else if (auto [other, added] = components.emplace(n, read.element); !added) {
      checker.Report(idx, where,
                     std::to_string(n) + " is already the Idx of " + other->second +
                         "; give each component an index of its own");
    }
    // Only when the script has applications at all is a component whose AppIdx names none of them
    // a warning; it is never a fault.
    if (!apps.empty() && !apps.count(component->AppIdx)) {
      pugi::xml_node appIdx = NamedChild(read.node, "p", "AppIdx");
      checker.Warn(appIdx ? appIdx : read.node, read.element + ": property AppIdx",
                   std::to_string(component->AppIdx) +
                       " names no application of the script: the Components page does not "
                       "offer the component");
    }
  }
  // The known indexes are 0 plus every AppIdx and component Idx, sorted and joined, e.g. "0, 1, 2,
  // 10", for the message below.
  std::set<int> all = {0};
  for (const auto& [n, what] : apps) all.insert(n);
  for (const auto& [n, what] : components) all.insert(n);
  std::string known;
  for (int n : all) known += (known.empty() ? "" : ", ") + std::to_string(n);
  for (const TReadItem& read : items) {
    const int n = read.item->Component;
    // A Component of 0, of any AppIdx or of any component Idx passes. Anything else is a fault at
    // the Component property, or at the item when that property is not written.
    if (n == 0 || apps.count(n) || components.count(n)) continue;
    pugi::xml_node at = NamedChild(read.node, "p", "Component");
    checker.Report(at ? at : read.node, read.element + ": property Component",
                   std::to_string(n) + " names no component of the script (an application's "
                   "AppIdx or a component's Idx: " + known + ")");
  }
}

// A script that keeps an undo log registers an uninstall entry: "UIExe" /file:"UILog".
void CheckUninstaller(TChecker& checker, TXInstall* Script, pugi::xml_node appItems) {
  // The Nth <i> of AppItems is taken to describe the Nth application read. Surplus elements are
  // ignored, and a missing AppItems node gives no elements.
  int appNumber = 0;
  for (pugi::xml_node node : appItems.children("i")) {
    if (appNumber >= Script->AppItems->Count()) break;
    TXUIAppItem* app = Script->AppItems->Items(appNumber++);
    if (!app->optSaveLog) continue;
    const std::string where = "application " + std::to_string(appNumber) + " (" + app->Title + ")";
    // The two warnings are independent, so an application lacking both UIExe and UILog gets two.
    if (Trim(app->UIExe).empty())
      checker.Warn(node, where,
                   "keeps an undo log (optSaveLog) but names no uninstaller (UIExe): its "
                   "uninstall entry starts no program");
    if (Trim(app->UILog).empty())
      checker.Warn(node, where,
                   "keeps an undo log (optSaveLog) but names no file for it (UILog): it "
                   "cannot be uninstalled");
  }
}

}  // namespace

void ReadScriptDocument(const std::string& Text, const std::string& DocName,
                        const std::filesystem::path& PayloadFolder, TXInstall* Script,
                        TBuildPlan* Plan) {
  // The checker reads Text by reference, and Text outlives it here.
  TChecker checker(Text, DocName);
  pugi::xml_document doc;
  pugi::xml_parse_result parsed =
      doc.load_buffer(Text.data(), Text.size(), kParseFlags, pugi::encoding_utf8);
  // Text that is not XML is reported at the line of the parse error's offset, together with any
  // unescaped macros, which are a likely cause; nothing further can be checked, so all faults are
  // thrown.
  if (!parsed) {
    int line = 1;
    if (parsed.offset >= 0) {
      size_t end = std::min(Text.size(), static_cast<size_t>(parsed.offset));
      line = 1 + static_cast<int>(std::count(Text.begin(), Text.begin() + end, '\n'));
    }
    checker.ReportAt(line, "not well-formed XML", parsed.description());
    checker.ReportRawMacros();
    checker.ThrowFaults();
  }
  // These wrapper checks are fatal, since without <objects>, its <o>, an ObjClassName of TXInstall
  // and <o name="Obj">, nothing below can be found.
  pugi::xml_node objects = doc.document_element();
  if (std::string_view(objects.name()) != "objects")
    checker.Fatal(objects, "the document", "its root element must be <objects>");
  pugi::xml_node wrapper = objects.child("o");
  if (!wrapper) checker.Fatal(objects, "the document", "<objects> holds no <o>");
  pugi::xml_node className = NamedChild(wrapper, "p", "ObjClassName");
  if (!className || !SameText(Trim(className.child_value()), "TXInstall"))
    checker.Fatal(className ? className : wrapper, "the document",
                  "ObjClassName must be TXInstall (a package holds an install script)");
  pugi::xml_node obj = NamedChild(wrapper, "o", "Obj");
  if (!obj) checker.Fatal(wrapper, "the document", "no <o name=\"Obj\"> holds the script");

  // The script's own properties, read by the system's reader, then checked.
  if (!LoadWrappedInto(Script, Text)) checker.Fatal(objects, "the document", "cannot be read");
  checker.Check(obj, Script, "TXInstall", "", &SkipScriptExtras);

  if (pugi::xml_node design = NamedChild(obj, "o", "Design")) {
    if (pugi::xml_node image = NamedChild(design, "p", kTopImageName)) {
      try {
        // TopImage is trimmed and resolved now; a failure is recorded as a fault and reading goes
        // on, so the other faults are found too.
        Plan->TopImage = ResolvePayload(PayloadFolder, std::string(Trim(image.child_value())));
      } catch (const std::runtime_error& e) {
        checker.Report(image, "TXInstall: property Design.TopImage", e.what());
      }
    }
  }

  pugi::xml_node items = NamedChild(obj, "o", kItemsName);
  std::vector<TReadItem> read;
  int index = 0;
  // Only element children are counted, so item N is the Nth element under Items whatever its tag.
  // A missing Items node gives no items.
  for (pugi::xml_node i : items.children()) {
    if (i.type() != pugi::node_element) continue;
    ++index;
    std::string element = "item " + std::to_string(index);
    if (std::string_view(i.name()) != "i") {
      checker.Report(i, element,
                     "Items holds <i type=\"CLASS\"> elements, not <" + std::string(i.name()) +
                         ">");
      continue;
    }
    std::string type = i.attribute("type").value();
    if (type.empty()) {
      checker.Report(i, element, "no type=\"CLASS\" names the item's class");
      continue;
    }
    // The item is made from the class named by type, which must be known, must be an install item
    // class and must be creatable; each refusal is a fault, and the item is skipped.
    const TXClass* cls = FindDocumentClass(type);
    if (!cls) {
      checker.Report(i, element, "unknown class \"" + type + "\"");
      continue;
    }
    element += " (" + std::string(cls->Name()) + ")";
    if (!cls->InheritsFrom(TXUICustomItem::StaticClass())) {
      checker.Report(i, element, "not an install item class");
      continue;
    }
    // made owns the new item until it has been read and checked; release then hands it to the
    // script's Items.
    TXOwn<TObject> made(cls->Create());
    auto* item = dynamic_cast<TXUICustomItem*>(made.get());
    if (!item) {
      checker.Report(i, element, "an abstract class");
      continue;
    }
    if (!ReadElementInto(i, item)) {
      checker.Report(i, element, "cannot be read");
      continue;
    }
    checker.Check(i, item, element, "", nullptr);
    Script->Items->Add(made.release());
    read.push_back({item, i, element});

    // For file items, the payload file named by Data.FileName is resolved, and the item takes its
    // size from that file.
    auto* file = dynamic_cast<TXUIFileItem*>(item);
    if (!file) continue;
    pugi::xml_node data = NamedChild(i, "o", "Data");
    pugi::xml_node at = data ? NamedChild(data, "p", "FileName") : pugi::xml_node();
    std::filesystem::path payload;
    try {
      payload = ResolvePayload(PayloadFolder, file->Data->FileName);
    } catch (const std::runtime_error& e) {
      checker.Report(at ? at : (data ? data : i), element + ": property Data.FileName", e.what());
      continue;
    }
    TXStreamObject* holder = file->Data.get();
    std::error_code ec;
    // The size is stored before the error is checked; on an error the item gets no payload in the
    // plan.
    holder->Size = static_cast<int64_t>(std::filesystem::file_size(payload, ec));
    if (ec) {
      checker.Report(at, element + ": property Data.FileName", ec.message());
      continue;
    }
    // A TimeStamp or Version written in the document wins over the file's own; the version is set
    // only when the file has one.
    if (!data || !NamedChild(data, "p", "TimeStamp")) holder->TimeStamp = FileDateOf(payload);
    if (!data || !NamedChild(data, "p", "Version")) {
      bool found = false;
      FileVersion version = FileVersionOf(payload.string(), &found);
      if (found) holder->Version = version.ToText();
    }
    // An empty DataClass becomes the lower-case extension of the payload, e.g. ".dll".
    if (holder->DataClass.empty()) holder->DataClass = LowerExtension(payload);
    // The plan maps the item to its resolved file; a file item whose payload failed has no entry.
    Plan->Payloads[file] = payload;
  }

  pugi::xml_node appItems = NamedChild(obj, "o", kAppItemsName);
  // The component and uninstaller checks run after all items were read, so every Idx is known when
  // the Component values are checked.
  CheckComponents(checker, Script, read);
  CheckUninstaller(checker, Script, appItems);
  // The warnings go into the plan before any throw, so the caller can print them alongside the
  // faults.
  Plan->Warnings = checker.Warnings();
  if (checker.HasFaults()) checker.ThrowFaults();
}

// Writes the script as a readable document: the system's own output of the script, then an Items
// element with one <i type="CLASS"> per item, and comments giving each payload's size and CRC-32
// where its bytes would be.
std::string WriteScriptDocument(TXInstall* Script, const TPayloadInfos& Payloads) {
  // Answers the Obj element of a wrapped object document; text that cannot be parsed gives the
  // null node.
  auto parse = [](pugi::xml_document& doc, const std::string& text) {
    doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
    return NamedChild(doc.child("objects").child("o"), "o", "Obj");
  };
  // Formats, for example, size 1234 and CRC 0xBEEF as " 1234 bytes, CRC-32 0000BEEF ", always with
  // eight hex digits.
  auto describe = [](int64_t size, uint32_t crc) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", crc);
    return " " + std::to_string(size) + " bytes, CRC-32 " + hex + " ";
  };

  pugi::xml_document doc;
  pugi::xml_node obj = parse(doc, SaveWrapped(Script));
  TXStreamObject* image = Script->Design->TopImage.get();
  // An empty top image gets no comment; otherwise a Design element is made to carry the comment
  // when the output lacks one.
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
  // A new Items element is appended after what the script's own output holds.
  pugi::xml_node items = obj.append_child("o");
  items.append_attribute("name").set_value(kItemsName);
  for (int n = 0; n < Script->Items->Count(); ++n) {
    // TXObjectList::Items is called for the plain object, so entries that are not install items
    // are written too.
    TObject* entry = Script->Items->TXObjectList::Items(n);
    auto* item = dynamic_cast<TXUICustomItem*>(entry);
    // Each item is saved with SetStorePayload(false) and set back to true right after.
    if (item) item->SetStorePayload(false);
    std::string text = SaveWrapped(entry);
    if (item) item->SetStorePayload(true);
    pugi::xml_document itemDoc;
    pugi::xml_node itemObj = parse(itemDoc, text);
    pugi::xml_node i = items.append_child("i");
    // The class name goes into type, which ReadScriptDocument needs to make the item again.
    i.append_attribute("type").set_value(std::string(entry->ClassName()).c_str());
    for (pugi::xml_node child : itemObj.children()) i.append_copy(child);
    auto* file = dynamic_cast<TXUIFileItem*>(entry);
    if (!file) continue;
    pugi::xml_node data = NamedChild(i, "o", "Data");
    // A Data element is made when the item's output has none, so every file item carries its
    // payload comment.
    if (!data) {
      data = i.append_child("o");
      data.append_attribute("name").set_value("Data");
    }
    TPayloadInfo info;
    // An item absent from Payloads is described with a default TPayloadInfo.
    if (auto found = Payloads.find(file); found != Payloads.end()) info = found->second;
    // The comment is prepended, so it stands first in Data.
    data.prepend_child(pugi::node_comment)
        .set_value((" payload:" + describe(info.Size, info.Crc)).c_str());
  }
  TStringWriter writer;
  // The declaration is written by hand and pugixml is told to leave out its own, so exactly one
  // appears.
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  doc.save(writer, "  ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return writer.out;
}

}  // namespace xpack
