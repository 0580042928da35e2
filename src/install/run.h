//===- install/run.h - Carrying out an install script -*- C++ -*-===//
//
// RunInstall(script, progress) carries out a loaded script:
//   1. UninstallInfoFolder = <pf> or <wpf> + "Uninstall Information/" + UIExt + "/";
//   2. CloseRunningApps: an application whose mutex exists is asked to close (its utility
//      windows get the close request, then the run waits 6 s) and, while it still runs, the
//      user is asked OK/Cancel; Cancel ends the run with false before anything was changed;
//   3. one undo log per application with optSaveLog, each registered for uninstalling (the
//      registration appends registry items to the script's Items);
//   4. cdReinstall when the product is found in <install>, cdOld when an old installation was
//      found; SelectedComponents {0} when empty;
//   5. every active item in script order: macros expanded, progress reported (i/n*100, at least
//      1), carried out (an IsUndo item is only copied into its log), errors shown by the item's
//      ErrorOptions (eoAbort stops the run), undo records filed into the item's log (isTemp
//      items: into the run's temporary log);
//   6. the file systems the run wrote to are flushed once (syncfs; the file items write without
//      flushing each file); after a run that was not aborted, the logs are merged with those on
//      disk and saved; the temporary log is replayed in every case, and the replay tells the
//      shell that menus and associations changed (once for the whole run).
//
// Crash safety: from the registration on, the run keeps a journal (install/journal.h) that
// records, before each item, what undoes its changes, and after it the undo record it filed;
// the journal is removed when the run ends, so a completed run leaves only its logs. A run cut
// off (killed, power lost) leaves its journal, which the next run finds (RecoverInterrupted,
// called by xinstall run, tervik-uninstall and the setup program's engine before they run).
// A write that fails for want of space (ENOSPC, EDQUOT, EFBIG) stops the run whatever the
// item's ErrorOptions say (its error is shown as an abort). A run that stops (that, an item with
// eoAbort, a journal that cannot be written) rolls back everything it changed, the files it
// overwrote, deleted or renamed put back from the journal: the machine is as before the run, the
// undo logs and the registration as the previous run left them, and the "run" event says
// "rolled back".
//
// Events (framework/eventlog.h): one "item" event after each active item ("3/10 isFile
// \"text\": done", "not done", or "failed, error 30 (text)"), a "run" event for how it ended
// and for each undo log saved.
//
// Threads: RunInstall runs on a background task or on the main thread. Its questions and error
// messages go through the message-box hook, which hands them to the main thread and waits
// (locale/msgbox.h), so a main thread waiting for the run must keep pumping its messages. The
// script and InstallSession are not locked: nothing else may change them during a run.
// Failure: item failures are handled per item; failures outside the items (the uninstall
// registration, for instance) propagate as exceptions.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>

#include "install/face.h"
#include "install/uninstall.h"

class TXInstall;
class TXUIAppCollection;

// Word keys of the run's messages.
namespace runword {
inline constexpr uint32_t FolderNotCreated = 0x8600DE2A;  // error 20, with the error text
inline constexpr uint32_t FileNotWritten = 0x86003175;    // error 30, with the error text
inline constexpr uint32_t ItemFailed = 0x86002EE5;        // any other code, the display text
inline constexpr uint32_t Aborted = 0x8600BD8B;           // second line of an abort
inline constexpr uint32_t ErrorCaption = 0x810012DE;
inline constexpr uint32_t LogNotSaved = 0x86008B5A;
inline constexpr uint32_t Closing = 0x8100121E;       // followed by a space and MutexTitle
inline constexpr uint32_t StillRunning = 0x86003E97;  // MutexTitle, twice
inline constexpr uint32_t StillRunningCaption = 0x8100A2A9;
// Why a run did not go through (RunFailureText).
inline constexpr uint32_t NotClosed = 0x86007E10;
inline constexpr uint32_t DiskFull = 0x86007E11;       // the path, the system's reason
inline constexpr uint32_t JournalFailed = 0x86007E12;  // the path, the system's reason
inline constexpr uint32_t RolledBack = 0x86007E14;     // after Aborted, when the run was undone
inline constexpr uint32_t Stopped = 0x86007E15;        // a stop was asked for (a signal)
inline constexpr uint32_t RollingBack = 0x81007E16;    // the phase's words while it undoes
}  // namespace runword

bool RunInstall(TXInstall& Script, const TXProgressCallback& Progress);

// How a run is carried out.
struct TXRunOptions {
  // The run keeps a journal (install/journal.h), so that a run cut off at any point can be
  // rolled back by the next one. Off only for measurements.
  bool Journal = true;
  // Hears the run's rollback as a phase of its own (called on the run's thread); may be null.
  IXRunFace* Face = nullptr;
};

// How a run ended.
enum class TXRunEnd {
  Done,           // every item ran (errors shown by the items' ErrorOptions)
  AppRunning,     // a running copy of the product was not closed; nothing was changed
  Aborted,        // an item with eoAbort failed: the run was rolled back (with a journal)
  DiskFull,       // a write failed for want of space: the run was rolled back
  JournalFailed,  // the journal could not be written: the run was rolled back
  Stopped,        // a stop was asked for (RequestRunStop): the run was rolled back
};

struct TXRunReport {
  TXRunEnd End = TXRunEnd::Done;
  int Errno = 0;       // DiskFull, JournalFailed: the system's error number
  std::string Path;    // DiskFull, JournalFailed: what could not be written
  int RolledBack = 0;  // Aborted, DiskFull, JournalFailed, Stopped: the changes undone
  int StopCause = 0;   // Stopped: what RequestRunStop was given (a signal's number)
};

// A stop of the run in progress asked for from outside, from any thread (a program's watcher of
// the termination signals): the run stops before its next item and rolls back everything it
// changed, as for an item with eoAbort; a run that starts after the request stops before its
// first item. Cause says why (the signal's number, never 0). RunStopCause answers the cause
// asked for, 0 when none.
void RequestRunStop(int Cause);
int RunStopCause();
// Takes a stop request back (tests; a program that goes on after a stopped run).
void ClearRunStop();
// "SIGTERM", "SIGINT", "SIGHUP", else "signal N".
std::string StopCauseName(int Cause);

// Why a run that answered false did not go through, in the current language: the text every
// front end (the window, the tour, the unattended mode, xinstall run) shows and logs. A run
// went through exactly when RunInstall answered true; a run that ended with AppRunning was
// declined by the user (nothing was changed), any other end is a failure.
std::string RunFailureText(const TXRunReport& Report);

// RunInstall with options; Report (may be null) receives how the run ended.
bool RunInstall(TXInstall& Script, const TXProgressCallback& Progress, const TXRunOptions& Options,
                TXRunReport* Report);

bool CloseRunningApps(TXUIAppCollection& Apps, const TXProgressCallback& Progress);

// Whether one of the non-empty lines names a mutex that some process holds.
bool MutexExists(std::string_view Lines);

// Sends "APMActivateApplication" (wParam 2) with a 5 s time-out to every window of class
// "TPUtilWindow" whose title is one of the lines, pausing 100 ms after each window.
void RequestClose(std::string_view Lines);

// The shell's execution of File with a verb ("open", "print", "install", "explore" for the
// indexes 0..3), parameters and working folder; true when it started.
bool ShellRun(int VerbIndex, const std::string& File, const std::string& Folder,
              const std::string& Parameters);
bool ShellRunVerb(const std::string& Verb, const std::string& File, const std::string& Folder,
                  const std::string& Parameters);
bool ShellOpen(const std::string& File);
