//===- locale/appwizard.h - The application wizard's language services -*- C++ -*-===//
//
// TXAppWizard is the one application wizard of the program (AppWizard()): its constructor makes
// it the program-wide instance, its destructor clears that again. It keeps the languages the
// program offers, loads the chosen one into the program-wide word table (Lg(), lgtable.h), and
// keeps every registered language control (a language box, a language menu) in step.
//
//   AddLanguage(stream)   reads only the header of a language file (TXLgFiler, kLgPartHeader,
//                         identity AppID/AppVer); an empty, damaged or foreign file, or one
//                         repeating a language already added, is skipped without a message.
//   RebuildLanguageList   ShownLanguages := the headers of PreferredLgIDs in that order, or all
//                         of AllLanguages; sorted with DefaultLanguageID() first, then by Name;
//                         then every control is filled again.
//   SelectLanguage(i)     under the language-loading mark (SuspendLanguageNotify): reads the whole
//                         file of ShownLanguages[i] (from its Stream, else its FileName); when
//                         that fails, the first offered language that has a stream instead;
//                         clears the word table and loads the project's blobs and words into it;
//                         fires OnLanguageChanged; shows the index on every control (the first
//                         control that raises ends that); then removes the mark, which runs every
//                         language-change listener exactly once. Answers whether the file finally
//                         loaded was read; an index outside ShownLanguages changes nothing.
//   While the mark is set, RebuildLanguageList, FillLanguageControl and LanguageControlChanged do
//   nothing.
//
// Owner: the setup module owns the wizard; the wizard owns AllLanguages (the headers); the streams
// the headers point at belong to their stream boxes and must outlive the wizard's use of them;
// registered controls are not owned and must be unregistered before they go.
// Threads: main thread only. Failure: loading errors are swallowed as described; nothing throws
// but allocation.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "framework/gears.h"
#include "locale/aplocale.h"
#include "locale/lgfile.h"

// What the wizard needs of a control that shows the language choice: a language box (a combo
// box of language ids shown as names) or a language menu (radio items captioned with the
// languages' names). Implemented by the window's controls.
class IXLanguageControl : public virtual IInterface {
 public:
  using TChangeHandler = std::function<void(IXLanguageControl* Sender)>;

  // Replaces the entries by one per header, in order (a menu: a radio item captioned with Name;
  // a box: the LgID, shown in the box's own format). Fires no change.
  virtual void FillLanguages(const TXLgHeaderList& Languages) = 0;
  // Shows entry Index as the current one (checks the item / selects the entry); -1 shows none.
  // Fires no change. May raise when the control cannot follow.
  virtual void ShowLanguage(int Index) = 0;
  // The entry the user chose last (the clicked item's position / the selected entry), or -1.
  virtual int ChosenLanguage() const = 0;
  // True for controls that always show a choice (a box): filling one selects its first entry
  // when the current language is not among the entries.
  virtual bool AlwaysShowsChoice() const = 0;
  // The handler the control calls when the user chooses an entry; empty detaches it.
  virtual void SetChangeHandler(TChangeHandler Handler) = 0;
};

class TXAppWizard : public comp::TXMsgWindow {
  X_CLASS(TXAppWizard, comp::TXMsgWindow)
 public:
  explicit TXAppWizard(TComponent* owner = nullptr);
  ~TXAppWizard() override;
  void Init() override;

  uint32_t AppID = 0;
  uint32_t AppVer = 0;
  TXOwn<TXLgHeaderList> AllLanguages;    // owns the headers, in the order added
  TXOwn<TXLgHeaderList> ShownLanguages;  // the offered ones, in display order; not owning
  TXOwn<TXLocaleIDStringList> PreferredLgIDs;
  TNotifyEvent OnLanguageChanged;

  // Answers whether the language was added.
  bool AddLanguage(TStream* Stream);
  void RebuildLanguageList();
  bool SelectLanguage(int Index);

  void RegisterLanguageControl(IXLanguageControl* Control);
  void UnregisterLanguageControl(IXLanguageControl* Control);
  const std::vector<IXLanguageControl*>& LanguageControls() const { return controls_; }
  void FillLanguageControl(IXLanguageControl* Control);
  void LanguageControlChanged(IXLanguageControl* Sender);

  // The index in ShownLanguages of the language of the program-wide word table, or -1.
  int CurrentLanguageIndex() const;

 private:
  // Reads the whole file of Header into Project; false when it cannot be read.
  bool ReadLanguage(TXLgHeader* Header, TXLgProject* Project);
  std::vector<IXLanguageControl*> controls_;
};

// The program's application wizard, or nullptr.
TXAppWizard* AppWizard();
