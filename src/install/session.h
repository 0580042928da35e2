//===- install/session.h - The run's shared record, conditions, file versions -*- C++ -*-===//
//
// InstallSession is the one process-wide record of a setup run: the language, the folders the
// user chose, the desktop-shortcut choice, the selected components and the condition state. The
// pages and the engine write it before the run; during the run only the run's task writes
// ConditionState and UninstallInfoFolder. It is plain shared data without a lock.
//
// FileVersion: four unsigned parts, compared build first (then major, minor, release).
//===----------------------------------------------------------------------===//
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/classes.h"

enum TXUISection : uint8_t {
  isNone,
  isText,
  isComponent,
  isSearch,
  isUpgrade,
  isFolder,
  isFile,
  isGroup,
  isIcon,
  isIni,
  isReg,
  isRegFile,
  isStart,
  isTemp
};
X_ENUM(TXUISection, "isNone", "isText", "isComponent", "isSearch", "isUpgrade", "isFolder",
       "isFile", "isGroup", "isIcon", "isIni", "isReg", "isRegFile", "isStart", "isTemp");

// Ordinal 1 is reserved: never part of ConditionState.
enum TXUICondition : uint8_t {
  cdAlways,
  cdReserved1,
  cdReinstall,
  cdNotReinstall,
  cdOld,
  cdNotOld,
  cdCardMode,
  cdNotCardMode,
  cdAllUsers,
  cdSingleUser
};
X_ENUM(TXUICondition, "cdAlways", "cdReserved1", "cdReinstall", "cdNotReinstall", "cdOld",
       "cdNotOld", "cdCardMode", "cdNotCardMode", "cdAllUsers", "cdSingleUser");
using TXUIConditions = TXSet<TXUICondition>;  // stored as 16 bits

enum TXUIErrorOptions : uint8_t { eoIgnore, eoShow, eoAbort };
X_ENUM(TXUIErrorOptions, "eoIgnore", "eoShow", "eoAbort");

struct TXInstallSession {
  int32_t LanguageID = 9;
  std::string InstallFolder;  // ends in "/"
  std::string GroupName;
  std::string OldFolder;            // ends in "/"
  std::string OldVersion;           // a FileVersion as text
  std::string ReinstallFolder;      // ends in "/"
  std::string UninstallInfoFolder;  // ends in "/"
  bool CreateDesktopIcons = false;
  std::bitset<256> SelectedComponents{1};  // {0}
  TXUIConditions ConditionState;

  // Back to the initial values, all but LanguageID (the engine sets that itself).
  void Reset();
};

TXInstallSession& InstallSession();

struct FileVersion {
  uint32_t Major = 0, Minor = 0, Release = 0, Build = 0;

  // Split at "."; parts 1..4 read as integers (missing or not a number: 0); more are ignored.
  static FileVersion FromText(std::string_view text);
  std::string ToText() const;
  bool IsZero() const { return Major == 0 && Minor == 0 && Release == 0 && Build == 0; }
  // Build first, then major, minor, release; each unsigned.
  int Compare(const FileVersion& o) const;
  bool operator<(const FileVersion& o) const { return Compare(o) < 0; }
  bool operator==(const FileVersion& o) const { return Compare(o) == 0; }
  bool InRange(const FileVersion& lo, const FileVersion& hi) const {
    return lo.Compare(*this) <= 0 && Compare(hi) <= 0;
  }
};
