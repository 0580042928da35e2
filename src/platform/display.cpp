/*
 * Keeps one process-wide display provider behind a mutex and answers the display's metrics through
 * it. Separately, it judges from environment variables alone whether a window could be shown.
 * SetDisplayProvider wraps the function in a shared pointer and swaps it into the slot under the
 * lock. Readers copy that pointer under the lock and call the function only after releasing it, so
 * a slow provider never blocks an installer. A missing or throwing provider yields a default
 * TDisplayInfo.
 */
#include "platform/display.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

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
  // The lock guard is declared after fresh, so it is released first; the old provider, now held by
  // fresh, is destroyed outside the lock.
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

namespace {

bool IsSet(const char* Name) {
  const char* value = std::getenv(Name);
  return value && *value;
}

}  // namespace

std::string MissingDisplay() {
  const bool x11 = IsSet("DISPLAY"), wayland = IsSet("WAYLAND_DISPLAY");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!platform || !*platform) {
    if (x11 || wayland) return {};
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  }
  std::string_view rest = platform;
  // Entries are tried in order until one can work. With QT_QPA_PLATFORM "wayland;xcb" and only
  // DISPLAY set, "wayland" fails and "xcb" answers "".
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    std::string_view entry = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name.empty()) continue;
    if (name == "xcb") {
      if (x11) return {};
    } else if (name.substr(0, 7) == "wayland") {
      if (wayland) return {};
    } else {
      return {};  // a platform that needs no display server of these
    }
  }
  // Reached only when no entry could work, including a value made only of empty entries such as
  // ";".
  return "QT_QPA_PLATFORM is \"" + std::string(platform) + "\", but " +
         (x11 || wayland ? std::string(x11 ? "WAYLAND_DISPLAY" : "DISPLAY") + " is not set"
                         : std::string("neither DISPLAY nor WAYLAND_DISPLAY is set"));
}

}  // namespace platform
