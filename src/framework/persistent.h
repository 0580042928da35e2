//===- framework/persistent.h - Persistent objects, collections, string lists -*- C++ -*-===//
//
// TPersistent        assignable objects: Assign asks the source to AssignTo this one; the
//                    defined-properties hook (DefineProperties) lets a class stream data that
//                    is not a published property (binary blocks such as "Data").
// TXPersistent       the base of every stored object. Construction runs Init, then Clear.
//                    Flags: 1 while constructing, 2 while destroying, 4 while an assignment
//                    runs, 8 while a descendant's own assignment runs (Assign then leaves 4 unset
//                    and TXNamedPersistent copies nothing).
//                    Assign(Source): AssignFrom(Source); when it answers false and Source exists,
//                    Source assigns itself (AssignTo: AssignToObject, else EConvertError).
// TXManagedPersistent  reference counting as TXManagedObject (mode 0 by default).
// TXNamedPersistent    published Name.   TXLocalizedPersistent  published LgID.
// TCollection / TCollectionItem  an owning, ordered collection of items of one item class.
// TXLocalizedCollectionItem / TXLocalizedCollection<T>  the same with a language id.
// TStrings / TStringList  lists of text lines with name=value access; Text joins with CR LF.
//
// Threads: none of these lock themselves; Lock/Unlock give the caller the object's monitor.
// Failure: index errors throw EArgumentOutOfRange; impossible assignments throw EConvertError.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/objects.h"

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The target of the defined-properties hook: a filer that reads or writes binary blocks by name.
class TXDefiner {
 public:
  using ReadProc = std::function<void(const std::string& bytes)>;
  using WriteProc = std::function<std::string()>;
  virtual ~TXDefiner() = default;
  // hasData false: the writer leaves the block out.
  virtual void DefineBinaryProperty(std::string_view name, ReadProc read, WriteProc write,
                                    bool hasData) = 0;
};

class TPersistent : public TObject {
  X_CLASS(TPersistent, TObject)
 public:
  virtual void Assign(TPersistent* Source);
  virtual void AssignTo(TPersistent* Dest);
  virtual void DefineProperties(TXDefiner& Filer) {}
};

// Copies the properties that Cls declares itself (not its inherited ones) from Source to Target,
// both of class Cls or a descendant: simple kinds and interfaces through their accessors, string
// lists and owned objects by Assign. A property without a setter is left alone.
void AssignOwnProperties(const TXClass& Cls, TObject* Target, TObject* Source);

// Sets every property that Cls declares itself to its declared default, or else to zero or
// empty; string lists and owned objects are cleared (TXPersistent::Clear).
void ResetOwnProperties(const TXClass& Cls, TObject* Target);

class TXPersistent : public TPersistent {
  X_CLASS(TXPersistent, TPersistent)
 public:
  enum : uint8_t { pfConstructing = 1, pfDestroying = 2, pfAssigning = 4, pfOwnAssign = 8 };
  uint8_t Flags = pfConstructing;

  void Construct() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  void Assign(TPersistent* Source) override;
  void AssignTo(TPersistent* Dest) override;

  virtual void Init() {}
  virtual bool AssignFrom(TObject* Source) { return false; }
  virtual bool AssignToObject(TObject* Target) { return false; }
  void Clear() { DoClear(); }
  virtual void DoClear() {}
  virtual bool IsEmpty() const { return true; }
  virtual void Changed() {}
  virtual void Loaded() {}
  virtual bool Lock() {
    monitor_.Enter();
    return true;
  }
  virtual void Unlock() { monitor_.Leave(); }

 private:
  TXMonitor monitor_;
};

class TXManagedPersistent : public TXPersistent, public virtual IInterface {
  X_CLASS(TXManagedPersistent, TXPersistent)
 public:
  explicit TXManagedPersistent(uint8_t refCountMode = 0) : counter_(refCountMode) {}
  int32_t AddRef() override { return counter_.Increment(); }
  int32_t Release() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  uint8_t ObjectState() const { return counter_.ObjectState; }
  int32_t RefCount() const { return counter_.RefCount(); }

 private:
  TXRefCounter counter_;
};

// Objects that offer a name.
class IXNamed : public virtual IInterface {
 public:
  virtual std::string GetName() const = 0;
};

class TXNamedPersistent : public TXManagedPersistent, public virtual IXNamed {
  X_CLASS(TXNamedPersistent, TXManagedPersistent)
 public:
  using TXManagedPersistent::TXManagedPersistent;
  std::string Name;
  std::string GetName() const override { return Name; }
  bool AssignFrom(TObject* Source) override;
};

class TXLocalizedPersistent : public TXNamedPersistent {
  X_CLASS(TXLocalizedPersistent, TXNamedPersistent)
 public:
  using TXNamedPersistent::TXNamedPersistent;
  uint32_t GetLgID() const { return lgID_; }
  virtual void SetLgID(uint32_t value) { lgID_ = value; }
  bool AssignFrom(TObject* Source) override;

 private:
  uint32_t lgID_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Collections.

class TCollection;

class TCollectionItem : public TXPersistent {
  X_CLASS(TCollectionItem, TXPersistent)
 public:
  TCollection* Collection() const { return collection_; }
  int Index() const;
  // The name an item shows (and is stored under in object documents); the class name unless a
  // descendant keeps a name of its own.
  virtual std::string GetDisplayName() const { return std::string(ClassName()); }
  virtual void SetDisplayName(const std::string& name) {}

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
};

class TCollection : public TXPersistent {
  X_CLASS(TCollection, TXPersistent)
 public:
  explicit TCollection(const TXClass& itemClass = TCollectionItem::StaticClass())
      : itemClass_(&itemClass) {}
  const TXClass& ItemClass() const { return *itemClass_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int index) const;
  TCollectionItem* Add();  // a new item of the item class, appended
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void ClearItems() { items_.clear(); }
  int IndexOf(const TCollectionItem* item) const;
  void DoClear() override { ClearItems(); }
  bool IsEmpty() const override { return items_.empty(); }
  // From another collection: emptied, then one new item per source item, each assigned.
  bool AssignFrom(TObject* Source) override;

 private:
  const TXClass* itemClass_;
  std::vector<TXOwn<TCollectionItem>> items_;
};

class TXLocalizedCollectionItem : public TCollectionItem, public virtual IInterface {
  X_CLASS(TXLocalizedCollectionItem, TCollectionItem)
 public:
  int32_t AddRef() override { return -1; }  // owned by its collection
  int32_t Release() override { return -1; }
  uint32_t GetLgID() const { return lgID_; }
  virtual void SetLgID(uint32_t value) { lgID_ = value; }
  bool AssignFrom(TObject* Source) override;

 private:
  uint32_t lgID_ = 0;
};

template <class T>
class TXLocalizedCollection : public TCollection {
 public:
  TXLocalizedCollection() : TCollection(T::StaticClass()) {}
  T* Items(int index) const { return static_cast<T*>(TCollection::Items(index)); }
  T* Add() { return static_cast<T*>(TCollection::Add()); }
  uint32_t LgID = 0;
  bool AssignFrom(TObject* Source) override {
    if (auto* s = dynamic_cast<TXLocalizedCollection*>(Source)) LgID = s->LgID;
    return TCollection::AssignFrom(Source);
  }
};

// ---------------------------------------------------------------------------------------------
// String lists.

class TStrings : public TXPersistent {
  X_CLASS(TStrings, TXPersistent)
 public:
  std::function<void(TObject* Sender)> OnChange;

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const;
  void Put(int index, const std::string& line);
  int Add(const std::string& line);
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void ClearLines();
  int IndexOf(std::string_view line) const;  // case-insensitive, or -1

  // name=value lines.
  std::string Names(int index) const;
  std::string ValueFromIndex(int index) const;
  int IndexOfName(std::string_view name) const;  // case-insensitive, or -1
  std::string Values(std::string_view name) const;
  void SetValue(std::string_view name, const std::string& value);  // empty value removes

  // All lines joined by CR LF (each line followed by one); setting splits on CR LF, LF or CR.
  std::string Text() const;
  void SetText(std::string_view text);

  void BeginUpdate() { ++updates_; }
  void EndUpdate();

  const std::vector<std::string>& Lines() const { return lines_; }
  void DoClear() override { ClearLines(); }
  bool IsEmpty() const override { return lines_.empty(); }
  bool AssignFrom(TObject* Source) override;

 protected:
  void Changed() override;
  std::vector<std::string> lines_;

 private:
  int updates_ = 0;
};

class TStringList : public TStrings {
  X_CLASS(TStringList, TStrings)
 public:
  // Sorts the lines without regard to case (stable).
  void Sort();
};
