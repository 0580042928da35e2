// Crash safety through the real programs: `xinstall run` of a package with many files, folders,
// registry values, profile entries and shortcuts is killed (SIGKILL) at points spread over the
// run, by the count of items done and by time; then the next run, the uninstaller or a run that
// completes the registration takes over (a reinstall killed midway too). Afterwards the
// sandboxed HOME holds either nothing of the product or the complete installation, which its
// uninstall command removes; the same for an uninstall killed midway. A write that fails for want of space (a small tmpfs as the install
// folder, or a file-size limit where mounting is not allowed) stops the run with a clear error
// and leaves nothing.
//
// The suite runs a sample of the kill points; TERVIK_KILL_MATRIX=full (scripts/kill-matrix.sh)
// runs all of them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "framework/qvregistry.h"
#include "install/installfiler.h"
#include "install/journal.h"
#include "install/script.h"
#include "install/uninstall.h"
#include "listing.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TempDir;
using testsupport::TProgramResult;
using testsupport::WriteFileBytes;

constexpr int kFiles = 160;
constexpr int kFolders = 4;
constexpr int kValues = 16;
constexpr int kProfileEntries = 8;
constexpr int kShortcuts = 4;
constexpr char kLogTitle[] = "TervikKill";

std::string Escaped(const std::string& Text) {
  std::string out;
  for (char c : Text)
    out += c == '<'   ? std::string("&lt;")
           : c == '>' ? "&gt;"
           : c == '&' ? "&amp;"
                      : std::string(1, c);
  return out;
}

std::string Property(const std::string& Name, const std::string& Value) {
  return "<p name=\"" + Name + "\">" + Escaped(Value) + "</p>";
}

// The script: folders, kFiles payload files, registry values, profile entries (and the IsUndo
// item that removes their section), a group with shortcuts, a temporary file.
std::string Script(const std::string& Uninstaller) {
  std::string items;
  auto item = [&](const char* type, const std::string& props) {
    items +=
        std::string("<i type=\"") + type + "\">" + Property("SaveUndo", "True") + props + "</i>\n";
  };
  item("TXUIFolderItem", Property("FolderName", "<install>"));
  for (int d = 0; d < kFolders; ++d)
    item("TXUIFolderItem", Property("FolderName", "<install>d" + std::to_string(d)));
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "d" + std::to_string(i % kFolders) + "/f" + std::to_string(i);
    item("TXUIFileItem", Property("FileName", "<install>" + name) + "<o name=\"Data\">" +
                             Property("FileName", name) + "</o>");
    if (i == kFiles / 2)
      item("TXUIFileItem", Property("FileName", "<install>big.bin") + "<o name=\"Data\">" +
                               Property("FileName", "big.bin") + "</o>");
    if (i % (kFiles / kValues) == 0)
      item("TXUIRegValItem",
           Property("KeyName", "Software\\Tervik\\Kill\\S" + std::to_string(i % 3)) +
               Property("ValueName", "V" + std::to_string(i)) +
               Property("ValueType", "optrString") + Property("Value", "<install>" + name));
    if (i % (kFiles / kProfileEntries) == 1)
      item("TXUISysProfilesItem",
           Property("ProfileType", "optProfileString") + Property("SectionName", "TervikKill") +
               Property("KeyName", "K" + std::to_string(i)) + Property("Value", name));
    if (i % (kFiles / kShortcuts) == 2) {
      if (i == 2) item("TXUIGroupItem", Property("GroupName", "<group>"));
      item("TXUIIconItem", Property("LinkName", "<group>/Link " + std::to_string(i)) +
                               Property("FileName", "<install>" + name));
    }
  }
  items += "<i type=\"TXUISysProfilesItem\">" + Property("IsUndo", "True") +
           Property("ProfileType", "optProfileString") + Property("SectionName", "TervikKill") +
           "</i>\n";
  item("TXUIFileItem", Property("Section", "isTemp") + Property("FileName", "<install>setup.tmp") +
                           "<o name=\"Data\">" + Property("FileName", "setup.tmp") + "</o>");
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects><o name=\"\">" +
         Property("ObjClassName", "TXInstall") + "<o name=\"Obj\">" +
         Property("Title", "Tervik Kill") + Property("DefaultFolderName", "<wpf>Tervik Kill") +
         Property("DefaultGroupName", "Tervik Kill") +
         "<o name=\"AppItems\"><i name=\"TXUIAppItem\">" + Property("optSaveLog", "True") +
         Property("Title", "Tervik Kill") + Property("LogTitle", kLogTitle) +
         Property("Folder", "<install>") + Property("UIExe", Uninstaller) +
         Property("UILog", "<install>uninstall.log") + "</i></o><o name=\"Items\">\n" + items +
         "</o></o></o></objects>\n";
}

// The listing compared: files (with their bytes) and folders below HOME but the program's own
// store (registry databases, journals) and the desktop's MIME cache of the menu folder (written
// by update-desktop-database whenever menu entries change), and every registry value of the
// user's hive. Keys without values are left out: an uninstall removes the values a product
// wrote, not the keys above them (the journal's own tests check that a rollback removes the
// keys it made).
using TListing = std::map<std::string, std::string>;

TListing Listing() {
  TListing listing;
  const fs::path home = std::getenv("HOME");
  const fs::path store = fs::path(platform::XdgDataHome()) / "tervik";
  const fs::path mimeCache = fs::path(platform::XdgDataHome()) / "applications" / "mimeinfo.cache";
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != end(it);
       it.increment(ec)) {
    if (it->path() == store) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->path() == mimeCache) continue;
    const std::string rel = fs::relative(it->path(), home).string();
    // The menu's cache is the desktop's, made by the first refresh of the desktop.
    if (it->path().filename() == "mimeinfo.cache") continue;
    if (it->is_directory())
      listing["dir " + rel] = "";
    else
      listing["file " + rel] = ReadFileBytes(it->path());
  }
  platform::TRegistry registry(platform::RegAccess::Read);
  testsupport::AddRegistryListing(registry, "", false, listing);
  return listing;
}

// Lines of a listing that differ, for the failure message.
std::string Difference(const TListing& A, const TListing& B) {
  std::string out;
  int shown = 0;
  for (const auto& [name, value] : A)
    if (!B.count(name) || B.at(name) != value)
      if (shown++ < 8) out += "  only or changed in the first: " + name + "\n";
  for (const auto& [name, value] : B)
    if (!A.count(name))
      if (shown++ < 16) out += "  only in the second: " + name + "\n";
  return out;
}

std::vector<std::string> LeftOvers() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(JournalFolder(), ec)) out.push_back(e.path());
  const fs::path home = std::getenv("HOME");
  for (auto it = fs::recursive_directory_iterator(home, ec); !ec && it != end(it); it.increment(ec))
    if (it->path().filename().string().find(".tmp-") != std::string::npos)
      out.push_back(it->path());
  return out;
}

// A program started with its standard error on a pipe and sent Signal at a point: after Lines
// progress lines ("[" at the start), or after Delay, whichever is given. The pipe holds one page
// and is read a byte at a time, so that a program signalled after line N has written at most a
// page of progress beyond it: it waits for the pipe, not ahead of the signal, and the signal
// lands where it was meant to. What it says afterwards is read to its end (into Said when given);
// answers its status as Reap does. RunAndKill: SIGKILL, and whether the kill came before the
// program ended by itself.
int RunAndSignal(const std::vector<std::string>& Argv, int Lines, std::chrono::microseconds Delay,
                 int Signal, std::string* Said = nullptr) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, 4096);
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  pid_t pid = testsupport::Spawn(Argv, testsupport::ChangedEnvironment({}), devNull, pipeFds[1]);
  ::close(pipeFds[1]);
  ::close(devNull);
  const Clock::time_point start = Clock::now();
  int seen = 0;
  bool atLineStart = true;
  std::string said;
  while (true) {
    if (Lines < 0 && Clock::now() - start >= Delay) break;
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    int wait = Lines < 0 ? 1 : 100;
    if (::poll(&p, 1, wait) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(pipeFds[0], buf, Lines < 0 ? sizeof buf : 1);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
    for (ssize_t i = 0; i < n && !(Lines >= 0 && seen >= Lines); ++i) {
      if (atLineStart && buf[i] == '[') ++seen;
      atLineStart = buf[i] == '\n';
    }
    if (Lines >= 0 && seen >= Lines) break;
  }
  const bool sent = ::kill(pid, Signal) == 0;
  // What it says after the signal is read to its end, so that it never waits on a full pipe.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  for (char buf[4096]; Clock::now() < deadline;) {
    struct pollfd p = {pipeFds[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    said.append(buf, static_cast<size_t>(n));
  }
  const int status = testsupport::Reap(pid, Clock::now() + std::chrono::seconds(30));
  ::close(pipeFds[0]);
  if (Said) *Said = said;
  return sent ? status : -1;
}

bool RunAndKill(const std::vector<std::string>& Argv, int Lines, std::chrono::microseconds Delay) {
  return RunAndSignal(Argv, Lines, Delay, SIGKILL) == 128 + SIGKILL;
}

// The journals left behind whose names begin with Prefix ("run-", "uninstall-").
int JournalsLeft(const std::string& Prefix) {
  int count = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(JournalFolder(), ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind(Prefix, 0) == 0 && name.size() > 8 &&
        name.compare(name.size() - 8, 8, ".journal") == 0)
      ++count;
  }
  return count;
}

bool FullMatrix() {
  const char* mode = std::getenv("TERVIK_KILL_MATRIX");
  return mode && std::string(mode) == "full";
}

class KillMatrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterInstallClasses(); }

  void SetUp() override {
    const fs::path payload = work.Path() / "payload";
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes(4096 + 37 * i, static_cast<char>('a' + i % 26));
      fs::create_directories(payload / ("d" + std::to_string(i % kFolders)));
      WriteFileBytes(payload / ("d" + std::to_string(i % kFolders)) / ("f" + std::to_string(i)),
                     bytes);
    }
    WriteFileBytes(payload / "setup.tmp", "for the run only");
    WriteFileBytes(payload / "big.bin", std::string(512 * 1024, 'B'));
    WriteFileBytes(work.Path() / "script.xml", Script(UNINSTALL_PATH));
    TProgramResult built = RunProgram({XPACK_PATH, "build", (work.Path() / "script.xml").string(),
                                       "-o", package.string(), "--payload", payload.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;

    // What is there before: folders the desktop has anyway, and a profile with another entry.
    const std::string home = std::getenv("HOME");
    fs::create_directories(home + "/Programs");
    platform::SpecialFolderPath(platform::CSIDL_PROGRAMS, true);
    platform::SpecialFolderPath(platform::CSIDL_DESKTOPDIRECTORY, true);
    platform::WriteProfileString("Other", "Kept", "yes");
    folder = home + "/Programs/Tervik Kill/";
    log = folder + "uninstall.log";
    baseline = Listing();
  }

  TProgramResult Install(std::vector<std::string> More = {}) {
    std::vector<std::string> argv = {XINSTALL_PATH, "run", package.string(), "--yes"};
    argv.insert(argv.end(), More.begin(), More.end());
    return RunProgram(argv);
  }
  TProgramResult Uninstall() { return RunProgram({UNINSTALL_PATH, "/file:" + log, "--yes"}); }

  // The complete installation as one uninterrupted run leaves it, and the time the run takes.
  void Reference() {
    const Clock::time_point start = Clock::now();
    TProgramResult run = Install();
    runTime = Clock::now() - start;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (size_t at = 0; (at = run.err.find("\n[", at)) != std::string::npos; ++at) ++items;
    installed = Listing();
    TProgramResult removed = Uninstall();
    ASSERT_EQ(removed.exitCode, 0);
    for (size_t at = 0; (at = removed.err.find("\n[", at)) != std::string::npos; ++at) ++records;
    recordBytes = static_cast<int>(removed.err.size());
    ASSERT_EQ(Listing(), baseline) << Difference(Listing(), baseline);
  }

  void ExpectNothingOfTheProduct(const std::string& Where) {
    TListing now = Listing();
    EXPECT_EQ(now, baseline) << Where << "\n" << Difference(now, baseline);
    EXPECT_EQ(LeftOvers(), std::vector<std::string>{}) << Where;
  }

  void ExpectTheCompleteInstallation(const std::string& Where) {
    TListing now = Listing();
    EXPECT_EQ(now, installed) << Where << "\n" << Difference(now, installed);
    EXPECT_EQ(LeftOvers(), std::vector<std::string>{}) << Where;
  }

  TempDir work;
  fs::path package = work.Path() / "kill.pkg";
  std::string folder, log;
  TListing baseline, installed;
  Clock::duration runTime{};
  int items = 0;
  int records = 0;      // progress lines of the uninstall
  int recordBytes = 0;  // and their bytes
};

// The points: item counts and fractions of the run's time.
struct TPoint {
  int lines;                        // -1: by time
  std::chrono::microseconds delay;  // by time
  std::string Name() const {
    return lines >= 0 ? "after " + std::to_string(lines) + " items"
                      : "after " + std::to_string(delay.count()) + " us";
  }
};

std::vector<TPoint> Points(int Items, Clock::duration RunTime, bool Full) {
  std::vector<TPoint> out;
  const int steps = Full ? 24 : 2;
  // From the second line on: when line N is out, the items before N - 1 are done, so a kill
  // there has changed something (the first item makes the install folder).
  for (int s = 0; s < steps; ++s) out.push_back({2 + s * Items / steps, {}});
  const auto total = std::chrono::duration_cast<std::chrono::microseconds>(RunTime);
  for (int s = 1; s <= steps; ++s) out.push_back({-1, total * s / (steps + 1)});
  return out;
}

TEST_F(KillMatrixTest, AnInstallKilledAnywhereIsRolledBackOrCompletedByTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(Reference());
  ASSERT_GT(items, kFiles);
  int index = 0, cutOff = 0;
  const std::vector<TPoint> points = Points(items, runTime, FullMatrix());
  for (const TPoint& point : points) {
    const bool reinstall = index % 4 == 3;
    const std::string where = (reinstall ? "reinstall killed " : "install killed ") + point.Name();
    if (reinstall) {
      ASSERT_EQ(Install().exitCode, 0) << where;
    }
    // Only the listing tells whether the kill came in the middle: neither nothing nor the whole.
    if (RunAndKill({XINSTALL_PATH, "run", package.string(), "--yes"}, point.lines, point.delay)) {
      TListing now = Listing();
      if (now != baseline && now != installed) ++cutOff;
    }
    switch (index++ % 4) {
      case 0: {  // the next run rolls back and installs; its uninstall removes everything
        TProgramResult next = Install();
        ASSERT_EQ(next.exitCode, 0) << where << "\n" << next.err;
        ExpectTheCompleteInstallation(where + ", then a run");
        ASSERT_EQ(Uninstall().exitCode, 0) << where;
        break;
      }
      case 1: {  // the uninstaller rolls back (or removes a run that had completed)
        Uninstall();
        break;
      }
      case 3: {  // the reinstall rolled back leaves the first installation and its
                 // registration intact: the uninstaller then removes all of it
        TProgramResult removed = Uninstall();
        EXPECT_EQ(removed.exitCode, 0) << where << "\n" << removed.err;
        break;
      }
      case 2: {  // a run that completes the interrupted run's registration, then the uninstall
        TProgramResult next = Install({"--complete-registration"});
        ASSERT_EQ(next.exitCode, 0) << where << "\n" << next.err;
        ExpectTheCompleteInstallation(where + ", then a completing run");
        ASSERT_EQ(Uninstall().exitCode, 0) << where;
        break;
      }
    }
    ExpectNothingOfTheProduct(where);
    if (HasFailure()) return;
  }
  // The matrix proves something only where the kills cut runs in the middle. A killed reinstall
  // looks like the installation it repeats, and the points by time shift with the machine's
  // speed (a sanitized build starts slowly); the points by item count land where they are meant
  // to (the program waits on its progress pipe), so the sample asks for two cuts and the whole
  // matrix for a third of its points.
  if (FullMatrix())
    EXPECT_GE(cutOff * 3, static_cast<int>(points.size())) << cutOff << " of " << points.size();
  else
    EXPECT_GE(cutOff, 2) << "fewer than two kills of the sample cut a run in the middle";
}

TEST_F(KillMatrixTest, AnUninstallKilledAnywhereIsFinishedByTheNextOne) {
  ASSERT_NO_FATAL_FAILURE(Reference());
  ASSERT_GT(records, 8);
  // Points up to a pipe's worth of progress before the end, where a kill still lands mid-run.
  const int margin = 4096 / std::max(1, recordBytes / records) + 2;
  ASSERT_GT(records, margin + 2);
  const int steps = FullMatrix() ? 16 : 2;
  for (int s = 0; s < steps; ++s) {
    const int lines = 1 + s * (records - margin) / steps;
    const std::string where = "uninstall killed after " + std::to_string(lines) + " records";
    ASSERT_EQ(Install().exitCode, 0) << where;
    // The kill lands in the middle of the removal: before the uninstaller ended, with its
    // journal left behind.
    EXPECT_TRUE(RunAndKill({UNINSTALL_PATH, "/file:" + log, "--yes"}, lines, {})) << where;
    EXPECT_EQ(JournalsLeft("uninstall-"), 1) << where << ": the kill came before or after the removal";
    if (s % 2 == 0) {
      TProgramResult again = Uninstall();
      EXPECT_EQ(again.exitCode, 0) << where << "\n" << again.err;
    } else {
      // A reinstall finishes the removal first; the fresh installation is then whole.
      TProgramResult next = Install();
      ASSERT_EQ(next.exitCode, 0) << where << "\n" << next.err;
      ExpectTheCompleteInstallation(where + ", then a run");
      ASSERT_EQ(Uninstall().exitCode, 0) << where;
    }
    ExpectNothingOfTheProduct(where);
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// An upgrade over an installed version 1, killed at every point: after recovery version 1 is
// there byte for byte (modes and times too) and runs.

constexpr int kUpgradeFiles = 48;
constexpr char kUpgradeTitle[] = "TervikUpgrade";

// Long names make long progress lines, so that a page of progress (what the killed program may
// be ahead of the kill, see RunAndKill) is only a few items.
std::string UpgradeName(int I) {
  return "d" + std::to_string(I % 3) + "/" + std::string(140, 'n') + std::to_string(I);
}

// Version 1 or 2 of the product: the same files with other bytes, a program that says its
// version, a registry value and a profile entry; version 2 also deletes and renames a file of
// version 1, copies files by a pattern over some of version 1's and adds files.
std::string UpgradeScript(int Version, const std::string& Uninstaller, const std::string& Source) {
  std::string items;
  auto item = [&](const char* type, const std::string& props) {
    items +=
        std::string("<i type=\"") + type + "\">" + Property("SaveUndo", "True") + props + "</i>\n";
  };
  auto payload = [&](const std::string& name) {
    item("TXUIFileItem", Property("FileName", "<install>" + name) + "<o name=\"Data\">" +
                             Property("FileName", name) + "</o>");
  };
  item("TXUIFolderItem", Property("FolderName", "<install>"));
  for (int d = 0; d < 3; ++d)
    item("TXUIFolderItem", Property("FolderName", "<install>d" + std::to_string(d)));
  if (Version == 2) item("TXUIFolderItem", Property("FolderName", "<install>new"));
  items += "<i type=\"TXUISysProfilesItem\">" + Property("IsUndo", "True") +
           Property("ProfileType", "optProfileString") +
           Property("SectionName", "TervikUpgrade") + "</i>\n";
  payload("calendar");
  for (int i = 0; i < kUpgradeFiles; ++i) {
    payload(UpgradeName(i));
    if (i == kUpgradeFiles / 3) {
      item("TXUIRegValItem", Property("KeyName", "Software\\Tervik\\Upgrade") +
                                 Property("ValueName", "Version") +
                                 Property("ValueType", "optrString") +
                                 Property("Value", std::to_string(Version)));
      item("TXUISysProfilesItem",
           Property("ProfileType", "optProfileString") + Property("SectionName", "TervikUpgrade") +
               Property("KeyName", "Version") + Property("Value", std::to_string(Version)));
    }
    if (Version == 2 && i == kUpgradeFiles / 2) {
      item("TXUIDelFileItem", Property("FileName", "<install>old.txt"));
      item("TXUIRenameFileItem", Property("SourceName", "<install>name.txt") +
                                     Property("FileName", "<install>renamed.txt"));
      item("TXUICopyFilesItem", Property("SourceFolder", Source) +
                                    Property("FolderName", "<install>d0") +
                                    Property("Filter", "*.cfg"));
    }
  }
  if (Version == 1) {
    payload("old.txt");
    payload("name.txt");
    payload("d0/a.cfg");
  } else {
    for (int i = 0; i < 8; ++i) payload("new/" + std::string(140, 'w') + std::to_string(i));
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<objects><o name=\"\">" +
         Property("ObjClassName", "TXInstall") + "<o name=\"Obj\">" +
         Property("Title", "Tervik Upgrade") +
         Property("DefaultFolderName", "<wpf>Tervik Upgrade") +
         "<o name=\"AppItems\"><i name=\"TXUIAppItem\">" + Property("optSaveLog", "True") +
         Property("Title", "Tervik Upgrade") + Property("LogTitle", kUpgradeTitle) +
         Property("Version", std::to_string(Version) + ".0") + Property("Folder", "<install>") +
         Property("UIExe", Uninstaller) + Property("UILog", "<install>uninstall.log") +
         "</i></o><o name=\"Items\">\n" + items + "</o></o></o></objects>\n";
}

// The listing with every file's mode and last-write time besides its bytes.
TListing ListingWithTimes() {
  TListing listing = Listing();
  const fs::path home = std::getenv("HOME");
  for (auto& [name, value] : listing) {
    if (name.rfind("file ", 0) != 0) continue;
    struct stat st {};
    ::lstat((home / name.substr(5)).c_str(), &st);
    value += " | mode " + std::to_string(st.st_mode & 07777) + " | mtime " +
             std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return listing;
}

TEST_F(KillMatrixTest, AnUpgradeKilledAnywhereLeavesVersionOneAsItWas) {
  const fs::path source = work.Path() / "configs";
  fs::create_directories(source);
  WriteFileBytes(source / "a.cfg", "config a 2");
  WriteFileBytes(source / "b.cfg", "config b 2");
  fs::path packages[2];
  for (int version = 1; version <= 2; ++version) {
    const fs::path payload = work.Path() / ("upgrade" + std::to_string(version));
    auto put = [](const fs::path& Path, const std::string& Bytes) {
      fs::create_directories(Path.parent_path());
      WriteFileBytes(Path, Bytes);
    };
    for (int i = 0; i < kUpgradeFiles; ++i)
      put(payload / UpgradeName(i),
                     std::string(2048 + 61 * i, static_cast<char>('a' + (i + version) % 26)));
    put(payload / "calendar",
                   "#!/bin/sh\necho Tervik Calendar " + std::to_string(version) + "\n");
    put(payload / "old.txt", "only in version 1");
    put(payload / "name.txt", "renamed by version 2");
    put(payload / "d0" / "a.cfg", "config a 1");
    for (int i = 0; i < 8; ++i)
      put(payload / "new" / (std::string(140, 'w') + std::to_string(i)), "new in 2");
    const fs::path script = work.Path() / ("upgrade" + std::to_string(version) + ".xml");
    WriteFileBytes(script, UpgradeScript(version, UNINSTALL_PATH, source.string()));
    packages[version - 1] = work.Path() / ("upgrade" + std::to_string(version) + ".pkg");
    TProgramResult built = RunProgram({XPACK_PATH, "build", script.string(), "-o",
                                       packages[version - 1].string(), "--payload",
                                       payload.string()});
    ASSERT_EQ(built.exitCode, 0) << built.err;
  }
  const std::string upgradeFolder = std::string(std::getenv("HOME")) + "/Programs/Tervik Upgrade/";
  auto install = [&](int Version) {
    return RunProgram({XINSTALL_PATH, "run", packages[Version - 1].string(), "--yes"});
  };
  auto calendarSays = [&] { return RunProgram({upgradeFolder + "calendar"}).out; };
  auto uninstall = [&] {
    return RunProgram({UNINSTALL_PATH, "/file:" + upgradeFolder + "uninstall.log", "--yes"});
  };

  // The length of the upgrade's progress, from a whole run of it on a machine without version 1
  // (the same items; the deletion and the rename find nothing), removed again.
  TProgramResult whole = install(2);
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  int lines = 0;
  for (size_t at = 0; (at = whole.err.find("\n[", at)) != std::string::npos; ++at) ++lines;
  ASSERT_GT(lines, 0);
  // Points up to a pipe's worth of progress before the end, where a kill still lands mid-run.
  const int margin = 4096 / std::max<int>(1, static_cast<int>(whole.err.size()) / lines) + 2;
  ASSERT_GT(lines, margin + 4);
  TProgramResult removed = uninstall();
  ASSERT_EQ(removed.exitCode, 0) << removed.err;
  ASSERT_FALSE(fs::exists(upgradeFolder));

  // Version 1, with a file that the user made read-only and one whose time the user changed, so
  // that a restore that loses modes or times shows.
  TProgramResult first = install(1);
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ::chmod((upgradeFolder + UpgradeName(0)).c_str(), 0444);
  const struct timespec times[2] = {{1500000000, 1}, {1600000000, 2}};
  ::utimensat(AT_FDCWD, (upgradeFolder + UpgradeName(1)).c_str(), times, 0);
  ASSERT_EQ(calendarSays(), "Tervik Calendar 1\n");

  // Every item count in the whole matrix, two in the suite's sample.
  std::vector<int> points;
  if (FullMatrix()) {
    for (int at = 1; at <= lines - margin; ++at) points.push_back(at);
  } else {
    points = {lines / 3, 2 * lines / 3 - margin / 2};
  }
  for (int at : points) {
    const std::string where = "upgrade killed after " + std::to_string(at) + " items";
    const TListing before = ListingWithTimes();
    ASSERT_TRUE(RunAndKill({XINSTALL_PATH, "run", packages[1].string(), "--yes"}, at, {}))
        << where << ": the upgrade ended before the kill";
    ASSERT_EQ(JournalsLeft("run-"), 1) << where << ": the kill came before or after the run";

    TXRecoveryReport recovered = RecoverInterrupted({}, TXRecoverMode::Rollback, {});
    EXPECT_EQ(recovered.Journals, 1) << where;
    EXPECT_FALSE(recovered.Failed) << where;
    TListing now = ListingWithTimes();
    EXPECT_TRUE(now == before) << where << "\n" << Difference(now, before);
    EXPECT_EQ(LeftOvers(), std::vector<std::string>{}) << where;
    EXPECT_EQ(calendarSays(), "Tervik Calendar 1\n") << where;
    if (HasFailure()) return;
  }
  {
    // Version 2 installed, its reinstall killed midway, then version 1 offered: the older
    // package is refused (exit 3), but only after the cut-off run was rolled back; version 2
    // stays whole and nothing of the run is left.
    ASSERT_EQ(uninstall().exitCode, 0);
    ASSERT_EQ(install(2).exitCode, 0);
    const TListing second = ListingWithTimes();
    ASSERT_TRUE(RunAndKill({XINSTALL_PATH, "run", packages[1].string(), "--yes"}, lines / 2, {}));
    ASSERT_EQ(JournalsLeft("run-"), 1);
    TProgramResult older = install(1);
    EXPECT_EQ(older.exitCode, 3) << older.err;
    EXPECT_EQ(JournalsLeft("run-"), 0) << older.err;
    EXPECT_TRUE(ListingWithTimes() == second) << Difference(ListingWithTimes(), second);
    EXPECT_EQ(calendarSays(), "Tervik Calendar 2\n");
  }
  // The installation is still removable as a whole.
  TProgramResult last = uninstall();
  EXPECT_EQ(last.exitCode, 0) << last.err;
  EXPECT_FALSE(fs::exists(upgradeFolder));
}

// A termination signal (a logout, a kill, Ctrl+C) in the middle of a run stops it before its next
// item: what it had changed is put back, no journal is left, it says so and exits with 128 + the
// signal, as the shell reports a program the signal ended.
TEST_F(KillMatrixTest, ASignalInTheMiddleOfARunStopsAndRollsItBack) {
  ASSERT_NO_FATAL_FAILURE(Reference());
  const struct {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string said;
    const int status = RunAndSignal({XINSTALL_PATH, "run", package.string(), "--yes"},
                                    items / 2, {}, c.signal, &said);
    EXPECT_EQ(status, 128 + c.signal) << said;
    EXPECT_NE(said.find("The installation was stopped."), std::string::npos) << said;
    EXPECT_EQ(JournalsLeft("run-"), 0) << "the run left its journal: it died instead of stopping";
    ExpectNothingOfTheProduct(std::string("stopped by ") + c.name);
  }
}

// A small tmpfs as the install folder (mode 0755: a folder others may write into is refused;
// root and mount allowed), else a file-size limit on the run as the stand-in: the write that
// does not fit fails with ENOSPC (EFBIG), the run says so, rolls back and leaves nothing.
TEST_F(KillMatrixTest, AFullDiskStopsTheRunWithAClearErrorAndLeavesNothing) {
  const fs::path disk = work.Path() / "disk";
  fs::create_directories(disk);
  const bool mounted = ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k,mode=0755") == 0;
  const std::string target = (disk / "Tervik Kill").string();
  std::vector<std::string> argv = {XINSTALL_PATH, "run",      package.string(),
                                   "--yes",       "--folder", target};
  // The stand-in: a file-size limit (prlimit, util-linux) that the journal and the registry stay
  // below and the big payload file does not; SIGXFSZ ignored (inherited) so the write fails
  // with EFBIG instead of ending the program.
  if (!mounted) argv.insert(argv.begin(), {"/usr/bin/prlimit", "--fsize=400000"});
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  TProgramResult full = RunProgram(argv);
  ::signal(SIGXFSZ, previous);
  std::error_code ec;
  const bool empty = fs::is_empty(disk, ec);
  if (mounted) ::umount(disk.c_str());
  EXPECT_EQ(full.exitCode, 1) << full.err;
  EXPECT_NE(full.err.find("The disk is full: "), std::string::npos) << full.err;
  EXPECT_NE(full.err.find(mounted ? "could not be written (No space left"
                                  : "could not be written (File too large"),
            std::string::npos)
      << full.err;
  EXPECT_NE(full.err.find("rolled back"), std::string::npos) << full.err;
  EXPECT_TRUE(empty) << "the install folder kept something";
  ExpectNothingOfTheProduct(mounted ? "full tmpfs" : "file-size limit");
}

}  // namespace
