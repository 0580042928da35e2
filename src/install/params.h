//===- install/params.h - Command-line tokens and switches -*- C++ -*-===//
//
// TQvParams splits a command line into tokens and into switches name=value, so that a setup
// can ask for a switch by name. Rules:
//   * tabs count as spaces; double-quoted runs keep their spaces inside one token;
//   * the text is trimmed and split at every single space (two spaces give an empty token);
//   * every token is kept de-quoted (outer quotes removed, "" inside becomes ", a lone " is
//     dropped); every token but the first is also read as a switch: the text before the first
//     "=" is the name (lower-cased, then leading "-" and then leading "/" removed), the de-quoted
//     text after it the value; a later switch of the same name wins.
// The restart of a setup writes its switches as "-mode=", "-lg=", "-d=" so that this parser
// finds them by name. JoinTokens writes arguments as one text that Parse reads back into the
// same tokens and switches, whatever they hold (spaces, double quotes; a tab reads back as a
// space, as tabs always do): the text of the
// program's own arguments that the parameterless constructor parses, so a program path such as
// '/tmp/a" -mode=t "b/Install' stays one token and smuggles no switch in.
// Threads: one owner. Failure: none (every text parses).
//===----------------------------------------------------------------------===//
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TQvParams {
 public:
  // Parses text; without one, the process's own command line.
  explicit TQvParams(std::optional<std::string_view> text = std::nullopt);

  void Parse(std::string_view text);
  bool Exists(std::string_view name) const;
  std::string Value(std::string_view name) const;  // empty when absent
  void Clear();

  const std::vector<std::string>& Tokens() const { return tokens_; }

  static std::string NormalizeName(std::string_view name);
  static std::string Dequote(std::string_view text);
  // One argument as Parse reads it back: in double quotes with every double quote doubled
  // when it holds a space, a tab or a double quote (a switch "name=value": its value only, so
  // the name stays readable); else as it is. The empty text is "".
  static std::string Quote(std::string_view text, bool isSwitch = true);
  // The arguments joined by single spaces, each quoted (the first one as a whole).
  static std::string JoinTokens(const std::vector<std::string>& args);

 private:
  std::vector<std::string> tokens_;
  std::map<std::string, std::string> switches_;
};
