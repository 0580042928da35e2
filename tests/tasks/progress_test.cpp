// Nested progress shares on one bar: mapping, rounding, the manager's reports, and values that
// reach the bar from other threads through a guardian.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <utility>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "framework/mainthread.h"
#include "tasks/future.h"
#include "tasks/guardian.h"
#include "tasks/progress.h"
#include "tasks/wait.h"

namespace {

using taskstest::Await;
using taskstest::PumpUntil;

// What the page would show: every report of the manager.
struct TBar {
  // Reports are kept in arrival order so a test can compare the whole sequence. A value equal to
  // the last report never appears here, because the manager sends none for it.
  std::vector<int32_t> positions;
  std::vector<std::string> texts;
  std::vector<bool> styles;
  // Counts reports whose sender argument is not the manager this bar was attached to. The download
  // test expects it to stay 0.
  int foreignSender = 0;

  // Assigning the three handlers replaces the manager's earlier ones, so only reports made after
  // construction are recorded. Several tests build the bar after a first SetPosition to leave that
  // report out.
  explicit TBar(TQvProgressManager* m) {
    m->OnPosition = [this, m](TQvProgressManager* s, int32_t v) {
      if (s != m) ++foreignSender;
      positions.push_back(v);
    };
    m->OnText = [this, m](TQvProgressManager* s, const std::string& t) {
      if (s != m) ++foreignSender;
      texts.push_back(t);
    };
    m->OnStyle = [this, m](TQvProgressManager* s, bool marquee) {
      if (s != m) ++foreignSender;
      styles.push_back(marquee);
    };
  }
  // Empties the recorded reports but keeps foreignSender, so a test can look at one phase alone.
  void Clear() {
    positions.clear();
    texts.clear();
    styles.clear();
  }
};

using Positions = std::vector<int32_t>;

// Queues a marker to the main thread and pumps until it has run. Because items run in queue order,
// every item queued before the marker has run or been dropped by then. Returns false if the queue
// refuses the marker or PumpUntil gives up.
bool DrainMainQueue() {
  auto drained = std::make_shared<std::atomic<bool>>(false);
  if (!QueueToMainThread([drained] { *drained = true; })) return false;
  return PumpUntil([&] { return drained->load(); });
}

// Offset and Span are in bar units, while ParentEnd is the parent's own position once this share
// finishes. ASSERT_NE only leaves this helper, so the calling test goes on after a null.
void ExpectShare(const TQvProgress* p, int32_t offset, int32_t span, uint32_t parentEnd) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Offset(), offset);
  EXPECT_EQ(p->Span(), span);
  EXPECT_EQ(p->ParentEnd(), parentEnd);
}

// ---------------------------------------------------------------------------------------------

// The Download page with two packages: request 10 %, packages 40 % (two halves), loading 10 %
// in two steps, installing 40 %.
TEST(ProgressTest, TheDownloadPageMovesOneBarThroughItsShares) {
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  TQvProgress* root = manager->Start("Connecting");
  ExpectShare(root, 0, 1000, 0);
  EXPECT_EQ(manager->Current(), root);

  // 10 % of the root's span of 1000 gives 100 bar units. With the root's Max of 1000, finishing
  // this share moves the root from 0 to 100.
  TQvProgress* request = root->StartChild(10);
  ExpectShare(request, 0, 100, 100);
  EXPECT_EQ(manager->Current(), request);
  // Per mille 250 of a span of 100 from offset 0 shows 25; per mille 1000 shows 100.
  request->SetPerMille(250);
  request->SetPerMille(1000);
  EXPECT_EQ(bar.positions, (Positions{25, 100}));

  TQvProgress* packages = root->StartChild("Downloading", 40);  // finishes the request
  ExpectShare(packages, 100, 400, 500);
  EXPECT_EQ(root->Position(), 100u);
  // Takes half of the packages' 400 units from 100. In the packages' own scale, this child ends
  // them at 500 of 1000.
  TQvProgress* first = packages->StartChild(50);
  ExpectShare(first, 100, 200, 500);
  first->SetPercent(50);
  first->SetPercent(100);
  // Starting this child finishes the first at 500 in the packages' scale. The new child begins at
  // bar 100 + 200 = 300 and ends its parent at 1000.
  TQvProgress* second = packages->StartChild(50);
  ExpectShare(second, 300, 200, 1000);
  second->SetPercent(50);
  EXPECT_EQ(bar.positions, (Positions{25, 100, 200, 300, 400}));

  TQvProgress* loading = root->StartChild("Loading", 10);  // finishes the packages: 500
  ExpectShare(loading, 500, 100, 600);
  // With Max 2, each Step adds half of the 100-unit share, giving 550 and then 600.
  loading->SetMax(2);
  loading->Step();
  loading->Step();
  EXPECT_EQ(bar.positions, (Positions{25, 100, 200, 300, 400, 500, 550, 600}));

  TQvProgress* installing = root->StartChild("Installing", 40);
  ExpectShare(installing, 600, 400, 1000);
  installing->SetPercent(50);
  installing->SetPercent(100);
  // Installing at 100 % has already reported 1000, so finishing the root repeats no position.
  root->Finish();

  EXPECT_EQ(bar.positions, (Positions{25, 100, 200, 300, 400, 500, 550, 600, 800, 1000}));
  EXPECT_EQ(bar.texts,
            (std::vector<std::string>{"Connecting", "Downloading", "Loading", "Installing"}));
  // Only the Start reported a style here; each StartChild with a text reported the text alone.
  EXPECT_EQ(bar.styles, (std::vector<bool>{false}));
  EXPECT_EQ(bar.foreignSender, 0);
  EXPECT_EQ(manager->Overall(), 1000);
  EXPECT_EQ(manager->Current(), nullptr);  // the root has no parent
}

TEST(ProgressTest, AChildTakesTheLow7BitsOfItsPercentFromTheParentsPosition) {
  struct Case {
    uint8_t percent;
    int32_t span;
    uint32_t parentEnd;
    int32_t overallAtHalf;  // after the child's SetPerMille(500)
    uint32_t parentAfterFinish;
  };
  // Only the low 7 bits of the percent count, so 200 gives 72 % of 1000 = 720 units, ending the
  // root at 250 + 720 = 970; at half the bar shows 250 + 360 = 610. A percent of 100 ends at 1250,
  // but the root's position stops at its Max of 1000.
  const Case cases[] = {
      {0, 0, 250, 250, 250},         // a span of 0 does not move the bar
      {100, 1000, 1250, 750, 1000},  // the parent's whole span, from its current position
      {200, 720, 970, 610, 970},     // 200 & 127 = 72
      {72, 720, 970, 610, 970},     {128, 0, 250, 250, 250},  // 128 & 127 = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "percent " << int{c.percent});
    auto manager = New<TQvProgressManager>();
    TBar bar(manager.get());
    TQvProgress* root = manager->Start("");
    // Every child starts from offset 250. This SetPosition is the only report the zero-span cases
    // make.
    root->SetPosition(250);
    TQvProgress* child = root->StartChild(c.percent);
    ExpectShare(child, 250, c.span, c.parentEnd);
    EXPECT_EQ(child->Parent(), root);
    EXPECT_EQ(child->Manager(), manager.get());
    EXPECT_EQ(child->Max(), 1000u);
    EXPECT_EQ(child->Position(), 0u);
    child->SetPerMille(500);
    EXPECT_EQ(manager->Overall(), c.overallAtHalf);
    child->Finish();
    EXPECT_EQ(root->Position(), c.parentAfterFinish);
    EXPECT_EQ(manager->Current(), root);
    // With a span of 0, the child's SetPerMille and Finish both map to 250 again, which equals the
    // last report.
    if (c.span == 0) {
      EXPECT_EQ(bar.positions, (Positions{250}));  // the child never moved the bar
    }
  }
}

TEST(ProgressTest, SharesBeyondTheScaleReportTheLiteralPositionAndTheBarStopsAtItsEnd) {
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  TQvProgress* root = manager->Start("");
  root->SetPosition(250);
  TQvProgress* child = root->StartChild(100);  // the parent's whole span, from 250
  // Per mille 900 of a span of 1000 from 250 is 1150, past the end of the scale. The manager
  // reports it literally, and only BarPosition clamps it for display.
  child->SetPerMille(900);
  child->Finish();
  EXPECT_EQ(manager->Overall(), 1250);
  EXPECT_EQ(bar.positions, (Positions{250, 1150, 1250}));
  Positions shown;
  for (int32_t p : bar.positions) shown.push_back(BarPosition(p));
  EXPECT_EQ(shown, (Positions{250, 1000, 1000}));
}

TEST(ProgressTest, TheBarPositionIsTheOverallPositionClampedToTheScale) {
  const std::pair<int32_t, int32_t> cases[] = {
      {-5, 0}, {0, 0}, {1, 1}, {999, 999}, {1000, 1000}, {1001, 1000}, {INT32_MAX, 1000}};
  // Negative values clamp to 0, and anything above 1000, up to INT32_MAX, clamps to 1000.
  for (const auto& [overall, shown] : cases) EXPECT_EQ(BarPosition(overall), shown) << overall;
}

TEST(ProgressTest, APerMilleOfAChildMapsOntoItsShareOfTheBar) {
  auto manager = New<TQvProgressManager>();
  TQvProgress* root = manager->Start("");
  root->SetPosition(100);
  TQvProgress* child = root->StartChild(40);
  ExpectShare(child, 100, 400, 500);
  // Per mille 500 of the 400-unit share starting at 100 shows 100 + 200 = 300.
  child->SetPerMille(500);
  EXPECT_EQ(manager->Overall(), 300);
}

TEST(ProgressTest, NearestRoundsHalvesToEven) {
  // Position from a percentage or per mille of Max.
  struct Scaled {
    uint32_t max;
    bool perMille;
    uint16_t value;
    uint32_t position;
  };
  // Each case rounds value × max / scale to the nearest whole number, with halves going to even.
  // For example, 50 % of 3 is 1.5 → 2, 50 % of 5 is 2.5 → 2, 33 % of 3 is 0.99 → 1, and 750 per
  // mille of 2 is 1.5 → 2.
  const Scaled scaled[] = {
      {1, false, 50, 0},  {3, false, 50, 2},      {5, false, 50, 2}, {7, false, 50, 4},
      {3, false, 33, 1},  {1000, false, 33, 330}, {1, true, 500, 0}, {3, true, 500, 2},
      {1000, true, 1, 1}, {2, true, 250, 0},      {2, true, 750, 2},
  };
  for (const Scaled& c : scaled) {
    SCOPED_TRACE(testing::Message()
                 << "max " << c.max << (c.perMille ? " per mille " : " % ") << c.value);
    auto manager = New<TQvProgressManager>();
    // This 10 % child only hosts SetMax and the setters; its bar span plays no part in Position.
    TQvProgress* share = manager->Start("")->StartChild(10);
    share->SetMax(c.max);
    if (c.perMille)
      share->SetPerMille(c.value);
    else
      share->SetPercent(static_cast<uint8_t>(c.value));
    EXPECT_EQ(share->Position(), c.position);
  }

  // The bar position of a progress: Offset + nearest(Span * Position / Max).
  {
    auto manager = New<TQvProgressManager>();
    TBar bar(manager.get());
    TQvProgress* root = manager->Start("");
    root->SetMax(2000);
    // With Max 2000 and a span of 1000, positions 1, 3, 5 and 7 round to 0, 2, 2 and 4. The 0 and
    // the repeated 2 equal the last report, which leaves {2, 4}.
    for (uint32_t position : {1u, 3u, 5u, 7u}) root->SetPosition(position);  // 0.5 1.5 2.5 3.5
    EXPECT_EQ(bar.positions, (Positions{2, 4}));
  }

  // The span of a child: nearest(Percent * Span / 100), here of a span of 5.
  struct Split {
    uint8_t percent;
    int32_t span;
  };
  // On a span of 5: 50 % is 2.5 → 2, 30 % is 1.5 → 2, 10 % is 0.5 → 0, 70 % is 3.5 → 4, and 90 %
  // is 4.5 → 4.
  const Split splits[] = {{50, 2}, {30, 2}, {10, 0}, {70, 4}, {90, 4}, {100, 5}};
  auto manager = New<TQvProgressManager>();
  // 1 % of 1000 is 10, and half of that is 5.
  TQvProgress* five = manager->Start("")->StartChild(1)->StartChild(50);  // 10 -> 5
  ASSERT_EQ(five->Span(), 5);
  for (const Split& c : splits) {
    SCOPED_TRACE(testing::Message() << "percent " << int{c.percent});
    // A child's span depends only on the parent's Span and the percent, not on how far earlier
    // children moved the parent. That is why every case can start its child on the same parent.
    EXPECT_EQ(five->StartChild(c.percent)->Span(), c.span);
  }
}

TEST(ProgressTest, PositionStopsAtMaxAndSetMaxClampsWithoutAReport) {
  struct Case {
    const char* name;
    uint32_t max;     // SetMax before
    uint32_t set;     // SetPosition
    uint32_t newMax;  // SetMax after (0: ignored)
    uint32_t position;
    uint32_t maxAfter;
    Positions reports;  // on a share of 400 from 100
  };
  // On a 400-unit share starting at 100, 3 of 10 shows 100 + 120 = 220 and 8 of 10 shows 420. A
  // position past Max is first cut to Max, so those cases show the share's end, 500.
  const Case cases[] = {
      {"beyond max", 1000, 1500, 0, 1000, 1000, {500}},
      {"beyond a small max", 10, 11, 0, 10, 10, {500}},
      {"at max", 10, 10, 0, 10, 10, {500}},
      {"below max", 10, 3, 0, 3, 10, {220}},
      {"max lowered below the position", 10, 8, 5, 5, 5, {420}},
      {"max raised", 10, 8, 20, 8, 20, {420}},
      {"max 0 ignored", 10, 8, 0, 8, 10, {420}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = New<TQvProgressManager>();
    TQvProgress* root = manager->Start("");
    root->SetPosition(100);
    TQvProgress* share = root->StartChild(40);
    // Built after root->SetPosition(100), so that report is left out.
    TBar bar(manager.get());
    share->SetMax(c.max);
    share->SetPosition(c.set);
    // Lowering Max below the position pulls the position down to the new Max without a report. A
    // Max of 0 leaves Max unchanged.
    share->SetMax(c.newMax);
    EXPECT_EQ(share->Position(), c.position);
    EXPECT_EQ(share->Max(), c.maxAfter);
    EXPECT_EQ(bar.positions, c.reports);  // SetMax reports nothing
  }

  auto manager = New<TQvProgressManager>();
  TQvProgress* steps = manager->Start("")->StartChild(10);
  steps->SetMax(2);
  // The third Step finds the position already at Max 2 and leaves it there, so the 10 % share ends
  // at bar 100.
  for (int i = 0; i < 3; ++i) steps->Step();
  EXPECT_EQ(steps->Position(), 2u);
  EXPECT_EQ(manager->Overall(), 100);
}

TEST(ProgressTest, TheOverallPositionOnlyGrowsAndZeroResetsIt) {
  struct Case {
    int32_t from;
    int32_t value;
    Positions reports;
    int32_t overall;
  };
  // The overall position only moves forward, so 300 or 500 after 500 change nothing. 0 is the one
  // value that goes back, and it is reported unless 0 was already the last report.
  const Case cases[] = {
      {500, 300, {}, 500}, {500, 500, {}, 500}, {500, 501, {501}, 501},
      {500, 0, {0}, 0},    {0, 0, {}, 0},       {0, 1000, {1000}, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " then " << c.value);
    auto manager = New<TQvProgressManager>();
    manager->Start("");
    manager->SetOverall(c.from);
    // Built after the first SetOverall, so only the second call's report is seen.
    TBar bar(manager.get());
    manager->SetOverall(c.value);
    EXPECT_EQ(bar.positions, c.reports);
    EXPECT_EQ(manager->Overall(), c.overall);
    EXPECT_EQ(manager->Reported(), c.overall);
  }

  // A share moving back reports nothing either.
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  TQvProgress* share = manager->Start("")->StartChild(50);
  // Per mille 600 of a span of 500 is 300. The later 200 would be 100, below the overall position,
  // so it is neither reported nor stored.
  share->SetPerMille(600);
  share->SetPerMille(200);
  EXPECT_EQ(bar.positions, (Positions{300}));
  EXPECT_EQ(manager->Overall(), 300);
}

TEST(ProgressTest, StartBeginsAgainAtZeroAndReportsTextAndStyle) {
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  TQvProgress* root = manager->Start("Downloading");
  EXPECT_TRUE(manager->Active());
  // A new manager takes 0 as its last report, so Start sends no position here.
  EXPECT_EQ(bar.positions, Positions{});  // 0 was the last report already
  root->SetPosition(1000);
  root->Finish();
  bar.Clear();

  // After the earlier run ended at 1000, Start resets the overall position to 0 and reports it. It
  // also sends text and style even though neither changed.
  root = manager->Start("Downloading");  // the same text is reported again
  EXPECT_EQ(bar.texts, (std::vector<std::string>{"Downloading"}));
  EXPECT_EQ(bar.styles, (std::vector<bool>{false}));
  EXPECT_EQ(bar.positions, (Positions{0}));
  EXPECT_EQ(manager->Overall(), 0);
  EXPECT_EQ(manager->Root(), root);
  EXPECT_EQ(manager->Current(), root);
  EXPECT_EQ(root->Position(), 0u);
  EXPECT_EQ(root->Child(), nullptr);
  // 50 % of a 30 % share is 150 bar units.
  root->StartChild(30)->SetPercent(50);
  EXPECT_EQ(bar.positions, (Positions{0, 150}));

  bar.Clear();
  // SetText reports only a text that differs from the current one.
  manager->SetText("Downloading");  // unchanged: no report
  manager->SetText("Installing");
  EXPECT_EQ(bar.texts, (std::vector<std::string>{"Installing"}));
  EXPECT_EQ(manager->Text(), "Installing");
}

TEST(ProgressTest, FinishMovesTheParentToTheEndOfTheShareAndFreesTheChild) {
  auto manager = New<TQvProgressManager>();
  TQvProgress* root = manager->Start("");
  TQvProgress* share = root->StartChild(40);
  TQvProgress* inner = share->StartChild(50);
  EXPECT_EQ(manager->Current(), inner);
  inner->SetPercent(20);
  // Finishing the share also ends its inner child at 20 % and moves the share to its Max of 1000.
  // The root therefore reaches the share's end, 400.
  share->Finish();
  EXPECT_EQ(share->Position(), 1000u);
  EXPECT_EQ(share->Child(), nullptr);
  EXPECT_EQ(root->Position(), 400u);
  EXPECT_EQ(manager->Overall(), 400);
  EXPECT_EQ(manager->Current(), root);
  EXPECT_EQ(root->Child(), share);  // the parent frees it with its next child or its own end
}

TEST(ProgressTest, StopFreesEveryShareAndLaterValuesAreDropped) {
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  // Leaves three nested shares running when Stop is called.
  manager->Start("")->StartChild(50)->StartChild(50);
  manager->Stop();
  EXPECT_FALSE(manager->Active());
  EXPECT_EQ(manager->Root(), nullptr);
  EXPECT_EQ(manager->Current(), nullptr);
  TQvProgress* again = manager->Start("");  // may be started again
  EXPECT_TRUE(manager->Active());
  EXPECT_EQ(manager->Current(), again);
}

// A transfer on its own thread reports through the page's guardian to whatever share is
// current when the value arrives; after Stop there is none.
TEST(ProgressTest, ValuesFromAWorkerReachTheBarThroughTheGuardianUntilStop) {
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  auto guardian = MakeRef<TQvGuardian>();
  TQvProgressManager* m = manager.get();
  std::atomic<int> arrived{0};
  // Runs on a worker thread and queues each value through the guardian. On the main thread, each
  // value goes to whichever share is current when it arrives. The future's value is the number of
  // items queued.
  auto transfer = [guardian, m, &arrived](std::vector<uint16_t> perMille) {
    return QvFuture::Async([=, &arrived](IQvPromise* p) {
      for (uint16_t v : perMille)
        guardian->Queue([m, v, &arrived] {
          ++arrived;
          // After Stop, Current is null, so the item runs but changes nothing.
          if (TQvProgress* current = m->Current()) current->SetPerMille(v);
        });
      p->SetValue(static_cast<int>(perMille.size()));
    });
  };

  manager->Start("Downloading")->StartChild(10);
  // The share is 10 % of the bar, so per mille 250, 500 and 1000 show 25, 50 and 100. Await only
  // tells that the work has queued all three; the items themselves run in DrainMainQueue.
  EXPECT_EQ(taskstest::IntOf(Await(transfer({250, 500, 1000}).Get())), 3);
  ASSERT_TRUE(DrainMainQueue());
  EXPECT_EQ(arrived, 3);
  EXPECT_EQ(bar.positions, (Positions{25, 50, 100}));

  // Queued while the page runs, applied after Stop: dropped. The wait does not pump, so the
  // items are still queued when the page stops.
  manager->Start("Downloading")->StartChild(10);
  // Starting again reported 0 after the run that ended at 100; Clear leaves that report out.
  bar.Clear();
  std::atomic<bool> queued{false};
  transfer({300, 600})->OnDone([&](const TQvFutureResult&) { queued = true; });
  // OnDone runs once the work has queued both values. SpinUntil waits without pumping, so both
  // items are still queued.
  ASSERT_TRUE(taskstest::SpinUntil([&] { return queued.load(); }));
  EXPECT_EQ(arrived, 3);
  // The guardian is not terminated, so its items still run; only the manager no longer has a
  // share.
  manager->Stop();
  ASSERT_TRUE(DrainMainQueue());
  EXPECT_EQ(arrived, 5);                  // the items ran ...
  EXPECT_EQ(bar.positions, Positions{});  // ... and found no share
  ASSERT_TRUE(taskstest::AllTasksEnded());
}

// A transfer queues its values and then settles its synchronized future: the result handler
// (which finishes the share and starts the next) runs only after every value queued before it,
// so no value of a finished step lands on the step after it.
TEST(ProgressTest, ATasksSynchronizedResultComesAfterTheValuesItQueuedEarlier) {
  auto manager = New<TQvProgressManager>();
  TBar bar(manager.get());
  auto guardian = MakeRef<TQvGuardian>();
  TQvProgressManager* m = manager.get();
  std::vector<std::string> order;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    manager->Start("Downloading")->StartChild(50);
    order.clear();
    std::atomic<bool> registered{false};
    // The work waits until the OnResult handler below is registered. The four items are therefore
    // queued before the settled result follows them to the main thread.
    TXRef<IQvFuture> f = QvFuture::Async([&, guardian, m](IQvPromise* p) {
      taskstest::SpinUntil([&] { return registered.load(); });
      for (uint16_t v : {100, 400, 700, 1000})
        guardian->Queue([&order, m, v] {
          order.push_back(std::to_string(v));
          if (TQvProgress* current = m->Current()) current->SetPerMille(v);
        });
      p->SetValue(1);
    });
    bool done = false;
    f->Synchronize()->OnResult([&](const std::any&) {
      order.push_back("result");
      // Starting the root's next child finishes the current one. Every value has already run by
      // now, so none of them lands on the new share.
      m->Root()->StartChild(50);  // the next step
      done = true;
    });
    registered = true;
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    EXPECT_EQ(order, (std::vector<std::string>{"100", "400", "700", "1000", "result"}));
    // The first share is 50 % of 1000, so its full value shows 500, and the new share has not
    // reported anything yet.
    EXPECT_EQ(bar.positions.back(), 500);  // the first share full, the next one untouched
  }
  ASSERT_TRUE(taskstest::AllTasksEnded());
}

}  // namespace
