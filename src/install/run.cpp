/*
 * Carries out an install script's items in order and ends with saved undo logs or an undone run.
 * RunInstall resets the report and hands the script to a TRun. Its Carry places the uninstall
 * folder, closes running applications, builds one undo log per application that keeps one, starts
 * the journal and sets conditions. It then runs the items, and either rolls back or commits,
 * flushes, saves the logs and replays the temporary records. Each item's undo records are filed
 * and reported to the journal before the next item starts. A stop request is held in an atomic
 * that is checked before each item.
 */
#include "install/run.h"

#include <signal.h>

#include <atomic>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "framework/errors.h"
#include "framework/eventlog.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/script.h"
#include "install/sysitems.h"
#include "locale/lgtable.h"
#include "locale/msgbox.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/messages.h"
#include "platform/mutex.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/shellexec.h"

namespace {

constexpr char kUninstallInformation[] = "Uninstall Information/";
constexpr uint32_t kCloseRequestTimeoutMs = 5000;
constexpr auto kPauseAfterWindow = std::chrono::milliseconds(100);
constexpr auto kPauseAfterCloseRequest = std::chrono::milliseconds(6000);

// The lines of a text (CR LF, LF or CR), empty ones included.
std::vector<std::string> Lines(std::string_view Text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= Text.size(); ++i) {
    if (i == Text.size() || Text[i] == '\n' || Text[i] == '\r') {
      if (i < Text.size() || start < Text.size()) out.emplace_back(Text.substr(start, i - start));
      if (i + 1 < Text.size() && Text[i] == '\r' && Text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  return out;
}

std::string WithDelimiter(std::string Path) {
  // An empty path becomes "/".
  if (Path.empty() || Path.back() != '/') Path += '/';
  return Path;
}

// The message for the error record's code.
std::string ErrorMessage(const TXUICustomItem& Item) {
  // The text is chosen by the current error record's code, not by the item: codes 20 and 30 put
  // the error text into their messages, and any other code names the item.
  switch (GetErrorCode()) {
    case 20:
      return FormatText(LgWord(runword::FolderNotCreated), {GetErrorText()});
    case 30:
      return FormatText(LgWord(runword::FileNotWritten), {GetErrorText()});
    default:
      return FormatText(LgWord(runword::ItemFailed), {Item.GetDisplayText()});
  }
}

// The "item" event of item Index of Count (number from 1) after it ran: done, not done, or the
// error its record holds.
void ReportItem(const TXUICustomItem& Item, int Index, int Count, bool Done) {
  // Nothing is built when no event sink listens.
  if (!EventSinkActive()) return;
  std::string section(TXEnumTraits<TXUISection>::Info().NameOf(Item.Section));
  std::string text = std::to_string(Index + 1) + "/" + std::to_string(Count) + " " + section +
                     " \"" + Item.GetDisplayText() + "\": ";
  // A recorded error code overrides Done in the report; the index is printed from 1, so Index 0 of
  // 12 shows "1/12".
  if (GetErrorCode() != 0) {
    text += "failed, error " + std::to_string(GetErrorCode());
    if (!GetErrorText().empty()) text += " (" + GetErrorText() + ")";
  } else {
    text += Done ? "done" : "not done";
  }
  ReportEvent("item", text);
}

const char* RunEndName(TXRunEnd End) {
  switch (End) {
    case TXRunEnd::Done:
      return "every item ran";
    case TXRunEnd::AppRunning:
      return "a running application was not closed; nothing was changed";
    case TXRunEnd::Aborted:
      return "aborted by an item that failed";
    case TXRunEnd::DiskFull:
      return "the disk is full";
    case TXRunEnd::JournalFailed:
      return "the journal cannot be written";
    case TXRunEnd::Stopped:
      return "stopped";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

void ShowRunError(const std::string& Text, int32_t Icon) {
  MessageBox(Text, LgWord(runword::ErrorCaption), Icon, TXCmdOK::StaticClass(), kTagOK);
}

}  // namespace

bool MutexExists(std::string_view Text) {
  // Each non-empty line names one mutex, and the first one that exists answers true.
  for (const std::string& line : Lines(Text))
    if (!line.empty() && platform::NamedMutexExists(line)) return true;
  return false;
}

void RequestClose(std::string_view Text) {
  uint32_t message = platform::RegisterWindowMessage("APMActivateApplication");
  // Without a registered message id, nothing is sent.
  if (message == 0) return;
  for (const std::string& title : Lines(Text)) {
    // Every window of this class with each listed title gets the message, which waits at most 5 s
    // for an answer, followed by a 100 ms pause.
    for (platform::HWND wnd : platform::FindWindows("TPUtilWindow", title)) {
      std::intptr_t result = 0;
      platform::SendMessageTimeout(wnd, message, 2, 0, platform::SMTO_NORMAL,
                                   kCloseRequestTimeoutMs, &result);
      std::this_thread::sleep_for(kPauseAfterWindow);
    }
  }
}

// Macros in each application item are expanded before its Mutex is read. For an application whose
// mutex exists, its windows are asked to close, then the code waits 6 s and pumps messages. While
// the mutex remains, the user is asked, and any answer but OK, or any exception, gives false.
bool CloseRunningApps(TXUIAppCollection& Apps, const TXProgressCallback& Progress) {
  try {
    for (int i = 0; i < Apps.Count(); ++i) {
      TXUIAppItem& app = *Apps.Items(i);
      app.ExpandAppMacros();
      if (!MutexExists(app.Mutex)) continue;
      if (!app.WndTitle.empty()) {
        if (Progress) Progress(nullptr, isTemp, LgWord(runword::Closing) + " " + app.MutexTitle, 1);
        RequestClose(app.WndTitle);
        std::this_thread::sleep_for(kPauseAfterCloseRequest);
        platform::TPendingMessages().Pump();
      }
      while (MutexExists(app.Mutex)) {
        int32_t answer =
            MessageBox(FormatText(LgWord(runword::StillRunning), {app.MutexTitle, app.MutexTitle}),
                       LgWord(runword::StillRunningCaption), kIconWarning,
                       TXCmdOKCancel::StaticClass(), kTagOK);
        if (answer != kTagOK) return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

namespace {

// Whether a system error number means that the disk (or the file-size limit) is full.
bool IsDiskFull(int Errno) {
  // EDQUOT is a full quota and EFBIG the file-size limit; both are treated like ENOSPC.
  return Errno == ENOSPC || Errno == EDQUOT || Errno == EFBIG;
}

// The path whose file system an item writes to ("" for none); its flush is due at the end.
std::string TouchedPath(const TXUICustomItem& Item) {
  // A profile item without a file name writes to the system profile.
  if (auto* file = dynamic_cast<const TXUICustomFileItem*>(&Item)) return file->FileName;
  if (auto* folder = dynamic_cast<const TXUIFolderItem*>(&Item)) return folder->FolderName;
  if (auto* files = dynamic_cast<const TXUICustomFilesItem*>(&Item)) return files->FolderName;
  if (auto* group = dynamic_cast<const TXUICustomGroupItem*>(&Item))
    return platform::SpecialFolderPath(group->FolderID, false);
  if (auto* profile = dynamic_cast<const TXUISysProfilesItem*>(&Item))
    return profile->FileName.empty() ? platform::SystemProfilePath() : profile->FileName;
  return {};
}

}  // namespace

std::string RunFailureText(const TXRunReport& Report) {
  switch (Report.End) {
    // Done breaks out of the switch to the same Aborted text as the fallback at the end.
    case TXRunEnd::Done:
      break;
    case TXRunEnd::AppRunning:
      return LgWord(runword::NotClosed);
    case TXRunEnd::Aborted:
      // The rolled-back text is added only when changes were actually undone.
      return Report.RolledBack > 0 ? LgWord(runword::Aborted) + " " + LgWord(runword::RolledBack)
                                   : LgWord(runword::Aborted);
    case TXRunEnd::DiskFull:
      return FormatText(LgWord(runword::DiskFull),
                        {Report.Path, platform::SystemErrorMessage(Report.Errno)});
    case TXRunEnd::JournalFailed:
      return FormatText(LgWord(runword::JournalFailed),
                        {Report.Path, platform::SystemErrorMessage(Report.Errno)});
    case TXRunEnd::Stopped:
      return LgWord(runword::Stopped);
  }
  return LgWord(runword::Aborted);
}

namespace {
// 0 means no stop was asked for. It is written by RequestRunStop and ClearRunStop and read before
// each item; being atomic, a write from another thread is seen without a lock.
std::atomic<int> runStopCause{0};
}  // namespace

void RequestRunStop(int Cause) {
  // A cause of 0 is stored as -1, so a request always reads back non-zero; StopCauseName then
  // prints "signal -1".
  runStopCause = Cause != 0 ? Cause : -1;
}

int RunStopCause() {
  return runStopCause.load();
}

void ClearRunStop() {
  runStopCause = 0;
}

std::string StopCauseName(int Cause) {
  switch (Cause) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
  }
  return "signal " + std::to_string(Cause);
}

bool RunInstall(TXInstall& Script, const TXProgressCallback& Progress) {
  return RunInstall(Script, Progress, TXRunOptions{}, nullptr);
}

namespace {

// One run of a script's items, step by step (RunInstall).
class TRun {
 public:
  // session_ is a reference to the live session, while allUsers_ is fixed at construction, so
  // later changes to cdAllUsers do not affect this run.
  TRun(TXInstall& Script, const TXProgressCallback& Progress, const TXRunOptions& Options,
       TXRunReport& Report)
      : script_(Script),
        progress_(Progress),
        options_(Options),
        report_(Report),
        session_(InstallSession()),
        allUsers_(session_.ConditionState.Contains(cdAllUsers)) {}

  bool Carry() {
    // Placed first so that any later expansion of "<ui>" sees this run's folder.
    PlaceUninstallInformation();
    // A running application ends the run before the journal exists or any item runs, so nothing
    // has been changed.
    if (!CloseRunningApps(*script_.AppItems, progress_)) {
      report_.End = TXRunEnd::AppRunning;
      ReportEvent("run", RunEndName(report_.End));
      return false;
    }
    RegisterLogs();
    // The journal begins after the registration items are appended and records firstRegistration_
    // with them.
    if (options_.Journal &&
        !journal_.Begin(ProductKeys(script_), *logs_, script_, firstRegistration_)) {
      JournalFailed(JournalFolder());
      ReportEvent("run", RunEndName(report_.End));
      return false;
    }
    SetConditions();
    bool success = RunItems();
    // An abort without a journal does not roll back: what was written is flushed and the temporary
    // records are replayed, but the logs are not saved, since success is false.
    if (Stopped()) {
      RollBack();
      return false;
    }
    ReportEvent("run", RunEndName(report_.End));
    // The commit point: from here a cut-off run is completed, not rolled back.
    if (success && journal_.Active()) journal_.ItemsDone();
    FlushWhatWasWritten();
    if (success) SaveLogs();
    // The replay of the temporary records also tells the desktop that its menus and
    // associations changed.
    ReplayUndo(*tempLog_, progress_);
    if (journal_.KeptFiles() > 0)
      ReportEvent("run", "the journal kept " + std::to_string(journal_.KeptFiles()) +
                             " old files (" + std::to_string(journal_.KeptBytesCopied()) +
                             " bytes copied where no link was possible)");
    journal_.Finish();
    return success;
  }

 private:
  // What an item's turn came to: the next item, or the end of the run (report_.End says why).
  enum class TTurn { Next, Stop };

  // Where the uninstall information goes.
  void PlaceUninstallInformation() {
    // For example, UIExt "demo" for an all-users run expands "<pf>Uninstall Information/demo" to
    // "/opt/Uninstall Information/demo/".
    const std::string programs = (allUsers_ || script_.optAdminRequired) ? "<pf>" : "<wpf>";
    session_.UninstallInfoFolder =
        WithDelimiter(ExpandMacros(programs + kUninstallInformation + script_.UIExt));
  }

  // An undo log for every application that keeps one, and the items that register it for
  // uninstalling (appended to the script).
  void RegisterLogs() {
    // The uninstall keys are listed once, from the hive chosen by allUsers_, and passed to every
    // registration.
    const platform::HKEY root =
        allUsers_ ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER;
    const std::vector<std::string> keys = ListUninstallKeys(root);
    // The item count before any registration item is appended, so every item from this index on is
    // a registration item.
    firstRegistration_ = script_.Items->Count();
    for (int i = 0; i < script_.AppItems->Count(); ++i) {
      TXUIAppItem& app = *script_.AppItems->Items(i);
      if (!app.optSaveLog) continue;
      TXOwn<TXUndo> log = New<TXUndo>();
      log->SetLgID(static_cast<uint32_t>(session_.LanguageID));
      TXUIAppItem* primary = GetPrimaryApp(log->AppItems.get());
      primary->Assign(&app);
      primary->ExpandAppMacros();
      log->optAdminRequired = script_.optAdminRequired || allUsers_;
      log->optRestart = script_.optRestart;
      log->Design->Assign(script_.Design.get());
      // Ownership passes to logs_ on the next line, and registered stays valid because logs_ keeps
      // the object.
      TXUndo& registered = *log;
      logs_->Add(log.release());
      RegisterUninstall(script_, app, registered, keys, root);
    }
  }

  void SetConditions() {
    script_.Categorize();
    // "<install>" is expanded after Categorize, just before the items run.
    if (script_.IsReinstallIn(ExpandMacros("<install>")))
      session_.ConditionState.Include(cdReinstall);
    if (!session_.OldFolder.empty()) session_.ConditionState.Include(cdOld);
    // With no component selected, component 0 is selected.
    if (session_.SelectedComponents.none()) session_.SelectedComponents.set(0);
  }

  // The items in order; false when the run did not go through (report_.End says why).
  bool RunItems() {
    const int n = script_.Items->Count();
    for (int i = 0; i < n; ++i) {
      TXUICustomItem* item = script_.Items->Items(i);
      if (!item || !IsActive(item)) continue;
      // The stop check comes before each active item only, so a stop asked for after the last
      // active item has started is not seen, and the run commits.
      if (const int cause = RunStopCause(); cause != 0) {
        report_.End = TXRunEnd::Stopped;
        report_.StopCause = cause;
        return false;
      }
      if (RunItem(*item, i, n) == TTurn::Stop) return false;
    }
    return true;
  }

  TTurn RunItem(TXUICustomItem& Item, int Index, int Count) {
    // An item whose LogIdx is beyond the logs gets no log; its records then go nowhere unless it
    // is in the temporary section.
    TXUndo* log = Item.LogIdx < logs_->Count() ? logs_->Items(Item.LogIdx) : nullptr;
    std::vector<TXOwn<TXUICustomItem>> records;
    bool done = false;
    // Clearing first makes the error record read after the try belong to this item alone.
    ClearError();
    try {
      // Expanded before the progress call and the journal, so both see the final texts.
      Item.ExpandMacros();
      if (progress_)
        progress_(nullptr, Item.Section, Item.GetDisplayText(), ProgressPercent(Index, Count, 1));
      // The journal records the item before it runs, so recovery can undo an item that was cut
      // off.
      if (journal_.Active() && !journal_.BeforeItem(Index, Item)) {
        JournalFailed(journal_.Path());
        return TTurn::Stop;
      }
      // The path is listed before the item runs, so it is flushed even when the item fails.
      if (std::string path = TouchedPath(Item); !path.empty()) touched_.push_back(path);
      TXOwn<TXUICustomItem> undo;
      if (Item.IsUndo) {
        undo.reset(static_cast<TXUICustomItem*>(Item.ClassType().Create()));
        undo->Assign(&Item);
        done = true;
      } else {
        done = Item.Execute(undo);
      }
      if (undo) records.push_back(std::move(undo));
      for (TXOwn<TXUICustomItem>& more : Item.TakeMoreUndo()) records.push_back(std::move(more));
    } catch (...) {
      // An error the item recorded before it threw is kept.
      SetErrorIfNone(XErr::ItemException, 0, Item.GetDisplayText());
      done = false;
    }
    ReportItem(Item, Index, Count, done);

    // Any recorded error makes the item not done, even when Execute returned true.
    if (GetErrorCode() != 0) {
      done = false;
      // A full disk stops the run whatever the item says. A run that stops is rolled back.
      const bool diskFull = GetErrorCode() == XErr::WriteFile && IsDiskFull(GetErrorDetail());
      if (diskFull) {
        report_.End = TXRunEnd::DiskFull;
        report_.Errno = GetErrorDetail();
        report_.Path = GetErrorText();
      }
      // eoShow shows the message and goes on; any option other than eoShow or eoAbort goes on
      // silently.
      if (Item.ErrorOptions == eoShow && !diskFull) {
        ShowRunError(ErrorMessage(Item), kIconError);
      } else if (Item.ErrorOptions == eoAbort || diskFull) {
        ShowRunError(ErrorMessage(Item) + "\n" + LgWord(runword::Aborted), kIconError);
        if (!diskFull) report_.End = TXRunEnd::Aborted;
        return TTurn::Stop;
      }
    }
    // Records are filed even for a failed item; FileRecords decides where they go.
    return FileRecords(Item, Index, done, log, records) ? TTurn::Next : TTurn::Stop;
  }

  // Files an item's undo records where they go (its log, the temporary log, nowhere) and tells
  // the journal; false when the journal cannot be written.
  bool FileRecords(const TXUICustomItem& Item, int Index, bool Done, TXUndo* Log,
                   std::vector<TXOwn<TXUICustomItem>>& Records) {
    // Records of a temporary-section item always go to the temporary log, even when the item
    // failed. Other records go to the item's log only when it is done and the log exists;
    // otherwise they are dropped.
    int where = kFiledNowhere;
    if (!Records.empty()) {
      if (Item.Section == isTemp)
        where = kFiledTemporary;
      else if (Done && Log)
        where = Item.LogIdx;
    }
    std::vector<const TXUICustomItem*> filed;
    if (where != kFiledNowhere) {
      TXUndo& into = where == kFiledTemporary ? *tempLog_ : *Log;
      for (TXOwn<TXUICustomItem>& record : Records) {
        filed.push_back(record.get());
        into.Items->Add(record.release());
      }
    }
    // The journal is told even when nothing was filed, which still marks the item as ended for
    // recovery.
    if (journal_.Active() && !journal_.AfterItem(Index, filed, where)) {
      JournalFailed(journal_.Path());
      return false;
    }
    return true;
  }

  void JournalFailed(const std::string& Path) {
    // A journal write that failed on a full disk is reported as DiskFull, so the user gets the
    // disk message.
    report_.End = IsDiskFull(journal_.LastErrno()) ? TXRunEnd::DiskFull : TXRunEnd::JournalFailed;
    report_.Errno = journal_.LastErrno();
    report_.Path = Path;
  }

  // A run that stopped (an item with eoAbort, a full disk, a journal that cannot be written, a
  // stop asked for) is undone; an abort without a journal keeps what its items did.
  bool Stopped() const {
    return report_.End == TXRunEnd::DiskFull || report_.End == TXRunEnd::JournalFailed ||
           ((report_.End == TXRunEnd::Aborted || report_.End == TXRunEnd::Stopped) &&
            journal_.Active());
  }

  // Everything the run changed is undone, overwritten and deleted files put back.
  void RollBack() {
    // RolledBack counts the changes the journal undid; the temporary records are replayed after
    // them.
    if (options_.Face) options_.Face->Phase(TXRunPhase::RollingBack, LgWord(runword::RollingBack));
    report_.RolledBack = journal_.RollBack();
    ReplayUndo(*tempLog_, progress_);
    journal_.Finish();
    std::string text = RunEndName(report_.End);
    if (!report_.Path.empty()) text += " (" + report_.Path + ")";
    // For example: "stopped (SIGINT); rolled back, 4 changes undone".
    if (report_.End == TXRunEnd::Stopped) text += " (" + StopCauseName(report_.StopCause) + ")";
    ReportEvent("run", text + "; rolled back, " + std::to_string(report_.RolledBack) +
                           " changes undone");
  }

  // What the items wrote reaches the disks before the logs that name it.
  void FlushWhatWasWritten() {
    // The log files and the current user's registry hive are added to the items' paths before all
    // of them go to FlushFileSystemsOf.
    for (int i = 0; i < logs_->Count(); ++i)
      touched_.push_back(GetPrimaryApp(logs_->Items(i)->AppItems.get())->UILog);
    touched_.push_back(platform::RegistryHivePath(platform::HKEY_CURRENT_USER));
    platform::FlushFileSystemsOf(touched_);
  }

  void SaveLogs() {
    for (int i = 0; i < logs_->Count(); ++i) {
      // A log that fails to save shows a warning, the remaining logs are still tried, and Carry's
      // result does not change.
      if (SaveUndoLog(*logs_->Items(i)))
        ReportEvent("run", "undo log saved: " +
                               GetPrimaryApp(logs_->Items(i)->AppItems.get())->UILog);
      else
        MessageBox(LgWord(runword::LogNotSaved), LgWord(runword::ErrorCaption), kIconWarning,
                   TXCmdOK::StaticClass(), kTagOK);
    }
  }

  TXInstall& script_;
  const TXProgressCallback& progress_;
  const TXRunOptions& options_;
  TXRunReport& report_;
  TXInstallSession& session_;
  const bool allUsers_;
  // Records of temporary-section items, replayed at the end of every run that reached its items,
  // whether it committed or rolled back.
  TXOwn<TXUndo> tempLog_ = New<TXUndo>();
  TXOwn<TXUndoList> logs_ = New<TXUndoList>();
  // Index of the first registration item, set by RegisterLogs.
  int firstRegistration_ = 0;
  TXRunJournal journal_;
  std::vector<std::string> touched_;  // paths whose file systems are flushed at the end
};

}  // namespace

bool RunInstall(TXInstall& Script, const TXProgressCallback& Progress, const TXRunOptions& Options,
                TXRunReport* Report) {
  // Without a caller's report, a local one takes the results.
  TXRunReport unused;
  TXRunReport& report = Report ? *Report : unused;
  // Reset first because Stopped and RunFailureText read End, so a reused report must start blank.
  report = TXRunReport{};
  return TRun(Script, Progress, Options, report).Carry();
}

namespace {

// The file as the caller gave it: quotes around it (doubled inner quotes) are taken off, since
// the platform receives the file as one argument and needs no quoting.
std::string Unquoted(const std::string& File) {
  // A lone inner quote is kept, unlike in TQvParams::Dequote: "a ""b""", with its outer quotes,
  // becomes a "b".
  if (File.size() < 2 || File.front() != '"' || File.back() != '"') return File;
  std::string out;
  for (size_t i = 1; i + 1 < File.size(); ++i) {
    if (File[i] == '"' && i + 2 < File.size() && File[i + 1] == '"') ++i;
    out += File[i];
  }
  return out;
}

}  // namespace

bool ShellRunVerb(const std::string& Verb, const std::string& File, const std::string& Folder,
                  const std::string& Parameters) {
  return platform::ShellExecute(Verb, Unquoted(File), Parameters, Folder);
}

bool ShellRun(int VerbIndex, const std::string& File, const std::string& Folder,
              const std::string& Parameters) {
  static const char* const kVerbs[] = {"open", "print", "install", "explore"};
  // Indexes 0 to 3 select open, print, install and explore; any other index fails without calling
  // the shell.
  if (VerbIndex < 0 || VerbIndex > 3) return false;
  return ShellRunVerb(kVerbs[VerbIndex], File, Folder, Parameters);
}

bool ShellOpen(const std::string& File) {
  // Opens with the default verb, no working folder and no parameters.
  return ShellRun(0, File, "", "");
}
