//===- app/console.h - What the install programs share on the console -*- C++ -*-===//
//
// The console side of the programs that install and uninstall without a window (xinstall run,
// tervik-uninstall, the setup program's unattended mode):
//
//   TXToolLanguage   loads one of the embedded language files into the program-wide word table
//                    the way the wizard does (TXAppWizard with AddEmbeddedLanguages, then
//                    SelectLanguage): the language whose id is asked for, else the one with the
//                    same primary language (1031 finds German, 7); SelectDefault takes the one
//                    the window starts with (the system's language first, else English). It
//                    keeps the wizard and its stream boxes while it lives and frees the word
//                    table when it goes.
//   TXConsoleRunFace the run's phases and notices (install/face.h) as lines of their own.
//   TXConsoleProgress  the progress of a run or a replay on standard error: percent, section and
//                    text. On a terminal one line is rewritten in place; otherwise every report
//                    that changes the percent or the text is a line of its own. ShowBar does
//                    the same for a whole setup's bar (thousandths): on a terminal a bar with
//                    the working text, otherwise the working text when it changes and a line
//                    "PHASE N%" at every tenth ("download 40%").
//   InstallQuestionHandler  the message-box hook of these programs: it ends the progress line
//                    before the question is printed. TXAnswering::Defaults answers every
//                    question with its default button; Scripted takes the scripted answers
//                    (TERVIK_ANSWERS) and then the default button, never the terminal; Ask lets
//                    the console handler ask (scripted answers, the terminal, else the
//                    default). When no person answers (Defaults, Scripted without answers left,
//                    or no terminal and no scripted answer left) a question that comes back
//                    unchanged is answered again only after a pause of a second, and after
//                    kRepeatLimit rounds with its cancel button: a program that never closes
//                    ends the run instead of keeping it waiting forever.
//   TXStopOnSignals  the termination signals (SIGTERM from a logout or a kill, SIGINT and SIGHUP
//                    from a terminal) as an orderly stop instead of a death midway: made first in
//                    main(), before any other thread starts, it blocks them and watches them on a
//                    thread of its own. The first one asks the run in progress to stop and roll
//                    back (RequestRunStop, install/run.h), then OnStop runs on the watcher's
//                    thread (the setup program lets its transfers give up there); later ones are
//                    taken and ignored. Cause() is the signal taken (0 none); a program that ends
//                    because of it exits with ExitStatusOf(Cause()), 128 + the signal, as the
//                    shell reports a program the signal ended.
//
// Threads: the main thread (the run of these programs is on the main thread), but for
// TXStopOnSignals' own watcher. Ownership: the
// language object owns its wizard and boxes; the handler keeps a pointer to the progress display,
// which must outlive the handler's use. Failure: TXToolLanguage::Select answers false when no
// embedded language fits or the file does not load; the rest does not fail.
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "framework/classes.h"
#include "install/face.h"
#include "install/uninstall.h"
#include "locale/msgbox.h"

class TComponent;
class TXAppWizard;

class TXToolLanguage {
 public:
  TXToolLanguage();
  ~TXToolLanguage();
  TXToolLanguage(const TXToolLanguage&) = delete;
  TXToolLanguage& operator=(const TXToolLanguage&) = delete;

  // Loads the language LgID (or one of its primary language) into Lg(); false when none of the
  // embedded languages fits or it does not load.
  bool Select(uint32_t LgID);
  // Loads the language the window starts with (the first offered: the system's language when
  // one of the files has it, else English); answers its id, 0 when it does not load.
  uint32_t SelectDefault();
  // The embedded languages as "9 English, 7 Deutsch, 1050 Hrvatski" (for messages).
  std::string Offered() const;

 private:
  TXOwn<TComponent> owner_;
  TXOwn<TXAppWizard> wizard_;
};

class TXConsoleProgress {
 public:
  explicit TXConsoleProgress(bool InPlace);
  ~TXConsoleProgress();

  void Report(TXUISection Section, const std::string& Text, int Percent);
  // Ends a line being rewritten in place (before other output); nothing otherwise.
  void EndLine();
  // A callback for RunInstall and ReplayUndo that reports here.
  TXProgressCallback Callback();
  // The bar of a whole setup: Phase a short word ("download"), Text the working text, PerMille
  // the bar's position 0..1000.
  void ShowBar(const std::string& Phase, const std::string& Text, int PerMille);

 private:
  bool inPlace_;
  int lastTenth_ = -1;
  std::string lastPhase_;
  bool lineOpen_ = false;
  int lastPercent_ = -1;
  std::string lastText_;
};

// The run's face on the console (install/face.h) beside a progress line: a phase other than the
// first is a line of its own ("roll back: Putting back ..."), a notice too; both end the progress
// line first. Called on the thread that reports to Progress.
class TXConsoleRunFace : public IXRunFace {
 public:
  explicit TXConsoleRunFace(TXConsoleProgress* Progress) : progress_(Progress) {}

 protected:
  void ShowPhase(TXRunPhase Phase, const std::string& Text) override;
  void ShowNotice(const std::string& Text) override;

 private:
  TXConsoleProgress* progress_;
};

inline constexpr int kRepeatLimit = 10;

enum class TXAnswering { Ask, Defaults, Scripted };

TXMessageBoxHandler InstallQuestionHandler(TXAnswering Answering, TXConsoleProgress* Progress);
// Defaults when Unattended, else Ask.
TXMessageBoxHandler InstallQuestionHandler(bool Unattended, TXConsoleProgress* Progress);

class TXStopOnSignals {
 public:
  explicit TXStopOnSignals(std::function<void(int Signal)> OnStop = {});
  ~TXStopOnSignals();
  TXStopOnSignals(const TXStopOnSignals&) = delete;
  TXStopOnSignals& operator=(const TXStopOnSignals&) = delete;

  int Cause() const { return cause_.load(); }
  static int ExitStatusOf(int Signal) { return 128 + Signal; }

 private:
  void Watch();
  std::function<void(int)> onStop_;
  std::atomic<int> cause_{0};
  int signals_ = -1;
  int wake_ = -1;
  std::thread watcher_;
};

// The error record of the calling thread as a reason for a message: what the code means, the
// record's text when it has one, and the code ("cannot be read (error 44)").
std::string ErrorReason();
