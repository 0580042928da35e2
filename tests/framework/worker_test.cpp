// Workers: termination, cancellation, and progress passed on through the engine.
#include <gtest/gtest.h>

#include "framework/engine.h"
#include "framework/worker.h"

namespace {

// Records each notification as its aspect's class name; for a termination aspect it also appends
// the operation name and error code. Tests can then compare the whole sequence in order, for
// example "TXOperationTerminatedAspect load 44".
class TAspectLog : public TObject {
 public:
  std::vector<std::string> seen;
  void On(IXNotification* n) {
    std::string entry(n->GetAspect()->ClassName());
    if (auto* t = AspectOf<TXOperationTerminatedAspect>(n))
      entry += " " + t->OperationName + " " + std::to_string(t->Error.Code);
    seen.push_back(entry);
  }
};

// Each SetPercent builds a progress-changed notification that carries the value and sends it to
// this object's observers, so the test can watch what the worker passes on.
class TCountingProgress : public TXEmptyProgress {
 public:
  void SetPercent(uint8_t value) override {
    auto n = NewNotification<TXProgressChangedAspect>(this);
    n->TypedAspect()->Progress = value;
    Notify(n.Get());
  }
};

TEST(WorkerTest, TerminatesOnceThenResets) {
  auto w = New<TXCustomWorker>();
  TAspectLog log;
  w->SubscribeAll(XHandler<&TAspectLog::On>(&log));
  w->Name = "load";
  TXErrorData e;
  e.Init(44, 0, "x");
  w->Terminate(e);
  // The second call carries an empty error. Because it is ignored, the error stays 44 and the log
  // holds a single pair of termination aspects.
  w->Terminate(TXErrorData{});  // already terminated: nothing
  EXPECT_TRUE(w->IsTerminated());
  EXPECT_FALSE(w->IsCancelled());
  EXPECT_EQ(w->GetError().Code, 44);
  EXPECT_EQ(log.seen, (std::vector<std::string>{"TXOperationTerminatedAspect load 44",
                                                "TXTaskTerminatedAspect"}));
  // Reset clears both the terminated state and the error, which lets Cancel terminate again.
  // Cancel logs only the task aspect, with no operation aspect before it.
  w->Reset();
  EXPECT_FALSE(w->IsTerminated());
  EXPECT_EQ(w->GetError().Code, 0);
  log.seen.clear();
  w->Cancel();
  EXPECT_TRUE(w->IsCancelled());
  EXPECT_EQ(log.seen, (std::vector<std::string>{"TXTaskTerminatedAspect"}));
}

TEST(WorkerTest, EveryNewWorkerStartsWithTheEmptyProgress) {
  auto a = New<TXCustomWorker>();
  auto b = New<TXCustomWorker>();
  EXPECT_EQ(a->GetProgress(), EmptyProgress());
  EXPECT_EQ(b->GetProgress(), EmptyProgress());
  EXPECT_EQ(EmptyProgress()->GetPosition(), 0);
}

TEST(WorkerTest, ProgressIsPassedOnThroughTheEngine) {
  auto engine = New<TXEngine>();
  auto progress = New<TCountingProgress>();
  TAspectLog log;
  {
    // The worker lives only inside this block, so the check after the block sees what its
    // destruction did to the progress.
    auto w = New<TXCustomWorker>(engine.get());
    w->SetProgress(progress.get());
    w->SubscribeAll(XHandler<&TAspectLog::On>(&log));
    progress->SetPercent(30);
    EXPECT_TRUE(log.seen.empty());  // posted, not yet delivered
    int code = 0;
    // Notifications go through the engine and stay posted until the message loop is pumped; only
    // then does the log fill.
    platform::PumpMessages(&code);
    EXPECT_EQ(log.seen, (std::vector<std::string>{"TXProgressChangedAspect"}));
  }
  // The destroyed worker left its progress: further reports reach nobody.
  EXPECT_EQ(progress->Observers().Count(), 0);
  // The worker is gone and no observers are left, so this report must pass without touching freed
  // memory.
  progress->SetPercent(40);
}

}  // namespace
