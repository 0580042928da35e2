// Display metrics: the headless defaults, an installed provider, its removal, and providers
// replaced while other threads ask.
#include "platform/display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using platform::PrimaryDisplay;
using platform::SetDisplayProvider;
using platform::TDisplayInfo;

// Compares only the four fields the tests set.
bool Same(const TDisplayInfo& a, const TDisplayInfo& b) {
  return a.Width == b.Width && a.Height == b.Height && a.DpiX == b.DpiX && a.DpiY == b.DpiY;
}

class DisplayTest : public ::testing::Test {
 protected:
  // Removing the provider after each test keeps later tests starting from the headless defaults.
  void TearDown() override { SetDisplayProvider(nullptr); }
};

TEST_F(DisplayTest, HeadlessIsZeroByZeroAt96Dpi) {
  ASSERT_FALSE(platform::HasDisplayProvider());
  // With no provider installed the answer is 0 by 0 at 96 dpi.
  EXPECT_TRUE(Same(PrimaryDisplay(), TDisplayInfo{0, 0, 96, 96}));
}

TEST_F(DisplayTest, AnInstalledProviderAnswersUntilRemoved) {
  SetDisplayProvider([] { return TDisplayInfo{2560, 1440, 144, 120}; });
  EXPECT_TRUE(platform::HasDisplayProvider());
  EXPECT_TRUE(Same(PrimaryDisplay(), TDisplayInfo{2560, 1440, 144, 120}));

  SetDisplayProvider([] { return TDisplayInfo{1024, 768, 96, 96}; });
  EXPECT_TRUE(Same(PrimaryDisplay(), TDisplayInfo{1024, 768, 96, 96}));

  // An empty function removes the provider just as nullptr does.
  SetDisplayProvider({});
  EXPECT_FALSE(platform::HasDisplayProvider());
  // This compares against TDisplayInfo{}, where the headless test uses {0, 0, 96, 96}; both pass
  // only if the type's defaults equal the headless answer.
  EXPECT_TRUE(Same(PrimaryDisplay(), TDisplayInfo{}));
}

TEST_F(DisplayTest, AProviderThatThrowsGivesTheDefaults) {
  // PrimaryDisplay must catch the provider's exception and fall back to the defaults.
  SetDisplayProvider([]() -> TDisplayInfo { throw std::runtime_error("no screen"); });
  EXPECT_TRUE(Same(PrimaryDisplay(), TDisplayInfo{}));
}

TEST_F(DisplayTest, ProvidersReplacedWhileOtherThreadsAsk) {
  const TDisplayInfo a{1920, 1080, 96, 96}, b{3840, 2160, 192, 192};
  SetDisplayProvider([a] { return a; });
  std::atomic<bool> stop{false};
  // wrong counts any answer that is neither a nor b, such as fields mixed from the two providers.
  std::atomic<int> wrong{0}, asked{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const TDisplayInfo d = PrimaryDisplay();
        if (!Same(d, a) && !Same(d, b)) wrong.fetch_add(1);
        asked.fetch_add(1);
      }
    });
  }
  // 2000 swaps, alternating b on even i and a on odd i, while two readers ask without pause.
  for (int i = 0; i < 2000; ++i) {
    if (i % 2) {
      SetDisplayProvider([a] { return a; });
    } else {
      SetDisplayProvider([b] { return b; });
    }
  }
  while (asked.load() < 100) std::this_thread::yield();
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
