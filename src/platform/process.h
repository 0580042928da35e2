//===- platform/process.h - The process's own command line -*- C++ -*-===//
//
// GetCommandLine answers the process's full command line as one text, program path included,
// the way the original platform hands it over: arguments separated by single spaces, an
// argument that is empty or holds a space, a tab or a double quote written in double quotes
// with its inner double quotes doubled; for a switch (an argument after the first with a "="
// before any such character) only the value is quoted: -d="/home/a b". Any thread; an
// unreadable command line gives "".
//
// SplitCommandLine is the inverse for a line of arguments (no program name in front), by the
// rules programs of that platform apply to their own command line: spaces and tabs separate
// arguments outside double quotes; a double quote toggles quoting, and inside quotes two double
// quotes in a row give one literal double quote; 2n backslashes before a double quote give n
// backslashes and the quote keeps its meaning, 2n+1 give n backslashes and a literal quote;
// backslashes before anything else are literal. "" gives an empty argument. Pure; no failure.
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string GetCommandLine();
// Joins arguments into one command line by the rule above.
std::string JoinCommandLine(const std::vector<std::string>& args);
// Splits a line of arguments by the rule above.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace platform
