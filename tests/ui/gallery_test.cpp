// The gallery: a screenshot of every control and of each dialog kind (in each language whose
// texts differ) in gallery/ of the build folder, for people to look at. Each picture is also
// checked for being drawn at all (more than one colour).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QSet>
#include <QVBoxLayout>
#include <filesystem>

#include "locale/lgtable.h"
#include "ui/controls/appskin.h"
#include "ui/controls/checklist.h"
#include "ui/controls/image.h"
#include <QPainter>
#include <QLinearGradient>
#include "ui/controls/controls.h"
#include "ui/controls/forms.h"
#include "ui/controls/labels.h"
#include "ui/controls/localebox.h"
#include "ui/controls/msgdialog.h"
#include "ui/controls/progressform.h"
#include <QProgressBar>
#include "framework/strutil.h"
#include "ui/controls/scaling.h"
#include "ui/controls/shelltree.h"
#include "support/sandbox.h"
#include "ui_env.h"

namespace {

using uitest::SaveShot;

// Counts distinct pixel values on every second row and column, so a quarter of the pixels are
// read. A file that fails to load gives a null image of zero size and so 0, and a flat fill gives
// 1.
int Colours(const std::string& path) {
  QImage image(QString::fromStdString(path));
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return colours.size();
}

// The pictures taken: a dialog runner that never ran takes none, which the tests count.
int gShots = 0;

// The picture is counted before any check, so gShots counts every runner call even when the file
// is missing. ASSERT_TRUE in a void helper returns from Shot only, and the test goes on. More than
// two colours are needed, so a fill with a single frame colour still fails as empty.
void Shot(QWidget& w, const std::string& name) {
  ++gShots;
  std::string path = SaveShot(w, name);
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_GT(Colours(path), 2) << name << " looks empty";
}

class GalleryTest : public ::testing::Test {
 protected:
  // The runners that tests install capture the finished test's locals by reference, so they are
  // cleared here. The display goes back to 96 dpi, which the resolution loop leaves changed if it
  // fails midway.
  void TearDown() override {
    SetDialogRunner(nullptr);
    SetMessageBoxHandler(nullptr);
    uitest::DisplayAt(96);
  }
  // Tests pair Select(i) with langs[i], so index 0 is the "en" pictures, 1 "de" and 2 "hr".
  uitest::Languages languages_;
};

TEST_F(GalleryTest, Dialogs) {
  // gShots is global and shared with the uninstaller test, so each counting test starts it at
  // zero.
  gShots = 0;
  InstallMessageDialog();
  Application()->Title = "Install";
  struct Kind {
    const char* Name;
    const TXClass& Row;
    TXMsgIcon Icon;
    std::string Text;
    int32_t Default;
  } kinds[] = {
      {"ok_warning", TXCmdOK::StaticClass(), kIconWarning,
       "The setup server is being maintained. Please try again in an hour.", 1},
      {"close_error", TXCmdClose::StaticClass(), kIconError,
       "The package could not be downloaded:\nthe connection was closed before the file arrived.", 1},
      {"okcancel_information", TXCmdOKCancel::StaticClass(), kIconInformation,
       "The setup will now install Tervik Calendar.", 1},
      {"yesno_question", TXCmdYesNo::StaticClass(), kIconQuestion,
       "A newer version of this file exists. Do you want to keep it?", 6},
      {"stopcontinue_question", TXCmdStopContinue::StaticClass(), kIconQuestion,
       "The download is still running. Do you want to stop it?", 7},
      {"resumeexit_warning", TXCmdResumeExitSetup::StaticClass(), kIconWarning,
       "Do you really want to leave the setup? Tervik Calendar is not installed yet.", 1},
      {"renameoverwritecancel", TXCmdRenameOverwriteCancel::StaticClass(), kIconQuestion,
       "The file\t/home/user/Programs/Tervik/calendar.dat\nalready exists.", 1},
      {"noicon", TXCmdOK::StaticClass(), {}, "A message without an icon.", 1},
      {"application", TXCmdOK::StaticClass(), kIconApplication, "Tervik Calendar is installed.", 1},
  };
  const char* langs[] = {"en", "de", "hr"};
  for (int lang = 0; lang < 3; ++lang) {
    languages_.Select(lang);
    for (const Kind& k : kinds) {
      // Texts that do not change with the language are shown once.
      if (lang > 0 && (std::string(k.Name) == "noicon" || std::string(k.Name) == "application"))
        continue;
      // The runner takes k and lang by reference and is replaced before each MessageBox, so each
      // picture is named after the kind being shown, for example "dialog_yesno_question_de".
      SetDialogRunner([&](TXWinForm& d) { Shot(d, std::string("dialog_") + k.Name + "_" + langs[lang]); });
      MessageBox(k.Text, "", k.Icon, k.Row, k.Default);
    }
    // The check box's state is passed by reference; its value after the dialog is not checked.
    bool checked = false;
    SetDialogRunner([&](TXWinForm& d) { Shot(d, std::string("dialog_check_") + langs[lang]); });
    MessageBoxWithCheck("Shortcuts were made on the desktop.", "", "", checked, TXCmdOKCancel::StaticClass(),
                        kTagOK, kTagOK, kIconInformation);
    SetDialogRunner([&](TXWinForm& d) { Shot(d, std::string("dialog_input_") + langs[lang]); });
    // InputQuery gets the value by reference, so it needs a named variable and not a literal.
    std::string value = "calendar.dat";
    InputQuery("Rename", "New name of the file:", value);
  }
  // Back to the first language, so the resolution and long-message pictures are in English only.
  languages_.Select(0);
  for (int dpi : {120, 144}) {
    uitest::DisplayAt(dpi);
    // The name carries the resolution, so the 120 and 144 dpi pictures do not overwrite each
    // other.
    SetDialogRunner([&](TXWinForm& d) { Shot(d, "dialog_yesno_" + std::to_string(dpi) + "dpi"); });
    MessageBox("A newer version of this file exists. Do you want to keep it?", "", kIconQuestion,
               TXCmdYesNo::StaticClass(), 6);
  }
  // Reset before the long message, so only the two resolution pictures are scaled.
  uitest::DisplayAt(96);
  std::string longText;
  // 120 numbered lines make a message much taller than any other dialog here.
  for (int i = 1; i <= 120; ++i) longText += "Line " + std::to_string(i) + " of a very long server message\n";
  SetDialogRunner([&](TXWinForm& d) { Shot(d, "dialog_long_message"); });
  // This is the last of 32 pictures. English shows all 9 kinds and the other two languages 7 each;
  // each language adds a check box and an input query (3 × 2); then 2 resolutions and this one.
  MessageBox(longText, "", kIconInformation, TXCmdOK::StaticClass(), 1);
  // Each language: the nine kinds (two only in English), the check box and the input query;
  // then the two resolutions and the long message.
  EXPECT_EQ(gShots, 9 + 7 + 7 + 3 * 2 + 2 + 1) << "every dialog was shown and taken";
}

// The uninstaller's windows in the three languages: its progress window while it removes (a long
// path loses its middle), its question and its reports, with the words of the language files.
TEST_F(GalleryTest, UninstallerWindows) {
  // Reset for this test's own count.
  gShots = 0;
  InstallMessageDialog();
  const char* langs[] = {"en", "de", "hr"};
  const std::string log = "/home/user/Programs/Tervik Calendar/uninstall.log";
  for (int lang = 0; lang < 3; ++lang) {
    languages_.Select(lang);
    // The same caption word titles the progress window and every report of that language.
    const std::string caption = LgWord(0x8100A7C2);
    // If the heading word is empty the test stops here, before a blank heading is taken.
    ASSERT_FALSE(LgWord(0x86007E50).empty()) << "the language file has the uninstaller's words";
    TXOwn<TXProgressForm> form(CreateInstance<TXProgressForm>());
    form->setWindowTitle(QString::fromStdString(caption));
    form->SetHeading(FormatText(LgWord(0x86007E50), {"Tervik Calendar"}));
    // The long path and step 42 are checked below. The bar must show 42, and the label must stay
    // inside the form instead of widening it.
    form->SetStep("/home/user/.local/share/icons/hicolor/256x256/apps/a-very-long-name-of-an-"
                  "icon-of-the-product/tervik-calendar.png",
                  42);
    form->show();
    Shot(*form, std::string("uninstall_progress_") + langs[lang]);
    EXPECT_EQ(form->Bar()->value(), 42);
    // right() is left plus width minus one, so a label ending exactly at the form's edge still
    // passes.
    EXPECT_LE(form->StepLabel()->geometry().right(), form->width());
    // The progress window is hidden before the reports, so each report's picture is taken without
    // it.
    form->hide();
    // Unlike Kind, the icon comes before the button row here, and the default is always 1.
    struct Report {
      const char* Name;
      std::string Text;
      TXMsgIcon Icon;
      const TXClass& Row;
    } reports[] = {
        {"question", FormatText(LgWord(0x8600A7C1), {"Tervik Calendar"}), kIconQuestion,
         TXCmdYesNo::StaticClass()},
        {"removed", FormatText(LgWord(0x86007E51), {"Tervik Calendar"}), kIconInformation,
         TXCmdOK::StaticClass()},
        {"kept",
         FormatText(LgWord(0x86007E52), {"Tervik Calendar", log}) +
             "\n  Folder: /home/user/Programs/Tervik Calendar\n  File: /home/user/Desktop/"
             "Tervik Calendar.desktop",
         kIconWarning, TXCmdOK::StaticClass()},
        {"notclosed", FormatText(LgWord(0x86007E53), {"Tervik Calendar"}), kIconWarning,
         TXCmdOK::StaticClass()},
    };
    // Four reports follow one progress picture, so each language gives five pictures.
    for (const Report& r : reports) {
      // r is captured by reference, as k is in the dialog test, and the runner is replaced for
      // each report.
      SetDialogRunner([&](TXWinForm& d) {
        Shot(d, std::string("uninstall_") + r.Name + "_" + langs[lang]);
      });
      MessageBox(r.Text, caption, r.Icon, r.Row, 1);
    }
  }
  // 3 languages times (1 progress window + 4 reports) is 15.
  EXPECT_EQ(gShots, 3 * 5) << "every window was shown and taken";
}

// Each group of controls sits on its own top-level widget and gets its own picture. Children made
// with new belong to that widget and go with it at the end of the test.
TEST_F(GalleryTest, Controls) {
  QWidget page;
  page.resize(480, 80);
  page.setAutoFillBackground(true);

  auto* label = new TXLabel(&page);
  label->move(8, 8);
  label->SetCaption("A plain label & <b>no markup</b>");
  auto* ellipsis = new TXLabel(&page);
  ellipsis->setGeometry(8, 32, 200, 16);
  // Auto size is off, so the 200-pixel width set above stays and the text must be cut to fit.
  ellipsis->SetAutoSize(false);
  ellipsis->SetEllipsis(xepEndEllipsis);
  ellipsis->SetCaption("An end ellipsis cuts this text where it stops fitting");
  auto* word = new TXLabel(&page);
  word->setGeometry(240, 8, 220, 50);
  word->SetAutoSize(false);
  word->SetWordWrap(true);
  word->SetEllipsis(xepWordEllipsis);
  word->SetCaption("A word-wrapped label with a word ellipsis keeps whole words and ends in dots when the text is too tall");
  Shot(page, "control_labels");

  QWidget titles;
  titles.resize(420, 70);
  titles.setAutoFillBackground(true);
  auto* effect = new TXEffectLabel(&titles);
  effect->move(10, 8);
  effect->SetFontSize(16, true);
  effect->SetShadowColor(QColor(160, 160, 160));
  effect->SetShadowDistance(1);
  effect->SetCaption("Tervik Calendar");
  auto* white = new TXEffectLabel(&titles);
  white->setGeometry(220, 8, 190, 52);
  white->SetAutoSize(false);
  white->SetWordWrap(true);
  // The label is made opaque, so its fill colour is drawn behind the white text.
  white->SetTransparent(false);
  white->SetColor(QColor(40, 90, 160));
  white->SetFontColor(Qt::white);
  white->SetFontSize(12, true);
  white->SetShadowColor(Qt::black);
  white->SetShadowDistance(1);
  white->SetCaption("Setup has finished");
  Shot(titles, "control_effectlabels");

  QWidget buttons;
  buttons.resize(280, 40);
  auto* b1 = new TXButton(&buttons);
  b1->setGeometry(8, 8, 78, 23);
  b1->SetCaption("< Back");
  auto* b2 = new TXButton(&buttons);
  b2->setGeometry(92, 8, 78, 23);
  b2->SetCaption("Next >");
  // One button is the default and one is disabled, so the picture shows three button states.
  b2->setDefault(true);
  auto* b3 = new TXButton(&buttons);
  b3->setGeometry(176, 8, 78, 23);
  b3->SetCaption("Cancel");
  b3->setEnabled(false);
  Shot(buttons, "control_buttons");

  QWidget panels;
  panels.resize(440, 70);
  panels.setAutoFillBackground(true);
  struct P {
    TBevelCut Outer, Inner;
    int Border;
    const char* Caption;
  } ps[] = {{bvRaised, bvNone, 0, "Raised"}, {bvLowered, bvNone, 0, "Lowered"},
            {bvRaised, bvLowered, 3, "Both + border"}, {bvNone, bvNone, 0, "Flat"}};
  for (int i = 0; i < 4; ++i) {
    auto* p = new TXPanel(&panels);
    // Lefts are 8, 114, 220 and 326, with 98 pixels of width and 8 of gap; the last panel ends at
    // 424, inside the 440-pixel page.
    p->setGeometry(8 + i * 106, 8, 98, 54);
    p->BevelOuter = ps[i].Outer;
    p->BevelInner = ps[i].Inner;
    p->BorderWidth = ps[i].Border;
    p->SetCaption(ps[i].Caption);
    // Only the flat panel gets a fill colour, since it has no bevel to show its edges.
    if (i == 3) p->SetColor(QColor(230, 238, 248));
  }
  Shot(panels, "control_panels");

  TXGroupCheckList list;
  list.resize(300, 10);
  list.SetColor(Qt::white);
  list.AddGroup("Tervik Calendar (required)", true, true);
  list.AddChild("Holiday calendars for twelve countries, with the school holidays of every region", true, false);
  list.AddChild("Sample diaries", false, false);
  list.AddGroup("Tervik Reminder", false, false);
  list.AddChild("Start with the desktop", true, false);
  Shot(list, "control_groupchecklist");

  QWidget combos;
  combos.resize(280, 40);
  auto* mode = new TXComboBox(&combos);
  mode->setGeometry(8, 8, 144, 23);
  mode->AddItem("Typical");
  mode->AddItem("Advanced");
  auto* box = new TXLocaleComboBox(&combos);
  box->setGeometry(158, 8, 110, 23);
  box->SetFormat(lgfNative);
  box->RegisterWithAppWizard();
  Shot(combos, "control_comboboxes");

  // Image controls: the skin's symbols picked by size, and one picture in four placements.
  QWidget images;
  images.resize(470, 90);
  images.setAutoFillBackground(true);
  // Each box adds 48+6, 32+6 and 16+6 pixels, 114 in all, so four boxes move x from 8 to 464,
  // inside the 470-pixel page.
  int x = 8;
  for (TXImagesBox* box : {APSkin()->InfoImages(), APSkin()->QuestionImages(),
                           APSkin()->WarningImages(), APSkin()->ErrorImages()}) {
    for (int size : {48, 32, 16}) {
      auto* image = new TXImage(&images);
      // Smaller images are centred on the 48-pixel one: 32 gives y = 16 and 16 gives y = 24.
      image->move(x, 8 + (48 - size) / 2);
      image->SetImageSize(size);
      image->SetAutoSize(true);
      image->SetImages(box->Images.get());
      x += size + 6;
    }
  }
  Shot(images, "control_image_symbols");

  // The 100 × 50 picture is wider than the 64 × 64 controls, so the four placements differ
  // visibly.
  QImage picture(100, 50, QImage::Format_ARGB32);
  {
    QPainter p(&picture);
    QLinearGradient g(0, 0, 100, 50);
    g.setColorAt(0, QColor(40, 90, 160));
    g.setColorAt(1, QColor(250, 200, 60));
    p.fillRect(picture.rect(), g);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(QRect(30, 5, 40, 40));
  }
  auto holder = New<TXImageObject>();
  // If the PNG cannot be assigned, the test ends before any image control is made.
  ASSERT_TRUE(holder->AssignPng(picture));
  QWidget placements;
  placements.resize(290, 80);
  placements.setAutoFillBackground(true);
  TXImagePosition positions[] = {ipDefault, ipBestFit, ipCenter, ipStretch};
  for (int i = 0; i < 4; ++i) {
    auto* image = new TXImage(&placements);
    // Lefts are 8, 78, 148 and 218 with 64 pixels of width; the last ends at 282, inside 290.
    image->setGeometry(8 + i * 70, 8, 64, 64);
    image->SetBevelStyle(bvLowered);
    // Only the best-fit image gets a raised inner bevel.
    image->SetImageBevelStyle(i == 1 ? bvRaised : bvNone);
    image->SetBgColor(Qt::white);
    image->SetPosition(positions[i]);
    image->SetResample(true);
    image->SetImage(holder.get());
  }
  Shot(placements, "control_image_placements");

  namespace fs = std::filesystem;
  // The folders are made in a fresh temporary directory, so the tree shows the same entries on
  // every run.
  testsupport::TempDir dir;
  for (const char* sub : {"Programs/Tervik", "Programs/Office", "Documents/Letters", "Music"})
    fs::create_directories(dir.Path() / sub);
  TXShellTreeView tree;
  tree.resize(300, 220);
  tree.SetRoots({dir.Path().string()});
  // Selecting a nested folder makes the tree open both levels down to it.
  tree.SetPath((dir.Path() / "Programs/Tervik").string());
  Shot(tree, "control_shelltree");
}

TEST_F(GalleryTest, Form) {
  TXOwn<TXCustomForm> form(CreateInstance<TXCustomForm>());
  form->setWindowTitle("Install");
  form->setFixedSize(624, 410);
  auto* panel = new TXPanel(form.get());
  // The 32-pixel strip starts at 378, so it ends exactly at the form's fixed height of 410.
  panel->setGeometry(0, 378, 624, 32);
  panel->BevelOuter = bvNone;
  auto* mode = new TXComboBox(panel);
  mode->setGeometry(8, 6, 144, 21);
  mode->AddItem("Typical");
  auto* lang = new TXLocaleComboBox(panel);
  lang->setGeometry(158, 6, 100, 21);
  lang->SetFormat(lgfNative);
  lang->RegisterWithAppWizard();
  const char* captions[] = {"< Back", "Next >", "Cancel"};
  // With 78-pixel buttons these lefts leave gaps of 6 and 8, and the last button ends at 617, 7
  // pixels inside the 624-pixel form.
  int lefts[] = {369, 453, 539};
  for (int i = 0; i < 3; ++i) {
    auto* b = new TXButton(panel);
    b->setGeometry(lefts[i], 5, 78, 23);
    b->SetCaption(captions[i]);
  }
  auto* title = new TXEffectLabel(form.get());
  title->setGeometry(86, 165, 300, 48);
  title->SetAutoSize(false);
  title->SetLayout(Qt::AlignVCenter);
  title->SetFontSize(16, true);
  title->SetCaption("Tervik Calendar");
  Shot(*form, "form_main");
}

}  // namespace
