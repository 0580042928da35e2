// Install --silent --all-users as root, in a private mount namespace (unshare -m) where /opt,
// /usr/local/share, /var/lib and /root are empty temporary file systems: never the machine's
// own. The sandboxed HOME is another user's while root installs, as sudo -E would keep it. The
// system installation and its removal by tervik-uninstall run inside it; a per-user
// installation of the same product in the sandboxed HOME lives beside it, and neither touches
// the other. Skipped when not root (CI runs the tests as root).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "setup/silent_fixture.h"

namespace {

using namespace silenttest;

// The script that runs in the namespace: three temporary file systems over the system's
// folders, then the steps, each leaving its exit status and a listing in $OUT.
constexpr char kNamespaceScript[] = R"(set -u
for d in /opt /usr/local/share /var/lib /root; do
  mount -t tmpfs -o mode=0755 tmpfs "$d" || exit 90
done
list() {
  find /opt /usr/local/share /var/lib -mindepth 1 -not -name mimeinfo.cache \
    -printf '%M %u %p\n' | sort > "$OUT/$1"
}
listhome() {
  find "$HOME" -printf '%M %u %s %T@ %p\n' | sort > "$OUT/$1"
}
listhome home-before
# As under sudo -E: HOME and the XDG folders in it are another user's while root installs.
chown 65534 "$HOME"
"$INSTALL" --silent --all-users --server "$SERVER" --trust-key "$KEY" --lang 9 \
  > "$OUT/install.err" 2>&1
echo $? > "$OUT/install.rc"
chown 0 "$HOME"
listhome home-after
list installed
desktop-file-validate "/usr/local/share/applications/$GROUP/Tervik Calendar.desktop" \
  > "$OUT/validate.err" 2>&1
echo $? > "$OUT/validate.rc"
"$UNINSTALL" --file "$USERLOG" --yes --no-window > "$OUT/user-uninstall.err" 2>&1
echo $? > "$OUT/user-uninstall.rc"
list after-user-uninstall
"$UNINSTALL" --file "/opt/tervik/$FOLDER/uninstall.log" --yes --no-window \
  > "$OUT/uninstall.err" 2>&1
echo $? > "$OUT/uninstall.rc"
list uninstalled
)";

// The full path of a program on PATH ("" when there is none).
std::string Which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && dir.front() == '/' && ::access((dir + "/" + name).c_str(), X_OK) == 0)
      return dir + "/" + name;
  return {};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class AllUsersTest : public TSilentFixture {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing for all users needs root";
    TSilentFixture::SetUp();
  }
  // "RC" file of the namespace's step.
  int Status(const std::string& step) {
    return std::stoi(testsupport::ReadFileBytes(out_.Path() / (step + ".rc")));
  }
  std::string Read(const std::string& name) {
    return testsupport::ReadFileBytes(out_.Path() / name);
  }
  testsupport::TempDir out_;
};

TEST_F(AllUsersTest, InstallsForEveryoneBesideTheUsersOwnAndRemovesOnlyItself) {
  // The system installation proposes the programs folder of the scope: <wpf>.
  std::string script = CalendarScript();
  const std::string home = "&lt;home&gt;" + std::string(kDefaultFolder);
  script.replace(script.find(home), home.size(), "&lt;wpf&gt;" + std::string(kDefaultFolder));
  Publish("calendar.pkg", BuildPackage("system", script));
  Describe("<title>Tervik Calendar</title><files>%/calendar.pkg</files>");

  // First the user's own installation, in the sandboxed HOME.
  RemoveInstalled();
  auto r = testsupport::RunProgram(
      [&] {
        std::vector<std::string> argv{INSTALL_PATH};
        for (const std::string& a : Args()) argv.push_back(a);
        return argv;
      }(),
      {"TERVIK_CA_FILE=" + server_.CAFile().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string userFolder = platform::HomeFolder() + "/Programs/" + kDefaultFolder;
  ASSERT_TRUE(fs::exists(userFolder + "/calendar.txt")) << r.err;
  const std::string userEntry = UninstallValue("UninstallString");
  ASSERT_NE(userEntry.find(userFolder + "/uninstall.log"), std::string::npos) << userEntry;

  // Then the system's, its checks and the two removals, in the namespace.
  const fs::path scriptFile = out_.Path() / "steps.sh";
  testsupport::WriteFileBytes(scriptFile, kNamespaceScript);
  r = testsupport::RunProgram(
      {Which("unshare"), "-m", "--propagation", "private", "sh", scriptFile.string()},
      {"OUT=" + out_.Path().string(), "INSTALL=" INSTALL_PATH, "UNINSTALL=" UNINSTALL_PATH,
       "SERVER=" + ServerBase(), "KEY=" + keyFile_, "GROUP=" + std::string(kDefaultGroup),
       "FOLDER=" + std::string(kDefaultFolder), "USERLOG=" + userFolder + "/uninstall.log",
       "TERVIK_CA_FILE=" + server_.CAFile().string()},
      120000);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // Installed into /opt, its menu entry and icons' place under /usr/local/share, its state in
  // /var/lib/tervik (root's alone), registered there.
  ASSERT_EQ(Status("install"), 0) << Read("install.err");
  const std::vector<std::string> installed = Lines(Read("installed"));
  const std::string program = "/opt/tervik/" + std::string(kDefaultFolder);
  const std::string entry =
      "/usr/local/share/applications/" + std::string(kDefaultGroup) + "/Tervik Calendar.desktop";
  for (const std::string& line :
       {"drwxr-xr-x root " + program, "-rw-r--r-- root " + program + "/calendar.txt",
        "-rwxr-xr-x root " + entry, std::string("drwx------ root /var/lib/tervik"),
        std::string("drwx------ root /var/lib/tervik/registry"),
        std::string("-rw------- root /var/lib/tervik/install.log")}) {
    EXPECT_NE(std::find(installed.begin(), installed.end(), line), installed.end())
        << line << "\n" << Read("installed");
  }
  EXPECT_EQ(Status("validate"), 0) << Read("validate.err");

  EXPECT_EQ(std::count_if(installed.begin(), installed.end(),
                          [](const std::string& l) {
                            return l.find(" /var/lib/tervik/registry/user.db") != std::string::npos;
                          }),
            1)
      << "registered in the system's registry";

  // Nothing in the kept HOME was read or changed: every file as it was (sizes, times), so the
  // user's installation and its registry entry too.
  EXPECT_EQ(Read("home-after"), Read("home-before"));

  // The user's removal took the user's installation only; the system's stayed as it was.
  EXPECT_EQ(Status("user-uninstall"), 0) << Read("user-uninstall.err");
  EXPECT_FALSE(fs::exists(userFolder));
  EXPECT_EQ(UninstallValue("UninstallString"), "");
  EXPECT_EQ(Read("after-user-uninstall"), Read("installed"));

  // Root's removal of the system installation leaves nothing of the product: /opt and
  // /usr/local/share as empty as before, and only the program's own registry and journal
  // folders in /var/lib/tervik.
  EXPECT_EQ(Status("uninstall"), 0) << Read("uninstall.err");
  for (const std::string& line : Lines(Read("uninstalled"))) {
    const std::string path = line.substr(line.find('/'));
    // The menu folder stays only for the desktop's mimeinfo.cache, which the listing leaves out.
    const bool state = path == "/var/lib/tervik" || path.rfind("/var/lib/tervik/registry", 0) == 0 ||
                       path.rfind("/var/lib/tervik/journal", 0) == 0 ||
                       path == "/var/lib/tervik/install.log" ||
                       path == "/usr/local/share/applications";
    EXPECT_TRUE(state) << "left behind: " << line;
  }
}

// Without the administrator, --all-users installs nothing and says how to start it.
TEST_F(AllUsersTest, AnotherUserIsToldToAskTheAdministrator) {
  const auto r = testsupport::RunProgram({Which("setpriv"), "--reuid=65534", "--regid=65534",
                                          "--clear-groups", INSTALL_PATH, "--silent",
                                          "--all-users", "--server", ServerBase()});
  EXPECT_EQ(r.exitCode, setupexit::NeedsAdministrator) << r.err;
  EXPECT_NE(r.err.find("needs the administrator"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sudo Install --all-users"), std::string::npos) << r.err;
  EXPECT_TRUE(RequestsSeen().empty());
}

}  // namespace
