// Notification throughput against plain baselines measured in the same run.
//   Notify/N      delivery through an observable to N observers
//   Baseline/N    calling N std::function handlers from a vector
//   QtSignal      a Qt signal emitted to one connected slot (what a Qt program would use)
//   Post          a worker posts bursts of 10 000 notifications to a gear; the main thread pumps
//   BaselinePost  the same burst through a std::mutex + std::deque queue
// The runs are interleaved at random and repeated, so that each benchmark and its baselines
// share the machine's ups and downs; at the end a table gives each ratio of the medians (ours /
// baseline throughput) and the wake-ups per burst.
#include <QObject>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "bench_support.h"
#include "framework/engine.h"

namespace {

constexpr int kRepetitions = 5;

class TSink : public TObject {
 public:
  int64_t count = 0;
  void On(IXNotification*) { ++count; }
};

class TQtSender : public QObject {
  Q_OBJECT
 public:
  void Fire(IXNotification* n) { emit Fired(n); }
 signals:
  void Fired(IXNotification* n);
};

class TQtReceiver : public QObject {
  Q_OBJECT
 public:
  TSink sink;
 public slots:
  void On(IXNotification* n) { sink.On(n); }
};

void BM_Notify(benchmark::State& state) {
  auto subject = New<TXObservable>();
  std::vector<TSink> sinks(static_cast<size_t>(state.range(0)));
  for (auto& s : sinks) subject->Subscribe(TXActionAspect::StaticClass(), XHandler<&TSink::On>(&s));
  auto n = NewNotification<TXActionNextAspect>(nullptr);
  for (auto _ : state) subject->Notify(n.Get());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Notify)->Name("Notify")->Arg(1)->Arg(10)->Arg(100)->Repetitions(kRepetitions);

void BM_Baseline(benchmark::State& state) {
  std::vector<TSink> sinks(static_cast<size_t>(state.range(0)));
  std::vector<std::function<void(IXNotification*)>> handlers;
  for (auto& s : sinks) handlers.push_back([&s](IXNotification* n) { s.On(n); });
  auto n = NewNotification<TXActionNextAspect>(nullptr);
  for (auto _ : state)
    for (auto& h : handlers) h(n.Get());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Baseline)->Name("Baseline")->Arg(1)->Arg(10)->Arg(100)->Repetitions(kRepetitions);

void BM_QtSignal(benchmark::State& state) {
  TQtSender sender;
  TQtReceiver receiver;
  QObject::connect(&sender, &TQtSender::Fired, &receiver, &TQtReceiver::On);
  auto n = NewNotification<TXActionNextAspect>(nullptr);
  for (auto _ : state) sender.Fire(n.Get());
  state.SetItemsProcessed(state.iterations());
  if (receiver.sink.count != static_cast<int64_t>(state.iterations()))
    state.SkipWithError("lost emissions");
}
BENCHMARK(BM_QtSignal)->Name("QtSignal")->Repetitions(kRepetitions);

constexpr int kBurst = 10000;

class TWakeCounter : public TXEngine {
 public:
  int64_t wakeups = 0;
  void WindowProc(TMessage& m) override {
    if (m.Msg == WM_XENGINE_WAKEUP) ++wakeups;
    TXEngine::WindowProc(m);
  }
};

void BM_Post(benchmark::State& state) {
  auto engine = New<TWakeCounter>();
  auto gear = New<TXGear>(engine.get());
  TSink sink;
  gear->SubscribeAll(TXNotifyHandler(&sink, &TSink::On));
  // Notifications are made before timing: the measure is the hand-over, not the allocation.
  std::vector<TXRef<IXNotification>> burst;
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back(NewNotification<TXProgressChangedAspect>(nullptr).Get());
  int64_t bursts = 0;
  for (auto _ : state) {
    std::thread worker([&] {
      for (auto& n : burst) gear->Post(n.Get());
    });
    worker.join();
    int code = 0;
    platform::PumpMessages(&code);
    ++bursts;
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
  state.counters["wakeups_per_burst"] = static_cast<double>(engine->wakeups) / bursts;
  if (sink.count != bursts * kBurst) state.SkipWithError("lost notifications");
}
BENCHMARK(BM_Post)->Name("Post")->UseRealTime()->Repetitions(kRepetitions);

void BM_BaselinePost(benchmark::State& state) {
  std::mutex lock;
  std::deque<std::pair<TObject*, TXRef<IXNotification>>> queue;
  TSink sink;
  TObject sender;
  std::vector<TXRef<IXNotification>> burst;
  for (int i = 0; i < kBurst; ++i)
    burst.emplace_back(NewNotification<TXProgressChangedAspect>(nullptr).Get());
  for (auto _ : state) {
    std::thread worker([&] {
      for (auto& n : burst) {
        std::lock_guard g(lock);
        queue.emplace_back(&sender, n);
      }
    });
    worker.join();
    for (;;) {
      std::pair<TObject*, TXRef<IXNotification>> e;
      {
        std::lock_guard g(lock);
        if (queue.empty()) break;
        e = std::move(queue.front());
        queue.pop_front();
      }
      sink.On(e.second.Get());
    }
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}
BENCHMARK(BM_BaselinePost)->Name("BaselinePost")->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  benchsupport::InitializeInterleaved(argc, argv);
  benchsupport::TCounterReporter reporter(/*MediansOnly=*/true);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nratio (ours / baseline throughput), medians of %d repetitions:\n", kRepetitions);
  for (const char* n : {"1", "10", "100"}) {
    double ours = reporter.Find("items_per_second", std::string("Notify/") + n + "/");
    double base = reporter.Find("items_per_second", std::string("Baseline/") + n + "/");
    if (base > 0) std::printf("  Notify to %3s observers  %.2f  (target >= 0.5)\n", n, ours / base);
  }
  double one = reporter.Find("items_per_second", "Notify/1/"),
         qt = reporter.Find("items_per_second", "QtSignal");
  if (qt > 0) std::printf("  Notify to 1 observer / Qt signal to 1 slot  %.2f\n", one / qt);
  double post = reporter.Find("items_per_second", "Post"),
         basePost = reporter.Find("items_per_second", "BaselinePost");
  if (basePost > 0)
    std::printf("  Post, bursts of %d     %.2f  (target >= 0.5)\n", kBurst, post / basePost);
  std::printf("  wake-ups per burst       %.2f  (target 1)\n",
              reporter.Find("wakeups_per_burst", "Post"));
  benchmark::Shutdown();
  return 0;
}

#include "bench_notify.moc"
