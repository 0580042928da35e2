//===- persistence/streamobject.h - Holders of embedded data streams -*- C++ -*-===//
//
// TXStreamObject   a named block of bytes with what describes it: DataClass (the content's file
//                  extension in lower case, such as ".xlg"), FileName, Version ("0.0.0.0"),
//                  Size (the data's length), TimeStamp, Compressed. In stored forms the bytes
//                  travel through the defined-properties hook as the binary property "Data"
//                  (Compressed false) or "CData" (Compressed true: zlib at level 6); neither is
//                  written when the data is empty or the payload is not to be stored. Reading
//                  "CData" inflates until the end of the zlib stream and keeps what it had when
//                  the data is damaged.
// TXCustomSizeStreamObject  adds Width and Height (pixels).
// TXStreamBox      a component that publishes one holder as Data.
// TXCustomStreamItem / TXStreamItem  a collection item (with a language id) that carries a
//                  holder; TXStreamItem publishes Name and Data. The holder is made by
//                  CreateData, so descendants can carry a holder of their own class.
//
// Ownership: each owns its holder; a holder owns its DataStream. Threads: one thread at a time.
// Failure: LoadFromStream/LoadFromFile/ReadData/WriteData answer false (the loads clear the
// holder first and again on failure); nothing is recorded on the error channel.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "framework/component.h"
#include "framework/persistent.h"
#include "persistence/streams.h"

// The framework's date-time: days since 1899-12-30, the time of day as the fraction.
using TDateTime = double;

class TXStreamObject : public TXLocalizedPersistent {
  X_CLASS(TXStreamObject, TXLocalizedPersistent)
 public:
  bool Compressed = false;
  std::string DataClass;
  TXOwn<TMemoryStream> DataStream;
  std::string FileName;
  std::string Version;
  int64_t Size = 0;
  TDateTime TimeStamp = 0;
  // Set instead of the data when the bytes stay in their package until they are needed (a
  // package received into a file); DataStream is then empty.
  TXEntryRef Deferred;

  void Init() override;
  // Empties DataClass, the data, FileName and Version; zeroes Size and TimeStamp.
  void DoClear() override;
  bool IsEmpty() const override { return DataStream->Size() == 0 && !Deferred; }
  // From another holder: clears, then copies DataClass, the whole data, FileName, Version,
  // Size (the copied length), TimeStamp, Compressed and the inherited name and language id.
  // Answers whether Source was a holder.
  bool AssignFrom(TObject* Source) override;
  void DefineProperties(TXDefiner& Filer) override;

  // Clears, stores DataClass and the whole of Stream (from its start), sets Size.
  bool LoadFromStream(const std::string& DataClass, TStream* Stream);
  // Clears and reads the file; DataClass becomes its extension in lower case with the dot.
  bool LoadFromFile(const std::string& FileName);
  // Replaces the data by the whole of Stream (from its start); Size follows.
  bool ReadData(TStream* Stream);
  // Appends the data at Stream's position.
  bool WriteData(TStream* Stream) const;
  // Whether the defined properties carry the bytes (true unless switched off).
  bool StorePayload() const { return storePayload_; }
  void SetStorePayload(bool Value) { storePayload_ = Value; }

 private:
  bool storePayload_ = true;
};

class TXCustomSizeStreamObject : public TXStreamObject {
  X_CLASS(TXCustomSizeStreamObject, TXStreamObject)
 public:
  int32_t Width = 0;
  int32_t Height = 0;
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;
};

class TXStreamBox : public TComponent {
  X_CLASS(TXStreamBox, TComponent)
 public:
  explicit TXStreamBox(TComponent* owner = nullptr) : TComponent(owner) {}
  TXOwn<TXStreamObject> Data;
  void Init() override;
  // Copies Value into the box's own holder.
  void SetData(TXStreamObject* Value) { Data->Assign(Value); }
};

class TXCustomStreamItem : public TXLocalizedCollectionItem {
  X_CLASS(TXCustomStreamItem, TXLocalizedCollectionItem)
 public:
  std::string Name;
  TXOwn<TXStreamObject> Data;

  void Init() override;
  void DoClear() override;
  std::string GetDisplayName() const override;
  void SetDisplayName(const std::string& name) override { Name = name; }
  // From another stream item: the name, the holder (assigned) and the language id.
  bool AssignFrom(TObject* Source) override;
  // Copies Value into the item's own holder.
  void SetData(TXStreamObject* Value) { Data->Assign(Value); }

 protected:
  // The holder the item carries; TXStreamObject here.
  virtual TXOwn<TXStreamObject> CreateData() const;
};

class TXStreamItem : public TXCustomStreamItem {
  X_CLASS(TXStreamItem, TXCustomStreamItem)
};
