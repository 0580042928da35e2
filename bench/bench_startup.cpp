// The setup program's start against a minimal Qt program, in the same run: the time from the
// process's start until the first page has been painted, and the resident memory at that moment.
//   Install               `Install --report-startup --report-startup-exit`
//   minimal               `bench_minimal_window --report-startup --report-startup-exit`: a fixed
//                         624x410 window showing one embedded picture
//   one file              `Install-x86_64 --report-startup --report-startup-exit` (when the build
//                         makes it): a later start, its program already unpacked in the cache
//                         and on the disk (the runs wait once for its folder to be sealed);
//                         and, in a few runs of their own, the first start, which unpacks it
// Both print "welcome-painted MS" (milliseconds since the process started) and "rss-kb N" and
// end. They run in turns on the offscreen platform, each after one unmeasured warm-up, with the
// same environment. Printed at the end: the medians of both figures for each program and the
// ratios to minimal, and the one file's size. Targets: Install time <= 1.5 and memory <= 1.5;
// the one file's later start time <= 1.2 and memory <= 1.4, its first start <= 500 ms, its size
// <= 25 MiB. The wall time from the start of the command to its first-page line is printed too,
// as a check of the programs' own figures. The one file's first start (its cache folder removed
// before each, the disk's dirty pages written out first so that one run's writes do not slow the
// next) is reported beside its later start: the difference is what unpacking costs.
//
//   bench_startup [--runs N] [--first-runs N] [--keep] [--program PATH] [--onefile PATH]
//     --runs N        measured runs of each program (default 10)
//     --first-runs N  measured first starts of the one file (default 3; 0: none)
//     --keep          leave the temporary folder for inspection
//     --program PATH  the setup program to measure (default: the build's Install, when the
//                     build has one)
//     --onefile PATH  the one-file program to measure (default: the build's Install-x86_64,
//                     when it exists; "" for none)
//
// Everything happens in a new folder, which is also the programs' HOME and XDG folders, so
// nothing reaches the user's files: below $TMPDIR (or /tmp) when no other user can change any
// folder from "/" down to it, else beside this program (the one file unpacks only into a cache
// that passes that check: in /tmp it would unpack elsewhere, and its first start would not be one).
// Exit status: 0 both targets met, 1 a target missed, 2 the set-up or a program failed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child_args.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kTimeTarget = 1.5;
constexpr double kMemoryTarget = 1.5;
constexpr double kOneFileTimeTarget = 1.2;
constexpr double kOneFileMemoryTarget = 1.4;
constexpr double kFirstStartTargetMs = 500;
constexpr double kFileSizeTargetMiB = 25;
constexpr int kTimeoutMs = 60000;  // a program that has not ended by then is killed

struct TStartup {
  double paintedMs = 0;  // as the program reports it
  double rssKiB = 0;
  double lineMs = 0;  // from the spawn to the line "welcome-painted" on the pipe
};

// The number after Key at the start of a line of Text.
std::optional<double> ValueOf(const std::string& Text, const std::string& Key) {
  std::istringstream lines(Text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(Key + " ", 0) == 0) {
      try {
        return std::stod(line.substr(Key.size() + 1));
      } catch (...) {
        return std::nullopt;
      }
    }
  return std::nullopt;
}

// Runs Argv with Env, reading its standard output until it ends; standard error goes to
// ErrorFile. Answers its figures, or nullopt (with the reason in *Why).
std::optional<TStartup> RunOnce(const std::vector<std::string>& Argv,
                                const std::vector<std::string>& Env, const fs::path& ErrorFile,
                                std::string* Why) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *Why = "no pipe";
    return std::nullopt;
  }
  std::vector<char*> args = benchsupport::CStringArray(Argv);
  std::vector<char*> envp = benchsupport::CStringArray(Env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, ErrorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const Clock::time_point start = Clock::now();
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    *Why = "cannot start " + Argv[0];
    return std::nullopt;
  }
  std::string text;
  std::optional<double> lineMs;
  const Clock::time_point deadline = start + std::chrono::milliseconds(kTimeoutMs);
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (!lineMs && text.find("welcome-painted ") != std::string::npos)
      lineMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  close(out[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::optional<double> painted = ValueOf(text, "welcome-painted");
  const std::optional<double> rss = ValueOf(text, "rss-kb");
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !painted || !rss || !lineMs) {
    *Why = Argv[0] + (timedOut ? std::string(" did not end") : " ended without both lines") +
           " (exit status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
           "); its output: " + text + "; its errors: " + ErrorFile.string();
    return std::nullopt;
  }
  return TStartup{*painted, *rss, *lineMs};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct TSeries {
  std::vector<double> painted, rss, line;
  void Add(const TStartup& s) {
    painted.push_back(s.paintedMs);
    rss.push_back(s.rssKiB);
    line.push_back(s.lineMs);
  }
};

// Whether every folder from "/" down to Path is root's or ours and writable by nobody else.
bool NobodyElseChanges(const fs::path& Path) {
  fs::path at = "/";
  for (const fs::path& part : fs::absolute(Path).relative_path()) {
    at /= part;
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        (st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0)
      return false;
  }
  return true;
}

// Waits (at most 60 s) until a folder below Cache holds SEALED.
void WaitForSealed(const fs::path& Cache) {
  for (int i = 0; i < 600; ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Cache, ec))
      if (fs::exists(e.path() / "SEALED")) return;
    ::usleep(100000);
  }
  std::fputs("bench_startup: the one file's folder was not sealed within 60 s\n", stderr);
}

int Usage() {
  std::fputs(
      "usage: bench_startup [--runs N] [--first-runs N] [--keep] [--program PATH] "
      "[--onefile PATH]\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, firstRuns = 3;
  bool keep = false;
  std::string program = INSTALL_PATH;
  std::string oneFile = fs::exists(ONEFILE_PATH) ? ONEFILE_PATH : "";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--keep") {
      keep = true;
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
      if (runs < 1) return Usage();
    } else if (a == "--first-runs" && i + 1 < argc) {
      firstRuns = std::atoi(argv[++i]);
      if (firstRuns < 0) return Usage();
    } else if (a == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (a == "--onefile" && i + 1 < argc) {
      oneFile = argv[++i];
    } else {
      return Usage();
    }
  }
  if (program.empty()) {
    std::fputs("bench_startup: this build has no setup program; give --program PATH\n", stderr);
    return 2;
  }

  const char* tmp = std::getenv("TMPDIR");
  fs::path folder = tmp && *tmp ? tmp : "/tmp";
  if (!NobodyElseChanges(folder)) {
    std::error_code ec;
    folder = fs::read_symlink("/proc/self/exe", ec).parent_path() / "startup-runs";
    fs::create_directories(folder, ec);
    fs::permissions(folder, fs::perms(0755), ec);
  }
  std::string pattern = (folder / "bench_startup.XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("bench_startup: mkdtemp");
    return 2;
  }
  const fs::path work = pattern;
  const fs::path runtime = work / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const std::vector<std::string> env = {
      "HOME=" + work.string(),
      "XDG_DATA_HOME=" + (work / "data").string(),
      "XDG_CONFIG_HOME=" + (work / "config").string(),
      "XDG_CACHE_HOME=" + (work / "cache").string(),
      "XDG_STATE_HOME=" + (work / "state").string(),
      "XDG_RUNTIME_DIR=" + runtime.string(),
      "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
      "LANG=C.UTF-8",
      "QT_QPA_PLATFORM=offscreen",
  };
  const std::vector<std::string> setup = {program, "--report-startup", "--report-startup-exit"};
  const std::vector<std::string> minimal = {MINIMAL_WINDOW_PATH, "--report-startup",
                                            "--report-startup-exit"};
  const std::vector<std::string> one = {oneFile, "--report-startup", "--report-startup-exit"};
  std::vector<const std::vector<std::string>*> commands = {&setup, &minimal};
  if (!oneFile.empty()) commands.push_back(&one);

  std::string why;
  TSeries ours, base, later, first;
  bool failed = false;
  // One unmeasured warm-up each (font caches, page cache, the one file unpacked), then the
  // measured turns.
  for (int round = 0; round <= runs && !failed; ++round) {
    for (const auto* command : commands) {
      std::optional<TStartup> s = RunOnce(*command, env, work / "stderr.txt", &why);
      if (!s) {
        failed = true;
        break;
      }
      if (round > 0) (command == &setup ? ours : command == &minimal ? base : later).Add(*s);
    }
    // A later start as users meet it: the one file's folder on the disk (its sealer, a second
    // after the first start, syncs it and takes its pages out of the page cache).
    if (round == 0 && !oneFile.empty()) WaitForSealed(work / "cache" / "tervik");
  }
  // First starts: the cache folder the one file unpacks into is gone before each.
  for (int round = 0; round < firstRuns && !oneFile.empty() && !failed; ++round) {
    std::error_code ec;
    fs::remove_all(work / "cache" / "tervik", ec);
    ::sync();
    std::optional<TStartup> s = RunOnce(one, env, work / "stderr.txt", &why);
    if (!s) failed = true;
    else first.Add(*s);
  }
  int exitCode = 2;
  if (failed) {
    std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
    keep = true;  // for the program's errors
  } else {
    const double timeRatio = Median(ours.painted) / std::max(1.0, Median(base.painted));
    const double memoryRatio = Median(ours.rss) / std::max(1.0, Median(base.rss));
    std::printf("%-10s %16s %14s %18s\n", "program", "painted (ms)", "rss (KiB)",
                "line on pipe (ms)");
    std::printf("%-10s %16.0f %14.0f %18.1f\n", "Install", Median(ours.painted),
                Median(ours.rss), Median(ours.line));
    std::printf("%-10s %16.0f %14.0f %18.1f\n", "minimal", Median(base.painted),
                Median(base.rss), Median(base.line));
    if (!later.painted.empty())
      std::printf("%-10s %16.0f %14.0f %18.1f\n", "one file", Median(later.painted),
                  Median(later.rss), Median(later.line));
    if (!first.painted.empty())
      std::printf("%-10s %16.0f %14.0f %18.1f   (first start: unpacks; %zu runs)\n",
                  "one file/1", Median(first.painted), Median(first.rss), Median(first.line),
                  first.painted.size());
    std::printf("medians of %d runs each, offscreen\n", runs);
    std::printf("time to painted   Install/minimal %.2f (target <= %.1f)%s\n", timeRatio,
                kTimeTarget, timeRatio <= kTimeTarget ? "" : "  MISSED");
    std::printf("resident memory   Install/minimal %.2f (target <= %.1f)%s\n", memoryRatio,
                kMemoryTarget, memoryRatio <= kMemoryTarget ? "" : "  MISSED");
    std::printf("line on the pipe  Install/minimal %.2f\n",
                Median(ours.line) / std::max(0.001, Median(base.line)));
    bool met = timeRatio <= kTimeTarget && memoryRatio <= kMemoryTarget;
    if (!later.painted.empty()) {
      const double oneTime = Median(later.painted) / std::max(1.0, Median(base.painted));
      const double oneMemory = Median(later.rss) / std::max(1.0, Median(base.rss));
      std::printf("time to painted   one file/minimal %.2f (later start; target <= %.1f)%s\n",
                  oneTime, kOneFileTimeTarget, oneTime <= kOneFileTimeTarget ? "" : "  MISSED");
      std::printf("resident memory   one file/minimal %.2f (later start; target <= %.1f)%s\n",
                  oneMemory, kOneFileMemoryTarget,
                  oneMemory <= kOneFileMemoryTarget ? "" : "  MISSED");
      const double mib = static_cast<double>(fs::file_size(oneFile)) / (1024.0 * 1024.0);
      std::printf("file size         one file %.1f MiB (target <= %.0f)%s\n", mib,
                  kFileSizeTargetMiB, mib <= kFileSizeTargetMiB ? "" : "  MISSED");
      met = met && oneTime <= kOneFileTimeTarget && oneMemory <= kOneFileMemoryTarget &&
            mib <= kFileSizeTargetMiB;
    }
    if (!first.painted.empty()) {
      const double firstMs = Median(first.painted);
      std::printf(
          "first start       one file %.0f ms (target <= %.0f)%s; one file/minimal %.2f, "
          "memory %.2f; unpacking costs %.0f ms\n",
          firstMs, kFirstStartTargetMs, firstMs <= kFirstStartTargetMs ? "" : "  MISSED",
          firstMs / std::max(1.0, Median(base.painted)),
          Median(first.rss) / std::max(1.0, Median(base.rss)), firstMs - Median(later.painted));
      met = met && firstMs <= kFirstStartTargetMs;
    }
    exitCode = met ? 0 : 1;
  }
  if (keep) {
    std::printf("kept %s\n", work.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return exitCode;
}
