/*
 * Lays check-box entries out top to bottom inside a panel. Add places one box and one wrapped
 * label at nextTop_, then advances nextTop_ and grows the panel. AddGroup and AddChild choose the
 * indent and where the record is kept. Clear resets the layout and deletes every widget made.
 */
#include "ui/controls/checklist.h"

#include "framework/lists.h"
#include "ui/controls/scaling.h"

X_CLASS_IMPL(TXGroupCheckList);

TXGroupCheckList::TXGroupCheckList(QWidget* parent) : TXPanel(parent) {
  BevelOuter = bvNone;
  ShowCaption = false;
  nextTop_ = Scaled(4);
  // The empty height is the top margin plus the bottom margin.
  resize(width(), 2 * Scaled(4));
}

TXGroupCheckList::~TXGroupCheckList() = default;

TXCheckItem TXGroupCheckList::Add(int BoxLeft, const std::string& Caption, bool Checked,
                                  bool Required, TObject* Data) {
  auto* box = new QCheckBox(this);
  int side = Scaled(17);
  box->setGeometry(BoxLeft, nextTop_, side, side);
  box->setChecked(Checked);
  box->setAccessibleName(QString::fromStdString(Caption));
  box->show();

  auto* label = new TXLabel(this);
  int left = box->x() + box->width() + Scaled(4);
  // The width is kept at least 1, so a very narrow panel still gives the label a valid width to
  // wrap in.
  label->setGeometry(left, nextTop_, std::max(1, width() - Scaled(8) - left), label->height());
  label->SetAutoSize(false);
  label->SetWordWrap(true);
  label->SetEllipsis(xepNone);
  label->SetVerticalAutoSize(true);
  label->SetCaption(Caption);
  label->AdjustBounds();
  // Example: with a 17-pixel box and a 13-pixel label, the label moves down by 2.
  if (label->height() < box->height()) label->move(left, nextTop_ + (box->height() - label->height()) / 2);
  label->show();
  label->OnClick = [box](TXCustomLabel*) {
    if (box->isEnabled()) box->click();
  };

  nextTop_ += Scaled(8) + label->height();
  resize(width(), nextTop_ + Scaled(4));

  // A click first toggles the box off, and this handler then checks it again.
  if (Required)
    QObject::connect(box, &QCheckBox::clicked, box, [box] { box->setChecked(true); });
  controls_.push_back(box);
  controls_.push_back(label);
  return TXCheckItem{box, Caption, Data, {}};
}

void TXGroupCheckList::AddGroup(const std::string& Caption, bool Checked, bool Required,
                                TObject* Data) {
  items_.push_back(Add(Scaled(8), Caption, Checked, Required, Data));
}

void TXGroupCheckList::AddChild(const std::string& Caption, bool Checked, bool Required,
                                TObject* Data) {
  // A child with no group makes no widgets at all, because this returns before Add.
  if (items_.empty()) return;
  items_.back().Children.push_back(Add(Scaled(16), Caption, Checked, Required, Data));
}

void TXGroupCheckList::Clear() {
  nextTop_ = Scaled(4);
  items_.clear();
  // The records in items_ point at these boxes, which is why items_ is emptied first.
  for (QWidget* w : controls_) delete w;
  controls_.clear();
  resize(width(), 2 * Scaled(4));
}

bool TXGroupCheckList::IsChecked(int Index) const {
  if (Index < 0 || Index >= Count()) return false;
  return items_[Index].CheckBox->isChecked();
}

TXCheckItem TXGroupCheckList::GetItem(int Index) const {
  if (Index < 0 || Index >= Count()) throw EArgumentOutOfRange();
  return items_[Index];
}
