//===- framework/strutil.h - Small text helpers -*- C++ -*-===//
//
// Texts are UTF-8 in std::string throughout; wide strings (UTF-16) appear only where a stored
// format or a peer needs them. Case-insensitive comparison here is ASCII-only, as for class,
// property and value names. Pure functions: any thread, never throw (but for allocation).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

bool SameText(std::string_view a, std::string_view b);    // ASCII case-insensitive equality
int CompareText(std::string_view a, std::string_view b);  // ASCII case-insensitive order
std::string LowerCase(std::string_view s);                // ASCII
std::string UpperCase(std::string_view s);                // ASCII
std::string_view Trim(std::string_view s);                // spaces and control characters

// Decimal text to integer; nullopt when the whole text is not a number.
std::optional<int64_t> ParseInt64(std::string_view s);
// Whether every character of s is a decimal digit (true for "").
bool AllDigits(std::string_view s);

// A word of the language table with its values: every "%s" takes the next value in order (""
// when the values run out), "%%" is a percent sign, any other "%" stays as it is. The values are
// inserted as they are, never read as formats themselves.
std::string FormatText(std::string_view Format, std::initializer_list<std::string_view> Values);

// The name of Known nearest to Given by edit distance (letters compared without regard to case),
// when it is near enough to be a slip of the keyboard: at most a third of Given's length apart
// (at least one edit, at most three). Empty when none is.
std::string NearestName(std::string_view Given, const std::vector<std::string_view>& Known);

// What a program says of a switch it does not know (a value after "=" left out), naming the
// nearest known switch:  unknown option "--slient"; did you mean --silent?
std::string UnknownSwitchText(std::string_view Arg, const std::vector<std::string_view>& Known);

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
