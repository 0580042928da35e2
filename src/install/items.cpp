#include "install/items.h"

#include <vector>

#include "framework/errors.h"
#include "install/macros.h"
#include "install/undoops.h"

// Name (inherited) is not part of an item's stored form; LgID is, with its default 0. Both
// redeclarations keep the inherited position (first Name, then LgID). Section declares no
// default (each kind has its own), so it is always written.
X_CLASS_IMPL(TXUICustomItem, X_PROP(Name).Stored(false),
             X_PROP_RW(LgID, GetLgID, SetLgID).Default(0u), X_PROP(LogIdx).Default(0),
             X_PROP(ErrorOptions).Default(eoIgnore), X_PROP(Section), X_PROP(Component).Default(0),
             X_PROP(IsUndo).Default(false), X_PROP(SaveUndo).Default(false),
             X_PROP(Condition).Default(TXUIConditions{cdAlways}), X_PROP(UpgFromVer),
             X_PROP(UpgToVer));
X_CLASS_IMPL(TXUITextItem, X_PROP(Text), X_PROP(TextName));
X_CLASS_IMPL(TXUIComponentItem, X_PROP(Title), X_PROP(Description), X_PROP(Required).Default(false),
             X_PROP(AppIdx).Default(0), X_PROP(Idx).Default(0));
X_CLASS_IMPL(TXUICustomFileItem, X_PROP(FileName));
X_CLASS_IMPL(TXUITextFileItem, X_PROP(TextName), X_PROP(Options).Default(optfNone));

// ---------------------------------------------------------------------------------------------

std::vector<const TXClass*> TXUICustomItem::ClassChain() const {
  std::vector<const TXClass*> chain;
  for (const TXClass* c = &ClassType(); c; c = c->Parent()) {
    chain.insert(chain.begin(), c);
    if (c == &StaticClass()) break;
  }
  return chain;
}

void TXUICustomItem::DoClear() {
  inherited::DoClear();
  // From this class down to the item's own: every published property back to its declared
  // default, or else zero or empty. The kinds then set their own Section.
  for (const TXClass* c : ClassChain()) ResetOwnProperties(*c, this);
}

bool TXUICustomItem::AssignFrom(TObject* Source) {
  bool answer = inherited::AssignFrom(Source);
  auto* s = dynamic_cast<TXUICustomItem*>(Source);
  if (!s) return answer;
  if (s == this) return true;
  // From this class down to the item's own: each class copies the properties it declares
  // itself, when the source is of that class too.
  for (const TXClass* c : ClassChain())
    if (s->InheritsFrom(*c)) AssignOwnProperties(*c, this, s);
  return true;
}

bool TXUICustomItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return true;
}

void TXUICustomItem::HandBackUndo(std::vector<TXOwn<TXUICustomItem>> Records,
                                  TXOwn<TXUICustomItem>& Undo) {
  moreUndo_.clear();
  if (Records.empty()) return;
  Undo = std::move(Records.front());
  for (size_t i = 1; i < Records.size(); ++i) moreUndo_.push_back(std::move(Records[i]));
}

void InitUndoRecord(TXUICustomItem& Record, const TXUICustomItem& Creator) {
  Record.ErrorOptions = eoIgnore;
  Record.Section = Creator.Section;
  Record.Component = Creator.Component;
  Record.SetLgID(Creator.GetLgID());
  Record.Condition = TXUIConditions{cdAlways};
  Record.IsUndo = true;
  Record.SaveUndo = false;
  Record.LogIdx = 0;
}

// ---------------------------------------------------------------------------------------------

void TXUITextItem::DoClear() {
  inherited::DoClear();
  Section = isText;
}

void TXUIComponentItem::DoClear() {
  inherited::DoClear();
  Section = isComponent;
}

// ---------------------------------------------------------------------------------------------

void TXUICustomFileItem::DoClear() {
  inherited::DoClear();
  Section = isFile;
}

void TXUICustomFileItem::ExpandMacros() {
  FileName = ::ExpandMacros(FileName);
}

void TXUITextFileItem::DoClear() {
  inherited::DoClear();
  Contents.clear();
}

bool TXUITextFileItem::AssignFrom(TObject* Source) {
  bool answer = inherited::AssignFrom(Source);
  if (auto* s = dynamic_cast<TXUITextFileItem*>(Source); s && s != this) Contents = s->Contents;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Undo plans of the kinds here.

void TXUICustomItem::PlanUndo(TXUndoPlan& Plan) const {
  // Nothing known about the changes: the journal reaches the disk first (Plan.FlushBefore).
}

void TXUITextItem::PlanUndo(TXUndoPlan& Plan) const {
  Plan.FlushBefore = false;
}

void TXUIComponentItem::PlanUndo(TXUndoPlan& Plan) const {
  Plan.FlushBefore = false;
}
