//===- wizard/update.h - Updates that fetch only what changed -*- C++ -*-===//
//
// An update of an installed product takes from the server only the files that changed. It is
// three steps, each usable on its own, so that any front end (the workflow, the unattended
// mode, the tests) can run them:
//
//   1. FetchSkeleton   the package's skeleton (the bytes outside its listed entries, a listed
//                      file served beside the manifest, size and hash as listed) is laid out in a
//                      private file of the package's size (in memory up to kMaxMemorySkeleton
//                      bytes of skeleton), every listed entry a hole: a package
//                      whose script loads as any package does (LoadInstallScriptDeferred).
//   2. PlanUpdate      for every file item of the script loaded from it (the session's folder
//                      decided, so FileName expands to the installed target): the listed entry
//                      at the item's offset; an installed file with the entry's size and hash is
//                      kept (the item is left out of the run: nothing to write, nothing to undo);
//                      else, when the installed file's hash is the old side of a listed patch
//                      from the installed version, the patch; else the entry's bytes by range.
//                      An item without a listed entry makes the plan take the whole package.
//   3. FetchUpdate     patches (their bytes by range from the patch file beside the manifest,
//                      applied to the installed file mapped read-only, the result checked
//                      against the entry's hash and kept in a private file the item then reads);
//                      a patch that fails falls back to the entry's range. Ranges: neighbouring
//                      entries (gaps up to kCoalesceGap) in one request, up to kInFlight requests
//                      at once, written one after the other into a private file that the items
//                      then read, each entry checked (unpacked: size and hash as listed); the
//                      rebuilt package stays holes there. A range that fails, or a server that
//                      answers a range with the whole file, falls back to the whole package
//                      (DownloadListed), whose entries the items then read.
//
// The run that follows is the run of any install (journal, undo logs, rollback): a run cut off
// leaves the old version whole or the new one whole.
//
// No loops: a patch or range that failed is remembered for the release in the current user's
// registry (kReleaseMemoryKey\PRODUCT, value "UpdateFailed" = the release version); an update
// to that release then takes whole packages at once (WholeOnly in the plan).
//
// What is installed is remembered too (RememberInstalled after a run that went through; value
// "Installed" = version, "InstalledFolder", "InstalledTitle" = the uninstall entry's name), so
// that a check for updates needs nothing but the description and the manifest. InstalledRelease
// answers it only while the product's uninstall entry still says that version.
//
// Threads: FetchSkeleton and FetchUpdate run on a background task (they block on the network);
// PlanUpdate reads files and the session and runs where the script may be touched (the main
// thread, or the task that owns the script). The counters are atomic. Ownership: the plan
// points into the script and the manifest, which must outlive it; the streams it holds are
// shared with the items. Failure: nothing throws; false with a reason that names the address
// or the file.
//===----------------------------------------------------------------------===//
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "install/face.h"
#include "install/uninstall.h"
#include "net/download.h"
#include "net/manifest.h"

class TStream;
class TXInstall;
class TXUIFileItem;

inline constexpr int64_t kCoalesceGap = 64 * 1024;
inline constexpr int64_t kMaxRangeBytes = 16 * 1024 * 1024;
inline constexpr int kInFlight = 4;
// A skeleton up to this size is laid out in memory (its holes cost nothing there).
inline constexpr int64_t kMaxMemorySkeleton = 64 * 1024 * 1024;

// Where the pieces of a release are served.
struct TXUpdateSource {
  const TXReleaseManifest* Release = nullptr;
  const TXReleaseFile* Package = nullptr;  // the listed package being updated
  std::string PackageUrl;                  // its address
  std::string ManifestUrl;                 // skeletons and patch files lie in its folder
  std::string InstalledVersion;            // "" when none was found
};

// What an update fetched, for the log, the window and the measurements.
struct TXUpdateCounts {
  std::atomic<int64_t> Bytes{0};     // body bytes received
  std::atomic<int> Requests{0};      // GETs made (a retry counts again)
  int Kept = 0, Patched = 0, Ranged = 0;
  bool Whole = false;                // the whole package was taken
  std::string Fallbacks;             // why pieces fell back, one line each
};

enum class TXUpdateAction { Keep, Patch, Range };

struct TXUpdateItem {
  TXUIFileItem* Item = nullptr;
  const TXReleaseEntry* Entry = nullptr;
  std::string Target;  // the installed file's path
  TXUpdateAction Action = TXUpdateAction::Range;
  const TXReleasePatchEntry* Patch = nullptr;
};

struct TXUpdatePlan {
  std::shared_ptr<TStream> Rebuilt;  // the package of step 1; the items read from it
  std::vector<TXUpdateItem> Items;
  bool WholeOnly = false;  // the plan takes the whole package
  std::string WhyWhole;
  // The bytes the plan expects to fetch: patches and ranges (coalesced as FetchUpdate does),
  // or the whole package.
  int64_t DownloadSize(const TXUpdateSource& Source) const;
};

// Whether the release offers piecewise updates of Package (entries and a skeleton listed).
bool CanUpdateInPieces(const TXReleaseManifest& Release, const TXReleaseFile& Package);

// Step 1. Data: the rebuilt package (a private file), or a failure as DownloadListed answers.
TXDownload FetchSkeleton(const TXUpdateSource& Source, const TXDownloadOptions& Options,
                         TXUpdateCounts* Counts);

// Step 2. Script was loaded from Rebuilt (deferred) and its session prepared. Product names
// the release memory (the setup's AppId).
TXUpdatePlan PlanUpdate(TXInstall& Script, std::shared_ptr<TStream> Rebuilt,
                        const TXUpdateSource& Source, const std::string& Product);

// Step 3. Afterwards the plan's items read what they need from where it lies; kept items are
// out of the run. False (with *Why) only when not even the whole package could be had.
bool FetchUpdate(TXUpdatePlan& Plan, const TXUpdateSource& Source, const std::string& Product,
                 const TXDownloadOptions& Options, TXUpdateCounts* Counts, std::string* Why);

// The release memory of updates (see the file comment).
struct TXInstalledRelease {
  std::string Version, Folder, Title;
  // The components selected when it was installed ("InstalledComponents": their numbers);
  // an update installs the same ones.
  std::vector<uint8_t> Components;
  explicit operator bool() const { return !Version.empty(); }
};
TXInstalledRelease InstalledRelease(const std::string& Product);
bool RememberInstalled(const std::string& Product, const TXInstalledRelease& Installed);
bool UpdateFailedBefore(const std::string& Product, const std::string& ReleaseVersion);
bool RememberUpdateFailed(const std::string& Product, const std::string& ReleaseVersion);

// The BLAKE2b-512 and size of a file read in pieces; false when it cannot be read or is not a
// regular file. A file whose stamp (device, inode, size, change and modification times) is the
// one it had when it was hashed before is not read again: the hashes are remembered in this
// process and, once an update step has loaded the product's memory, kept in the program's state
// folder ("file-hashes-PRODUCT") for the next run. A file changed in place always gets a new
// change time, so a changed file is never taken for its old hash.
bool HashInstalledFile(const std::string& Path, std::array<uint8_t, 64>* Hash, int64_t* Size);

// ---------------------------------------------------------------------------------------------
// The update as one step of its own (the unattended mode's --check-update and --update, and the
// product's menu through them): what is offered, then plan -> fetch -> run.
//
//   FindUpdateOffer  posts the description request (app, ver) to the engine's ServerUrl, takes
//                    the signed release it names (DownloadManifest with the carried and learned
//                    keys, CheckRelease, the release memory learns it), and compares it with
//                    what is installed (InstalledRelease). The download size is what the plan
//                    will fetch, from the plan itself: the skeletons are fetched and loaded, the
//                    installed folder chosen, and per package the skeleton, the patches that
//                    apply to the installed files and the coalesced ranges of the other changed
//                    entries of the components the update installs are counted (without the
//                    lists, the whole package; packages not listed in pieces are estimated from
//                    the manifest's names). Two requests: the description and the
//                    manifest (its signature too when the manifest is not the one accepted last;
//                    the same bytes are checked against the remembered signature; an offer adds
//                    the skeletons, which RunUpdate then does not fetch again). The installed
//                    files are read once: their hashes are remembered with each file's stamp
//                    (HashInstalledFile) in the program's state folder.
//   RunUpdate        for each package the description names ("files"), listed as a package:
//                    FetchSkeleton, the engine loads it, the requested choices are applied (the
//                    installed folder), PlanUpdate, FetchUpdate, then the engine's
//                    RunInstallation (downgrade rule, recovery, journal) as for any install.
//
// Threads: one thread at a time, the main thread or a thread of its own (they block; nothing is
// posted: the unattended mode runs them on the main thread, the update window on a worker that
// posts its progress). Failure: the result's Reason and Detail.

class TXInstallWizardEngine;
struct TXUpdateStart;

enum class TXUpdateReason {
  UpToDate,      // the installed version is the release's (or newer)
  Offered,       // a newer release is offered (FindUpdateOffer)
  NotInstalled,  // the product is not installed: an update has nothing to start from
  Updated,       // RunUpdate went through
  Unreachable,   // the description or a download failed
  Refused,       // the release was refused (signature, expiry, sequence, a file it does not list)
  Failed,        // the packages do not load, the choices do not fit, or the run did not go through
};

struct TXUpdateOffer {
  TXUpdateReason Reason = TXUpdateReason::Failed;
  std::string Detail;
  std::string ManifestUrl;
  std::optional<TXReleaseManifest> Release;
  TXInstalledRelease Installed;
  std::vector<std::string> PackageUrls;  // the description's "files"
  int64_t DownloadSize = 0;              // what RunUpdate will fetch (bytes)
  // The skeletons fetched and loaded into the engine to plan the offer; RunUpdate on the same
  // engine goes on from them.
  std::shared_ptr<TXUpdateStart> Started;
};

TXUpdateOffer FindUpdateOffer(TXInstallWizardEngine& Engine);

struct TXUpdateResult {
  TXUpdateReason Reason = TXUpdateReason::Failed;
  std::string Detail;
  int64_t Fetched = 0;  // body bytes of every download of the update (not the description)
  int Requests = 0;
};

// Runs the offer (Reason Offered). Progress gets the run's items as RunInstallation reports them;
// Face (may be null) the run's rollback, on the thread RunUpdate runs on.
TXUpdateResult RunUpdate(TXInstallWizardEngine& Engine, const TXUpdateOffer& Offer,
                         const TXProgressCallback& Progress, IXRunFace* Face = nullptr);

// "1.2 MB" (decimal units, one decimal below 10, written with DecimalMark).
std::string DownloadSizeText(int64_t Bytes, std::string_view DecimalMark = ".");

// After a run that went through: remembers the installed release of the engine's product (the
// release's version, else the first application's; the install folder; the first application's
// LogTitle; the components selected), for InstalledRelease. False when there is nothing to remember or the registry
// cannot be written.
bool RememberInstallOf(const TXInstallWizardEngine& Engine);
