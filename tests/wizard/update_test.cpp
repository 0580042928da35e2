// Updates that fetch only what changed: the plan, the pieces and their fallbacks against the real
// setup server, packages, patches and manifests made by xpack, and the real run.
#include "wizard/update.h"
#include "wizard/release.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "install/installfiler.h"
#include "install/journal.h"
#include "install/macros.h"
#include "install/run.h"
#include "install/script.h"
#include "install/session.h"
#include "install/uninstall.h"
#include "locale/msgbox.h"
#include "net/download.h"
#include "net/http.h"
#include "net/manifest.h"
#include "net/programs.h"
#include "persistence/streams.h"
#include "platform/registry.h"
#include "platform/tempfiles.h"
#include "support/child.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::WriteFileBytes;

// The product name of the release manifest, and the key under which the release memory and a
// failed update of a release are remembered; SetUp deletes that memory so each test starts without
// it.
constexpr char kProduct[] = "tervik-update-test";
// The LogTitle of the script's app item; SetUp deletes the uninstall entry stored under this
// title, so no earlier install of 1.0 or 2.0 is left.
constexpr char kLogTitle[] = "TervikUpdateTest";

// A script with one file item per name, installing into <install>.
std::string Script(const std::string& version, const std::vector<std::string>& files) {
  // One file item per name: it keeps undo, installs to <install> plus the name, and takes its data
  // from the payload file of the same name.
  std::string items;
  for (const std::string& f : files)
    items += R"(<i type="TXUIFileItem"><p name="SaveUndo">True</p>
          <p name="FileName">&lt;install&gt;)" + f + R"(</p>
          <o name="Data"><p name="FileName">)" + f + R"(</p></o></i>
)";
  // A folder item for <install> comes before the file items, and the app item carries the version
  // and the uninstaller and its log inside the install folder.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<objects><o name=""><p name="ObjClassName">TXInstall</p><o name="Obj">
  <p name="Title">Tervik Update Test</p>
  <p name="DefaultFolderName">&lt;home&gt;Tervik Update</p>
  <o name="AppItems"><i name="TXUIAppItem">
    <p name="optSaveLog">True</p><p name="AppIdx">1</p><p name="Title">Tervik Update Test</p>
    <p name="LogTitle">)" + std::string(kLogTitle) + R"(</p><p name="Version">)" + version +
         R"(</p>
    <p name="Folder">&lt;install&gt;</p><p name="UIExe">&lt;install&gt;uninstall</p>
    <p name="UILog">&lt;install&gt;uninstall.log</p></i></o>
  <o name="Items">
    <i type="TXUIFolderItem"><p name="SaveUndo">True</p><p name="FolderName">&lt;install&gt;</p></i>
)" + items + R"(  </o></o></o></objects>
)";
}

// The same seed always gives the same bytes, so v1 and v2 are rebuilt alike on every run; each
// byte is the low 8 bits of one mt19937 draw.
std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The update as a process of its own, to be killed: MANIFEST PACKAGE-URL MANIFEST-URL FOLDER CA.
int UpdateChild(const std::vector<std::string>& args) {
  // Each failing step ends with its own code (2 arguments, 3 manifest, 4 skeleton, 5 script, 6
  // fetch, 7 run), so a child that was not killed shows where it stopped.
  if (args.size() != 5) return 2;
  RegisterInstallClasses();
  InitMacroProviders();
  // Every message box is answered OK, so no question can hold the child before it is killed.
  SetMessageBoxHandler([](TXMessageRequest&) { return kTagOK; });
  // The server's CA file arrives as the fifth argument, so the child's HTTPS requests can verify
  // the test server.
  TQvHTTP::SetCAFile(args[4]);
  TXReleaseManifest manifest;
  std::string error;
  if (!ParseReleaseManifest(ReadFileBytes(args[0]), &manifest, &error)) return 3;
  // The installed version is fixed at 1.0, the version InstallV1 puts in the folder, so the patch
  // from 1.0 applies.
  const TXUpdateSource source{&manifest, manifest.Find("calendar.pkg"), args[1], args[2], "1.0"};
  TXUpdateCounts counts;
  TXDownload skeleton = FetchSkeleton(source, {}, &counts);
  if (!skeleton) return 4;
  TXOwn<TXInstall> script = New<TXInstall>();
  if (!LoadInstallScriptDeferred(skeleton.Data, script.get())) return 5;
  script->Categorize();
  InstallSession().Reset();
  InstallSession().LanguageID = 9;
  InstallSession().InstallFolder = args[3];
  // The same plan, fetch and run that Update performs, only in a process that can be killed.
  TXUpdatePlan plan = PlanUpdate(*script, skeleton.Data, source, kProduct);
  if (!FetchUpdate(plan, source, kProduct, {}, &counts, &error)) return 6;
  return RunInstall(*script, {}) ? 0 : 7;
}
// The name "update" is what SpawnChild passes in AKillDuringTheUpdateLeavesOneVersionWhole to
// reach this entry.
TERVIK_CHILD_ENTRY("update", UpdateChild);

// Release 1.0 and 2.0 of a small product: a large file of which 2.0 changes about 1 %, two
// small files of which 2.0 rewrites one, and a file that 2.0 adds.
class UpdateTest : public ::testing::Test {
 protected:
  // no_proxy is set in both cases so that requests to the local server are not sent through a
  // proxy configured in the environment.
  void SetUp() override {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    RegisterInstallClasses();
    InitMacroProviders();
    SetMessageBoxHandler([](TXMessageRequest&) { return kTagOK; });
    // Each test starts from a machine without the product and without release memory.
    platform::TRegistry registry;
    registry.RootKey = platform::HKEY_CURRENT_USER;
    registry.DeleteKey(std::string(kUninstallKey) + "\\" + kLogTitle);
    registry.DeleteKey(std::string(kReleaseMemoryKey) + "\\" + kProduct);
    // big.bin of 2.0 is big.bin of 1.0 with 5000 bytes replaced at offset 300000: 5000 of 524288
    // bytes, about 0.95 %, so only a small patch is needed.
    big1_ = RandomBytes(512 * 1024, 1);
    big2_ = big1_;
    const std::string changed = RandomBytes(5000, 2);
    big2_.replace(300000, changed.size(), changed);
    // a.txt is the same in both versions, b.txt changes, and c.txt exists only in 2.0, giving one
    // file to keep, one to patch, and two to fetch.
    v1_ = {{"big.bin", big1_}, {"a.txt", "first small file\n"}, {"b.txt", "second, old\n"}};
    v2_ = {{"big.bin", big2_}, {"a.txt", "first small file\n"}, {"b.txt", "second, rewritten\n"},
           {"c.txt", "added in 2.0\n"}};
    const fs::path site = dir_.Path() / "site";
    fs::create_directories(site);
    // The 1.0 package is built outside the site, so the server never offers it; only the 2.0
    // package and the delta are served.
    Build("1.0", v1_, dir_.Path() / "v1.pkg");
    Build("2.0", v2_, site / "calendar.pkg");
    // The secret key signs the release manifest in Release.
    Run({XPACK_PATH, "keygen", "-p", (dir_.Path() / "k.pub").string(), "-s",
         (dir_.Path() / "k.sec").string()});
    // The delta from 1.0 to 2.0 goes into the site; Release lists it in the manifest only when
    // this file exists.
    Run({XPACK_PATH, "delta", (dir_.Path() / "v1.pkg").string(), (site / "calendar.pkg").string(),
         "-o", (site / "calendar-1.0-2.0.delta").string()});
    // Release must run before the site is copied, so release.json is among the files the server
    // holds.
    Release();
    // The server gets its own copies; tests that damage a file later write only to the server's
    // copy and leave the site as built.
    for (const auto& e : fs::directory_iterator(site))
      server_.WriteFile(e.path().filename().string(), ReadFileBytes(e.path()));
    ASSERT_TRUE(server_.Start()) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());
    // The trailing slash matters: helpers form paths as folder_ + name.
    folder_ = (dir_.Path() / "installed").string() + "/";
  }
  void TearDown() override {
    SetMessageBoxHandler({});
    TQvHTTP::ResetCAFile();
  }

  void Run(const std::vector<std::string>& args) {
    auto r = RunProgram(args);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  }
  void Build(const std::string& version,
             const std::vector<std::pair<std::string, std::string>>& files, const fs::path& out) {
    // Each version builds in its own work folder, so the payloads of 1.0 and 2.0 never mix.
    const fs::path work = dir_.Path() / ("build-" + version);
    fs::create_directories(work / "payload");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
      WriteFileBytes(work / "payload" / name, bytes);
      names.push_back(name);
    }
    WriteFileBytes(work / "script.xml", Script(version, names));
    Run({XPACK_PATH, "build", (work / "script.xml").string(), "-o", out.string(), "--payload",
         (work / "payload").string()});
  }
  // The manifest of 2.0 with the package and (when present) the patch file.
  void Release() {
    const fs::path site = dir_.Path() / "site";
    // The manifest names 2.0 as the release and 1.0 as the setup version, and is signed with the
    // key made in SetUp.
    std::vector<std::string> args = {XPACK_PATH, "release", "-s", (dir_.Path() / "k.sec").string(),
                                      "--product", kProduct, "--version", "2.0",
                                      "--setup-version", "1.0", "-o",
                                      (site / "release.json").string(),
                                      (site / "calendar.pkg").string()};
    if (fs::exists(site / "calendar-1.0-2.0.delta"))
      args.push_back((site / "calendar-1.0-2.0.delta").string());
    Run(args);
    std::string error;
    // manifest_ is parsed from the same file the server serves, so Source hands the update the
    // manifest the server would give.
    ASSERT_TRUE(ParseReleaseManifest(ReadFileBytes(site / "release.json"), &manifest_, &error))
        << error;
  }

  // Installs 1.0 with xinstall run (a process of its own, as the user's first install was).
  void InstallV1() {
    Run({XINSTALL_PATH, "run", (dir_.Path() / "v1.pkg").string(), "--folder", folder_, "--yes"});
  }

  // c.txt is in 2.0 only; it is removed by hand so the folder matches 1.0 exactly, as the kill
  // test's check that 1.0 is whole requires.
  void InstallV1WithDowngrade() {
    Run({XINSTALL_PATH, "run", (dir_.Path() / "v1.pkg").string(), "--folder", folder_, "--yes",
         "--allow-downgrade"});
    fs::remove(fs::path(folder_) / "c.txt");
  }

  // The installed version chooses the patch: "1.0" has one, and "0.9" finds none.
  TXUpdateSource Source(const std::string& installed = "1.0") {
    return {&manifest_, manifest_.Find("calendar.pkg"), server_.Url("/calendar.pkg"),
            server_.Url("/release.json"), installed};
  }

  // The three steps and the run, as the setup takes them. Answers whether the run went through.
  bool Update(const TXUpdateSource& source, TXUpdateCounts* counts, TXUpdatePlan* planOut = nullptr) {
    TXDownload skeleton = FetchSkeleton(source, {}, counts);
    // A skeleton that cannot be fetched is reported here and returns false, so the caller's
    // ASSERT_TRUE fails too.
    EXPECT_TRUE(skeleton) << skeleton.Failure;
    if (!skeleton) return false;
    script_ = New<TXInstall>();
    EXPECT_TRUE(LoadInstallScriptDeferred(skeleton.Data, script_.get()));
    script_->Categorize();
    TXInstallSession& session = InstallSession();
    // The session is reset before the language and install folder are set, so nothing from an
    // earlier update in the same test reaches the plan.
    session.Reset();
    session.LanguageID = 9;
    session.InstallFolder = folder_;
    TXUpdatePlan plan = PlanUpdate(*script_, skeleton.Data, source, kProduct);
    std::string why;
    const bool fetched = FetchUpdate(plan, source, kProduct, {}, counts, &why);
    EXPECT_TRUE(fetched) << why;
    // The plan is handed out even when the fetch fails, so callers can inspect it.
    if (planOut) *planOut = plan;
    // The install runs only when every piece was fetched.
    return fetched && RunInstall(*script_, {});
  }

  // The bytes are compared with ==, so a mismatch prints only the file name and not the contents
  // of a 512 KiB file.
  void ExpectInstalled(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, bytes] : files)
      EXPECT_TRUE(ReadFileBytes(folder_ + name) == bytes) << name << " is not as released";
  }

  // "GET PATH STATUS" of the requests since the last call.
  std::vector<std::string> Gets() {
    std::vector<std::string> out;
    // The last field after the final space is dropped, so "GET /calendar.pkg.skel 200 …" becomes
    // "GET /calendar.pkg.skel 200"; tests call server_.Requests() first to discard earlier
    // requests.
    for (const std::string& l : server_.Requests()) out.push_back(l.substr(0, l.rfind(' ')));
    return out;
  }

  testsupport::TempDir dir_;
  nettest::TSetupServer server_;
  std::string big1_, big2_, folder_;
  std::vector<std::pair<std::string, std::string>> v1_, v2_;
  TXReleaseManifest manifest_;
  TXOwn<TXInstall> script_;
};

TEST_F(UpdateTest, ManifestListsEntriesSkeletonAndPatch) {
  const TXReleaseFile* package = manifest_.Find("calendar.pkg");
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->Skeleton, "calendar.pkg.skel");
  // Four entries, one for each file of 2.0, all in the one package.
  ASSERT_EQ(manifest_.Entries.size(), 4u);
  for (const TXReleaseEntry& e : manifest_.Entries) EXPECT_EQ(e.Package, "calendar.pkg");
  ASSERT_EQ(manifest_.Patches.size(), 1u);
  EXPECT_EQ(manifest_.Patches[0].From, "1.0");
  // Only big.bin has a patch entry; its patch is under 20000 bytes for the 5000 changed bytes.
  ASSERT_EQ(manifest_.PatchEntries.size(), 1u);  // only the large file changed enough
  EXPECT_EQ(manifest_.PatchEntries[0].Name, "<install>big.bin");
  EXPECT_LT(manifest_.PatchEntries[0].Stored, 20000);
  // The skeleton and the entries together are the package.
  int64_t stored = 0;
  for (const TXReleaseEntry& e : manifest_.Entries) stored += e.Stored;
  // Skeleton plus all stored entries adds up to the package, so fetching the skeleton and every
  // entry gives the whole package.
  EXPECT_EQ(package->SkeletonSize + stored, package->Size);
}

TEST_F(UpdateTest, KeepsWhatIsRightPatchesTheLargeFileAndFetchesTheRestByRange) {
  InstallV1();
  // Discards any requests made before the update, so Gets sees only the update's own.
  server_.Requests();
  TXUpdateCounts counts;
  TXUpdatePlan plan;
  ASSERT_TRUE(Update(Source(), &counts, &plan));
  ExpectInstalled(v2_);
  // a.txt is kept as installed, big.bin is patched, and b.txt and c.txt come as byte ranges of the
  // package.
  EXPECT_EQ(counts.Kept, 1);     // a.txt
  EXPECT_EQ(counts.Patched, 1);  // big.bin
  EXPECT_EQ(counts.Ranged, 2);   // b.txt, c.txt
  EXPECT_FALSE(counts.Whole);
  EXPECT_LT(counts.Bytes.load(), manifest_.Find("calendar.pkg")->Size / 10);
  const std::vector<std::string> gets = Gets();
  // A 200 for the package would mean it was fetched whole; ranged requests answer differently.
  for (const std::string& g : gets) EXPECT_EQ(g.find("GET /calendar.pkg 200"), std::string::npos) << g;
  EXPECT_FALSE(UpdateFailedBefore(kProduct, "2.0"));
  // The size announced before is what was fetched (the skeleton comes before the plan).
  EXPECT_EQ(plan.DownloadSize(Source()) + manifest_.Find("calendar.pkg")->SkeletonSize,
            counts.Bytes.load());
}

// Each fault falls back, in the same run, to what still gives the released bytes.
TEST_F(UpdateTest, FaultsFallBackToRangesThenToTheWholePackage) {
  InstallV1();
  const std::string original = ReadFileBytes(fs::path(folder_) / "big.bin");
  // Patched and Ranged are the expected counts, Whole says whether the whole package was fetched,
  // and Remembered says whether 2.0 ends up marked as failed in pieces.
  struct TCase {
    const char* Name;
    std::vector<std::string> ServerArgs;
    std::function<void()> Arrange;
    std::string Installed;
    int Patched, Ranged;
    bool Whole, Remembered;
  };
  const fs::path root = server_.Root();
  const std::string goodDelta = ReadFileBytes(root / "calendar-1.0-2.0.delta");
  auto corruptDelta = [&] {
    std::string bad = goodDelta;
    // Flips one byte 20 bytes into big.bin's patch inside the delta, so applying the patch cannot
    // give the released bytes.
    bad[static_cast<size_t>(manifest_.PatchEntries[0].Offset) + 20] ^= 0x55;
    server_.WriteFile("calendar-1.0-2.0.delta", bad);
  };
  const std::vector<TCase> cases = {
      {"a file the user changed", {}, [&] {
         // An edited big.bin no longer matches 1.0, so no patch is tried: all three changed files
         // come by range, and nothing failed, so nothing is remembered.
         WriteFileBytes(fs::path(folder_) / "big.bin", original + "edited");
       }, "1.0", 0, 3, false, false},
      {"a corrupted patch", {}, corruptDelta, "1.0", 0, 3, false, true},
      {"a missing patch", {"--fault", "/calendar-1.0-2.0.delta=404"}, [] {}, "1.0", 0, 3, false,
       true},
      {"no patch for the installed version", {}, [] {}, "0.9", 0, 3, false, false},
      {"a server without ranges", {"--fault", "/calendar.pkg=no-range"}, [] {}, "1.0", 1, 2, true,
       true},
      {"a kept file changed in place after it was hashed, its size and times as they were", {},
       [&] {
         // a.txt is hashed first, then given other bytes of the same length (17) with its access
         // and change times restored, so only a fresh hash reveals the change; it must then come
         // by range (3 instead of 2).
         const std::string path = folder_ + "a.txt";
         std::array<uint8_t, 64> hash;
         int64_t size = 0;
         ASSERT_TRUE(HashInstalledFile(path, &hash, &size));
         struct stat before {};
         ASSERT_EQ(::stat(path.c_str(), &before), 0);
         WriteFileBytes(path, "FIRST SMALL FILE\n");
         const struct timespec times[2] = {before.st_atim, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       "1.0", 1, 3, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Back to 1.0 installed, a clean memory and an unharmed site.
    server_.Stop();
    server_.WriteFile("calendar-1.0-2.0.delta", goodDelta);
    {
      platform::TRegistry r;
      r.RootKey = platform::HKEY_CURRENT_USER;
      r.DeleteKey(std::string(kReleaseMemoryKey) + "\\" + kProduct);
    }
    // Restores 1.0's big.bin and b.txt and drops c.txt, so every case starts from 1.0 whatever the
    // previous one installed.
    WriteFileBytes(fs::path(folder_) / "big.bin", original);
    WriteFileBytes(fs::path(folder_) / "b.txt", v1_[2].second);
    fs::remove(fs::path(folder_) / "c.txt");
    c.Arrange();
    ASSERT_TRUE(server_.Start(c.ServerArgs)) << server_.Failure();
    TQvHTTP::SetCAFile(server_.CAFile().string());
    TXUpdateCounts counts;
    ASSERT_TRUE(Update(Source(c.Installed), &counts));
    ExpectInstalled(v2_);
    EXPECT_EQ(counts.Patched, c.Patched);
    EXPECT_EQ(counts.Ranged, c.Ranged);
    EXPECT_EQ(counts.Whole, c.Whole);
    EXPECT_EQ(UpdateFailedBefore(kProduct, "2.0"), c.Remembered) << counts.Fallbacks;
  }
}

TEST_F(UpdateTest, AFailedPieceIsNotTriedAgainForThatRelease) {
  InstallV1();
  // A failure remembered for 2.0 gives a whole-only plan, so no patch is applied.
  RememberUpdateFailed(kProduct, "2.0");
  server_.Requests();
  TXUpdateCounts counts;
  TXUpdatePlan plan;
  ASSERT_TRUE(Update(Source(), &counts, &plan));
  ExpectInstalled(v2_);
  EXPECT_TRUE(plan.WholeOnly);
  EXPECT_TRUE(counts.Whole);
  EXPECT_EQ(counts.Patched, 0);
  // Another release is tried in pieces again.
  EXPECT_FALSE(UpdateFailedBefore(kProduct, "3.0"));
}

TEST_F(UpdateTest, AnUpdateOfWhatIsAlreadyThereFetchesNothingButTheSkeleton) {
  InstallV1();
  TXUpdateCounts first;
  ASSERT_TRUE(Update(Source(), &first));
  server_.Requests();
  TXUpdateCounts again;
  // With 2.0 installed, all four files are kept and the only request is for the skeleton.
  ASSERT_TRUE(Update(Source("2.0"), &again));
  ExpectInstalled(v2_);
  EXPECT_EQ(again.Kept, 4);
  EXPECT_EQ(again.Requests.load(), 1);  // the skeleton
  const std::vector<std::string> gets = Gets();
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0], "GET /calendar.pkg.skel 200");
}

// A kill at any moment of an update leaves 1.0 whole or 2.0 whole, byte for byte, once the next
// run has rolled back what the killed one left.
TEST_F(UpdateTest, AKillDuringTheUpdateLeavesOneVersionWhole) {
  InstallV1();
  int sawOld = 0, sawNew = 0;
  // Kills at different delays land in different steps of the update; 5000 ms is meant to let it
  // run to its end.
  for (int delayMs : {0, 20, 50, 100, 200, 400, 5000}) {
    SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
    const pid_t child = testsupport::SpawnChild(
        "update", {(server_.Root() / "release.json").string(), server_.Url("/calendar.pkg"),
                   server_.Url("/release.json"), folder_, server_.CAFile().string()});
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(child, SIGKILL);
    testsupport::WaitChild(child, 30000);
    // Rollback of whatever the killed run left must succeed before the folder is checked.
    const TXRecoveryReport recovered = RecoverInterrupted({}, TXRecoverMode::Rollback, {});
    EXPECT_FALSE(recovered.Failed);
    bool isOld = true, isNew = true;
    for (const auto& [name, bytes] : v1_) isOld = isOld && ReadFileBytes(folder_ + name) == bytes;
    // 1.0 counts as whole only without c.txt, which only 2.0 has.
    isOld = isOld && !fs::exists(folder_ + "c.txt");
    for (const auto& [name, bytes] : v2_) isNew = isNew && ReadFileBytes(folder_ + name) == bytes;
    EXPECT_TRUE(isOld || isNew) << "neither 1.0 nor 2.0 is whole";
    sawOld += isOld;
    sawNew += isNew;
    if (isNew) {  // back to 1.0 for the next kill
      InstallV1WithDowngrade();
    }
  }
  // Both outcomes must occur at least once, so the loop covered kills before and after the
  // update's end.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0) << "no update ran to its end";
}

TEST_F(UpdateTest, ASkeletonThatIsNotTheListedOneIsRefused) {
  std::string skeleton = ReadFileBytes(server_.Root() / "calendar.pkg.skel");
  // One flipped bit makes the skeleton differ from the one the manifest lists, which must be
  // refused as a release fault.
  skeleton[10] ^= 1;
  server_.WriteFile("calendar.pkg.skel", skeleton);
  TXUpdateCounts counts;
  TXDownload d = FetchSkeleton(Source(), {}, &counts);
  EXPECT_FALSE(d);
  EXPECT_EQ(d.Fault, TXDownloadFault::Release) << d.Failure;
}

// No room where the pieces are received (a small tmpfs as the download folder; root only): the
// patched file, then its entry and then the whole package do not fit, so the update fails with
// the reason and version 1 stays whole; with room again the next update takes the whole package
// (the failed pieces are not tried again) and ends in version 2.
TEST_F(UpdateTest, ADiskFullWhilePatchingLeavesVersionOneWholeAndTheNextUpdateGoesThrough) {
  InstallV1();
  const std::string downloads = platform::DownloadFolder();
  ASSERT_FALSE(downloads.empty());
  // A 256 KiB tmpfs over the download folder cannot hold the 512 KiB big.bin; mounting needs root,
  // so elsewhere the test is skipped.
  if (::mount("tmpfs", downloads.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (root only): " << std::strerror(errno);
  TXUpdateCounts counts;
  const TXUpdateSource source = Source();
  TXDownload skeleton = FetchSkeleton(source, {}, &counts);
  ASSERT_TRUE(skeleton) << skeleton.Failure;
  script_ = New<TXInstall>();
  ASSERT_TRUE(LoadInstallScriptDeferred(skeleton.Data, script_.get()));
  script_->Categorize();
  InstallSession().Reset();
  InstallSession().LanguageID = 9;
  InstallSession().InstallFolder = folder_;
  TXUpdatePlan plan = PlanUpdate(*script_, skeleton.Data, source, kProduct);
  std::string why;
  const bool fetched = FetchUpdate(plan, source, kProduct, {}, &counts, &why);
  // The skeleton, plan and script are released before the unmount, since an unmount fails while
  // its files are open; the unmount comes before any check that could end the test, so the tmpfs
  // is never left mounted.
  skeleton = {};
  plan = {};
  script_.reset();
  ::umount(downloads.c_str());
  EXPECT_FALSE(fetched);
  // The fallbacks name the patch of big.bin and the full disk, and the failure reason also states
  // the full disk.
  EXPECT_NE(counts.Fallbacks.find("The patch of <install>big.bin"), std::string::npos)
      << counts.Fallbacks;
  EXPECT_NE(counts.Fallbacks.find("No space left on device"), std::string::npos) << counts.Fallbacks;
  EXPECT_NE(why.find("No space left on device"), std::string::npos) << why;
  ExpectInstalled(v1_);
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "c.txt"));
  // The failed fetch is remembered, so the next update takes the whole package.
  EXPECT_TRUE(UpdateFailedBefore(kProduct, "2.0"));

  TXUpdateCounts again;
  ASSERT_TRUE(Update(Source(), &again)) << again.Fallbacks;
  EXPECT_TRUE(again.Whole);
  EXPECT_EQ(again.Patched, 0);
  ExpectInstalled(v2_);
}

}  // namespace
