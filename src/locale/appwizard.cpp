/*
 * Wires the wizard's language services together: the constructor registers a global pointer,
 * AddLanguage reads only headers into AllLanguages, RebuildLanguageList derives ShownLanguages
 * from PreferredLgIDs, and SelectLanguage loads a whole language file into the word table Lg().
 * Every registered control is refilled on each rebuild and gets a change handler that leads back
 * to SelectLanguage through LanguageControlChanged. SelectLanguage brackets its work with
 * SuspendLanguageNotify and ResumeLanguageNotify, so controls shown during a load cannot start a
 * rebuild or a second selection.
 */
#include "locale/appwizard.h"

#include <algorithm>

#include "persistence/filer.h"

X_CLASS_IMPL(TXAppWizard, X_PROP(AppID), X_PROP(AppVer));

namespace {
TXAppWizard* gAppWizard = nullptr;
}  // namespace

TXAppWizard* AppWizard() {
  return gAppWizard;
}

TXAppWizard::TXAppWizard(TComponent* owner) : comp::TXMsgWindow(owner) {
  gAppWizard = this;
}

TXAppWizard::~TXAppWizard() {
  // Cleared only while this is still the registered instance, so freeing an older wizard after a
  // newer one was constructed leaves the newer one registered.
  if (gAppWizard == this) gAppWizard = nullptr;
}

void TXAppWizard::Init() {
  inherited::Init();
  // Both lists hold the same header pointers, but only AllLanguages owns them, so each header is
  // freed once and ShownLanguages can be cleared and refilled freely.
  AllLanguages = New<TXLgHeaderList>(true);
  ShownLanguages = New<TXLgHeaderList>(false);
  PreferredLgIDs = New<TXLocaleIDStringList>();
}

bool TXAppWizard::AddLanguage(TStream* Stream) {
  if (!Stream || Stream->Size() <= 0) return false;
  TXOwn<TXLgHeader> header = New<TXLgHeader>();
  // Set before loading because TXLgFiler::Prepare takes the container identity from the object's
  // AppID and AppVer, so a file of another application fails to load.
  header->AppID = AppID;
  header->AppVer = AppVer;
  if (!LoadObject(Stream, TXLgFiler::StaticClass(), header.get(), false, nullptr, {},
                  kLgPartHeader))
    return false;
  // A second file with an LgID already present is refused; the TXOwn still holds the header and
  // frees it on return.
  if (AllLanguages->IndexOfLgID(header->LgID) >= 0) return false;
  header->Stream = Stream;
  // Ownership passes to AllLanguages; the pointer added to ShownLanguages is replaced by the
  // rebuild unless notifications are suspended.
  TXLgHeader* added = header.release();
  AllLanguages->Add(added);
  ShownLanguages->Add(added);
  RebuildLanguageList();
  return true;
}

void TXAppWizard::RebuildLanguageList() {
  if (LanguageNotifySuspended()) return;
  ShownLanguages->ClearItems();
  // A header is taken at most once, so a repeated preferred id adds nothing. A line that is not a
  // number reads as 9, so it selects English if that was added. With lines "7", "x", "7" and
  // German and English loaded, German and English are taken.
  for (int i = 0; i < PreferredLgIDs->Count(); ++i) {
    int at = AllLanguages->IndexOfLgID(PreferredLgIDs->LgIDAt(i));
    if (at >= 0 && ShownLanguages->IndexOf(AllLanguages->Items(at)) < 0)
      ShownLanguages->Add(AllLanguages->Items(at));
  }
  if (ShownLanguages->Count() == 0)
    for (int i = 0; i < AllLanguages->Count(); ++i) ShownLanguages->Add(AllLanguages->Items(i));
  // The sort replaces the preferred order: the default language comes first and the rest follow by
  // Name.
  if (ShownLanguages->Count() > 1) ShownLanguages->Sort();
  // Iterates a copy, so a control that registers or unregisters while being filled does not
  // invalidate the loop.
  for (IXLanguageControl* control : std::vector<IXLanguageControl*>(controls_))
    FillLanguageControl(control);
}

int TXAppWizard::CurrentLanguageIndex() const {
  const int32_t current = Lg()->GetLgID();
  for (int i = 0; i < ShownLanguages->Count(); ++i)
    if (static_cast<int32_t>(ShownLanguages->Items(i)->LgID) == current) return i;
  return -1;
}

void TXAppWizard::RegisterLanguageControl(IXLanguageControl* Control) {
  // Null and already registered controls are ignored, so each control is filled and hooked only
  // once.
  if (!Control || std::find(controls_.begin(), controls_.end(), Control) != controls_.end()) return;
  controls_.push_back(Control);
  FillLanguageControl(Control);
}

void TXAppWizard::UnregisterLanguageControl(IXLanguageControl* Control) {
  auto it = std::find(controls_.begin(), controls_.end(), Control);
  if (it == controls_.end()) return;
  controls_.erase(it);
  // Detaching the handler stops the control from calling back into the wizard after it has left
  // the list.
  Control->SetChangeHandler(nullptr);
}

void TXAppWizard::FillLanguageControl(IXLanguageControl* Control) {
  if (!Control || LanguageNotifySuspended()) return;
  // The handler is detached while entries are replaced and reattached at the end, so filling
  // cannot reach LanguageControlChanged.
  Control->SetChangeHandler(nullptr);
  Control->FillLanguages(*ShownLanguages);
  int index = CurrentLanguageIndex();
  // Example: if the current language is not among two shown entries, a box selects entry 0, while
  // a menu shows -1 and checks nothing.
  if (index < 0 && Control->AlwaysShowsChoice() && ShownLanguages->Count() > 0) index = 0;
  Control->ShowLanguage(index);
  Control->SetChangeHandler([this](IXLanguageControl* Sender) { LanguageControlChanged(Sender); });
}

void TXAppWizard::LanguageControlChanged(IXLanguageControl* Sender) {
  if (!Sender || LanguageNotifySuspended()) return;
  int index = Sender->ChosenLanguage();
  if (index >= 0) SelectLanguage(index);
}

bool TXAppWizard::ReadLanguage(TXLgHeader* Header, TXLgProject* Project) {
  // A failed read has emptied the project, its identity included: set it for every read.
  Project->AppID = AppID;
  Project->AppVer = AppVer;
  // A header's Stream is used in preference to its FileName; with neither set, the read fails.
  if (Header->Stream)
    return LoadObject(Header->Stream, TXLgFiler::StaticClass(), Project, false, nullptr, {},
                      kLgPartAll);
  if (!Header->FileName.empty())
    return LoadObjectFromFile(Header->FileName, TXLgFiler::StaticClass(), Project, false, nullptr,
                              {}, kLgPartAll);
  return false;
}

bool TXAppWizard::SelectLanguage(int Index) {
  if (Index < 0 || Index >= ShownLanguages->Count()) return false;
  // While suspended, controls shown below and OnLanguageChanged handlers cannot trigger a rebuild
  // or another selection.
  SuspendLanguageNotify();
  bool read = false;
  try {
    TXOwn<TXLgProject> project = New<TXLgProject>();
    try {
      read = ReadLanguage(ShownLanguages->Items(Index), project.get());
      if (!read) {
        // Clears whatever the failed read left before the fallback read. If no header has a
        // stream, the table is still cleared below and loaded from this empty project.
        project->Words->Clear();
        project->BinaryItems->ClearItems();
        int fallback = ShownLanguages->FirstWithStream();
        if (fallback >= 0) {
          // Index follows the fallback, so the controls show the language that was actually tried
          // last.
          Index = fallback;
          read = ReadLanguage(ShownLanguages->Items(Index), project.get());
        }
      }
      TXLg* table = Lg();
      table->Clear();
      for (int i = 0; i < project->BinaryItems->Count(); ++i) {
        TXBI* item = project->BinaryItems->Items(i);
        table->AddBinaryItem(item->Data->DataClass, item->Data->DataStream.get(), item->Name);
      }
      table->LoadWords(project->Words.get(), true);
      if (OnLanguageChanged) OnLanguageChanged(this);
    } catch (...) {
      // Loading errors are swallowed: the interface keeps what the table now holds.
    }
    // Runs even when loading raised, so the controls reflect the chosen index whatever the table
    // ended up holding.
    for (IXLanguageControl* control : std::vector<IXLanguageControl*>(controls_)) {
      try {
        control->ShowLanguage(Index);
      } catch (...) {
        break;  // the first control that cannot follow ends the round
      }
    }
  } catch (...) {
    // Errors from outside the inner handler, such as allocation of the project, still remove the
    // mark before propagating.
    ResumeLanguageNotify(true);
    throw;
  }
  ResumeLanguageNotify(true);
  return read;
}
