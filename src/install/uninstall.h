//===- install/uninstall.h - Undo logs and the uninstall registration -*- C++ -*-===//
//
// For every application that keeps a log (optSaveLog) the run collects the undo records of the
// items it carried out into a TXUndo and registers the application in the list of installed
// programs; at the end it merges the log with the one an earlier installation left on disk and
// saves it to the application's UILog file. The uninstall entry names the uninstaller (UIExe)
// with that file:
//
//   <root>\Software\Microsoft\Windows\CurrentVersion\Uninstall\<LogTitle>[_i<n>]
//     DisplayName DisplayIcon DisplayVersion Publisher URLInfoAbout URLUpdateInfo HelpLink
//     Contact Comments UninstallString = "<UIExe>" /file:"<UILog>"
//
//   ListUninstallKeys  the names of the existing entries (sorted, case-insensitively unique).
//   RegisterUninstall  appends to the script's Items the registry items that write the entry
//                      (their undo records remove it again) and an IsUndo item that deletes the
//                      log file at uninstall time. An entry whose UninstallString names the same
//                      log file (letter case ignored) is reused; otherwise the first free name of
//                      LogTitle, LogTitle_i1, LogTitle_i2, ...
//   SaveUndoLog        merges with the log on disk (old records the new log does not repeat
//                      first, in their old order, then the new records; an old record of a
//                      folder or key made above an entry, or of a key an earlier run made, goes
//                      back right before the entry's record when the new log repeats that one,
//                      as a single run files it) and
//                      replaces the file atomically: a crash leaves the old log or the new one, never a part.
//                      Folders missing above the file are made, and a record for each is put
//                      at the front of the log (outermost first), so that the uninstaller
//                      removes them last, innermost first.
//   ReplayUndo         carries the records out, last filed first; records that succeed leave
//                      the log, those that fail stay.
//
// Threads: the run's thread; plain data without locks. Failure: ListUninstallKeys answers an
// empty list on any failure; SaveUndoLog answers false when the file cannot be written (a log on
// disk that cannot be read is left out of the merge); ReplayUndo answers the result of the last
// record tried (the first filed) and keeps going after a record that fails or throws.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "install/session.h"
#include "platform/registry.h"

class TXInstall;
class TXUndo;
class TXUIAppItem;

// Progress of a run or a replay: sender (always none), the section of the item, its display
// text and a percentage.
using TXProgressCallback =
    std::function<void(TObject* Sender, TXUISection Section, const std::string& Text, int Percent)>;

// The key below a registry root that holds the uninstall entries.
inline constexpr char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// The word that begins the "Comments" value (followed by ": " and the application's folder).
inline constexpr uint32_t kWordUninstallComments = 0x8100699E;

std::vector<std::string> ListUninstallKeys(platform::HKEY Root);

// The entry of App.UIInfo named Name for the session's language, then its low byte, the
// application's own language, language 0 and (unless the application is English) English; ""
// when none fits.
std::string UninstallInfoText(const TXUIAppItem& App, const std::string& Name);

// The key name the registration uses (without the uninstall key before it).
std::string ChooseUninstallKeyName(const TXUIAppItem& App, const std::string& LogFile,
                                   const std::vector<std::string>& Keys, platform::HKEY Root);

void RegisterUninstall(TXInstall& Script, const TXUIAppItem& App, TXUndo& Log,
                       const std::vector<std::string>& Keys, platform::HKEY Root);

bool SaveUndoLog(TXUndo& Log);

// OnReplayed (may be empty) hears the index a record had when the replay started, once it was
// carried out and removed (the uninstaller's journal marks it).
bool ReplayUndo(TXUndo& Log, const TXProgressCallback& Progress,
                const std::function<void(int Index)>& OnReplayed = {});

// Takes the records of folders and registry keys made above what an installation wrote
// (TXUIDelEmptyFolderItem, TXUIDelEmptyRegKeyItem) out of Log: called after the last pass of
// an uninstall, when those that are left hold what others put there. Answers how many.
int DropTidyRecords(TXUndo& Log);

// How a removal of what a log records ended.
enum class TXRemoval {
  Complete,    // nothing is left of the log
  Incomplete,  // the records that failed are left in the log
  Stopped,     // BeforePass refused a pass; the records not replayed yet are left
};

// The removal of what Log records, the one that the uninstaller and the recovery of a cut-off
// removal both carry out: Log is replayed pass after pass as long as a pass removes something
// (a merged log can list a folder after the files of an older installation that it holds; the
// folder goes on the next pass), then the tidy records still left are dropped (DropTidyRecords:
// a folder or key above the product that others use now stays, and that is no failure).
// BeforePass (may be empty) runs before each pass with the log as it stands and stops the
// removal by answering false; OnReplayed as for ReplayUndo.
[[nodiscard]] TXRemoval RemoveRecorded(TXUndo& Log, const TXProgressCallback& Progress,
                                       const std::function<bool(TXUndo& Log)>& BeforePass = {},
                                       const std::function<void(int Index)>& OnReplayed = {});

// Writes what a removal left of Log back to File in one step, with a record that deletes File
// itself (replayed first next time, so that the log does not keep its own folder from going).
// Answers false when the file could not be written.
[[nodiscard]] bool KeepUnremoved(const std::string& File, TXUndo& Log);

// Percent of step Done of Total, rounded half to even exactly (in integers), at least Floor; 0
// (or Floor) when Total is 0.
int ProgressPercent(int64_t Done, int64_t Total, int Floor);
