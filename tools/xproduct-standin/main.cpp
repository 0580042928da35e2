// xproduct-standin: stands in for a running copy of the product in end-to-end tests.
//
//   xproduct-standin --mutex NAME [--window TITLE] [--seconds N]
//
// Holds the named mutex NAME while it runs. With --window it owns a hidden window of class
// "TPUtilWindow" titled TITLE and ends when that window receives the registered message
// "APMActivateApplication" with wParam 2 (what a setup sends to ask a running product to end).
// With --seconds it ends after N seconds at the latest; without it, it runs until asked to end
// or killed. Once the mutex and the window exist it writes "ready" and a line break to standard
// output. Exit codes: 0 ended normally, 1 bad arguments, 2 the mutex is held by someone else or
// cannot be created, 3 the window cannot be made.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "framework/engine.h"
#include "platform/messages.h"
#include "platform/mutex.h"

namespace {

int Usage() {
  std::cerr << "usage: xproduct-standin --mutex NAME [--window TITLE] [--seconds N]\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mutexName, windowTitle;
  bool withWindow = false;
  uint32_t seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string_view value = argv[++i];
    if (arg == "--mutex") {
      mutexName = value;
    } else if (arg == "--window") {
      windowTitle = value;
      withWindow = true;
    } else if (arg == "--seconds") {
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      if (ec != std::errc() || end != value.data() + value.size() || seconds == 0 ||
          seconds > 24u * 3600u)
        return Usage();
    } else {
      return Usage();
    }
  }
  if (mutexName.empty()) return Usage();

  const std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(mutexName);
  if (!mutex) {
    std::cerr << "xproduct-standin: the mutex \"" << mutexName << "\" is not available\n";
    return 2;
  }
  platform::HWND window = 0;
  if (withWindow) {
    window = platform::AllocateHWnd([](platform::TMessage& message) {
      if (message.Msg == APMActivateApplication() && message.WParam == 2) {
        message.Result = 1;
        platform::PostQuitMessage(0);
        return;
      }
      message.Result = platform::DefWindowProc(0, message);
    });
    if (window == 0 || !platform::SetWindowText(window, windowTitle)) {
      std::cerr << "xproduct-standin: the window cannot be made\n";
      return 3;
    }
  }
  std::uintptr_t timer = 0;
  if (seconds > 0) timer = platform::SetTimer(0, 0, seconds * 1000u);
  std::cout << "ready" << std::endl;

  platform::TMsg msg;
  while (platform::GetMessage(msg)) {
    if (msg.Message == platform::WM_TIMER && msg.Hwnd == 0 && msg.WParam == timer) break;
    platform::DispatchMessage(msg);
  }
  if (window != 0) platform::DeallocateHWnd(window);
  return 0;
}
