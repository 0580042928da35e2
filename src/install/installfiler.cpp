/*
 * Connects install scripts and undo logs to the container filer. Each filer's Prepare adds one
 * TXInstallFilerGroup when the object is a TXCustomUI, and loading or saving is refused when no
 * group was added. The group adds a top-image item to the object's data index and a payload item
 * to each file item's index, and writes each as a separate container entry. On load it reads them
 * back; for a TXInstallFiler with DeferFrom set, it only records where each payload lies in the
 * source. The free functions wrap loading and saving; undo logs are read only from a trusted path
 * and written in one atomic step.
 */
#include "install/installfiler.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>

#include "framework/errors.h"
#include "install/fileitems.h"
#include "install/script.h"
#include "persistence/container.h"
#include "persistence/streamobject.h"
#include "persistence/streams.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/ownfiles.h"
#include "platform/trustedpath.h"

X_CLASS_IMPL(TXInstallFilerGroup);
X_CLASS_IMPL(TXInstallFiler);
X_CLASS_IMPL(TXUninstallFiler);

namespace {

// The save side adds index items under these names and the load side looks them up by the same
// names, so the two must stay identical.
constexpr char kTopImageName[] = "TopImage";
constexpr char kPayloadName[] = "Data";

IXWorker* WorkerOf(TXFiler* filer) {
  // A missing filer yields a null worker, which is passed on as is to WriteEntry and ReadEntry.
  return filer ? filer->Worker : nullptr;
}

// Only a script or an undo log can be transferred: for any other object there is no group.
bool RefuseLoad(TXFiler& filer) {
  // Groups are filled by Prepare through AddScriptGroup, so an empty list means the object was not
  // a TXCustomUI. SetErrorIfNone keeps any error that was already set.
  if (!filer.Groups.empty()) return false;
  SetErrorIfNone(XErr::Read, 0, "only a script or an undo log can be loaded");
  return true;
}

bool RefuseSave(TXFiler& filer) {
  if (!filer.Groups.empty()) return false;
  SetErrorIfNone(XErr::Write, 0, "only a script or an undo log can be saved");
  return true;
}

// The one group of both filers, over a TXCustomUI and its Items; other objects get none.
void AddScriptGroup(TXFiler& filer, TObject* obj,
                    const std::function<TXOwn<TXInstallFilerGroup>()>& make) {
  // Any other object gets no group, and RefuseLoad or RefuseSave then rejects it.
  auto* script = dynamic_cast<TXCustomUI*>(obj);
  if (!script) return;
  TXOwn<TXInstallFilerGroup> group = make();
  group->Obj = script;
  // The group points at the script's own item list and does not own it.
  group->Items = script->Items.get();
  filer.AddGroup(std::move(group));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The group.

TXInstallFilerGroup::TXInstallFilerGroup() {
  // The same name is used to find the group in the container on load (FindGroup(Name)).
  Name = "Data";
}

TXCustomUI* TXInstallFilerGroup::Script() const {
  return dynamic_cast<TXCustomUI*>(Obj);
}

bool TXInstallFilerGroup::Save(TXRStream& Container) {
  // Both indexes are always written: the top image and the payloads travel through them.
  SaveOptions |= FilerOptions({2, 4});
  return inherited::Save(Container);
}

void TXInstallFilerGroup::IndexSaving() {
  inherited::IndexSaving();
  // The data index itself carries language 0; the top-image item carries the script's language, or
  // 0 when there is no script.
  DataIndex->SetLgID(0);
  TXCustomUI* script = Script();
  DataIndex->AddItem(kTopImageName, "", script ? script->GetLgID() : 0);
}

bool TXInstallFilerGroup::WriteOtherData(TXRStream& Container, TXDataIndexItem* Item) {
  // The top image is the only object-level item this group writes; any other index name fails the
  // save.
  if (Item->Name != kTopImageName) {
    SetErrorIfNone(XErr::Write, 0, "no data for the index item \"" + Item->Name + "\"");
    return false;
  }
  TXCustomUI* script = Script();
  // Without a script, an empty entry is still written, so the index item always has an entry
  // behind it.
  if (!script) return Container.WriteEntry(kTopImageTag, std::string_view(), WorkerOf(Filer));
  TStream* image = script->Design->TopImage->DataStream.get();
  // Rewinding ensures the whole image is written, whatever position an earlier read left behind.
  image->SetPosition(0);
  return Container.WriteEntry(kTopImageTag, image, WorkerOf(Filer));
}

bool TXInstallFilerGroup::LoadObject(TXRStream& Container) {
  if (!inherited::LoadObject(Container)) return false;
  TXCustomUI* script = Script();
  // Unless load option 2 is set and the object is a script, the base load's result stands alone.
  if (!HasOption(LoadOptions, 2) || !script) return true;
  TXDataIndexItem* item = DataIndex->Find(kTopImageName);
  if (!item) return true;
  TXStreamObject* image = script->Design->TopImage.get();
  // The image is emptied before the index is checked, so a container without a stored image leaves
  // an empty image rather than the one held before.
  image->DataStream->SetSize(0);
  image->DataStream->SetPosition(0);
  image->Size = 0;
  // An index of 0 or less means no entry was stored for the image.
  if (item->GetIdx() <= 0) return true;
  TXRGroupObject* group = Container.FindGroup(Name);
  // The image is read through the group's first header; a missing group or an empty header list
  // fails the load.
  if (!group || group->Headers.Count() == 0) return false;
  if (!Container.ReadEntry(group->Headers.Items(0), item->GetIdx(), image->DataStream.get(),
                           WorkerOf(Filer)))
    return false;
  // Size is taken from the bytes actually read, and the stream is rewound for whoever reads the
  // image next.
  image->Size = image->DataStream->Size();
  image->DataStream->SetPosition(0);
  return true;
}

void TXInstallFilerGroup::BeforeSaveItem(TObject* Item) {
  // The payload goes into its own entry, never among the item's properties.
  if (auto* item = dynamic_cast<TXUICustomItem*>(Item))
    item->SetStorePayload(HasOption(SaveOptions, 5));
  inherited::BeforeSaveItem(Item);
}

void TXInstallFilerGroup::AfterSaveItem(TObject* Item) {
  if (auto* item = dynamic_cast<TXUICustomItem*>(Item)) item->SetStorePayload(true);
  inherited::AfterSaveItem(Item);
}

void TXInstallFilerGroup::ItemIndexSaving(TObject* Item) {
  inherited::ItemIndexSaving(Item);
  DataIndex->SetLgID(0);
  // Only file items get a payload index item; other items add nothing here.
  if (dynamic_cast<TXUIFileItem*>(Item)) DataIndex->AddItem(kPayloadName, "", 0);
}

bool TXInstallFilerGroup::WriteOtherItemData(TXRStream& Container, TObject* Item,
                                             TXDataIndexItem* DataItem) {
  auto* file = dynamic_cast<TXUIFileItem*>(Item);
  // Anything other than a file item's payload item fails the save with a write error.
  if (!file || DataItem->Name != kPayloadName) {
    SetErrorIfNone(XErr::Write, 0, "no data for the index item \"" + DataItem->Name + "\"");
    return false;
  }
  TXOwn<TStream> holder;
  // Holder lets an override supply a stream that lives until the write ends. The base version
  // returns the item's own data stream and leaves Holder empty.
  TStream* payload = PayloadSource(file, holder);
  if (!payload) {
    SetErrorIfNone(XErr::Write, 0, "no payload for " + file->FileName);
    return false;
  }
  // A stream that cannot be rewound fails the save with a message instead of writing from an
  // unknown position.
  if (!payload->SetPosition(0)) {
    SetErrorIfNone(XErr::Write, 0, "the payload for " + file->FileName + " cannot be read");
    return false;
  }
  return Container.WriteEntry(xtag::Stream, payload, WorkerOf(Filer));
}

bool TXInstallFilerGroup::LoadItemData(TXRStream& Container, TXRHeaderObject* Header,
                                       TObject* Item) {
  auto* file = dynamic_cast<TXUIFileItem*>(Item);
  if (file) {
    // The item's data, deferral and payload index are cleared before the base load runs, so an
    // item that loads without a payload keeps nothing from before.
    file->Data->DataStream->SetSize(0);
    file->Data->DataStream->SetPosition(0);
    file->Data->Deferred = {};
    file->PayloadIdx = 0;
  }
  if (!inherited::LoadItemData(Container, Header, Item)) return false;
  if (!file) return true;
  int32_t idx = DataIndex->IdxOf(kPayloadName);
  // An index of 0 or less means no payload was stored, and the item keeps its empty data.
  if (idx <= 0) return true;
  // The index must lie below the header's entry count: index 3 with 3 entries fails.
  if (idx >= Header->EntryCount()) {
    SetErrorIfNone(XErr::Read, 0, "the payload of " + file->FileName + " names a missing entry");
    return false;
  }
  file->PayloadIdx = static_cast<uint16_t>(idx);
  // With DeferFrom set, only the entry's location is recorded. The item's Deferred copies the
  // shared source pointer, so the stream stays alive after loading returns and the bytes can be
  // read later.
  if (auto* filer = dynamic_cast<TXInstallFiler*>(Filer); filer && filer->DeferFrom) {
    if (!Container.EntryLocation(Header, idx, &file->Data->Deferred)) return false;
    file->Data->Deferred.Source = filer->DeferFrom;
    return true;
  }
  TXOwn<TStream> holder;
  TStream* target = PayloadTarget(file, holder);
  if (!target) {
    SetErrorIfNone(XErr::Read, 0, "nowhere to read the payload of " + file->FileName);
    return false;
  }
  // The target is emptied before the read and rewound after it, so it holds exactly this payload
  // and is ready to be read from the start.
  target->SetSize(0);
  target->SetPosition(0);
  if (!Container.ReadEntry(Header, idx, target, WorkerOf(Filer))) return false;
  target->SetPosition(0);
  return true;
}

TStream* TXInstallFilerGroup::PayloadSource(TXUIFileItem* Item, TXOwn<TStream>& Holder) {
  return Item->Data->DataStream.get();
}

TStream* TXInstallFilerGroup::PayloadTarget(TXUIFileItem* Item, TXOwn<TStream>& Holder) {
  return Item->Data->DataStream.get();
}

// ---------------------------------------------------------------------------------------------
// The filers.

TXInstallFiler::TXInstallFiler() {
  // Script filers are strict; the undo-log filer sets Strict to false.
  Strict = true;
}

TXOwn<TXInstallFilerGroup> TXInstallFiler::NewGroup() {
  return New<TXInstallFilerGroup>();
}

void TXInstallFiler::Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options) {
  inherited::Prepare(Obj, Part, Options);
  // The group comes from the virtual NewGroup, whereas the undo-log filer always builds the base
  // group.
  AddScriptGroup(*this, Obj, [this] { return NewGroup(); });
}

bool TXInstallFiler::LoadFromStream(TStream* Source) {
  if (RefuseLoad(*this)) return false;
  return inherited::LoadFromStream(Source);
}

bool TXInstallFiler::SaveToStream(TStream* Target) {
  if (RefuseSave(*this)) return false;
  return inherited::SaveToStream(Target);
}

TXUninstallFiler::TXUninstallFiler() {
  Strict = false;
}

void TXUninstallFiler::Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options) {
  inherited::Prepare(Obj, Part, Options);
  AddScriptGroup(*this, Obj, [] { return New<TXInstallFilerGroup>(); });
}

bool TXUninstallFiler::LoadFromStream(TStream* Source) {
  if (RefuseLoad(*this)) return false;
  return inherited::LoadFromStream(Source);
}

bool TXUninstallFiler::SaveToStream(TStream* Target) {
  if (RefuseSave(*this)) return false;
  return inherited::SaveToStream(Target);
}

// ---------------------------------------------------------------------------------------------
// Convenience functions.

bool LoadInstallScript(TStream* Source, TXInstall* Script) {
  return LoadObject(Source, TXInstallFiler::StaticClass(), Script, false, nullptr, {}, 0);
}

bool LoadInstallScriptDeferred(const std::shared_ptr<TStream>& Source, TXInstall* Script) {
  TXOwn<TXInstallFiler> filer = New<TXInstallFiler>();
  // The filer keeps Source, and every deferred payload copies it during the load.
  filer->DeferFrom = Source;
  return LoadObjectWith(Source.get(), filer.get(), Script);
}

bool SaveInstallScript(TXInstall* Script, TStream* Target) {
  return SaveObject(Target, TXInstallFiler::StaticClass(), Script);
}

bool SaveInstallScript(TXInstall* Script, const std::string& File) {
  return SaveObjectToFile(File, TXInstallFiler::StaticClass(), Script);
}

bool LoadUndoLog(const std::string& File, TXUndo* Log) {
  // A log is carried out like a script: only one that is ours is read (platform/ownfiles.h).
  ClearError();
  // A missing file is reported as FileNotFound before any path or open check runs.
  if (!platform::PathExists(File)) {
    SetError(XErr::FileNotFound, 0, File);
    return false;
  }
  // And only from where no other user can change anything: a log in a folder they control could
  // be swapped for another of ours, or replaced between runs.
  std::error_code ec;
  const platform::PathTrust trust =
      platform::CheckTrustedPath(std::filesystem::absolute(File, ec).string());
  if (!trust.Trusted) {
    // EPERM stands in when the trust check gives no error code of its own.
    SetError(XErr::FileOpen, trust.Error ? trust.Error : EPERM, trust.Message());
    return false;
  }
  platform::FileError error;
  // Writing is denied to others while the file is open, so the bytes cannot change during the
  // read.
  const int file = platform::OpenOwnFile(File, platform::FileAccess::Read,
                                         platform::FileShare::DenyWrite, &error);
  if (file < 0) {
    SetError(XErr::FileOpen, error.Code, error.Message);
    return false;
  }
  TMemoryStream bytes;
  uint64_t size = 0;
  bool read = platform::GetFileSize(file, &size, &error);
  if (read) {
    // The whole file is read into memory, and only the bytes actually read (done) go into the
    // stream.
    std::string data(static_cast<size_t>(size), '\0');
    size_t done = 0;
    read = platform::ReadFileAt(file, 0, data.data(), data.size(), &done, &error) &&
           bytes.WriteBuffer(data.data(), static_cast<int64_t>(done));
  }
  // The file is closed before the result is checked, so it is closed on both the success and the
  // failure path.
  platform::CloseFile(file);
  if (!read) {
    SetError(XErr::FileOpen, error.Code, File + ": " + error.Message);
    return false;
  }
  bytes.SetPosition(0);
  return LoadObject(&bytes, TXUninstallFiler::StaticClass(), Log);
}

bool SaveUndoLogFile(const std::string& File, TXUndo* Log) {
  // The whole container in memory first, then put in place in one step: a crash leaves the old
  // log or the new one, never a part (a file save would also append to an existing container).
  TMemoryStream bytes;
  // SaveObject sets its own error on failure, so none is added here.
  if (!SaveObject(&bytes, TXUninstallFiler::StaticClass(), Log)) return false;
  std::string_view data(reinterpret_cast<const char*>(bytes.Memory()),
                        static_cast<size_t>(bytes.Size()));
  platform::FileError error;
  // On success the file holds the new container with mode 0644; on failure the error text is
  // prefixed with the file name.
  if (platform::WriteFileAtomic(File, data, 0644, &error)) return true;
  SetErrorIfNone(XErr::Write, 0, File + ": " + error.Message);
  return false;
}
