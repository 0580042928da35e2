/*
 * Moves objects and their item lists into and out of checksummed containers. A filer holds filer
 * groups, and each maps to one container group: its first header carries the group's own object (a
 * document plus an optional data index and the indexed entries), and each later header carries one
 * item (a key, a document, an optional index and the indexed entries). Loading opens the
 * container, then each group finds its container group by Name and walks its headers in order.
 * Saving sets the identity, opens or creates the container and appends headers through
 * BeginHeader, WriteEntry and EndHeader. The one-call functions at the end create and prepare a
 * filer and map every failure onto the error channel, raising only when asked.
 */
#include "persistence/filer.h"

#include <algorithm>

#include "framework/component.h"
#include "persistence/streamobject.h"
#include "persistence/xmldoc.h"
#include "platform/folders.h"

X_CLASS_IMPL(TXFilerGroup);
X_CLASS_IMPL(TXRStreamFilerGroup);
X_CLASS_IMPL(TXRStreamItemsFilerGroup);
X_CLASS_IMPL(TXFiler);
X_CLASS_IMPL(TXRStreamFiler);

namespace {

// Runs body under the error-channel idiom: exceptions become false, and a failure that
// recorded nothing specific gets the generic code.
template <class Body>
bool Guarded(int32_t genericCode, Body body) {
  bool ok = false;
  try {
    ok = body();
  } catch (const EXError&) {
    // An EXError has already recorded its code on the channel, so nothing is added here.
    ok = false;
  } catch (const std::exception& e) {
    // Any other exception keeps a code already recorded; otherwise its message becomes the text of
    // the generic code.
    SetErrorIfNone(genericCode, 0, e.what());
    ok = false;
  }
  ReportErrorIfNone(ok, genericCode);
  return ok;
}

// Unpacks the whole entry into memory and answers it as bytes; out is left unchanged when the read
// fails.
bool ReadBytes(TXRStream& c, TXRHeaderObject* h, int entry, std::string& out, IXWorker* w) {
  auto buffer = New<TMemoryStream>();
  if (!c.ReadEntry(h, entry, buffer.get(), w)) return false;
  out = buffer->ToString();
  return true;
}

// The data a target receives or supplies.
enum class TargetKind { Stream, Text, Object, Other };
// The tests run in this order, so a target that is both a stream and a persistent object counts as
// a stream. Other targets are skipped on load and handed to WriteOtherData or WriteOtherItemData
// on save.
TargetKind KindOf(TObject* target) {
  if (dynamic_cast<TStream*>(target)) return TargetKind::Stream;
  if (dynamic_cast<TXStringItem*>(target)) return TargetKind::Text;
  if (dynamic_cast<TPersistent*>(target)) return TargetKind::Object;
  return TargetKind::Other;
}

// The bytes as a memory stream at position 0.
TXOwn<TMemoryStream> StreamOf(const std::string& bytes) {
  auto s = New<TMemoryStream>();
  s->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

// Chooses the Id of an item's document entry; a collection item is tested before a component, and
// anything else is tagged as a plain object.
int32_t DocumentTag(TObject* item) {
  if (dynamic_cast<TCollectionItem*>(item)) return xtag::Item;
  if (dynamic_cast<TComponent*>(item)) return xtag::Component;
  return xtag::Object;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Groups.

TXFilerGroup::~TXFilerGroup() = default;

// Empties what a load will fill: the group's object through Clear, and its item container
// according to its kind. Components are freed from the last index down for as long as the owner
// still reports any.
void TXFilerGroup::ClearContent() {
  if (auto* p = dynamic_cast<TXPersistent*>(Obj)) p->Clear();
  if (auto* c = dynamic_cast<TCollection*>(Items)) c->ClearItems();
  if (auto* l = dynamic_cast<TXObjectList*>(Items)) l->ClearItems();
  if (auto* owner = dynamic_cast<TComponent*>(Items))
    while (owner->ComponentCount() > 0) FreeObject(owner->Components(owner->ComponentCount() - 1));
}

// By default a save writes the object header (option 1), its data index (2) and an index for each
// item (4).
TXRStreamFilerGroup::TXRStreamFilerGroup() {
  SaveOptions = FilerOptions({1, 2, 4});
}

void TXRStreamFilerGroup::Init() {
  inherited::Init();
  // Each group keeps one data index, which is cleared and refilled for every header it reads or
  // writes.
  DataIndex = New<TXDataIndex>();
}

// Fills DataIndex from entry indexEntry of h. A header without that entry, or whose entry Id is
// not the index tag (either sign, stored or compressed), leaves the index empty and still
// succeeds. Only a failed read, or a document that does not load, fails.
bool TXRStreamFilerGroup::LoadIndexedData(TXRStream& c, TXRHeaderObject* h, int indexEntry) {
  IXWorker* w = Filer ? Filer->Worker : nullptr;
  DataIndex->Clear();
  if (indexEntry >= h->EntryCount()) return true;
  int32_t tag = h->Entries[static_cast<size_t>(indexEntry)].Id;
  if (tag != xtag::Index && tag != -xtag::Index) return true;  // not an index
  std::string doc;
  if (!ReadBytes(c, h, indexEntry, doc, w)) return false;
  if (!LoadWrappedInto(DataIndex.get(), doc)) {
    SetErrorIfNone(XErr::Read, 0, "data index of " + Name);
    return false;
  }
  return true;
}

namespace {
// Reads every present index item with an Idx above 0 into its target.
bool ReadIndexedEntries(TXRStream& c, TXRHeaderObject* h, TXDataIndex& index, IXWorker* w) {
  for (int i = 0; i < index.DataIndex->Count(); ++i) {
    TXDataIndexItem* item = index.DataIndex->Items(i);
    // Skipped: items not present in this header, items with an Idx of 0 or less (no entry of their
    // own), and items without a target. GetIdx is the entry index within h.
    if (!item->Present || item->GetIdx() <= 0 || !item->Target) continue;
    switch (KindOf(item->Target)) {
      case TargetKind::Stream:
        if (!c.ReadEntry(h, item->GetIdx(), static_cast<TStream*>(item->Target), w)) return false;
        break;
      case TargetKind::Text: {
        std::string text;
        if (!ReadBytes(c, h, item->GetIdx(), text, w)) return false;
        static_cast<TXStringItem*>(item->Target)->s = text;
        break;
      }
      case TargetKind::Object: {
        std::string doc;
        if (!ReadBytes(c, h, item->GetIdx(), doc, w)) return false;
        // The document is loaded into a fresh object of the target's class and only then assigned,
        // so a failed load leaves the target as it was; fresh is freed when this case ends.
        TXOwn<TObject> fresh(item->Target->ClassType().Create());
        if (!fresh || !LoadWrappedInto(fresh.get(), doc)) {
          SetErrorIfNone(XErr::Read, 0, item->Name);
          return false;
        }
        static_cast<TPersistent*>(item->Target)->Assign(static_cast<TPersistent*>(fresh.get()));
        break;
      }
      case TargetKind::Other:
        break;
    }
  }
  return true;
}
}  // namespace

// Reads the group's own object from its first header, where entry 0 is the document; it passes
// through ReadFilter and is loaded into Obj unless Obj is null. With load option 2, the data index
// comes from entry 1, and IndexLoaded runs when the index has items or the header has more than
// one entry. The indexed entries are then read into their targets. A missing group, or one without
// headers, is a read error.
bool TXRStreamFilerGroup::LoadObject(TXRStream& c) {
  IXWorker* w = Filer ? Filer->Worker : nullptr;
  TXRGroupObject* group = c.FindGroup(Name);
  if (!group || group->Headers.Count() == 0) {
    SetErrorIfNone(XErr::Read, 0, "group " + Name);
    return false;
  }
  TXRHeaderObject* h = group->Headers.Items(0);
  std::string doc;
  if (!ReadBytes(c, h, 0, doc, w)) return false;
  ReadFilter(doc);
  if (Obj && !LoadWrappedInto(Obj, doc)) {
    SetErrorIfNone(XErr::Read, 0, "object of " + Name);
    return false;
  }
  AfterLoadObject();
  if (!HasOption(LoadOptions, 2)) return true;
  if (!LoadIndexedData(c, h, 1)) return false;
  if (DataIndex->DataIndex->Count() > 0 || h->EntryCount() > 1) IndexLoaded();
  return ReadIndexedEntries(c, h, *DataIndex, w);
}

// An item's index sits in entry 2, after the key and the document. ItemIndexLoaded lets the group
// point index items at the item's own targets before they are read.
bool TXRStreamFilerGroup::LoadItemData(TXRStream& c, TXRHeaderObject* h, TObject* item) {
  if (!LoadIndexedData(c, h, 2)) return false;
  ItemIndexLoaded(item);
  return ReadIndexedEntries(c, h, *DataIndex, Filer ? Filer->Worker : nullptr);
}

// Loads one item from header h: entry 0 is the key and entry 1 the document. headerIndex is the
// header's position in the group and becomes the item's filer index.
bool TXRStreamFilerGroup::LoadItem(TXRStream& c, TXRHeaderObject* h, int headerIndex) {
  IXWorker* w = Filer ? Filer->Worker : nullptr;
  if (!Filter.empty()) {
    std::string key;
    if (!ReadBytes(c, h, 0, key, w)) return false;
    // A key that is not in Filter records NoData, which Load treats as a skip rather than a
    // failure.
    if (std::find(Filter.begin(), Filter.end(), key) == Filter.end()) {
      SetError(XErr::NoData, 0, key);  // left out by request
      return false;
    }
  }
  std::string doc;
  if (!ReadBytes(c, h, 1, doc, w)) return false;
  ReadFilter(doc);

  // A new item: by the collection's item class, or of the document's class.
  TObject* item = nullptr;
  auto* collection = dynamic_cast<TCollection*>(Items);
  TXObjectComponent wrapper;
  // For a collection, the collection makes the item and the document is loaded into it; on failure
  // the item just added, which is the last one, is deleted. Otherwise the wrapper builds the
  // object of the document's class, and ExtractObj hands it over.
  if (collection) {
    item = collection->Add();
    if (!LoadWrappedInto(item, doc)) {
      collection->Delete(collection->Count() - 1);
      SetErrorIfNone(XErr::Read, 0, "item of " + Name);
      return false;
    }
  } else {
    if (!LoadWrapped(wrapper, doc) || !wrapper.GetObj()) {
      SetErrorIfNone(XErr::Read, 0, "item of " + Name);
      return false;
    }
    item = wrapper.ExtractObj();
  }
  BeforeLoadItem(item);
  // Undoes the item's insertion and frees it. It is used when the item's data fails to load or
  // when AcceptItem refuses the item.
  auto removeItem = [&] {
    if (collection) {
      collection->Delete(collection->IndexOf(static_cast<TCollectionItem*>(item)));
    } else if (auto* list = dynamic_cast<TXObjectList*>(Items)) {
      int at = list->IndexOf(item);
      if (at >= 0) list->Extract(at);
      FreeObject(item);
    } else {
      FreeObject(item);
    }
  };
  // Collection items are already in place. Other items are added to a list, or inserted into a
  // component owner, which accepts only components.
  if (!collection) {
    if (auto* list = dynamic_cast<TXObjectList*>(Items)) {
      list->Add(item);
    } else if (auto* owner = dynamic_cast<TComponent*>(Items)) {
      if (auto* component = dynamic_cast<TComponent*>(item))
        owner->InsertComponent(component);
      else {
        FreeObject(item);
        SetErrorIfNone(XErr::Read, 0, "item of " + Name + " is not a component");
        return false;
      }
    }
  }
  if (auto* f = dynamic_cast<IXFilerable*>(item)) f->SetFilerIndex(headerIndex);
  if (HasOption(LoadOptions, 4) && !LoadItemData(c, h, item)) {
    removeItem();
    return false;
  }
  // A refused item is dropped but the load goes on; only accepted items count in LoadedItems and
  // reach AfterLoadItem.
  if (!AcceptItem(item)) {
    removeItem();
    return true;
  }
  ++LoadedItems;
  AfterLoadItem(item);
  return true;
}

bool TXRStreamFilerGroup::Load(TXRStream& c) {
  BeforeLoad();
  TXRGroupObject* group = c.FindGroup(Name);
  if (!group) {
    SetErrorIfNone(XErr::Read, 0, "group " + Name);
    return false;
  }
  bool objectRead = false;
  if (HasOption(LoadOptions, 1)) {
    if (!LoadObject(c)) {
      SetErrorIfNone(XErr::Read);
      return false;
    }
    objectRead = true;
  }
  if (Items) {
    // Item headers start at 1 when header 0 holds the object, that is, when it was just read or
    // when the save options write it. For example, a group of 4 headers saved with option 1 yields
    // items from headers 1, 2 and 3.
    int first = (objectRead || HasOption(SaveOptions, 1)) ? 1 : 0;
    for (int i = first; i < group->Headers.Count(); ++i) {
      // Each item starts with a clear channel, so a skip's NoData does not mask a later failure.
      // Any other failure is recorded again as a read error with the item's text, and it stops the
      // load.
      ClearError();
      if (LoadItem(c, group->Headers.Items(i), i)) continue;
      if (GetErrorCode() == XErr::NoData) continue;
      SetError(XErr::Read, 0, GetErrorText());
      return false;
    }
    // Clears a NoData left by a skipped last item, so a successful load ends with no error
    // recorded.
    ClearError();
  }
  AfterLoad();
  return true;
}

// Resets the data index and, when it is enabled, lets the group fill it, for the item or for the
// group's object. Answers the entry count to give BeginHeader, because the header's table size is
// fixed there. For example, fixed 2 with three index items gives 5, and with the index off it
// gives 1.
int32_t TXRStreamFilerGroup::PrepareIndex(bool enabled, int32_t fixed, TObject* item) {
  DataIndex->Clear();
  DataIndex->Enabled = enabled;
  DataIndex->DataIndex->FirstIdx = fixed;
  if (enabled) {
    if (item)
      ItemIndexSaving(item);
    else
      IndexSaving();
  }
  // The header holds exactly the entries written: without an index, the fixed ones before it.
  EntryCount = enabled ? DataIndex->DataIndex->Count() + fixed : fixed - 1;
  return EntryCount;
}

// Writes one entry per index item, in index order. Stream targets are rewound first because
// WriteEntry takes the bytes from the position to the end. Objects are written as their wrapped
// document.
bool TXRStreamFilerGroup::SaveIndexedData(TXRStream& c, bool itemData, TObject* item) {
  IXWorker* w = Filer ? Filer->Worker : nullptr;
  for (int i = 0; i < DataIndex->DataIndex->Count(); ++i) {
    TXDataIndexItem* d = DataIndex->DataIndex->Items(i);
    bool ok = true;
    switch (KindOf(d->Target)) {
      case TargetKind::Stream: {
        auto* s = static_cast<TStream*>(d->Target);
        s->SetPosition(0);
        ok = c.WriteEntry(xtag::Stream, s, w);
        break;
      }
      case TargetKind::Text:
        ok =
            c.WriteEntry(xtag::Text, std::string_view(static_cast<TXStringItem*>(d->Target)->s), w);
        break;
      case TargetKind::Object:
        ok = c.WriteEntry(xtag::Object, std::string_view(SaveWrapped(d->Target)), w);
        break;
      case TargetKind::Other:
        ok = itemData ? WriteOtherItemData(c, item, d) : WriteOtherData(c, d);
        break;
    }
    if (!ok) return false;
  }
  return true;
}

bool TXRStreamFilerGroup::SaveItemData(TXRStream& c, TObject* item) {
  return SaveIndexedData(c, true, item);
}

// Writes the group's object header. Without Obj it still writes a header holding one empty entry,
// so the object header keeps its place before the item headers.
bool TXRStreamFilerGroup::SaveObject(TXRStream& c) {
  IXWorker* w = Filer ? Filer->Worker : nullptr;
  if (!Obj) {
    return c.BeginHeader(Name, HeaderKind, 1) && c.WriteEntry(0, std::string_view(), w) &&
           c.EndHeader();
  }
  bool enabled = HasOption(SaveOptions, 2);
  int32_t count = PrepareIndex(enabled, FixedEntries, nullptr);
  // Save option 3 tells a storable object whether its document carries its data.
  if (auto* s = dynamic_cast<IXDataStorable*>(Obj)) s->SetStoreData(HasOption(SaveOptions, 3));
  std::string doc = SaveWrapped(Obj);
  WriteFilter(doc);
  // Entry order is the document, then the index (option 2), then the indexed entries; LoadObject
  // reads entries 0 and 1.
  if (!c.BeginHeader(Name, HeaderKind, static_cast<uint16_t>(count))) return false;
  if (!c.WriteEntry(xtag::Object, std::string_view(doc), w)) return false;
  if (enabled && !c.WriteEntry(xtag::Index, std::string_view(SaveWrapped(DataIndex.get())), w))
    return false;
  if (!SaveIndexedData(c, false, nullptr)) return false;
  return c.EndHeader();
}

// Writes one item header: the key (entry 0), the document tagged by DocumentTag (1), the index
// under save option 4 (2), then the item's indexed data. This order mirrors LoadItem. Save option
// 5 decides whether a storable item's document carries its own data. The filer index and
// SavedItems change only once EndHeader succeeds.
bool TXRStreamFilerGroup::SaveItem(TXRStream& c, TObject* item, int headerIndex) {
  IXWorker* w = Filer ? Filer->Worker : nullptr;
  BeforeSaveItem(item);
  bool enabled = HasOption(SaveOptions, 4);
  int32_t count = PrepareIndex(enabled, ItemFixedEntries, item);
  if (auto* s = dynamic_cast<IXDataStorable*>(item)) s->SetStoreData(HasOption(SaveOptions, 5));
  std::string doc = SaveWrapped(item);
  WriteFilter(doc);
  auto* filerable = dynamic_cast<IXFilerable*>(item);
  std::string key = filerable ? filerable->GetFilerKey() : std::string();
  if (!c.BeginHeader(Name, ItemHeaderKind, static_cast<uint16_t>(count))) return false;
  if (!c.WriteEntry(xtag::Text, std::string_view(key), w)) return false;
  if (!c.WriteEntry(DocumentTag(item), std::string_view(doc), w)) return false;
  if (enabled && !c.WriteEntry(xtag::Index, std::string_view(SaveWrapped(DataIndex.get())), w))
    return false;
  if (!SaveItemData(c, item)) return false;
  if (!c.EndHeader()) return false;
  if (filerable) filerable->SetFilerIndex(headerIndex);
  ++SavedItems;
  AfterSaveItem(item);
  return true;
}

// AddGroup succeeds without writing when the group exists, so saving into an open container adds
// headers to that group. header starts at the group's current header count, so each item's filer
// index equals its header's position. The items are collected first and then saved in container
// order.
bool TXRStreamFilerGroup::Save(TXRStream& c) {
  BeforeSave();
  if (!c.AddGroup(Name)) return false;
  TXRGroupObject* group = c.FindGroup(Name);
  int header = group ? group->Headers.Count() : 0;
  if (HasOption(SaveOptions, 1)) {
    if (!SaveObject(c)) return false;
    ++header;
  }
  std::vector<TObject*> items;
  if (auto* col = dynamic_cast<TCollection*>(Items)) {
    for (int i = 0; i < col->Count(); ++i) items.push_back(col->Items(i));
  } else if (auto* list = dynamic_cast<TXObjectList*>(Items)) {
    items.assign(list->begin(), list->end());
  } else if (auto* owner = dynamic_cast<TComponent*>(Items)) {
    for (int i = 0; i < owner->ComponentCount(); ++i) items.push_back(owner->Components(i));
  }
  for (TObject* item : items)
    if (!SaveItem(c, item, header++)) return false;
  AfterSave();
  return true;
}

// Stream items go to the group "Streams" with item header kind 2.
TXRStreamItemsFilerGroup::TXRStreamItemsFilerGroup() {
  Name = "Streams";
  ItemHeaderKind = 2;
}

// Empties the item's data stream, then points the index's Data item at it and marks it present, so
// ReadIndexedEntries unpacks the bytes straight into it. An index without Data leaves the stream
// empty.
void TXRStreamItemsFilerGroup::ItemIndexLoaded(TObject* item) {
  auto* streamItem = dynamic_cast<TXStreamItem*>(item);
  if (!streamItem) return;
  streamItem->Data->DataStream->SetSize(0);
  if (TXDataIndexItem* d = DataIndex->Find("Data")) {
    d->Present = true;
    d->Target = streamItem->Data->DataStream.get();
  }
}

// A Data index item targets the item's data stream, so SaveIndexedData writes it as a stream entry
// of its own.
void TXRStreamItemsFilerGroup::ItemIndexSaving(TObject* item) {
  auto* streamItem = dynamic_cast<TXStreamItem*>(item);
  if (!streamItem) return;
  DataIndex->AddItem("Data", "", 0)->Target = streamItem->Data->DataStream.get();
  // The bytes travel in their own entry: keep them out of the item's document.
  streamItem->Data->SetStorePayload(false);
}

// Turns back on the payload that ItemIndexSaving turned off.
void TXRStreamItemsFilerGroup::AfterSaveItem(TObject* item) {
  if (auto* streamItem = dynamic_cast<TXStreamItem*>(item)) streamItem->Data->SetStorePayload(true);
  inherited::AfterSaveItem(item);
}

// ---------------------------------------------------------------------------------------------
// Filers.

TXFiler::~TXFiler() = default;

// Takes ownership of the group and sets the back pointer through which the group reaches the
// filer's Worker.
TXFilerGroup* TXFiler::AddGroup(TXOwn<TXFilerGroup> group) {
  group->Filer = this;
  Groups.push_back(std::move(group));
  return Groups.back().get();
}

// Drops every group, so groups must be added after Prepare.
void TXFiler::Prepare(TObject* obj, int32_t part, const std::bitset<256>& options) {
  Obj = obj;
  Part = part;
  Options = options;
  Groups.clear();
}

bool TXFiler::LoadFromText(const std::string& Text) {
  return LoadFromBytes(Text);
}
bool TXFiler::LoadFromBytes(const std::string& Bytes) {
  TXOwn<TMemoryStream> s = StreamOf(Bytes);
  return LoadFromStream(s.get());
}
// The base filer cannot read: it records a read error unless one is already recorded. Concrete
// filers override the stream loaders.
bool TXFiler::LoadFromStream(TStream*) {
  SetErrorIfNone(XErr::Read);
  return false;
}
bool TXFiler::LoadFromTextAlt(const std::string& Text) {
  return LoadFromBytesAlt(Text);
}
bool TXFiler::LoadFromBytesAlt(const std::string& Bytes) {
  TXOwn<TMemoryStream> s = StreamOf(Bytes);
  return LoadFromStreamAlt(s.get());
}
bool TXFiler::LoadFromStreamAlt(TStream*) {
  SetErrorIfNone(XErr::Read);
  return false;
}

// Mode 0 empties each group's content before loading, mode 1 loads on top of it, and mode 2 uses
// the alternate loader. Any other mode fails with its number in the text.
bool TXFiler::LoadByMode(TStream* Source) {
  switch (Mode) {
    case 0:
      for (auto& g : Groups) g->ClearContent();
      return LoadFromStream(Source);
    case 1:
      return LoadFromStream(Source);
    case 2:
      return LoadFromStreamAlt(Source);
    default:
      SetErrorIfNone(XErr::Read, 0, "load mode " + std::to_string(Mode));
      return false;
  }
}

bool TXFiler::LoadTextByMode(const std::string& Text) {
  return LoadBytesByMode(Text);
}
bool TXFiler::LoadBytesByMode(const std::string& Bytes) {
  TXOwn<TMemoryStream> s = StreamOf(Bytes);
  return LoadByMode(s.get());
}

bool TXFiler::SaveToText(std::string& Text) {
  return SaveToBytes(Text);
}
bool TXFiler::SaveToBytes(std::string& Bytes) {
  auto s = New<TMemoryStream>();
  if (!SaveToStream(s.get())) return false;
  Bytes = s->ToString();
  return true;
}
// The base filer cannot write; it records a write error unless one is already recorded.
bool TXFiler::SaveToStream(TStream*) {
  SetErrorIfNone(XErr::Write);
  return false;
}
bool TXFiler::SaveToFile(const std::string&) {
  SetErrorIfNone(XErr::Write);
  return false;
}
bool TXFiler::SaveToFileAppend(const std::string&) {
  SetErrorIfNone(XErr::Write);
  return false;
}

// Containers default to the concrete format.
TXRStreamFiler::TXRStreamFiler() : StreamClass(&TXQStream::StaticClass()) {}

bool TXRStreamFiler::CheckIdentity(TXRStream& Container) {
  return Container.MatchesIdentity(Identity);
}

void TXRStreamFiler::WriteIdentity(TXRStream& Container) {
  Container.SetIdentity(Identity);
}

// Creates a container of StreamClass; an object of another class is freed and null is answered.
// The header check compares the container's identity fields, as read from the file header, with
// Identity, so a container of other content fails to open with 41.
TXOwn<TXRStream> TXRStreamFiler::NewContainer() {
  TObject* obj = StreamClass ? StreamClass->Create() : nullptr;
  auto* container = dynamic_cast<TXRStream*>(obj);
  if (!container) {
    FreeObject(obj);
    return nullptr;
  }
  container->OnHeaderCheck = [this, container](TObject*, bool& accept) {
    accept = CheckIdentity(*container);
  };
  return TXOwn<TXRStream>(container);
}

bool TXRStreamFiler::LoadGroups(TXRStream& c) {
  for (auto& g : Groups) {
    auto* group = dynamic_cast<TXRStreamFilerGroup*>(g.get());
    if (group && !group->Load(c)) return false;
  }
  return true;
}

// Groups are saved in order, stopping at the first failure; groups of other classes are passed
// over.
bool TXRStreamFiler::SaveGroups(TXRStream& c) {
  for (auto& g : Groups) {
    auto* group = dynamic_cast<TXRStreamFilerGroup*>(g.get());
    if (group && !group->Save(c)) return false;
  }
  return true;
}

bool TXRStreamFiler::LoadFromStream(TStream* Source) {
  return Guarded(XErr::Read, [&] {
    TXOwn<TXRStream> c = NewContainer();
    // Open scans the whole chain, and it can succeed with 47 recorded when the end marker is
    // missing.
    if (!c || !c->Open(xofRead, Source, StartOffset, Worker)) return false;
    // In Strict mode a missing end marker becomes a failure: RaiseError throws, and Guarded turns
    // that into false.
    if (Strict && GetErrorCode() == XErr::NoEndMarker) RaiseError();
    bool ok = LoadGroups(*c);
    c->Close();
    return ok;
  });
}

bool TXRStreamFiler::SaveToStream(TStream* Target) {
  return Guarded(XErr::Write, [&] {
    TXOwn<TXRStream> c = NewContainer();
    if (!c) return false;
    // The identity is set before Open because creating the container writes the file header from
    // these fields.
    WriteIdentity(*c);
    if (!c->Open(xofCreate | xofWrite, Target, StartOffset, Worker)) return false;
    bool ok = SaveGroups(*c);
    c->Close();
    return ok;
  });
}

bool TXRStreamFiler::SaveToFile(const std::string& FileName) {
  return Guarded(XErr::Write, [&] {
    TXOwn<TXRStream> c = NewContainer();
    if (!c) return false;
    WriteIdentity(*c);
    // An existing file is opened read-write and scanned, so its groups stay and the new blocks
    // follow its chain; a missing file is created.
    uint32_t flags = platform::PathExists(FileName) ? (xofRead | xofWrite) : (xofCreate | xofWrite);
    if (!c->Open(flags, FileName, StartOffset, Worker)) return false;
    bool ok = SaveGroups(*c);
    c->Close();
    return ok;
  });
}

bool TXRStreamFiler::SaveToFileAppend(const std::string& FileName) {
  return Guarded(XErr::Write, [&] {
    TXOwn<TXRStream> c = NewContainer();
    if (!c) return false;
    WriteIdentity(*c);
    // Appending to an existing file skips the scan: OpenForAppend checks the file header, finds
    // the end and learns the group numbers and names.
    bool ok = platform::PathExists(FileName)
                  ? c->OpenForAppend(xofRead | xofWrite, FileName, StartOffset, Worker)
                  : c->Open(xofCreate | xofWrite, FileName, StartOffset, Worker);
    if (!ok) return false;
    ok = SaveGroups(*c);
    c->Close();
    return ok;
  });
}

// ---------------------------------------------------------------------------------------------
// One-call entry points.

namespace {
// An object of a class that is not a filer is freed and null is answered, which the callers report
// as a generic failure.
TXOwn<TXFiler> NewFiler(const TXClass& cls) {
  TObject* obj = cls.Create();
  auto* filer = dynamic_cast<TXFiler*>(obj);
  if (!filer) FreeObject(obj);
  return TXOwn<TXFiler>(filer);
}

// Records the generic code when nothing specific was recorded, and raises only on a failure with
// raise set.
bool Finish(bool ok, int32_t generic, bool raise) {
  ReportErrorIfNone(ok, generic);
  if (!ok && raise) RaiseError();
  return ok;
}
}  // namespace

// Creates a filer of FilerClass for this call and loads Source into Obj according to the filer's
// Mode. Failures inside are caught and raised again here only when Raise is set.
bool LoadObject(TStream* Source, const TXClass& FilerClass, TObject* Obj, bool Raise,
                IXWorker* Progress, const std::bitset<256>& Options, int32_t Part) {
  ClearError();
  bool ok = Guarded(XErr::Read, [&] {
    TXOwn<TXFiler> filer = NewFiler(FilerClass);
    if (!filer) return false;
    filer->Worker = Progress;
    filer->Prepare(Obj, Part, Options);
    filer->BeforeLoad();
    if (!filer->LoadByMode(Source)) return false;
    filer->AfterLoad();
    return true;
  });
  return Finish(ok, XErr::Read, Raise);
}

// Works the same with a filer the caller owns; its Worker is left as it is and this call never
// raises.
bool LoadObjectWith(TStream* Source, TXFiler* Filer, TObject* Obj,
                    const std::bitset<256>& Options, int32_t Part) {
  ClearError();
  bool ok = Guarded(XErr::Read, [&] {
    if (!Filer) return false;
    Filer->Prepare(Obj, Part, Options);
    Filer->BeforeLoad();
    if (!Filer->LoadByMode(Source)) return false;
    Filer->AfterLoad();
    return true;
  });
  return Finish(ok, XErr::Read, false);
}

// A missing file is reported as FileNotFound before any open. The file is opened read-only,
// denying others write access, and is owned here for the length of the call.
bool LoadObjectFromFile(const std::string& FileName, const TXClass& FilerClass, TObject* Obj,
                        bool Raise, IXWorker* Progress, const std::bitset<256>& Options,
                        int32_t Part) {
  ClearError();
  if (!platform::PathExists(FileName)) {
    SetError(XErr::FileNotFound, 0, FileName);
    if (Raise) RaiseError();
    return false;
  }
  auto file = New<TFileStream>();
  if (!file->Open(FileName, TFileMode::fmOpenRead, platform::FileShare::DenyWrite)) {
    SetError(XErr::FileOpen, file->LastError(), file->LastErrorText());
    if (Raise) RaiseError();
    return false;
  }
  return LoadObject(file.get(), FilerClass, Obj, Raise, Progress, Options, Part);
}

// Saves Obj through a new filer's SaveToStream, between BeforeSave and AfterSave.
bool SaveObject(TStream* Target, const TXClass& FilerClass, TObject* Obj, bool Raise,
                IXWorker* Progress, const std::bitset<256>& Options, int32_t Part) {
  ClearError();
  bool ok = Guarded(XErr::Write, [&] {
    TXOwn<TXFiler> filer = NewFiler(FilerClass);
    if (!filer) return false;
    filer->Worker = Progress;
    filer->Prepare(Obj, Part, Options);
    filer->BeforeSave();
    if (!filer->SaveToStream(Target)) return false;
    filer->AfterSave();
    return true;
  });
  return Finish(ok, XErr::Write, Raise);
}

// Opens FileName with fmCreate and exclusive sharing before saving; an open failure records the
// system's error code and text.
bool SaveObjectToFile(const std::string& FileName, const TXClass& FilerClass, TObject* Obj,
                      bool Raise, IXWorker* Progress, const std::bitset<256>& Options,
                      int32_t Part) {
  ClearError();
  auto file = New<TFileStream>();
  if (!file->Open(FileName, TFileMode::fmCreate, platform::FileShare::Exclusive)) {
    SetError(XErr::FileOpen, file->LastError(), file->LastErrorText());
    if (Raise) RaiseError();
    return false;
  }
  return SaveObject(file.get(), FilerClass, Obj, Raise, Progress, Options, Part);
}
