/*
 * Reads and writes the setup's answer file of "key = value" lines and connects it to the
 * command-line options. FormatChoices and ParseChoices are inverse formats over TXRecordedChoices:
 * only the fields that are set are written, and each key may appear at most once. LoadChoicesFile
 * caps the size and then parses. MergeChoices lets options already set on the command line win
 * over the file. RecordedChoices takes a snapshot of the finished install session for saving, and
 * ChoicesOf and HasChoices look at the subset of options that drives the choice pages.
 */
#include "app/choicesfile.h"

#include <fstream>
#include <sstream>

#include "app/options.h"
#include "framework/strutil.h"
#include "install/session.h"
#include "platform/files.h"

namespace {

// A file larger than this is rejected before it is parsed.
constexpr size_t kMaxFileBytes = 64 * 1024;

// The same list decides which keys are known and supplies NearestName's suggestions; it is built
// once on first use.
const std::vector<std::string_view>& Keys() {
  static const std::vector<std::string_view> keys = {
      "mode", "language", "components", "folder", "group", "desktop-icons", "launch", "open-link"};
  return keys;
}

const char* YesNo(bool Value) {
  return Value ? "yes" : "no";
}

// Only the exact lowercase words are accepted; "Yes" fails.
std::optional<bool> ParseYesNo(const std::string& Value) {
  if (Value == "yes") return true;
  if (Value == "no") return false;
  return std::nullopt;
}

// "1,3,5" (blanks allowed around the numbers; empty: none).
std::optional<std::vector<uint8_t>> ParseNumbers(const std::string& Value) {
  // " 1, 3 ,5" gives {1,3,5}. "256" fails the range check, and "+3" or "-1" fails the digits-only
  // check. A blank value gives an empty list rather than a failure.
  std::vector<uint8_t> out;
  if (Trim(Value).empty()) return out;
  size_t start = 0;
  for (;;) {
    const size_t comma = Value.find(',', start);
    const std::string part(Trim(Value.substr(start, comma - start)));
    std::optional<int64_t> n = ParseInt64(part);
    if (!n || *n < 0 || *n > 255 || part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    // Zero passes validation but is never stored.
    if (*n != 0) out.push_back(static_cast<uint8_t>(*n));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

}  // namespace

// Optional fields that are not set give no line, so a parse of the output sets exactly the same
// fields again.
std::string FormatChoices(const TXRecordedChoices& Choices) {
  std::string text =
      "# The choices of one setup (Install --save-choices). Replay them with\n"
      "#   Install --silent --choices FILE\n"
      "# where a switch on the command line wins over its line here. KEY = VALUE, one a line:\n"
      "# mode typical|advanced, language 9|7|1050, components the whole selection (numbers),\n"
      "# folder, group, desktop-icons yes|no, launch yes|no and open-link yes|no (the Finish\n"
      "# page's boxes; an unattended run starts and opens nothing).\n";
  auto line = [&text](const char* key, const std::string& value) {
    text += std::string(key) + " = " + value + "\n";
  };
  if (Choices.Advanced) line("mode", *Choices.Advanced ? "advanced" : "typical");
  if (Choices.LanguageID) line("language", std::to_string(*Choices.LanguageID));
  if (Choices.Components) {
    std::string list;
    // {1,3,5} is written as "1,3,5"; an empty selection is written as "components = ".
    for (uint8_t n : *Choices.Components) list += (list.empty() ? "" : ",") + std::to_string(n);
    line("components", list);
  }
  if (Choices.Folder) line("folder", *Choices.Folder);
  if (Choices.Group) line("group", *Choices.Group);
  if (Choices.DesktopIcons) line("desktop-icons", YesNo(*Choices.DesktopIcons));
  if (Choices.Launch) line("launch", YesNo(*Choices.Launch));
  if (Choices.OpenLink) line("open-link", YesNo(*Choices.OpenLink));
  return text;
}

// Nothing is written to Out unless the whole text parses. The first bad line stops parsing and
// sets Error to "Name:line: reason".
bool ParseChoices(const std::string& Text, const std::string& Name, TXRecordedChoices* Out,
                  std::string* Error) {
  TXRecordedChoices choices;
  std::vector<std::string> seen;
  std::istringstream in(Text);
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    ++number;
    // The count includes blank and comment lines, so it matches the line numbers shown in an
    // editor.
    const std::string where = Name + ":" + std::to_string(number) + ": ";
    auto fail = [&](const std::string& why) {
      *Error = where + why;
      return false;
    };
    // The carriage return is removed so that files with CRLF line ends parse the same way.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // A three-byte prefix on the first line is removed before trimming, so the first key is still
    // recognised.
    if (number == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0) raw.erase(0, 3);
    const std::string line(Trim(raw));
    if (line.empty() || line[0] == '#') continue;
    // The split is at the first '=', so a folder or group value may itself contain '='.
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      return fail("\"" + line + "\" is not KEY = VALUE; write it so, or begin it with # to keep "
                  "it as a comment");
    const std::string key(Trim(line.substr(0, eq)));
    const std::string value(Trim(line.substr(eq + 1)));
    bool known = false;
    for (std::string_view k : Keys()) known = known || k == key;
    if (!known) {
      const std::string nearest = NearestName(key, Keys());
      return fail("unknown key \"" + key + "\"; " +
                  (nearest.empty() ? std::string("the keys are mode, language, components, "
                                                 "folder, group, desktop-icons, launch and "
                                                 "open-link")
                                   : "did you mean " + nearest + "?"));
    }
    // A key given twice fails even if both lines have the same value.
    for (const std::string& s : seen)
      if (s == key) return fail(key + " is given twice; keep one of its lines");
    seen.push_back(key);
    if (key == "mode") {
      if (value != "typical" && value != "advanced")
        return fail("mode is typical or advanced, not \"" + value + "\"");
      choices.Advanced = value == "advanced";
    } else if (key == "language") {
      std::optional<int64_t> id = ParseInt64(value);
      // Ids from 1 to 65535 are accepted; no check is made that the id is one of the three
      // languages.
      if (!id || *id <= 0 || *id > 0xFFFF)
        return fail("language is a language id such as 9, 7 or 1050, not \"" + value + "\"");
      choices.LanguageID = static_cast<int32_t>(*id);
    } else if (key == "components") {
      choices.Components = ParseNumbers(value);
      if (!choices.Components)
        return fail("components are numbers from 0 to 255 separated by commas (such as 1,3), "
                    "not \"" + value + "\"");
    } else if (key == "folder") {
      // The folder must be absolute. The group accepts any text, including an empty one.
      if (value.empty() || value[0] != '/')
        return fail("folder is an absolute folder (beginning with /), not \"" + value + "\"");
      choices.Folder = value;
    } else if (key == "group") {
      choices.Group = value;
    } else {
      std::optional<bool> yes = ParseYesNo(value);
      if (!yes) return fail(key + " is yes or no, not \"" + value + "\"");
      (key == "desktop-icons" ? choices.DesktopIcons
       : key == "launch"      ? choices.Launch
                              : choices.OpenLink) = *yes;
    }
  }
  *Out = std::move(choices);
  return true;
}

bool LoadChoicesFile(const std::string& Path, TXRecordedChoices* Out, std::string* Error) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) {
    *Error = "the answer file " + Path + " cannot be read";
    return false;
  }
  // Reading at most one byte more than the cap shows whether the file is larger without reading
  // all of it: a 65537-byte file is rejected, and one of exactly 65536 bytes is parsed.
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxFileBytes) {
    *Error = "the answer file " + Path + " is larger than 64 KiB; it is no answer file";
    return false;
  }
  return ParseChoices(text, Path, Out, Error);
}

bool SaveChoicesFile(const std::string& Path, const TXRecordedChoices& Choices,
                     std::string* Error) {
  platform::FileError error;
  // The file is replaced atomically with mode 0644, so a failed write does not leave a
  // half-written answer file.
  if (platform::WriteFileAtomic(Path, FormatChoices(Choices), 0644, &error)) return true;
  *Error = "the answer file " + Path + " cannot be written: " + error.Message;
  return false;
}

// A value given on the command line is kept. LanguageID 0 and an empty component list count as not
// given. Advanced can only be raised, so "mode = typical" never turns off a command-line advanced
// mode. Components taken from the file set ExactComponents, which marks the list as the whole
// selection.
void MergeChoices(const TXRecordedChoices& Choices, TXSetupOptions& Options) {
  if (Choices.Advanced && *Choices.Advanced) Options.Advanced = true;
  if (Options.LanguageID == 0 && Choices.LanguageID) Options.LanguageID = *Choices.LanguageID;
  if (Options.Components.empty() && Choices.Components) {
    Options.Components = *Choices.Components;
    Options.ExactComponents = true;
  }
  if (!Options.Folder && Choices.Folder) Options.Folder = Choices.Folder;
  if (!Options.Group && Choices.Group) Options.Group = Choices.Group;
  if (!Options.DesktopIcons && Choices.DesktopIcons) Options.DesktopIcons = Choices.DesktopIcons;
  if (!Options.Launch && Choices.Launch) Options.Launch = Choices.Launch;
  if (!Options.OpenLink && Choices.OpenLink) Options.OpenLink = Choices.OpenLink;
}

// Copies the five options that describe the choice pages: components, exact flag, folder, group
// and desktop icons.
TXChoiceRequest ChoicesOf(const TXSetupOptions& Options) {
  TXChoiceRequest request;
  request.Components = Options.Components;
  request.ExactComponents = Options.ExactComponents;
  request.Folder = Options.Folder;
  request.Group = Options.Group;
  request.DesktopIcons = Options.DesktopIcons;
  return request;
}

// The same five fields; an exact but empty component list still counts as a choice.
bool HasChoices(const TXSetupOptions& Options) {
  return !Options.Components.empty() || Options.ExactComponents || Options.Folder ||
         Options.Group || Options.DesktopIcons;
}

// Component numbering starts at 1 because zero is never stored in a list, as ParseNumbers shows.
// The folder is recorded only when the session has one.
TXRecordedChoices RecordedChoices(bool Typical, bool LaunchApp, bool OpenLink) {
  const TXInstallSession& session = InstallSession();
  TXRecordedChoices choices;
  choices.Advanced = !Typical;
  choices.LanguageID = session.LanguageID;
  std::vector<uint8_t> components;
  for (size_t n = 1; n < session.SelectedComponents.size(); ++n)
    if (session.SelectedComponents.test(n)) components.push_back(static_cast<uint8_t>(n));
  choices.Components = components;
  if (!session.InstallFolder.empty()) {
    std::string folder = session.InstallFolder;
    // "/opt/app/" becomes "/opt/app", while "/" stays as it is.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    choices.Folder = folder;
  }
  choices.Group = session.GroupName;
  choices.DesktopIcons = session.CreateDesktopIcons;
  choices.Launch = LaunchApp;
  choices.OpenLink = OpenLink;
  return choices;
}
