/*
 * Implements assignment between stored objects, an owning item collection, a list of text lines,
 * and helpers that copy or reset the properties a class declares itself. TXPersistent::Assign
 * tries the target's AssignFrom first; otherwise the source's AssignTo runs, which tries
 * AssignToObject and then throws EConvertError. AssignFrom overrides handle the source types they
 * know and pass the rest to their base class. TStrings raises OnChange after each edit unless an
 * update bracket is open.
 */
#include "framework/persistent.h"

#include <algorithm>

#include "framework/strutil.h"

X_CLASS_IMPL(TPersistent);
X_CLASS_IMPL(TXPersistent);
X_CLASS_IMPL(TXManagedPersistent);
X_CLASS_IMPL(TXNamedPersistent, X_PROP(Name));
X_CLASS_IMPL(TXLocalizedPersistent, X_PROP_RW(LgID, GetLgID, SetLgID));
X_CLASS_IMPL(TCollectionItem);
X_CLASS_IMPL(TCollection);
X_CLASS_IMPL(TXLocalizedCollectionItem, X_PROP_RW(LgID, GetLgID, SetLgID));
X_CLASS_IMPL(TStrings);
X_CLASS_IMPL(TStringList);

// ---------------------------------------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source) {
  // A present source decides how it copies itself into this object; a null source goes to this
  // object's own AssignTo, which throws in the base class.
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  AssignTo(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) {
  // With a null Dest the message names nil as source and this class as target, e.g. Cannot assign
  // a nil to a TStrings; otherwise this class is the source and Dest's class the target.
  std::string source = Dest ? std::string(ClassName()) : "nil";
  std::string target = Dest ? std::string(Dest->ClassName()) : std::string(ClassName());
  throw EConvertError("Cannot assign a " + source + " to a " + target);
}

void TXPersistent::Construct() {
  Flags |= pfConstructing;
  Init();
  Clear();
}

void TXPersistent::AfterConstruction() {
  Flags &= static_cast<uint8_t>(~pfConstructing);
  inherited::AfterConstruction();
}

void TXPersistent::BeforeDestruction() {
  Flags |= pfDestroying;
  inherited::BeforeDestruction();
}

void TXPersistent::Assign(TPersistent* Source) {
  // A descendant that sets pfOwnAssign before calling here keeps pfAssigning off for this
  // assignment.
  if (!(Flags & pfOwnAssign)) Flags |= pfAssigning;
  // The guard's destructor clears both flags whether Assign returns or AssignFrom throws, so
  // neither outlives the assignment.
  struct Reset {
    uint8_t& flags;
    ~Reset() { flags &= static_cast<uint8_t>(~(pfAssigning | pfOwnAssign)); }
  } reset{Flags};
  // When AssignFrom declines and Source is null, nothing happens and nothing throws; with a
  // source, the source's AssignTo decides.
  if (!AssignFrom(Source) && Source) inherited::Assign(Source);
}

void TXPersistent::AssignTo(TPersistent* Dest) {
  if (!AssignToObject(Dest)) inherited::AssignTo(Dest);
}

int32_t TXManagedPersistent::Release() {
  // The object is freed once the count reaches 0, so a caller that sees 0 must not touch it again.
  int32_t n = counter_.Decrement();
  if (n == 0) FreeObject(this);
  return n;
}

void TXManagedPersistent::AfterConstruction() {
  counter_.EndConstruction();
  inherited::AfterConstruction();
}

void TXManagedPersistent::BeforeDestruction() {
  counter_.BeginDestruction();
  inherited::BeforeDestruction();
}

bool TXNamedPersistent::AssignFrom(TObject* Source) {
  // During a descendant's own assignment this claims the work done without copying Name, so no
  // base class and no AssignTo fallback runs.
  if (Flags & pfOwnAssign) return true;
  if (auto* named = dynamic_cast<IXNamed*>(Source)) {
    Name = named->GetName();
    return true;
  }
  return inherited::AssignFrom(Source);
}

bool TXLocalizedPersistent::AssignFrom(TObject* Source) {
  bool handled = false;
  if (auto* s = dynamic_cast<TXLocalizedPersistent*>(Source)) {
    SetLgID(s->GetLgID());
    handled = true;
  }
  // LgID is copied and the base classes still run, so a localized source gives both its language
  // id and its Name; true when either step handled it.
  return inherited::AssignFrom(Source) || handled;
}

// ---------------------------------------------------------------------------------------------

int TCollectionItem::Index() const {
  return collection_ ? collection_->IndexOf(this) : -1;
}

TCollectionItem* TCollection::Items(int index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  return items_[static_cast<size_t>(index)].get();
}

TCollectionItem* TCollection::Insert(int index) {
  // Unlike Items and Delete, index may equal Count: Insert(3) on three items appends, Insert(0)
  // shifts all three up.
  if (index < 0 || index > Count()) throw EArgumentOutOfRange();
  TObject* obj = itemClass_->Create();
  auto* item = dynamic_cast<TCollectionItem*>(obj);
  // An object of the wrong class is freed here so it does not leak before the exception.
  if (!item) {
    FreeObject(obj);
    throw EConvertError("Cannot create a collection item of " + std::string(itemClass_->Name()));
  }
  item->collection_ = this;
  items_.insert(items_.begin() + index, TXOwn<TCollectionItem>(item));
  return item;
}

TCollectionItem* TCollection::Add() {
  return Insert(Count());
}

void TCollection::Delete(int index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  items_.erase(items_.begin() + index);
}

int TCollection::IndexOf(const TCollectionItem* item) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == item) return static_cast<int>(i);
  return -1;
}

bool TCollection::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (!source) return inherited::AssignFrom(Source);
  // Self-assignment returns early because ClearItems would otherwise empty the source too and the
  // loop would copy nothing.
  if (source == this) return true;
  ClearItems();
  // Each new item is of this collection's item class, not the source item's, and takes its values
  // through its own Assign.
  for (int i = 0; i < source->Count(); ++i) Add()->Assign(source->Items(i));
  return true;
}

bool TXLocalizedCollectionItem::AssignFrom(TObject* Source) {
  if (auto* s = dynamic_cast<TXLocalizedCollectionItem*>(Source)) {
    SetLgID(s->GetLgID());
    return true;
  }
  return inherited::AssignFrom(Source);
}

// ---------------------------------------------------------------------------------------------

const std::string& TStrings::operator[](int index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  return lines_[static_cast<size_t>(index)];
}

void TStrings::Put(int index, const std::string& line) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  lines_[static_cast<size_t>(index)] = line;
  Changed();
}

int TStrings::Add(const std::string& line) {
  lines_.push_back(line);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int index, const std::string& line) {
  if (index < 0 || index > Count()) throw EArgumentOutOfRange();
  lines_.insert(lines_.begin() + index, line);
  Changed();
}

void TStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  lines_.erase(lines_.begin() + index);
  Changed();
}

void TStrings::ClearLines() {
  if (lines_.empty()) return;
  lines_.clear();
  Changed();
}

int TStrings::IndexOf(std::string_view line) const {
  for (size_t i = 0; i < lines_.size(); ++i)
    if (SameText(lines_[i], line)) return static_cast<int>(i);
  return -1;
}

std::string TStrings::Names(int index) const {
  const std::string& line = (*this)[index];
  // Split at the first '=': a=b=c has name a and value b=c; a line without '=' gives an empty name
  // and value.
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(0, eq);
}

std::string TStrings::ValueFromIndex(int index) const {
  const std::string& line = (*this)[index];
  size_t eq = line.find('=');
  return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

int TStrings::IndexOfName(std::string_view name) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    size_t eq = lines_[i].find('=');
    if (eq != std::string::npos && SameText(std::string_view(lines_[i]).substr(0, eq), name))
      return static_cast<int>(i);
  }
  return -1;
}

std::string TStrings::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValue(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  std::string line = std::string(name) + "=" + value;
  // An empty value removes the line; otherwise the line is replaced or appended with name spelled
  // as given: SetValue("Port", "80") turns port=21 into Port=80.
  if (value.empty()) {
    if (i >= 0) Delete(i);
  } else if (i >= 0) {
    Put(i, line);
  } else {
    Add(line);
  }
}

std::string TStrings::Text() const {
  std::string text;
  for (const std::string& line : lines_) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  lines_.clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      lines_.emplace_back(text.substr(i));
      break;
    }
    lines_.emplace_back(text.substr(i, end - i));
    i = end + 1;
    // CR LF counts as one break but CR CR gives an empty line between; a break at the very end
    // adds no empty line, so a CR LF b CR LF splits back into a and b.
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  EndUpdate();
}

void TStrings::EndUpdate() {
  // Only the EndUpdate closing the outermost bracket notifies, once for everything changed inside
  // it.
  if (--updates_ == 0) Changed();
}

void TStrings::Changed() {
  if (updates_ == 0 && OnChange) OnChange(this);
}

bool TStrings::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TStrings*>(Source);
  if (!source) return inherited::AssignFrom(Source);
  if (source != this) {
    lines_ = source->lines_;
    Changed();
  }
  return true;
}

void TStringList::Sort() {
  // Stable, so lines equal apart from case keep their order: B before b stays so.
  std::stable_sort(lines_.begin(), lines_.end(), [](const std::string& a, const std::string& b) {
    return CompareText(a, b) < 0;
  });
  Changed();
}

void AssignOwnProperties(const TXClass& Cls, TObject* Target, TObject* Source) {
  for (const TXPropInfo& prop : Cls.OwnProperties()) {
    if (prop.Kind == TXPropKind::pkStrings || prop.Kind == TXPropKind::pkObject) {
      // Object-valued properties are assigned in place into the object Target already holds; the
      // pointer itself is not replaced.
      auto* to = dynamic_cast<TPersistent*>(std::get<TObject*>(prop.Get(Target)));
      auto* from = dynamic_cast<TPersistent*>(std::get<TObject*>(prop.Get(Source)));
      if (to && from && to != from) to->Assign(from);
    } else if (prop.Set) {
      prop.Set(Target, prop.Get(Source));
    }
  }
}

void ResetOwnProperties(const TXClass& Cls, TObject* Target) {
  for (const TXPropInfo& prop : Cls.OwnProperties()) {
    if (prop.Kind == TXPropKind::pkStrings || prop.Kind == TXPropKind::pkObject) {
      if (auto* owned = dynamic_cast<TXPersistent*>(std::get<TObject*>(prop.Get(Target))))
        owned->Clear();
      continue;
    }
    if (!prop.Set) continue;
    // A declared default wins over the zero of the kind.
    if (prop.Default) {
      prop.Set(Target, *prop.Default);
      continue;
    }
    switch (prop.Kind) {
      case TXPropKind::pkFloat:
        prop.Set(Target, 0.0);
        break;
      case TXPropKind::pkString:
        prop.Set(Target, std::string());
        break;
      case TXPropKind::pkWString:
        prop.Set(Target, std::u16string());
        break;
      case TXPropKind::pkInterface:
        prop.Set(Target, static_cast<IInterface*>(nullptr));
        break;
      default:  // integers, enumerations, sets, int64
        prop.Set(Target, int64_t{0});
        break;
    }
  }
}
