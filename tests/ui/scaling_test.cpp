// The layout unit: n x dpi / 96 with halves away from zero, fed from the display.
#include "ui/controls/scaling.h"

#include <gtest/gtest.h>

#include "platform/display.h"
#include "ui_env.h"

namespace {

TEST(Scaling, MulDiv96RoundsHalvesAwayFromZero) {
  struct Case {
    int n, dpi, want;
  } cases[] = {
      {1, 96, 1},     {16, 96, 16},   {6, 120, 8},    // 7.5 -> 8
      {2, 120, 3},    {23, 120, 29},  {78, 120, 98},  // 2.5 -> 3, 28.75 -> 29, 97.5 -> 98
      {1, 144, 2},    {75, 144, 113}, {7, 144, 11},   // 1.5 -> 2, 112.5 -> 113, 10.5 -> 11
      {-1, 144, -2},  {-6, 120, -8},  {0, 144, 0},    // negative halves away from zero too
      {19, 120, 24},  {17, 144, 26},  {4, 120, 5},    // 23.75 -> 24, 25.5 -> 26, 5.0
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv96(c.n, c.dpi), c.want) << c.n << " at " << c.dpi;
}

TEST(Scaling, ScaledFollowsTheDisplaysVerticalDpiAndScaledXItsHorizontal) {
  platform::SetDisplayProvider([] { return platform::TDisplayInfo{1000, 800, 144, 120}; });
  EXPECT_EQ(Scaled(6), 8);    // 6 x 120 / 96 = 7.5
  EXPECT_EQ(ScaledX(6), 9);   // 6 x 144 / 96
  EXPECT_EQ(ScreenWidth(), 1000);
  uitest::DisplayAt(96);
  EXPECT_EQ(Scaled(6), 6);
}

TEST(Scaling, TheQtProviderAnswersTheScreensLogicalDpiOnce) {
  InstallQtDisplayProvider();
  platform::TDisplayInfo info = platform::PrimaryDisplay();
  EXPECT_GT(info.Width, 0);
  // The offscreen screen reports 96 logical dpi at a scale factor of 1: nothing is scaled twice.
  EXPECT_EQ(info.DpiY, 96);
  EXPECT_EQ(Scaled(23), 23);
  uitest::DisplayAt(96);
}

}  // namespace
