#include "platform/display.h"

#include <memory>
#include <mutex>

namespace platform {
namespace {

using TProvider = std::function<TDisplayInfo()>;

std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared so that a provider replaced while another thread calls it stays alive for that call.
std::shared_ptr<const TProvider>& ProviderSlot() {
  static std::shared_ptr<const TProvider> slot;
  return slot;
}

std::shared_ptr<const TProvider> CurrentProvider() {
  std::lock_guard<std::mutex> lock(ProviderMutex());
  return ProviderSlot();
}

}  // namespace

void SetDisplayProvider(std::function<TDisplayInfo()> Provider) {
  std::shared_ptr<const TProvider> fresh;
  if (Provider) fresh = std::make_shared<const TProvider>(std::move(Provider));
  std::lock_guard<std::mutex> lock(ProviderMutex());
  ProviderSlot().swap(fresh);
}

bool HasDisplayProvider() {
  return CurrentProvider() != nullptr;
}

TDisplayInfo PrimaryDisplay() {
  std::shared_ptr<const TProvider> provider = CurrentProvider();
  if (!provider) return TDisplayInfo{};
  try {
    return (*provider)();
  } catch (...) {
    return TDisplayInfo{};
  }
}

}  // namespace platform
