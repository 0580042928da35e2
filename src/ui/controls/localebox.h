//===- ui/controls/localebox.h - The language box -*- C++ -*-===//
//
// TXLocaleComboBox lists language ids as names in its Format (lgfIso when created; the main
// window shows native names, lgfNative). Each entry carries its id (item data) and stands for
// the shared TXAPLocale item of that id (LocaleItem). AddLgID adds an id once; SelectLgID
// selects the first entry with the id, or none; SelectedLgID answers 0 when none is selected.
// Changing Format rewrites every entry's text and keeps the order.
//
// As a language control of the application wizard (RegisterWithAppWizard; the box unregisters
// itself when it goes) it is filled with the offered languages and shows the current one. Only a
// choice the user makes (a click or a key in the box) reaches the wizard's change handler, which
// loads that language; selecting an entry from code loads nothing.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>

#include "locale/aplocale.h"
#include "locale/appwizard.h"
#include "ui/controls/controls.h"

class TXLocaleComboBox : public TXCustomComboBox, public IXLanguageControl {
  X_CLASS(TXLocaleComboBox, TXCustomComboBox)
 public:
  explicit TXLocaleComboBox(QWidget* parent = nullptr);
  ~TXLocaleComboBox() override;

  TXLocaleFormat Format() const { return format_; }
  void SetFormat(TXLocaleFormat Value);
  void AddLgID(uint32_t LgID);
  uint32_t SelectedLgID() const;
  void SelectLgID(uint32_t LgID);
  uint32_t LgIDAt(int Index) const;
  // The shared locale item of entry Index (nullptr without a locale service).
  TXLocalizedCollectionItem* LocaleItem(int Index) const;

  // Registers the box with the program's application wizard (when there is one).
  bool RegisterWithAppWizard();

  // IXLanguageControl.
  void FillLanguages(const TXLgHeaderList& Languages) override;
  void ShowLanguage(int Index) override;
  int ChosenLanguage() const override;
  bool AlwaysShowsChoice() const override { return true; }
  void SetChangeHandler(TChangeHandler Handler) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }

 private:
  TXLocaleFormat format_ = lgfIso;
  TChangeHandler handler_;
  TXAppWizard* wizard_ = nullptr;  // registered with
};
