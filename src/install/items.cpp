#include "install/items.h"

#include <vector>

#include "framework/errors.h"
#include "install/macros.h"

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

void TXUICustomItem::DoClear() {
  inherited::DoClear();
  SetLgID(0);
  LogIdx = 0;
  ErrorOptions = eoIgnore;
  Section = isNone;
  Component = 0;
  IsUndo = false;
  SaveUndo = false;
  Condition = TXUIConditions{cdAlways};
  UpgFromVer.clear();
  UpgToVer.clear();
}

bool TXUICustomItem::AssignFrom(TObject* Source) {
  bool answer = inherited::AssignFrom(Source);
  auto* s = dynamic_cast<TXUICustomItem*>(Source);
  if (!s) return answer;
  if (s == this) return true;
  // From this class down to the item's own: each class copies the properties it declares
  // itself, when the source is of that class too.
  std::vector<const TXClass*> chain;
  for (const TXClass* c = &ClassType(); c; c = c->Parent()) {
    chain.push_back(c);
    if (c == &StaticClass()) break;
  }
  for (auto c = chain.rbegin(); c != chain.rend(); ++c)
    if (s->InheritsFrom(**c)) AssignOwnProperties(**c, this, s);
  return true;
}

bool TXUICustomItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return true;
}

// ---------------------------------------------------------------------------------------------

void TXUITextItem::DoClear() {
  inherited::DoClear();
  Section = isText;
  Text.clear();
  TextName.clear();
}

void TXUIComponentItem::DoClear() {
  inherited::DoClear();
  Section = isComponent;
  Title.clear();
  Description.clear();
  Required = false;
  AppIdx = 0;
  Idx = 0;
}

// ---------------------------------------------------------------------------------------------

void TXUICustomFileItem::DoClear() {
  inherited::DoClear();
  Section = isFile;
  FileName.clear();
}

void TXUICustomFileItem::ExpandMacros() {
  FileName = ::ExpandMacros(FileName);
}

void TXUITextFileItem::DoClear() {
  inherited::DoClear();
  TextName.clear();
  Options = optfNone;
  Contents.clear();
}

bool TXUITextFileItem::AssignFrom(TObject* Source) {
  bool answer = inherited::AssignFrom(Source);
  if (auto* s = dynamic_cast<TXUITextFileItem*>(Source); s && s != this) Contents = s->Contents;
  return answer;
}
