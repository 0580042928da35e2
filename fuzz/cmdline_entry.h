//===- fuzz/cmdline_entry.h - One input of the command-line fuzz target -*- C++ -*-===//
//
// The input is used three ways:
//   * as a command line for the parameter reader (TQvParams): no token holds a tab; every token
//     after the first is a switch found by its name, with the value of the last token of that
//     name; a line without double quotes gives exactly its trimmed text split at single spaces;
//   * as a line of arguments for SplitCommandLine: joined again (JoinCommandLine) and split, the
//     same arguments come back;
//   * as arguments, separated by NUL bytes: joined and split, the same arguments come back.
//
// Threads: any; the function keeps no state. Failure: answers an empty text, or a description of
// the broken expectation (the fuzz target then aborts).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

std::string FuzzCmdLineInput(const uint8_t* data, size_t size);
