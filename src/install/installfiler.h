//===- install/installfiler.h - The install data filer -*- C++ -*-===//
//
// Install scripts (TXInstall) and undo logs (TXUndo) are stored as containers with one group
// named "Data", filled by one TXInstallFilerGroup:
//
//   header 0   entry 0 (-3)     the TXCustomUI as a wrapped XML object document
//              entry 1 (-6)     its data index (language 0) with one item "TopImage" (language:
//                               the object's LgID, no target)
//              entry 2 (-1001)  the bytes of Design.TopImage
//   header i   entry 0 (-1)     the item's key text (empty)
//   (item i)   entry 1 (-3)     the item as a wrapped document with its class name
//              entry 2 (-6)     its data index (language 0); a TXUIFileItem has one item "Data"
//              entry 3 (-2)     TXUIFileItem only: its payload (Data.DataStream)
//
// The payload never travels among the item's properties: before an item's document is written
// the group calls SetStorePayload(false) on it (and SetStorePayload(true) afterwards). Loading
// empties each file item's payload, stores the entry index that its "Data" index item names in
// PayloadIdx (0 when there is none) and reads the payload from that entry; the top image is
// read the same way from header 0. Item classes are created by name, so RegisterInstallClasses
// must have run.
//
// TXInstallFiler reads downloaded scripts: strict (a container without end marker fails),
// container TXQStream, no identity of its own (any identity is read, the default one written).
// TXUninstallFiler reads and writes undo logs: the same, but not strict. Preparing either for
// a TXCustomUI makes its one group over the object and its Items; for any other object there is
// no group, and loading or saving it fails (44 or 45) instead of doing nothing.
//
// Large payloads: the group takes each payload from PayloadSource and hands each payload entry
// to PayloadTarget; the defaults are the item's Data.DataStream. A descendant (a package
// builder, a dump) can stream the bytes from and to elsewhere, so no payload has to be held in
// memory.
//
// Threads: a filer and its group are used by one thread at a time. Ownership: the filer owns
// its group; the script and its items belong to the caller. Failure: the filer operations and
// the convenience functions answer false with the code on the error channel (44 loading, 45
// saving, 31 or 4 for files, 47 for a cut-short script); nothing is raised.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "persistence/filer.h"

class TXCustomUI;
class TXInstall;
class TXUndo;
class TXUIFileItem;

// Entry tag of the top image's bytes in header 0.
inline constexpr int32_t kTopImageTag = -1001;

class TXInstallFilerGroup : public TXRStreamFilerGroup {
  X_CLASS(TXInstallFilerGroup, TXRStreamFilerGroup)
 public:
  TXInstallFilerGroup();

  TXCustomUI* Script() const;

  // Object part: the index forced on (language 0) with the item "TopImage".
  void IndexSaving() override;
  bool WriteOtherData(TXRStream& Container, TXDataIndexItem* Item) override;
  bool LoadObject(TXRStream& Container) override;

  // Item part: the index forced on (language 0); a file item gets the index item "Data".
  void BeforeSaveItem(TObject* Item) override;
  void AfterSaveItem(TObject* Item) override;
  void ItemIndexSaving(TObject* Item) override;
  bool WriteOtherItemData(TXRStream& Container, TObject* Item, TXDataIndexItem* DataItem) override;
  bool LoadItemData(TXRStream& Container, TXRHeaderObject* Header, TObject* Item) override;

  bool Save(TXRStream& Container) override;

 protected:
  // The stream whose bytes, from its start to its end, are Item's payload. A stream made for
  // the purpose goes into Holder and is freed once the entry is written; nullptr fails the save.
  virtual TStream* PayloadSource(TXUIFileItem* Item, TXOwn<TStream>& Holder);
  // The stream that receives Item's payload (emptied beforehand by the group); a stream made
  // for the purpose goes into Holder and is freed after the entry was read.
  virtual TStream* PayloadTarget(TXUIFileItem* Item, TXOwn<TStream>& Holder);
};

class TXInstallFiler : public TXRStreamFiler {
  X_CLASS(TXInstallFiler, TXRStreamFiler)
 public:
  TXInstallFiler();
  void Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options) override;
  bool LoadFromStream(TStream* Source) override;
  bool SaveToStream(TStream* Target) override;
  bool CheckIdentity(TXRStream& Container) override { return true; }  // any identity

  // When set (the stream being loaded), file payloads are not read: each file item's
  // Data.Deferred names where its entry lies in this stream, which the items then share.
  std::shared_ptr<TStream> DeferFrom;

 protected:
  // The group Prepare makes for a TXCustomUI; descendants may supply one of their own kind.
  virtual TXOwn<TXInstallFilerGroup> NewGroup();
};

class TXUninstallFiler : public TXRStreamFiler {
  X_CLASS(TXUninstallFiler, TXRStreamFiler)
 public:
  TXUninstallFiler();
  void Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options) override;
  bool LoadFromStream(TStream* Source) override;
  bool SaveToStream(TStream* Target) override;
  bool CheckIdentity(TXRStream& Container) override { return true; }  // any identity
};

// A downloaded script from Source (LoadObject with TXInstallFiler in mode 0: the script is
// emptied first). No raise, no progress.
bool LoadInstallScript(TStream* Source, TXInstall* Script);
// The same, but the file payloads stay in Source (a package file) and are read from it when
// the items are run: memory does not grow with the package. The items share Source.
bool LoadInstallScriptDeferred(const std::shared_ptr<TStream>& Source, TXInstall* Script);
// A script into Target at its position, or into a new file (replacing one that exists).
bool SaveInstallScript(TXInstall* Script, TStream* Target);
bool SaveInstallScript(TXInstall* Script, const std::string& File);
// An undo log from a file (31 when it is missing), or into a file, replacing one that exists in
// one step (temporary name, then rename; 45 when it cannot be written). The merge with an older
// log is the uninstall code's SaveUndoLog.
bool LoadUndoLog(const std::string& File, TXUndo* Log);
bool SaveUndoLogFile(const std::string& File, TXUndo* Log);
