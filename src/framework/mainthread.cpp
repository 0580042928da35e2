/*
 * Marshals callables onto the main thread through one hidden dispatcher window, whose handle is
 * held in an atomic. QueueToMainThread posts a heap copy of the callable, and DispatcherProc runs
 * it and then frees it. SynchronizeWithMainThread sends the address of a stack record, in which
 * DispatcherProc stores any exception for the caller to rethrow.
 */
#include "framework/mainthread.h"

#include <atomic>
#include <exception>
#include <memory>

#include "platform/messages.h"

namespace {

constexpr uint32_t WM_XQUEUED_CALL = platform::WM_APP + 201;
constexpr uint32_t WM_XSYNCED_CALL = platform::WM_APP + 202;

std::atomic<platform::HWND> gDispatcher{0};

struct SyncedCall {
  const std::function<void()>* fn;
  std::exception_ptr error;
};

void DispatcherProc(platform::TMessage& m) {
  if (m.Msg == WM_XQUEUED_CALL) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(m.LParam));
    (*fn)();
  } else if (m.Msg == WM_XSYNCED_CALL) {
    auto* call = reinterpret_cast<SyncedCall*>(m.LParam);
    try {
      (*call->fn)();
    } catch (...) {
      call->error = std::current_exception();
    }
    m.Result = 1;
  }
}

}  // namespace

bool IsMainThread() {
  return platform::GetCurrentThreadId() == platform::MainThreadId();
}

void InitMainThreadDispatch() {
  // Only the main thread gets past this test, so this check followed by a store needs no
  // compare-exchange.
  if (!IsMainThread() || gDispatcher.load()) return;
  gDispatcher.store(platform::AllocateHWnd(&DispatcherProc, "TXMainThreadDispatcher"));
}

bool QueueToMainThread(std::function<void()> fn) {
  platform::HWND wnd = gDispatcher.load();
  if (!wnd || !fn) return false;
  auto* item = new std::function<void()>(std::move(fn));
  // The message carries ownership of the copy; if posting fails nothing will free it, so it is
  // deleted here.
  if (platform::PostMessage(wnd, WM_XQUEUED_CALL, 0, reinterpret_cast<intptr_t>(item))) return true;
  delete item;
  return false;
}

bool SynchronizeWithMainThread(const std::function<void()>& fn) {
  if (!fn) return false;
  if (IsMainThread()) {
    fn();
    return true;
  }
  platform::HWND wnd = gDispatcher.load();
  if (!wnd) return false;
  SyncedCall call{&fn, nullptr};
  // Passing a stack record by address relies on the sending thread waiting here until the
  // dispatcher has handled the message; only that handler sets the result to 1.
  intptr_t result =
      platform::SendMessage(wnd, WM_XSYNCED_CALL, 0, reinterpret_cast<intptr_t>(&call));
  if (call.error) std::rethrow_exception(call.error);
  return result == 1;
}
