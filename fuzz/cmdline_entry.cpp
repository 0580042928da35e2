/*
 * Checks one fuzz input against the command-line reader and the join/split pair, answering the
 * first broken expectation as text or else an empty string. FuzzCmdLineInput runs CheckParams on
 * the raw text. When the text holds no NUL, it splits the text with SplitCommandLine and
 * round-trips the pieces through CheckRoundTrip. It then cuts the text at NUL bytes and
 * round-trips those pieces too.
 */
#include "cmdline_entry.h"

#include <map>
#include <string_view>
#include <vector>

#include "framework/strutil.h"
#include "install/params.h"
#include "platform/process.h"

namespace {

// Brackets each argument so that empty or spaced arguments stay visible in messages: a b and an
// empty argument show as [a b][].
std::string Shown(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

std::string CheckRoundTrip(const std::vector<std::string>& args) {
  const std::string line = platform::JoinCommandLine(args);
  const std::vector<std::string> back = platform::SplitCommandLine(line);
  if (back != args)
    return "joined as " + line + " and split again: " + Shown(back) + " instead of " + Shown(args);
  return {};
}

std::string CheckParams(std::string_view text) {
  const TQvParams params(text);
  const std::vector<std::string>& tokens = params.Tokens();
  std::map<std::string, std::string> last;  // normalized name -> value of the last token
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].find('\t') != std::string::npos) return "a token kept a tab";
  }
  // Double quotes change how the reader groups text, so the exact token and switch checks run only
  // on lines without them.
  if (text.find('"') == std::string_view::npos) {
    std::string spaced(text);
    for (char& c : spaced)
      if (c == '\t') c = ' ';
    const std::string_view trimmed = Trim(spaced);
    std::vector<std::string> expected;
    // Cuts at every single space, so two spaces in a row yield an empty token, and an all-blank
    // line gives no tokens. Example: x a=1, a tab, then b becomes x a=1 b, giving the tokens x,
    // a=1 and b.
    for (size_t start = 0; !trimmed.empty();) {
      const size_t space = trimmed.find(' ', start);
      expected.emplace_back(trimmed.substr(start, space == std::string_view::npos ? space
                                                                                   : space - start));
      if (space == std::string_view::npos) break;
      start = space + 1;
    }
    if (tokens != expected) return "an unquoted line split into " + Shown(tokens);
    // Asked for by the name as the token spells it (the reader normalizes both sides).
    std::map<std::string, std::string> spelled;
    // Token 0 is skipped. Example: for x a=1 A=2, if both names normalize alike, both spellings
    // must be found with the value 2 of the last token. A token without = expects an empty value.
    for (size_t i = 1; i < tokens.size(); ++i) {
      const size_t eq = tokens[i].find('=');
      const std::string name = tokens[i].substr(0, eq);
      spelled[name] = TQvParams::NormalizeName(name);
      last[spelled[name]] = eq == std::string::npos ? std::string() : tokens[i].substr(eq + 1);
    }
    for (const auto& [name, normalized] : spelled) {
      const std::string& value = last[normalized];
      if (!params.Exists(name)) return "switch \"" + name + "\" is not found";
      if (params.Value(name) != value)
        return "switch \"" + name + "\" has \"" + params.Value(name) + "\", not \"" + value + "\"";
    }
  }
  return {};
}

}  // namespace

std::string FuzzCmdLineInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::string broken = CheckParams(text); !broken.empty()) return broken;
  if (text.find('\0') == std::string_view::npos) {
    if (std::string broken = CheckRoundTrip(platform::SplitCommandLine(text)); !broken.empty())
      return broken;
  }
  std::vector<std::string> args;
  // Using start <= size keeps a trailing empty piece: a followed by NUL gives a and an empty
  // argument, and empty text gives one empty argument.
  for (size_t start = 0; start <= text.size();) {
    size_t stop = text.find('\0', start);
    if (stop == std::string_view::npos) stop = text.size();
    args.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return CheckRoundTrip(args);
}
