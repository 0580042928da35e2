//===- persistence/objectlist.h - Object lists, filerable objects, data indexes -*- C++ -*-===//
//
// TXObjectList        a list of persistent objects, optionally owning them and optionally
//                     sorted by Compare with a duplicates rule: dupIgnore answers the existing
//                     position and leaves the list unchanged, dupAccept adds, dupError throws
//                     EListError("Duplicate"). Assigning from another list makes a fresh copy of
//                     each item (same class, then Assign). It carries a TXLgObject.
// TXCollection        a collection whose assignment copies items by their class (as TCollection).
// TXFilerablePersistent / TXFilerableItem  objects a filer can place in a header: FilerIndex
//                     (-1 after Clear) and FilerFilter, through IXFilerable.
// TXDataIndex         names, per object, the further container entries that carry its data.
// TXStringItem        a localized text in a collection.
// TXFilerableObject / TXLgObject  small language-tagged records (TXLgObject is English, 9).
//
// Threads: none of these lock; one thread at a time. Failure: index errors throw
// EArgumentOutOfRange, duplicates EListError.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/persistent.h"

class EListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// What a filer tells an object it stores, and asks of it.
class IXFilerable : public virtual IInterface {
 public:
  virtual void SetFilerIndex(int32_t Index) = 0;  // the header that holds the object
  virtual std::string GetFilerKey() const = 0;    // the key text stored with an item
};

// Objects that decide, before they are written, whether their data travels too.
class IXDataStorable : public virtual IInterface {
 public:
  virtual void SetStoreData(bool Store) = 0;
};

class TXChangeablePersistent : public TXPersistent {
  X_CLASS(TXChangeablePersistent, TXPersistent)
 public:
  std::function<void(TObject* Sender)> OnChange;
  void BeginUpdate() { ++updates_; }
  void EndUpdate();
  void Changed() override;

 private:
  int updates_ = 0;
  bool pending_ = false;
};

class TXFilerableObject : public TXPersistent {
  X_CLASS(TXFilerableObject, TXPersistent)
 public:
  uint32_t LgID = 0;
  std::string Key;
  std::string Comment;
  bool Active = true;
  int32_t Index = -1;
  uint32_t State = 0;
  void DoClear() override;
  bool IsEmpty() const override { return Key.empty() && Comment.empty() && LgID == 0; }
  bool AssignFrom(TObject* Source) override;
};

class TXLgObject : public TXFilerableObject {
  X_CLASS(TXLgObject, TXFilerableObject)
 public:
  void DoClear() override;
};

class TXObjectList : public TXPersistent {
  X_CLASS(TXObjectList, TXPersistent)
 public:
  explicit TXObjectList(bool ownsObjects = true) : ownsObjects_(ownsObjects) {}
  ~TXObjectList() override;
  void Init() override;

  bool OwnsObjects() const { return ownsObjects_; }
  bool Sorted = false;
  TDuplicates Duplicates = dupAccept;
  TXLgObject* Lg() const { return lg_.get(); }

  int Count() const { return static_cast<int>(items_.size()); }
  TObject* Items(int index) const;
  // Appends (or, sorted, inserts in order); answers the position. Takes ownership when the
  // list owns its objects, also of an item that the duplicates rule turns away (it is freed).
  int Add(TObject* item);
  void Insert(int index, TObject* item);
  void Delete(int index);       // frees the item when the list owns it
  TObject* Extract(int index);  // removes without freeing
  int IndexOf(const TObject* item) const;
  int Remove(TObject* item);  // Delete by identity; answers the old index or -1
  void ClearItems();
  void Sort();
  void Reverse();

  // Order of a sorted list; the base compares class names, then the items' names when they
  // offer IXNamed.
  virtual int Compare(const TObject* a, const TObject* b) const;

  void DoClear() override { ClearItems(); }
  bool IsEmpty() const override { return items_.empty(); }
  bool AssignFrom(TObject* Source) override;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  // Binary search: true and the position when an equal item exists, else the insertion point.
  bool Find(const TObject* item, int& index) const;
  bool ownsObjects_;
  std::vector<TObject*> items_;
  TXOwn<TXLgObject> lg_;
};

template <class T>
class TXObjectListOf : public TXObjectList {
 public:
  using TXObjectList::TXObjectList;
  T* Items(int index) const { return static_cast<T*>(TXObjectList::Items(index)); }
};

class TXCollection : public TCollection {
  X_CLASS(TXCollection, TCollection)
 public:
  using TCollection::TCollection;
};

class TXPersistentCollection : public TXCollection {
  X_CLASS(TXPersistentCollection, TXCollection)
 public:
  using TXCollection::TXCollection;
};

class TXFilerablePersistent : public TXLocalizedPersistent, public virtual IXFilerable {
  X_CLASS(TXFilerablePersistent, TXLocalizedPersistent)
 public:
  int32_t FilerIndex = -1;
  std::string FilerFilter;
  void SetFilerIndex(int32_t Index) override { FilerIndex = Index; }
  std::string GetFilerKey() const override { return FilerFilter; }
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;
};

class TXFilerableItem : public TXLocalizedCollectionItem, public virtual IXFilerable {
  X_CLASS(TXFilerableItem, TXLocalizedCollectionItem)
 public:
  int32_t FilerIndex = -1;
  std::string FilerFilter;
  void SetFilerIndex(int32_t Index) override { FilerIndex = Index; }
  std::string GetFilerKey() const override { return FilerFilter; }
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;
};

class TXDataIndexItem : public TXFilerableItem {
  X_CLASS(TXDataIndexItem, TXFilerableItem)
 public:
  std::string Name;
  bool Present = false;       // in memory: this item's data is to be transferred
  TObject* Target = nullptr;  // in memory, not owned: a stream, a TXStringItem or an object
  std::string GetDisplayName() const override { return Name; }
  void SetDisplayName(const std::string& name) override { Name = name; }
  // The published Idx and XFilter are the filer fields.
  int32_t GetIdx() const { return FilerIndex; }
  void SetIdx(int32_t v) { FilerIndex = v; }
  std::string GetXFilter() const { return FilerFilter; }
  void SetXFilter(std::string v) { FilerFilter = std::move(v); }
  bool AssignFrom(TObject* Source) override;
};

class TXDataIndexCollection : public TXLocalizedCollection<TXDataIndexItem> {
  X_CLASS(TXDataIndexCollection, TCollection)
 public:
  int32_t FirstIdx = 0;
};

class TXDataIndex : public TXFilerablePersistent {
  X_CLASS(TXDataIndex, TXFilerablePersistent)
 public:
  void Init() override;
  bool Enabled = true;  // in memory: write the index
  TXOwn<TXDataIndexCollection> DataIndex;
  void SetLgID(uint32_t value) override;
  void DoClear() override;
  TXDataIndexItem* AddItem(const std::string& Name, const std::string& XFilter, uint32_t LgID);
  int32_t IdxOf(const std::string& Name) const;  // 0 when absent
  TXDataIndexItem* Find(const std::string& Name) const;
};

class TXStringItem : public TXLocalizedCollectionItem {
  X_CLASS(TXStringItem, TXLocalizedCollectionItem)
 public:
  std::string Name;
  std::string s;
  std::string GetDisplayName() const override { return Name; }
  void SetDisplayName(const std::string& name) override { Name = name; }
  bool AssignFrom(TObject* Source) override;
};

class TXStringCollection : public TXLocalizedCollection<TXStringItem> {
  X_CLASS(TXStringCollection, TCollection)
};
