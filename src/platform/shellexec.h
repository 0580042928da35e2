//===- platform/shellexec.h - Asking the desktop to open, run or show a file -*- C++ -*-===//
//
// ShellExecute carries out a verb on a file the way the desktop would, without a shell:
//
//   "open" or "" : a regular file that the user may execute is started as a program
//                  (StartProgram with the command line <quoted File> <Parameters>, in Folder
//                  when that is not empty) and not waited for; anything else that exists (a
//                  document, a folder) and every address with a scheme ("https://...",
//                  "mailto:...") goes to `xdg-open File`, which picks the user's application.
//                  Parameters are passed to programs only, as the desktop does.
//   "explore"    : an existing folder is shown with `xdg-open Folder-path`; a file answers
//                  false.
//   "print", "install" and any other verb: false. The desktop here has no way to print a
//                  document or to install a driver file from its name alone.
//
// File may be written in double quotes (a doubled double quote inside stands for one); a
// relative path is taken from Folder when that is given, else from the current folder.
// Verbs compare case-insensitively (ASCII). xdg-open is looked for along $PATH; when it is not
// there, or the file does not exist, the answer is false. Every child is reaped on a detached
// thread (ReapInBackground), so none stays behind as a zombie; the answer only tells whether it
// was started.
//
// Threads: any thread. Failure: false; nothing throws (but for std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>

namespace platform {

bool ShellExecute(std::string_view Verb, const std::string& File, const std::string& Parameters,
                  const std::string& Folder);

// Hands an address to the desktop's opener (`xdg-open Address`) as an address: it is never
// looked up as a file, so nothing of that name in the current folder is run or opened. Only an
// absolute http or https address with a host and without white space or control characters is
// handed on; anything else answers false.
bool OpenAddress(const std::string& Address);
// Whether Address is one that OpenAddress hands on.
bool IsWebAddress(const std::string& Address);

}  // namespace platform
