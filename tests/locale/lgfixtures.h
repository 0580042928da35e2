// Helpers for the language tests: language files built in memory through the language filer,
// memory streams, and components that record language-change calls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/component.h"
#include "locale/lgfile.h"
#include "locale/lgtable.h"
#include "persistence/container.h"
#include "persistence/filer.h"
#include "persistence/streams.h"

namespace lgtest {

inline TXOwn<TMemoryStream> Stream(const std::string& bytes) {
  TXOwn<TMemoryStream> s = New<TMemoryStream>();
  s->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  return s;
}

struct TLanguage {
  std::string Name;
  uint32_t LgID = 0;
  uint32_t AppID = 111;
  uint32_t AppVer = 510;
  std::vector<std::pair<uint32_t, std::string>> Words;  // texts; word 1 is added from LgID
};

// A language file as the program's files are written: the project with its words text.
inline std::string BuildLanguageFile(const TLanguage& lang) {
  TXOwn<TXLgProject> project = New<TXLgProject>();
  project->Name = lang.Name;
  project->LgID = lang.LgID;
  project->AppID = lang.AppID;
  project->AppVer = lang.AppVer;
  TXOwn<TXLg> table = New<TXLg>();
  table->AddWord(kWordLgID, std::to_string(lang.LgID));
  for (const auto& [id, text] : lang.Words) table->AddWord(id, text);
  EXPECT_TRUE(table->SaveWords(project->Words.get()));
  TXOwn<TMemoryStream> out = New<TMemoryStream>();
  EXPECT_TRUE(SaveObject(out.get(), TXLgFiler::StaticClass(), project.get()));
  return out->ToString();
}

// The offset (from the file's start) of entry Entry of header 0 of the group "Language".
inline int64_t EntryOffset(const std::string& file, int Entry) {
  TXOwn<TMemoryStream> s = Stream(file);
  TXOwn<TXQStream> c = New<TXQStream>();
  EXPECT_TRUE(c->Open(xofRead, s.get()));
  TXRGroupObject* g = c->FindGroup("Language");
  EXPECT_NE(g, nullptr);
  return g ? g->Headers.Items(0)->EntryOffset(Entry) : -1;
}

// A copy of a language file with one byte of an entry's stored data flipped.
inline std::string DamageEntry(std::string file, int Entry) {
  int64_t at = EntryOffset(file, Entry);
  EXPECT_GT(at, 0);
  file[static_cast<size_t>(at + 4)] ^= 0x55;
  return file;
}

// A component that records its language-change calls into a shared log.
class TXRecorder : public TComponent {
  X_TEMPLATE_CLASS(TXRecorder, TComponent, "TXRecorder")
 public:
  TXRecorder(std::vector<std::string>* log, std::string name) : log_(log), name_(std::move(name)) {}
  void UpdateTexts() {
    log_->push_back(name_);
    if (Raise) throw std::runtime_error("listener failed");
    if (OnUpdate) OnUpdate();
  }
  bool Raise = false;
  std::function<void()> OnUpdate;

 private:
  std::vector<std::string>* log_;
  std::string name_;
};

inline constexpr TXLanguageProc kRecorderProc = LanguageMethod<&TXRecorder::UpdateTexts>();

}  // namespace lgtest
