/*
 * Turns the build's embedded language files into stream boxes owned by Owner and hands each one to
 * the wizard, and picks a setup's starting language among the wizard's shown ones.
 */
#include "app/languages.h"

#include "locale/appwizard.h"
#include "persistence/streamobject.h"

// Defined in the file the build generates from the compiled language files.
extern const TXEmbeddedFile kEmbeddedLanguageFiles[];
extern const size_t kEmbeddedLanguageFileCount;

std::span<const TXEmbeddedFile> EmbeddedLanguageFiles() {
  return {kEmbeddedLanguageFiles, kEmbeddedLanguageFileCount};
}

int AddEmbeddedLanguages(TXAppWizard& Wizard, TComponent* Owner) {
  int added = 0;
  for (const TXEmbeddedFile& file : EmbeddedLanguageFiles()) {
    auto* box = CreateInstance<TXStreamBox>(Owner);
    box->Name = file.Name;
    TXStreamObject* data = box->Data.get();
    data->DataClass = ".xlg";
    data->Version = "0.0.0.0";
    data->Compressed = false;
    data->DataStream->Assign(file.Data, static_cast<int64_t>(file.Size));
    data->Size = static_cast<int64_t>(file.Size);
    // The answer counts only the streams AddLanguage accepted.
    if (Wizard.AddLanguage(data->DataStream.get())) ++added;
  }
  return added;
}

int StartLanguageIndex(const TXAppWizard& Wizard, uint32_t LgID) {
  const TXLgHeaderList& shown = *Wizard.ShownLanguages;
  if (LgID == 0) return shown.Count() > 0 ? 0 : -1;
  int index = shown.IndexOfLgID(LgID);
  // Tried only after no exact id matched; the first entry whose low ten bits agree wins, because
  // setting index ends the loop, e.g. 1050 is 0x41A and compares as 0x1A.
  for (int i = 0; index < 0 && i < shown.Count(); ++i)
    if ((shown.Items(i)->LgID & 0x3FF) == (LgID & 0x3FF)) index = i;
  return index;
}
