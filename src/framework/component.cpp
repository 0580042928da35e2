/*
 * Keeps an ownership tree of components, runs a timer that fires OnTimer through a hidden window,
 * and holds the application object, made on first use. A component joins its owner's list in its
 * constructor, leaves it when freed, and frees what it owns last first. InsertComponent and
 * RemoveComponent keep owner_ and the owner's list in step. TTimer gets its window in
 * AfterConstruction, and each setter goes through Update, which stops and restarts the platform
 * timer.
 */
#include "framework/component.h"

#include <algorithm>

X_CLASS_IMPL(TComponent);
X_CLASS_IMPL(TTimer);
X_CLASS_IMPL(TApplication);

TComponent::TComponent(TComponent* owner) {
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Free owned components, last first; each leaves the list as it goes.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    components_.pop_back();
    // Clearing owner_ first means the child's destructor does not call RemoveComponent on this
    // owner, whose list it has already left.
    c->owner_ = nullptr;
    FreeObject(c);
  }
  // A component freed before its owner takes itself out of the owner's list, so the owner never
  // frees it a second time.
  if (owner_) owner_->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
  // The flag is set before the base runs, so code that reacts to the destruction can see that the
  // component is going.
  ComponentState |= csDestroying;
  inherited::BeforeDestruction();
}

TComponent* TComponent::Components(int index) const {
  if (index < 0 || index >= ComponentCount()) throw EArgumentOutOfRange();
  return components_[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  // Answers the first match in insertion order; an empty name matches nothing, even components
  // with an empty Name.
  for (TComponent* c : components_)
    if (!name.empty() && c->Name == name) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
  // Null or already owned here does nothing; a component owned elsewhere is moved, so it is in
  // only one list at a time.
  if (!component || component->owner_ == this) return;
  if (component->owner_) component->owner_->RemoveComponent(component);
  component->owner_ = this;
  components_.push_back(component);
}

void TComponent::RemoveComponent(TComponent* component) {
  auto it = std::find(components_.begin(), components_.end(), component);
  // A component not in this list is left untouched, including its owner_.
  if (it == components_.end()) return;
  components_.erase(it);
  component->owner_ = nullptr;
}

// ---------------------------------------------------------------------------------------------

TTimer::~TTimer() {
  if (window_) {
    if (running_) platform::KillTimer(window_, 1);
    platform::DeallocateHWnd(window_);
  }
}

void TTimer::AfterConstruction() {
  inherited::AfterConstruction();
  // The window is made here, not in the constructor; until then Update returns at once, so setters
  // called earlier only store their values.
  window_ = platform::AllocateHWnd(
      [this](platform::TMessage& m) {
        if (m.Msg == platform::WM_TIMER)
          Timer();
        else
          m.Result = platform::DefWindowProc(window_, m);
      },
      "TPUtilWindow");
  Update();
}

void TTimer::SetInterval(uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Update();
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  Update();
}

void TTimer::Update() {
  if (!window_) return;
  if (running_) {
    platform::KillTimer(window_, 1);
    running_ = false;
  }
  // The timer starts only when enabled, the interval is nonzero and OnTimer is set; running_ keeps
  // SetTimer's answer, so a failed start is tried again on the next Update.
  if (enabled_ && interval_ > 0 && OnTimer) running_ = platform::SetTimer(window_, 1, interval_);
}

void TTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

// ---------------------------------------------------------------------------------------------

void TApplication::Minimize() {
  minimized_ = true;
  if (OnMinimizeRequest) OnMinimizeRequest();
  if (OnMinimize) OnMinimize(this);
}

void TApplication::Restore() {
  minimized_ = false;
  if (OnRestoreRequest) OnRestoreRequest();
  if (OnRestore) OnRestore(this);
}

void TApplication::BringToFront() {
  if (OnBringToFrontRequest) OnBringToFrontRequest();
}

void TApplication::HookMainWindow(const void* owner, TMessageHook hook) {
  hooks_.emplace_back(owner, std::move(hook));
}

void TApplication::UnhookMainWindow(const void* owner) {
  std::erase_if(hooks_, [&](const auto& h) { return h.first == owner; });
}

bool TApplication::RunHooks(platform::TMessage& Message) {
  auto hooks = hooks_;  // a hook may unhook
  for (auto& h : hooks)
    if (h.second && h.second(Message)) return true;
  return false;
}

void TApplication::HandleException(TObject* Sender, const std::exception& E) {
  if (OnException) OnException(Sender, E);
}

namespace {
TApplication* gApplication = nullptr;
}

TApplication* Application() {
  if (!gApplication) {
    // Made on the first call; after FreeApplication the next call makes a new one.
    gApplication = CreateInstance<TApplication>();
  }
  return gApplication;
}

void FreeApplication() {
  TApplication* app = gApplication;
  // Cleared before the free, so the object being destroyed can no longer be reached through
  // gApplication.
  gApplication = nullptr;
  FreeObject(app);
}
