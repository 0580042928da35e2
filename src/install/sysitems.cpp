/*
 * Carries out the system-level install items: extended INI entries, registry keys and values,
 * programs, system parameters, profile files, window messages and version searches. It also
 * declares the stored properties of each item class with their defaults. Each Execute first clears
 * the item's error, then answers whether its step succeeded. Registry work goes through
 * WithRegistry, which maps the root with EffectiveRegistryRoot and turns exceptions into false.
 * Items that create registry keys or values note beforehand which keys were missing, and hand back
 * delete records through HandBackUndo. PlanUndo names the registry value or file an item touches
 * for the undo plan and clears FlushBefore.
 */
#include "install/sysitems.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "framework/errors.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "install/macros.h"
#include "install/undoops.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"

// These lists fix the names, order and declared defaults of each class's stored form; a derived
// class lists only the properties it adds.
X_CLASS_IMPL(TXUICustomXIniItem, X_PROP(FileName), X_PROP(ObjectName), X_PROP(ObjectClass),
             X_PROP(ValueName));
X_CLASS_IMPL(TXUIXIniItem, X_PROP(Value), X_PROP(Options).Default(optxNone));
X_CLASS_IMPL(TXUIDelXIniItem);
// Registry items default to HKEY_CURRENT_USER, and through EffectiveRegistryRoot a machine root
// ends up there as well.
X_CLASS_IMPL(TXUICustomRegItem, X_PROP(RootID).Default(platform::HKEY_CURRENT_USER),
             X_PROP(Options).Default(optrNone), X_PROP(KeyName));
X_CLASS_IMPL(TXUIRegKeyItem);
X_CLASS_IMPL(TXUIDelRegKeyItem);
X_CLASS_IMPL(TXUIDelEmptyRegKeyItem);
X_CLASS_IMPL(TXUICustomRegValItem, X_PROP(ValueName));
X_CLASS_IMPL(TXUIRegValItem, X_PROP(Value), X_PROP(ValueType).Default(optrBoolean));
X_CLASS_IMPL(TXUIDelRegValItem);
X_CLASS_IMPL(TXUIExecuteItem, X_PROP(Parameters), X_PROP(WorkingFolder),
             X_PROP(RunMinimized).Default(false));
X_CLASS_IMPL(TXUISysParametersItem, X_PROP(Options).Default(optsNone), X_PROP(Action).Default(0u),
             X_PROP(uiParam).Default(0u));
X_CLASS_IMPL(TXUISysProfilesItem, X_PROP(ProfileType).Default(optProfileString),
             X_PROP(SectionName), X_PROP(KeyName), X_PROP(Value), X_PROP(FileName));
X_CLASS_IMPL(TXUIMessageItem, X_PROP(WndClass), X_PROP(WndTitle), X_PROP(MsgName),
             X_PROP(WndMsg).Default(0u), X_PROP(Timeout).Default(0u), X_PROP(wParam).Default(0),
             X_PROP(lParam).Default(0), X_PROP(Options).Default(optmPost),
             X_PROP(Broadcast).Default(false));
// By default a search looks for an old copy (optfOld) and compares whole versions (optcVersion).
X_CLASS_IMPL(TXUICustomSearchVersionItem, X_PROP(FileName), X_PROP(FromVersion), X_PROP(ToVersion),
             X_PROP(Find).Default(optfOld), X_PROP(Options).Default(optcVersion));
X_CLASS_IMPL(TXUIFolderSearchVersionItem);
X_CLASS_IMPL(TXUIRegSearchVersionItem, X_PROP(RootID).Default(platform::HKEY_CURRENT_USER),
             X_PROP(KeyName), X_PROP(ValueName));

namespace {

// The text read as a 32-bit integer (leading spaces and a sign allowed); nullopt otherwise.
std::optional<int32_t> ReadInt32(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  // Read as 64 bits first, so that a number beyond the 32-bit range, such as "3000000000", answers
  // nullopt instead of wrapping.
  std::optional<int64_t> v = ParseInt64(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// n divided by 10 until it is less than 1.
double AsFraction(int32_t n) {
  // Moves every digit behind the point. 25 gives 2.5 and then 0.25, 10 gives 0.1, and 0 stays 0.
  double f = n;
  while (f >= 1) f /= 10;
  return f;
}

bool KeyNameEmpty(const std::string& keyName) {
  // Blank means empty or only what Trim removes, so a key made of spaces counts as missing and no
  // registry call is made.
  return Trim(keyName).empty();
}

}  // namespace

uint32_t EffectiveRegistryRoot(uint32_t RootID) {
  // HKEY_LOCAL_MACHINE is redirected to HKEY_CURRENT_USER and every other root passes through, so
  // the registry items and searches here use the user's branch for the machine root.
  return RootID == platform::HKEY_LOCAL_MACHINE ? platform::HKEY_CURRENT_USER : RootID;
}

std::string ExtractBetween(std::string_view Open, std::string_view Close, std::string_view Text) {
  // Returns the text between the first Open and the next Close after it. With Open and Close both
  // '"', the text '"/a b/x" -u' gives '/a b/x'; the answer is "" when either marker is missing.
  const size_t open = Text.find(Open);
  if (open == std::string_view::npos) return {};
  const size_t start = open + Open.size();
  const size_t close = Text.find(Close, start);
  if (close == std::string_view::npos) return {};
  return std::string(Text.substr(start, close - start));
}

double RegValueNumber(TXUIRegValues Type, std::string_view Text) {
  // Turns the stored text of a registry value into the number written for its type. Text that is
  // not a valid 32-bit integer reads as 0 for every type.
  switch (Type) {
    case optrBoolean: {
      if (Text.empty()) return 0;
      const char first = Text.front();
      // Only the first letter is looked at, so "True", "t" and "tx" all give 1. Otherwise a
      // non-zero integer gives 1 and anything else gives 0.
      if (first == 'T' || first == 't') return 1;
      if (first == 'F' || first == 'f') return 0;
      return ReadInt32(Text).value_or(0) != 0 ? 1 : 0;
    }
    case optrInteger:
    case optrDate:
      return ReadInt32(Text).value_or(0);
    case optrTime:
      // The integer becomes a fraction below 1, so "75" gives 0.75.
      return AsFraction(ReadInt32(Text).value_or(0));
    case optrFloat:
    case optrDateTime: {
      const size_t dot = Text.find('.');
      // Whole and fractional parts are read separately, so "3.14" gives 3 + 0.14; text without a
      // point is read as a plain integer.
      if (dot == std::string_view::npos) return ReadInt32(Text).value_or(0);
      return ReadInt32(Text.substr(0, dot)).value_or(0) +
             AsFraction(ReadInt32(Text.substr(dot + 1)).value_or(0));
    }
    case optrString:
      // A string has no number; TXUIRegValItem::Execute writes its text directly and never asks
      // here.
      break;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Extended INI entries.

void TXUICustomXIniItem::ExpandMacros() {
  // Only FileName and ValueName are expanded; ObjectName and ObjectClass keep their text.
  FileName = ::ExpandMacros(FileName);
  ValueName = ::ExpandMacros(ValueName);
}

void TXUIXIniItem::ExpandMacros() {
  inherited::ExpandMacros();
  Value = ::ExpandMacros(Value);
}

bool TXUIXIniItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Registry keys and values.

void TXUICustomRegItem::ExpandMacros() {
  KeyName = ::ExpandMacros(KeyName);
}

bool TXUICustomRegItem::WithRegistry(const std::function<bool(TQvRegistry& Registry)>& Work) const {
  // A blank key answers false before any registry object is made. Registry exceptions also become
  // false, so callers test only the answer.
  if (KeyNameEmpty(KeyName)) return false;
  try {
    TQvRegistry reg;
    reg.RootKey = EffectiveRegistryRoot(RootID);
    return Work(reg);
  } catch (const std::exception&) {
    return false;
  }
}

// Returns the prefixes of Key, shallow to deep, that do not exist yet; once one is missing, every
// deeper one is listed without asking the registry. For example, Key "A\B\C" with only A present
// gives "A\B" and "A\B\C", and empty segments from doubled or trailing backslashes are skipped.
// Callers must ask before creating the key.
std::vector<std::string> MissingRegistryKeys(const TXUICustomRegItem& Item,
                                             const std::string& Key) {
  std::vector<std::string> missing;
  try {
    TQvRegistry reg(platform::RegAccess::Read);
    reg.RootKey = EffectiveRegistryRoot(Item.RootID);
    std::string path;
    size_t start = 0;
    while (start <= Key.size()) {
      size_t slash = Key.find('\\', start);
      if (slash == std::string::npos) slash = Key.size();
      if (slash > start) {
        path += (path.empty() ? "" : "\\") + Key.substr(start, slash - start);
        if (!missing.empty() || !reg.KeyExists(path)) missing.push_back(path);
      }
      start = slash + 1;
    }
  } catch (const std::exception&) {
    missing.clear();  // nothing known to be made: nothing recorded
  }
  return missing;
}

namespace {

// The records of the keys above Key that an item made (all of Missing but Key itself).
std::vector<TXOwn<TXUICustomItem>> KeyRecords(const TXUICustomRegItem& creator,
                                              std::vector<std::string> missing, bool keyItself) {
  std::vector<TXOwn<TXUICustomItem>> records;
  // The key itself is the last of the missing ones; a key item files its own record for it.
  if (keyItself && !missing.empty()) missing.pop_back();
  for (const std::string& made : missing) {
    auto record = New<TXUIDelEmptyRegKeyItem>();
    // Each record is prepared from the creator by InitUndoRecord and takes the creator's root as
    // it stands. The callers map that root first, so the record deletes in the same branch that
    // was written.
    InitUndoRecord(*record, creator);
    record->RootID = creator.RootID;
    record->KeyName = made;
    records.push_back(TXOwn<TXUICustomItem>(record.release()));
  }
  return records;
}

}  // namespace

bool TXUIRegKeyItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  if (KeyNameEmpty(KeyName)) return false;
  // The root is mapped before the missing keys are looked up, so that the lookup, the write and
  // the records all use one branch; the item keeps the mapped root.
  RootID = EffectiveRegistryRoot(RootID);
  // Asked before OpenKey creates the path; afterwards every key exists and nothing would be
  // recorded.
  const std::vector<std::string> missing = MissingRegistryKeys(*this, KeyName);
  if (!WithRegistry([&](TQvRegistry& reg) { return reg.OpenKey(KeyName, true); })) return false;
  // The key itself is deleted by the undo only when this item made it: a key that was there
  // before keeps its other values (those this install wrote have records of their own).
  const bool madeKey = !missing.empty();
  if (SaveUndo && madeKey) {
    // The result is one delete-if-empty record per missing parent, shallow to deep, then a full
    // delete of the key itself. For missing "A\B" and "A\B\C" this gives an empty-delete of A\B,
    // then a delete of A\B\C.
    std::vector<TXOwn<TXUICustomItem>> records = KeyRecords(*this, missing, true);
    records.push_back(TXOwn<TXUICustomItem>(MakeDelRegKeyUndo(*this).release()));
    HandBackUndo(std::move(records), Undo);
  }
  return true;
}

bool TXUIDelEmptyRegKeyItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  return WithRegistry([&](TQvRegistry& reg) {
    if (!reg.OpenKeyReadOnly(KeyName)) return true;  // gone already
    std::vector<std::string> keys, values;
    // If either listing fails, the answer is false and the key stays.
    if (!reg.GetKeyNames(&keys) || !reg.GetValueNames(&values)) return false;
    reg.CloseKey();
    if (!keys.empty() || !values.empty()) return false;  // in use: stays
    // A delete that fails with ENOENT counts as done, since the key is gone either way.
    return reg.DeleteKey(KeyName) || reg.LastError() == ENOENT;
  });
}

bool TXUIDelRegKeyItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // A key that is already gone is done, not a failure.
  return WithRegistry(
      [&](TQvRegistry& reg) { return reg.DeleteKey(KeyName) || reg.LastError() == ENOENT; });
}

void TXUICustomRegValItem::ExpandMacros() {
  inherited::ExpandMacros();
  ValueName = ::ExpandMacros(ValueName);
}

void TXUIRegValItem::ExpandMacros() {
  inherited::ExpandMacros();
  Value = ::ExpandMacros(Value);
}

bool TXUIRegValItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  if (KeyNameEmpty(KeyName)) return false;
  RootID = EffectiveRegistryRoot(RootID);
  const std::vector<std::string> missing = MissingRegistryKeys(*this, KeyName);
  bool written = WithRegistry([&](TQvRegistry& reg) {
    if (!reg.OpenKey(KeyName, true)) return false;
    // With optrFailIfExists an existing value is left untouched and the item fails, so no undo
    // record is made.
    if (Options == optrFailIfExists && reg.ValueExists(ValueName)) return false;
    switch (ValueType) {
      case optrString:
        return reg.WriteString(ValueName, Value);
      case optrBoolean:
      case optrInteger:
        // Boolean and integer values go in as 32-bit integers, so "t" writes 1 and "42" writes 42.
        // The date, time and float kinds go in as floating numbers, a date being its whole number.
        return reg.WriteInteger(ValueName, static_cast<int32_t>(RegValueNumber(ValueType, Value)));
      case optrFloat:
      case optrDate:
      case optrTime:
      case optrDateTime:
        return reg.WriteFloat(ValueName, RegValueNumber(ValueType, Value));
    }
    return false;
  });
  if (!written) return false;
  if (SaveUndo) {
    // With keyItself false, every missing key, the value's own key included, gets a
    // delete-if-empty record, so a key made only for this value goes once it is empty again. The
    // value's delete record comes last.
    std::vector<TXOwn<TXUICustomItem>> records = KeyRecords(*this, missing, false);
    records.push_back(TXOwn<TXUICustomItem>(MakeDelRegValUndo(*this).release()));
    HandBackUndo(std::move(records), Undo);
  }
  return true;
}

bool TXUIDelRegValItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // A key or value that is already gone is done, not a failure.
  return WithRegistry([&](TQvRegistry& reg) {
    return !reg.OpenKey(KeyName, false) || reg.DeleteValue(ValueName) ||
           !reg.ValueExists(ValueName);
  });
}

// Builds the record that deletes Creator's whole key under Creator's root; unlike the value
// record, it also copies Options.
TXOwn<TXUIDelRegKeyItem> MakeDelRegKeyUndo(const TXUICustomRegItem& Creator) {
  auto record = New<TXUIDelRegKeyItem>();
  InitUndoRecord(*record, Creator);
  record->RootID = Creator.RootID;
  record->KeyName = Creator.KeyName;
  record->Options = Creator.Options;
  return record;
}

// Builds the record that deletes Creator's value; the key itself is left to the delete-if-empty
// records.
TXOwn<TXUIDelRegValItem> MakeDelRegValUndo(const TXUICustomRegValItem& Creator) {
  auto record = New<TXUIDelRegValItem>();
  InitUndoRecord(*record, Creator);
  record->RootID = Creator.RootID;
  record->KeyName = Creator.KeyName;
  record->ValueName = Creator.ValueName;
  return record;
}

// ---------------------------------------------------------------------------------------------
// Programs.

void TXUIExecuteItem::ExpandMacros() {
  inherited::ExpandMacros();
  Parameters = ::ExpandMacros(Parameters);
  WorkingFolder = ::ExpandMacros(WorkingFolder);
}

bool TXUIExecuteItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // The program is FileName as it is, whatever it holds (quotes included): only Parameters are
  // split into arguments.
  std::vector<std::string> argv{FileName};
  for (std::string& arg : platform::SplitCommandLine(Parameters)) argv.push_back(std::move(arg));
  std::string folder = WorkingFolder;
  if (folder.empty()) {
    // The folder of FileName without its trailing delimiter; the root stays "/".
    const size_t slash = FileName.rfind('/');
    // For example, "/opt/app/run" runs in "/opt/app" and "/run" runs in "/"; a FileName without
    // "/" leaves the folder empty.
    if (slash != std::string::npos) folder = FileName.substr(0, slash == 0 ? 1 : slash);
  }
  int pid = 0;
  // The answer is false only when the start fails. After that the item waits for the program to
  // end and answers true whatever the exit code.
  if (!platform::StartProgramArgs(argv, folder, &pid)) return false;
  platform::TPendingMessages pending;
  int exitCode = 0;
  // Pending messages are pumped on each turn of the wait.
  platform::WaitProgram(pid, &exitCode, [&pending] { pending.Pump(); });
  return true;
}

// ---------------------------------------------------------------------------------------------
// System parameters and profiles.

bool TXUISysParametersItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // Setting the wallpaper always both stores the value and notifies, whatever Options says. Other
  // actions store only with optsUpdateIniFile and notify only with optsSendChange.
  const bool wallpaper = Action == kActionSetDeskWallpaper;
  if (wallpaper || Options == optsUpdateIniFile) {
    try {
      TQvRegistry reg;
      reg.RootKey = platform::HKEY_CURRENT_USER;
      if (reg.OpenKey(kSystemParametersKey, true)) {
        // The value is named by Action in decimal and holds uiParam; a failed open skips the write
        // without changing the answer.
        reg.WriteInteger(std::to_string(Action), static_cast<int32_t>(uiParam));
        reg.CloseKey();
      }
    } catch (const std::exception&) {
      // The answer is true whatever the store does.
    }
  }
  if (wallpaper || Options == optsSendChange) {
    // The notice carries Action as wParam and is posted to every window FindWindows gives for an
    // empty class and title, so nothing waits for a reply.
    for (platform::HWND wnd : platform::FindWindows("", ""))
      platform::PostMessage(wnd, platform::WM_SETTINGCHANGE, Action, 0);
  }
  return true;
}

void TXUISysProfilesItem::ExpandMacros() {
  SectionName = ::ExpandMacros(SectionName);
  KeyName = ::ExpandMacros(KeyName);
  Value = ::ExpandMacros(Value);
  FileName = ::ExpandMacros(FileName);
}

bool TXUISysProfilesItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // An empty key stands for no key (the section goes), an empty value for no value (the key
  // goes).
  const std::optional<std::string> key =
      KeyName.empty() ? std::nullopt : std::optional<std::string>(KeyName);
  const std::optional<std::string> value =
      Value.empty() ? std::nullopt : std::optional<std::string>(Value);
  try {
    switch (ProfileType) {
      case optProfileSection:
        // A section write needs the whole section text in Value, so an empty Value fails rather
        // than clearing the section. The private kinds also need FileName.
        if (SectionName.empty() || Value.empty()) return false;
        return platform::WriteProfileSection(SectionName, Value);
      case optProfileString:
        if (SectionName.empty()) return false;
        return platform::WriteProfileString(SectionName, key, value);
      case optPrivateProfileSection:
        if (SectionName.empty() || Value.empty() || FileName.empty()) return false;
        return platform::WritePrivateProfileSection(SectionName, Value, FileName);
      case optPrivateProfileString:
        if (SectionName.empty() || FileName.empty()) return false;
        return platform::WritePrivateProfileString(SectionName, key, value, FileName);
    }
  } catch (const std::exception&) {
  }
  // Reached on an exception or on a ProfileType none of the cases name.
  return false;
}

// ---------------------------------------------------------------------------------------------
// Messages.

bool TXUIMessageItem::Execute(TXOwn<TXUICustomItem>& Undo) {
  ClearError();
  // A named message is registered by name and wins over WndMsg. A zero result, from a failed
  // registration or a WndMsg of 0, fails the item before any window is touched.
  const uint32_t msg = MsgName.empty() ? WndMsg : platform::RegisterWindowMessage(MsgName);
  if (msg == 0) return false;
  // The parameters travel sign-extended, as the platform widens its 32-bit integers.
  const auto wp = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(wParam));
  const auto lp = static_cast<std::intptr_t>(lParam);
  const std::vector<platform::HWND> windows =
      Broadcast ? platform::FindWindows("", "") : platform::FindWindows(WndClass, WndTitle);
  // A broadcast goes out in one sweep; single windows get a pause after each send.
  const auto pause = [this] {
    if (!Broadcast) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  for (platform::HWND wnd : windows) {
    switch (Options) {
      case optmSend:
        platform::SendMessage(wnd, msg, wp, lp);
        pause();
        break;
      case optmSendTimeout: {
        std::intptr_t result = 0;
        // Send results are not used; after the loop the answer is true, even when no window
        // matched.
        platform::SendMessageTimeout(wnd, msg, wp, lp, platform::SMTO_NORMAL, Timeout, &result);
        pause();
        break;
      }
      case optmPost:
        platform::PostMessage(wnd, msg, wp, lp);
        break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Version searches.

void TXUICustomSearchVersionItem::ExpandMacros() {
  FileName = ::ExpandMacros(FileName);
}

bool TXUICustomSearchVersionItem::VersionMatches(const FileVersion& Found) const {
  const FileVersion lo = FileVersion::FromText(FromVersion);
  const FileVersion hi = FileVersion::FromText(ToVersion);
  if (!Found.InRange(lo, hi)) return false;
  return Options != optcBuild || (lo.Build <= Found.Build && Found.Build <= hi.Build);
}

void TXUIFolderSearchVersionItem::DoClear() {
  inherited::DoClear();
  // Set after the base clear, so a cleared item keeps the search section that Categorize files it
  // under.
  Section = isSearch;
}

void TXUIRegSearchVersionItem::DoClear() {
  inherited::DoClear();
  Section = isSearch;
}

void TXUIRegSearchVersionItem::ExpandMacros() {
  inherited::ExpandMacros();
  KeyName = ::ExpandMacros(KeyName);
  ValueName = ::ExpandMacros(ValueName);
}

// ---------------------------------------------------------------------------------------------
// Undo plans.

void TXUICustomXIniItem::PlanUndo(TXUndoPlan& Plan) const {
  // Nothing of an extended INI entry is planned; only FlushBefore is cleared.
  Plan.FlushBefore = false;
}

void TXUIRegKeyItem::PlanUndo(TXUndoPlan& Plan) const {
  // No value name is passed, so the whole key is planned.
  PlanKeyOrValue(RootID, KeyName, nullptr, Plan);
  Plan.FlushBefore = false;
}

void TXUIRegValItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanKeyOrValue(RootID, KeyName, &ValueName, Plan);
  Plan.FlushBefore = false;
}

// The value's old type and data are written back (a missing value: nothing to put back).
void TXUIDelRegValItem::PlanUndo(TXUndoPlan& Plan) const {
  PlanKeyOrValue(RootID, KeyName, &ValueName, Plan);
  Plan.FlushBefore = false;
}

void TXUISysParametersItem::PlanUndo(TXUndoPlan& Plan) const {
  // Uses the same condition as the store step of Execute and the same decimal value name, so the
  // plan names exactly the value Execute may write.
  if (Options == optsUpdateIniFile || Action == kActionSetDeskWallpaper) {
    const std::string name = std::to_string(Action);
    PlanKeyOrValue(platform::HKEY_CURRENT_USER, kSystemParametersKey, &name, Plan);
  }
  Plan.FlushBefore = false;
}

void TXUISysProfilesItem::PlanUndo(TXUndoPlan& Plan) const {
  const bool isPrivate =
      ProfileType == optPrivateProfileSection || ProfileType == optPrivateProfileString;
  // The private kinds touch FileName and the others touch the file at SystemProfilePath; that
  // file's contents are planned.
  PlanFileContents(isPrivate ? FileName : platform::SystemProfilePath(), Plan);
  Plan.FlushBefore = false;
}

void TXUICustomSearchVersionItem::PlanUndo(TXUndoPlan& Plan) const {
  // A search writes nothing, so only FlushBefore is cleared.
  Plan.FlushBefore = false;
}
