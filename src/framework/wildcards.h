//===- framework/wildcards.h - File name patterns -*- C++ -*-===//
//
// MatchesMask answers whether a file name matches a pattern by the rules install scripts were
// written for:
//   *      any run of characters, also none;
//   ?      exactly one character (one code point of UTF-8; a byte that is not valid UTF-8 counts
//          as one character);
//   X.*    a pattern ending in ".*" also matches the names that match X (the ".*" may match the
//          end of the name): "*.*" matches every name (also one without a dot), "readme.*"
//          matches "readme";
//   X.     a pattern ending in one "." matches the names that match X and contain no dot
//          ("*." finds the names without an extension);
//   other characters match themselves without regard to case (ASCII letters; other characters
//   must be equal).
// An empty pattern or an empty name matches nothing.
//
// Pure functions: any thread, no failure.
//===----------------------------------------------------------------------===//
#pragma once

#include <string_view>

bool MatchesMask(std::string_view name, std::string_view mask);
