//===- platform/console.h - The program's terminal -*- C++ -*-===//
//
// What a program without a window needs to talk to the user: whether standard input is a
// terminal, reading one line from it, and writing to standard error (questions go there so that
// standard output stays the program's own).
//
// Threads: any thread; concurrent readers or writers need the caller's guard to keep lines
// whole. Failure: ReadConsoleLine answers false at the end of input or on a read error.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>

namespace platform {

bool StdinIsTerminal();
// Whether standard error is a terminal (TERM=dumb counts as none): a progress line may then be
// redrawn in place.
bool StderrIsTerminal();
// One line without its line end (a CR before the LF is removed too).
bool ReadConsoleLine(std::string& line);
void WriteConsole(std::string_view text);

}  // namespace platform
