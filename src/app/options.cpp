/*
 * Parses the setup's command line into TXSetupOptions and rebuilds switches for a setup started
 * again. ParseSetupOptions walks the arguments once: engine switches pass through untouched, every
 * other argument is looked up in kOptions to learn whether it takes a value, and ApplyOption
 * stores it. The checks that combine switches run only after the loop, so their order on the
 * command line does not matter. ServerUrlFor both validates --server and turns it into the
 * endpoint address, and RestartSwitches goes the other way, writing the stored options back out as
 * switches.
 */
#include "app/options.h"

#include <cctype>
#include <utility>

#include "app/choicesfile.h"
#include "framework/strutil.h"
#include "install/params.h"
#include "platform/process.h"

namespace {

// Stores the message and returns false, so a check can end with return Fail(...).
bool Fail(std::string& Error, std::string Text) {
  Error = std::move(Text);
  return false;
}

enum class TArg { Flag, Value };

// One row per switch: Kind decides whether a value is read, either inline after '=' or as the next
// argument.
struct TOptionRule {
  const char* Name;
  TArg Kind;
  bool SilentOnly;  // a choice of the option pages: only the unattended mode takes it
};

// The table ParseSetupOptions accepts: a name absent here is an unknown switch even if ApplyOption
// has a branch for it, and this order is the order KnownSwitches hands to the unknown-switch
// message.
constexpr TOptionRule kOptions[] = {
    {"--help", TArg::Flag, false},
    {"--version", TArg::Flag, false},
    {"--tour", TArg::Value, false},
    {"--silent", TArg::Flag, false},
    {"--all-users", TArg::Flag, false},
    {"--advanced", TArg::Flag, false},
    {"--lang", TArg::Value, false},
    {"--components", TArg::Value, true},
    {"--folder", TArg::Value, true},
    {"--group", TArg::Value, true},
    {"--desktop-icons", TArg::Flag, true},
    {"--no-desktop-icons", TArg::Flag, true},
    {"--choices", TArg::Value, true},
    {"--save-choices", TArg::Value, false},
    {"--server", TArg::Value, false},
    {"--trust-key", TArg::Value, false},
    {"--log", TArg::Value, false},
    {"--allow-http", TArg::Flag, false},
    {"--allow-downgrade", TArg::Flag, false},
    {"--per-file-signatures", TArg::Flag, false},
    {"--retries", TArg::Value, false},
    {"--report-startup", TArg::Flag, false},
    {"--report-startup-exit", TArg::Flag, false},
    {"--layout", TArg::Value, false},
    {"--from", TArg::Value, false},
    {"--allow-expired", TArg::Flag, false},
    {"--check-update", TArg::Flag, false},
    {"--update", TArg::Flag, false},
    {"--restart", TArg::Flag, false},
};

// Exact, case-sensitive comparison with each name; nullptr for anything else, a single-dash
// spelling included.
const TOptionRule* FindOption(const std::string& Name) {
  for (const TOptionRule& rule : kOptions)
    if (Name == rule.Name) return &rule;
  return nullptr;
}

std::vector<std::string_view> KnownSwitches() {
  std::vector<std::string_view> names;
  for (const TOptionRule& rule : kOptions) names.emplace_back(rule.Name);
  return names;
}

// "-mode=a", "-lg=7", "-d=/path": the switches a restarting setup writes.
bool IsEngineSwitch(const std::string& Arg) {
  // Prefix match only, so "-lg=" followed by anything, even nothing, counts as an engine switch.
  for (const char* name : {"-mode=", "-lg=", "-d="})
    if (Arg.rfind(name, 0) == 0) return true;
  return false;
}

bool ParseComponents(const std::string& Value, std::vector<uint8_t>& Out, std::string& Error) {
  size_t start = 0;
  for (;;) {
    // On the last part comma is npos, and substr clamps the huge length to the rest of the string.
    size_t comma = Value.find(',', start);
    std::string part(Trim(Value.substr(start, comma - start)));
    std::optional<int64_t> n = ParseInt64(part);
    if (!n || *n < 0 || *n > 255)
      return Fail(Error, "--components needs numbers from 0 to 255, not \"" + part + "\"");
    // Values are appended, so a repeated --components adds to the list, and the parts parsed
    // before a failing part stay in Out.
    Out.push_back(static_cast<uint8_t>(*n));
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// Called only with a name FindOption found, so a name that matches no branch falls through to
// true.
bool ApplyOption(const std::string& Name, const std::string& Value, TXSetupOptions& Out,
                 std::string& Error) {
  if (Name == "--help") {
    Out.Help = true;
  } else if (Name == "--version") {
    Out.Version = true;
  } else if (Name == "--tour") {
    if (Value.empty()) return Fail(Error, "--tour needs a folder for the pictures");
    Out.TourDir = Value;
  } else if (Name == "--advanced") {
    Out.Advanced = true;
  } else if (Name == "--all-users") {
    Out.AllUsers = true;
  } else if (Name == "--lang") {
    std::optional<int64_t> id = ParseInt64(Value);
    // Accepts 1 to 65535, so the id 0, which StartLanguageIndex takes as the first shown language,
    // cannot be given on the command line.
    if (!id || *id <= 0 || *id > 0xFFFF)
      return Fail(Error, "--lang needs a language id such as 9, 7 or 1050, not \"" + Value + "\"");
    Out.LanguageID = static_cast<int32_t>(*id);
  } else if (Name == "--components") {
    return ParseComponents(Value, Out.Components, Error);
  } else if (Name == "--folder") {
    if (Value.empty()) return Fail(Error, "--folder needs a folder");
    Out.Folder = Value;
  } else if (Name == "--group") {
    // Unlike --folder, an empty --group is accepted and stored, and RestartSwitches writes it
    // back.
    Out.Group = Value;
  } else if (Name == "--desktop-icons") {
    Out.DesktopIcons = true;
  } else if (Name == "--no-desktop-icons") {
    // The last of --desktop-icons and --no-desktop-icons wins; giving neither leaves DesktopIcons
    // unset.
    Out.DesktopIcons = false;
  } else if (Name == "--choices") {
    if (Value.empty()) return Fail(Error, "--choices needs an answer file");
    Out.ChoicesFile = Value;
  } else if (Name == "--save-choices") {
    if (Value.empty()) return Fail(Error, "--save-choices needs a file to write");
    Out.SaveChoicesFile = Value;
  } else if (Name == "--server") {
    // ServerUrlFor serves only as the check here; Out.Server keeps the text as typed, not the
    // converted address.
    if (ServerUrlFor(Value).empty())
      return Fail(Error, "--server needs an address such as https://HOST or https://HOST:PORT, "
                     "not \"" + Value + "\"");
    Out.Server = Value;
  } else if (Name == "--trust-key") {
    if (Value.empty()) return Fail(Error, "--trust-key needs a public key file");
    // Repeatable: each --trust-key adds one file.
    Out.TrustKeyFiles.push_back(Value);
  } else if (Name == "--log") {
    if (Value.empty()) return Fail(Error, "--log needs a file");
    Out.LogFile = Value;
  } else if (Name == "--allow-http") {
    Out.AllowHttp = true;
  } else if (Name == "--allow-downgrade") {
    Out.AllowDowngrade = true;
  } else if (Name == "--per-file-signatures") {
    Out.PerFileSignatures = true;
  } else if (Name == "--retries") {
    std::optional<int64_t> n = ParseInt64(Value);
    // 0 to 10; without the switch Retries stays empty, which RunLayout passes on as -1.
    if (!n || *n < 0 || *n > 10)
      return Fail(Error, "--retries needs a number from 0 to 10, not \"" + Value + "\"");
    Out.Retries = static_cast<int>(*n);
  } else if (Name == "--layout") {
    if (Value.empty()) return Fail(Error, "--layout needs a folder for the offline copy");
    Out.LayoutDir = Value;
  } else if (Name == "--from") {
    if (Value.empty()) return Fail(Error, "--from needs the folder of an offline copy");
    Out.FromDir = Value;
  } else if (Name == "--allow-expired") {
    Out.AllowExpired = true;
  } else if (Name == "--report-startup") {
    Out.ReportStartup = true;
  } else if (Name == "--report-startup-exit") {
    // Sets ReportStartup as well, so the exit variant implies the plain one.
    Out.ReportStartup = Out.ReportStartupExit = true;
  } else if (Name == "--check-update") {
    Out.CheckUpdate = true;
  } else if (Name == "--update") {
    Out.Update = true;
  } else if (Name == "--restart") {
    Out.Restart = true;
  }
  return true;
}

// Checks only the characters: letters, digits, '-' and '.' for a name, and for a bracketed literal
// hex digits, ':' and '.' between the brackets.
bool ValidHost(const std::string& Host) {
  if (Host.empty()) return false;
  // find_first_not_of from index 1 must stop at the closing bracket, the last character; "[]"
  // fails the size test.
  if (Host.front() == '[')  // an IPv6 literal
    return Host.size() > 2 && Host.back() == ']' &&
           Host.find_first_not_of("0123456789abcdefABCDEF:.", 1) == Host.size() - 1;
  for (char c : Host)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

bool ParseSetupOptions(const std::vector<std::string>& Args, TXSetupOptions& Out,
                       std::string& Error) {
  // silent and tour record the switches as they are seen; Out.Mode is decided only after the loop.
  bool silent = false, tour = false;
  std::string silentOnly;  // the first option that only the unattended mode takes
  for (size_t i = 0; i < Args.size(); ++i) {
    const std::string& arg = Args[i];
    // Engine switches bypass kOptions and keep their order in EngineArgs.
    if (IsEngineSwitch(arg)) {
      Out.EngineArgs.push_back(arg);
      continue;
    }
    std::string name = arg, value;
    size_t eq = arg.find('=');
    // Only an argument starting with "--" splits at '=': "--lang=7" gives the name "--lang" and
    // the value "7".
    const bool inlineValue = arg.rfind("--", 0) == 0 && eq != std::string::npos;
    if (inlineValue) name = arg.substr(0, eq);
    const TOptionRule* rule = FindOption(name);
    // An argument starting with '-' gets the unknown-switch message with the known names; anything
    // else is an unexpected argument.
    if (!rule)
      return Fail(Error, arg.rfind("-", 0) == 0 ? UnknownSwitchText(name, KnownSwitches())
                                                : "unexpected argument \"" + arg + "\"");
    if (rule->Kind == TArg::Flag) {
      if (inlineValue) return Fail(Error, name + " takes no value");
    } else if (inlineValue) {
      value = arg.substr(eq + 1);
    } else {
      if (i + 1 >= Args.size()) return Fail(Error, name + " needs a value");
      // The next argument is taken whatever it is, so "--log --silent" logs to a file named
      // --silent.
      value = Args[++i];
    }
    if (name == "--silent") silent = true;
    if (name == "--tour") tour = true;
    // Only the first silent-only switch is kept, so that the error after the loop can name it.
    if (rule->SilentOnly && silentOnly.empty()) silentOnly = name;
    // Values are applied in command-line order, so a later switch of a single-valued option
    // replaces an earlier one.
    if (!ApplyOption(name, value, Out, Error)) return false;
  }
  if (silent && tour) return Fail(Error, "--silent and --tour exclude each other");
  // A layout installs nothing, so every switch that only shapes an install is refused with it,
  // while switches such as --server and --trust-key stay allowed.
  if (!Out.LayoutDir.empty()) {
    if (silent || tour || !Out.FromDir.empty() || !silentOnly.empty() ||
        !Out.SaveChoicesFile.empty() || Out.AllUsers)
      return Fail(Error, "--layout makes an offline copy and installs nothing: it takes no "
                         "--silent, --tour, --from, --all-users nor choices");
    if (Out.AllowExpired)
      return Fail(Error, "--allow-expired is for installing from an offline copy (--from DIR); "
                         "a copy is made only of a release that has not expired");
  }
  if (Out.AllowExpired && Out.FromDir.empty())
    return Fail(Error, "--allow-expired accepts an expired release only from an offline copy: "
                       "add --from DIR");
  // A window run cannot take page choices, so a silent-only switch without --silent or --tour
  // fails.
  if (!silent && !tour && Out.LayoutDir.empty() && !silentOnly.empty())
    return Fail(Error, silentOnly + " is a choice of the unattended mode (--silent) or of a tour "
                                    "(--tour), not of the window");
  if (silent && !Out.SaveChoicesFile.empty())
    return Fail(Error, "--save-choices records the choices of the window or of a tour; an "
                       "unattended run replays them with --choices FILE");
  // The answer file is read only after every switch is applied, and only when one was given;
  // MergeChoices then folds it into Out.
  if (!Out.ChoicesFile.empty()) {
    TXRecordedChoices recorded;
    if (!LoadChoicesFile(Out.ChoicesFile, &recorded, &Error)) return false;
    MergeChoices(recorded, Out);
  }
  // --check-update may go with --silent, but not with --tour or --update.
  if (Out.CheckUpdate && (tour || Out.Update))
    return Fail(Error, "--check-update only asks; it goes with neither --tour nor --update");
  if (Out.Restart && !Out.Update)
    return Fail(Error, "--restart starts the product again after an update: give --update with it");
  // A check runs without a window, as the unattended mode does.
  Out.Mode = silent || Out.CheckUpdate ? TXSetupMode::Silent
                                       : tour ? TXSetupMode::Tour : TXSetupMode::Window;
  return true;
}

std::string ServerUrlFor(const std::string& Server) {
  static constexpr std::string_view kScheme = "https://";
  if (Server.size() <= kScheme.size() || !SameText(Server.substr(0, kScheme.size()), kScheme))
    return {};
  std::string rest = Server.substr(kScheme.size());
  // Only one trailing slash is dropped.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host = rest, port;
  size_t colon = rest.rfind(':');
  // A ']' after the last colon means that colon sits inside a bracketed literal: "[::1]:8443"
  // splits into "[::1]" and "8443", while "[::1]" has no port.
  if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    std::optional<int64_t> n = ParseInt64(port);
    // The port must be all digits and from 1 to 65535, so "HOST:", "HOST:+80" and "HOST:0" all
    // fail.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos || !n ||
        *n < 1 || *n > 65535)
      return {};
  }
  if (!ValidHost(host)) return {};
  // rest still carries the port, so the fixed path follows HOST:PORT.
  return "https://" + rest + "/cgi/orvane/orvane.php";
}

// Writes the options back as switches for a setup started again, the reverse of ParseSetupOptions;
// the mode comes from Out.Mode, so a run that became Silent through --check-update restarts with
// --silent.
std::vector<std::string> RestartSwitches(const TXSetupOptions& Options) {
  std::vector<std::string> out;
  if (Options.Mode == TXSetupMode::Silent) out.push_back("--silent");
  if (Options.Mode == TXSetupMode::Tour) out.insert(out.end(), {"--tour", Options.TourDir});
  // The page choices go on only outside the window, matching the rule that refuses them there.
  if (Options.Mode != TXSetupMode::Window) {
    // An answer file's whole selection goes on as the file itself (--components would add).
    if (!Options.ChoicesFile.empty()) out.insert(out.end(), {"--choices", Options.ChoicesFile});
    if (!Options.Components.empty() && !Options.ExactComponents) {
      std::string list;
      for (uint8_t c : Options.Components) list += (list.empty() ? "" : ",") + std::to_string(c);
      out.insert(out.end(), {"--components", list});
    }
    if (Options.Folder) out.insert(out.end(), {"--folder", *Options.Folder});
    if (Options.Group) out.insert(out.end(), {"--group", *Options.Group});
    // An unset optional writes nothing; a set one picks which of the two switches is written.
    if (Options.DesktopIcons)
      out.push_back(*Options.DesktopIcons ? "--desktop-icons" : "--no-desktop-icons");
  }
  if (!Options.SaveChoicesFile.empty())
    out.insert(out.end(), {"--save-choices", Options.SaveChoicesFile});
  if (Options.AllUsers) out.push_back("--all-users");
  if (!Options.Server.empty()) out.insert(out.end(), {"--server", Options.Server});
  for (const std::string& key : Options.TrustKeyFiles) out.insert(out.end(), {"--trust-key", key});
  if (!Options.LogFile.empty()) out.insert(out.end(), {"--log", Options.LogFile});
  if (Options.AllowHttp) out.push_back("--allow-http");
  if (Options.AllowDowngrade) out.push_back("--allow-downgrade");
  if (Options.PerFileSignatures) out.push_back("--per-file-signatures");
  // Written only when --retries was given, so the default holds otherwise.
  if (Options.Retries) out.insert(out.end(), {"--retries", std::to_string(*Options.Retries)});
  // FromDir as it now stands, which UseOfflineCopyOf has replaced with the copy's folder.
  if (!Options.FromDir.empty()) out.insert(out.end(), {"--from", Options.FromDir});
  if (Options.AllowExpired) out.push_back("--allow-expired");
  return out;
}

// The program path first, then the engine switches in the order they were given, joined by
// JoinTokens.
std::string EngineCommandLine(const std::string& Program, const TXSetupOptions& Options) {
  std::vector<std::string> argv{Program};
  argv.insert(argv.end(), Options.EngineArgs.begin(), Options.EngineArgs.end());
  return TQvParams::JoinTokens(argv);
}

// The option names here are written out by hand, not taken from kOptions, so a new switch needs
// its line here as well.
const char* SetupUsage() {
  return "usage: Install [--server https://HOST[:PORT]] [--trust-key FILE]... [--log FILE]\n"
         "               [--lang ID] [--advanced] [--all-users]\n"
         "       Install --tour DIR [--advanced] [--lang ID] [...]\n"
         "       Install --silent [--advanced] [--components N,N...] [--folder DIR]\n"
         "               [--group NAME] [--[no-]desktop-icons] [--lang ID] [...]\n"
         "       Install --layout DIR [--server URL] [--trust-key FILE]... [...]\n"
         "       Install [--silent | --tour DIR] --from DIR [--allow-expired] [...]\n"
         "       Install --check-update [--server URL] [--trust-key FILE]...\n"
         "       Install [--silent | --tour DIR] --update [--restart] [--server URL]\n"
         "               [--trust-key FILE]...\n"
         "\n"
         "  --server URL       the setup server (https://HOST or https://HOST:PORT)\n"
         "  --trust-key FILE   also accept setups and packages signed with this public key\n"
         "  --log FILE         append the install log to FILE (default:\n"
         "                     $XDG_STATE_HOME/tervik/install.log, the last five kept)\n"
         "  --lang ID          the language: 9 English, 7 German, 1050 Croatian\n"
         "  --advanced         the Advanced mode (choose components, folder, group)\n"
         "  --all-users        install for every user of the machine (as root only): into\n"
         "                     /opt/tervik, menus under /usr/local/share, the registry,\n"
         "                     journals and log in /var/lib/tervik\n"
         "  --allow-downgrade  replace an installed product of a newer version without\n"
         "                     asking (without it the window asks and --silent declines)\n"
         "  --allow-http       also download over plain http (development only; logged)\n"
         "  --per-file-signatures\n"
         "                     accept a setup description without a signed release manifest,\n"
         "                     each file checked by its own .minisig (deployments that sign\n"
         "                     file by file; logged); also TERVIK_PER_FILE_SIGNATURES=1\n"
         "  --retries N        try a cut download N more times (default 3, 0 none), after\n"
         "                     1, 2, 4... seconds, continuing where it was cut\n"
         "  --tour DIR         walk the wizard with its defaults, saving each page as\n"
         "                     DIR/NN-<page>.png, and install\n"
         "  --silent           install without a window; progress on standard error\n"
         "  --components N,N   (--silent) components to install besides the defaults\n"
         "                     (a number the setup does not have: exit status 2)\n"
         "  --folder DIR       (--silent) the install folder\n"
         "  --group NAME       (--silent) the Start-menu group\n"
         "  --desktop-icons    (--silent) make the desktop shortcut\n"
         "  --no-desktop-icons (--silent) make no desktop shortcut\n"
         "                     (each choice left out keeps the setup's proposal; with\n"
         "                     --tour the choices are the pages' starting values)\n"
         "  --choices FILE     (--silent, --tour) the choices of an answer file; a switch\n"
         "                     given on the command line wins over the file's line\n"
         "  --save-choices FILE  write the choices made in the window (or on the tour) to\n"
         "                     FILE once the installation has gone through\n"
         "  --layout DIR       fetch and verify the whole release (manifest, every package,\n"
         "                     the version search, the setup program) into the new or empty\n"
         "                     folder DIR, an offline copy; installs nothing\n"
         "  --from DIR         install from the offline copy DIR, with no network at all;\n"
         "                     every file is checked as online (a changed one: exit 4)\n"
         "  --allow-expired    (--from) accept the copy's release manifest after its expiry\n"
         "                     (written to the install log)\n"
         "  --check-update     print the installed version, the offered one and the bytes an\n"
         "                     update downloads (\"installed: V\", \"offered: V\", \"download:\n"
         "                     N bytes\"); exit 0 up to date, 10 an update is offered\n"
         "  --update           update the installed product, downloading only the files\n"
         "                     that changed (patches and parts of packages): in a small\n"
         "                     window with a progress bar and Cancel, with --silent without\n"
         "                     one, with --tour DIR in the window saving it as pictures\n"
         "  --restart          (--update) start the product again once it is updated (a\n"
         "                     product that was running when the update began is anyway)\n"
         "  --help             this text\n"
         "  --version          the program's version\n"
         "\n"
         "Set TERVIK_CA_FILE to a PEM file to trust its certificate authority as well.\n"
         "With --silent, questions take their default answer unless TERVIK_ANSWERS says\n"
         "otherwise. Exit status: 0 installed, 1 the installation failed, 2 wrong command\n"
         "line (also no display for the window: use --silent or --tour), 3 cancelled or\n"
         "declined (also a newer installed product), 4 the server or a download failed\n"
         "(also a setup offered that is not newer than this one, and a release refused by\n"
         "one of its rules: expired, older than one accepted, a file it does not list),\n"
         "5 --all-users without the administrator (start it with sudo), 10 --check-update:\n"
         "an update is offered, 128+N stopped by\n"
         "signal N (143 SIGTERM, 130 SIGINT, 129 SIGHUP; a run in progress was rolled\n"
         "back).\n";
}
