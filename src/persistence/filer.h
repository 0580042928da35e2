//===- persistence/filer.h - Filers and filer groups -*- C++ -*-===//
//
// A filer moves one object, with its list of items and their attached data, into or out of a
// container, through filer groups. Each group names one group of the container:
//
//   header 0:  entry 0 (-3) the object as a wrapped XML object document
//              entry 1 (-6) its data index (when enabled): which further entries carry what
//              entries 2.. its data: streams (-2), texts (-1), objects (-3), others by the group
//   header i:  one item: entry 0 (-1) its key text, entry 1 (-4 collection item, -5 component,
//              -3 other) its document, entry 2 (-6) its index, then its data
//
// Load modes: 0 empties every group's object and item list first, 1 appends, 2 the filer's
// alternate reader; any other mode fails with 44. Options: LoadOptions {1 object, 2 object data,
// 4 item data}, SaveOptions {1 object, 2 object data and index, 3 object data-storable switch,
// 4 item data and index, 5 item data-storable switch}.
//
// One-call entry points: LoadObject, LoadObjectFromFile (31 for a missing file with its name;
// 4 with the system error and message for a file that cannot be opened), SaveObjectToFile (4
// for a file that cannot be created). A failure that recorded nothing more specific records 44
// (loading) or 45 (saving); with Raise the error is also raised.
//
// An item whose loading fails is removed again; a code -1 (left out by Filter) carries on with
// the next header, any other fails the group with 44. A strict filer refuses a container
// without end marker (47).
//
// Threads: a filer, its groups and its container are used by one thread at a time.
// Ownership: a filer owns its groups; the objects they fill belong to the caller.
//===----------------------------------------------------------------------===//
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "persistence/container.h"
#include "persistence/objectlist.h"
#include "persistence/streams.h"

class TXFiler;
class TXRStream;

// A set of the small option numbers (bit n = number n).
using TXFilerOptions = uint32_t;
constexpr TXFilerOptions FilerOptions(std::initializer_list<int> numbers) {
  TXFilerOptions bits = 0;
  for (int n : numbers) bits |= TXFilerOptions{1} << n;
  return bits;
}
constexpr bool HasOption(TXFilerOptions set, int number) {
  return (set >> number) & 1u;
}

// Entry tags.
namespace xtag {
inline constexpr int32_t Text = -1;
inline constexpr int32_t Stream = -2;
inline constexpr int32_t Object = -3;
inline constexpr int32_t Item = -4;
inline constexpr int32_t Component = -5;
inline constexpr int32_t Index = -6;
}  // namespace xtag

class TXFilerGroup : public TXPersistent {
  X_CLASS(TXFilerGroup, TXPersistent)
 public:
  ~TXFilerGroup() override;
  std::string Name;
  TObject* Obj = nullptr;    // not owned
  TObject* Items = nullptr;  // TCollection, TXObjectList or TComponent (its components); or null
  TXFiler* Filer = nullptr;
  std::vector<std::string> Filter;  // keys of the items to load; empty: all
  TXFilerOptions LoadOptions = FilerOptions({1, 2, 3, 4});
  TXFilerOptions SaveOptions = FilerOptions({1, 3, 5});
  int32_t LoadedItems = 0;
  int32_t SavedItems = 0;

  // Hooks, neutral here.
  virtual void ReadFilter(std::string& Document) {}
  virtual void WriteFilter(std::string& Document) {}
  virtual void BeforeLoad() {}
  virtual void AfterLoad() {}
  virtual void AfterLoadObject() {}
  virtual void BeforeSave() {}
  virtual void AfterSave() {}
  virtual void BeforeLoadItem(TObject* Item) {}
  virtual void AfterLoadItem(TObject* Item) {}
  virtual void BeforeSaveItem(TObject* Item) {}
  virtual void AfterSaveItem(TObject* Item) {}
  virtual bool AcceptItem(TObject* Item) { return true; }

  // Empties Obj (its Clear) and the item list.
  virtual void ClearContent();
};

class TXRStreamFilerGroup : public TXFilerGroup {
  X_CLASS(TXRStreamFilerGroup, TXFilerGroup)
 public:
  TXRStreamFilerGroup();
  void Init() override;

  TXOwn<TXDataIndex> DataIndex;
  int32_t HeaderKind = 3;
  int32_t ItemHeaderKind = 4;
  int32_t FixedEntries = 2;
  int32_t ItemFixedEntries = 3;
  int32_t EntryCount = 0;

  // Index hooks: bind targets after an index was read; add items (with targets) when saving.
  virtual void IndexLoaded() {}
  virtual void IndexSaving() {}
  virtual bool WriteOtherData(TXRStream& Container, TXDataIndexItem* Item) { return false; }
  virtual void ItemIndexLoaded(TObject* Item) {}
  virtual void ItemIndexSaving(TObject* Item) {}
  virtual bool WriteOtherItemData(TXRStream& Container, TObject* Item, TXDataIndexItem* DataItem) {
    return false;
  }

  // Working operations; each answers success and records its code.
  virtual bool LoadIndexedData(TXRStream& Container, TXRHeaderObject* Header, int IndexEntry);
  virtual bool LoadObject(TXRStream& Container);
  virtual bool SaveIndexedData(TXRStream& Container, bool ItemData, TObject* Item);
  virtual bool SaveObject(TXRStream& Container);
  virtual bool LoadItemData(TXRStream& Container, TXRHeaderObject* Header, TObject* Item);
  virtual bool SaveItemData(TXRStream& Container, TObject* Item);

  // The whole group.
  virtual bool Load(TXRStream& Container);
  virtual bool Save(TXRStream& Container);

 protected:
  // Prepares DataIndex for a header about to be written; answers the header's entry count.
  int32_t PrepareIndex(bool Enabled, int32_t Fixed, TObject* Item);
  bool LoadItem(TXRStream& Container, TXRHeaderObject* Header, int HeaderIndex);
  bool SaveItem(TXRStream& Container, TObject* Item, int HeaderIndex);
};

// Items that are TXStreamItem carry their stream as the index item "Data".
class TXRStreamItemsFilerGroup : public TXRStreamFilerGroup {
  X_CLASS(TXRStreamItemsFilerGroup, TXRStreamFilerGroup)
 public:
  TXRStreamItemsFilerGroup();
  void ItemIndexLoaded(TObject* Item) override;
  void ItemIndexSaving(TObject* Item) override;
  void AfterSaveItem(TObject* Item) override;
};

class TXFiler : public TXPersistent {
  X_CLASS(TXFiler, TXPersistent)
 public:
  ~TXFiler() override;

  std::vector<TXOwn<TXFilerGroup>> Groups;
  TObject* Obj = nullptr;
  int32_t Part = 0;
  std::bitset<256> Options;  // a 32-byte set; every caller passes the empty set
  int32_t Mode = 0;          // 0 replace, 1 merge, 2 the alternate reader
  IXWorker* Worker = nullptr;

  TXFilerGroup* AddGroup(TXOwn<TXFilerGroup> Group);

  virtual void BeforeLoad() {}
  virtual void AfterLoad() {}
  virtual void BeforeSave() {}
  virtual void AfterSave() {}
  // Stores the arguments and empties Groups; concrete filers then create their groups.
  virtual void Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options);

  virtual bool LoadFromText(const std::string& Text);  // the text's bytes
  virtual bool LoadFromBytes(const std::string& Bytes);
  virtual bool LoadFromStream(TStream* Source);  // 44 here
  virtual bool LoadFromTextAlt(const std::string& Text);
  virtual bool LoadFromBytesAlt(const std::string& Bytes);
  virtual bool LoadFromStreamAlt(TStream* Source);  // 44 here
  // By Mode (0 empties the groups' content first).
  bool LoadByMode(TStream* Source);
  bool LoadTextByMode(const std::string& Text);
  bool LoadBytesByMode(const std::string& Bytes);

  virtual bool SaveToText(std::string& Text);
  virtual bool SaveToBytes(std::string& Bytes);
  virtual bool SaveToStream(TStream* Target);                  // 45 here
  virtual bool SaveToFile(const std::string& FileName);        // 45 here
  virtual bool SaveToFileAppend(const std::string& FileName);  // 45 here
};

class TXRStreamFiler : public TXFiler {
  X_CLASS(TXRStreamFiler, TXFiler)
 public:
  const TXClass* StreamClass;  // the container class (TXQStream)
  TXRIdentity Identity;
  int64_t StartOffset = 0;
  bool Strict = false;  // a container without end marker is an error

  TXRStreamFiler();
  // Whether a container read has the filer's identity; a filer without an identity of its own
  // accepts every container.
  virtual bool CheckIdentity(TXRStream& Container);
  void WriteIdentity(TXRStream& Container);

  bool LoadFromStream(TStream* Source) override;
  bool SaveToStream(TStream* Target) override;
  // An existing file is opened (scanned) and appended to; a missing one created.
  bool SaveToFile(const std::string& FileName) override;
  // The same, opening an existing file for appending without scanning.
  bool SaveToFileAppend(const std::string& FileName) override;

 protected:
  TXOwn<TXRStream> NewContainer();
  bool LoadGroups(TXRStream& Container);
  bool SaveGroups(TXRStream& Container);
};

// One-call entry points.
bool LoadObject(TStream* Source, const TXClass& FilerClass, TObject* Obj, bool Raise = false,
                IXWorker* Progress = nullptr, const std::bitset<256>& Options = {},
                int32_t Part = 0);
// The same with a filer the caller made (and set up) beforehand.
bool LoadObjectWith(TStream* Source, TXFiler* Filer, TObject* Obj, const std::bitset<256>& Options = {},
                    int32_t Part = 0);
bool LoadObjectFromFile(const std::string& FileName, const TXClass& FilerClass, TObject* Obj,
                        bool Raise = false, IXWorker* Progress = nullptr,
                        const std::bitset<256>& Options = {}, int32_t Part = 0);
bool SaveObjectToFile(const std::string& FileName, const TXClass& FilerClass, TObject* Obj,
                      bool Raise = false, IXWorker* Progress = nullptr,
                      const std::bitset<256>& Options = {}, int32_t Part = 0);
// Saves into a stream (the counterpart of LoadObject).
bool SaveObject(TStream* Target, const TXClass& FilerClass, TObject* Obj, bool Raise = false,
                IXWorker* Progress = nullptr, const std::bitset<256>& Options = {},
                int32_t Part = 0);
