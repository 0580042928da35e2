// tervik-uninstall: removes an installed product by replaying its undo log.
//
//   tervik-uninstall /file:"LOG" [--yes]      (the form the uninstall entry's command names)
//   tervik-uninstall /file:LOG [--yes]
//   tervik-uninstall --file LOG [--yes]
//
// Loads the log (only one that is ours: a regular file of the running user or root that nobody
// else may write), loads the language the installation ran in, asks whether to remove the
// product (Yes/No; --yes answers Yes, and every later question with its default button; No
// changes nothing, not even the recovery below), asks
// the product's running copies to close, then carries out the log's records, last filed first
// (the log file itself and the uninstall entry are among them), again over what is left as long
// as a pass removes something (a folder that held files replayed after it). Records that fail
// stay in the log, which is then written back in one step (with a record that deletes the log
// itself, replayed first next time), and are listed. The replay keeps a journal
// (install/journal.h); a removal or an installation of the same product that was cut off is
// finished first (rolled back, for an installation).
//
// Exit status: 0 everything was removed, 1 a failure (the reason on standard error; the log
// kept what was not removed), 2 a usage error.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "framework/errors.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"
#include "locale/lgtable.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/fileversion.h"
#include "platform/folders.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kFallbackLanguage = 9;
// The confirmation (the program's title as its value) and its caption.
constexpr uint32_t kWordConfirm = 0x8600A7C1;
constexpr uint32_t kWordCaption = 0x8100A7C2;

const char kUsage[] =
    "usage: tervik-uninstall /file:\"LOG\" [--yes]\n"
    "       tervik-uninstall --file LOG [--yes]\n"
    "       tervik-uninstall --help | --version\n"
    "  removes the product whose undo log is LOG (the uninstall entry names it)\n"
    "  --yes  answers the confirmation with Yes and every other question with its default\n"
    "Exit status: 0 everything was removed, 1 a failure (the reason on standard error; the\n"
    "log keeps what was not removed), 2 a wrong command line.\n";

int Usage(const std::string& Problem) {
  std::fprintf(stderr, "tervik-uninstall: %s (see tervik-uninstall --help)\n", Problem.c_str());
  return kExitUsage;
}

// The value of /file: without one pair of surrounding double quotes.
std::string Unquoted(std::string_view Value) {
  if (Value.size() >= 2 && Value.front() == '"' && Value.back() == '"')
    Value = Value.substr(1, Value.size() - 2);
  return std::string(Value);
}

// What a record removes, from its class name: TXUIDelRegKeyItem -> "RegKey".
std::string RecordKind(const TXUICustomItem& Record) {
  std::string name(Record.ClassName());
  for (std::string_view prefix : {"TXUIDel", "TXUI"}) {
    if (name.rfind(prefix, 0) == 0) {
      name.erase(0, prefix.size());
      break;
    }
  }
  if (name.size() > 4 && name.compare(name.size() - 4, 4, "Item") == 0)
    name.resize(name.size() - 4);
  return name;
}

// The records' kinds and texts, one a line.
std::string ListRecords(const TXUndo& Log) {
  std::string out;
  for (int i = 0; i < Log.Items->Count(); ++i) {
    const TXUICustomItem* record = Log.Items->Items(i);
    if (!record) continue;
    out += "  " + RecordKind(*record) + ": " + record->GetDisplayText() + "\n";
  }
  return out;
}

// Whether a record of Log deletes File.
bool DeletesFile(const TXUndo& Log, const std::string& File) {
  for (int i = 0; i < Log.Items->Count(); ++i) {
    auto* record = dynamic_cast<const TXUIDelFileItem*>(Log.Items->Items(i));
    if (record && record->FileName == File) return true;
  }
  return false;
}

int Uninstall(const std::string& File, bool Yes) {
  RegisterInstallClasses();
  InitMacroProviders();

  // Nothing happens before the question: not even the recovery of a cut-off removal.
  ClearError();
  TXOwn<TXUndo> log = New<TXUndo>();
  const bool loaded = LoadUndoLog(File, log.get());
  if (!loaded && platform::PathExists(File)) {
    // Not ours, or unreadable: never carried out.
    std::fprintf(stderr, "tervik-uninstall: %s: the undo log %s; nothing was changed\n",
                 File.c_str(), ErrorReason().c_str());
    return kExitFailure;
  }
  const std::string reason = loaded ? std::string() : ErrorReason();

  const uint32_t lgID = loaded ? log->GetLgID() : kFallbackLanguage;
  TXToolLanguage language;
  if (!language.Select(lgID)) {
    std::fprintf(stderr,
                 "tervik-uninstall: the language %u of the log is not offered (%s); "
                 "English is used\n",
                 lgID, language.Offered().c_str());
    language.Select(kFallbackLanguage);
  }
  InstallSession().Reset();
  InstallSession().LanguageID = static_cast<int32_t>(lgID ? lgID : kFallbackLanguage);

  TXConsoleProgress progress(platform::StderrIsTerminal());
  LoadScriptedAnswers();
  SetMessageBoxHandler(InstallQuestionHandler(Yes, &progress));

  std::string title;
  if (loaded) {
    const TXUIAppItem& app = *GetPrimaryApp(log->AppItems.get());
    title = app.Title.empty() ? app.LogTitle : app.Title;
  }
  // Without --yes nobody answering means No: nothing is removed unasked.
  int32_t answer = MessageBox(FormatText(LgWord(kWordConfirm), {title.empty() ? File : title}),
                              LgWord(kWordCaption), kIconQuestion, TXCmdYesNo::StaticClass(),
                              Yes ? kTagYes : kTagNo);
  if (answer != kTagYes) {
    std::fprintf(stderr, "tervik-uninstall: cancelled; nothing was changed\n");
    return kExitFailure;
  }

  // A removal of this log that was cut off, or an installation that was, is finished first.
  std::vector<std::string> keys =
      loaded ? UndoLogKeys(*log, File) : std::vector<std::string>{"log:" + File};
  TXRecoveryReport recovered = RecoverInterrupted(keys, TXRecoverMode::Rollback, nullptr);
  for (const std::string& line : recovered.Lines)
    std::fprintf(stderr, "tervik-uninstall: %s\n", line.c_str());
  if (recovered.Journals > 0) {
    // What the recovery left is all there is to remove now.
    ClearError();
    log = New<TXUndo>();
    if (!LoadUndoLog(File, log.get())) {
      if (platform::FileExists(File)) {
        std::fprintf(stderr, "tervik-uninstall: %s: the undo log %s\n", File.c_str(),
                     ErrorReason().c_str());
        return kExitFailure;
      }
      std::fprintf(stderr, "Nothing is left to remove.\n");
      return recovered.Failed ? kExitFailure : kExitOk;
    }
  } else if (!loaded) {
    std::fprintf(stderr, "tervik-uninstall: %s: the undo log %s\n", File.c_str(), reason.c_str());
    return kExitFailure;
  }
  const TXUIAppItem& app = *GetPrimaryApp(log->AppItems.get());
  if (title.empty()) title = app.Title.empty() ? app.LogTitle : app.Title;

  if (!CloseRunningApps(*log->AppItems, progress.Callback())) {
    progress.EndLine();
    std::fprintf(stderr,
                 "tervik-uninstall: %s is still running and was not closed; nothing was "
                 "removed\n",
                 app.MutexTitle.empty() ? title.c_str() : app.MutexTitle.c_str());
    return kExitFailure;
  }

  // A merged log can list a folder after the files of an older installation that it holds
  // (the older records come first, so they are replayed last); the folder goes on the next
  // pass. Passes repeat while they remove something.
  // Each pass is journaled (the records as they stand, then each one replayed), so that a
  // removal cut off midway is finished by the next run of the uninstaller or of the installer,
  // although the log file and the uninstall entry, replayed first, are gone by then.
  TXUninstallJournal journal;
  const std::vector<std::string> logKeys = UndoLogKeys(*log, File);
  for (int left = log->Items->Count(); left > 0;) {
    if (!journal.BeginPass(logKeys, File, *log)) {
      progress.EndLine();
      std::fprintf(stderr,
                   "tervik-uninstall: the removal's journal cannot be written in %s; nothing "
                   "more was removed\n",
                   JournalFolder().c_str());
      return kExitFailure;
    }
    ReplayUndo(*log, progress.Callback(), [&journal](int Index) { journal.Replayed(Index); });
    if (log->Items->Count() == left) break;
    left = log->Items->Count();
  }
  progress.EndLine();
  if (log->Items->Count() == 0) {
    journal.Finish();
    std::fprintf(stderr, "%s was removed.\n", title.empty() ? "The program" : title.c_str());
    return kExitOk;
  }

  std::string failed = ListRecords(*log);
  // The log written back is removed first on the next run, so that it does not keep its own
  // folder from going.
  if (!DeletesFile(*log, File)) {
    TXOwn<TXUIDelFileItem> self = New<TXUIDelFileItem>();
    self->FileName = File;
    self->IsUndo = true;
    self->Section = isFile;
    log->Items->Add(self.release());
  }
  const bool saved = SaveUndoLogFile(File, log.get());
  journal.Finish();
  if (saved) {
    std::fprintf(stderr, "tervik-uninstall: these could not be removed (kept in %s):\n%s",
                 File.c_str(), failed.c_str());
  } else {
    std::fprintf(stderr,
                 "tervik-uninstall: these could not be removed, and the log %s could not be "
                 "written again:\n%s",
                 File.c_str(), failed.c_str());
  }
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> file;
  bool yes = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::optional<std::string> value;
    if (a == "--yes") {
      yes = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a == "--version") {
      std::printf("%s\n", platform::ProgramVersionLine("tervik-uninstall").c_str());
      return kExitOk;
    }
    if (a.size() > 6 && SameText(a.substr(0, 6), "/file:")) {
      value = Unquoted(a.substr(6));
    } else if (a.rfind("--file=", 0) == 0) {
      value = Unquoted(a.substr(7));
    } else if (a == "--file") {
      if (i + 1 >= argc) return Usage("--file needs the log file");
      value = argv[++i];
    } else {
      return Usage(a.rfind("-", 0) == 0
                       ? UnknownSwitchText(a, {"--file", "--yes", "--help", "--version"})
                       : "unknown argument \"" + std::string(a) + "\"");
    }
    if (file) return Usage("one log file only");
    if (value->empty()) return Usage("the log file is empty");
    file = *value;
  }
  if (!file) return Usage("no log file given");
  try {
    return Uninstall(*file, yes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tervik-uninstall: %s\n", e.what());
    return kExitFailure;
  }
}
