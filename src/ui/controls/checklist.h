//===- ui/controls/checklist.h - A list of check boxes with word-wrapped captions -*- C++ -*-===//
//
// TXGroupCheckList (a panel) lists groups and their children; each entry is a caption-less
// check box followed by a word-wrapped label. Layout, in device-independent pixels (Scaled):
//   empty:      NextTop = 4, height = 2 x 4;
//   AddGroup:   box at (8, NextTop), Scaled(17) square; label at (box right + 4, NextTop),
//               width = list width - 8 - label left, height = its wrapped text; a label lower
//               than the box moves down by half the difference (rounded toward zero);
//               NextTop += 8 + label height; height = NextTop + 4;
//   AddChild:   the same with the box at 16, appended to the last group's Children; nothing
//               when there is no group.
// A required entry's box checks itself again whenever it is clicked. Clicking a label acts as a
// click on its box. Items hold the groups (records copied by GetItem); the list owns every box
// and label (Controls) until Clear or its destruction.
// IsChecked(i) answers false outside Items; GetItem(i) raises EArgumentOutOfRange there.
//
// Threads: main thread only.
//===----------------------------------------------------------------------===//
#pragma once

#include <QCheckBox>
#include <string>
#include <vector>

#include "ui/controls/controls.h"
#include "ui/controls/labels.h"

struct TXCheckItem {
  QCheckBox* CheckBox = nullptr;  // not owned
  std::string Text;
  TObject* Data = nullptr;  // the caller's, not owned
  std::vector<TXCheckItem> Children;
};

class TXGroupCheckList : public TXPanel {
  X_CLASS(TXGroupCheckList, TXPanel)
 public:
  explicit TXGroupCheckList(QWidget* parent = nullptr);
  ~TXGroupCheckList() override;

  void AddGroup(const std::string& Caption, bool Checked, bool Required, TObject* Data = nullptr);
  void AddChild(const std::string& Caption, bool Checked, bool Required, TObject* Data = nullptr);
  void Clear();
  bool IsChecked(int Index) const;
  TXCheckItem GetItem(int Index) const;
  int Count() const { return static_cast<int>(items_.size()); }
  int NextTop() const { return nextTop_; }
  // The boxes and labels the list made, in the order made (box, label, box, label, ...).
  const std::vector<QWidget*>& Controls() const { return controls_; }

 private:
  TXCheckItem Add(int BoxLeft, const std::string& Caption, bool Checked, bool Required,
                  TObject* Data);
  std::vector<QWidget*> controls_;
  std::vector<TXCheckItem> items_;
  int nextTop_ = 0;
};
