// File name patterns: the rules of "*", "?", the trailing ".*" and ".", case, and UTF-8.
#include "framework/wildcards.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* Name;
  const char* Mask;
  bool Matches;
};

TEST(Wildcards, MatchTable) {
  const MaskCase cases[] = {
      // "*.*" matches every name, with or without a dot.
      {"readme.txt", "*.*", true},
      {"README", "*.*", true},
      {".profile", "*.*", true},
      {"a.b.c", "*.*", true},
      // "*" any run, also none.
      {"file", "*", true},
      {"file.txt", "*", true},
      {"file", "f*", true},
      {"file", "*e", true},
      {"file", "f*l*e", true},
      {"file", "*x*", false},
      {"abcabd", "*abd", true},
      {"abcab", "*abd", false},
      // Extensions, without regard to case.
      {"readme.txt", "*.TXT", true},
      {"README.TXT", "*.txt", true},
      {"readme.txt.bak", "*.txt", false},
      {"readme.txt", "*.tx", false},
      {"readme.txt", "READ*.t?t", true},
      // "?" exactly one character.
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"abbc", "a?c", false},
      {"a.c", "a?c", true},
      {"file", "????", true},
      {"file", "???", false},
      // Plain names.
      {"file", "file", true},
      {"file", "FILE", true},
      {"file", "files", false},
      {"files", "file", false},
      // A trailing ".*" may match the end of the name.
      {"readme", "readme.*", true},
      {"readme.md", "readme.*", true},
      {"readmes", "readme.*", false},
      // A trailing "." finds the names without an extension.
      {"readme", "*.", true},
      {"readme.txt", "*.", false},
      {"make", "m*.", true},
      // Empty patterns and names match nothing.
      {"file", "", false},
      {"", "*", false},
      {"", "", false},
      // "?" is one code point of UTF-8; other characters must be equal.
      {"\xC3\xA9t\xC3\xA9", "?t?", true},   // "été"
      {"\xE6\x97\xA5.txt", "?.txt", true},  // a three-byte character
      {"\xF0\x9F\x93\x85", "?", true},      // a four-byte character
      {"\xC3\xA9t\xC3\xA9", "??t??", false},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9*", true},
      {"\xC3\xA9t\xC3\xA9", "e*", false},
      {"\xFF\xFE", "??", true},  // bytes that are not UTF-8 count singly
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MatchesMask(c.Name, c.Mask), c.Matches)
        << "name \"" << c.Name << "\" mask \"" << c.Mask << "\"";
  }
}

TEST(Wildcards, ManyStarsStayFast) {
  // A pattern that makes a naive backtracking matcher exponential.
  const std::string name(2000, 'a');
  EXPECT_FALSE(MatchesMask(name, "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(MatchesMask(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

}  // namespace
