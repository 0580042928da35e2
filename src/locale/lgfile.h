//===- locale/lgfile.h - Language headers, language projects and the language filer -*- C++ -*-===//
//
// A language file (".xlg") is a container of kind 100 titled "Language" whose Project and
// ProjectVersion are the application's id and version:
//
//   group "Language" (number 1, no data)
//   header 0, kind 3:  entry 0 (-3) the TXLgProject as an object document (Name, LgID, AppID,
//                                   AppVer and the texts that are set)
//                      entry 1 (-6) the data index: one item "Words", Idx 2
//                      entry 2 (-2) the words text (lgtable.h)
//   headers 1..        one per binary item (kind 4), if any
//
// TXLgHeader      describes a language file: the published Name, LgID, AppID, AppVer, Revision,
//                 Author, Contact, Comments, Data; in memory the FileName and the Stream it was
//                 read from (not owned).
// TXLgProject     a whole language: adds the words text (Words, a memory stream) and the blobs.
// TXLgHeaderList  headers, found by LgID, sorted with the default language first, then by Name
//                 (ASCII case-insensitive).
// TXLgFiler       reads and writes language files. The filer's Part argument: kLgPartAll (0)
//                 moves everything, kLgPartHeader (1) only the object of header 0 (a header
//                 read without its words). The identity compared
//                 in full is (100, the object's AppID, its AppVer, 0, 0, "Language"); a
//                 container without end marker is accepted.
// TXLgFilerGroup  the group "Language" (item headers of kind 4; blobs travel as "Data").
// TXLgsFilerGroup the group "Languages", for containers that list several language headers as
//                 items.
//
// Use through the one-call entry points of persistence/filer.h, e.g.
//   LoadObject(stream, TXLgFiler::StaticClass(), header, false, nullptr, {}, kLgPartHeader);
//
// Owner: the caller owns the objects; a header's Stream belongs to whoever holds the data.
// Threads: one thread at a time. Failure: as the filers (44 for a damaged container or another
// identity, recorded on the error channel; raised only when asked).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>

#include "framework/persistent.h"
#include "locale/lgtable.h"
#include "persistence/filer.h"
#include "persistence/objectlist.h"

inline constexpr uint32_t kLgFileKind = 100;
inline constexpr const char* kLgFileTitle = "Language";
inline constexpr int32_t kLgPartAll = 0;
inline constexpr int32_t kLgPartHeader = 1;

class TXLgHeader : public TXNamedPersistent {
  X_CLASS(TXLgHeader, TXNamedPersistent)
 public:
  uint32_t LgID = 0;
  uint32_t AppID = 0;
  uint32_t AppVer = 0;
  std::string Revision;
  std::string Author;
  std::string Contact;
  std::string Comments;
  TXOwn<TStringList> Data;
  // In memory only.
  std::string FileName;
  TStream* Stream = nullptr;  // not owned

  void Init() override;
  void DoClear() override;  // every field, in memory ones too
  bool AssignFrom(TObject* Source) override;
  bool DataStored() const { return Data->Count() > 0; }
};

class TXLgProject : public TXLgHeader {
  X_CLASS(TXLgProject, TXLgHeader)
 public:
  TXOwn<TMemoryStream> Words;  // the words text
  TXOwn<TXBCollection> BinaryItems;

  void Init() override;
  void DoClear() override;
  bool AssignFrom(TObject* Source) override;
};

class TXLgHeaderList : public TXObjectListOf<TXLgHeader> {
  X_CLASS(TXLgHeaderList, TXObjectList)
 public:
  explicit TXLgHeaderList(bool ownsObjects = true) : TXObjectListOf<TXLgHeader>(ownsObjects) {}
  // The first header with this LgID, or -1.
  int IndexOfLgID(uint32_t LgID) const;
  // The first header that has a Stream, or -1.
  int FirstWithStream() const;
  // Default language (DefaultLanguageID) first, then by Name without regard to (ASCII) case.
  int Compare(const TObject* a, const TObject* b) const override;
};

class TXLgFilerGroup : public TXRStreamItemsFilerGroup {
  X_CLASS(TXLgFilerGroup, TXRStreamItemsFilerGroup)
 public:
  TXLgFilerGroup();
  void IndexSaving() override;  // "Words" -> the project's words text
  void IndexLoaded() override;
  // Blob items carry their bytes in their "Data" entry, not again in their document.
  void BeforeSaveItem(TObject* Item) override;
  void AfterSaveItem(TObject* Item) override;
};

class TXLgsFilerGroup : public TXRStreamItemsFilerGroup {
  X_CLASS(TXLgsFilerGroup, TXRStreamItemsFilerGroup)
 public:
  TXLgsFilerGroup();
};

class TXLgFiler : public TXRStreamFiler {
  X_CLASS(TXLgFiler, TXRStreamFiler)
 public:
  TXLgFiler();
  // Obj is a TXLgHeader (or TXLgProject); Part kLgPartAll or kLgPartHeader.
  void Prepare(TObject* Obj, int32_t Part, const std::bitset<256>& Options) override;
};
