/*
 * Keeps one process-wide table from service id to a counted reference, created on first use and
 * guarded by one mutex. Registering stores or replaces, unregistering erases, and a lookup hands
 * out a further reference to the stored service.
 */
#include "framework/services.h"

#include <map>
#include <mutex>

namespace {

struct TRegistry {
  std::mutex mutex;
  // std::less<> lets find take the string_view id without building a std::string.
  std::map<std::string, TXRef<IInterface>, std::less<>> services;
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

}  // namespace

bool RegisterService(std::string_view Id, TXRef<IInterface> Service) {
  if (Id.empty()) return false;
  if (!Service) {
    UnregisterService(Id);
    return true;
  }
  // Declared before the lock, so the replaced service is released only after the mutex is
  // unlocked.
  TXRef<IInterface> previous;  // released outside the lock
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.services.find(Id);
    if (it == r.services.end()) {
      r.services.emplace(std::string(Id), std::move(Service));
    } else {
      previous = std::move(it->second);
      it->second = std::move(Service);
    }
  }
  return true;
}

bool UnregisterService(std::string_view Id) {
  TXRef<IInterface> previous;  // released outside the lock
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.services.find(Id);
    if (it == r.services.end()) return false;
    previous = std::move(it->second);
    r.services.erase(it);
  }
  return true;
}

TXRef<IInterface> FindService(std::string_view Id) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.services.find(Id);
  return it == r.services.end() ? TXRef<IInterface>() : it->second;
}
