/*
 * Registers this process as the single running copy and serves requests from later copies. Claim
 * takes the named mutex, then creates the hidden message window and routes its termination, its
 * "APMActivateApplication" messages and the application's bring-to-front and restore requests to
 * the instance's OnClose and OnActivate callbacks. HandOverToRunningCopy is the sending side,
 * polling for the mutex and the window until one answers. ConnectInstance fills the callbacks with
 * a TCalendarWindow; DisconnectInstance must clear them before that window is destroyed.
 */
#include "product/instance.h"

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "framework/component.h"
#include "framework/engine.h"
#include "framework/gears.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "product/calendarwindow.h"
#include "product/identity.h"

namespace calendar {

namespace {
// Each send may wait this long, and the deadline is checked only between rounds, so one round can
// overrun TimeoutMs by up to 5000 ms per window found.
constexpr uint32_t kSendTimeoutMs = 5000;
// Pause between rounds: with a 5000 ms timeout and nothing answering at once, that is roughly a
// hundred rounds.
constexpr auto kRetryPause = std::chrono::milliseconds(50);
}  // namespace

// A held mutex makes Create answer null, and then nothing else is created and the application
// title is left alone.
std::unique_ptr<TRunningInstance> TRunningInstance::Claim() {
  std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(kMutexName);
  if (!mutex) return nullptr;
  std::unique_ptr<TRunningInstance> instance(new TRunningInstance);
  instance->mutex_ = std::move(mutex);
  // The message window takes the application's title as its own.
  Application()->Title = kWindowTitle;
  instance->window_ = New<comp::TXCoreMsgWindow>();
  comp::TXCoreMsgWindow& window = *instance->window_;
  // A raw pointer is captured: the destructor clears the application hooks and destroys the
  // window, and with it these handlers, before the instance is gone.
  TRunningInstance* self = instance.get();
  window.OnTerminate = [self](TObject*) {
    if (self->OnClose) self->OnClose();
  };
  window.OnXMessage = [self](platform::TMessage& message, bool& handled) {
    if (message.Msg != APMActivateApplication()) return;
    QDate day;
    // Any wParam other than 0 or 1 is left with handled unset; an activate request keeps day
    // invalid, which means just come to the front.
    if (message.WParam == kRequestOpen) day = QDate::fromJulianDay(message.LParam);
    else if (message.WParam != kRequestActivate) return;
    if (self->OnActivate) self->OnActivate(day);
    // A result of 1 is what HandOverToRunningCopy counts as delivered.
    message.Result = 1;
    handled = true;
  };
  // WM_COPYDATA with data type 1 brings the application forward through these requests.
  Application()->OnBringToFrontRequest = [self] {
    if (self->OnActivate) self->OnActivate(QDate());
  };
  Application()->OnRestoreRequest = Application()->OnBringToFrontRequest;
  return instance;
}

TRunningInstance::~TRunningInstance() {
  // Cleared first because both hooks capture this instance.
  Application()->OnBringToFrontRequest = nullptr;
  Application()->OnRestoreRequest = nullptr;
  window_.reset();  // the window goes before the mutex: whoever sees the mutex free finds no window
  mutex_.reset();
}

THandOver HandOverToRunningCopy(QDate Day, int TimeoutMs) {
  const uint32_t message = APMActivateApplication();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  // An invalid Day sends wParam 0 with lParam 0; a valid one sends wParam 1 with its Julian day
  // number.
  const uintptr_t request = Day.isValid() ? kRequestOpen : kRequestActivate;
  const intptr_t param = Day.isValid() ? static_cast<intptr_t>(Day.toJulianDay()) : 0;
  for (;;) {
    // Checked every round, so a copy that lets go of its mutex while we wait turns the result into
    // NoneRunning and the caller can claim.
    if (!platform::NamedMutexExists(kMutexName)) return THandOver::NoneRunning;
    // A zero message means the registration gave nothing; the loop then only watches the mutex
    // until the deadline.
    if (message != 0) {
      // Every matching window is tried in turn, and the first to answer 1 ends the hand-over.
      for (platform::HWND wnd : platform::FindWindows("TPUtilWindow", kWindowTitle)) {
        intptr_t result = 0;
        if (platform::SendMessageTimeout(wnd, message, request, param, platform::SMTO_NORMAL,
                                         kSendTimeoutMs, &result) &&
            result == 1)
          return THandOver::Delivered;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return THandOver::Failed;
    std::this_thread::sleep_for(kRetryPause);
  }
}

void ConnectInstance(TRunningInstance& Instance, TCalendarWindow& Window) {
  // The note is saved before the window closes, and quit ends app.exec in main.
  Instance.OnClose = [&Window] {
    Window.SaveNow();
    Window.close();
    QCoreApplication::quit();
  };
  Instance.OnActivate = [&Window](QDate Day) {
    if (Day.isValid()) Window.SelectDate(Day);
    Window.Activate();
  };
}

void DisconnectInstance(TRunningInstance& Instance) {
  Instance.OnClose = nullptr;
  Instance.OnActivate = nullptr;
}

}  // namespace calendar
