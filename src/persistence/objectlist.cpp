/*
 * Implements batched change notification, clearing and copying of filerable objects, a list of
 * object pointers that may own and sort its items, and a data index that maps names to filer entry
 * numbers. TXChangeablePersistent holds back Changed while updates are open and fires it once when
 * the last update ends. TXObjectList keeps Compare order only when Sorted, placing each added item
 * at the position its binary search Find reports. Every AssignFrom copies its own fields and then
 * hands the source to inherited::AssignFrom.
 */
#include "persistence/objectlist.h"

#include <algorithm>

#include "framework/strutil.h"

X_ENUM(TDuplicates, "dupIgnore", "dupAccept", "dupError");

X_CLASS_IMPL(TXChangeablePersistent);
X_CLASS_IMPL(TXFilerableObject, X_PROP(LgID), X_PROP(Key), X_PROP(Comment));
X_CLASS_IMPL(TXLgObject);
X_CLASS_IMPL(TXObjectList);
X_CLASS_IMPL(TXCollection);
X_CLASS_IMPL(TXPersistentCollection);
X_CLASS_IMPL(TXFilerablePersistent);
X_CLASS_IMPL(TXFilerableItem);
X_CLASS_IMPL(TXDataIndexItem, X_PROP(Name), X_PROP_RW(Idx, GetIdx, SetIdx),
             X_PROP_RW(XFilter, GetXFilter, SetXFilter));
X_CLASS_IMPL(TXDataIndexCollection);
X_CLASS_IMPL(TXDataIndex, X_PROP(DataIndex));
X_CLASS_IMPL(TXStringItem, X_PROP(Name), X_PROP(s));
X_CLASS_IMPL(TXStringCollection);

// ---------------------------------------------------------------------------------------------

void TXChangeablePersistent::EndUpdate() {
  // Only the EndUpdate that brings the count to zero fires Changed, and only if a change was
  // recorded meanwhile, so many changes give one notification.
  if (--updates_ == 0 && pending_) {
    pending_ = false;
    Changed();
  }
}

void TXChangeablePersistent::Changed() {
  // While an update is open the change is only marked as pending.
  if (updates_ > 0) {
    pending_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

void TXFilerableObject::DoClear() {
  LgID = 0;
  Key.clear();
  Comment.clear();
  Active = true;
  Index = -1;
  State = 0;
}

bool TXFilerableObject::AssignFrom(TObject* Source) {
  auto* s = dynamic_cast<TXFilerableObject*>(Source);
  if (!s) return inherited::AssignFrom(Source);
  LgID = s->LgID;
  Key = s->Key;
  Comment = s->Comment;
  Active = s->Active;
  Index = s->Index;
  State = s->State;
  return true;
}

void TXLgObject::DoClear() {
  inherited::DoClear();
  // The base clear sets LgID to 0; this class then replaces it with 9.
  LgID = 9;
}

// ---------------------------------------------------------------------------------------------

TXObjectList::~TXObjectList() {
  ClearItems();
}

void TXObjectList::Init() {
  inherited::Init();
  lg_ = New<TXLgObject>();
}

TObject* TXObjectList::Items(int index) const {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  return items_[static_cast<size_t>(index)];
}

// Orders by CompareText of the class names, then by name when both are IXNamed; otherwise the two
// count as equal.
int TXObjectList::Compare(const TObject* a, const TObject* b) const {
  int c = CompareText(a->ClassName(), b->ClassName());
  if (c != 0) return c;
  auto* na = dynamic_cast<const IXNamed*>(a);
  auto* nb = dynamic_cast<const IXNamed*>(b);
  if (na && nb) return CompareText(na->GetName(), nb->GetName());
  return 0;
}

// Binary search that answers in index the insertion point. Example with items B,B,B and search B:
// under dupAccept the search keeps narrowing left and index becomes 0. Otherwise lo jumps to the
// first hit, which ends the loop at once, so index becomes 1.
bool TXObjectList::Find(const TObject* item, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = Compare(items_[static_cast<size_t>(mid)], item);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (Duplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

// Unsorted lists append. Sorted lists insert at Find's index, and dupAccept places a new equal
// item before the equal ones found.
int TXObjectList::Add(TObject* item) {
  if (!Sorted) {
    items_.push_back(item);
    return Count() - 1;
  }
  int index = 0;
  if (Find(item, index)) {
    if (Duplicates == dupIgnore) {
      // The passed item is freed only if it is not the stored one, so adding the same pointer
      // twice keeps it alive.
      if (ownsObjects_ && items_[static_cast<size_t>(index)] != item) FreeObject(item);
      return index;
    }
    if (Duplicates == dupError) {
      // An owning list frees the rejected item before throwing, so the caller must not use it
      // afterwards.
      if (ownsObjects_) FreeObject(item);
      throw EListError("Duplicate");
    }
  }
  items_.insert(items_.begin() + index, item);
  return index;
}

void TXObjectList::Insert(int index, TObject* item) {
  // Count is a valid index here (append). Sorted order is not checked.
  if (index < 0 || index > Count()) throw EArgumentOutOfRange();
  items_.insert(items_.begin() + index, item);
}

void TXObjectList::Delete(int index) {
  TObject* item = Extract(index);
  if (ownsObjects_) FreeObject(item);
}

TObject* TXObjectList::Extract(int index) {
  if (index < 0 || index >= Count()) throw EArgumentOutOfRange();
  TObject* item = items_[static_cast<size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int TXObjectList::IndexOf(const TObject* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

int TXObjectList::Remove(TObject* item) {
  // Matches by pointer identity and answers -1 for an item not in the list.
  int index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

void TXObjectList::ClearItems() {
  // items_ is emptied before anything is freed, so the list is already empty while the items are
  // destroyed, last one first.
  std::vector<TObject*> items;
  items.swap(items_);
  if (ownsObjects_)
    for (auto it = items.rbegin(); it != items.rend(); ++it) FreeObject(*it);
}

void TXObjectList::Sort() {
  // A stable sort keeps equal items in their current order.
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const TObject* a, const TObject* b) { return Compare(a, b) < 0; });
}

void TXObjectList::Reverse() {
  std::reverse(items_.begin(), items_.end());
}

bool TXObjectList::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXObjectList*>(Source);
  if (!source) return inherited::AssignFrom(Source);
  // Without this check, ClearItems would free the source's own items before they are copied.
  if (source == this) return true;
  ClearItems();
  lg_->Assign(source->lg_.get());
  if (!ownsObjects_) {
    items_ = source->items_;  // a view refers to the same objects
    return true;
  }
  // An owning list makes a fresh instance of each item's class and assigns into it. Items that are
  // not TPersistent, or whose class creates nothing, are dropped.
  for (TObject* item : source->items_) {
    auto* persistent = dynamic_cast<TPersistent*>(item);
    TObject* copy = persistent ? item->ClassType().Create() : nullptr;
    if (!copy) continue;  // only persistent items of creatable classes can be copied
    static_cast<TPersistent*>(copy)->Assign(persistent);
    items_.push_back(copy);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

void TXFilerablePersistent::DoClear() {
  inherited::DoClear();
  FilerIndex = -1;
  FilerFilter.clear();
}

bool TXFilerablePersistent::AssignFrom(TObject* Source) {
  if (auto* s = dynamic_cast<TXFilerablePersistent*>(Source)) {
    FilerIndex = s->FilerIndex;
    FilerFilter = s->FilerFilter;
  }
  return inherited::AssignFrom(Source);
}

void TXFilerableItem::DoClear() {
  inherited::DoClear();
  FilerIndex = -1;
  FilerFilter.clear();
}

bool TXFilerableItem::AssignFrom(TObject* Source) {
  if (auto* s = dynamic_cast<TXFilerableItem*>(Source)) {
    FilerIndex = s->FilerIndex;
    FilerFilter = s->FilerFilter;
  }
  return inherited::AssignFrom(Source);
}

bool TXDataIndexItem::AssignFrom(TObject* Source) {
  if (auto* s = dynamic_cast<TXDataIndexItem*>(Source)) Name = s->Name;
  return inherited::AssignFrom(Source);
}

void TXDataIndex::Init() {
  inherited::Init();
  DataIndex = New<TXDataIndexCollection>();
}

void TXDataIndex::SetLgID(uint32_t value) {
  inherited::SetLgID(value);
  // Keeps the collection's LgID the same as the index's, and skips the step when DataIndex does
  // not exist yet.
  if (DataIndex) DataIndex->LgID = value;
}

void TXDataIndex::DoClear() {
  inherited::DoClear();
  DataIndex->ClearItems();
}

TXDataIndexItem* TXDataIndex::AddItem(const std::string& Name, const std::string& XFilter,
                                      uint32_t LgID) {
  TXDataIndexItem* item = DataIndex->Add();
  item->Name = Name;
  item->FilerFilter = XFilter;
  item->SetLgID(LgID);
  // The entry number is the position plus FirstIdx. If FirstIdx is 2, the third item (Index 2)
  // gets entry 4.
  item->FilerIndex = item->Index() + DataIndex->FirstIdx;
  return item;
}

TXDataIndexItem* TXDataIndex::Find(const std::string& Name) const {
  // A linear, exact name match where the first equal name wins.
  for (int i = 0; i < DataIndex->Count(); ++i)
    if (DataIndex->Items(i)->Name == Name) return DataIndex->Items(i);
  return nullptr;
}

int32_t TXDataIndex::IdxOf(const std::string& Name) const {
  TXDataIndexItem* item = Find(Name);
  // A name that is not found answers 0.
  return item ? item->FilerIndex : 0;
}

bool TXStringItem::AssignFrom(TObject* Source) {
  if (auto* t = dynamic_cast<TXStringItem*>(Source)) {
    Name = t->Name;
    s = t->s;
  }
  return inherited::AssignFrom(Source);
}
