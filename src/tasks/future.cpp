#include "tasks/future.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "framework/mainthread.h"

X_CLASS_IMPL(TQvFuture);
X_CLASS_IMPL(TQvPromise);

namespace {

std::atomic<int> gRunningTasks{0};
std::atomic<bool> gAbort{false};

// Lets the outcome of `from` settle `to`: its value with SetValue, its error with SetError.
void Forward(IQvFuture* from, const TXRef<TQvPromise>& to) {
  from->OnResult([to](const std::any& value) { to->SetValue(value); });
  from->OnError([to](const std::string& text) { to->SetError(text); });
}

// Settles `promise` with the message of the exception being handled. An exception that reaches
// an Async thread after its promise was settled (thrown by a handler) has nowhere to go.
void SettleFromCurrentException(TQvPromise* promise) noexcept {
  try {
    promise->SetError(QvFuture::CurrentExceptionMessage());
  } catch (...) {
    // a handler of the promise threw; dropped, nothing leaves the thread
  }
}

// Runs body on a new detached thread, counted by RunningTasks until body and everything it
// captured are gone.
void StartThread(std::function<void()> body) {
  gRunningTasks.fetch_add(1, std::memory_order_relaxed);
  try {
    std::thread([body = std::move(body)]() mutable {
      body();
      body = nullptr;  // releases the references it holds before the thread counts as ended
      gRunningTasks.fetch_sub(1, std::memory_order_release);
    }).detach();
  } catch (...) {
    gRunningTasks.fetch_sub(1, std::memory_order_relaxed);
    throw;
  }
}

// Runs fn on the main thread and waits until it has run, through the same queue as
// QueueToMainThread: fn runs after everything this thread queued before (a guardian's progress
// values, say), never ahead of it as a sent message would. On the main thread fn runs at once.
// Answers false, without running fn, when there is no main-thread dispatch. An exception from
// fn is rethrown here.
bool RunOnMainThreadInOrder(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return true;
  }
  struct TState {
    std::mutex guard;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr error;
  };
  // Signals the waiting thread when the queued item goes, whether it ran or was dropped.
  struct TSignal {
    std::shared_ptr<TState> state;
    ~TSignal() {
      if (!state) return;
      std::lock_guard<std::mutex> lock(state->guard);
      state->done = true;
      state->ended.notify_all();
    }
  };
  auto state = std::make_shared<TState>();
  auto signal = std::make_shared<TSignal>();
  signal->state = state;
  const bool queued = QueueToMainThread([&fn, signal]() {
    try {
      fn();
    } catch (...) {
      signal->state->error = std::current_exception();
    }
  });
  signal.reset();
  if (!queued) return false;
  std::unique_lock<std::mutex> lock(state->guard);
  state->ended.wait(lock, [&] { return state->done; });
  if (state->error) std::rethrow_exception(state->error);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TXRef<IQvFuture> TQvFuture::Synchronize() {
  std::lock_guard<std::mutex> lock(guard_);
  synchronized_ = true;
  return TXRef<IQvFuture>(this);
}

TXRef<IQvFuture> TQvFuture::OnDone(TQvDoneHandler Handler) {
  TXRef<IQvFuture> self(this);
  {
    std::lock_guard<std::mutex> lock(guard_);
    if (result_.IsPending()) {
      handlers_.Done = std::move(Handler);
      return self;
    }
  }
  // Settled: the result no longer changes, so it is read without the lock.
  if (Handler) Handler(result_);
  return self;
}

TXRef<IQvFuture> TQvFuture::OnResult(TQvResultHandler Handler) {
  TXRef<IQvFuture> self(this);
  {
    std::lock_guard<std::mutex> lock(guard_);
    if (result_.IsPending()) {
      handlers_.Result = std::move(Handler);
      return self;
    }
  }
  if (Handler && result_.Value) Handler(*result_.Value);
  return self;
}

TXRef<IQvFuture> TQvFuture::OnError(TQvErrorHandler Handler) {
  TXRef<IQvFuture> self(this);
  {
    std::lock_guard<std::mutex> lock(guard_);
    if (result_.IsPending()) {
      handlers_.Error = std::move(Handler);
      return self;
    }
  }
  if (Handler && result_.Error) Handler(*result_.Error);
  return self;
}

TXRef<IQvFuture> TQvFuture::Then_(TQvThenFunc Func) {
  auto next = MakeRef<TQvPromise>();
  OnResult([next, Func = std::move(Func)](const std::any& value) {
    TXRef<IQvFuture> step;
    try {
      step = Func(value);
      if (!step) throw std::logic_error("The next step answered no future");
    } catch (...) {
      next->SetError(QvFuture::CurrentExceptionMessage());
      return;
    }
    Forward(step.Get(), next);
  });
  OnError([next](const std::string& text) { next->SetError(text); });
  return next;
}

TXRef<IQvFuture> TQvFuture::Then_(TQvThenProc Proc) {
  auto next = MakeRef<TQvPromise>();
  OnResult([next, Proc = std::move(Proc)](const std::any& value) {
    try {
      Proc(next.Get(), value);
    } catch (...) {
      // Thrown by Proc before it settled: the next future fails. Thrown once it was settled
      // (by one of its handlers): passes on to whoever settled this future.
      if (!next->SetResult(TQvFutureResult::FromError(QvFuture::CurrentExceptionMessage()))) throw;
    }
  });
  OnError([next](const std::string& text) { next->SetError(text); });
  return next;
}

bool TQvFuture::SetResult(TQvFutureResult Result) {
  if (Result.IsPending()) return false;
  TXRef<TQvFuture> self(this);  // a handler may drop the last other reference
  THandlers handlers;
  bool synchronized;
  {
    std::lock_guard<std::mutex> lock(guard_);
    if (!result_.IsPending()) return false;
    result_ = std::move(Result);
    if (result_.Value) result_.Error.reset();
    handlers = std::move(handlers_);
    handlers_ = THandlers{};
    synchronized = synchronized_;
  }
  // result_ is final from here on; the handlers are ours alone.
  if (synchronized)
    RunOnMainThreadInOrder([&] { Deliver(result_, handlers); });
  else
    Deliver(result_, handlers);
  return true;
}

void TQvFuture::Deliver(const TQvFutureResult& result, THandlers& handlers) {
  // Each handler is moved out before it runs, so it is released even when one throws.
  if (result.Value) {
    if (auto h = std::exchange(handlers.Result, nullptr)) h(*result.Value);
  } else if (result.Error) {
    if (auto h = std::exchange(handlers.Error, nullptr)) h(*result.Error);
  }
  if (auto h = std::exchange(handlers.Done, nullptr)) h(result);
}

bool TQvFuture::IsSettled() const {
  std::lock_guard<std::mutex> lock(guard_);
  return !result_.IsPending();
}

bool TQvFuture::IsSynchronized() const {
  std::lock_guard<std::mutex> lock(guard_);
  return synchronized_;
}

TQvFutureResult TQvFuture::GetResult() const {
  std::lock_guard<std::mutex> lock(guard_);
  return result_;
}

// ---------------------------------------------------------------------------------------------

namespace QvFuture {

std::string CurrentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

int RunningTasks() {
  return gRunningTasks.load(std::memory_order_acquire);
}

void RequestAbort() {
  gAbort.store(true, std::memory_order_release);
}

bool AbortRequested() {
  return gAbort.load(std::memory_order_acquire);
}

void ClearAbort() {
  gAbort.store(false, std::memory_order_release);
}

TXRef<IQvFuture> Async(TQvAsyncProc Proc) {
  auto promise = MakeRef<TQvPromise>();
  try {
    StartThread([promise, Proc = std::move(Proc)] {
      try {
        Proc(promise.Get());
      } catch (...) {
        SettleFromCurrentException(promise.Get());  // ignored when Proc had settled it
      }
    });
  } catch (...) {
    promise->SetError(CurrentExceptionMessage());  // no thread could be started
  }
  return promise;
}

TXRef<IQvFuture> Async(TQvAsyncFunc Func) {
  auto promise = MakeRef<TQvPromise>();
  try {
    StartThread([promise, Func = std::move(Func)] {
      try {
        TXRef<IQvFuture> inner = Func();
        if (!inner) throw std::logic_error("The task answered no future");
        Forward(inner.Get(), promise);
      } catch (...) {
        SettleFromCurrentException(promise.Get());
      }
    });
  } catch (...) {
    promise->SetError(CurrentExceptionMessage());
  }
  return promise;
}

}  // namespace QvFuture
