//===- install/items.h - Install items: the base item and the data-carrying kinds -*- C++ -*-===//
//
// Every install item is a TXUICustomItem. The run carries items out one after another through
// four virtual operations:
//   SetStorePayload(flag)  the install filer says whether a payload travels among the item's
//                          properties; the base does nothing.
//   ExpandMacros()         replaces the item's path fields in place by their macro expansion;
//                          the base has none.
//   Execute(undo)          carries the item out; answers success and may hand back an undo
//                          record (an item that removes again what was created), which then
//                          belongs to the caller. The base clears the calling thread's error
//                          record and answers true.
//   GetDisplayText()       the text for progress and error messages; the base answers "".
//
// For the run's journal (install/undoops.h) an item also answers, before it runs, what undoes
// the changes it may make (PlanUndo). The base plans nothing and asks for the journal to reach
// the disk first (changes that cannot be undone cheaply): a kind that makes changes overrides it,
// and a kind that changes nothing says so. A kind that makes several things hands back more
// than one undo record: Execute hands back the first, TakeMoreUndo the others.
//
// Kinds here: TXUITextItem (a named, localized text), TXUIComponentItem (a selectable component
// of an application), TXUICustomFileItem (a target file name) and TXUITextFileItem (a file
// written from a text item; TXInstall::Categorize fills its contents). The other file kinds and
// the folder, group and shortcut kinds are in install/fileitems.h.
//
// Published properties are the stored format (install filer, XML object documents): names,
// order and declared defaults must not change. The inherited Name is not stored by items.
// Construction is two-phase (Init, then Clear). Clear resets the published properties class by
// class through the metaclasses (the declared default, else zero or empty); a kind sets only its
// own Section and its fields outside the properties.
// AssignFrom copies the published properties class by class, from TXUICustomItem down to the
// item's own class, each class's own only when the source is of that class too; a kind with
// fields outside its properties copies those itself. The answer is the parent's.
//
// Threads: plain data, one thread at a time (the main thread before the run, the run's task
// during it). Failure: Execute answers false and records failures on the error channel.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "framework/persistent.h"
#include "install/session.h"

struct TXUndoPlan;

// What a file kind does when its target exists (one byte, stored by ordinal).
enum TXUIFileOptions : uint8_t {
  optfNone,
  optfFailIfExists,
  optfConfirmOverwrite,
  optfIfNewer,
  optfConfirmIfOlder,
  optfRename
};
X_ENUM(TXUIFileOptions, "optfNone", "optfFailIfExists", "optfConfirmOverwrite", "optfIfNewer",
       "optfConfirmIfOlder", "optfRename");

class TXUICustomItem : public TXLocalizedPersistent {
  X_CLASS(TXUICustomItem, TXLocalizedPersistent)
 public:
  // LgID (inherited): the item's language, 0 = every language.
  uint8_t LogIdx = 0;  // undo log that receives the undo record
  TXUIErrorOptions ErrorOptions = eoIgnore;
  TXUISection Section = isNone;  // the kinds set their own in DoClear
  uint8_t Component = 0;         // index in SelectedComponents that must be selected
  bool IsUndo = false;           // an undo action: copied into the log, not run
  bool SaveUndo = false;         // on success the undo record goes into the log
  TXUIConditions Condition{cdAlways};
  std::string UpgFromVer;
  std::string UpgToVer;

  void DoClear() override;
  bool AssignFrom(TObject* Source) override;

  virtual void SetStorePayload(bool Value) {}
  virtual void ExpandMacros() {}
  // Undo is empty on entry; a kind that builds an undo record puts it there.
  virtual bool Execute(TXOwn<TXUICustomItem>& Undo);
  virtual std::string GetDisplayText() const { return {}; }
  // Adds to Plan what undoes the changes Execute may make (macros expanded, not yet run); the
  // base adds nothing and leaves Plan.FlushBefore set.
  virtual void PlanUndo(TXUndoPlan& Plan) const;
  // The undo records of the last Execute beyond the one it handed back, in the order made; they
  // belong to the caller. The base hands over what the kind put into moreUndo_.
  virtual std::vector<TXOwn<TXUICustomItem>> TakeMoreUndo() { return std::move(moreUndo_); }

 protected:
  // Hands Records (in the order they are to be filed) back as the undo of an Execute: the first
  // into Undo, the others into moreUndo_. Nothing happens for an empty list.
  void HandBackUndo(std::vector<TXOwn<TXUICustomItem>> Records, TXOwn<TXUICustomItem>& Undo);
  std::vector<TXOwn<TXUICustomItem>> moreUndo_;

  // The item's class and its ancestors down from TXUICustomItem, base first.
  std::vector<const TXClass*> ClassChain() const;
};

// The fields every undo record shares: taken from the item that created what the record undoes
// (Section, Component, LgID), the rest fixed (eoIgnore, [cdAlways], IsUndo, not SaveUndo, log 0).
void InitUndoRecord(TXUICustomItem& Record, const TXUICustomItem& Creator);

// A named text in one language (or, LgID 0, every language); TXInstall::FindText reads it.
class TXUITextItem : public TXUICustomItem {
  X_CLASS(TXUITextItem, TXUICustomItem)
 public:
  std::string Text;
  std::string TextName;

  void DoClear() override;
  void PlanUndo(TXUndoPlan& Plan) const override;  // changes nothing
};

// A component that the Components page offers under the application with the same AppIdx;
// selecting it adds Idx to SelectedComponents.
class TXUIComponentItem : public TXUICustomItem {
  X_CLASS(TXUIComponentItem, TXUICustomItem)
 public:
  std::string Title;
  std::string Description;
  bool Required = false;
  uint8_t AppIdx = 0;
  uint8_t Idx = 0;

  void DoClear() override;
  void PlanUndo(TXUndoPlan& Plan) const override;  // changes nothing
};

// Base of the kinds that write, copy, rename or delete one file (section isFile).
class TXUICustomFileItem : public TXUICustomItem {
  X_CLASS(TXUICustomFileItem, TXUICustomItem)
 public:
  std::string FileName;  // may hold macros

  void DoClear() override;
  void ExpandMacros() override;
  std::string GetDisplayText() const override { return FileName; }
};

// A file written from the text of a TXUITextItem named TextName in the item's language.
// Contents is not stored: Categorize fills it from the script's text items.
// Execute (defined with the file kinds, install/fileitems.cpp) asks MayOverwrite by Options (no
// version, no date, so optfIfNewer always overwrites), then writes Contents as they are (UTF-8,
// no byte-order mark) safely to FileName; a failed write records error 30. With SaveUndo the
// undo record deletes the file written (after a rename by the user, the new name).
class TXUITextFileItem : public TXUICustomFileItem {
  X_CLASS(TXUITextFileItem, TXUICustomFileItem)
 public:
  std::string TextName;
  TXUIFileOptions Options = optfNone;
  std::string Contents;

  void DoClear() override;
  // Also copies Contents (not a property).
  bool AssignFrom(TObject* Source) override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};
