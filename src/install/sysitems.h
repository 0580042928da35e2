//===- install/sysitems.h - Registry, INI, program, system, message and search items -*- C++
//-*-===//
//
// The install item kinds that reach beyond the file system, on the contract of install/items.h
// (ExpandMacros, Execute with its undo record, GetDisplayText; ClearError at the start of every
// Execute):
//   TXUIXIniItem / TXUIDelXIniItem          extended INI entries: the first answers false and
//                                           writes nothing, the second does nothing (true).
//   TXUIRegKeyItem / TXUIDelRegKeyItem      a registry key created / deleted with everything
//                                           below it.
//   TXUIRegValItem / TXUIDelRegValItem      a typed registry value written / deleted.
//   TXUIExecuteItem                         a program started and waited for.
//   TXUISysParametersItem                   a system parameter (recorded in the registry store
//                                           and announced with WM_SETTINGCHANGE).
//   TXUISysProfilesItem                     a section or key of the system profile or of an
//                                           INI file.
//   TXUIMessageItem                         a window message sent or posted to the windows of
//                                           the user's session.
//   TXUIFolderSearchVersionItem,
//   TXUIRegSearchVersionItem                data for the version searches of TXInstall
//                                           (install/search.cpp); their Execute does nothing.
//
// Registry roots are the 32-bit predefined-key values (HKEY_CURRENT_USER 0x80000001, ...). No
// item and no search works under HKEY_LOCAL_MACHINE: they use HKEY_CURRENT_USER instead, and the
// key and value items write that replacement back into their RootID before they build their
// undo record.
//
// Published properties are the stored format (install filer, object documents): names, order
// and declared defaults must not change; enumerations are stored by ordinal.
//
// Threads: plain data, one thread at a time (the run's task). Execute of the message and
// program items processes the calling thread's pending messages while it waits. Failure: these
// kinds record no error code; they answer false, and failures inside registry and profile calls
// are caught and turned into false. Undo records belong to the caller.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/classes.h"
#include "install/items.h"
#include "install/session.h"
#include "platform/registry.h"

class TQvRegistry;

// Extended-INI options (one byte).
enum TXUIXIniOptions : uint8_t { optxNone, optxFailIfExists };
X_ENUM(TXUIXIniOptions, "optxNone", "optxFailIfExists");

// Registry item options (one byte).
enum TXUIRegOptions : uint8_t { optrNone, optrFailIfExists };
X_ENUM(TXUIRegOptions, "optrNone", "optrFailIfExists");

// How a registry value item converts and stores its text (one byte):
//   optrBoolean  32-bit 0 or 1        optrString  string            optrFloat  8-byte double
//   optrInteger  32-bit number        optrDate, optrTime, optrDateTime  8-byte double (days
//   since 30 December 1899, the time as the fraction).
enum TXUIRegValues : uint8_t {
  optrBoolean,
  optrString,
  optrFloat,
  optrInteger,
  optrDate,
  optrTime,
  optrDateTime
};
X_ENUM(TXUIRegValues, "optrBoolean", "optrString", "optrFloat", "optrInteger", "optrDate",
       "optrTime", "optrDateTime");

enum TXUISysParametersOptions : uint8_t { optsNone, optsUpdateIniFile, optsSendChange };
X_ENUM(TXUISysParametersOptions, "optsNone", "optsUpdateIniFile", "optsSendChange");

enum TXUISysProfileType : uint8_t {
  optProfileSection,
  optProfileString,
  optPrivateProfileSection,
  optPrivateProfileString
};
X_ENUM(TXUISysProfileType, "optProfileSection", "optProfileString", "optPrivateProfileSection",
       "optPrivateProfileString");

enum TXUIMessageOptions : uint8_t { optmSend, optmSendTimeout, optmPost };
X_ENUM(TXUIMessageOptions, "optmSend", "optmSendTimeout", "optmPost");

// What a version search looks for: an old installation or the one being reinstalled.
enum TXUISearchOptions : uint8_t { optfOld, optfReinstall };
X_ENUM(TXUISearchOptions, "optfOld", "optfReinstall");

// How a found file's version is tested against the range: the whole version, or the whole
// version and the build number on its own.
enum TXUISearchCheckOptions : uint8_t { optcVersion, optcBuild };
X_ENUM(TXUISearchCheckOptions, "optcVersion", "optcBuild");

// The root an item or a search really opens: HKEY_CURRENT_USER for HKEY_LOCAL_MACHINE, every
// other root itself.
uint32_t EffectiveRegistryRoot(uint32_t RootID);

// The text between the first occurrence of Open and the first occurrence of Close after it;
// "" when either is missing.
std::string ExtractBetween(std::string_view Open, std::string_view Close, std::string_view Text);

// ---------------------------------------------------------------------------------------------
// Extended INI entries.

class TXUICustomXIniItem : public TXUICustomItem {
  X_CLASS(TXUICustomXIniItem, TXUICustomItem)
 public:
  std::string FileName;  // macros
  std::string ObjectName;
  std::string ObjectClass;
  std::string ValueName;  // macros

  void ExpandMacros() override;
  std::string GetDisplayText() const override { return FileName; }
  void PlanUndo(TXUndoPlan& Plan) const override;  // changes nothing
};

// Writes nothing and answers false, so it never builds an undo record.
class TXUIXIniItem : public TXUICustomXIniItem {
  X_CLASS(TXUIXIniItem, TXUICustomXIniItem)
 public:
  std::string Value;  // macros
  TXUIXIniOptions Options = optxNone;

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
};

// Does nothing and answers true (the base Execute).
class TXUIDelXIniItem : public TXUICustomXIniItem {
  X_CLASS(TXUIDelXIniItem, TXUICustomXIniItem)
};

// ---------------------------------------------------------------------------------------------
// Registry keys and values.

class TXUICustomRegItem : public TXUICustomItem {
  X_CLASS(TXUICustomRegItem, TXUICustomItem)
 public:
  uint32_t RootID = platform::HKEY_CURRENT_USER;  // a predefined key's number
  TXUIRegOptions Options = optrNone;
  std::string KeyName;  // macros

  void ExpandMacros() override;
  std::string GetDisplayText() const override { return KeyName; }

 protected:
  // Work on the registry at the item's root (HKEY_LOCAL_MACHINE redirected); false for a key name
  // of spaces only, without touching the registry, and for any failure inside.
  bool WithRegistry(const std::function<bool(TQvRegistry& Registry)>& Work) const;
};

// Creates KeyName (untrimmed) under RootID, or opens it when it exists; a name of spaces only
// answers false. Options has no effect. Undo record, only when the item made the key: a
// TXUIDelRegKeyItem, after one TXUIDelEmptyRegKeyItem for each key above it that the item made
// (outermost first). A key that existed before gets no record: its undo leaves it with the values
// others put there (the values this install wrote go by their own records).
class TXUIRegKeyItem : public TXUICustomRegItem {
  X_CLASS(TXUIRegKeyItem, TXUICustomRegItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// Deletes KeyName with all its subkeys and values; a name of spaces only answers false, a key
// that does not exist (any more) answers true.
class TXUIDelRegKeyItem : public TXUICustomRegItem {
  X_CLASS(TXUIDelRegKeyItem, TXUICustomRegItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
};

// Deletes KeyName when it holds neither values nor subkeys (a key that does not exist answers
// true): the record of a key that an item made above what it wrote. One that still holds
// something answers false, for a later pass; the uninstaller drops what is still in use at the
// end without calling it a failure (DropTidyRecords, install/uninstall.h).
class TXUIDelEmptyRegKeyItem : public TXUICustomRegItem {
  X_CLASS(TXUIDelEmptyRegKeyItem, TXUICustomRegItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
};

class TXUICustomRegValItem : public TXUICustomRegItem {
  X_CLASS(TXUICustomRegValItem, TXUICustomRegItem)
 public:
  std::string ValueName;  // macros

  void ExpandMacros() override;
};

// Writes Value under ValueName of KeyName (created when missing), converted by ValueType (see
// RegValueNumber). optrFailIfExists over an existing value answers false and writes nothing.
// Undo record: a TXUIDelRegValItem, after one TXUIDelEmptyRegKeyItem for each key of KeyName
// that the item made (outermost first).
class TXUIRegValItem : public TXUICustomRegValItem {
  X_CLASS(TXUIRegValItem, TXUICustomRegValItem)
 public:
  std::string Value;  // macros
  TXUIRegValues ValueType = optrBoolean;

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// Deletes ValueName of KeyName; a key or a value that does not exist (any more) answers true.
class TXUIDelRegValItem : public TXUICustomRegValItem {
  X_CLASS(TXUIDelRegValItem, TXUICustomRegValItem)
 public:
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// The number a registry value item stores for Text (every type but optrString):
//   optrBoolean   1 when Text starts with "T"/"t", 0 when with "F"/"f" or empty, else whether
//                 Text reads as a non-zero integer;
//   optrInteger   Text as an integer (0 when it is not one); optrDate the same, as a day number;
//   optrTime      Text read as an integer n, divided by 10 until it is less than 1 (25 -> 0.25);
//   optrFloat, optrDateTime  the integer before the first "." plus the part after it turned
//                 into a fraction as for optrTime (leading zeros are lost: 2.05 -> 2.5).
double RegValueNumber(TXUIRegValues Type, std::string_view Text);

// Undo records of the key and value items (public: the uninstall code builds them too). The
// record carries ErrorOptions eoIgnore, the creator's Section, Component and LgID, Condition
// [cdAlways], IsUndo true, SaveUndo false, LogIdx 0, and:
//   MakeDelRegKeyUndo  RootID, KeyName and Options of the creator;
//   MakeDelRegValUndo  RootID, KeyName and ValueName of the creator.
TXOwn<TXUIDelRegKeyItem> MakeDelRegKeyUndo(const TXUICustomRegItem& Creator);
TXOwn<TXUIDelRegValItem> MakeDelRegValUndo(const TXUICustomRegValItem& Creator);
// The keys of Key (itself included) missing under the item's root, outermost first.
std::vector<std::string> MissingRegistryKeys(const TXUICustomRegItem& Item, const std::string& Key);

// ---------------------------------------------------------------------------------------------
// Programs, system parameters, profiles and messages.

// Starts the program FileName, taken as it is (a double quote in it is part of the name), with
// the arguments that Parameters split into (platform::SplitCommandLine), in WorkingFolder (or the
// folder of FileName), and waits for its end, processing the calling thread's messages meanwhile; the exit code is not looked at.
// False when the program cannot be started.
class TXUIExecuteItem : public TXUICustomFileItem {
  X_CLASS(TXUIExecuteItem, TXUICustomFileItem)
 public:
  std::string Parameters;     // macros
  std::string WorkingFolder;  // macros
  bool RunMinimized = false;

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
};

// A system parameter. Nothing here changes the desktop: the parameter is recorded as the
// REG_DWORD uiParam named by Action in decimal under the key kSystemParametersKey of
// HKEY_CURRENT_USER when the profile is to be updated (optsUpdateIniFile), and
// WM_SETTINGCHANGE (wParam Action) is posted to every window of the session when the change is
// to be sent (optsSendChange); Action 20 (the wallpaper) always does both. Always true.
class TXUISysParametersItem : public TXUICustomItem {
  X_CLASS(TXUISysParametersItem, TXUICustomItem)
 public:
  TXUISysParametersOptions Options = optsNone;
  uint32_t Action = 0;
  uint32_t uiParam = 0;

  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// The registry key and value name under which TXUISysParametersItem records its parameters.
inline constexpr char kSystemParametersKey[] = "Software\\Tervik\\SystemParameters";
inline constexpr uint32_t kActionSetDeskWallpaper = 20;

// Writes a section or a key of the system profile or of the INI file FileName:
//   optProfileSection         Value as the whole section SectionName (both needed);
//   optProfileString          key KeyName of SectionName = Value (SectionName needed; no
//                             KeyName removes the section, no Value removes the key);
//   optPrivateProfileSection,
//   optPrivateProfileString   the same in FileName (also needed).
// Answers the profile call's result; false when a needed text is empty.
class TXUISysProfilesItem : public TXUICustomItem {
  X_CLASS(TXUISysProfilesItem, TXUICustomItem)
 public:
  TXUISysProfileType ProfileType = optProfileString;
  std::string SectionName;  // macros
  std::string KeyName;      // macros
  std::string Value;        // macros
  std::string FileName;     // macros

  void ExpandMacros() override;
  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
  void PlanUndo(TXUndoPlan& Plan) const override;
};

// Sends or posts a message: number WndMsg, or the registered number of MsgName when that is
// not empty (0: false). Broadcast reaches every window of the session; otherwise the windows
// whose class and title equal WndClass and WndTitle (an empty text matches all), with a pause
// of 100 ms after each send. True also when no window was found.
class TXUIMessageItem : public TXUICustomItem {
  X_CLASS(TXUIMessageItem, TXUICustomItem)
 public:
  std::string WndClass;
  std::string WndTitle;
  std::string MsgName;
  uint32_t WndMsg = 0;
  uint32_t Timeout = 0;  // milliseconds, optmSendTimeout
  int32_t wParam = 0;
  int32_t lParam = 0;
  TXUIMessageOptions Options = optmPost;
  bool Broadcast = false;

  bool Execute(TXOwn<TXUICustomItem>& Undo) override;
};

// ---------------------------------------------------------------------------------------------
// Version searches (data only; TXInstall::FindVersionIn and SearchInstalledVersions use them).

class TXUICustomSearchVersionItem : public TXUICustomItem {
  X_CLASS(TXUICustomSearchVersionItem, TXUICustomItem)
 public:
  std::string FileName;  // macros
  std::string FromVersion;
  std::string ToVersion;
  TXUISearchOptions Find = optfOld;
  TXUISearchCheckOptions Options = optcVersion;

  void ExpandMacros() override;
  void PlanUndo(TXUndoPlan& Plan) const override;  // changes nothing

  // FromVersion <= Found <= ToVersion (FileVersion order); with optcBuild the build numbers
  // must also lie in that range on their own.
  bool VersionMatches(const FileVersion& Found) const;
};

// The file of the product in a folder: FileName (its file-name part when a folder is given).
class TXUIFolderSearchVersionItem : public TXUICustomSearchVersionItem {
  X_CLASS(TXUIFolderSearchVersionItem, TXUICustomSearchVersionItem)
 public:
  void DoClear() override;
};

// The product's folder taken from a registry value (an uninstall command, a path), FileName
// inside it.
class TXUIRegSearchVersionItem : public TXUICustomSearchVersionItem {
  X_CLASS(TXUIRegSearchVersionItem, TXUICustomSearchVersionItem)
 public:
  uint32_t RootID = platform::HKEY_CURRENT_USER;  // a predefined key's number
  std::string KeyName;                            // macros
  std::string ValueName;                          // macros

  void DoClear() override;
  void ExpandMacros() override;
};
