//===- tasks/progress.h - Nested shares of work on one progress bar -*- C++ -*-===//
//
// A page shows one bar for a run of steps of different weight. The manager holds the overall
// position (0..1000) and reports it; a progress is one share of the scale, which may be split
// again into a child share:
//
//   auto* root = manager->Start("Downloading");        // the whole scale, 0..1000
//   auto* request = root->StartChild(10);              // 0..100 of the bar
//   request->SetPerMille(500);                         // bar at 50
//   auto* packages = root->StartChild("Packages", 40); // finishes the request: 100..500
//
// A progress covers Span units of the bar from Offset and counts Position of Max (1000 unless
// SetMax). Its position maps to Offset + nearest(Span * Position / Max), "nearest" rounding
// halves to even (computed exactly in integers). StartChild(p) takes the next p per cent of
// the parent (only the low 7 bits of p count, so 200 means 72): the child starts at the
// parent's current position, and when it finishes the parent moves to where the share ends.
// Starting a child finishes and frees the previous one; only the newest child (the manager's
// Current) receives reports. The overall position only grows (0 resets it); a report goes out
// only when it changes. Stop frees every share: Current becomes null, so values that arrive
// later (queued from a transfer still running) are dropped by whoever applies them to Current.
//
// Ownership: the page owns the manager (New); the manager owns the root, each progress owns
// its child. Pointers answered by Start and StartChild stay valid until that share is freed
// (the next StartChild of its parent, the parent's Finish or free, Stop, Start, destruction).
// Shares may add up beyond the scale (a child of 100 per cent started halfway): the overall
// position and the reports keep that literal value, and whatever shows it on a bar or a line
// passes it through BarPosition, which stops at 1000.
//
// Threads: main thread only. Values from other threads reach a progress through a guardian;
// the synchronized result of the same task comes after them (tasks/future.h), so the handler
// that finishes a share never sees that share's values arrive afterwards.
// Failure: none; SetMax(0) is ignored and positions beyond Max stop at Max.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/objects.h"

class TQvProgressManager;

// The whole scale of the overall position.
inline constexpr int32_t kProgressScale = 1000;

// What a bar of 0..kProgressScale shows for a reported overall position (clamped to the scale).
constexpr int32_t BarPosition(int32_t Overall) {
  return Overall < 0 ? 0 : Overall > kProgressScale ? kProgressScale : Overall;
}

class TQvProgress : public TObject {
  X_CLASS(TQvProgress, TObject)
 public:
  // Used by the manager and by StartChild; a share begins at Position 0 of Max 1000.
  TQvProgress(TQvProgressManager* manager, TQvProgress* parent, int32_t offset, int32_t span,
              uint32_t parentEnd);

  uint32_t Position() const { return position_; }
  uint32_t Max() const { return max_; }
  int32_t Offset() const { return offset_; }
  int32_t Span() const { return span_; }
  uint32_t ParentEnd() const { return parentEnd_; }
  TQvProgress* Parent() const { return parent_; }
  TQvProgress* Child() const { return child_.get(); }
  TQvProgressManager* Manager() const { return manager_; }

  // Position = min(Value, Max); the manager's overall position follows.
  void SetPosition(uint32_t Value);
  // A new Max (0 ignored); a Position beyond it drops to it without a report.
  void SetMax(uint32_t Value);
  void Step();
  void SetPercent(uint8_t Value);
  void SetPerMille(uint16_t Value);
  // Finishes and frees the current child, then starts a new one of Percent (low 7 bits) per
  // cent of this share and makes it the manager's Current. The child belongs to this progress.
  TQvProgress* StartChild(uint8_t Percent);
  TQvProgress* StartChild(const std::string& Text, uint8_t Percent);
  // Moves to Max, moves the parent to where this share ends (the root: the overall position
  // becomes 1000 without a report), frees the child; the manager's Current becomes the parent.
  void Finish();

 private:
  uint32_t position_ = 0;
  uint32_t max_ = 1000;
  int32_t offset_;
  int32_t span_;
  uint32_t parentEnd_;
  TQvProgress* parent_;  // not owned
  TXOwn<TQvProgress> child_;
  TQvProgressManager* manager_;  // not owned
};

class TQvProgressManager : public TObject {
  X_CLASS(TQvProgressManager, TObject)
  friend class TQvProgress;

 public:
  using TTextEvent = std::function<void(TQvProgressManager* Sender, const std::string& Text)>;
  using TStyleEvent = std::function<void(TQvProgressManager* Sender, bool Marquee)>;
  using TPositionEvent = std::function<void(TQvProgressManager* Sender, int32_t Value)>;

  // Called on the main thread; each is optional.
  TTextEvent OnText;
  TStyleEvent OnStyle;
  TPositionEvent OnPosition;

  const std::string& Text() const { return text_; }
  bool Marquee() const { return marquee_; }
  bool Active() const { return active_; }
  int32_t Reported() const { return reported_; }
  int32_t Overall() const { return overall_; }
  TQvProgress* Root() const { return root_.get(); }
  TQvProgress* Current() const { return current_; }  // null while idle

  // Frees the previous shares and starts a new root (the whole scale) at 0; reports the text
  // (even when unchanged), the style, and position 0 when the last report was another one.
  TQvProgress* Start(const std::string& Text);
  // Frees every share; Current becomes null.
  void Stop();
  // Reports Text when it differs from the current one.
  void SetText(const std::string& Text);
  // A new overall position: ignored when not 0 and not above the current one; reported when it
  // differs from the last report.
  void SetOverall(int32_t Value);

 private:
  std::string text_;
  bool marquee_ = false;
  bool active_ = false;
  int32_t reported_ = 0;
  int32_t overall_ = 0;
  TXOwn<TQvProgress> root_;
  TQvProgress* current_ = nullptr;  // not owned: Root or one of its descendants
};
