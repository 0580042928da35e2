// The one-file setup program (Install-x86_64) where the project's libraries are not: inside a
// bubblewrap sandbox whose root holds only the system's part (glibc, the graphics dispatch
// libraries, the X11/xcb client libraries, the trust store and the font configuration, no fonts)
// it installs the demo product unattended and takes its tour offscreen, against the demo's
// packages on the real setup server, which runs in a network namespace of its own (loopback
// only) that the sandbox joins. Beside it: the private cache folder the file unpacks into
// (reused, checked, renewed when damaged, other builds' folders removed unless held), the
// self-update from one file to the next, and the demo setup served by nginx as docs/deploy.md
// says.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/reply.h"
#include "net/programs.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WriteFileBytes;

const fs::path kOneFile = ONEFILE_PATH;
const fs::path kOneFile54 = ONEFILE_54_PATH;
const fs::path kDemo = DEMO_DIR;
constexpr char kEntry[] = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TervikCalendar";

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The full path of a program on PATH (children are started without a search), or "".
std::string Which(const std::string& name) {
  std::string path = Env("PATH");
  if (path.empty()) path = "/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find(':', start), path.size());
    const fs::path candidate = fs::path(path.substr(start, end - start)) / name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"})
    if (::access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
  return {};
}

// The release manifest of the demo's packages in Folder (and of the newer setup program Setup
// there, when given), signed by Key, as the demo publishes it.
void PublishRelease(const fs::path& key, const fs::path& folder, const fs::path& setup = {}) {
  std::smatch version;
  const std::string description = ReadFileBytes(kDemo / "description.txt");
  ASSERT_TRUE(std::regex_search(description, version, std::regex("<version>([^<]*)</version>")));
  std::vector<std::string> argv = {XPACK_PATH, "release", "-s", key.string(), "--product", "tervik",
                                   "--version", version[1].str(), "--search",
                                   (folder / "base-search.pkg").string(), "-o",
                                   (folder / "release.json").string(),
                                   (folder / "base.pkg").string(), (folder / "calendar.pkg").string()};
  if (setup.empty())
    argv.insert(argv.end(), {"--setup-version", "5.3"});
  else
    argv.push_back(setup.string());
  const auto r = RunProgram(argv);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The demo's packages listed in a release signed by a throwaway key, with the description that
// names them.
struct TSignedDemo {
  fs::path keyFile;
  void Publish(nettest::TSetupServer& server, const fs::path& work, const fs::path& setup = {}) {
    const fs::path keys = work / "keys";
    fs::create_directories(keys);
    keyFile = keys / "demo.pub";
    ASSERT_EQ(RunProgram({XPACK_PATH, "keygen", "-p", keyFile.string(), "-s",
                          (keys / "demo.key").string()})
                  .exitCode,
              0);
    for (const char* package : {"base.pkg", "calendar.pkg", "base-search.pkg"})
      fs::copy_file(kDemo / package, server.Root() / package, fs::copy_options::overwrite_existing);
    PublishRelease(keys / "demo.key", server.Root(), setup);
  }
};

std::string Described(const std::string& name, const std::string& server) {
  return std::regex_replace(ReadFileBytes(kDemo / name), std::regex("\\{server\\}"), server);
}

std::string UninstallString(const std::vector<std::string>& env = {}) {
  const auto r = RunProgram({XREG_PATH, "query", kEntry, "/v", "UninstallString"}, env);
  return r.exitCode == 0 ? r.out : "";
}

// The shared libraries of the system's part that exist on this machine.
std::vector<fs::path> SystemLibraries() {
  static const char* const kNames[] = {
      "libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "librt.so.1", "libresolv.so.2",
      "libGL.so.1", "libEGL.so.1", "libGLX.so.0", "libOpenGL.so.0", "libGLdispatch.so.0",
      "libX11.so.6", "libX11-xcb.so.1", "libXau.so.6", "libXdmcp.so.6", "libbsd.so.0",
      "libmd.so.0", "libxcb.so.1", "libxcb-glx.so.0", "libxcb-randr.so.0", "libxcb-render.so.0",
      "libxcb-shape.so.0", "libxcb-shm.so.0", "libxcb-sync.so.1", "libxcb-xfixes.so.0",
      "libxcb-xkb.so.1", "libxcb-xinput.so.0"};
  std::vector<fs::path> found;
  for (const char* name : kNames) {
    const fs::path p = fs::path("/usr/lib/x86_64-linux-gnu") / name;
    if (fs::exists(p)) found.push_back(p);
  }
  return found;
}

class OneFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kOneFile)) GTEST_SKIP() << "this build has no one-file program";
    bwrap_ = Which("bwrap");
    nsenter_ = Which("nsenter");
    ASSERT_TRUE(!bwrap_.empty() && !nsenter_.empty())
        << "bwrap and nsenter are needed (scripts/install-deps.sh)";
    home_ = Env("HOME");
    sandbox_ = testsupport::SandboxRoot().string();
  }

  // The setup server in a network namespace of its own: bwrap's child is the server.
  void StartServer(bool update) {
    server_.CommandPrefix = {bwrap_, "--dev-bind", "/", "/", "--unshare-net", "--die-with-parent",
                             "--"};
    if (update) fs::copy_file(kOneFile54, server_.Root() / "Install-5.4");
    demo_.Publish(server_, work_.Path(), update ? server_.Root() / "Install-5.4" : fs::path());
    ASSERT_TRUE(server_.Start({"--format", "1"})) << server_.Failure();
    const std::string url = "https://127.0.0.1:" + std::to_string(server_.Port());
    if (update) {
      server_.WriteFile("description.txt", Described("description-update.txt", url));
      server_.WriteFile("description-5.4.txt", Described("description.txt", url));
    } else {
      server_.WriteFile("description.txt", Described("description.txt", url));
    }
    url_ = url;
    const std::string children = ReadFileBytes("/proc/" + std::to_string(server_.Pid()) + "/task/" +
                                               std::to_string(server_.Pid()) + "/children");
    netPid_ = std::atoi(children.c_str());
    ASSERT_GT(netPid_, 0) << "the server's namespace";
  }

  // Install-x86_64 with Args inside the sandbox: the minimal root, the sandboxed HOME, the
  // server's network namespace.
  testsupport::TProgramResult RunInSandbox(const std::vector<std::string>& args,
                                           const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {
        nsenter_, "--target", std::to_string(netPid_), "--net", "--", bwrap_,
        "--unshare-pid", "--unshare-ipc", "--unshare-uts", "--die-with-parent", "--clearenv",
        "--tmpfs", "/", "--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp",
        "--dir", "/usr/lib/x86_64-linux-gnu", "--symlink", "usr/lib", "/lib", "--dir", "/lib64",
        "--ro-bind", "/lib64/ld-linux-x86-64.so.2", "/lib64/ld-linux-x86-64.so.2",
        "--ro-bind", "/etc/ssl/certs", "/etc/ssl/certs", "--ro-bind", "/etc/fonts", "/etc/fonts",
        "--bind", sandbox_, sandbox_,
        "--ro-bind", kOneFile.string(), "/opt/tervik/Install-x86_64",
        "--ro-bind", server_.CAFile().string(), "/opt/tervik/ca.pem",
        "--ro-bind", demo_.keyFile.string(), "/opt/tervik/demo.pub"};
    for (const fs::path& lib : SystemLibraries())
      argv.insert(argv.end(), {"--ro-bind", lib.string(), lib.string()});
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
      argv.insert(argv.end(), {"--setenv", name, Env(name)});
    argv.insert(argv.end(), {"--setenv", "TERVIK_CA_FILE", "/opt/tervik/ca.pem", "--setenv",
                             "QT_QPA_PLATFORM", "offscreen", "--setenv", "LANG", "C.UTF-8"});
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      argv.insert(argv.end(), {"--setenv", e.substr(0, eq), e.substr(eq + 1)});
    }
    argv.insert(argv.end(), {"--", "/opt/tervik/Install-x86_64", "--server", url_,
                             "--trust-key", "/opt/tervik/demo.pub"});
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, {}, 120000);
  }

  testsupport::TempDir work_;
  nettest::TSetupServer server_;
  TSignedDemo demo_;
  std::string home_, sandbox_, url_, bwrap_, nsenter_;
  int netPid_ = 0;
};

TEST_F(OneFileTest, InstallsUnattendedWhereTheProjectsLibrariesAreNot) {
  ASSERT_NO_FATAL_FAILURE(StartServer(false));
  const auto r = RunInSandbox({"--silent"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const fs::path folder = fs::path(home_) / "Programs" / "Tervik Calendar";
  EXPECT_TRUE(fs::exists(folder / "tervik-calendar")) << r.err;
  EXPECT_NE(UninstallString().find("tervik-uninstall"), std::string::npos);
  // It ran from its private folder in the cache: mode 0700, named by the file's hash.
  int folders = 0;
  for (const auto& e : fs::directory_iterator(fs::path(Env("XDG_CACHE_HOME")) / "tervik")) {
    ++folders;
    EXPECT_EQ(e.path().filename().string().rfind("setup-", 0), 0u) << e.path();
    EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(e.path() / "MANIFEST"));
  }
  EXPECT_EQ(folders, 1);
}

// The tour in the sandbox draws its pages as the dynamic build does outside it: the same fonts
// (carried by the file), the same pixels.
TEST_F(OneFileTest, TakesTheTourWithThePicturesOfTheDynamicBuild) {
  ASSERT_NO_FATAL_FAILURE(StartServer(false));
  const fs::path tour = fs::path(home_) / "tour-onefile";
  const auto r = RunInSandbox({"--tour", tour.string(), "--advanced"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The dynamic build's tour, outside the sandbox (in the server's network namespace).
  const fs::path dynamicTour = work_.Path() / "tour-dynamic";
  const auto d = RunProgram({nsenter_, "--target", std::to_string(netPid_), "--net", "--",
                             INSTALL_PATH, "--server", url_, "--trust-key",
                             demo_.keyFile.string(), "--tour", dynamicTour.string(), "--advanced"},
                            {"QT_QPA_PLATFORM=offscreen", "TERVIK_CA_FILE=" + server_.CAFile().string()},
                            120000);
  std::vector<fs::path> pictures;
  for (const auto& e : fs::directory_iterator(tour))
    if (e.path().extension() == ".png") pictures.push_back(e.path());
  std::sort(pictures.begin(), pictures.end());
  ASSERT_GE(pictures.size(), 5u) << r.err;
  const fs::path first = pictures.front().filename();
  ASSERT_TRUE(fs::exists(dynamicTour / first)) << d.err;
  const QImage ours = QImage(QString::fromStdString(pictures.front().string()))
                          .convertToFormat(QImage::Format_ARGB32);
  const QImage theirs = QImage(QString::fromStdString((dynamicTour / first).string()))
                            .convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(ours.isNull());
  ASSERT_EQ(ours.size(), theirs.size());
  // The same picture. Text is drawn with the same faces, hinted a little differently (the
  // sandbox has no system fonts, so the carried faces are matched without the system's font
  // properties): outside the text the pixels are the same, and in the title and the bottom bar
  // (mode box, language box, buttons) there is about as much ink as in the dynamic build's (the
  // bold title a little thinner), so nothing is missing (a language box left empty, a font not found).
  // The sentence under the title (what the setup will do) is text too, counted with the title.
  const QRect title(86, 165, 220, 48), intro(86, 218, 236, 64),
      bar(0, 380, ours.width(), ours.height() - 380);
  long differing = 0, ink[2][2] = {};
  for (int y = 0; y < ours.height(); ++y)
    for (int x = 0; x < ours.width(); ++x) {
      const bool inTitle = title.contains(x, y) || intro.contains(x, y),
                 inBar = bar.contains(x, y);
      if (inTitle || inBar) {
        ink[inBar][0] += qGray(ours.pixel(x, y)) < 128;
        ink[inBar][1] += qGray(theirs.pixel(x, y)) < 128;
      } else {
        differing += ours.pixel(x, y) != theirs.pixel(x, y);
      }
    }
  EXPECT_EQ(differing, 0) << "the first page differs from the dynamic build's: " << first;
  for (int part = 0; part < 2; ++part) {
    EXPECT_GT(ink[part][1], 100) << part;
    EXPECT_NEAR(ink[part][0], ink[part][1], ink[part][1] * (part ? 10 : 15) / 100)
        << (part ? "the bottom bar's" : "the title's") << " text differs";
  }
}

TEST_F(OneFileTest, UpdatesItselfAsOneFile) {
  if (!fs::exists(kOneFile54)) GTEST_SKIP() << "this build has no one-file setup 5.4";
  ASSERT_NO_FATAL_FAILURE(StartServer(true));
  // The setup runs from a writable folder of the sandboxed HOME.
  const fs::path bin = fs::path(home_) / "bin";
  fs::create_directories(bin);
  fs::copy_file(kOneFile, bin / "Install");
  fs::permissions(bin / "Install", fs::perms(0755));
  std::vector<std::string> argv = {nsenter_, "--target", std::to_string(netPid_), "--net", "--",
                                   (bin / "Install").string(), "--server", url_, "--trust-key",
                                   demo_.keyFile.string(), "--silent"};
  const auto r = RunProgram(argv, {"TERVIK_CA_FILE=" + server_.CAFile().string()}, 120000);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  // The new setup goes on by itself: wait for its install.
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (UninstallString().empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_NE(UninstallString().find("tervik-uninstall"), std::string::npos)
      << "the updated setup did not install; " << r.err;
  EXPECT_EQ(ReadFileBytes(bin / "Install"), ReadFileBytes(kOneFile54))
      << "the one file is replaced by the new one file";
  EXPECT_EQ(fs::status(bin / "Install").permissions() & fs::perms::all, fs::perms(0755));
  // The old one stayed as the backup until the new one had started, which removed it.
  EXPECT_FALSE(fs::exists(bin / "Install_bkp"));
}

// --- The cache folder, outside the sandbox --------------------------------------------------

class OneFileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kOneFile)) GTEST_SKIP() << "this build has no one-file program";
    cache_ = fs::path(Env("XDG_CACHE_HOME")) / "tervik";
    std::error_code ec;
    fs::remove_all(cache_, ec);
  }
  testsupport::TProgramResult Help() { return RunProgram({kOneFile.string(), "--help"}); }
  // Waits until the process that puts a start's folder on the disk has ended: it holds the
  // MANIFEST's lock from before the start runs the program.
  void WaitForTheSealer(const fs::path& folder) {
    const int fd = ::open((folder / "MANIFEST").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    ::close(fd);
  }
  fs::path Folder() {
    for (const auto& e : fs::directory_iterator(cache_))
      if (e.path().filename().string().rfind("setup-", 0) == 0) return e.path();
    return {};
  }
  fs::path cache_;
};

TEST_F(OneFileCacheTest, UnpacksOnceAndReusesTheCheckedFolder) {
  auto r = Help();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
  const fs::path folder = Folder();
  ASSERT_FALSE(folder.empty());
  struct stat before {};
  ASSERT_EQ(::stat((folder / "Install").c_str(), &before), 0);
  r = Help();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct stat after {};
  ASSERT_EQ(::stat((folder / "Install").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "a later start unpacks again";
}

// The first start syncs nothing before the program runs; a process of its own then puts the
// folder on the disk and marks it SEALED. A folder without the mark unpacked before the system
// last started (its UNSYNCED names another boot id: a crash came before its files reached the
// disk, they may have their sizes but not their contents) is checked by its files' contents,
// and unpacked anew when one differs; a sealed one, or one unpacked since the system started,
// by their sizes.
TEST_F(OneFileCacheTest, AFolderIsSealedOnceOnTheDiskAndAnUnsealedOneCheckedByItsContents) {
  ASSERT_EQ(Help().exitCode, 0);
  const fs::path folder = Folder();
  ASSERT_FALSE(folder.empty());
  WaitForTheSealer(folder);
  EXPECT_TRUE(fs::is_regular_file(folder / "SEALED"));
  const fs::path library = folder / "lib" / "libQt6Core.so.6";
  const std::string intact = ReadFileBytes(library);
  ASSERT_GT(intact.size(), 1000000u);
  struct Case {
    const char* what;
    bool sealed;
    const char* boot;  // written to UNSYNCED, or nullptr
    bool unpackedAnew;
  };
  const char* kOtherBoot = "00000000-0000-4000-8000-000000000000\n";
  const std::string thisBoot = ReadFileBytes("/proc/sys/kernel/random/boot_id");
  const Case cases[] = {
      {"unsealed after a restart, a library's contents lost with its size kept", false,
       kOtherBoot, true},
      {"unsealed after a restart, intact", false, kOtherBoot, false},
      {"unsealed without a boot id, intact", false, nullptr, false},
      {"unsealed in this boot, intact", false, thisBoot.c_str(), false},
      {"sealed, intact", true, nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaitForTheSealer(folder);
    if (!c.sealed) fs::remove(folder / "SEALED");
    fs::remove(folder / "UNSYNCED");
    if (c.boot) WriteFileBytes(folder / "UNSYNCED", c.boot);
    if (c.unpackedAnew) WriteFileBytes(library, std::string(intact.size(), '\0'));
    WriteFileBytes(folder / "mark", "a folder unpacked anew has none");
    const auto r = Help();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("usage"), std::string::npos) << r.out;
    EXPECT_EQ(!fs::exists(folder / "mark"), c.unpackedAnew);
    EXPECT_TRUE(ReadFileBytes(library) == intact) << "the library's contents differ";
    WaitForTheSealer(folder);
    EXPECT_TRUE(fs::is_regular_file(folder / "SEALED"));
  }
}

TEST_F(OneFileCacheTest, ADamagedOrForeignFolderIsUnpackedAnew) {
  ASSERT_EQ(Help().exitCode, 0);
  const fs::path folder = Folder();
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  const std::vector<Case> cases = {
      {"a library cut short", [&] { fs::resize_file(folder / "lib" / "libQt6Core.so.6", 4096); }},
      {"the program missing", [&] { fs::remove(folder / "Install"); }},
      {"the folder open to others", [&] { fs::permissions(folder, fs::perms(0755)); }},
      {"a file writable by others",
       [&] { fs::permissions(folder / "Install", fs::perms(0777)); }},
  };
  for (const Case& c : cases) {
    c.damage();
    const auto r = Help();
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << r.err;
    EXPECT_GT(fs::file_size(folder / "lib" / "libQt6Core.so.6"), 1000000u) << c.what;
    EXPECT_TRUE(fs::exists(folder / "Install")) << c.what;
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.what;
    EXPECT_EQ(fs::status(folder / "Install").permissions() & fs::perms::all, fs::perms(0755))
        << c.what;
  }
}

// A folder's modification time is its last use (each start sets it); 8 days back is unused for
// more than a week, 2 days back is recent.
void LastUsedDaysAgo(const fs::path& folder, int days) {
  fs::last_write_time(folder, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
}

TEST_F(OneFileCacheTest, OtherBuildsFoldersUnusedForAWeekGoUnlessARunningProgramHoldsThem) {
  const fs::path unused = cache_ / "setup-000000000000000000000001";
  const fs::path held = cache_ / "setup-000000000000000000000002";
  const fs::path recent = cache_ / "setup-000000000000000000000005";
  const fs::path cutOff = cache_ / ".unpack-Xy12ab";
  for (const fs::path& folder : {unused / "lib", held, recent, cutOff}) fs::create_directories(folder);
  for (const fs::path& folder : {unused, held}) LastUsedDaysAgo(folder, 8);
  LastUsedDaysAgo(recent, 2);
  fs::permissions(cache_, fs::perms::owner_all);
  const int holder = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_SH), 0);
  ASSERT_EQ(Help().exitCode, 0);
  EXPECT_FALSE(fs::exists(unused)) << "unused for a week";
  EXPECT_FALSE(fs::exists(cutOff)) << "a cut-off unpack goes at once";
  EXPECT_TRUE(fs::exists(held)) << "a held folder went";
  EXPECT_TRUE(fs::exists(recent)) << "a folder used two days ago went";
  // This start's own folder is marked used now.
  fs::path own;
  for (const auto& e : fs::directory_iterator(cache_))
    if (e.path().filename().string().rfind("setup-", 0) == 0 && e.path() != held &&
        e.path() != recent)
      own = e.path();
  ASSERT_FALSE(own.empty());
  EXPECT_GT(fs::last_write_time(own), fs::file_time_type::clock::now() - std::chrono::hours(1));
  ::close(holder);
  ASSERT_EQ(Help().exitCode, 0);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(recent));
}

// A cache below a folder that another user can change (open to all, sticky or not, or another
// user's) is not used: the program is unpacked into the next cache that passes, here $HOME's,
// and nothing is made in the refused one.
TEST_F(OneFileCacheTest, ACacheBelowAFolderOthersCanChangeIsNotUsed) {
  testsupport::TempDir dir;
  const fs::path home = Env("HOME");
  struct Case {
    const char* what;
    fs::path open;  // the folder others can change
    unsigned mode;
    bool otherOwner;
  };
  const Case cases[] = {
      {"a folder open to all", dir.Path() / "open", 0777, false},
      {"a sticky folder", dir.Path() / "sticky", 01777, false},
      {"a folder its group may write", dir.Path() / "group", 0775, false},
      {"a folder of another user", dir.Path() / "theirs", 0755, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && ::geteuid() != 0) continue;  // chown needs root
    fs::create_directories(c.open / "cache");
    ASSERT_EQ(::chmod(c.open.c_str(), c.mode), 0);
    if (c.otherOwner) ASSERT_EQ(::chown(c.open.c_str(), 65534, 65534), 0);
    std::error_code ec;
    fs::remove_all(home / ".cache" / "tervik", ec);
    const auto r = RunProgram({kOneFile.string(), "--help"},
                              {"XDG_CACHE_HOME=" + (c.open / "cache").string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(c.open / "cache" / "tervik"));
    bool unpacked = false;
    for (const auto& e : fs::directory_iterator(home / ".cache" / "tervik", ec))
      unpacked |= e.path().filename().string().rfind("setup-", 0) == 0;
    EXPECT_TRUE(unpacked) << "not unpacked into the cache of HOME";
  }
}

// The clean-up of other builds' folders works by descriptor: a link in them or in their place is
// removed or left, never followed, so what it points at stays.
TEST_F(OneFileCacheTest, TheCleanUpNeverFollowsALink) {
  testsupport::TempDir victim;
  WriteFileBytes(victim.Path() / "precious", "keep");
  fs::create_directories(cache_ / "setup-000000000000000000000003" / "sub");
  fs::create_directory_symlink(victim.Path(), cache_ / "setup-000000000000000000000003" / "sub" / "in");
  fs::create_symlink(victim.Path() / "precious", cache_ / "setup-000000000000000000000003" / "f");
  fs::create_directory_symlink(victim.Path(), cache_ / "setup-000000000000000000000004");
  LastUsedDaysAgo(cache_ / "setup-000000000000000000000003", 8);
  fs::permissions(cache_, fs::perms::owner_all);
  ASSERT_EQ(Help().exitCode, 0);
  EXPECT_FALSE(fs::exists(cache_ / "setup-000000000000000000000003"));
  EXPECT_EQ(ReadFileBytes(victim.Path() / "precious"), "keep");
  EXPECT_TRUE(fs::is_directory(victim.Path()));
}

TEST_F(OneFileCacheTest, AFileWithADamagedPayloadStartsNothing) {
  std::string bytes = ReadFileBytes(kOneFile);
  bytes[bytes.size() / 2] ^= 0x55;  // inside the payload
  const fs::path damaged = fs::path(Env("HOME")) / "Install-damaged";
  WriteFileBytes(damaged, bytes);
  fs::permissions(damaged, fs::perms(0755));
  const auto r = RunProgram({damaged.string(), "--help"});
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_NE(r.err.find("damaged"), std::string::npos) << r.err;
  EXPECT_TRUE(!fs::exists(cache_) || Folder().empty()) << "a damaged payload left a folder";
}

// The file carries what the program loads and nothing else: one TLS library (OpenSSL, libcurl's);
// libcurl's RTMP, LDAP, SSH and GSS-API libraries are stand-ins, so GnuTLS, Kerberos and SASL go.
// (That transfers work with them: InstallsUnattendedWhereTheProjectsLibrariesAreNot.)
TEST_F(OneFileCacheTest, CarriesOneTlsLibraryAndNoneOnlyTheLeftOutProtocolsNeed) {
  ASSERT_EQ(Help().exitCode, 0);
  const fs::path lib = Folder() / "lib";
  ASSERT_TRUE(fs::exists(lib / "libcurl.so.4"));
  EXPECT_TRUE(fs::exists(lib / "libssl.so.3"));
  for (const char* gone : {"libgnutls.so.30", "libnettle.so.8", "libhogweed.so.6", "libgmp.so.10",
                           "libp11-kit.so.0", "libkrb5.so.3", "libk5crypto.so.3", "libsasl2.so.2"})
    EXPECT_FALSE(fs::exists(lib / gone)) << gone;
  // The stand-ins are small.
  for (const char* standIn : {"librtmp.so.1", "libldap-2.5.so.0", "liblber-2.5.so.0",
                              "libssh2.so.1", "libgssapi_krb5.so.2"})
    EXPECT_LT(fs::file_size(lib / standIn), 40000u) << standIn;
}

// What users download stays small enough for a quick download: at most 25 MiB.
TEST(OneFileSize, TheFileIsAtMost25MiB) {
  if (!fs::exists(kOneFile)) GTEST_SKIP() << "this build has no one-file program";
  EXPECT_LE(fs::file_size(kOneFile), 25u * 1024 * 1024);
}

// --- nginx as docs/deploy.md shows it -----------------------------------------------------------

// The Nth ```LANG block of docs/deploy.md (from 0).
std::string DeployBlock(const std::string& lang, int n = 0) {
  const std::string doc = ReadFileBytes(DEPLOY_DOC);
  const std::string fence = "```" + lang + "\n";
  size_t start = doc.find(fence);
  for (int i = 0; i < n && start != std::string::npos; ++i) start = doc.find(fence, start + 1);
  if (start == std::string::npos) return {};
  const size_t end = doc.find("```", start + fence.size());
  return doc.substr(start + fence.size(), end - start - fence.size());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the example has no \"" << from << "\"";
    return text;
  }
  return text.replace(at, from.size(), to);
}

int FreePort() {
  nettest::TClosedPort port;  // bound, then released for nginx
  return port.Port();
}

// nginx started by the test as the guide configures it, as nobody when the test runs as root,
// with the demo's packages and their signatures as static files under /tervik/5.1.0/ and the
// reply file of the description made for them.
class NginxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed";
    // Below /tmp with modes nginx's unprivileged workers can read.
    std::string pattern = "/tmp/tervik-nginx-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
    fs::permissions(top_, fs::perms(0755));
    srv_ = top_ / "srv";
    const fs::path site = srv_ / "tervik";
    fs::create_directories(site / "5.1.0");
    fs::create_directories(top_ / "temp");

    // A CA and a server certificate: the setup server's --make-cert does both.
    nettest::TSetupServer maker;
    ASSERT_TRUE(maker.Start()) << maker.Failure();
    maker.Stop();
    fs::copy(maker.CAFile().parent_path(), top_ / "certs");
    ASSERT_TRUE(fs::exists(top_ / "certs" / "server.pem") && fs::exists(top_ / "certs" / "server.key"))
        << "the certificate files the server made";

    port_ = FreePort();
    url_ = "https://127.0.0.1:" + std::to_string(port_);
    const fs::path keys = top_ / "keys";
    fs::create_directories(keys);
    ASSERT_EQ(RunProgram({XPACK_PATH, "keygen", "-p", (keys / "demo.pub").string(), "-s",
                          (keys / "demo.key").string()})
                  .exitCode,
              0);
    for (const char* package : {"base.pkg", "calendar.pkg", "base-search.pkg"})
      fs::copy_file(kDemo / package, site / "5.1.0" / package);
    PublishRelease(keys / "demo.key", site / "5.1.0");
    // The reply file: the description, in the envelope, format 0.
    const std::string description = Described("description.txt", url_ + "/tervik/5.1.0");
    ASSERT_NE(description.find("/tervik/5.1.0/calendar.pkg"), std::string::npos) << description;
    reply_ = "<cgi_status><code>1</code><format>0</format></cgi_status><cgi_data>" + description +
             "</cgi_data>";
  }

  void TearDown() override {
    if (nginx_ > 0) {
      ::kill(nginx_, SIGTERM);
      testsupport::Reap(nginx_, Clock::now() + std::chrono::seconds(10));
    }
    std::error_code ec;
    if (!top_.empty()) fs::remove_all(top_, ec);
  }

  // The guide's server block with the test's address, certificate and folders.
  std::string Server() const {
    std::string server = DeployBlock("nginx");
    if (server.empty()) {
      ADD_FAILURE() << "docs/deploy.md has no nginx example";
      return server;
    }
    server = Replaced(server, "listen 443 ssl http2;", "listen 127.0.0.1:" + std::to_string(port_) + " ssl;");
    server = Replaced(server, "/etc/ssl/tervik/fullchain.pem", (top_ / "certs" / "server.pem").string());
    server = Replaced(server, "/etc/ssl/tervik/privkey.pem", (top_ / "certs" / "server.key").string());
    server = Replaced(server, "/srv/tervik/reply.txt", (srv_ / "reply.txt").string());
    return Replaced(server, "root /srv;", "root " + srv_.string() + ";");
  }

  // Writes nginx.conf (Main before the http block, Http at its start) and starts nginx.
  void Start(const std::string& Main, const std::string& Http, const std::string& Server) {
    const std::string temp = (top_ / "temp").string();
    WriteFileBytes(top_ / "nginx.conf",
                   Main + "daemon off;\nworker_processes 1;\npid " + temp + "/nginx.pid;\nerror_log " +
                       (top_ / "error.log").string() + ";\nevents {}\nhttp {\n  access_log " +
                       (top_ / "access.log").string() + ";\n  client_body_temp_path " + temp +
                       "/body;\n  proxy_temp_path " + temp + "/proxy;\n  fastcgi_temp_path " + temp +
                       "/fastcgi;\n  uwsgi_temp_path " + temp + "/uwsgi;\n  scgi_temp_path " + temp +
                       "/scgi;\n" + Http + Server + "}\n");
    for (const auto& e : fs::recursive_directory_iterator(top_))
      fs::permissions(e.path(), e.is_directory() ? fs::perms(0755) : fs::perms(0644));
    fs::permissions(top_ / "temp", fs::perms(0777));
    for (const char* log : {"error.log", "access.log"}) {
      WriteFileBytes(top_ / log, "");
      fs::permissions(top_ / log, fs::perms(0666));
    }
    std::vector<std::string> argv = {"/usr/sbin/nginx", "-e", (top_ / "error.log").string(), "-c",
                                     (top_ / "nginx.conf").string(), "-p", top_.string()};
    if (::geteuid() == 0)
      argv.insert(argv.begin(), {Which("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    const int devnull = ::open("/dev/null", O_WRONLY);
    nginx_ = testsupport::Spawn(argv, testsupport::ChangedEnvironment({}), devnull, devnull);
    ::close(devnull);
    ASSERT_GT(nginx_, 0);
    // Ready when it answers.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (!up && Clock::now() < deadline) {
      up = Fetch("/tervik/5.1.0/base.pkg").exitCode == 0;
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(up) << ReadFileBytes(top_ / "error.log");
  }

  // curl of the path (a POST of Form when given).
  testsupport::TProgramResult Fetch(const std::string& Path, const std::string& Form = {}) const {
    std::vector<std::string> argv = {Which("curl"), "-sf", "--cacert", (top_ / "certs" / "ca.pem").string()};
    if (!Form.empty()) argv.insert(argv.end(), {"--data-raw", Form});
    argv.push_back(url_ + Path);
    return RunProgram(argv);
  }

  // The setup 5.3, unattended, against nginx.
  testsupport::TProgramResult InstallSilently() const {
    return RunProgram({INSTALL_PATH, "--server", url_, "--trust-key", (top_ / "keys" / "demo.pub").string(),
                       "--silent"},
                      {"TERVIK_CA_FILE=" + (top_ / "certs" / "ca.pem").string(), "no_proxy=127.0.0.1",
                       "NO_PROXY=127.0.0.1"},
                      120000);
  }

  // nginx with the guide's scripted reply (its JavaScript module and script, in place of the
  // fixed reply's two locations): reply_ for the setup 5.3, Other for every other version.
  void StartScripted(const std::string& Other) {
    const fs::path module = "/usr/lib/nginx/modules/ngx_http_js_module.so";
    if (!fs::exists(module)) {
      if (std::getenv("CI")) FAIL() << "nginx's JavaScript module (libnginx-mod-http-js) is missing";
      GTEST_SKIP() << "nginx's JavaScript module (libnginx-mod-http-js) is not installed";
    }
    const std::string addition = DeployBlock("nginx", 1), script = DeployBlock("js");
    ASSERT_FALSE(addition.empty() || script.empty()) << "docs/deploy.md has no scripted variant";
    // The addition's parts: the module line, the import (in http), the location (in the server).
    const size_t import = addition.find("js_import"), location = addition.find("location = ");
    ASSERT_TRUE(import != std::string::npos && location != std::string::npos) << addition;
    const std::string importLine = addition.substr(import, addition.find('\n', import) - import);
    std::string scripted = addition.substr(location);
    ASSERT_NE(scripted.find("js_content"), std::string::npos) << scripted;
    // In the server, instead of the two locations of the fixed reply.
    std::string server = Server();
    const size_t from = server.find("    location = /cgi/orvane/orvane.php");
    const size_t to = server.find("    # Packages");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos) << server;
    server.replace(from, to - from, scripted + "\n");

    const std::string site = (srv_ / "tervik").string();
    WriteFileBytes(srv_ / "tervik" / "description.js",
                   std::regex_replace(script, std::regex("/srv/tervik"), site));
    WriteFileBytes(srv_ / "tervik" / "reply-5.3.txt", reply_);
    WriteFileBytes(srv_ / "tervik" / "reply.txt", Other);
    ASSERT_NO_FATAL_FAILURE(Start("load_module " + module.string() + ";\n",
                                  std::regex_replace(importLine, std::regex("/srv/tervik"), site) + "\n",
                                  server));
  }

  fs::path top_, srv_;
  int port_ = 0;
  std::string url_, reply_;
  pid_t nginx_ = -1;
};

TEST_F(NginxTest, ServesTheDemoSetupAsTheDeployGuideSays) {
  WriteFileBytes(srv_ / "reply.txt", reply_);
  ASSERT_NO_FATAL_FAILURE(Start("", "", Server()));
  const auto r = InstallSilently();
  const std::string access = ReadFileBytes(top_ / "access.log");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << access;
  EXPECT_NE(UninstallString().find("tervik-uninstall"), std::string::npos);
  EXPECT_NE(access.find("\"POST /cgi/orvane/orvane.php HTTP/1.1\" 200"), std::string::npos) << access;
  // The release's manifest, never cached for long; the packages without signatures of their own.
  EXPECT_NE(access.find("GET /tervik/5.1.0/release.json.minisig"), std::string::npos) << access;
  EXPECT_EQ(access.find(".pkg.minisig"), std::string::npos) << access;
  const auto headers = RunProgram({Which("curl"), "-sfI", "--cacert",
                                   (top_ / "certs" / "ca.pem").string(),
                                   url_ + "/tervik/5.1.0/release.json"});
  EXPECT_NE(headers.out.find("Cache-Control: no-cache"), std::string::npos) << headers.out;
}

// The guide's addition for answering each setup version its own reply: nginx's JavaScript module
// with the guide's script, in place of the fixed reply's two locations.
TEST_F(NginxTest, TheScriptedReplyAnswersEachSetupVersionItsOwnDescription) {
  // The setup 5.3 gets the description of the packages; any other version a message.
  const std::string other =
      "<cgi_status><code>0</code><msg>No setup for this version.</msg></cgi_status>";
  StartScripted(other);
  if (IsSkipped() || HasFatalFailure()) return;

  for (const auto& [form, expected] : std::vector<std::pair<std::string, std::string>>{
           {"app=tervik&ver=5.3&lang=1033", reply_},
           {"ver=5.4", other},
           {"ver=..%2F..%2Fetc%2Fpasswd", other},
           {"ver=5.3%00", other},
           {"app=tervik", other}}) {
    const auto reply = Fetch("/cgi/orvane/orvane.php", form);
    EXPECT_EQ(reply.exitCode, 0) << form << ReadFileBytes(top_ / "error.log");
    EXPECT_EQ(reply.out, expected) << form;
  }
  const auto r = InstallSilently();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err << ReadFileBytes(top_ / "error.log");
  EXPECT_NE(UninstallString().find("tervik-uninstall"), std::string::npos);
}

// The load test's smallest case: ten setups at once against nginx as the guide serves a release
// (the scripted reply for the setup's version), each its whole conversation in order on one
// connection. No errors, and every byte of what each conversation is sent: the reply, the
// release manifest with its signature, and each package of the description (in two ranges). The
// figures of the larger cases are the benchmark's (bench/load.sh).
TEST_F(NginxTest, TenSetupsAtOnceHoldTheirWholeConversationsWithoutAnError) {
  StartScripted("<cgi_status><code>0</code><msg>No setup for this version.</msg></cgi_status>");
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string description = reply_.substr(reply_.find("<cgi_data>"));
  long long expected = static_cast<long long>(reply_.size());
  const std::string prefix = url_ + "/";
  // A release's manifest and its signature, then each package; a package has a signature of its
  // own only without a release.
  const std::string release = ExtractTag(description, "release");
  std::vector<std::string> served = SplitList(ExtractTag(description, "files"));
  if (!release.empty()) served.insert(served.begin(), release);
  for (const std::string& file : served) {
    ASSERT_EQ(file.rfind(prefix, 0), 0u) << file;
    const fs::path path = srv_ / file.substr(prefix.size());
    expected += static_cast<long long>(fs::file_size(path));
    if (release.empty() || file == release)
      expected += static_cast<long long>(fs::file_size(path.string() + ".minisig"));
  }
  const auto r = RunProgram({XSETUP_LOAD_PATH, "--server", url_, "--ca",
                             (top_ / "certs" / "ca.pem").string(), "--setups", "10", "--ver",
                             "5.3", "--split", "4096", "--seconds", "120"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err << ReadFileBytes(top_ / "error.log");
  EXPECT_NE(r.out.find("setups=10 conversations=10 completed=10 errors=0 busy=0 "),
            std::string::npos)
      << r.out << r.err;
  EXPECT_NE(r.out.find(" bytes=" + std::to_string(10 * expected) + " "), std::string::npos)
      << "expected " << 10 * expected << " bytes: " << r.out;
  // Each package came in two ranges, as an update fetches it.
  const std::string access = ReadFileBytes(top_ / "access.log");
  EXPECT_NE(access.find("\"GET /tervik/5.1.0/calendar.pkg HTTP/1.1\" 206"), std::string::npos)
      << access;
}

}  // namespace
