/*
 * Implements gears, the engine's locked message queue with a single pending wake-up, engines that
 * own a hidden window, and the application core with its message loop. A post pushes a pair and,
 * when no wake-up is pending, posts WM_XENGINE_WAKEUP to the engine's window. The window procedure
 * removes duplicate wake-ups, clears the pending flag and runs the queue, dispatching each pair
 * outside the lock. TXAppEngine adds window hooks and turns quit, time-change and inter-instance
 * messages into notifications. TXAPCoreApp sets itself as the global core, makes the application
 * engine in Init, and at the end hands WM_QUIT to that engine.
 */
#include "framework/engine.h"

#include <chrono>
#include <thread>

#include "framework/datetime.h"
#include "framework/mainthread.h"
#include "platform/clock.h"

X_CLASS_IMPL(TXCustomGear);
X_CLASS_IMPL(TXGear);
X_CLASS_IMPL(TXCustomEngine);
X_CLASS_IMPL(TXHandleManager);
X_CLASS_IMPL(TXEngine);
X_CLASS_IMPL(TXAppEngine);
X_CLASS_IMPL(TXAPCoreApp);

// ---------------------------------------------------------------------------------------------
// Gears.

void TXCustomGear::ProcessMessage(IXMessage* Message) {
  // A null message or one that is not a command is ignored.
  if (IXCommandMessage* command = Message ? Message->AsCommand() : nullptr)
    if (command->CanExecute()) command->Execute();
}

void TXCustomGear::PostMessage(IXMessage* Message) {
  // Without a bound engine the message is dropped.
  if (IXEngine* engine = Engine()) engine->PostMessage(this, Message);
}

void TXCustomGear::SendMessage(IXMessage* Message) {
  if (IXEngine* engine = Engine()) engine->SendMessage(this, Message);
}

// ---------------------------------------------------------------------------------------------
// The queue.

bool TXMessageQueue::Push(TObject* sender, IXMessage* message) {
  std::lock_guard guard(lock_);
  queue_.Enqueue(Entry{sender, TXRef<IXMessage>(message)});
  // exchange sets the flag and answers its old value, so only the first push after WakeupTaken
  // answers true; later pushes share that wake-up.
  return !std::exchange(wakeupPending_, true);
}

bool TXMessageQueue::Pop(Entry& out) {
  std::lock_guard guard(lock_);
  if (queue_.Count() == 0) return false;
  // Oldest first.
  out = queue_.Dequeue();
  return true;
}

int TXMessageQueue::Count() const {
  std::lock_guard guard(lock_);
  return queue_.Count();
}

void TXMessageQueue::Remove(TObject* sender) {
  TXQueue<Entry> dropped;  // released after the lock: a message's release may run anything
  {
    std::lock_guard guard(lock_);
    TXQueue<Entry> keep;
    // Rebuilds the queue, keeping the order of the other senders' pairs.
    while (queue_.Count() > 0) {
      Entry e = queue_.Dequeue();
      if (e.Sender == sender)
        dropped.Enqueue(std::move(e));
      else
        keep.Enqueue(std::move(e));
    }
    while (keep.Count() > 0) queue_.Enqueue(keep.Dequeue());
  }
}

void TXMessageQueue::Clear() {
  // Declared before the guard, so it is destroyed after the lock is released and the messages are
  // released unlocked.
  TXQueue<Entry> dropped;
  std::lock_guard guard(lock_);
  std::swap(dropped, queue_);
}

void TXMessageQueue::WakeupTaken() {
  std::lock_guard guard(lock_);
  wakeupPending_ = false;
}

// ---------------------------------------------------------------------------------------------
// Engines.

TXCustomEngine::TXCustomEngine() : TXCustomGear(nullptr) {
  // The engine is its own engine, so its own Post and Send go into its own queue.
  SetEngine(this);
}

TXCustomEngine::~TXCustomEngine() = default;

void TXCustomEngine::Init() {
  inherited::Init();
  // The queue exists only from Init on; every queue method uses queue_, so posting, sending or
  // removing needs Init first.
  queue_ = std::make_unique<TXMessageQueue>();
}

void TXCustomEngine::BeforeDestruction() {
  inherited::BeforeDestruction();
  // Gears are released before the queued messages are dropped.
  gears_.clear();
  queue_->Clear();
}

void TXCustomEngine::RemoveMessages(TObject* Sender) {
  queue_->Remove(Sender);
}

void TXCustomEngine::SendMessage(TObject* Sender, IXMessage* Message) {
  // The queue runs right here: a wake-up this push claimed is not needed and is given back
  // before the run, so the next post asks for one again (whatever is pushed meanwhile runs
  // below).
  if (queue_->Push(Sender, Message)) queue_->WakeupTaken();
  RunQueue();
}

void TXCustomEngine::PostMessage(TObject* Sender, IXMessage* Message) {
  if (queue_->Push(Sender, Message)) {
    HWND wnd = GetWindowHandle();
    // With no window, or a failed post, the pending flag is reset so a later push asks again; the
    // message stays queued until the next run.
    if (!wnd || !platform::PostMessage(wnd, WM_XENGINE_WAKEUP, 0, 0)) queue_->WakeupTaken();
  }
}

IXGear* TXCustomEngine::FindGear(const std::string& Name) {
  for (const TXRef<IXGear>& gear : gears_)
    if (gear->GetName() == Name) return gear.Get();
  return nullptr;
}

void TXCustomEngine::Start() {
  inherited::Start();
  for (const TXRef<IXGear>& gear : gears_) gear->Start();
}

void TXCustomEngine::Stop() {
  inherited::Stop();
  for (const TXRef<IXGear>& gear : gears_) gear->Stop();
}

void TXCustomEngine::RunQueue() {
  TXMessageQueue::Entry entry;
  while (queue_->Pop(entry)) {
    // The moved-out pair holds the message alive for the whole dispatch and releases it before the
    // next pop.
    TXMessageQueue::Entry current = std::move(entry);
    Dispatch(current.Sender, current.Message.Get());
  }
}

void TXCustomEngine::Dispatch(TObject* sender, IXMessage* message) {
  if (!sender || !message) return;
  // A notification goes to an observable sender's observers; any other case falls to the command
  // check, and a pair that fits neither is dropped.
  if (IXNotification* n = message->AsNotification()) {
    if (IXObservable* observable = sender->AsObservable()) {
      observable->Notify(n);
      return;
    }
  }
  if (message->AsCommand()) {
    if (IXGearable* gearable = sender->AsGearable()) gearable->Perform2(message);
  }
}

void TXCustomEngine::WindowProc(TMessage& Message) {
  if (Message.Msg != WM_XENGINE_WAKEUP) {
    Message.Result = platform::DefWindowProc(GetWindowHandle(), Message);
    return;
  }
  HWND wnd = GetWindowHandle();
  platform::TMsg pending;
  // Only wake-ups for this window are removed.
  while (platform::PeekMessage(pending, wnd, WM_XENGINE_WAKEUP, WM_XENGINE_WAKEUP,
                               platform::PM_REMOVE)) {
    // A WM_QUIT taken here is posted again with its exit code, so the main loop still ends.
    if (pending.Message == platform::WM_QUIT) {
      platform::PostQuitMessage(static_cast<int>(pending.WParam));
      break;
    }
  }
  // Only now may the next post ask for a new wake-up: whatever was queued before this point
  // is run below, whatever comes after posts a wake-up that the peeks above cannot remove.
  queue_->WakeupTaken();
  RunQueue();
}

TXHandleManager::TXHandleManager(platform::TWndMethod proc, std::string className)
    : TXManagedObject(0) {
  window_ = platform::AllocateHWnd(std::move(proc), className);
}

TXHandleManager::~TXHandleManager() {
  if (window_) platform::DeallocateHWnd(window_);
}

void TXEngine::Init() {
  inherited::Init();
  // WindowProc is virtual, so TXAppEngine's override handles this window's messages.
  handleManager_ = New<TXHandleManager>([this](TMessage& m) { WindowProc(m); });
  handle_ = handleManager_.get();
}

TXEngine::~TXEngine() {
  // Cleared before the manager is freed, so GetWindowHandle answers 0 instead of reaching a freed
  // object.
  handle_ = nullptr;
  handleManager_.reset();
}

void TXAppEngine::AddWindowHook(const void* object, std::function<void(TMessage&)> proc) {
  WindowHooks.Add(TXWindowHook{object, std::move(proc)});
}

void TXAppEngine::RemoveWindowHooks(const void* object) {
  // Walks back to front so that Delete does not shift entries still to be checked.
  for (int i = WindowHooks.Count() - 1; i >= 0; --i)
    if (WindowHooks[i].Object == object) WindowHooks.Delete(i);
}

namespace {
template <class A>
void NotifyParam(TXObservable& target, TObject* sender, int32_t param) {
  auto n = NewNotification<A>(sender);
  n->TypedAspect()->Param = param;
  target.Notify(n.Get());
}
}  // namespace

void TXAppEngine::WindowProc(TMessage& Message) {
  // Count is read again on each pass, so hooks removed during the loop are not visited.
  for (int i = 0; i < WindowHooks.Count(); ++i) {
    auto proc = WindowHooks[i].Proc;  // a hook may remove hooks
    if (proc) proc(Message);
  }
  if (Message.Msg == platform::WM_QUIT) {
    // The quit from Run ends the application through Terminate.
    if (app_) app_->Terminate();
  } else if (Message.Msg == platform::WM_TIMECHANGE) {
    auto n = NewNotification<TXSystemTimeChangedAspect>(this);
    Notify(n.Get());
  } else if (Message.Msg == APMActivateApplication()) {
    // Requests from another instance, delivered to this engine's observers.
    int32_t param = static_cast<int32_t>(Message.LParam);
    // wParam 2 asks this instance to end, as RequestAppsToEnd sends; 0 and 1 carry lParam as
    // Param; any wParam gets Result 1 and skips the default procedure.
    if (Message.WParam == 2) {
      auto n = NewNotification<TXAppTerminateAspect>(this);
      Notify(n.Get());
    } else if (Message.WParam == 0) {
      NotifyParam<TXAppCustomActivateAspect>(*this, this, param);
    } else if (Message.WParam == 1) {
      NotifyParam<TXAppOpenAspect>(*this, this, param);
    }
    Message.Result = 1;
    return;
  }
  inherited::WindowProc(Message);
}

// ---------------------------------------------------------------------------------------------
// The application core.

namespace {
TXAPCoreApp* gCoreApp = nullptr;
}  // namespace

TXAPCoreApp* CoreApp() {
  return gCoreApp;
}

TXAPCoreApp::TXAPCoreApp() {
  // The last core made becomes the global; the destructor clears it only while it still points
  // here.
  gCoreApp = this;
}

TXAPCoreApp::~TXAPCoreApp() {
  // The engine is freed while CoreApp() still answers this object.
  appEngine_.reset();
  if (gCoreApp == this) gCoreApp = nullptr;
}

void TXAPCoreApp::Init() {
  inherited::Init();
  // Main-thread dispatch is set up before the application engine is made.
  InitMainThreadDispatch();
  appEngine_ = New<TXAppEngine>(this);
}

TDateTime TXAPCoreApp::Now() const { return LocalNow(); }
TDateTime TXAPCoreApp::NowUTC() const { return UtcNow(); }
TDateTime TXAPCoreApp::Today() const {
  TDateTime now = Now();
  // Whole days by truncation: 45000.75 gives 45000, and TimeOfDay gives 0.75.
  return static_cast<double>(static_cast<int64_t>(now));
}
TDateTime TXAPCoreApp::TimeOfDay() const {
  TDateTime now = Now();
  return now - static_cast<double>(static_cast<int64_t>(now));
}

void TXAPCoreApp::GetTicks(uint32_t& Ticks) const {
  // Milliseconds of the monotonic clock, cut to 32 bits.
  Ticks = static_cast<uint32_t>(static_cast<uint64_t>(platform::MonotonicNs()) / 1000000u);
}

void TXAPCoreApp::Elapsed(uint32_t& Ticks) const {
  uint32_t now = 0;
  GetTicks(now);
  // Example: start 4294967000, now 200 gives 496 ms across the wrap.
  Ticks = now - Ticks;  // 32-bit wrap-around arithmetic
}

void TXAPCoreApp::Terminate() {
  // Only the first call publishes.
  if (Terminated) return;
  Terminated = true;
  auto n = NewNotification<TXAppTerminatedAspect>(this);
  appEngine_->Notify(n.Get());
}

int TXAPCoreApp::Run() {
  platform::TMsg msg;
  while (platform::GetMessage(msg)) platform::DispatchMessage(msg);
  TMessage quit;
  quit.Msg = platform::WM_QUIT;
  quit.WParam = msg.WParam;
  // The application engine's window procedure sees WM_QUIT and calls Terminate.
  appEngine_->WindowProc(quit);
  return static_cast<int>(msg.WParam);
}

uint32_t APMActivateApplication() {
  // Registered once, on first use; later calls answer the cached id.
  static const uint32_t msg = platform::RegisterWindowMessage("APMActivateApplication");
  return msg;
}

bool RequestAppsToEnd(const std::string& titles, uint32_t timeoutMs, uint32_t pauseMs) {
  bool found = false;
  size_t start = 0;
  // Using <= handles a trailing segment; empty titles give one empty line, which is skipped.
  while (start <= titles.size()) {
    size_t end = titles.find_first_of("\r\n", start);
    std::string line =
        titles.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) {
      for (HWND wnd : platform::FindWindows("TPUtilWindow", line)) {
        found = true;
        intptr_t result = 0;
        // The reply is not checked; each window found counts, whether it answers or times out.
        platform::SendMessageTimeout(wnd, APMActivateApplication(), 2, 0, platform::SMTO_NORMAL,
                                     timeoutMs, &result);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
    // CRLF counts as one break; a lone CR or LF also ends a line.
    if (titles[end] == '\r' && start < titles.size() && titles[start] == '\n') ++start;
  }
  return found;
}
