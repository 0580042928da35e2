//===- app/options.h - The command line of the setup program -*- C++ -*-===//
//
//   Install [--server https://HOST[:PORT]] [--trust-key FILE]... [--log FILE] [--lang ID]
//           [--advanced] [--allow-http] [--allow-downgrade] [--per-file-signatures]
//           [--retries N]
//           [--report-startup [--report-startup-exit]]
//   Install --tour DIR [...the same]
//   Install --silent [--choices FILE] [--components N,N...] [--folder DIR] [--group NAME]
//           [--desktop-icons | --no-desktop-icons] [...the same]
//   Install [--all-users] with any of the above (as root: installs for every user)
//   Install [--tour DIR] [--save-choices FILE] [...the same]
//   Install --layout DIR [--server ...] [--trust-key FILE]... [--log FILE] [...]
//   Install [--silent | --tour DIR] --from DIR [--allow-expired] with any of the above
//   Install --check-update [--server ...] [--trust-key FILE]...
//   Install [--silent | --tour DIR] --update [--restart] [...the same]
//   Install --help | --version
//
// The choices (--choices, --components, --folder, --group, --[no-]desktop-icons) are taken by
// the unattended mode and by a tour, whose option pages start with them; the window refuses
// them. --choices FILE reads an answer file (app/choicesfile.h) and fills in what the command
// line leaves out (a switch given wins over the file's line); a file that does not read is a
// wrong command line. --save-choices FILE (the window or a tour) writes the user's choices once
// the installation has gone through.
//
// --layout DIR makes an offline copy of the release (wizard/layout.h) and installs nothing; it
// takes no choices and no mode. --from DIR installs from such a copy (net/source.h) in any mode;
// --allow-expired (only with --from) accepts the copy's release manifest after its expiry.
//
// Options take their value as the next argument or after "=" ("--lang=7"). The switches that a
// setup writes when it restarts itself (-mode=t|a, -lg=N, -d=BACKUP) are kept apart in
// EngineArgs: only they reach the engine's command-line reader, so no value of another option
// (a folder named "-mode=a") can make a setup think it was restarted.
//
// Threads: any. Failure: ParseSetupOptions answers false with the reason; nothing throws.
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class TXSetupMode { Window, Tour, Silent };

struct TXSetupOptions {
  TXSetupMode Mode = TXSetupMode::Window;
  std::string TourDir;                 // --tour DIR
  bool Advanced = false;               // --advanced
  bool AllUsers = false;               // --all-users: for every user (root only)
  int32_t LanguageID = 0;              // --lang ID; 0: not given
  std::vector<uint8_t> Components;     // --components: selected besides the script's defaults
  bool ExactComponents = false;        // Components is the whole selection (an answer file's)
  std::optional<std::string> Folder;   // --folder
  std::optional<std::string> Group;    // --group
  std::optional<bool> DesktopIcons;    // --desktop-icons, --no-desktop-icons
  std::string ChoicesFile;             // --choices: the answer file read
  std::string SaveChoicesFile;         // --save-choices: the answer file to write
  std::optional<bool> Launch;          // an answer file's Finish-page boxes (recorded only)
  std::optional<bool> OpenLink;
  std::string Server;                  // --server, as given (checked: https://HOST[:PORT])
  std::vector<std::string> TrustKeyFiles;  // --trust-key, in order
  bool AllowHttp = false;              // --allow-http: plain http downloads too (development)
  bool AllowDowngrade = false;         // --allow-downgrade: a newer installed product may go
  bool PerFileSignatures = false;      // --per-file-signatures: no release manifest needed
  std::optional<int> Retries;          // --retries N (0..10): retries of a cut download
  std::string LogFile;                 // --log
  std::string LayoutDir;               // --layout: make an offline copy into this folder
  std::string FromDir;                 // --from: install from this offline copy
  bool AllowExpired = false;           // --allow-expired: an expired manifest, offline only
  bool ReportStartup = false;          // --report-startup
  bool ReportStartupExit = false;      // --report-startup-exit
  bool Help = false;                   // --help
  bool Version = false;                // --version
  bool CheckUpdate = false;            // --check-update: print installed and offered versions
  bool Update = false;                 // --update: update (a window unless --silent)
  bool Restart = false;                // --restart (--update): start the product again
  std::vector<std::string> EngineArgs;  // -mode=, -lg=, -d= as they came
};

// Args: the arguments without the program's name. On failure Error says what is wrong in one
// line (for a switch it does not know: the nearest known one) and Out is left partly filled.
bool ParseSetupOptions(const std::vector<std::string>& Args, TXSetupOptions& Out,
                       std::string& Error);

// The setup server's address for --server: Server's scheme, host and port with the fixed path
// of the setup script. Empty when Server is not an https address of a host and an optional
// port (no user, path, query or fragment; a trailing "/" is allowed).
std::string ServerUrlFor(const std::string& Server);

// The options a restarted setup must be given again, besides the restart switches that the
// engine writes itself (mode, language and backup): the way it runs (--silent with its choices,
// or --tour DIR), --server, --trust-key, --log, --from and --allow-expired.
std::vector<std::string> RestartSwitches(const TXSetupOptions& Options);

// The command line the engine's reader gets: Program followed by EngineArgs.
std::string EngineCommandLine(const std::string& Program, const TXSetupOptions& Options);

// The usage text, with the exit codes of the unattended mode.
const char* SetupUsage();

// Exit codes of the program.
namespace setupexit {
inline constexpr int Installed = 0;
inline constexpr int Failed = 1;
inline constexpr int Usage = 2;
inline constexpr int Cancelled = 3;
inline constexpr int Download = 4;
inline constexpr int NeedsAdministrator = 5;  // --all-users started by another user than root
inline constexpr int UpdateOffered = 10;      // --check-update: a newer release is offered
}  // namespace setupexit
