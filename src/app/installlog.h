//===- app/installlog.h - The install log: what one run of Install did -*- C++ -*-===//
//
// Every run of the setup program, with a window or without, writes a log a person can read
// afterwards to learn what happened:
//
//   auto log = OpenInstallLog(Options, SetupVersion);   // first thing: rotates, writes "start"
//   ReportSetupSettings(Engine, Options);                // once the product settings are in
//   ...                                                  // the layers report their events
//   ReportEvent("outcome", "exit 0: installed");         // or the page the window closed on
//   // log goes: "end" with the outcome (or the last page reached), the sink is removed
//
// Where: --log FILE (appended to, so runs collect in one file), else
// $XDG_STATE_HOME/tervik/install.log ($HOME/.local/state when the variable is not set; the
// folder made with mode 0700). The default file is rotated when a run starts: install.log.3 ->
// install.log.4, ..., install.log -> install.log.1, so the last kInstallLogsKept runs are kept.
// Files are made with mode 0600.
//
// Lines: "2026-12-13T09:41:10.123Z kind text", in UTC, one event a line:
//   start     the program's path, its version, the process id
//   settings  setup version and application id, the server address, the trusted keys by key
//             id, the mode (window, tour, silent; Typical or Advanced), the language
//   choices   the unattended choices as the Start page sums them up (folder, group,
//             components, desktop shortcut)
//   request   each POST and GET: address, HTTP status, bytes, time taken (or the fault)
//   download  each verified download: address, bytes and the signing key's id (or why not)
//   page      each page the window reached
//   question  each question with the answer given
//   item      each install item as it ran, with its result; run: how the run ended
//   recovery, restart, error   what the journal recovery did, a self-update's restart, errors
//   result    how each workflow ended: its reason ("installed", "install failed", ...) and why
//   outcome, end   the unattended mode's exit code and why; the end line repeats the outcome,
//             else the last result and the page the window closed on
// No secret is written: keys appear by their id only, and every address in a text loses its
// user name, password, query and fragment (LoggableAddress of net/http.h) before it is written.
//
// Threads: OpenInstallLog and the object's destructor on the main thread; events arrive from
// any thread (the sink serialises the lines). Ownership: the caller owns the log object; while
// it lives it is the process's event sink (framework/eventlog.h). Failure: a log that cannot be
// opened is reported on standard error and the run goes on without one (Active() is false).
//===----------------------------------------------------------------------===//
#pragma once

#include <memory>
#include <string>

#include "app/options.h"

class TXInstallWizardEngine;

inline constexpr int kInstallLogsKept = 5;

// $XDG_STATE_HOME/tervik/install.log.
std::string DefaultInstallLogPath();
// Renames Path.(Kept-2) -> Path.(Kept-1), ..., Path -> Path.1; the oldest goes.
void RotateInstallLogs(const std::string& Path, int Kept);

class TXInstallLog {
 public:
  class TSink;
  TXInstallLog(std::shared_ptr<TSink> Sink, std::string Path);
  ~TXInstallLog();  // writes "end" and stops being the event sink
  TXInstallLog(const TXInstallLog&) = delete;
  TXInstallLog& operator=(const TXInstallLog&) = delete;

  bool Active() const { return sink_ != nullptr; }
  const std::string& Path() const { return path_; }

 private:
  std::shared_ptr<TSink> sink_;
  std::shared_ptr<class IXEventSink> previous_;
  std::string path_;
};

// Opens the log for this run and makes it the event sink; SetupVersion goes into the start line.
std::unique_ptr<TXInstallLog> OpenInstallLog(const TXSetupOptions& Options,
                                             const std::string& SetupVersion = "");

// The "settings" events for an engine that has its product settings.
void ReportSetupSettings(const TXInstallWizardEngine& Engine, const TXSetupOptions& Options);

// Every address in Text as LoggableAddress shows it (what the log writes of any text).
std::string RedactAddresses(const std::string& Text);
