/*
 * Holds one replaceable sink in a slot that is never freed. SetEventSink swaps the sink in under
 * the lock and hands back the old one. ReportEvent copies the shared pointer under that lock, then
 * calls Event outside it and swallows any exception.
 */
#include "framework/eventlog.h"

#include <atomic>
#include <mutex>

namespace {

struct TSinkSlot {
  std::mutex Lock;
  std::shared_ptr<IXEventSink> Sink;
  std::atomic<bool> Active{false};
};

TSinkSlot& Slot() {
  static TSinkSlot* slot = new TSinkSlot;  // lives to the end: late reports from tasks
  return *slot;
}

}  // namespace

std::shared_ptr<IXEventSink> SetEventSink(std::shared_ptr<IXEventSink> Sink) {
  TSinkSlot& slot = Slot();
  std::lock_guard guard(slot.Lock);
  // Active lets ReportEvent return without taking the lock when no sink is set.
  slot.Active.store(Sink != nullptr, std::memory_order_release);
  slot.Sink.swap(Sink);
  return Sink;
}

bool EventSinkActive() {
  return Slot().Active.load(std::memory_order_acquire);
}

void ReportEvent(std::string_view Kind, std::string_view Text) {
  if (!EventSinkActive()) return;
  std::shared_ptr<IXEventSink> sink;
  {
    TSinkSlot& slot = Slot();
    std::lock_guard guard(slot.Lock);
    sink = slot.Sink;
  }
  if (!sink) return;
  try {
    sink->Event(Kind, Text);
  } catch (...) {
  }
}
