// The local installer against tar on the same files, in the same run, and the installer's
// journal against none.
//   xinstall  `xinstall run PACKAGE --folder FRESH --yes` of a package of 2 000 files, 200 MiB
//             (half compressible text, half random bytes), built once with xpack
//   nojournal the same with --no-journal (the run keeps no crash journal)
//   upgrade   `xinstall run PACKAGE --folder INSTALLED --yes` over an installation of the same
//             package (every file overwritten: the journal keeps each old file), and the same
//             with --no-journal; the installations are made unmeasured before
//   tar       `tar -xzf PAYLOAD.tar.gz -C FRESH` of a gzip tarball of the same files
// All are whole commands started without a shell (posix_spawn), each into a fresh folder, in
// turns, each after an unmeasured sync, after one unmeasured warm-up of each. Printed at the end:
// the median times, the ratio of xinstall to tar (target: <= 1.5), the journal's cost (xinstall /
// nojournal, target <= 1.15, for the fresh install and for the upgrade) and the peak memory of
// xinstall run (the largest ru_maxrss of its runs, from wait4; target <= 96 MiB whatever the
// package's size: the payloads are read from the package file as they are written).
//
//   bench_install [--runs N] [--keep]     (N measured runs of each, default 3)
//
// Everything happens in a new folder below $TMPDIR (or /tmp), which also serves as the
// programs' HOME, so nothing reaches the user's files; --keep leaves it for inspection.
// Exit status: 0 both targets met, 1 a target missed, 2 the set-up or a command failed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_args.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kTotalBytes = 200 * kMiB;
constexpr int kFolders = 20;  // the files are spread over this many subfolders
constexpr double kTimeTarget = 1.5;
constexpr double kJournalTarget = 1.15;
constexpr int64_t kMemoryBound = 96 * kMiB;

struct TRun {
  double seconds = 0;
  int64_t maxRssBytes = 0;
  int status = -1;
};

// Runs Argv (Argv[0] found on PATH) with Env, standard output and error to /dev/null; answers
// the wall time, the child's peak resident memory and its exit status.
TRun Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env) {
  std::vector<char*> args = benchsupport::CStringArray(Argv);
  std::vector<char*> envp = benchsupport::CStringArray(Env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  TRun run;
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.maxRssBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// The environment with HOME and the XDG folders pointed below Root.
std::vector<std::string> SandboxEnvironment(const fs::path& Root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name == "TERVIK_ANSWERS") continue;
    env.push_back(entry);
  }
  const fs::path home = Root / "home";
  for (const char* sub : {"config", "data", "cache", "state", "runtime"})
    fs::create_directories(home / sub);
  fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("XDG_STATE_HOME=" + (home / "state").string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "runtime").string());
  return env;
}

// The payload: file i of kFiles in folder d<i % kFolders>; even files text, odd files random.
// Answers the bytes written.
int64_t WritePayload(const fs::path& Folder) {
  const int64_t each = kTotalBytes / kFiles;
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&state] {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  };
  static const char* const kWords[] = {"calendar ", "week ", "appointment ", "reminder ",
                                       "holiday ",  "note ", "Tervik ",      "month\n"};
  int64_t total = 0;
  std::string bytes;
  for (int i = 0; i < kFiles; ++i) {
    int64_t size = i == kFiles - 1 ? kTotalBytes - each * (kFiles - 1) : each;
    bytes.clear();
    bytes.reserve(static_cast<size_t>(size));
    if (i % 2 == 0) {
      while (static_cast<int64_t>(bytes.size()) < size) bytes += kWords[next() % 8];
      bytes.resize(static_cast<size_t>(size));
    } else {
      while (static_cast<int64_t>(bytes.size()) < size) {
        uint64_t v = next();
        bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
      bytes.resize(static_cast<size_t>(size));
    }
    fs::path file = Folder / ("d" + std::to_string(i % kFolders)) / ("f" + std::to_string(i));
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    total += size;
  }
  return total;
}

// The script document: the install folder, its subfolders and one file item per payload file.
std::string ScriptDocument() {
  std::string items;
  items += "<i type=\"TXUIFolderItem\"><p name=\"FolderName\">&lt;install&gt;</p></i>\n";
  for (int d = 0; d < kFolders; ++d)
    items += "<i type=\"TXUIFolderItem\"><p name=\"FolderName\">&lt;install&gt;d" +
             std::to_string(d) + "</p></i>\n";
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "d" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
    items += "<i type=\"TXUIFileItem\"><p name=\"FileName\">&lt;install&gt;" + name +
             "</p><o name=\"Data\"><p name=\"FileName\">" + name + "</p></o></i>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects><o name=\"\">"
         "<p name=\"ObjClassName\">TXInstall</p><o name=\"Obj\">"
         "<p name=\"Title\">Benchmark</p><o name=\"Items\">\n" +
         items + "</o></o></o></objects>\n";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr, "usage: bench_install [--runs N] [--keep]\n");
      return 2;
    }
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-install-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "bench_install: no temporary folder\n");
    return 2;
  }
  const fs::path root = pattern;
  const std::vector<std::string> env = SandboxEnvironment(root);
  const fs::path payload = root / "payload", package = root / "bench.pkg",
                 tarball = root / "payload.tar.gz", script = root / "script.xml";

  std::fprintf(stderr, "Writing %d files (%lld MiB) to %s ...\n", kFiles,
               static_cast<long long>(kTotalBytes / kMiB), payload.c_str());
  const int64_t payloadBytes = WritePayload(payload);
  std::ofstream(script) << ScriptDocument();

  TRun built = Spawn(
      {XPACK_PATH, "build", script.string(), "-o", package.string(), "--payload", payload.string()},
      env);
  TRun tarred = Spawn({"tar", "-czf", tarball.string(), "-C", payload.string(), "."}, env);
  if (built.status != 0 || tarred.status != 0) {
    std::fprintf(stderr, "bench_install: building the package (%d) or the tarball (%d) failed\n",
                 built.status, tarred.status);
    return 2;
  }
  const int64_t packageBytes = static_cast<int64_t>(fs::file_size(package));
  std::printf(
      "payload %lld bytes in %d files; package %lld bytes (xpack %.2f s); tarball %lld "
      "bytes (tar -czf %.2f s)\n",
      static_cast<long long>(payloadBytes), kFiles, static_cast<long long>(packageBytes),
      built.seconds, static_cast<long long>(fs::file_size(tarball)), tarred.seconds);

  std::vector<double> installTimes, plainTimes, tarTimes, upgradeTimes, upgradePlainTimes;
  int64_t peakRss = 0;
  int folder = 0;
  for (int round = 0; round <= runs; ++round) {  // round 0 warms the caches up
    const fs::path intoInstall = root / ("install-" + std::to_string(folder));
    const fs::path intoPlain = root / ("plain-" + std::to_string(folder));
    const fs::path intoUpgrade = root / ("upgrade-" + std::to_string(folder));
    const fs::path intoUpgradePlain = root / ("upgrade-plain-" + std::to_string(folder));
    const fs::path intoTar = root / ("tar-" + std::to_string(folder++));
    fs::create_directories(intoTar);
    // The installations the upgrades overwrite, unmeasured.
    for (const fs::path& into : {intoUpgrade, intoUpgradePlain}) {
      TRun first = Spawn({XINSTALL_PATH, "run", package.string(), "--folder", into.string(),
                          "--yes", "--no-journal"},
                         env);
      if (first.status != 0) {
        std::fprintf(stderr, "bench_install: the installation to upgrade failed (%d)\n",
                     first.status);
        return 2;
      }
    }
    // Each command starts with nothing of the others left to write (unmeasured sync): a run
    // flushes the file systems it wrote to, which would also take what the command before it
    // left in the cache.
    ::sync();
    TRun install = Spawn(
        {XINSTALL_PATH, "run", package.string(), "--folder", intoInstall.string(), "--yes"}, env);
    ::sync();
    TRun plain = Spawn({XINSTALL_PATH, "run", package.string(), "--folder", intoPlain.string(),
                        "--yes", "--no-journal"},
                       env);
    ::sync();
    TRun upgrade = Spawn(
        {XINSTALL_PATH, "run", package.string(), "--folder", intoUpgrade.string(), "--yes"}, env);
    ::sync();
    TRun upgradePlain = Spawn({XINSTALL_PATH, "run", package.string(), "--folder",
                               intoUpgradePlain.string(), "--yes", "--no-journal"},
                              env);
    ::sync();
    TRun untar = Spawn({"tar", "-xzf", tarball.string(), "-C", intoTar.string()}, env);
    if (upgrade.status != 0 || upgradePlain.status != 0) {
      std::fprintf(stderr, "bench_install: the upgrade (%d) or the upgrade without journal (%d) "
                   "failed\n", upgrade.status, upgradePlain.status);
      return 2;
    }
    if (install.status != 0 || plain.status != 0 || untar.status != 0) {
      std::fprintf(stderr,
                   "bench_install: xinstall run (%d), xinstall run --no-journal (%d) or tar -xzf "
                   "(%d) failed\n",
                   install.status, plain.status, untar.status);
      return 2;
    }
    if (round > 0) {
      installTimes.push_back(install.seconds);
      plainTimes.push_back(plain.seconds);
      tarTimes.push_back(untar.seconds);
      upgradeTimes.push_back(upgrade.seconds);
      upgradePlainTimes.push_back(upgradePlain.seconds);
      peakRss = std::max(peakRss, install.maxRssBytes);
      std::printf(
          "run %d: xinstall run %.3f s (peak %lld MiB), without journal %.3f s, tar -xzf %.3f s; "
          "upgrade %.3f s, without journal %.3f s\n",
          round, install.seconds, static_cast<long long>(install.maxRssBytes / kMiB), plain.seconds,
          untar.seconds, upgrade.seconds, upgradePlain.seconds);
    }
    std::error_code ec;
    for (const fs::path& into : {intoInstall, intoPlain, intoTar, intoUpgrade, intoUpgradePlain})
      fs::remove_all(into, ec);
  }

  const double installMedian = Median(installTimes), tarMedian = Median(tarTimes),
               plainMedian = Median(plainTimes);
  const double ratio = tarMedian > 0 ? installMedian / tarMedian : 0;
  const double journalCost = plainMedian > 0 ? installMedian / plainMedian : 0;
  const double upgradeMedian = Median(upgradeTimes), upgradePlainMedian = Median(upgradePlainTimes);
  const double upgradeCost = upgradePlainMedian > 0 ? upgradeMedian / upgradePlainMedian : 0;
  const bool journalMet = journalCost <= kJournalTarget && upgradeCost <= kJournalTarget;
  // The payloads are read from the package file as the run writes them: the bound does not
  // grow with the package.
  const int64_t memoryTarget = kMemoryBound;
  const bool timeMet = ratio <= kTimeTarget, memoryMet = peakRss <= memoryTarget;
  std::printf("median: xinstall run %.3f s, tar -xzf %.3f s; ratio %.2f (target <= %.1f): %s\n",
              installMedian, tarMedian, ratio, kTimeTarget, timeMet ? "met" : "MISSED");
  std::printf(
      "journal: xinstall run %.3f s, without journal %.3f s; ratio %.2f (target <= %.2f): %s\n",
      installMedian, plainMedian, journalCost, kJournalTarget,
      journalCost <= kJournalTarget ? "met" : "MISSED");
  std::printf(
      "journal of an upgrade (every file overwritten and kept): %.3f s, without journal %.3f s; "
      "ratio %.2f (target <= %.2f): %s\n",
      upgradeMedian, upgradePlainMedian, upgradeCost, kJournalTarget,
      upgradeCost <= kJournalTarget ? "met" : "MISSED");
  std::printf(
      "peak memory of xinstall run: %lld MiB (target <= %lld MiB whatever the size; the "
      "package %lld MiB, its payload %lld MiB): %s\n",
      static_cast<long long>(peakRss / kMiB), static_cast<long long>(memoryTarget / kMiB),
      static_cast<long long>(packageBytes / kMiB), static_cast<long long>(payloadBytes / kMiB),
      memoryMet ? "met" : "MISSED");
  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return timeMet && memoryMet && journalMet ? 0 : 1;
}
