/*
 * Runs the metaclass system: enumeration name lookup, set text conversion, property-info tests,
 * metaclass property merging, a process-wide case-insensitive class registry guarded by a mutex,
 * and typed property access by name. Every typed accessor goes through the same steps. GetPropInfo
 * finds the name in the object's metaclass, Expect checks the kind, setters then call
 * CheckWritable, and only then does the property's Get or Set run. Sets travel as int64 bit masks,
 * bit n being ordinal n, and strings are converted between UTF-8 and UTF-16 when the stored kind
 * differs from the one asked for.
 */
#include "framework/classes.h"

#include <map>
#include <mutex>

#include "framework/strutil.h"

// ---------------------------------------------------------------------------------------------
// Enumerations.

int TXEnumInfo::ValueOf(std::string_view name) const {
  // Linear scan, so the first case-insensitive match wins: with duplicate names the lower ordinal
  // is returned.
  for (size_t i = 0; i < Names.size(); ++i)
    if (SameText(Names[i], name)) return static_cast<int>(i);
  return -1;
}

std::string_view TXEnumInfo::NameOf(int64_t ordinal) const {
  // Out-of-range ordinals, negative or too large, give an empty view instead of throwing, so
  // GetEnumProp on such a stored value yields an empty string.
  if (ordinal < 0 || ordinal >= static_cast<int64_t>(Names.size())) return {};
  return Names[static_cast<size_t>(ordinal)];
}

const TXEnumInfo& TXEnumTraits<bool>::Info() {
  static const TXEnumInfo info{"Boolean", {"False", "True"}};
  return info;
}

std::string SetToText(const TXEnumInfo& info, uint64_t bits) {
  std::string text = "[";
  bool first = true;
  // Only the first 64 names can own a bit. Example: names {a,b,c} and bits 5 (binary 101) give
  // "[a,c]"; bits 0 gives "[]".
  for (size_t i = 0; i < info.Names.size() && i < 64; ++i) {
    if (!((bits >> i) & 1u)) continue;
    if (!first) text += ',';
    text += info.Names[i];
    first = false;
  }
  text += ']';
  return text;
}

uint64_t SetFromText(const TXEnumInfo& info, std::string_view text) {
  text = Trim(text);
  // Each bracket is optional and stripped at most once, so "a, c" and "[a,c]" parse alike.
  if (!text.empty() && text.front() == '[') text.remove_prefix(1);
  if (!text.empty() && text.back() == ']') text.remove_suffix(1);
  uint64_t bits = 0;
  // Each comma-separated piece is trimmed and looked up, and names ValueOf cannot find are
  // skipped. Example: names {a,b,c} and "[a, x ,c]" give 1|4 = 5.
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view name = Trim(text.substr(0, comma));
    int ord = info.ValueOf(name);
    if (ord >= 0 && ord < 64) bits |= uint64_t{1} << ord;
    // Without this break, npos + 1 wraps to zero, remove_prefix(0) removes nothing and the loop
    // never ends.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return bits;
}

// ---------------------------------------------------------------------------------------------
// Properties.

std::string_view PropKindName(TXPropKind kind) {
  switch (kind) {
    case TXPropKind::pkInteger:
      return "integer";
    case TXPropKind::pkEnumeration:
      return "enumeration";
    case TXPropKind::pkFloat:
      return "floating point";
    case TXPropKind::pkString:
      return "string";
    case TXPropKind::pkSet:
      return "set";
    case TXPropKind::pkInt64:
      return "64-bit integer";
    case TXPropKind::pkWString:
      return "wide string";
    case TXPropKind::pkStrings:
      return "string list";
    case TXPropKind::pkObject:
      return "object";
    case TXPropKind::pkInterface:
      return "interface";
  }
  return "unknown";
}

bool TXPropInfo::IsStored(const TObject* obj) const {
  // StoredFlag false, from .Stored(false), wins over any predicate; with the flag set, an empty
  // StoredFn means stored.
  if (!StoredFlag) return false;
  return !StoredFn || StoredFn(obj);
}

bool TXPropInfo::IsSimple() const {
  return Kind != TXPropKind::pkStrings && Kind != TXPropKind::pkObject &&
         Kind != TXPropKind::pkInterface;
}

bool TXPropInfo::IsDefault(const TObject* obj) const {
  // A property with no declared or implicit default never counts as default, so it is always
  // written. The whole variant is compared, so the alternative must match as well as the value.
  if (!IsSimple() || !Default) return false;
  return Get(obj) == *Default;
}

// ---------------------------------------------------------------------------------------------
// Metaclasses.

TXClass::TXClass(std::string_view name, const TXClass* parent, Factory factory,
                 std::vector<TXPropInfo> ownProperties)
    : name_(name), parent_(parent), factory_(factory), own_(std::move(ownProperties)) {
  // Copying the parent's full list gives the order parent properties first, then new ones. The
  // entries point into own_, which stays valid because own_ is never changed afterwards and
  // TXClass cannot be copied.
  if (parent_) all_ = parent_->all_;
  for (const TXPropInfo& p : own_) {
    // A redeclared property replaces the inherited one in place (its position stays).
    bool replaced = false;
    // Names compare case-insensitively, so "age" redeclares an inherited "Age".
    for (auto& q : all_) {
      if (SameText(q->Name, p.Name)) {
        q = &p;
        replaced = true;
        break;
      }
    }
    if (!replaced) all_.push_back(&p);
  }
}

const TXPropInfo* TXClass::FindProperty(std::string_view name) const {
  for (const TXPropInfo* p : all_)
    if (SameText(p->Name, name)) return p;
  return nullptr;
}

namespace {
// Orders keys with CompareText so registry lookups ignore case, as FindProperty does.
struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareText(a, b) < 0;
  }
};
struct Registry {
  std::mutex lock;
  std::map<std::string, const TXClass*, CaseLess> classes;
};
Registry& TheRegistry() {
  // A function-local static is built on first use, so registrars running in other translation
  // units' static initialisers find it ready.
  static Registry r;
  return r;
}
}  // namespace

void RegisterClass(const TXClass& cls) {
  Registry& r = TheRegistry();
  std::lock_guard g(r.lock);
  // emplace keeps the first class registered under a name, compared without case, and leaves any
  // later one out without notice.
  r.classes.emplace(std::string(cls.Name()), &cls);
}

const TXClass* FindClass(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard g(r.lock);
  auto it = r.classes.find(std::string(name));
  return it == r.classes.end() ? nullptr : it->second;
}

std::vector<const TXClass*> RegisteredClasses(const TXClass& Ancestor) {
  Registry& r = TheRegistry();
  std::lock_guard g(r.lock);
  std::vector<const TXClass*> out;
  // The result follows the map's order, so it is sorted by case-insensitive name.
  for (const auto& [name, cls] : r.classes)
    if (cls->InheritsFrom(Ancestor)) out.push_back(cls);
  return out;
}

TObject* CreateObject(std::string_view className) {
  const TXClass* cls = FindClass(className);
  return cls ? cls->Create() : nullptr;
}

const TXClass& TObject::StaticClass() {
  // The root metaclass has no parent, factory or properties, so Create on it yields nullptr.
  static const TXClass cls("TObject", nullptr, nullptr, {});
  return cls;
}

// ---------------------------------------------------------------------------------------------
// Typed access by name.

namespace {
const TXPropInfo& Expect(const TObject* obj, std::string_view name,
                         std::initializer_list<TXPropKind> kinds) {
  // GetPropInfo already throws for an unknown name, so this only reports a kind mismatch.
  const TXPropInfo& info = GetPropInfo(obj, name);
  for (TXPropKind k : kinds)
    if (info.Kind == k) return info;
  throw EXPropertyError("Property " + std::string(name) + " of " + std::string(obj->ClassName()) +
                        " is of kind " + std::string(PropKindName(info.Kind)));
}

void CheckWritable(const TXPropInfo& info) {
  // Set is empty for the object properties built by Member and ObjectAccessor, so writing one by
  // name throws here.
  if (!info.Set) throw EXPropertyError("Property " + info.Name + " is read-only");
}
}  // namespace

const TXPropInfo& GetPropInfo(const TObject* obj, std::string_view name) {
  const TXPropInfo* info = obj->ClassType().FindProperty(name);
  if (!info)
    throw EXPropertyError("Property " + std::string(name) + " does not exist in " +
                          std::string(obj->ClassName()));
  return *info;
}

int64_t GetOrdProp(const TObject* obj, std::string_view name) {
  const auto& p =
      Expect(obj, name, {TXPropKind::pkInteger, TXPropKind::pkEnumeration, TXPropKind::pkSet});
  // Integer, enumeration and set values all travel as int64_t, so this std::get matches every kind
  // Expect lets through.
  return std::get<int64_t>(p.Get(obj));
}

void SetOrdProp(TObject* obj, std::string_view name, int64_t value) {
  const auto& p =
      Expect(obj, name, {TXPropKind::pkInteger, TXPropKind::pkEnumeration, TXPropKind::pkSet});
  CheckWritable(p);
  p.Set(obj, value);
}

std::string GetEnumProp(const TObject* obj, std::string_view name) {
  const auto& p = Expect(obj, name, {TXPropKind::pkEnumeration});
  return std::string(p.Enum->NameOf(std::get<int64_t>(p.Get(obj))));
}

void SetEnumProp(TObject* obj, std::string_view name, std::string_view valueName) {
  const auto& p = Expect(obj, name, {TXPropKind::pkEnumeration});
  CheckWritable(p);
  int ord = p.Enum->ValueOf(valueName);
  // An unknown value name throws here, whereas SetSetProp drops unknown member names.
  if (ord < 0)
    throw EXPropertyError("Invalid property value " + std::string(valueName) + " for " + p.Name);
  p.Set(obj, int64_t{ord});
}

std::string GetSetProp(const TObject* obj, std::string_view name) {
  const auto& p = Expect(obj, name, {TXPropKind::pkSet});
  return SetToText(*p.Enum, static_cast<uint64_t>(std::get<int64_t>(p.Get(obj))));
}

void SetSetProp(TObject* obj, std::string_view name, std::string_view text) {
  const auto& p = Expect(obj, name, {TXPropKind::pkSet});
  CheckWritable(p);
  // The bit mask round-trips through int64_t: a set holding bit 63 is negative here, and the Codec
  // casts it back to uint64_t.
  p.Set(obj, static_cast<int64_t>(SetFromText(*p.Enum, text)));
}

double GetFloatProp(const TObject* obj, std::string_view name) {
  const auto& p = Expect(obj, name, {TXPropKind::pkFloat});
  return std::get<double>(p.Get(obj));
}

void SetFloatProp(TObject* obj, std::string_view name, double value) {
  const auto& p = Expect(obj, name, {TXPropKind::pkFloat});
  CheckWritable(p);
  p.Set(obj, value);
}

std::string GetStrProp(const TObject* obj, std::string_view name) {
  const auto& p = Expect(obj, name, {TXPropKind::pkString, TXPropKind::pkWString});
  TXPropValue v = p.Get(obj);
  if (auto* w = std::get_if<std::u16string>(&v)) return Utf16ToUtf8(*w);
  return std::get<std::string>(v);
}

void SetStrProp(TObject* obj, std::string_view name, const std::string& value) {
  const auto& p = Expect(obj, name, {TXPropKind::pkString, TXPropKind::pkWString});
  CheckWritable(p);
  // The value is converted to the property's own encoding first, because the Codec reads the exact
  // variant alternative with std::get.
  if (p.Kind == TXPropKind::pkWString)
    p.Set(obj, Utf8ToUtf16(value));
  else
    p.Set(obj, value);
}

int64_t GetInt64Prop(const TObject* obj, std::string_view name) {
  // 32-bit integer properties are accepted too, since they also travel as int64_t; Codec::From
  // narrows on Set.
  const auto& p = Expect(obj, name, {TXPropKind::pkInt64, TXPropKind::pkInteger});
  return std::get<int64_t>(p.Get(obj));
}

void SetInt64Prop(TObject* obj, std::string_view name, int64_t value) {
  const auto& p = Expect(obj, name, {TXPropKind::pkInt64, TXPropKind::pkInteger});
  CheckWritable(p);
  p.Set(obj, value);
}

std::u16string GetWideStrProp(const TObject* obj, std::string_view name) {
  const auto& p = Expect(obj, name, {TXPropKind::pkWString, TXPropKind::pkString});
  TXPropValue v = p.Get(obj);
  if (auto* s = std::get_if<std::string>(&v)) return Utf8ToUtf16(*s);
  return std::get<std::u16string>(v);
}

void SetWideStrProp(TObject* obj, std::string_view name, const std::u16string& value) {
  const auto& p = Expect(obj, name, {TXPropKind::pkWString, TXPropKind::pkString});
  CheckWritable(p);
  if (p.Kind == TXPropKind::pkString)
    p.Set(obj, Utf16ToUtf8(value));
  else
    p.Set(obj, value);
}

TObject* GetObjectProp(const TObject* obj, std::string_view name) {
  // String lists are objects as well, so both kinds are returned as a TObject pointer.
  const auto& p = Expect(obj, name, {TXPropKind::pkObject, TXPropKind::pkStrings});
  return std::get<TObject*>(p.Get(obj));
}

IInterface* GetInterfaceProp(const TObject* obj, std::string_view name) {
  const auto& p = Expect(obj, name, {TXPropKind::pkInterface});
  return std::get<IInterface*>(p.Get(obj));
}
