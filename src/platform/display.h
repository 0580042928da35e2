//===- platform/display.h - Metrics of the primary display -*- C++ -*-===//
//
// The primary display's size in pixels and its logical dots per inch. The windowing layer knows
// them and installs a provider at start-up (SetDisplayProvider); until then, and in headless
// programs, the display is 0 x 0 pixels at 96 x 96 dpi.
//
// Ownership: the provider is copied into a process-wide slot; an empty function removes it.
// Threads: any thread may ask and install (a mutex guards the slot; the provider is called
// outside it, on the asking thread, so it must be callable from every thread that asks).
// Failure: a provider that throws makes PrimaryDisplay answer the headless defaults.
//
// MissingDisplay tells, before any window library is loaded, whether a window can be shown at
// all: a program that needs one says so in one line instead of letting the library abort.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

inline constexpr int32_t kDefaultDpi = 96;

struct TDisplayInfo {
  int32_t Width = 0;  // pixels
  int32_t Height = 0;
  int32_t DpiX = kDefaultDpi;  // logical dots per inch
  int32_t DpiY = kDefaultDpi;
};

// Installs the function that answers the primary display's metrics (empty: none).
void SetDisplayProvider(std::function<TDisplayInfo()> Provider);
// Whether a provider is installed.
bool HasDisplayProvider();
// The primary display as the provider answers it, or the headless defaults.
TDisplayInfo PrimaryDisplay();

// Why no window can be shown, from the environment alone; "" when one can. The windowing
// platform is QT_QPA_PLATFORM's when that is set (entries "NAME[:OPTIONS]" separated by ";",
// the first that works is taken): "xcb" needs DISPLAY, a "wayland" platform WAYLAND_DISPLAY,
// any other (offscreen, vnc, eglfs, ...) brings its own. Unset, DISPLAY or WAYLAND_DISPLAY must
// be. Empty variables count as unset. Threads: any (reads the environment).
std::string MissingDisplay();

}  // namespace platform
