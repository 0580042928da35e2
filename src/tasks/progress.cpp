/*
 * Maps nested steps onto one overall scale of 0 to 1000 kept by a manager. Each TQvProgress covers
 * a slice of its parent's scale (offset, span) and converts its position out of max_ into that
 * slice. StartChild gives the next Percent of the current step to a child, and Finish moves the
 * parent to the end set aside for that child. The manager reports text, style and position through
 * its callbacks.
 */
#include "tasks/progress.h"

#include <algorithm>
#include <limits>

#include "framework/rounding.h"

X_CLASS_IMPL(TQvProgress);
X_CLASS_IMPL(TQvProgressManager);

namespace {

uint32_t ClampU32(int64_t v) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TQvProgress::TQvProgress(TQvProgressManager* manager, TQvProgress* parent, int32_t offset,
                         int32_t span, uint32_t parentEnd)
    : offset_(offset), span_(span), parentEnd_(parentEnd), parent_(parent), manager_(manager) {}

// With offset 0, span 1000 and max_ 100, position 37 reports 370.
void TQvProgress::SetPosition(uint32_t Value) {
  position_ = std::min(Value, max_);
  if (manager_)
    manager_->SetOverall(static_cast<int32_t>(
        offset_ + RoundHalfEven(static_cast<int64_t>(span_) * position_, max_)));
}

// A max of 0 is ignored, since positions are divided by it.
void TQvProgress::SetMax(uint32_t Value) {
  if (Value == 0 || Value == max_) return;
  max_ = Value;
  if (position_ > max_) position_ = max_;
}

void TQvProgress::Step() {
  SetPosition(position_ + 1);
}

void TQvProgress::SetPercent(uint8_t Value) {
  SetPosition(ClampU32(RoundHalfEven(static_cast<int64_t>(Value) * max_, 100)));
}

void TQvProgress::SetPerMille(uint16_t Value) {
  SetPosition(ClampU32(RoundHalfEven(static_cast<int64_t>(Value) * max_, 1000)));
}

// Finishing the earlier child first applies its end to position_. With offset 0, span 1000, max_
// 100, position 20 and Percent 30, the child gets offset 200, span 300 and parentEnd 50.
TQvProgress* TQvProgress::StartChild(uint8_t Percent) {
  const int64_t p = Percent & 0x7F;
  if (child_) {
    child_->Finish();
    child_.reset();
  }
  const auto offset =
      static_cast<int32_t>(offset_ + RoundHalfEven(static_cast<int64_t>(span_) * position_, max_));
  const uint32_t parentEnd =
      ClampU32(position_ + RoundHalfEven(static_cast<int64_t>(max_) * p, 100));
  const auto span = static_cast<int32_t>(RoundHalfEven(p * span_, 100));
  child_ = New<TQvProgress>(manager_, this, offset, span, parentEnd);
  if (manager_) manager_->current_ = child_.get();
  return child_.get();
}

TQvProgress* TQvProgress::StartChild(const std::string& Text, uint8_t Percent) {
  TQvProgress* child = StartChild(Percent);
  if (manager_) manager_->SetText(Text);
  return child;
}

void TQvProgress::Finish() {
  SetPosition(max_);
  if (parent_)
    parent_->SetPosition(parentEnd_);
  else if (manager_)
    manager_->overall_ = 1000;
  child_.reset();
  if (manager_) manager_->current_ = parent_;
}

// ---------------------------------------------------------------------------------------------

TQvProgress* TQvProgressManager::Start(const std::string& Text) {
  // Reports the text even when it is unchanged, so a listener sees the new run's caption.
  current_ = nullptr;
  root_.reset();
  active_ = true;
  overall_ = 0;
  root_ = New<TQvProgress>(this, nullptr, 0, 1000, 0);
  current_ = root_.get();
  if (Text != text_)
    SetText(Text);
  else if (OnText)
    OnText(this, text_);
  if (OnStyle) OnStyle(this, marquee_);
  if (overall_ != reported_) {
    reported_ = overall_;
    if (OnPosition) OnPosition(this, overall_);
  }
  return root_.get();
}

void TQvProgressManager::Stop() {
  active_ = false;
  current_ = nullptr;
  root_.reset();
}

void TQvProgressManager::SetText(const std::string& Text) {
  if (Text == text_) return;
  text_ = Text;
  if (OnText) OnText(this, text_);
}

// A value of 0 is always taken, as Start's reset; any other value is taken only when it is higher,
// so the bar never moves back. Callbacks hear only changes.
void TQvProgressManager::SetOverall(int32_t Value) {
  if (Value != 0 && Value <= overall_) return;
  overall_ = Value;
  if (overall_ != reported_) {
    reported_ = overall_;
    if (OnPosition) OnPosition(this, overall_);
  }
}
