/*
 * Implements language headers and projects, the header list's lookup and ordering, and the filer
 * that moves them. Prepare sets the container identity from the object's AppID and AppVer and adds
 * one TXLgFilerGroup bound to the object. The group links the data index item "Words" to the
 * project's memory stream on save and load, and turns each blob's payload off only while that item
 * is saved. Header-only transfers set filer option 1 on the group; full transfers of a project
 * give the group its BinaryItems.
 */
#include "locale/lgfile.h"

#include "framework/strutil.h"

X_CLASS_IMPL(TXLgHeader, X_PROP(LgID), X_PROP(AppID), X_PROP(AppVer), X_PROP(Revision),
             X_PROP(Author), X_PROP(Contact), X_PROP(Comments),
             X_PROP(Data).Stored(&TXLgHeader::DataStored));
X_CLASS_IMPL(TXLgProject);
X_CLASS_IMPL(TXLgHeaderList);
X_CLASS_IMPL(TXLgFilerGroup);
X_CLASS_IMPL(TXLgsFilerGroup);
X_CLASS_IMPL(TXLgFiler);

// ---------------------------------------------------------------------------------------------
// Headers and projects.

void TXLgHeader::Init() {
  inherited::Init();
  // Data is created here; DoClear, AssignFrom and DataStored use it unchecked, so Init must run
  // before any of them.
  Data = New<TStringList>();
}

void TXLgHeader::DoClear() {
  inherited::DoClear();
  Name.clear();
  LgID = 0;
  AppID = 0;
  AppVer = 0;
  Revision.clear();
  Author.clear();
  Contact.clear();
  Comments.clear();
  Data->ClearLines();
  FileName.clear();
  // Only the pointer is dropped; the stream is not owned and is not freed.
  Stream = nullptr;
}

bool TXLgHeader::AssignFrom(TObject* Source) {
  auto* source = dynamic_cast<TXLgHeader*>(Source);
  // A source that is not a header is handled entirely by the base class.
  if (!source) return inherited::AssignFrom(Source);
  if (source == this) return true;
  inherited::AssignFrom(Source);
  LgID = source->LgID;
  AppID = source->AppID;
  AppVer = source->AppVer;
  Revision = source->Revision;
  Author = source->Author;
  Contact = source->Contact;
  Comments = source->Comments;
  Data->Assign(source->Data.get());
  FileName = source->FileName;
  // The copy points at the same stream as the source.
  Stream = source->Stream;
  return true;
}

void TXLgProject::Init() {
  inherited::Init();
  Words = New<TMemoryStream>();
  BinaryItems = New<TXBCollection>();
}

void TXLgProject::DoClear() {
  inherited::DoClear();
  Words->Clear();
  BinaryItems->ClearItems();
}

bool TXLgProject::AssignFrom(TObject* Source) {
  // From a plain header only the header fields change; the words and blobs are copied only from
  // another project.
  bool handled = inherited::AssignFrom(Source);
  if (auto* source = dynamic_cast<TXLgProject*>(Source); source && source != this) {
    // The words are copied by bytes from the source's memory.
    Words->Assign(source->Words->Memory(), source->Words->Size());
    BinaryItems->Assign(source->BinaryItems.get());
  }
  return handled;
}

// ---------------------------------------------------------------------------------------------
// Header lists.

int TXLgHeaderList::IndexOfLgID(uint32_t LgID) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->LgID == LgID) return i;
  return -1;
}

int TXLgHeaderList::FirstWithStream() const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->Stream) return i;
  return -1;
}

// Example: with default id 9, "English" (9) sorts before "Deutsch" (7) despite its name. Two
// headers that are both or neither the default are ordered by CompareText of their Names.
int TXLgHeaderList::Compare(const TObject* a, const TObject* b) const {
  auto* ha = dynamic_cast<const TXLgHeader*>(a);
  auto* hb = dynamic_cast<const TXLgHeader*>(b);
  if (!ha || !hb) return inherited::Compare(a, b);
  const uint32_t def = DefaultLanguageID();
  bool da = ha->LgID == def, db = hb->LgID == def;
  if (da != db) return da ? -1 : 1;
  return CompareText(ha->Name, hb->Name);
}

// ---------------------------------------------------------------------------------------------
// Filer groups and the filer.

TXLgFilerGroup::TXLgFilerGroup() {
  Name = kLgFileTitle;
  ItemHeaderKind = 4;
}

void TXLgFilerGroup::IndexSaving() {
  // Only a project gets a "Words" item; saving a plain header writes no words entry.
  if (auto* project = dynamic_cast<TXLgProject*>(Obj))
    DataIndex->AddItem("Words", "", 0)->Target = project->Words.get();
}

void TXLgFilerGroup::IndexLoaded() {
  auto* project = dynamic_cast<TXLgProject*>(Obj);
  if (!project) return;
  // The words are cleared and the item marked present only when the file has a "Words" item;
  // otherwise the project keeps its current words.
  if (TXDataIndexItem* item = DataIndex->Find("Words")) {
    project->Words->Clear();
    item->Present = true;
    item->Target = project->Words.get();
  }
}

void TXLgFilerGroup::BeforeSaveItem(TObject* Item) {
  // Paired with AfterSaveItem, which turns the payload back on once the item is written.
  if (auto* blob = dynamic_cast<TXStreamItem*>(Item)) blob->Data->SetStorePayload(false);
}

void TXLgFilerGroup::AfterSaveItem(TObject* Item) {
  if (auto* blob = dynamic_cast<TXStreamItem*>(Item)) blob->Data->SetStorePayload(true);
}

TXLgsFilerGroup::TXLgsFilerGroup() {
  Name = "Languages";
  ItemHeaderKind = 4;
}

TXLgFiler::TXLgFiler() {
  Identity.Kind = kLgFileKind;
  Identity.Title = kLgFileTitle;
  Identity.Full = true;
  Strict = false;
}

void TXLgFiler::Prepare(TObject* obj, int32_t part, const std::bitset<256>& options) {
  inherited::Prepare(obj, part, options);
  auto* header = dynamic_cast<TXLgHeader*>(obj);
  // An object that is not a header gets project 0 and version 0 in the identity.
  Identity.Project = header ? header->AppID : 0;
  Identity.ProjectVersion = header ? header->AppVer : 0;
  Identity.Extra1 = 0;
  Identity.Extra2 = 0;
  auto group = New<TXLgFilerGroup>();
  group->Obj = obj;
  if (part == kLgPartHeader) {
    group->LoadOptions = FilerOptions({1});
    group->SaveOptions = FilerOptions({1});
  } else if (auto* project = dynamic_cast<TXLgProject*>(obj)) {
    group->Items = project->BinaryItems.get();
  }
  AddGroup(std::move(group));
}
