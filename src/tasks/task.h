//===- tasks/task.h - Futures that carry a typed value -*- C++ -*-===//
//
// TXTask<T> is a future (tasks/future.h) read as the outcome of type T: its handlers take the
// value as a const T& and the failure as a TXTaskFailure, so no caller takes a std::any apart.
// The future still carries a std::any and an error text; the task checks the value's type in
// one place, when it delivers, and a value of another type becomes a failure of kind
// WrongType (a programming error: its text names both types, and it is reported once as an
// "error" event, framework/eventlog.h).
//
//   TXTask<std::string>::Async([url] { return Fetch(url); })    // T, TXTaskResult<T> or a task
//       .Synchronize()                                          // deliver on the main thread
//       .OnValue([](const std::string& text) { ... })
//       .OnFailure([](const TXTaskFailure& f) { ... f.Kind ... f.Text ... });
//
//   TXTaskResult<std::string> reply = TQvHTTP::Post(url, lines).Wait();   // a settled future
//
// TXTask<void> is the task of work that answers nothing: its value handler takes no argument
// and any value (an empty std::any, or one the work chose) counts as done.
//
// States
//   Those of the future it wraps: pending until the future settles, then a value or a failure,
//   never both. OnValue, OnFailure and OnDone store one handler each (a new one replaces the
//   old, as on the future); settling delivers OnValue's handler with a value of type T, or
//   OnFailure's with a failure (the future's error: Failed; a value of another type:
//   WrongType), then OnDone's with the whole TXTaskResult<T>. Registering on a settled task runs
//   the handler at once when the outcome is its own. Each handler runs at most once; once the
//   outcome is delivered every stored handler is released, run or not.
//
// Threads
//   Any call may come from any thread; delivery happens where the future delivers: on the
//   settling thread, on the main thread after Synchronize, or at registration on a settled
//   task. Wait blocks the calling thread until the task is settled: never call it for a
//   pending task on the thread that is to settle it, nor on the main thread for a synchronized
//   task whose settling thread waits for its delivery there. For a settled task (TQvHTTP::Post
//   answers one) it answers at once and registers nothing.
//
// Ownership
//   A task is a small value: the counted reference to its future and the shared slots of its
//   typed handlers. Copies share both, so wrap a future once and pass the task around; two
//   tasks made from one future each claim the future's done handler, and the later one wins.
//   The typed layer uses only that done handler of the future (Then and Async use new futures
//   of their own); the untyped API stays open for code that still needs the future itself
//   (Future(), or the conversion to TXRef<IQvFuture>).
//
// Failure
//   A failure is a value: its kind and its text. An exception thrown by the work of Async, or
//   by the function of Then before it settled the next task, fails that task (Failed, with the
//   exception's message). A failure or a wrong type before Then reaches the next task as a
//   failure with the same text (of kind Failed: the next task only sees the text). An exception
//   thrown by a handler passes to whoever settled or registered, as with the future.
//===----------------------------------------------------------------------===//
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "framework/expected.h"
#include "tasks/future.h"

// Why a task has no value.
struct TXTaskFailure {
  enum TKind : uint8_t {
    Failed,     // the work failed or threw: Text says why
    WrongType,  // the future answered a value of another type than the task's (a fault of ours)
  } Kind = Failed;
  std::string Text;
};

// A failure of kind Failed, for work that answers a TXTaskResult.
inline TXUnexpected<TXTaskFailure> TaskFailed(std::string Text) {
  return TXUnexpected(TXTaskFailure{TXTaskFailure::Failed, std::move(Text)});
}

// The outcome of a task: the value, or the failure.
template <class T>
using TXTaskResult = TXExpected<T, TXTaskFailure>;

template <class T>
class TXTask;

namespace taskdetail {

// The WrongType failure for a value of type Got read as Wanted (the text names both).
TXTaskFailure WrongType(const std::type_info& Got, const std::type_info& Wanted);
// Reports Failure as an "error" event.
void ReportWrongType(const TXTaskFailure& Failure);

template <class T>
struct TIsTask : std::false_type {};
template <class T>
struct TIsTask<TXTask<T>> : std::true_type {};

template <class T>
struct TIsResult : std::false_type {};
template <class T>
struct TIsResult<TXExpected<T, TXTaskFailure>> : std::true_type {};

// The value type of work that answers R: R itself, or the T of TXTaskResult<T> or TXTask<T>.
template <class R>
struct TStep {
  using Value = R;
};
template <class T>
struct TStep<TXTask<T>> {
  using Value = T;
};
template <class T>
struct TStep<TXExpected<T, TXTaskFailure>> {
  using Value = T;
};

// The handler of a value of type T: it takes a const T&, or nothing for void.
template <class T>
struct THandlerOf {
  using Type = std::function<void(const T&)>;
};
template <>
struct THandlerOf<void> {
  using Type = std::function<void()>;
};

}  // namespace taskdetail

template <class T>
class TXTask {
 public:
  using TValue = T;
  using TResult = TXTaskResult<T>;
  using TValueHandler = typename taskdetail::THandlerOf<T>::Type;
  using TFailureHandler = std::function<void(const TXTaskFailure& Failure)>;
  using TDoneHandler = std::function<void(const TResult& Result)>;

  // The task reading Future's outcome as a T. Future must not be null.
  explicit TXTask(TXRef<IQvFuture> Future)
      : future_(std::move(Future)), slots_(std::make_shared<TSlots>()) {}

  // Runs Work on a new thread (QvFuture::Async) and answers its task at once. Work answers T
  // (nothing for void), a TXTaskResult<T> (TaskFailed(text) for a failure), or a TXTask<T>
  // whose outcome becomes this task's; an exception from it fails the task.
  template <class F>
  [[nodiscard]] static TXTask Async(F Work);
  // A settled task: of Value, or failed with Text.
  // clang-format off
  template <class U = T>
    requires(!std::is_void_v<U>)
  [[nodiscard]] static TXTask FromValue(U Value) {
    // clang-format on
    auto promise = MakeRef<TQvPromise>();
    promise->SetValue(std::any(T(std::move(Value))));
    return TXTask(promise);
  }
  [[nodiscard]] static TXTask FromFailure(const std::string& Text) {
    auto promise = MakeRef<TQvPromise>();
    promise->SetError(Text);
    return TXTask(promise);
  }

  // Delivery on the main thread (IQvFuture::Synchronize).
  const TXTask& Synchronize() const {
    future_->Synchronize();
    return *this;
  }
  const TXTask& OnValue(TValueHandler Handler) const {
    return Register(&TSlots::Value, std::move(Handler));
  }
  const TXTask& OnFailure(TFailureHandler Handler) const {
    return Register(&TSlots::Failure, std::move(Handler));
  }
  const TXTask& OnDone(TDoneHandler Handler) const {
    return Register(&TSlots::Done, std::move(Handler));
  }

  // The next step: Next takes the value (nothing for void) and answers U, a TXTaskResult<U>
  // or a TXTask<U>; the task answered settles with its outcome. A failure of this task fails
  // the next one with the same text. Takes this task's value and failure handlers (replacing
  // earlier ones).
  template <class F>
  [[nodiscard]] auto Then(F Next) const;

  // The outcome, once settled: at once for a settled task, else after blocking (see Threads).
  [[nodiscard]] TResult Wait() const;
  // The outcome when the task is settled; nothing while it is pending (or when its future is
  // not a TQvFuture, whose state only a handler can read).
  [[nodiscard]] std::optional<TResult> Peek() const;

  // The future itself, for code that reads it untyped.
  const TXRef<IQvFuture>& Future() const { return future_; }
  operator TXRef<IQvFuture>() const { return future_; }

 private:
  template <class U>
  friend class TXTask;

  struct TSlots {
    std::mutex Guard;  // the handlers and WrongTypeReported
    TValueHandler Value;
    TFailureHandler Failure;
    TDoneHandler Done;
    bool WrongTypeReported = false;
  };

  template <class H>
  const TXTask& Register(H TSlots::*Slot, H Handler) const {
    {
      std::lock_guard<std::mutex> lock(slots_->Guard);
      (*slots_).*Slot = std::move(Handler);
    }
    // Every registration stores the same delivery: pending, it replaces the earlier one;
    // settled, it runs at once and delivers what is stored now.
    future_->OnDone([shared = slots_](const TQvFutureResult& r) { Deliver(*shared, r); });
    return *this;
  }

  // The outcome of r as a value pointer (null for void) or a failure.
  static std::optional<TXTaskFailure> Read(const TQvFutureResult& r, const T** Value) {
    if (r.Error) return TXTaskFailure{TXTaskFailure::Failed, *r.Error};
    if constexpr (!std::is_void_v<T>) {
      *Value = std::any_cast<T>(&*r.Value);
      if (!*Value) return taskdetail::WrongType(r.Value->type(), typeid(T));
    }
    return std::nullopt;
  }

  static TResult ResultOf(const std::optional<TXTaskFailure>& Failure, const T* Value) {
    if (Failure) return TXUnexpected(*Failure);
    if constexpr (std::is_void_v<T>)
      return TResult();
    else
      return TResult(*Value);
  }

  static void Deliver(TSlots& Slots, const TQvFutureResult& r) {
    TValueHandler value;
    TFailureHandler failure;
    TDoneHandler done;
    bool report = false;
    const T* v = nullptr;
    const std::optional<TXTaskFailure> failed = Read(r, &v);
    {
      std::lock_guard<std::mutex> lock(Slots.Guard);
      value = std::exchange(Slots.Value, nullptr);
      failure = std::exchange(Slots.Failure, nullptr);
      done = std::exchange(Slots.Done, nullptr);
      if (failed && failed->Kind == TXTaskFailure::WrongType && !Slots.WrongTypeReported)
        report = Slots.WrongTypeReported = true;
    }
    if (report) taskdetail::ReportWrongType(*failed);
    if (!failed && value) {
      if constexpr (std::is_void_v<T>)
        value();
      else
        value(*v);
    } else if (failed && failure) {
      failure(*failed);
    }
    if (done) done(ResultOf(failed, v));
  }

  // Settles Promise with what the work answered (R): nothing, a value, or a TXTaskResult. The
  // value is stored as a V (the type of the task the promise is read as).
  template <class R, class V, class Make>
  static void SettleWith(IQvPromise* Promise, Make&& Answer) {
    if constexpr (std::is_void_v<R>) {
      Answer();
      Promise->SetValue(std::any());
    } else if constexpr (taskdetail::TIsResult<R>::value) {
      R result = Answer();
      if (!result) {
        Promise->SetError(result.error().Text);
      } else if constexpr (std::is_void_v<V>) {
        Promise->SetValue(std::any());
      } else {
        Promise->SetValue(std::any(V(std::move(result).value())));
      }
    } else if constexpr (std::is_void_v<V>) {
      Answer();  // the value of a task of nothing is dropped
      Promise->SetValue(std::any());
    } else {
      Promise->SetValue(std::any(V(Answer())));
    }
  }

  // Lets Task's outcome settle Promise.
  template <class U>
  static void Forward(const TXTask<U>& Task, const TXRef<TQvPromise>& Promise) {
    Task.future_->OnResult([Promise](const std::any& value) { Promise->SetValue(value); })
        ->OnError([Promise](const std::string& text) { Promise->SetError(text); });
  }

  TXRef<IQvFuture> future_;
  std::shared_ptr<TSlots> slots_;
};

// ---------------------------------------------------------------------------------------------

template <class T>
template <class F>
TXTask<T> TXTask<T>::Async(F Work) {
  using R = std::invoke_result_t<F&>;
  static_assert(std::is_same_v<typename taskdetail::TStep<R>::Value, T> ||
                    (!taskdetail::TIsTask<R>::value && !taskdetail::TIsResult<R>::value &&
                     (std::is_void_v<T> || std::is_convertible_v<R, T>)),
                "the work answers another type than the task's");
  if constexpr (taskdetail::TIsTask<R>::value) {
    return TXTask(QvFuture::Async(
        TQvAsyncFunc([Work = std::move(Work)]() mutable { return Work().Future(); })));
  } else {
    return TXTask(QvFuture::Async(TQvAsyncProc([Work = std::move(Work)](IQvPromise* p) mutable {
      SettleWith<R, T>(p, [&] { return Work(); });
    })));
  }
}

template <class T>
template <class F>
auto TXTask<T>::Then(F Next) const {
  using R = typename std::conditional_t<std::is_void_v<T>, std::invoke_result<F&>,
                                        std::invoke_result<F&, const T&>>::type;
  using V = typename taskdetail::TStep<R>::Value;
  auto promise = MakeRef<TQvPromise>();
  auto step = [promise, Next = std::move(Next)](auto&&... value) mutable {
    try {
      if constexpr (taskdetail::TIsTask<R>::value) {
        R task = Next(value...);
        Forward(task, promise);
      } else {
        SettleWith<R, V>(promise.Get(), [&] { return Next(value...); });
      }
    } catch (...) {
      // Thrown by Next before it settled: the next task fails. Thrown once it was settled (by
      // one of its handlers): passes on to whoever settled this task.
      if (!promise->SetResult(TQvFutureResult::FromError(QvFuture::CurrentExceptionMessage())))
        throw;
    }
  };
  OnValue(TValueHandler(std::move(step)));
  OnFailure([promise](const TXTaskFailure& failure) { promise->SetError(failure.Text); });
  return TXTask<V>(promise);
}

template <class T>
std::optional<typename TXTask<T>::TResult> TXTask<T>::Peek() const {
  const auto* future = dynamic_cast<const TQvFuture*>(future_.Get());
  if (!future) return std::nullopt;
  const TQvFutureResult r = future->GetResult();
  if (r.IsPending()) return std::nullopt;
  const T* v = nullptr;
  const std::optional<TXTaskFailure> failed = Read(r, &v);
  if (failed && failed->Kind == TXTaskFailure::WrongType) {
    bool report;
    {
      std::lock_guard<std::mutex> lock(slots_->Guard);
      report = !std::exchange(slots_->WrongTypeReported, true);
    }
    if (report) taskdetail::ReportWrongType(*failed);
  }
  return ResultOf(failed, v);
}

template <class T>
typename TXTask<T>::TResult TXTask<T>::Wait() const {
  if (std::optional<TResult> settled = Peek()) return std::move(*settled);
  struct TState {
    std::mutex Guard;
    std::condition_variable Settled;
    std::optional<TResult> Result;
  };
  auto state = std::make_shared<TState>();
  OnDone([state](const TResult& result) {
    std::lock_guard<std::mutex> lock(state->Guard);
    state->Result.emplace(result);
    state->Settled.notify_all();
  });
  std::unique_lock<std::mutex> lock(state->Guard);
  state->Settled.wait(lock, [&] { return state->Result.has_value(); });
  return std::move(*state->Result);
}
