// The check from the root down on a real tree made here: folders and links whose owner (chown,
// as root; those cases are skipped otherwise) and permissions the cases set, the folders made
// below a checked one, and the HOME and XDG folders root does not take from another user.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/folders.h"
#include "platform/ownfiles.h"
#include "platform/session.h"
#include "platform/tempfiles.h"
#include "platform/trustedpath.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOther = 65534;  // nobody

bool Root() {
  return ::geteuid() == 0;
}

class TrustedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = dir_.Path().string();
    ASSERT_TRUE(platform::CheckTrustedPath(base_).Trusted)
        << platform::CheckTrustedPath(base_).Message() << " (the sandbox must be trusted)";
  }
  // A folder at path (with parents) of mode perms.
  static void Folder(const std::string& path, unsigned perms) {
    fs::create_directories(path);
    ASSERT_EQ(::chmod(path.c_str(), perms), 0);
  }
  testsupport::TempDir dir_;
  std::string base_;
};

struct Case {
  const char* name;
  std::string path;
  bool trusted;
  std::string culprit;  // "" when trusted
  int error = 0;
  bool needsRoot = false;
};

TEST_F(TrustedPathTest, EveryFolderAndLinkOnTheWayIsChecked) {
  const std::string b = base_;
  Folder(b + "/mine/deep", 0755);
  Folder(b + "/private", 0700);
  Folder(b + "/open", 0777);
  Folder(b + "/open/mine", 0700);
  Folder(b + "/sticky", 01777);
  Folder(b + "/sticky/mine", 0700);
  Folder(b + "/group", 0775);
  fs::create_symlink(b + "/mine", b + "/link-to-mine");
  fs::create_symlink("mine/deep", b + "/relative-link");
  fs::create_symlink(b + "/open/mine", b + "/link-through-open");
  fs::create_symlink(b + "/loop-b", b + "/loop-a");
  fs::create_symlink(b + "/loop-a", b + "/loop-b");
  ASSERT_EQ(::close(::open((b + "/mine/file").c_str(), O_CREAT | O_WRONLY, 0644)), 0);
  const bool root = Root();
  if (root) {
    Folder(b + "/theirs/ours", 0755);
    ASSERT_EQ(::chown((b + "/theirs").c_str(), kOther, kOther), 0);
    // The cache of another user's folder: what root would meet under sudo -E.
    Folder(b + "/alice/.cache/tervik", 0700);
    ASSERT_EQ(::chown((b + "/alice").c_str(), kOther, kOther), 0);
    fs::create_symlink(b + "/mine", b + "/their-link");
    ASSERT_EQ(::lchown((b + "/their-link").c_str(), kOther, kOther), 0);
  }
  const Case cases[] = {
      {"the root", "/", true, ""},
      {"a folder of ours", b + "/mine/deep", true, ""},
      {"a private folder", b + "/private", true, ""},
      {"not there yet below ours", b + "/mine/new/newer", true, ""},
      {"a file of ours", b + "/mine/file", true, ""},
      {"a file on the way", b + "/mine/file/x", false, b + "/mine/file", ENOTDIR},
      {". and .. on the way", b + "/mine/./deep/../deep", true, ""},
      {"a link of ours", b + "/link-to-mine/deep", true, ""},
      {"a relative link", b + "/relative-link", true, ""},
      {"a folder open to all", b + "/open", false, b + "/open", EPERM},
      {"ours below one open to all", b + "/open/mine", false, b + "/open", EPERM},
      {"not there yet below one open to all", b + "/open/new", false, b + "/open", EPERM},
      {"a link leading through one open to all", b + "/link-through-open", false, b + "/open",
       EPERM},
      {"a sticky folder", b + "/sticky", false, b + "/sticky", EPERM},
      {"ours below a sticky folder", b + "/sticky/mine", false, b + "/sticky", EPERM},
      {"a folder its group may write", b + "/group/x", false, b + "/group", EPERM},
      {"links in a circle", b + "/loop-a", false, "", ELOOP},
      {"a relative path", "mine/deep", false, "mine/deep", EINVAL},
      {"a folder of another user", b + "/theirs", false, b + "/theirs", EPERM, true},
      {"ours below another user's", b + "/theirs/ours", false, b + "/theirs", EPERM, true},
      {"a cache below another user's home", b + "/alice/.cache/tervik", false, b + "/alice",
       EPERM, true},
      {"a link of another user", b + "/their-link", false, b + "/their-link", EPERM, true},
      {"below a link of another user", b + "/their-link/deep", false, b + "/their-link", EPERM,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) {
      std::printf("[ SKIPPED  ] %s: another user's folder needs root\n", c.name);
      continue;
    }
    const platform::PathTrust v = platform::CheckTrustedPath(c.path);
    EXPECT_EQ(v.Trusted, c.trusted) << v.Message();
    EXPECT_EQ(v.Error, c.error) << v.Message();
    if (!c.culprit.empty()) {
      EXPECT_EQ(v.Culprit, c.culprit);
    }
    if (!c.trusted) {
      EXPECT_NE(v.Message().find(" is not trusted: "), std::string::npos);
    }
  }
  if (root) {
    const platform::PathTrust v = platform::CheckTrustedPath(b + "/theirs/ours");
    EXPECT_EQ(v.Why, "owned by nobody (uid 65534)");
    EXPECT_EQ(platform::CheckTrustedPath(b + "/their-link").Why,
              "a link owned by nobody (uid 65534)");
  }
  EXPECT_EQ(platform::CheckTrustedPath(b + "/sticky/mine").Why, "writable by others (mode 01777)");
}

// The folder opened is the one checked: missing folders are made below the checked ones and the
// descriptor answered works where the path is then used.
TEST_F(TrustedPathTest, OpenMakesTheMissingFoldersAndAnswersTheCheckedOne) {
  const std::string target = base_ + "/a/b/c";
  platform::PathTrust v;
  EXPECT_EQ(platform::OpenTrustedFolder(target, false, 0755, &v), -1);
  EXPECT_EQ(v.Error, ENOENT);
  const mode_t mask = ::umask(022);
  const int fd = platform::OpenTrustedFolder(target, true, 0750, &v);
  ::umask(mask);
  ASSERT_GE(fd, 0) << v.Message();
  ASSERT_EQ(::close(::openat(fd, "made-here", O_CREAT | O_WRONLY | O_CLOEXEC, 0600)), 0);
  ::close(fd);
  EXPECT_TRUE(fs::exists(target + "/made-here"));
  EXPECT_EQ(fs::status(base_ + "/a/b").permissions() & fs::perms::all, fs::perms(0750));

  Folder(base_ + "/open", 0777);
  EXPECT_EQ(platform::OpenTrustedFolder(base_ + "/open/x", true, 0755, &v), -1);
  EXPECT_EQ(v.Culprit, base_ + "/open");
  EXPECT_FALSE(fs::exists(base_ + "/open/x")) << "nothing is made below a refused folder";
}

// Journals, undo logs and downloads go only into folders that pass the check.
TEST_F(TrustedPathTest, PrivateFoldersAreMadeOnlyBelowTrustedOnes) {
  platform::FileError error;
  EXPECT_TRUE(platform::ForcePrivateFolder(base_ + "/state/tervik/journal", &error))
      << error.Message;
  EXPECT_EQ(fs::status(base_ + "/state/tervik/journal").permissions() & fs::perms::all,
            fs::perms(0700));
  Folder(base_ + "/open", 01777);
  error = {};
  EXPECT_FALSE(platform::ForcePrivateFolder(base_ + "/open/journal", &error));
  EXPECT_EQ(error.Code, EPERM);
  EXPECT_NE(error.Message.find(base_ + "/open is not trusted: writable by others"),
            std::string::npos)
      << error.Message;
  EXPECT_FALSE(fs::exists(base_ + "/open/journal"));

  // The download folder below a cache whose folder above is open to others: none for a user;
  // root does not take such a cache from the environment at all and uses its home's.
  const char* saved = std::getenv("XDG_CACHE_HOME");
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_CACHE_HOME", (base_ + "/open/cache").c_str(), 1);
  std::string why;
  if (Root()) {
    EXPECT_EQ(platform::DownloadFolder(&why), platform::HomeFolder() + "/.cache/tervik") << why;
  } else {
    EXPECT_EQ(platform::DownloadFolder(&why), "");
    EXPECT_NE(why.find("is not trusted"), std::string::npos) << why;
  }
  EXPECT_FALSE(fs::exists(base_ + "/open/cache"));
  ::setenv("XDG_CACHE_HOME", (base_ + "/cache").c_str(), 1);
  EXPECT_EQ(platform::DownloadFolder(&why), base_ + "/cache/tervik") << why;
  ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
}

// As root, a HOME or XDG folder that another user controls (sudo -E keeps them) is not used.
TEST_F(TrustedPathTest, RootDoesNotUseAHomeOrXdgFolderOfAnotherUser) {
  if (!Root()) GTEST_SKIP() << "another user's folder needs root";
  struct TEnv {
    const char* name;
    std::string saved;
    explicit TEnv(const char* n) : name(n), saved(std::getenv(n) ? std::getenv(n) : "") {}
    ~TEnv() { ::setenv(name, saved.c_str(), 1); }
  } home("HOME"), data("XDG_DATA_HOME"), state("XDG_STATE_HOME"), cache("XDG_CACHE_HOME");
  const std::string alice = base_ + "/alice";
  Folder(alice + "/.local/share", 0755);
  ASSERT_EQ(::chown(alice.c_str(), kOther, kOther), 0);
  ::setenv("XDG_DATA_HOME", (alice + "/.local/share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (alice + "/.local/state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (alice + "/.cache").c_str(), 1);
  // Root's own sandboxed home stays in use; the folders of the other user are not.
  EXPECT_EQ(platform::HomeFolder(), home.saved);
  EXPECT_EQ(platform::XdgDataHome(), home.saved + "/.local/share");
  EXPECT_EQ(platform::XdgStateHome(), home.saved + "/.local/state");
  EXPECT_EQ(platform::XdgCacheHome(), home.saved + "/.cache");
  // Nor the other user's runtime folder for the session's sockets.
  {
    TEnv runtime("XDG_RUNTIME_DIR");
    Folder(alice + "/run", 0700);
    ASSERT_EQ(::chown((alice + "/run").c_str(), kOther, kOther), 0);
    ::setenv("XDG_RUNTIME_DIR", (alice + "/run").c_str(), 1);
    EXPECT_EQ(platform::detail::SessionDirectoryPath(), "/tmp/tervik-0");
    ::setenv("XDG_RUNTIME_DIR", runtime.saved.c_str(), 1);
    EXPECT_EQ(platform::detail::SessionDirectoryPath(), runtime.saved + "/tervik");
  }
  // A kept HOME of the other user: root's home from the password database instead.
  ::setenv("HOME", alice.c_str(), 1);
  EXPECT_NE(platform::HomeFolder(), alice);
  EXPECT_EQ(platform::HomeFolder().rfind(alice, 0), std::string::npos);
}

}  // namespace
