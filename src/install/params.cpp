/*
 * Splits a command line into tokens and name/value switches, and writes argument lists in a form
 * that parsing turns back into the same tokens. Without text, the constructor joins the process's
 * own arguments with JoinTokens and parses that, so both directions share one set of rules. Parse
 * clears both tokens_ and switches_ and refills them. Exists and Value normalize the asked name
 * the way Parse normalized stored names, so "-MODE", "/mode" and "mode" all find the same switch.
 */
#include "install/params.h"

#include "framework/strutil.h"
#include "platform/process.h"

TQvParams::TQvParams(std::optional<std::string_view> text) {
  if (text)
    Parse(*text);
  else
    Parse(JoinTokens(platform::CommandLineArguments()));
}

std::string TQvParams::Quote(std::string_view text, bool isSwitch) {
  auto needsQuotes = [](std::string_view t) {
    return t.empty() || t.find_first_of(" \t\"") != std::string_view::npos;
  };
  auto quoted = [](std::string_view t) {
    std::string out = "\"";
    for (char c : t) {
      if (c == '"') out += '"';
      out += c;
    }
    return out + "\"";
  };
  if (!needsQuotes(text)) return std::string(text);
  const size_t eq = isSwitch ? text.find('=') : std::string_view::npos;
  // When the name part has no blank or quote, only the value is quoted: "-d=/a b" becomes -d="/a
  // b", and Parse reads back the name "d" with the value "/a b".
  if (eq != std::string_view::npos && eq > 0 &&
      text.substr(0, eq).find_first_of(" \t\"") == std::string_view::npos)
    return std::string(text.substr(0, eq + 1)) + quoted(text.substr(eq + 1));
  return quoted(text);
}

std::string TQvParams::JoinTokens(const std::vector<std::string>& args) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    // The first argument is quoted as a whole (isSwitch false), so a program path holding '=' is
    // never split at it.
    line += Quote(args[i], i > 0);
  }
  return line;
}

void TQvParams::Clear() {
  tokens_.clear();
  switches_.clear();
}

std::string TQvParams::NormalizeName(std::string_view name) {
  // Dashes are stripped before slashes, never mixed: "--/x" gives "x", but "/-x" gives "-x".
  std::string n = LowerCase(name);
  size_t i = 0;
  while (i < n.size() && n[i] == '-') ++i;
  while (i < n.size() && n[i] == '/') ++i;
  return n.substr(i);
}

std::string TQvParams::Dequote(std::string_view text) {
  // Only a text wrapped in quotes is changed: "a""b", quotes included, becomes a"b.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string_view inner = text.substr(1, text.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '"') {
      out += inner[i];
    } else if (i + 1 < inner.size() && inner[i + 1] == '"') {
      out += '"';  // a pair becomes one
      ++i;
    }  // a single quote is dropped
  }
  return out;
}

void TQvParams::Parse(std::string_view text) {
  Clear();
  std::string work(text);
  for (char& c : work)
    if (c == '\t') c = ' ';
  // Quoted runs: spaces inside become tabs so the split leaves them together.
  size_t pos = work.find('"');
  while (pos != std::string::npos) {
    // An opening quote with no closing one leaves the rest of the text unprotected.
    size_t close = work.find('"', pos + 1);
    if (close == std::string::npos) break;
    for (size_t i = pos + 1; i < close; ++i)
      if (work[i] == ' ') work[i] = '\t';
    pos = work.find('"', close + 1);
  }
  std::string_view trimmed = Trim(work);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t space = trimmed.find(' ', start);
    parts.emplace_back(
        trimmed.substr(start, space == std::string_view::npos ? space : space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // Splitting an empty text still yields one empty part; clearing it keeps a blank line from
  // giving a token.
  if (trimmed.empty()) parts.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string token = parts[i];
    for (char& c : token)
      if (c == '\t') c = ' ';
    tokens_.push_back(Dequote(token));
    // The first token, the program, is never read as a switch.
    if (i == 0) continue;
    size_t eq = token.find('=');
    std::string name = NormalizeName(std::string_view(token).substr(0, eq));
    std::string value = eq == std::string::npos ? std::string() : Dequote(token.substr(eq + 1));
    switches_[name] = value;
  }
}

bool TQvParams::Exists(std::string_view name) const {
  return switches_.count(NormalizeName(name)) > 0;
}

std::string TQvParams::Value(std::string_view name) const {
  auto it = switches_.find(NormalizeName(name));
  return it == switches_.end() ? std::string() : it->second;
}
