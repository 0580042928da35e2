//===- platform/process.h - The process's own command line -*- C++ -*-===//
//
// GetCommandLine answers the process's full command line as one text, program path included,
// the way the original platform hands it over: arguments separated by single spaces, an
// argument that is empty or holds a space, a tab or a double quote written in double quotes
// with its inner double quotes doubled; for a switch (an argument after the first with a "="
// before any such character) only the value is quoted: -d="/home/a b". Any thread; an
// unreadable command line gives "".
//===----------------------------------------------------------------------===//
#pragma once

#include <string>
#include <vector>

namespace platform {

std::string GetCommandLine();
// Joins arguments into one command line by the rule above.
std::string JoinCommandLine(const std::vector<std::string>& args);

}  // namespace platform
