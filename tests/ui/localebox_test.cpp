// The language box: entries added once, formats, selection from code, and as a language control
// of the application wizard: only the user's choice loads a language.
#include "ui/controls/localebox.h"

#include <gtest/gtest.h>

#include <QTest>

#include "locale/lgtable.h"
#include "ui_env.h"

namespace {

std::vector<std::string> Texts(const TXLocaleComboBox& box) {
  std::vector<std::string> out;
  for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
  return out;
}

TEST(LocaleBox, IdsAreAddedOnceAndFormatsRewriteTheTextsInOrder) {
  TXOwn<TXAPLocale> locale = New<TXAPLocale>();
  TXLocaleComboBox box;
  EXPECT_EQ(box.Format(), lgfIso);
  for (uint32_t id : {1050u, 9u, 7u, 9u}) box.AddLgID(id);
  EXPECT_EQ(Texts(box), (std::vector<std::string>{"hr", "en", "de"}));
  box.SetFormat(lgfID);
  EXPECT_EQ(Texts(box), (std::vector<std::string>{"041A", "0009", "0007"}));
  box.SetFormat(lgfNative);
  EXPECT_EQ(Texts(box)[2], "Deutsch");
  EXPECT_EQ(box.LocaleItem(0), locale->ItemFor(1050));
  box.SelectLgID(7);
  EXPECT_EQ(box.SelectedLgID(), 7u);
  box.SelectLgID(1031);
  EXPECT_EQ(box.currentIndex(), -1);
  EXPECT_EQ(box.SelectedLgID(), 0u);
}

TEST(LocaleBox, OnlyTheUsersChoiceLoadsALanguage) {
  uitest::Languages languages;
  QWidget page;
  auto* box = new TXLocaleComboBox(&page);
  box->SetFormat(lgfNative);
  ASSERT_TRUE(box->RegisterWithAppWizard());
  page.show();
  EXPECT_EQ(Texts(*box)[0], "English");
  EXPECT_EQ(Texts(*box)[1], "Deutsch");
  EXPECT_EQ(box->SelectedLgID(), 9u);

  int updates = 0;
  TXLanguageLink listener = ListenToLanguage([&] { ++updates; });
  updates = 0;
  // From code: nothing loads.
  box->SelectLgID(7);
  box->ShowLanguage(2);
  EXPECT_EQ(Lg()->GetLgID(), 9);
  EXPECT_EQ(updates, 0);

  // The user's choice: a key in the box.
  box->SelectLgID(9);
  QTest::keyClick(box, Qt::Key_Down);
  EXPECT_EQ(box->SelectedLgID(), 7u);
  EXPECT_EQ(Lg()->GetLgID(), 7);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(box->currentIndex(), 1) << "the wizard shows the loaded language";

  // Switching from elsewhere moves the box without a second load.
  languages.Select(2);
  EXPECT_EQ(box->SelectedLgID(), 1050u);
  EXPECT_EQ(updates, 2);

  // A box that goes leaves the wizard's controls.
  auto& controls = languages.Wizard().LanguageControls();
  EXPECT_EQ(std::count(controls.begin(), controls.end(), box), 1);
  delete box;
  EXPECT_EQ(std::count(controls.begin(), controls.end(), static_cast<IXLanguageControl*>(box)), 0);
  languages.Select(0);
}

}  // namespace
