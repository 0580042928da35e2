// The install-folder rule on real paths: the sandboxed HOME, links made here that lead into the
// system's folders, the root and the home folder, and folders whose owner and permissions the
// test sets.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "install/installfolder.h"
#include "locale/lgtable.h"
#include "platform/folders.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace fs = std::filesystem;

namespace {

using R = TXFolderRefusal;

const char* Name(R Refusal) {
  switch (Refusal) {
    case R::None:
      return "None";
    case R::Empty:
      return "Empty";
    case R::Relative:
      return "Relative";
    case R::Root:
      return "Root";
    case R::Home:
      return "Home";
    case R::System:
      return "System";
    case R::NotAFolder:
      return "NotAFolder";
    case R::OtherOwner:
      return "OtherOwner";
    case R::OthersWrite:
      return "OthersWrite";
    case R::UntrustedAbove:
      return "UntrustedAbove";
  }
  return "?";
}

class InstallFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { FreeLanguageTable(); }
  void TearDown() override { FreeLanguageTable(); }

  const std::string home_ = platform::HomeFolder();
  testsupport::TempDir dir_;
};

TEST_F(InstallFolderTest, TheRuleRefusesWhatNoProductMayBeInstalledInto) {
  const std::string tmp = dir_.Path().string();
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string Folder;
    R Refusal;
    std::string SystemFolder = "";  // for UntrustedAbove: the folder or link to blame
    // Prepares the file system for the case; answers false when it cannot be arranged here.
    std::function<bool()> Arrange = [] { return true; };
  };
  auto mode = [](const std::string& path, fs::perms perms) {
    return [=] {
      fs::create_directories(path);
      fs::permissions(path, perms);
      return true;
    };
  };
  auto link = [](const std::string& at, const std::string& to) {
    return [=] {
      fs::create_symlink(to, at);
      return true;
    };
  };
  const Case cases[] = {
      {"", R::Empty},
      {"  \t", R::Empty},
      {"Programs/Tervik", R::Relative},
      {"~/Tervik", R::Relative},
      {" /opt/Tervik", R::Relative},
      {"/", R::Root},
      {"//", R::Root},
      {"/usr/..", R::Root},
      {home_, R::Home},
      {home_ + "/", R::Home},
      {home_ + "/Programs/..", R::Home},
      {"/usr", R::System, "/usr"},
      {"/usr/local/Tervik", R::System, "/usr"},
      {"//usr//lib/", R::System, "/usr"},
      {"/etc/tervik", R::System, "/etc"},
      {"/bin", R::System, "/bin"},
      {"/sbin/tervik", R::System, "/sbin"},
      {"/lib", R::System, "/lib"},
      {"/lib64/tervik", R::System, "/lib64"},
      {"/boot/tervik", R::System, "/boot"},
      {"/dev/shm/tervik", R::System, "/dev"},
      {"/proc/self", R::System, "/proc"},
      {"/sys/tervik", R::System, "/sys"},
      {"/run/tervik", R::System, "/run"},
      {"/var", R::System, "/var"},
      {"/var/lib/tervik", R::System, "/var"},
      {"/opt", R::System, "/opt"},
      {"/opt/", R::System, "/opt"},
      {"/opt/Tervik", R::None},
      {"/srv/Tervik Calendar", R::None},
      {home_ + "/Programs/Tervik Calendar", R::None},
      // Links are judged by where they lead.
      {home_ + "/system/Tervik", R::System, "/usr", link(home_ + "/system", "/usr")},
      {home_ + "/top", R::Root, "", link(home_ + "/top", "/")},
      {tmp + "/home", R::Home, "", link(tmp + "/home", home_)},
      {tmp + "/mine-link", R::None, "", link(tmp + "/mine-link", tmp)},
      // What exists: a file, folders by their permissions and owner.
      {tmp + "/file.txt", R::NotAFolder, "",
       [=] {
         testsupport::WriteFileBytes(tmp + "/file.txt", "x");
         return true;
       }},
      {tmp + "/mine", R::None, "", mode(tmp + "/mine", fs::perms(0755))},
      {tmp + "/group", R::OthersWrite, "", mode(tmp + "/group", fs::perms(0775))},
      {tmp + "/shared", R::OthersWrite, "", mode(tmp + "/shared", fs::perms(0777))},
      {tmp + "/sticky", R::OthersWrite, "", mode(tmp + "/sticky", fs::perms(01777))},
      // Below a folder others can change, nothing is safe: not what is there yet, not what is
      // ours (sticky or not), not what a link of ours leads to through it.
      {tmp + "/shared/new", R::UntrustedAbove, tmp + "/shared"},
      {tmp + "/shared/mine", R::UntrustedAbove, tmp + "/shared",
       mode(tmp + "/shared/mine", fs::perms(0755))},
      {tmp + "/sticky/mine", R::UntrustedAbove, tmp + "/sticky",
       mode(tmp + "/sticky/mine", fs::perms(0700))},
      {tmp + "/group/new/deeper", R::UntrustedAbove, tmp + "/group"},
      {tmp + "/via-shared", R::UntrustedAbove, tmp + "/shared",
       link(tmp + "/via-shared", tmp + "/shared/mine")},
      {tmp + "/theirs", R::OtherOwner, "",
       [=] {
         fs::create_directories(tmp + "/theirs");
         return root && ::chown((tmp + "/theirs").c_str(), 65534, 65534) == 0;
       }},
      {tmp + "/link-to-theirs", R::OtherOwner, "",
       [=] { return root && link(tmp + "/link-to-theirs", tmp + "/theirs")(); }},
      // A folder of another user above: ours below it is theirs to swap.
      {tmp + "/theirs/ours", R::UntrustedAbove, tmp + "/theirs",
       [=] {
         fs::create_directories(tmp + "/theirs/ours");
         return root;
       }},
      {tmp + "/theirs/not-yet", R::UntrustedAbove, tmp + "/theirs", [=] { return root; }},
      // A link owned by another user, even to a folder of ours: they may point it elsewhere.
      {tmp + "/their-link", R::UntrustedAbove, tmp + "/their-link",
       [=] {
         fs::create_symlink(tmp + "/mine", tmp + "/their-link");
         return root && ::lchown((tmp + "/their-link").c_str(), 65534, 65534) == 0;
       }},
      {tmp + "/their-link/sub", R::UntrustedAbove, tmp + "/their-link", [=] { return root; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.Folder + "\"");
    if (!c.Arrange()) {
      std::printf("[ SKIPPED  ] \"%s\": another user's folder needs root\n", c.Folder.c_str());
      continue;
    }
    const TXFolderVerdict verdict = JudgeInstallFolder(c.Folder);
    EXPECT_STREQ(Name(verdict.Refusal), Name(c.Refusal));
    EXPECT_EQ(c.Refusal == R::UntrustedAbove ? verdict.Culprit : verdict.SystemFolder,
              c.SystemFolder);
    EXPECT_EQ(InstallFolderRefusal(c.Folder).has_value(), c.Refusal != R::None);
  }
  for (const char* made : {"/system", "/top"}) fs::remove(home_ + made);
}

// A home folder that lies in a system folder (/var/home/NAME, reached through a link /home ->
// /var/home on some systems): folders inside it are the user's, the home itself and the system
// folder beside it are not.
TEST_F(InstallFolderTest, FoldersInsideAHomeBelowASystemFolderAreTheUsers) {
  const std::string link = dir_.Path().string() + "/home";
  fs::create_symlink("/var", link);
  struct THomeFor {
    std::string saved;
    explicit THomeFor(const std::string& home) : saved(platform::HomeFolder()) {
      ::setenv("HOME", home.c_str(), 1);
    }
    ~THomeFor() { ::setenv("HOME", saved.c_str(), 1); }
  } homeForTheTest(link);
  struct Case {
    std::string Folder;
    R Refusal;
  } cases[] = {
      {link + "/Programs/Tervik", R::None},
      {"/var/Programs/Tervik", R::None},  // the same folder, by the path the link leads to
      {link, R::Home},
      {"/var", R::Home},
      {"/usr/Tervik", R::System},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Folder);
    EXPECT_STREQ(Name(JudgeInstallFolder(c.Folder).Refusal), Name(c.Refusal));
  }
}

// The message names the folder as written (and the system folder); the current language's word
// is used, the English text when the table has none.
TEST_F(InstallFolderTest, TheMessageIsTheLanguagesWordWithTheFolder) {
  EXPECT_EQ(InstallFolderRefusal("/usr/local/Tervik/").value_or("<accepted>"),
            "The folder /usr/local/Tervik is part of the operating system (/usr). Please choose "
            "another folder.");
  EXPECT_EQ(InstallFolderRefusal("").value_or("<accepted>"),
            "Please enter the folder to install into.");
  const std::string open = (dir_.Path() / "open").string();
  fs::create_directories(open);
  fs::permissions(open, fs::perms(0777));
  EXPECT_EQ(InstallFolderRefusal(open + "/Tervik/").value_or("<accepted>"),
            "The folder " + open + "/Tervik lies below " + open +
                ", which another user can change. Please choose a folder that only you (or the "
                "administrator) can change.");
  Lg()->AddWord(folderword::System, "[%s] liegt in [%s]");
  Lg()->AddWord(folderword::Root, "Wurzel [%s]");
  EXPECT_EQ(InstallFolderRefusal("/var/x").value_or("<accepted>"), "[/var/x] liegt in [/var]");
  EXPECT_EQ(InstallFolderRefusal("/").value_or("<accepted>"), "Wurzel [/]");
  EXPECT_EQ(FolderRefusalText(JudgeInstallFolder(home_ + "/Tervik")), "");
}

}  // namespace
