// What the uninstaller says, and where: on the terminal (the questions on the console, the
// progress line and the reports on standard error) or in windows (window.cpp: the skinned
// message dialog for the questions and reports, a progress window while it removes).
//
// The rule for the window (WantsWindow): nothing of the program is on a terminal (standard
// input, output and error are none), a display is named (DISPLAY or WAYLAND_DISPLAY), and no
// answers are given beforehand (--yes, TERVIK_ANSWERS): a program started from a desktop's menu.
// A window face prints every report on standard error as well.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "install/face.h"
#include "install/uninstall.h"

// The caption of the uninstaller's questions and windows, a word of the language files.
inline constexpr uint32_t kWordUninstallCaption = 0x8100A7C2;

enum class TXUninstallNote {
  LanguageMissing,  // {language id, offered}: on standard error only
  Unreadable,       // {log file, reason}
  Cancelled,        // {}: the user said No
  NothingLeft,      // {}
  NotClosed,        // {title}
  JournalFailed,    // {journal folder}
  Removed,          // {title}
  Kept,             // {title, log file, the records left, one a line}
  KeptUnsaved,      // {title, log file, the records left}
};

// The run's face (install/face.h) with what only an uninstall says. Its phase: Removing (the user
// agreed: the removal of the title given begins); a recovery's lines are its notices.
class TXUninstallFace : public IXRunFace {
 public:
  // Makes this face the process's question handler (Yes: answers given beforehand).
  virtual void InstallQuestions(bool Yes) = 0;
  virtual TXProgressCallback Progress() = 0;
  virtual void EndProgress() = 0;
  virtual void Say(TXUninstallNote Note, const std::vector<std::string>& Values) = 0;
};

// The report on standard error, in English.
void SayOnConsole(TXUninstallNote Note, const std::vector<std::string>& Values);

bool WantsWindow(bool Yes);

// Runs Work with the window face inside a QApplication made of argc/argv; TourDir not empty:
// the tour (see main.cpp). Answers Work's answer.
int RunInWindow(int argc, char** argv, const std::string& TourDir,
                const std::function<int(TXUninstallFace&)>& Work);
