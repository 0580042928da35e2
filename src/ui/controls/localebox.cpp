/*
 * Keeps a combo box whose entries each carry a language id as item data, shown as text in the
 * current format. The wizard-facing methods fill, show and read the box by index; the id methods
 * find entries by their data. Only user activations reach the stored change handler. The wizard
 * the box registered with is recorded so that the destructor can unregister from it.
 */
#include "ui/controls/localebox.h"

X_CLASS_IMPL(TXLocaleComboBox);

TXLocaleComboBox::TXLocaleComboBox(QWidget* parent) : TXCustomComboBox(parent) {
  // activated is emitted for the user's choices only, never for a selection made by code.
  QObject::connect(this, &QComboBox::activated, this, [this](int) {
    // The handler is copied before the call, so the call keeps a valid target even if it replaces
    // handler_.
    if (TChangeHandler h = handler_) h(this);
  });
}

TXLocaleComboBox::~TXLocaleComboBox() {
  // The box unregisters only when the wizard it registered with is still the program's current
  // wizard.
  if (wizard_ && wizard_ == AppWizard()) wizard_->UnregisterLanguageControl(this);
}

void TXLocaleComboBox::SetFormat(TXLocaleFormat Value) {
  format_ = Value;
  for (int i = 0; i < count(); ++i)
    setItemText(i, QString::fromStdString(TXAPLocale::FormatLgID(LgIDAt(i), format_)));
}

void TXLocaleComboBox::AddLgID(uint32_t LgID) {
  // An id already present is ignored, so each id appears at most once.
  if (findData(QVariant::fromValue(LgID)) >= 0) return;
  // The locale service is asked for the id's item before the entry is added; its answer is not
  // kept.
  if (TXAPLocale* locale = APLocale()) locale->ItemFor(LgID);
  addItem(QString::fromStdString(TXAPLocale::FormatLgID(LgID, format_)), QVariant::fromValue(LgID));
}

uint32_t TXLocaleComboBox::LgIDAt(int Index) const {
  return itemData(Index).value<uint32_t>();
}

uint32_t TXLocaleComboBox::SelectedLgID() const {
  return currentIndex() >= 0 ? LgIDAt(currentIndex()) : 0;
}

void TXLocaleComboBox::SelectLgID(uint32_t LgID) {
  // findData answers -1 for an absent id, which leaves nothing selected.
  setCurrentIndex(findData(QVariant::fromValue(LgID)));
}

TXLocalizedCollectionItem* TXLocaleComboBox::LocaleItem(int Index) const {
  TXAPLocale* locale = APLocale();
  if (!locale || Index < 0 || Index >= count()) return nullptr;
  return locale->ItemFor(LgIDAt(Index));
}

bool TXLocaleComboBox::RegisterWithAppWizard() {
  TXAppWizard* wizard = AppWizard();
  if (!wizard) return false;
  if (wizard_ == wizard) return true;
  wizard_ = wizard;
  wizard->RegisterLanguageControl(this);
  return true;
}

void TXLocaleComboBox::FillLanguages(const TXLgHeaderList& Languages) {
  clear();
  for (int i = 0; i < Languages.Count(); ++i) AddLgID(Languages.Items(i)->LgID);
}

void TXLocaleComboBox::ShowLanguage(int Index) {
  // An index out of range clears the selection instead of being clamped.
  setCurrentIndex(Index >= 0 && Index < count() ? Index : -1);
}

int TXLocaleComboBox::ChosenLanguage() const {
  return currentIndex();
}

void TXLocaleComboBox::SetChangeHandler(TChangeHandler Handler) {
  handler_ = std::move(Handler);
}
