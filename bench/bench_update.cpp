// An update that fetches only what changed, against a full install of the same release, in the
// same run; a driver program (whole commands, wall time, peak memory), not run by the tests.
//
//   release 1  2 000 files, 200 MiB (one 20 MiB file of random bytes, ten small files of 4 KiB,
//              the rest half text, half random bytes), one package
//   release 2  the same with 1 % of the 20 MiB file changed, the ten small files rewritten and
//              one file added; its package, the patch file from release 1 (xpack delta) and the
//              signed manifest with the entries and the skeleton (xpack release)
//
// Served by xsetup-server on 127.0.0.1 (its request log counts the bytes and requests). Each
// measured command is a whole `Install` started without a shell, in a sandboxed HOME:
//   full       Install --silent of release 2 over an installation of release 1 (the baseline:
//              an update as it was, the whole package fetched and every file written again)
//   update     Install --silent --update of an installation of release 1 (made unmeasured)
//   again      Install --silent --update once more: nothing to update
// Printed: bytes fetched by the update against the full release (goal <= 1 %), the update's
// time against the full install (goal <= 0.2), the update's peak memory (goal <= 96 MiB), the
// patch of the large file against `zstd --patch-from -19` of the same two files (goal <= 1.1),
// the size --check-update announced against the bytes fetched (goal within 1 %), and the
// requests of the run with nothing to update (goal: the description and the manifest only).
//
//   bench_update [--runs N] [--keep]     (N measured runs of full and update, default 3)
//
// Everything happens in a new folder below $TMPDIR (for root: below the current folder, since the
// setup run by root takes no HOME below a folder others may write to): the release data is made
// there at run time, nothing of it in the sources. Exit status: 0 every goal met, 1 a goal missed, 2 the
// set-up or a command failed.
#include <fcntl.h>
#include <signal.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_args.h"
#include "net/patch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 2000;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kTotalBytes = 200 * kMiB;
constexpr int64_t kLargeBytes = 20 * kMiB;
constexpr int kSmallFiles = 10;
constexpr int64_t kSmallBytes = 4096;
constexpr int kFolders = 20;
constexpr double kBytesGoal = 0.01, kTimeGoal = 0.2, kPatchGoal = 1.1, kAnnounceGoal = 0.01;
constexpr int64_t kMemoryGoal = 96 * kMiB;

struct TRun {
  double seconds = 0;
  int64_t maxRssBytes = 0;
  int status = -1;
  std::string out;
};

// Runs Argv with Env; standard output into a file that is read back, error to /dev/null.
TRun Spawn(const std::vector<std::string>& Argv, const std::vector<std::string>& Env,
           const fs::path& OutFile = "/dev/null") {
  std::vector<char*> args = benchsupport::CStringArray(Argv);
  std::vector<char*> envp = benchsupport::CStringArray(Env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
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
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.maxRssBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (OutFile != "/dev/null") {
    std::ifstream in(OutFile);
    std::stringstream s;
    s << in.rdbuf();
    run.out = s.str();
  }
  return run;
}

std::vector<std::string> SandboxEnvironment(const fs::path& Home, const fs::path& CaFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name == "HOME" || name.rfind("XDG_", 0) == 0 || name.rfind("TERVIK_", 0) == 0 ||
        name == "no_proxy" || name == "NO_PROXY")
      continue;
    env.push_back(entry);
  }
  for (const char* sub : {"config", "data", "cache", "state", "runtime"})
    fs::create_directories(Home / sub);
  fs::permissions(Home, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(Home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  env.push_back("HOME=" + Home.string());
  env.push_back("XDG_CONFIG_HOME=" + (Home / "config").string());
  env.push_back("XDG_DATA_HOME=" + (Home / "data").string());
  env.push_back("XDG_CACHE_HOME=" + (Home / "cache").string());
  env.push_back("XDG_STATE_HOME=" + (Home / "state").string());
  env.push_back("XDG_RUNTIME_DIR=" + (Home / "runtime").string());
  env.push_back("TERVIK_CA_FILE=" + CaFile.string());
  env.push_back("no_proxy=127.0.0.1");
  env.push_back("NO_PROXY=127.0.0.1");
  return env;
}

struct TRandom {
  uint64_t state;
  uint64_t Next() {  // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Dull;
  }
  std::string Bytes(int64_t n) {
    std::string s;
    s.reserve(static_cast<size_t>(n) + 8);
    while (static_cast<int64_t>(s.size()) < n) {
      uint64_t v = Next();
      s.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    s.resize(static_cast<size_t>(n));
    return s;
  }
  std::string Text(int64_t n) {
    static const char* const kWords[] = {"calendar ", "week ", "appointment ", "reminder ",
                                         "holiday ",  "note ", "Tervik ",      "month\n"};
    std::string s;
    while (static_cast<int64_t>(s.size()) < n) s += kWords[Next() % 8];
    s.resize(static_cast<size_t>(n));
    return s;
  }
};

std::string FileName(int i) {
  return "d" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
}

void WriteFile(const fs::path& Path, const std::string& Bytes) {
  fs::create_directories(Path.parent_path());
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

std::string ReadFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Release 1 into V1, release 2 into V2 (file 0 the large one, files 1..10 the small ones, file
// kFiles the one release 2 adds).
void WritePayloads(const fs::path& V1, const fs::path& V2) {
  TRandom r{0x9E3779B97F4A7C15ull};
  const int64_t rest = (kTotalBytes - kLargeBytes - kSmallFiles * kSmallBytes) /
                       (kFiles - 1 - kSmallFiles);
  for (int i = 0; i < kFiles; ++i) {
    std::string bytes;
    if (i == 0)
      bytes = r.Bytes(kLargeBytes);
    else if (i <= kSmallFiles)
      bytes = r.Text(kSmallBytes);
    else
      bytes = i % 2 ? r.Bytes(rest) : r.Text(rest);
    WriteFile(V1 / FileName(i), bytes);
    if (i == 0) {
      // 1 % changed, in one run in the middle.
      const std::string changed = r.Bytes(kLargeBytes / 100);
      bytes.replace(static_cast<size_t>(kLargeBytes / 2), changed.size(), changed);
    } else if (i <= kSmallFiles) {
      bytes = r.Text(kSmallBytes);
    }
    WriteFile(V2 / FileName(i), bytes);
  }
  WriteFile(V2 / FileName(kFiles), r.Text(kSmallBytes));
}

std::string ScriptDocument(const std::string& Version, int Files) {
  std::string items = "<i type=\"TXUIFolderItem\"><p name=\"SaveUndo\">True</p>"
                      "<p name=\"FolderName\">&lt;install&gt;</p></i>\n";
  for (int d = 0; d < kFolders; ++d)
    items += "<i type=\"TXUIFolderItem\"><p name=\"SaveUndo\">True</p><p name=\"FolderName\">"
             "&lt;install&gt;d" + std::to_string(d) + "</p></i>\n";
  for (int i = 0; i < Files; ++i)
    items += "<i type=\"TXUIFileItem\"><p name=\"SaveUndo\">True</p><p name=\"FileName\">"
             "&lt;install&gt;" + FileName(i) + "</p><o name=\"Data\"><p name=\"FileName\">" +
             FileName(i) + "</p></o></i>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects><o name=\"\">"
         "<p name=\"ObjClassName\">TXInstall</p><o name=\"Obj\">"
         "<p name=\"Title\">Bench Calendar</p>"
         "<p name=\"DefaultFolderName\">&lt;home&gt;BenchCalendar</p>"
         "<o name=\"AppItems\"><i name=\"TXUIAppItem\"><p name=\"optSaveLog\">True</p>"
         "<p name=\"AppIdx\">1</p><p name=\"Title\">Bench Calendar</p>"
         "<p name=\"LogTitle\">BenchCalendar</p><p name=\"Version\">" + Version + "</p>"
         "<p name=\"Folder\">&lt;install&gt;</p><p name=\"UIExe\">&lt;install&gt;uninstall</p>"
         "<p name=\"UILog\">&lt;install&gt;uninstall.log</p></i></o>"
         "<o name=\"Items\">\n" + items + "</o></o></o></objects>\n";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The request log's lines ("METHOD PATH STATUS BYTES") from line From on.
std::vector<std::string> LogLines(const fs::path& Log, size_t From) {
  std::vector<std::string> lines;
  std::ifstream in(Log);
  std::string line;
  for (size_t n = 0; std::getline(in, line); ++n)
    if (n >= From) lines.push_back(line);
  return lines;
}

int64_t BytesOf(const std::vector<std::string>& Lines) {
  int64_t bytes = 0;
  for (const std::string& l : Lines) bytes += std::atoll(l.substr(l.rfind(' ') + 1).c_str());
  return bytes;
}

// The server's request log is written once a reply is done: wait until it stops growing.
size_t SettledLines(const fs::path& Log) {
  size_t last = static_cast<size_t>(-1);
  for (int i = 0; i < 50; ++i) {
    const size_t n = LogLines(Log, 0).size();
    if (n == last) return n;
    last = n;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return last;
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
      std::fprintf(stderr, "usage: bench_update [--runs N] [--keep]\n");
      return 2;
    }
  }
  // Not below /tmp: a folder others may write to is no HOME the setup trusts for root (it would
  // fall back to the real one).
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp && ::geteuid() != 0 ? tmp : ".") + "/bench-update-XXXXXX";
  if (!mkdtemp(pattern.data())) return 2;
  const fs::path root = fs::absolute(pattern).lexically_normal(), site = root / "site", certs = root / "certs",
                 log = root / "requests.log";
  fs::create_directories(site);
  const std::vector<std::string> toolEnv = SandboxEnvironment(root / "tools-home", certs / "ca.pem");
  auto fail = [&](const std::string& what, int status) {
    std::fprintf(stderr, "bench_update: %s failed (%d)\n", what.c_str(), status);
    return 2;
  };

  std::fprintf(stderr, "Writing two releases of %d files (%lld MiB) ...\n", kFiles,
               static_cast<long long>(kTotalBytes / kMiB));
  WritePayloads(root / "v1", root / "v2");
  std::ofstream(root / "v1.xml") << ScriptDocument("1.0", kFiles);
  std::ofstream(root / "v2.xml") << ScriptDocument("2.0", kFiles + 1);
  const fs::path pkg1 = site / "calendar-1.0.pkg", pkg2 = site / "calendar-2.0.pkg",
                 delta = site / "calendar-1.0-2.0.delta";
  TRun version = Spawn({INSTALL_PATH, "--version"}, toolEnv, root / "version.txt");
  std::string setupVersion = version.out.substr(0, version.out.find('\n'));
  setupVersion = setupVersion.substr(setupVersion.rfind(' ') + 1);
  const std::vector<std::vector<std::string>> prepare = {
      {XPACK_PATH, "build", (root / "v1.xml").string(), "-o", pkg1.string(), "--payload",
       (root / "v1").string()},
      {XPACK_PATH, "build", (root / "v2.xml").string(), "-o", pkg2.string(), "--payload",
       (root / "v2").string()},
      {XPACK_PATH, "keygen", "-p", (root / "k.pub").string(), "-s", (root / "k.sec").string()},
      {XPACK_PATH, "release", "-s", (root / "k.sec").string(), "--product", "tervik",
       "--version", "1.0", "--setup-version", setupVersion, "--sequence", "1", "-o",
       (site / "release-1.0.json").string(), pkg1.string()},
  };
  for (const auto& argv1 : prepare)
    if (TRun r = Spawn(argv1, toolEnv); r.status != 0) return fail(argv1[1], r.status);
  TRun deltaRun = Spawn({XPACK_PATH, "delta", pkg1.string(), pkg2.string(), "-o", delta.string()}, toolEnv);
  if (deltaRun.status != 0) return fail("xpack delta", deltaRun.status);
  TRun release2 = Spawn({XPACK_PATH, "release", "-s", (root / "k.sec").string(), "--product",
                         "tervik", "--version", "2.0", "--setup-version", setupVersion,
                         "--sequence", "2", "-o", (site / "release-2.0.json").string(),
                         pkg2.string(), delta.string()},
                        toolEnv);
  if (release2.status != 0) return fail("xpack release 2.0", release2.status);

  // The patch against the zstd command on the same two files.
  TRun zstd = Spawn({"zstd", "-q", "-f", "-19", "--patch-from=" + (root / "v1" / FileName(0)).string(),
                     (root / "v2" / FileName(0)).string(), "-o", (root / "cli.zst").string()},
                    toolEnv);
  if (zstd.status != 0) return fail("zstd --patch-from", zstd.status);
  TXDeltaIndex index;
  std::string why;
  const std::string deltaBytes = ReadFile(delta);
  if (!ReadDeltaIndex(deltaBytes, static_cast<int64_t>(deltaBytes.size()), &index, &why) ||
      index.Records.empty()) {
    std::fprintf(stderr, "bench_update: the delta file: %s\n", why.c_str());
    return 2;
  }
  int64_t ours = 0;
  for (const TXDeltaRecord& r : index.Records)
    if (r.Name == "<install>" + FileName(0)) ours = r.Stored;
  const int64_t cli = static_cast<int64_t>(fs::file_size(root / "cli.zst"));

  // The server.
  auto describe = [&](const std::string& version, const std::string& package, int port) {
    const std::string base = "https://127.0.0.1:" + std::to_string(port);
    std::ofstream(site / "description.txt")
        << "<release>" << base << "/release-" << version << ".json</release><files>" << base
        << "/" << package << "</files>";
  };
  pid_t server = -1;
  {
    std::vector<std::string> argvS = {XSETUP_SERVER_PATH, "--root", site.string(), "--make-cert",
                                      certs.string(), "--port", "0", "--log", log.string()};
    std::vector<char*> args = benchsupport::CStringArray(argvS);
    std::vector<char*> envp = benchsupport::CStringArray(toolEnv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string portFile = (root / "port.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, portFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&server, args[0], &actions, nullptr, args.data(), envp.data()) != 0) return 2;
    posix_spawn_file_actions_destroy(&actions);
  }
  int port = 0;
  for (int i = 0; i < 150 && port == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port = std::atoi(ReadFile(root / "port.txt").c_str());
  }
  auto stopServer = [&] {
    ::kill(server, SIGTERM);
    int st = 0;
    ::waitpid(server, &st, 0);
  };
  if (port == 0) {
    stopServer();
    return fail("xsetup-server", -1);
  }
  const std::string serverUrl = "https://127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> install = {INSTALL_PATH, "--silent", "--server", serverUrl,
                                            "--trust-key", (root / "k.pub").string(), "--lang", "9"};
  auto with = [&](std::vector<std::string> args, std::initializer_list<const char*> more) {
    for (const char* m : more) args.push_back(m);
    return args;
  };

  std::vector<double> fullTimes, updateTimes;
  int64_t peakRss = 0, fetched = 0, announced = 0, fullBytes = 0;
  size_t againRequests = 0;
  std::vector<std::string> againLines;
  int64_t packageBytes = static_cast<int64_t>(fs::file_size(pkg2));
  for (int round = 0; round <= runs; ++round) {  // round 0 warms the caches
    const fs::path fullHome = root / ("full-" + std::to_string(round));
    const fs::path updHome = root / ("update-" + std::to_string(round));
    const auto fullEnv = SandboxEnvironment(fullHome, certs / "ca.pem");
    const auto updEnv = SandboxEnvironment(updHome, certs / "ca.pem");
    // Release 1 installed in both, unmeasured.
    describe("1.0", "calendar-1.0.pkg", port);
    for (const auto* env : {&updEnv, &fullEnv})
      if (TRun r = Spawn(install, *env); r.status != 0) {
        stopServer();
        return fail("Install --silent of release 1", r.status);
      }
    if (!fs::exists(updHome / "BenchCalendar")) {
      stopServer();
      std::fprintf(stderr, "bench_update: the setup did not install into the sandboxed HOME %s; "
                   "run the benchmark from a folder only you can write to\n", updHome.c_str());
      return 2;
    }
    describe("2.0", "calendar-2.0.pkg", port);
    ::sync();
    size_t mark = SettledLines(log);
    TRun full = Spawn(install, fullEnv);
    if (full.status != 0) {
      stopServer();
      return fail("Install --silent of release 2", full.status);
    }
    SettledLines(log);
    fullBytes = BytesOf(LogLines(log, mark));
    TRun check = Spawn(with(install, {"--check-update"}), updEnv, root / "check.txt");
    if (check.status != 10) {
      stopServer();
      return fail("Install --check-update (exit 10 expected)", check.status);
    }
    const size_t dl = check.out.find("download: ");
    announced = dl == std::string::npos ? 0 : std::atoll(check.out.c_str() + dl + 10);
    ::sync();
    mark = SettledLines(log);
    TRun update = Spawn(with(install, {"--update"}), updEnv);
    if (update.status != 0) {
      stopServer();
      return fail("Install --silent --update", update.status);
    }
    const std::vector<std::string> lines = LogLines(log, mark);
    fetched = 0;
    for (const std::string& l : lines)
      if (l.rfind("POST", 0) != 0 && l.find(".json") == std::string::npos)
        fetched += std::atoll(l.substr(l.rfind(' ') + 1).c_str());
    mark = SettledLines(log);
    TRun again = Spawn(with(install, {"--update"}), updEnv);
    if (again.status != 0) {
      stopServer();
      return fail("Install --silent --update with nothing to update", again.status);
    }
    againLines = LogLines(log, mark);
    againLines.resize(LogLines(log, mark).size());
    againRequests = againLines.size();
    if (round > 0) {
      fullTimes.push_back(full.seconds);
      updateTimes.push_back(update.seconds);
      peakRss = std::max(peakRss, update.maxRssBytes);
      std::printf("run %d: full install %.3f s, update %.3f s (peak %lld MiB), fetched %lld bytes\n",
                  round, full.seconds, update.seconds,
                  static_cast<long long>(update.maxRssBytes / kMiB), static_cast<long long>(fetched));
    }
    std::error_code ec;
    fs::remove_all(fullHome, ec);
    fs::remove_all(updHome, ec);
  }
  stopServer();

  const double bytesRatio = static_cast<double>(fetched) / static_cast<double>(packageBytes);
  const double timeRatio = Median(updateTimes) / Median(fullTimes);
  const double patchRatio = cli > 0 ? static_cast<double>(ours) / static_cast<double>(cli) : 0;
  const double announceError =
      fetched > 0 ? std::abs(static_cast<double>(announced - fetched)) / static_cast<double>(fetched) : 1;
  int againGets = 0;
  for (const std::string& l : againLines) againGets += l.rfind("GET", 0) == 0;
  const bool bytesMet = bytesRatio <= kBytesGoal, timeMet = timeRatio <= kTimeGoal,
             memoryMet = peakRss <= kMemoryGoal, patchMet = patchRatio <= kPatchGoal,
             announceMet = announceError <= kAnnounceGoal;
  std::printf("release 2: package %lld bytes (a full install fetched %lld bytes); its manifest "
              "%lld bytes\n",
              static_cast<long long>(packageBytes), static_cast<long long>(fullBytes),
              static_cast<long long>(fs::file_size(site / "release-2.0.json")));
  std::printf("bytes fetched by the update: %lld, %.3f %% of the release (goal <= %.0f %%): %s\n",
              static_cast<long long>(fetched), bytesRatio * 100, kBytesGoal * 100,
              bytesMet ? "met" : "MISSED");
  std::printf("time: update %.3f s, full install %.3f s; ratio %.3f (goal <= %.1f): %s\n",
              Median(updateTimes), Median(fullTimes), timeRatio, kTimeGoal, timeMet ? "met" : "MISSED");
  std::printf("peak memory of the update: %lld MiB (goal <= %lld MiB): %s\n",
              static_cast<long long>(peakRss / kMiB), static_cast<long long>(kMemoryGoal / kMiB),
              memoryMet ? "met" : "MISSED");
  std::printf("patch of the 20 MiB file: %lld bytes, zstd --patch-from -19: %lld bytes; ratio "
              "%.3f (goal <= %.1f): %s\n",
              static_cast<long long>(ours), static_cast<long long>(cli), patchRatio, kPatchGoal,
              patchMet ? "met" : "MISSED");
  std::printf("announced by --check-update: %lld bytes, fetched %lld; off by %.3f %% (goal <= %.0f "
              "%%): %s\n",
              static_cast<long long>(announced), static_cast<long long>(fetched),
              announceError * 100, kAnnounceGoal * 100, announceMet ? "met" : "MISSED");
  std::printf("nothing to update: %zu requests (", againRequests);
  for (size_t i = 0; i < againLines.size(); ++i)
    std::printf("%s%s", i ? "; " : "", againLines[i].c_str());
  std::printf("), %d of them GETs of the manifest and its signature\n", againGets);
  if (!keep) {
    std::error_code ec;
    fs::remove_all(root, ec);
  } else {
    std::printf("kept: %s\n", root.c_str());
  }
  return bytesMet && timeMet && memoryMet && patchMet && announceMet ? 0 : 1;
}
