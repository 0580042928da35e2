//===- platform/process.h - Command lines, starting programs and waiting for them -*- C++ -*-===//
//
// GetCommandLine answers the process's full command line as one text, program path included,
// the way the original platform hands it over: arguments separated by single spaces, an
// argument that is empty or holds a space, a tab or a double quote written in double quotes
// with its inner double quotes doubled and every run of backslashes that stands before a
// double quote (an inner one or the closing one) doubled; for a switch (an argument after the first with a "="
// before any such character) only the value is quoted: -d="/home/a b". Any thread; an
// unreadable command line gives "".
//
// SplitCommandLine is the inverse for a line of arguments (no program name in front), by the
// rules programs of that platform apply to their own command line: spaces and tabs separate
// arguments outside double quotes; a double quote toggles quoting, and inside quotes two double
// quotes in a row give one literal double quote; 2n backslashes before a double quote give n
// backslashes and the quote keeps its meaning, 2n+1 give n backslashes and a literal quote;
// backslashes before anything else are literal. "" gives an empty argument. Pure; no failure.
//
// StartProgram starts a program from a command line: the arguments are SplitCommandLine's; the
// first is the program. A program path with a "/" is taken as it is (a relative one from the
// caller's current folder, not from WorkingFolder); one without is looked for along $PATH.
// The program is spawned directly (posix_spawn, never through a shell) with the caller's
// environment, in WorkingFolder when that is not empty, with default signal handling and an
// empty signal mask, and with no open file beyond standard input, output and error. Minimized
// is accepted for the callers' sake; a spawned program has no window state to ask for here.
// A program that cannot be started (missing, not executable, a folder that cannot be entered)
// answers false: the exec failure reaches the caller through the spawn's own result.
// The caller owns the child: it must wait for it (WaitProgram) or hand it to ReapInBackground.
//
// WaitProgram waits until the program has ended and gives its exit code (128 + the signal
// number when a signal ended it). Meanwhile WhileWaiting (when given) is called at least every
// kWaitTickMs and whenever the calling thread's message queue has work (MessageQueueFd), so the
// caller can process its messages; its exceptions pass to the caller (the child is then still
// running and still the caller's). Answers false for a process that is not a child of this one.
//
// Threads: any thread; one waiter per child.
//===----------------------------------------------------------------------===//
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string GetCommandLine();
// The process's own arguments as it received them (argv[0] first).
std::vector<std::string> CommandLineArguments();
// Joins arguments into one command line by the rule above.
std::string JoinCommandLine(const std::vector<std::string>& args);
// Splits a line of arguments by the rule above.
std::vector<std::string> SplitCommandLine(std::string_view line);

inline constexpr int kWaitTickMs = 50;

// Starts the program of CommandLine; *Pid (when given) receives its process id.
bool StartProgram(const std::string& CommandLine, const std::string& WorkingFolder, bool Minimized,
                  int* Pid);
// Starts argv[0] with argv as StartProgram does (the vector form of the same call).
bool StartProgramArgs(const std::vector<std::string>& argv, const std::string& WorkingFolder,
                      int* Pid);
// Waits for the end of a child started by StartProgram.
bool WaitProgram(int Pid, int* ExitCode, const std::function<void()>& WhileWaiting);
// Waits for the child on a detached thread, so that it leaves no zombie behind.
void ReapInBackground(int Pid);
// This process's id.
int CurrentProcessId();

}  // namespace platform
