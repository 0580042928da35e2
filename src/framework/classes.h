//===- framework/classes.h - Root object, metaclasses, published properties -*- C++ -*-===//
//
// Every framework object derives from TObject and has one metaclass (TXClass): its name, its
// parent's metaclass, a factory, and its published properties. Metaclasses serve three jobs:
//   * aspect matching (TXClass::InheritsFrom), used by the observer lists;
//   * creation by class name (RegisterClass / FindClass / CreateObject), used by stored formats;
//   * the published-property walk (TXClass::Properties), used by object documents and by item
//     comparison, with typed get/set by name (GetOrdProp, SetStrProp, ...).
//
// Declaring a class: one macro in the class body, one next to the definitions.
//
//   class TXPerson : public TXNamedPersistent {
//     X_CLASS(TXPerson, TXNamedPersistent)
//    public:
//     uint8_t Age = 0;
//     bool optActive = true;
//     TXUISection Section = isNone;               // an enumeration with X_ENUM names
//     std::unique_ptr<TStringList> Notes;          // a string list property
//   };
//
//   X_CLASS_IMPL(TXPerson,
//     X_PROP(Age).Default(0),
//     X_PROP(optActive).Default(true),
//     X_PROP(Section),
//     X_PROP(Notes))
//
// The property kind follows from the member's type (bool and enumerations: enumeration;
// integers up to 32 bits: integer; 64-bit integers: int64; floating point; std::string;
// std::u16string: wide string; TXSet<E>: set; TStrings-derived objects: string list; other
// TObject-derived objects held by pointer or unique_ptr: object; TXRef<I>: interface).
// X_PROP_RW(Name, Getter, Setter) declares a property through accessor methods instead.
//
// Defaults follow the usual streaming convention: strings, wide strings, floats and int64 have an
// implicit default (empty / 0); integers, enumerations and sets have none unless declared with
// .Default(v), so they are always written. .NoDefault() removes any default, .Stored(false) or
// .Stored(&Self::Predicate) gives the stored-condition.
//
// Threads: metaclasses are immutable after static initialisation; the class registry is guarded
// by a mutex. Failure: property access by an unknown name or of the wrong kind throws
// EXPropertyError.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

class TObject;
class TXClass;
class IXObservable;
class IXGearable;
class TStrings;
class IInterface;
template <class T>
class TXRef;

// ---------------------------------------------------------------------------------------------
// Enumerations and sets carry their value names.

struct TXEnumInfo {
  std::string_view TypeName;
  std::vector<std::string_view> Names;  // index = ordinal

  // Ordinal of a value name (compared without regard to case), or -1.
  int ValueOf(std::string_view name) const;
  // Name of an ordinal, or an empty view when out of range.
  std::string_view NameOf(int64_t ordinal) const;
};

// Specialised by X_ENUM for every enumeration used as a published property or set member.
template <class E>
struct TXEnumTraits;

template <>
struct TXEnumTraits<bool> {
  static const TXEnumInfo& Info();
};

// Declares the value names of an enumeration, in ordinal order (at namespace scope).
#define X_ENUM(EnumType, ...)                                 \
  template <>                                                 \
  struct TXEnumTraits<EnumType> {                             \
    static const TXEnumInfo& Info() {                         \
      static const TXEnumInfo info{#EnumType, {__VA_ARGS__}}; \
      return info;                                            \
    }                                                         \
  }

// clang-format off
template <class E>
concept XEnum = requires { TXEnumTraits<E>::Info(); };
// clang-format on

// A set of enumeration members (at most 64), bit n = ordinal n.
template <class E>
class TXSet {
 public:
  constexpr TXSet() = default;
  constexpr TXSet(std::initializer_list<E> members) {
    for (E m : members) Include(m);
  }
  static constexpr TXSet FromBits(uint64_t bits) {
    TXSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr uint64_t Bits() const { return bits_; }
  constexpr bool Contains(E m) const { return (bits_ >> static_cast<unsigned>(m)) & 1u; }
  constexpr void Include(E m) { bits_ |= uint64_t{1} << static_cast<unsigned>(m); }
  constexpr void Exclude(E m) { bits_ &= ~(uint64_t{1} << static_cast<unsigned>(m)); }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TXSet&) const = default;

 private:
  uint64_t bits_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Published properties.

enum class TXPropKind : uint8_t {
  pkInteger,
  pkEnumeration,
  pkFloat,
  pkString,
  pkSet,
  pkInt64,
  pkWString,
  pkStrings,    // a string list object
  pkObject,     // an owned object (not a string list)
  pkInterface,  // an interface reference
};

std::string_view PropKindName(TXPropKind kind);

// A property value as the accessors exchange it: integer, enumeration ordinal, set bits and
// int64 travel as int64_t; strings as UTF-8; wide strings as UTF-16; objects and interfaces as
// pointers.
using TXPropValue =
    std::variant<int64_t, double, std::string, std::u16string, TObject*, IInterface*>;

class EXPropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TXPropInfo {
  std::string Name;
  TXPropKind Kind = TXPropKind::pkInteger;
  const TXEnumInfo* Enum = nullptr;  // enumeration and set kinds: the (member) value names
  bool Unsigned = false;             // integer kind stored in an unsigned field
  std::optional<TXPropValue> Default;
  std::function<bool(const TObject*)> StoredFn;  // empty: always stored
  bool StoredFlag = true;
  std::function<TXPropValue(const TObject*)> Get;
  std::function<void(TObject*, const TXPropValue&)> Set;  // empty for object properties

  bool IsStored(const TObject* obj) const;
  // True when the property has a declared default and holds it. Objects and interfaces never.
  bool IsDefault(const TObject* obj) const;
  bool IsSimple() const;  // every kind but string lists, objects and interfaces
};

// ---------------------------------------------------------------------------------------------
// Metaclasses.

class TXClass {
 public:
  using Factory = TObject* (*)();

  TXClass(std::string_view name, const TXClass* parent, Factory factory,
          std::vector<TXPropInfo> ownProperties);
  TXClass(const TXClass&) = delete;
  TXClass& operator=(const TXClass&) = delete;

  std::string_view Name() const { return name_; }
  const TXClass* Parent() const { return parent_; }
  bool CanCreate() const { return factory_ != nullptr; }
  // Creates a fully constructed instance (Init, Clear, AfterConstruction ran), or nullptr when
  // the class is abstract. The caller owns it.
  TObject* Create() const { return factory_ ? factory_() : nullptr; }

  // True for this class itself and for every ancestor.
  bool InheritsFrom(const TXClass& ancestor) const {
    for (const TXClass* c = this; c; c = c->parent_)
      if (c == &ancestor) return true;
    return false;
  }

  // Published properties: inherited ones first, then the class's own, in declaration order.
  const std::vector<const TXPropInfo*>& Properties() const { return all_; }
  // The properties this class declares itself, in declaration order.
  const std::vector<TXPropInfo>& OwnProperties() const { return own_; }
  const TXPropInfo* FindProperty(std::string_view name) const;  // case-insensitive

 private:
  std::string name_;
  const TXClass* parent_;
  Factory factory_;
  std::vector<TXPropInfo> own_;
  std::vector<const TXPropInfo*> all_;
};

// Class registry: creation by class name for stored formats.
void RegisterClass(const TXClass& cls);
const TXClass* FindClass(std::string_view name);    // case-insensitive; nullptr when unknown
TObject* CreateObject(std::string_view className);  // nullptr when unknown or abstract
// The registered classes that inherit from Ancestor (itself included), by name.
std::vector<const TXClass*> RegisteredClasses(const TXClass& Ancestor);

struct TXClassRegistrar {
  explicit TXClassRegistrar(const TXClass& cls) { RegisterClass(cls); }
};

// ---------------------------------------------------------------------------------------------
// The root object.

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;

  static const TXClass& StaticClass();
  virtual const TXClass& ClassType() const { return StaticClass(); }
  std::string_view ClassName() const { return ClassType().Name(); }
  bool InheritsFrom(const TXClass& cls) const { return ClassType().InheritsFrom(cls); }

  // Two-phase construction, driven by Create<T>() / TXClass::Create(): the C++ constructor,
  // then Construct() (Init, and for persistent objects Clear), then AfterConstruction().
  // Destruction through FreeObject(): BeforeDestruction(), then the destructor.
  virtual void Construct() {}
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}

  // Fast queries for the engine's dispatch (a dynamic_cast across virtual bases is slow):
  // the object as an observable or a gearable, or nullptr.
  virtual IXObservable* AsObservable() { return nullptr; }
  virtual IXGearable* AsGearable() { return nullptr; }
};

// Constructs T in both phases. The caller owns the result (FreeObject, or a TXOwn<T>).
template <class T, class... A>
T* CreateInstance(A&&... args) {
  T* obj = new T(std::forward<A>(args)...);
  try {
    obj->Construct();
    obj->AfterConstruction();
  } catch (...) {
    delete obj;
    throw;
  }
  return obj;
}

// Destroys an object: BeforeDestruction(), then the destructor. Null does nothing.
inline void FreeObject(TObject* obj) {
  if (obj) {
    obj->BeforeDestruction();
    delete obj;
  }
}

struct TXFree {
  void operator()(TObject* obj) const { FreeObject(obj); }
};

// An owned framework object.
template <class T>
using TXOwn = std::unique_ptr<T, TXFree>;

template <class T, class... A>
TXOwn<T> New(A&&... args) {
  return TXOwn<T>(CreateInstance<T>(std::forward<A>(args)...));
}

// ---------------------------------------------------------------------------------------------
// Property declaration helpers (used inside X_CLASS_IMPL).

namespace xprop {

template <class T>
struct IsUniquePtr : std::false_type {};
template <class T, class D>
struct IsUniquePtr<std::unique_ptr<T, D>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsRef : std::false_type {};
template <class T>
struct IsRef<TXRef<T>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsSet : std::false_type {};
template <class E>
struct IsSet<TXSet<E>> : std::true_type {
  using Member = E;
};

// clang-format off (the formatter of this toolchain mangles requires-clauses)
// Classifies a value type V and converts between V and TXPropValue.
template <class V>
struct Codec;

template <class V>
requires std::is_same_v<V, bool> ||(std::is_enum_v<V>&& XEnum<V>)struct Codec<V> {
  static constexpr TXPropKind Kind = TXPropKind::pkEnumeration;
  static const TXEnumInfo* Enum() { return &TXEnumTraits<V>::Info(); }
  static TXPropValue To(V v) { return static_cast<int64_t>(v); }
  static V From(const TXPropValue& p) { return static_cast<V>(std::get<int64_t>(p)); }
};

template <class V>
requires(std::is_integral_v<V> && !std::is_same_v<V, bool>) struct Codec<V> {
  static constexpr TXPropKind Kind = sizeof(V) > 4 ? TXPropKind::pkInt64 : TXPropKind::pkInteger;
  static const TXEnumInfo* Enum() { return nullptr; }
  static TXPropValue To(V v) { return static_cast<int64_t>(v); }
  static V From(const TXPropValue& p) { return static_cast<V>(std::get<int64_t>(p)); }
};

template <class V>
requires std::is_floating_point_v<V>
struct Codec<V> {
  static constexpr TXPropKind Kind = TXPropKind::pkFloat;
  static const TXEnumInfo* Enum() { return nullptr; }
  static TXPropValue To(V v) { return static_cast<double>(v); }
  static V From(const TXPropValue& p) { return static_cast<V>(std::get<double>(p)); }
};

template <>
struct Codec<std::string> {
  static constexpr TXPropKind Kind = TXPropKind::pkString;
  static const TXEnumInfo* Enum() { return nullptr; }
  static TXPropValue To(const std::string& v) { return v; }
  static std::string From(const TXPropValue& p) { return std::get<std::string>(p); }
};

template <>
struct Codec<std::u16string> {
  static constexpr TXPropKind Kind = TXPropKind::pkWString;
  static const TXEnumInfo* Enum() { return nullptr; }
  static TXPropValue To(const std::u16string& v) { return v; }
  static std::u16string From(const TXPropValue& p) { return std::get<std::u16string>(p); }
};

template <class V>
requires IsSet<V>::value struct Codec<V> {
  static constexpr TXPropKind Kind = TXPropKind::pkSet;
  static const TXEnumInfo* Enum() { return &TXEnumTraits<typename IsSet<V>::Member>::Info(); }
  static TXPropValue To(V v) { return static_cast<int64_t>(v.Bits()); }
  static V From(const TXPropValue& p) {
    return V::FromBits(static_cast<uint64_t>(std::get<int64_t>(p)));
  }
};

// clang-format on

// Object-like members: raw pointers, unique_ptrs and TXRef interface references.
template <class M>
constexpr TXPropKind ObjectKind() {
  if constexpr (IsRef<M>::value) {
    return TXPropKind::pkInterface;
  } else {
    using E = std::conditional_t<IsUniquePtr<M>::value, typename IsUniquePtr<M>::Element,
                                 std::remove_pointer_t<M>>;
    return std::is_base_of_v<TStrings, E> ? TXPropKind::pkStrings : TXPropKind::pkObject;
  }
}

template <class M>
constexpr bool IsObjectMember = IsUniquePtr<M>::value || IsRef<M>::value ||
                                (std::is_pointer_v<M> &&
                                 std::is_base_of_v<TObject, std::remove_pointer_t<M>>);

// Builder returned by X_PROP / X_PROP_RW; converts to TXPropInfo.
class Builder {
 public:
  explicit Builder(TXPropInfo info) : info_(std::move(info)) {}
  template <class V>
  Builder&& Default(V v) && {
    info_.Default = DefaultValue(v);
    return std::move(*this);
  }
  Builder&& NoDefault() && {
    info_.Default.reset();
    return std::move(*this);
  }
  Builder&& Stored(bool stored) && {
    info_.StoredFlag = stored;
    return std::move(*this);
  }
  template <class C>
  Builder&& Stored(bool (C::*pred)() const) && {
    info_.StoredFn = [pred](const TObject* o) { return (static_cast<const C*>(o)->*pred)(); };
    return std::move(*this);
  }
  operator TXPropInfo() && { return std::move(info_); }

 private:
  template <class V>
  TXPropValue DefaultValue(V v) {
    if constexpr (std::is_same_v<V, const char*> || std::is_same_v<V, std::string>) {
      return std::string(v);
    } else if constexpr (std::is_floating_point_v<V>) {
      return static_cast<double>(v);
    } else if constexpr (IsSet<V>::value) {
      return static_cast<int64_t>(v.Bits());
    } else {
      return static_cast<int64_t>(v);
    }
  }
  TXPropInfo info_;
};

template <class V>
void ImplicitDefault(TXPropInfo& info) {
  if constexpr (std::is_same_v<V, std::string>) info.Default = std::string();
  if constexpr (std::is_same_v<V, std::u16string>) info.Default = std::u16string();
  if constexpr (std::is_floating_point_v<V>) info.Default = 0.0;
  if constexpr (std::is_integral_v<V> && sizeof(V) > 4) info.Default = int64_t{0};
}

// A property backed by a data member.
template <class C, class M>
Builder Member(std::string_view name, M C::*member) {
  TXPropInfo info;
  info.Name = std::string(name);
  if constexpr (IsObjectMember<M>) {
    info.Kind = ObjectKind<M>();
    info.Get = [member](const TObject* o) -> TXPropValue {
      const M& m = static_cast<const C*>(o)->*member;
      if constexpr (IsRef<M>::value) {
        return static_cast<IInterface*>(m.Get());
      } else if constexpr (IsUniquePtr<M>::value) {
        return static_cast<TObject*>(m.get());
      } else {
        return static_cast<TObject*>(m);
      }
    };
  } else {
    using Cd = Codec<M>;
    info.Kind = Cd::Kind;
    info.Enum = Cd::Enum();
    if constexpr (std::is_integral_v<M>) info.Unsigned = std::is_unsigned_v<M>;
    ImplicitDefault<M>(info);
    info.Get = [member](const TObject* o) { return Cd::To(static_cast<const C*>(o)->*member); };
    info.Set = [member](TObject* o, const TXPropValue& v) {
      static_cast<C*>(o)->*member = Cd::From(v);
    };
  }
  return Builder(std::move(info));
}

// A property backed by a getter and a setter method.
template <class C, class G, class S>
Builder Accessor(std::string_view name, G (C::*getter)() const, void (C::*setter)(S)) {
  using V = std::remove_cvref_t<G>;
  using Cd = Codec<V>;
  TXPropInfo info;
  info.Name = std::string(name);
  info.Kind = Cd::Kind;
  info.Enum = Cd::Enum();
  if constexpr (std::is_integral_v<V>) info.Unsigned = std::is_unsigned_v<V>;
  ImplicitDefault<V>(info);
  info.Get = [getter](const TObject* o) { return Cd::To((static_cast<const C*>(o)->*getter)()); };
  info.Set = [setter](TObject* o, const TXPropValue& v) {
    (static_cast<C*>(o)->*setter)(Cd::From(v));
  };
  return Builder(std::move(info));
}

// A read-only object property through a getter (the object is read and written in place).
template <class C, class T>
Builder ObjectAccessor(std::string_view name, T* (C::*getter)() const) {
  TXPropInfo info;
  info.Name = std::string(name);
  info.Kind = std::is_base_of_v<TStrings, T> ? TXPropKind::pkStrings : TXPropKind::pkObject;
  info.Get = [getter](const TObject* o) -> TXPropValue {
    return static_cast<TObject*>((static_cast<const C*>(o)->*getter)());
  };
  return Builder(std::move(info));
}

}  // namespace xprop

// ---------------------------------------------------------------------------------------------
// Typed access by property name. Each throws EXPropertyError for an unknown name or a property of
// another kind.

const TXPropInfo& GetPropInfo(const TObject* obj, std::string_view name);
int64_t GetOrdProp(const TObject* obj, std::string_view name);  // integer, enumeration, set
void SetOrdProp(TObject* obj, std::string_view name, int64_t value);
std::string GetEnumProp(const TObject* obj, std::string_view name);  // the value's name
void SetEnumProp(TObject* obj, std::string_view name, std::string_view valueName);
std::string GetSetProp(const TObject* obj, std::string_view name);  // "[a,b]"
void SetSetProp(TObject* obj, std::string_view name, std::string_view text);
double GetFloatProp(const TObject* obj, std::string_view name);
void SetFloatProp(TObject* obj, std::string_view name, double value);
std::string GetStrProp(const TObject* obj, std::string_view name);
void SetStrProp(TObject* obj, std::string_view name, const std::string& value);
int64_t GetInt64Prop(const TObject* obj, std::string_view name);
void SetInt64Prop(TObject* obj, std::string_view name, int64_t value);
std::u16string GetWideStrProp(const TObject* obj, std::string_view name);
void SetWideStrProp(TObject* obj, std::string_view name, const std::u16string& value);
TObject* GetObjectProp(const TObject* obj, std::string_view name);  // objects and string lists
IInterface* GetInterfaceProp(const TObject* obj, std::string_view name);

// Set text in the bracketed form: "[cdAlways,cdOld]". Unknown member names are ignored.
std::string SetToText(const TXEnumInfo& info, uint64_t bits);
uint64_t SetFromText(const TXEnumInfo& info, std::string_view text);

// ---------------------------------------------------------------------------------------------
// Class declaration macros.

#define X_CLASS(Self, Parent)                   \
 public:                                        \
  using inherited = Parent;                     \
  static const ::TXClass& StaticClass();        \
  const ::TXClass& ClassType() const override { \
    return StaticClass();                       \
  }                                             \
                                                \
 private:

#define X_PROP(member) ::xprop::Member(#member, &Self::member)
#define X_PROP_RW(Name, Getter, Setter) ::xprop::Accessor(#Name, &Self::Getter, &Self::Setter)

namespace xprop {
template <class T>
TObject* FactoryFor() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return CreateInstance<T>();
  } else {
    return nullptr;
  }
}
template <class T>
constexpr TXClass::Factory FactoryPtr() {
  if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>) {
    return &FactoryFor<T>;
  } else {
    return nullptr;
  }
}
}  // namespace xprop

// Defines the metaclass of Self with its own published properties and registers it by name.
#define X_CLASS_IMPL(SelfType, ...)                                             \
  const ::TXClass& SelfType::StaticClass() {                                    \
    static const ::TXClass cls(#SelfType, &SelfType::inherited::StaticClass(),  \
                               ::xprop::FactoryPtr<SelfType>(), [] {            \
                                 [[maybe_unused]] typedef SelfType Self;        \
                                 return std::vector<::TXPropInfo>{__VA_ARGS__}; \
                               }());                                            \
    return cls;                                                                 \
  }                                                                             \
  static const ::TXClassRegistrar xRegistrar_##SelfType(SelfType::StaticClass())

// For class templates and local classes: the metaclass defined inline, not registered by name.
#define X_TEMPLATE_CLASS(Self, Parent, NameText)                                                   \
 public:                                                                                           \
  using inherited = Parent;                                                                        \
  static const ::TXClass& StaticClass() {                                                          \
    static const ::TXClass cls(NameText, &Parent::StaticClass(), ::xprop::FactoryPtr<Self>(), {}); \
    return cls;                                                                                    \
  }                                                                                                \
  const ::TXClass& ClassType() const override {                                                    \
    return StaticClass();                                                                          \
  }                                                                                                \
                                                                                                   \
 private:
