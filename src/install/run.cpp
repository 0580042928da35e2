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
  if (Path.empty() || Path.back() != '/') Path += '/';
  return Path;
}

// The message for the error record's code.
std::string ErrorMessage(const TXUICustomItem& Item) {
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
  if (!EventSinkActive()) return;
  std::string section(TXEnumTraits<TXUISection>::Info().NameOf(Item.Section));
  std::string text = std::to_string(Index + 1) + "/" + std::to_string(Count) + " " + section +
                     " \"" + Item.GetDisplayText() + "\": ";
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
  return "?";
}

void ShowRunError(const std::string& Text, int32_t Icon) {
  MessageBox(Text, LgWord(runword::ErrorCaption), Icon, TXCmdOK::StaticClass(), kTagOK);
}

}  // namespace

bool MutexExists(std::string_view Text) {
  for (const std::string& line : Lines(Text))
    if (!line.empty() && platform::NamedMutexExists(line)) return true;
  return false;
}

void RequestClose(std::string_view Text) {
  uint32_t message = platform::RegisterWindowMessage("APMActivateApplication");
  if (message == 0) return;
  for (const std::string& title : Lines(Text)) {
    for (platform::HWND wnd : platform::FindWindows("TPUtilWindow", title)) {
      std::intptr_t result = 0;
      platform::SendMessageTimeout(wnd, message, 2, 0, platform::SMTO_NORMAL,
                                   kCloseRequestTimeoutMs, &result);
      std::this_thread::sleep_for(kPauseAfterWindow);
    }
  }
}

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
  return Errno == ENOSPC || Errno == EDQUOT || Errno == EFBIG;
}

// The path whose file system an item writes to ("" for none); its flush is due at the end.
std::string TouchedPath(const TXUICustomItem& Item) {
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
    case TXRunEnd::Done:
      break;
    case TXRunEnd::AppRunning:
      return LgWord(runword::NotClosed);
    case TXRunEnd::Aborted:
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
std::atomic<int> runStopCause{0};
}  // namespace

void RequestRunStop(int Cause) {
  runStopCause = Cause != 0 ? Cause : -1;
}

int RunStopCause() {
  return runStopCause.load();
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

bool RunInstall(TXInstall& Script, const TXProgressCallback& Progress, const TXRunOptions& Options,
                TXRunReport* Report) {
  TXRunReport unused;
  TXRunReport& report = Report ? *Report : unused;
  report = TXRunReport{};
  TXInstallSession& session = InstallSession();
  bool allUsers = session.ConditionState.Contains(cdAllUsers);

  // 1. Where the uninstall information goes.
  std::string programs = (allUsers || Script.optAdminRequired) ? "<pf>" : "<wpf>";
  session.UninstallInfoFolder =
      WithDelimiter(ExpandMacros(programs + kUninstallInformation + Script.UIExt));

  // 2. Running copies of the product.
  if (!CloseRunningApps(*Script.AppItems, Progress)) {
    report.End = TXRunEnd::AppRunning;
    ReportEvent("run", RunEndName(report.End));
    return false;
  }

  // 3. and 4. The logs and the uninstall registration.
  TXOwn<TXUndo> tempLog = New<TXUndo>();
  TXOwn<TXUndoList> logs = New<TXUndoList>();
  platform::HKEY root = allUsers ? platform::HKEY_LOCAL_MACHINE : platform::HKEY_CURRENT_USER;
  std::vector<std::string> keys = ListUninstallKeys(root);

  // 5.
  const int firstRegistration = Script.Items->Count();
  for (int i = 0; i < Script.AppItems->Count(); ++i) {
    TXUIAppItem& app = *Script.AppItems->Items(i);
    if (!app.optSaveLog) continue;
    TXOwn<TXUndo> log = New<TXUndo>();
    log->SetLgID(static_cast<uint32_t>(session.LanguageID));
    TXUIAppItem* primary = GetPrimaryApp(log->AppItems.get());
    primary->Assign(&app);
    primary->ExpandAppMacros();
    log->optAdminRequired = Script.optAdminRequired || allUsers;
    log->optRestart = Script.optRestart;
    log->Design->Assign(Script.Design.get());
    TXUndo& registered = *log;
    logs->Add(log.release());
    RegisterUninstall(Script, app, registered, keys, root);
  }

  // The journal, before the first change.
  TXRunJournal journal;
  if (Options.Journal && !journal.Begin(ProductKeys(Script), *logs, Script, firstRegistration)) {
    report.End = IsDiskFull(journal.LastErrno()) ? TXRunEnd::DiskFull : TXRunEnd::JournalFailed;
    report.Errno = journal.LastErrno();
    report.Path = JournalFolder();
    ReportEvent("run", RunEndName(report.End));
    return false;
  }

  // 6. and 7.
  Script.Categorize();
  bool success = true;
  if (Script.IsReinstallIn(ExpandMacros("<install>"))) session.ConditionState.Include(cdReinstall);
  if (!session.OldFolder.empty()) session.ConditionState.Include(cdOld);
  if (session.SelectedComponents.none()) session.SelectedComponents.set(0);

  // 8. The items.
  std::vector<std::string> touched;
  const int n = Script.Items->Count();
  for (int i = 0; i < n; ++i) {
    TXUICustomItem* item = Script.Items->Items(i);
    if (!item || !IsActive(item)) continue;
    if (const int cause = RunStopCause(); cause != 0) {
      report.End = TXRunEnd::Stopped;
      report.StopCause = cause;
      success = false;
      break;
    }
    TXUndo* log = item->LogIdx < logs->Count() ? logs->Items(item->LogIdx) : nullptr;

    TXOwn<TXUICustomItem> undo;
    std::vector<TXOwn<TXUICustomItem>> records;
    bool done = false;
    ClearError();
    try {
      item->ExpandMacros();
      if (Progress)
        Progress(nullptr, item->Section, item->GetDisplayText(), ProgressPercent(i, n, 1));
      if (journal.Active() && !journal.BeforeItem(i, *item)) {
        report.End = IsDiskFull(journal.LastErrno()) ? TXRunEnd::DiskFull : TXRunEnd::JournalFailed;
        report.Errno = journal.LastErrno();
        report.Path = journal.Path();
        break;
      }
      if (std::string path = TouchedPath(*item); !path.empty()) touched.push_back(path);
      if (item->IsUndo) {
        undo.reset(static_cast<TXUICustomItem*>(item->ClassType().Create()));
        undo->Assign(item);
        done = true;
      } else {
        done = item->Execute(undo);
      }
      if (undo) records.push_back(std::move(undo));
      for (TXOwn<TXUICustomItem>& more : item->TakeMoreUndo()) records.push_back(std::move(more));
    } catch (...) {
      SetErrorIfNone(XErr::ItemException, 0, item->GetDisplayText());
      done = false;
    }
    ReportItem(*item, i, n, done);

    if (GetErrorCode() != 0) {
      done = false;
      // A full disk stops the run whatever the item says. A run that stops is rolled back.
      const bool diskFull = GetErrorCode() == XErr::WriteFile && IsDiskFull(GetErrorDetail());
      if (diskFull) {
        report.End = TXRunEnd::DiskFull;
        report.Errno = GetErrorDetail();
        report.Path = GetErrorText();
      }
      if (item->ErrorOptions == eoShow && !diskFull) {
        ShowRunError(ErrorMessage(*item), kIconError);
      } else if (item->ErrorOptions == eoAbort || diskFull) {
        ShowRunError(ErrorMessage(*item) + "\n" + LgWord(runword::Aborted), kIconError);
        if (!diskFull) report.End = TXRunEnd::Aborted;
        success = false;
        records.clear();
        break;
      }
    }

    int where = kFiledNowhere;
    if (!records.empty()) {
      if (item->Section == isTemp)
        where = kFiledTemporary;
      else if (done && log)
        where = item->LogIdx;
    }
    std::vector<const TXUICustomItem*> filed;
    if (where != kFiledNowhere) {
      TXUndo& into = where == kFiledTemporary ? *tempLog : *log;
      for (TXOwn<TXUICustomItem>& record : records) {
        filed.push_back(record.get());
        into.Items->Add(record.release());
      }
    }
    if (journal.Active() && !journal.AfterItem(i, filed, where)) {
      report.End = IsDiskFull(journal.LastErrno()) ? TXRunEnd::DiskFull : TXRunEnd::JournalFailed;
      report.Errno = journal.LastErrno();
      report.Path = journal.Path();
      break;
    }
  }

  // A run that stopped (an item with eoAbort, a full disk, a journal that cannot be written, a
  // stop asked for): everything the run changed is undone, overwritten and deleted files put
  // back.
  if (report.End == TXRunEnd::DiskFull || report.End == TXRunEnd::JournalFailed ||
      ((report.End == TXRunEnd::Aborted || report.End == TXRunEnd::Stopped) &&
       journal.Active())) {
    report.RolledBack = journal.RollBack();
    ReplayUndo(*tempLog, Progress);
    journal.Finish();
    std::string text = RunEndName(report.End);
    if (!report.Path.empty()) text += " (" + report.Path + ")";
    if (report.End == TXRunEnd::Stopped) text += " (" + StopCauseName(report.StopCause) + ")";
    ReportEvent("run", text + "; rolled back, " + std::to_string(report.RolledBack) +
                           " changes undone");
    return false;
  }
  ReportEvent("run", RunEndName(report.End));
  // The commit point: from here a cut-off run is completed, not rolled back.
  if (success && journal.Active()) journal.ItemsDone();

  // What the items wrote reaches the disks before the logs that name it.
  for (int i = 0; i < logs->Count(); ++i)
    touched.push_back(GetPrimaryApp(logs->Items(i)->AppItems.get())->UILog);
  touched.push_back(platform::RegistryHivePath(platform::HKEY_CURRENT_USER));
  platform::FlushFileSystemsOf(touched);

  // 9. The logs.
  if (success) {
    for (int i = 0; i < logs->Count(); ++i) {
      if (SaveUndoLog(*logs->Items(i)))
        ReportEvent("run", "undo log saved: " +
                               GetPrimaryApp(logs->Items(i)->AppItems.get())->UILog);
      else
        MessageBox(LgWord(runword::LogNotSaved), LgWord(runword::ErrorCaption), kIconWarning,
                   TXCmdOK::StaticClass(), kTagOK);
    }
  }

  // 10. and 11.: the replay also tells the desktop that its menus and associations changed.
  ReplayUndo(*tempLog, Progress);
  if (journal.KeptFiles() > 0)
    ReportEvent("run", "the journal kept " + std::to_string(journal.KeptFiles()) +
                           " old files (" + std::to_string(journal.KeptBytesCopied()) +
                           " bytes copied where no link was possible)");
  journal.Finish();
  return success;
}

namespace {

// The file as the caller gave it: quotes around it (doubled inner quotes) are taken off, since
// the platform receives the file as one argument and needs no quoting.
std::string Unquoted(const std::string& File) {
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
  if (VerbIndex < 0 || VerbIndex > 3) return false;
  return ShellRunVerb(kVerbs[VerbIndex], File, Folder, Parameters);
}

bool ShellOpen(const std::string& File) {
  return ShellRun(0, File, "", "");
}
