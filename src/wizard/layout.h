//===- wizard/layout.h - Making an offline copy of a release: Install --layout DIR -*- C++ -*-===//
//
// MakeOfflineCopy fetches and verifies everything a setup of this version would be given by the
// setup server, into a new folder that `Install --from DIR` installs from without a network
// (net/source.h describes the folder):
//
//   1. the description for this setup's version (the same form the Download page posts: app,
//      ver), kept as description-VER.txt;
//   2. with a release manifest ("release"): the manifest and its .minisig as served, verified as
//      the Download page verifies them (DownloadManifest with the carried and learned keys,
//      CheckRelease: product, expiry, sequence, setup version), then EVERY file the manifest
//      lists (all packages of every component and language, the version search, the setup
//      program), each with DownloadListed (listed size and hash); a listed name that the
//      description does not address is fetched beside the manifest (its address's folder);
//      without one (files signed one by one, only when allowed): every address of "setup_link",
//      "base_search", "base_files" and "files" with DownloadVerified, and its .minisig;
//   3. when the description offers a newer setup ("setup_link"), the description that setup
//      will ask for (its version note's version) is fetched too, and its files, as in 1 and 2,
//      up to kMaxSetupHops setups; an offered setup that is not newer is refused, as online;
//   4. the copy is checked once more as `--from` will read it: with the copy in use
//      (UseOfflineCopy; no network), steps 1 to 3 run again against it, verifying every file;
//   5. README.txt says what the copy is and how to install from it.
//
// Files are written as DIR/.NAME.part and renamed once whole; a name that is not a plain file
// name, or that the copy keeps for itself (README.txt, description-*.txt), is refused. The folder
// must be new or empty, so that no file of another release can mix in. A failed layout leaves
// what it had written (never a .part file) and says why.
//
// Threads: the calling thread (the main thread of `Install --layout`); Report is called there.
// It sets and clears the process's offline copy (step 4): no other transfer may run meanwhile.
// Failure: the result's End and Detail; nothing throws (but std::bad_alloc).
//===----------------------------------------------------------------------===//
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/download.h"

inline constexpr int kMaxSetupHops = 4;

struct TXLayoutSettings {
  std::string Folder;
  std::string ServerUrl;     // the setup server's description address
  std::string AppId;         // the product
  std::string SetupVersion;  // of the running setup
  TXTrustedKeys TrustedKeys;
  bool PerFileSignatures = false;  // descriptions without a release manifest are allowed
  bool AllowExpired = false;       // CheckOfflineCopy: an expired manifest passes (--allow-expired)
};

enum class TXLayoutEnd {
  Made,          // the copy is complete and verified
  BadFolder,     // the folder is not new or empty, or cannot be made
  Unreachable,   // the server or a download failed
  Refused,       // a signature, a rule of the release, an offered setup not newer, a bad name
  Expired,       // CheckOfflineCopy: the copy's manifest expired (without AllowExpired)
  WriteFailed,   // a file of the copy cannot be written
};

struct TXLayoutResult {
  TXLayoutEnd End = TXLayoutEnd::Made;
  std::string Detail;                 // why it did not end Made
  std::string Folder;                 // absolute
  std::vector<std::string> Files;     // the names written, in order (README.txt last)
  int64_t Bytes = 0;                  // their sizes together
  std::vector<std::string> Versions;  // the setup versions whose descriptions it holds
  std::string ReleaseVersion;         // of the newest manifest, "" without one
  explicit operator bool() const { return End == TXLayoutEnd::Made; }
};

// Step 4 alone, for `Install --from DIR` before anything else: every file the copy gives a setup
// of Settings.SetupVersion (and the newer setups it offers) is verified as online, with
// Settings.Folder as the copy in use; Files and Bytes stay empty. A refusal names the file. With
// AllowExpired an expired manifest passes the expiry rule (every other rule holds).
TXLayoutResult CheckOfflineCopy(const TXLayoutSettings& Settings,
                                const std::function<void(const std::string& Line)>& Report);

// Report gets one line for each step ("description for setup 5.3", "calendar.pkg 1.2 MiB") and
// the progress of each file in thousandths through Progress (may be null).
TXLayoutResult MakeOfflineCopy(const TXLayoutSettings& Settings,
                               const std::function<void(const std::string& Line)>& Report,
                               IQvProgressReceiver* Progress = nullptr);
