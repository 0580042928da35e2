// tervik-uninstall: removes an installed product by replaying its undo log.
//
//   tervik-uninstall /file:"LOG" [--yes]      (the form the uninstall entry's command names)
//   tervik-uninstall /file:LOG [--yes]
//   tervik-uninstall --file LOG [--yes] [--window | --no-window] [--tour DIR]
//
// A terminal or a window: started from a menu (no terminal on standard input, output or error,
// a display named by DISPLAY or WAYLAND_DISPLAY, and no answers given beforehand by --yes or
// TERVIK_ANSWERS) it asks and reports in the setup's skinned message dialog and shows the
// removal's progress in a window (window.h), in the language the installation used; otherwise
// it asks and reports on the terminal as below. --window and --no-window choose either way;
// --tour DIR is the window offscreen as a reviewer sees it: each window saved as DIR/NN-NAME.png,
// the confirmation answered Yes and every other question with its default button.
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
// Run by root for an installation for all users (Install --all-users: an uninstall entry of the
// system's registry in /var/lib/tervik names the log), it removes that installation, with the
// system's registry, journals and menus; otherwise the user's.
//
// Exit status: 0 everything was removed, 1 a failure (the reason on standard error, and in the
// window; the log kept what was not removed), 2 a usage error, 3 the removal was declined
// (nothing removed), as the setup's "cancelled".
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/console.h"
#include "face.h"
#include "framework/errors.h"
#include "framework/qvregistry.h"
#include "framework/strutil.h"
#include "install/fileitems.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"
#include "install/sysitems.h"
#include "install/uninstall.h"
#include "locale/lgtable.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/fileversion.h"
#include "platform/folders.h"
#include "platform/keptsetup.h"
#include "platform/scope.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 3;
constexpr uint32_t kFallbackLanguage = 9;
// The confirmation (the program's title as its value); its caption is kWordUninstallCaption.
constexpr uint32_t kWordConfirm = 0x8600A7C1;

const char kUsage[] =
    "usage: tervik-uninstall /file:\"LOG\" [--yes]\n"
    "       tervik-uninstall --file LOG [--yes] [--window | --no-window] [--tour DIR]\n"
    "       tervik-uninstall --help | --version\n"
    "  removes the product whose undo log is LOG (the uninstall entry names it)\n"
    "  --yes        answers the confirmation with Yes and every other question with its default\n"
    "  --window     asks and reports in windows (the default without a terminal, with a display\n"
    "               and no answers given beforehand)\n"
    "  --no-window  asks and reports on the terminal\n"
    "  --tour DIR   the windows offscreen, each saved as DIR/NN-NAME.png; the confirmation is\n"
    "               answered Yes, every other question with its default button\n"
    "Exit status: 0 everything was removed, 1 a failure (the reason on standard error; the\n"
    "log keeps what was not removed), 2 a wrong command line, 3 declined at the confirmation\n"
    "(nothing was removed).\n";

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

// Whether File is the log of an installation for all users: as root, an uninstall entry of the
// system's registry (/var/lib/tervik) names it. The scope is then the system's for the whole
// removal (registry, journals, menus); otherwise it stays the user's. Decided before anything
// reads a folder.
bool ChooseScopeFor(const std::string& File) {
  if (::geteuid() != 0 ||
      !platform::PathExists(std::string(platform::kSystemDataFolder) + "/registry"))
    return false;
  if (!platform::SetInstallScope(platform::InstallScope::AllUsers)) return false;
  for (const std::string& name : ListUninstallKeys(platform::HKEY_CURRENT_USER)) {
    TQvRegistry reg(platform::RegAccess::Read);
    if (!reg.OpenKeyReadOnly(std::string(kUninstallKey) + "\\" + name)) continue;
    const std::string named =
        ExtractBetween("/file:\"", "\"", reg.ReadStringDef("UninstallString", ""));
    if (!named.empty() && SameText(named, File)) return true;
  }
  platform::SetInstallScope(platform::InstallScope::PerUser);
  return false;
}

int Uninstall(const std::string& File, bool Yes, TXUninstallFace& Face) {
  RegisterInstallClasses();
  InitMacroProviders();

  // Nothing happens before the question: not even the recovery of a cut-off removal.
  ClearError();
  TXOwn<TXUndo> log = New<TXUndo>();
  const bool loaded = LoadUndoLog(File, log.get());
  const std::string reason = loaded ? std::string() : ErrorReason();

  TXToolLanguage language;
  const uint32_t lgID = loaded ? log->GetLgID() : 0;
  if (!loaded) {
    language.SelectDefault();  // the window speaks the user's language then
  } else if (!language.Select(lgID)) {
    Face.Say(TXUninstallNote::LanguageMissing, {std::to_string(lgID), language.Offered()});
    language.Select(kFallbackLanguage);
  }
  if (!loaded && platform::PathExists(File)) {
    // Not ours, or unreadable: never carried out.
    Face.Say(TXUninstallNote::Unreadable, {File, reason});
    return kExitFailure;
  }
  InstallSession().Reset();
  InstallSession().LanguageID = static_cast<int32_t>(lgID ? lgID : kFallbackLanguage);

  Face.InstallQuestions(Yes);

  std::string title;
  if (loaded) {
    const TXUIAppItem& app = *GetPrimaryApp(log->AppItems.get());
    title = app.Title.empty() ? app.LogTitle : app.Title;
  }
  // Without --yes nobody answering means No: nothing is removed unasked.
  int32_t answer = MessageBox(FormatText(LgWord(kWordConfirm), {title.empty() ? File : title}),
                              LgWord(kWordUninstallCaption), kIconQuestion, TXCmdYesNo::StaticClass(),
                              Yes ? kTagYes : kTagNo);
  if (answer != kTagYes) {
    Face.Say(TXUninstallNote::Cancelled, {});
    return kExitCancelled;
  }
  Face.Phase(TXRunPhase::Removing, title.empty() ? File : title);

  // A removal of this log that was cut off, or an installation that was, is finished first.
  std::vector<std::string> keys =
      loaded ? UndoLogKeys(*log, File) : std::vector<std::string>{"log:" + File};
  TXRecoveryReport recovered = RecoverInterrupted(keys, TXRecoverMode::Rollback, nullptr);
  for (const std::string& line : recovered.Lines) Face.Notice(line);
  if (recovered.Journals > 0) {
    // What the recovery left is all there is to remove now.
    ClearError();
    log = New<TXUndo>();
    if (!LoadUndoLog(File, log.get())) {
      if (platform::FileExists(File)) {
        Face.Say(TXUninstallNote::Unreadable, {File, ErrorReason()});
        return kExitFailure;
      }
      Face.Say(TXUninstallNote::NothingLeft, {});
      return recovered.Failed ? kExitFailure : kExitOk;
    }
  } else if (!loaded) {
    Face.Say(TXUninstallNote::Unreadable, {File, reason});
    return kExitFailure;
  }
  const TXUIAppItem& app = *GetPrimaryApp(log->AppItems.get());
  if (title.empty()) title = app.Title.empty() ? app.LogTitle : app.Title;

  const TXProgressCallback progress = Face.Progress();
  if (!CloseRunningApps(*log->AppItems, progress)) {
    Face.EndProgress();
    Face.Say(TXUninstallNote::NotClosed, {app.MutexTitle.empty() ? title : app.MutexTitle});
    return kExitFailure;
  }

  // Each pass is journaled (the records as they stand, then each one replayed), so that a
  // removal cut off midway is finished by the next run of the uninstaller or of the installer,
  // although the log file and the uninstall entry, replayed first, are gone by then.
  TXUninstallJournal journal;
  const std::vector<std::string> logKeys = UndoLogKeys(*log, File);
  const TXRemoval removal = RemoveRecorded(
      *log, progress,
      [&](TXUndo& Passing) { return journal.BeginPass(logKeys, File, Passing); },
      [&journal](int Index) { journal.Replayed(Index); });
  Face.EndProgress();
  if (removal == TXRemoval::Stopped) {
    Face.Say(TXUninstallNote::JournalFailed, {JournalFolder()});
    return kExitFailure;
  }
  if (removal == TXRemoval::Complete) {
    journal.Finish();
    // The setup kept for the product's updates goes with the product.
    platform::ForgetKeptSetups(app.LogTitle);
    Face.Say(TXUninstallNote::Removed, {title});
    return kExitOk;
  }

  const std::string failed = ListRecords(*log);
  const bool saved = KeepUnremoved(File, *log);
  journal.Finish();
  Face.Say(saved ? TXUninstallNote::Kept : TXUninstallNote::KeptUnsaved, {title, File, failed});
  return kExitFailure;
}

// The terminal: the questions on the console, the progress line and the reports on standard
// error, in English as before.
class TXConsoleFace : public TXUninstallFace {
 public:
  TXConsoleFace() : progress_(platform::StderrIsTerminal()) {}

  void InstallQuestions(bool Yes) override {
    LoadScriptedAnswers();
    SetMessageBoxHandler(InstallQuestionHandler(Yes, &progress_));
  }
  TXProgressCallback Progress() override { return progress_.Callback(); }
  void EndProgress() override { progress_.EndLine(); }
  void Say(TXUninstallNote Note, const std::vector<std::string>& Values) override {
    SayOnConsole(Note, Values);
  }

 protected:
  // The phases show as the progress line; a recovery's lines on standard error.
  void ShowPhase(TXRunPhase, const std::string&) override {}
  void ShowNotice(const std::string& Text) override {
    progress_.EndLine();
    std::fprintf(stderr, "tervik-uninstall: %s\n", Text.c_str());
  }

 private:
  TXConsoleProgress progress_;
};

}  // namespace

void SayOnConsole(TXUninstallNote Note, const std::vector<std::string>& V) {
  auto value = [&V](size_t i) { return i < V.size() ? V[i].c_str() : ""; };
  switch (Note) {
    case TXUninstallNote::LanguageMissing:
      std::fprintf(stderr,
                   "tervik-uninstall: the language %s of the log is not offered (%s); "
                   "English is used\n",
                   value(0), value(1));
      break;
    case TXUninstallNote::Unreadable:
      std::fprintf(stderr, "tervik-uninstall: %s: the undo log %s; nothing was changed\n",
                   value(0), value(1));
      break;
    case TXUninstallNote::Cancelled:
      std::fprintf(stderr, "tervik-uninstall: cancelled; nothing was changed\n");
      break;
    case TXUninstallNote::NothingLeft:
      std::fprintf(stderr, "Nothing is left to remove.\n");
      break;
    case TXUninstallNote::NotClosed:
      std::fprintf(stderr,
                   "tervik-uninstall: %s is still running and was not closed; nothing was "
                   "removed\n",
                   value(0));
      break;
    case TXUninstallNote::JournalFailed:
      std::fprintf(stderr,
                   "tervik-uninstall: the removal's journal cannot be written in %s; nothing "
                   "more was removed\n",
                   value(0));
      break;
    case TXUninstallNote::Removed:
      std::fprintf(stderr, "%s was removed.\n", V.empty() || V[0].empty() ? "The program" : value(0));
      break;
    case TXUninstallNote::Kept:
      std::fprintf(stderr, "tervik-uninstall: these could not be removed (kept in %s):\n%s",
                   value(1), value(2));
      break;
    case TXUninstallNote::KeptUnsaved:
      std::fprintf(stderr,
                   "tervik-uninstall: these could not be removed, and the log %s could not be "
                   "written again:\n%s",
                   value(1), value(2));
      break;
  }
}

int main(int argc, char** argv) {
  std::optional<std::string> file;
  bool yes = false;
  std::optional<bool> window;
  std::string tourDir;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    std::optional<std::string> value;
    if (a == "--yes") {
      yes = true;
      continue;
    }
    if (a == "--window" || a == "--no-window") {
      window = a == "--window";
      continue;
    }
    if (a == "--tour") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Usage("--tour needs a folder");
      tourDir = argv[++i];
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
                       ? UnknownSwitchText(a, {"--file", "--yes", "--window", "--no-window",
                                               "--tour", "--help", "--version"})
                       : "unknown argument \"" + std::string(a) + "\"");
    }
    if (file) return Usage("one log file only");
    if (value->empty()) return Usage("the log file is empty");
    file = *value;
  }
  if (!file) return Usage("no log file given");
  if (!tourDir.empty() && window == false) return Usage("--tour shows the windows: not with --no-window");
  ChooseScopeFor(*file);
  const bool windowed = !tourDir.empty() || window.value_or(WantsWindow(yes));
  try {
    if (windowed) {
      return RunInWindow(argc, argv, tourDir, [&](TXUninstallFace& Face) {
        return Uninstall(*file, yes, Face);
      });
    }
    TXConsoleFace console;
    return Uninstall(*file, yes, console);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tervik-uninstall: %s\n", e.what());
    return kExitFailure;
  }
}
