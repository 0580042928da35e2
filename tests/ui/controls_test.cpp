// Buttons, panels, the group check list, combo boxes and the image control.
#include "ui/controls/controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QFontInfo>
#include <QPainter>
#include <QTest>

#include "framework/lists.h"
#include "imaging/draw.h"
#include "recorder.h"
#include "ui/controls/appskin.h"
#include "ui/controls/checklist.h"
#include "ui/controls/image.h"
#include "ui/controls/scaling.h"
#include "ui_env.h"

namespace {

using uitest::DisplayAt;

// Each test may change the display dpi, so it goes back to 96 to keep later tests independent.
class ControlsTest : public ::testing::Test {
 protected:
  void TearDown() override { DisplayAt(96); }
};

// ---------------------------------------------------------------------------------------------
// Group check list.

int WrappedHeight(const QFont& font, const std::string& text, int width) {
  // The expected height of the wrapped label is computed here from font metrics. The very tall
  // rectangle (1 << 20) keeps the measured height from being clipped.
  return QFontMetrics(font)
      .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap | Qt::TextExpandTabs,
                    QString::fromStdString(text))
      .height();
}

// The expected layout, in scaled units: top margin 4, group boxes at 8, child boxes at 16,
// 17-square boxes, a gap of 4 to the label, a right margin of 8, 8 between rows, and a bottom
// margin of 4. If s(n) equals n, a group label starts at 8+17+4=29 and is 260-8-29=223 wide.
TEST_F(ControlsTest, CheckListLayoutAtEachDpi) {
  struct Entry {
    bool Child;
    std::string Caption;
  };
  const Entry entries[] = {
      {false, "Tervik Calendar"},
      {true, "Holiday calendars for twelve countries with the school holidays of every region "
             "and the moon phases"},
      {true, "Sample"},
      {false, "Tervik Reminder"},
  };
  for (int dpi : {96, 120, 144}) {
    SCOPED_TRACE(dpi);
    DisplayAt(dpi);
    auto s = [dpi](int n) { return MulDiv96(n, dpi); };
    TXGroupCheckList list;
    list.resize(260, list.height());
    // An empty list is just its top and bottom margins.
    EXPECT_EQ(list.height(), 2 * s(4));
    EXPECT_EQ(list.NextTop(), s(4));
    int next = s(4);
    for (const Entry& e : entries) {
      if (e.Child) {
        list.AddChild(e.Caption, true, false);
      } else {
        list.AddGroup(e.Caption, true, false);
      }
      // Each entry appends two controls, its box and then its label, so the last two belong to the
      // entry just added.
      auto* box = static_cast<QCheckBox*>(list.Controls()[list.Controls().size() - 2]);
      auto* label = static_cast<TXLabel*>(list.Controls().back());
      int boxLeft = e.Child ? s(16) : s(8);
      EXPECT_EQ(box->geometry(), QRect(boxLeft, next, s(17), s(17))) << e.Caption;
      int labelLeft = boxLeft + s(17) + s(4);
      int labelWidth = 260 - s(8) - labelLeft;
      int labelHeight = WrappedHeight(label->font(), e.Caption, labelWidth);
      // A label shorter than its box is centred on it. A label 13 high beside a 17-high box sits
      // (17-13)/2=2 lower.
      int labelTop = next + (labelHeight < s(17) ? (s(17) - labelHeight) / 2 : 0);
      EXPECT_EQ(label->geometry(), QRect(labelLeft, labelTop, labelWidth, labelHeight)) << e.Caption;
      // A row advances by the label height plus the spacing, not by the box height.
      next += s(8) + labelHeight;
      EXPECT_EQ(list.NextTop(), next);
      EXPECT_EQ(list.height(), next + s(4));
    }
    // The long child needs three lines at every dpi here: the next entry starts that much lower.
    auto* longLabel = static_cast<TXLabel*>(list.Controls()[3]);
    EXPECT_GE(longLabel->height(), 3 * QFontMetrics(longLabel->font()).height());
  }
}

// The last argument marks an entry required. Required boxes stay checked whether clicked or
// toggled by Space; optional ones toggle.
TEST_F(ControlsTest, RequiredBoxesStayCheckedOptionalOnesToggle) {
  QWidget page;
  page.resize(300, 200);
  auto* list = new TXGroupCheckList(&page);
  list->resize(300, 10);
  list->AddGroup("Tervik Calendar", true, true);
  list->AddChild("Holidays", true, false);
  list->AddChild("Core files", true, true);
  page.show();
  // The item's CheckBox and Children point at the list's own widgets, so clicks on them reach the
  // list.
  TXCheckItem group = list->GetItem(0);
  ASSERT_EQ(group.Children.size(), 2u);
  QTest::mouseClick(group.CheckBox, Qt::LeftButton);
  EXPECT_TRUE(group.CheckBox->isChecked());
  EXPECT_TRUE(list->IsChecked(0));
  QTest::mouseClick(group.Children[1].CheckBox, Qt::LeftButton);
  EXPECT_TRUE(group.Children[1].CheckBox->isChecked());
  QTest::keyClick(group.Children[1].CheckBox, Qt::Key_Space);
  EXPECT_TRUE(group.Children[1].CheckBox->isChecked());
  QTest::mouseClick(group.Children[0].CheckBox, Qt::LeftButton);
  EXPECT_FALSE(group.Children[0].CheckBox->isChecked());
  // A click on a caption is a click on its box.
  auto* holidaysLabel = static_cast<TXLabel*>(list->Controls()[3]);
  QTest::mouseClick(holidaysLabel, Qt::LeftButton);
  EXPECT_TRUE(group.Children[0].CheckBox->isChecked());
}

TEST_F(ControlsTest, CheckListEdgesAndClear) {
  TXGroupCheckList list;
  list.resize(200, 10);
  // A child added before any group is dropped without creating controls.
  list.AddChild("orphan", true, false);
  EXPECT_TRUE(list.Controls().empty());
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.IsChecked(0));
  // IsChecked answers false out of range, while GetItem throws.
  EXPECT_THROW(list.GetItem(0), EArgumentOutOfRange);
  TObject data;
  list.AddGroup("one", false, false, &data);
  list.AddGroup("two", true, false);
  EXPECT_FALSE(list.IsChecked(0));
  EXPECT_TRUE(list.IsChecked(1));
  EXPECT_FALSE(list.IsChecked(-1));
  EXPECT_FALSE(list.IsChecked(2));
  EXPECT_THROW(list.GetItem(2), EArgumentOutOfRange);
  EXPECT_THROW(list.GetItem(-1), EArgumentOutOfRange);
  EXPECT_EQ(list.GetItem(0).Data, &data);
  EXPECT_EQ(list.GetItem(0).Text, "one");
  // The QPointer turns null once the list deletes the box.
  QPointer<QWidget> box = list.GetItem(0).CheckBox;
  list.Clear();
  EXPECT_TRUE(box.isNull()) << "the list frees what it made";
  EXPECT_EQ(list.Count(), 0);
  // After Clear the layout is back to its empty state, as in a new list.
  EXPECT_EQ(list.NextTop(), Scaled(4));
  EXPECT_EQ(list.height(), 2 * Scaled(4));
}

// ---------------------------------------------------------------------------------------------
// Buttons, panels, combo boxes.

TEST_F(ControlsTest, AButtonPublishesTheFocusLossAndShowsAmpersands) {
  TXButton button;
  uitest::Recorder r;
  r.Listen(button.Observable());
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(&button, &out);
  // The recorder receives the aspect's name when focus leaves.
  EXPECT_EQ(r.Heard, (std::vector<std::string>{"TXFocusChangedAspect"}));
  r.Stop(button.Observable());
  button.SetCaption("R&D");
  // The ampersand is doubled so Qt draws it literally instead of taking it as an accelerator.
  EXPECT_EQ(button.text(), "R&&D");  // drawn as "R&D", no accelerator
}

TEST_F(ControlsTest, PanelsDrawBevelsBorderAndFill) {
  const QColor fill(200, 210, 220);
  struct Case {
    TBevelCut Outer, Inner;
    int Border;
    // No bevel leaves the edge pixel as fill. A bevel takes one pixel, and a border of any width
    // keeps fill at pixel 1 because it is drawn in the fill colour.
    int FillAt;  // the first pixel of fill from the edge
  } cases[] = {{bvNone, bvNone, 0, 0}, {bvRaised, bvNone, 0, 1}, {bvLowered, bvNone, 2, 1},
               {bvRaised, bvLowered, 3, 1}};
  for (const Case& c : cases) {
    TXPanel panel;
    panel.resize(30, 30);
    panel.SetColor(fill);
    panel.BevelOuter = c.Outer;
    panel.BevelInner = c.Inner;
    panel.BorderWidth = c.Border;
    QImage shot = uitest::Render(panel);
    QColor light = panel.palette().color(QPalette::Light), dark = panel.palette().color(QPalette::Dark);
    if (c.Outer == bvRaised) {
      // Raised is light at top-left and dark at bottom-right; lowered is the reverse.
      EXPECT_EQ(shot.pixel(0, 0), light.rgb());
      EXPECT_EQ(shot.pixel(29, 29), dark.rgb());
    } else if (c.Outer == bvLowered) {
      EXPECT_EQ(shot.pixel(0, 0), dark.rgb());
      EXPECT_EQ(shot.pixel(29, 29), light.rgb());
    }
    // The border is drawn in the fill colour; the inner bevel lies inside it.
    EXPECT_EQ(shot.pixel(c.FillAt, 15), fill.rgb()) << c.Outer << c.Inner;
    if (c.Inner == bvLowered) {
      // The inner bevel starts inside the outer bevel and the border. With border 3 it is at pixel
      // 4.
      EXPECT_EQ(shot.pixel(1 + c.Border, 15), dark.rgb());
    }
    EXPECT_EQ(shot.pixel(15, 15), fill.rgb());
  }
}

TEST_F(ControlsTest, ComboItemsAreTheFontHeightPlusScaled6High) {
  for (int dpi : {96, 120, 144}) {
    DisplayAt(dpi);
    TXComboBox box;
    box.AddItem("Typical");
    box.AddItem("Advanced");
    // Both the stored item height and the delegate's size hint must agree, so the drawn rows match
    // ItemHeight.
    int want = QFontInfo(box.font()).pixelSize() + MulDiv96(6, dpi);
    EXPECT_EQ(box.ItemHeight(), want);
    QStyleOptionViewItem option;
    option.font = box.font();
    EXPECT_EQ(box.itemDelegate()->sizeHint(option, box.model()->index(0, 0)).height(), want) << dpi;
  }
}

// ---------------------------------------------------------------------------------------------
// The image control.

TXOwn<TXImageObject> SolidPng(int w, int h, QColor colour = Qt::red) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(colour);
  auto holder = New<TXImageObject>();
  // A failed AssignPng is recorded, but the holder is returned anyway.
  EXPECT_TRUE(holder->AssignPng(image));
  return holder;
}

// The rectangle covered by red pixels.
QRect RedArea(const QImage& shot) {
  QRect area;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      QColor c(shot.pixel(x, y));
      if (c.red() > 200 && c.green() < 60 && c.blue() < 60) area |= QRect(x, y, 1, 1);
    }
  return area;
}

// This picks the smallest picture whose width is at least ImageSize. When none is wide enough, as
// for 100, or for 0, the largest (64) is used. 40 gets 48, and 10 gets 16.
TEST_F(ControlsTest, SetImagesPicksTheSmallestPictureNotSmallerThanImageSize) {
  TXImagesBox* box = APSkin()->InfoImages();  // items 64, 48, 32 and 16
  ASSERT_EQ(box->Images->Count(), 4);
  struct Case {
    int ImageSize, Width;
  } cases[] = {{32, 32}, {0, 64}, {40, 48}, {16, 16}, {10, 16}, {100, 64}};
  for (const Case& c : cases) {
    TXImage image;
    image.SetImageSize(c.ImageSize);
    image.SetImages(box->Images.get());
    ASSERT_NE(image.Image(), nullptr);
    EXPECT_EQ(image.Image()->Width, c.Width) << c.ImageSize;
  }
  TXImage empty;
  empty.SetImages(TXAPSkin::EmptyBox()->Images.get());
  // A box with no pictures leaves the control with no image.
  EXPECT_EQ(empty.Image(), nullptr);
}

// Each bevel that is not bvNone adds 2, one pixel per side. With both bevels, 20 x 12 becomes 24 x
// 16. The control starts at 5 x 5 so the resize is seen.
TEST_F(ControlsTest, AutoSizeTakesThePictureAndTheBevelAllowance) {
  auto picture = SolidPng(20, 12);
  struct Case {
    TBevelCut Bevel, ImageBevel;
    QSize Size;
  } cases[] = {{bvNone, bvNone, {20, 12}}, {bvLowered, bvNone, {22, 14}},
               {bvNone, bvRaised, {22, 14}}, {bvSpace, bvLowered, {24, 16}}};
  for (const Case& c : cases) {
    TXImage image;
    image.resize(5, 5);
    image.SetAutoSize(true);
    image.SetBevelStyle(c.Bevel);
    image.SetImageBevelStyle(c.ImageBevel);
    image.SetImage(picture.get());
    EXPECT_EQ(image.size(), c.Size);
  }
}

// Every case is drawn with and without resampling, and both must put red in the same place. For
// best fit, 100 x 50 scales by 48/100 to 48 x 24 and is centred at (48-24)/2=12.
TEST_F(ControlsTest, PlacementsDrawWherePositionSays) {
  struct Case {
    TXImagePosition Position;
    QSize Picture;
    QRect Area;  // where red lands in a 48 x 48 control
  } cases[] = {
      {ipBestFit, {16, 16}, {16, 16, 16, 16}},  // fits: own size, centred
      {ipBestFit, {100, 50}, {0, 12, 48, 24}},  // scaled down keeping proportions, centred
      {ipDefault, {10, 6}, {0, 0, 10, 6}},
      {ipCenter, {100, 50}, {0, 0, 48, 48}},   // covers the control, the rest clipped
      {ipStretch, {10, 30}, {0, 0, 48, 48}},
      {ipTile, {10, 30}, {0, 0, 48, 48}},      // every other value stretches
  };
  for (const Case& c : cases) {
    for (bool resample : {false, true}) {
      SCOPED_TRACE(std::to_string(c.Position) + (resample ? " resampled" : ""));
      auto picture = SolidPng(c.Picture.width(), c.Picture.height());
      TXImage image;
      image.resize(48, 48);
      image.SetBgColor(Qt::white);
      image.SetPosition(c.Position);
      image.SetResample(resample);
      image.SetImage(picture.get());
      QImage shot = uitest::Render(image);
      EXPECT_EQ(RedArea(shot), c.Area);
    }
  }
}

// The notification carries the new holder in Data, and the image takes it as its picture. Auto
// size then follows the new picture, becoming 12 x 4.
TEST_F(ControlsTest, ImageFollowsAChangedHolderItObserves) {
  auto first = SolidPng(8, 8), second = SolidPng(12, 4);
  TXOwn<TXContainedObservable> source = New<TXContainedObservable>();
  TXImage image;
  image.SetAutoSize(true);
  image.SetImage(first.get());
  image.ObserveImage(*source);
  auto n = NewNotification<TXImageObjectChangedAspect>(nullptr);
  n->TypedAspect()->Data = second.get();
  source->Notify(n.Get());
  EXPECT_EQ(image.Image(), second.get());
  EXPECT_EQ(image.size(), QSize(12, 4));
  image.StopObserving(*source);
}

}  // namespace
