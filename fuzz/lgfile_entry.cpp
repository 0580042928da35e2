/*
 * Reads one fuzz input either as a words text or as a language file, in the order the program
 * reads a language, and checks that every table and project survives a round trip. FuzzLgFileInput
 * opens the container only for its project id and version, which the header and the project are
 * given before LoadObject. It then reads the header part alone and then the whole project, checks
 * the project's words with CheckWords, and passes the project to CheckProjectRoundTrip. CheckWords
 * checks each pair's encoding, then saves and reloads the table. CheckProjectRoundTrip saves the
 * project, reads it into a fresh project and saves again.
 */
#include "lgfile_entry.h"

#include "fuzz/container_entry.h"
#include "locale/lgfile.h"
#include "persistence/container.h"
#include "persistence/streams.h"

namespace {

TXOwn<TMemoryStream> StreamOf(const std::string& bytes) {
  TXOwn<TMemoryStream> s = New<TMemoryStream>();
  s->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

std::string CheckWords(TStream* words) {
  TXOwn<TXLg> table = New<TXLg>();
  if (!table->LoadWords(words, true)) return "a words text in memory did not load";
  for (const auto& pair : table->Words) {
    // Id 0 must never be accepted as a word's key.
    if (pair.Key == 0) return "word id 0 was loaded";
    std::string text;
    if (!table->FindWord(pair.Key, text)) return "a loaded word is not found";
    // Words holding the literal text "#13#10" skip this check; any other word must survive
    // EncodeWord then DecodeWord under its own id.
    if (text.find("#13#10") == std::string::npos &&
        DecodeWord(pair.Key, EncodeWord(pair.Key, text)) != text)
      return "a word encoded again decodes differently";
    std::string bytes;
    // When DecodeStoredBytes succeeds with n bytes, encoding them must give the first 2n
    // characters of the stored value, with at most one character after them; e.g. 3 decoded bytes
    // allow a stored value of 6 or 7 characters.
    if (DecodeStoredBytes(pair.Value, bytes) &&
        (EncodeStoredBytes(bytes) != pair.Value.substr(0, 2 * bytes.size()) ||
         2 * bytes.size() + 1 < pair.Value.size()))
      return "stored bytes that decoded in full do not encode back";
  }
  TXOwn<TMemoryStream> saved = New<TMemoryStream>();
  if (!table->SaveWords(saved.get())) return "a word table did not save";
  TXOwn<TXLg> again = New<TXLg>();
  if (!again->LoadWords(saved.get(), true)) return "saved words did not load";
  if (again->Words.Count() != table->Words.Count()) return "saved words load a different count";
  // Pairs are compared by position, so saving must keep their order as well as their values.
  for (int i = 0; i < table->Words.Count(); ++i)
    if (again->Words[i].Key != table->Words[i].Key || again->Words[i].Value != table->Words[i].Value)
      return "saved words load different pairs";
  return {};
}

bool SameHeader(const TXLgHeader& a, const TXLgHeader& b) {
  return a.Name == b.Name && a.LgID == b.LgID && a.AppID == b.AppID && a.AppVer == b.AppVer &&
         a.Revision == b.Revision && a.Author == b.Author && a.Contact == b.Contact &&
         a.Comments == b.Comments && a.Data->Text() == b.Data->Text();
}

std::string SaveProject(TXLgProject* project, std::string& bytes) {
  TXOwn<TMemoryStream> out = New<TMemoryStream>();
  if (!SaveObject(out.get(), TXLgFiler::StaticClass(), project))
    return "a project that was read does not save (error " + std::to_string(GetErrorCode()) + ")";
  bytes = out->ToString();
  return {};
}

std::string CheckProjectRoundTrip(TXLgProject* project) {
  std::string first;
  if (std::string broken = SaveProject(project, first); !broken.empty()) return broken;
  TXOwn<TXLgProject> again = New<TXLgProject>();
  // The fresh project gets the same identity before loading, as FuzzLgFileInput gives its projects
  // the container's values.
  again->AppID = project->AppID;
  again->AppVer = project->AppVer;
  TXOwn<TMemoryStream> in = StreamOf(first);
  if (!LoadObject(in.get(), TXLgFiler::StaticClass(), again.get()))
    return "a project we wrote does not read back (error " + std::to_string(GetErrorCode()) + ")";
  if (!SameHeader(*project, *again)) return "a project read back has other fields";
  if (again->Words->ToString() != project->Words->ToString())
    return "a project read back has other words";
  // Blobs are compared by count only.
  if (again->BinaryItems->Count() != project->BinaryItems->Count())
    return "a project read back has other blobs";
  std::string second;
  if (std::string broken = SaveProject(again.get(), second); !broken.empty()) return broken;
  if (first != second) return "writing a project read back gives other bytes";
  return {};
}

}  // namespace

std::string FuzzLgFileInput(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  const uint8_t mode = data[0];
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  // Clearing the shared channel makes a later failure judged by its own error code only.
  ClearError();
  if (mode & 2) {
    TXOwn<TMemoryStream> words = StreamOf(bytes);
    return CheckWords(words.get());
  }
  if (mode & 1) RepairContainerChecksums(bytes);
  TXOwn<TMemoryStream> mem = StreamOf(bytes);
  uint32_t appID = 0, appVer = 0;
  {
    // The container object is scoped so it is destroyed before the same memory stream is read by
    // LoadObject.
    TXOwn<TXQStream> c = New<TXQStream>();
    // A container that does not open is no failure; without its identity nothing more is read.
    if (!c->Open(xofRead, mem.get())) return {};
    appID = c->Project;
    appVer = c->ProjectVersion;
  }
  TXOwn<TXLgHeader> header = New<TXLgHeader>();
  header->AppID = appID;
  header->AppVer = appVer;
  // The same memory stream serves both loads; the last argument chooses the part read, the header
  // here and all parts below.
  const bool headerRead = LoadObject(mem.get(), TXLgFiler::StaticClass(), header.get(), false,
                                     nullptr, {}, kLgPartHeader);
  // A failed header read passes if it left an error, and the whole project is still tried.
  if (!headerRead && GetErrorCode() == 0) return "a header that did not read left no error";

  TXOwn<TXLgProject> project = New<TXLgProject>();
  project->AppID = appID;
  project->AppVer = appVer;
  // Cleared again so that an error left by the header read cannot excuse a project read that fails
  // silently.
  ClearError();
  if (!LoadObject(mem.get(), TXLgFiler::StaticClass(), project.get(), false, nullptr, {},
                  kLgPartAll)) {
    if (GetErrorCode() == 0) return "a project that did not read left no error";
    return {};
  }
  // The fields are compared only when both reads succeeded.
  if (headerRead && !SameHeader(*header, *project))
    return "the header alone and the whole project read different fields";
  if (std::string broken = CheckWords(project->Words.get()); !broken.empty()) return broken;
  return CheckProjectRoundTrip(project.get());
}
