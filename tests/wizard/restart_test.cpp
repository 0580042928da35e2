// Self-update: the new program takes the old one's place (or a private folder's), the old one
// is kept under a free backup name and comes back when the new one cannot start; only
// executables of this platform are taken, and a restarted setup does not update itself again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/params.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/run.h"
#include "support/sandbox.h"
#include "wizard/fakes.h"

namespace {

using namespace wizardtest;
namespace fs = std::filesystem;

// The head of this very test program: an executable of this platform.
const std::string& NativeProgram() {
  static const std::string bytes = [] {
    std::string head(4096, '\0');
    std::ifstream in(testsupport::SelfExecutable(), std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return head + "new version";
  }();
  return bytes;
}

TXOwn<TMemoryStream> StreamOf(const std::string& bytes) {
  TXOwn<TMemoryStream> m = New<TMemoryStream>();
  m->Assign(bytes.data(), static_cast<int64_t>(bytes.size()));
  m->Seek(0, TSeekOrigin::soEnd);  // as a download leaves it
  return m;
}

fs::perms Mode(const fs::path& p) {
  return fs::status(p).permissions() & fs::perms::mask;
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.Path() / "bin";
    fs::create_directories(bin_);
    exe_ = (bin_ / "setup").string();
    testsupport::WriteFileBytes(exe_, "old program");
    rig_.engine->System.ProgramPath = [this] { return exe_; };
  }
  testsupport::TempDir dir_;
  fs::path bin_;
  std::string exe_;
  TWizardRig rig_;
};

TEST_F(RestartTest, TheNewProgramTakesThePlaceAndTheOldOneTheNextFreeBackupName) {
  testsupport::WriteFileBytes(bin_ / "setup_bkp", "older");
  fs::create_directory(bin_ / "setup_bkp1");
  rig_.engine->Typical = false;
  rig_.engine->SetLgID(7);
  const std::string program = NativeProgram();

  ASSERT_TRUE(rig_.engine->Restart(StreamOf(program).get())) << rig_.engine->RestartFault;
  const std::string backup = (bin_ / "setup_bkp2").string();
  ASSERT_EQ(rig_.started.size(), 1u);
  EXPECT_EQ(rig_.started[0], (std::vector<std::string>{exe_, "-mode=a", "-lg=7", "-d=" + backup}));
  EXPECT_EQ(testsupport::ReadFileBytes(exe_), program);
  EXPECT_EQ(Mode(exe_), fs::perms(0755));
  EXPECT_EQ(testsupport::ReadFileBytes(backup), "old program");
  EXPECT_EQ(testsupport::ReadFileBytes(bin_ / "setup_bkp"), "older");
  EXPECT_EQ(rig_.window->TerminateRequests, 1);

  // The started program, told -d, removes that backup and takes over the choices.
  TWizardRig restarted(false);
  restarted.engine->System.ProgramPath = [this] { return exe_; };
  restarted.engine->Params->Parse(TQvParams::JoinTokens(rig_.started[0]));
  restarted.engine->ReadCommandLine();
  EXPECT_FALSE(restarted.engine->Typical);
  EXPECT_EQ(InstallSession().LanguageID, 7);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_TRUE(fs::exists(bin_ / "setup_bkp"));

  // And it does not update itself a second time.
  EXPECT_FALSE(restarted.engine->Restart(StreamOf(program).get()));
  EXPECT_NE(restarted.engine->RestartFault, "");
  EXPECT_TRUE(restarted.started.empty());
  EXPECT_EQ(testsupport::ReadFileBytes(exe_), program);
}

TEST_F(RestartTest, AFailedStartPutsTheOldProgramBack) {
  rig_.startResult = false;
  EXPECT_FALSE(rig_.engine->Restart(StreamOf(NativeProgram()).get()));
  EXPECT_NE(rig_.engine->RestartFault, "");
  ASSERT_EQ(rig_.started.size(), 1u);
  EXPECT_EQ(testsupport::ReadFileBytes(exe_), "old program");
  EXPECT_FALSE(fs::exists(bin_ / "setup_bkp"));
  EXPECT_EQ(rig_.window->TerminateRequests, 0);
}

TEST_F(RestartTest, AnUnwritableFolderFallsBackToAPrivateFolderWithoutBackup) {
  // A program path below a plain file: its "folder" cannot take a rename, not even for root.
  testsupport::WriteFileBytes(dir_.Path() / "file", "x");
  exe_ = (dir_.Path() / "file" / "setup").string();
  for (bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "started" : "start failed");
    rig_.started.clear();
    rig_.startResult = starts;
    EXPECT_EQ(rig_.engine->Restart(StreamOf(NativeProgram()).get()), starts);
    ASSERT_EQ(rig_.started.size(), 1u);
    const std::vector<std::string>& argv = rig_.started[0];
    ASSERT_EQ(argv.size(), 3u);  // no -d: nothing was moved aside
    const fs::path target = argv[0];
    EXPECT_EQ(target.filename(), "setup");
    EXPECT_EQ(target.parent_path().parent_path(), fs::path(platform::TempFolder()));
    EXPECT_EQ(target.parent_path().filename().string().rfind("tervik-setup-", 0), 0u);
    if (starts) {
      EXPECT_EQ(Mode(target.parent_path()), fs::perms(0700));
      EXPECT_EQ(Mode(target), fs::perms(0755));
      EXPECT_EQ(testsupport::ReadFileBytes(target), NativeProgram());
      fs::remove_all(target.parent_path());
    } else {
      EXPECT_FALSE(fs::exists(target.parent_path()));
    }
  }
}

TEST_F(RestartTest, OnlyExecutablesOfThisPlatformAreTaken) {
  const std::string native = NativeProgram();
  struct Case {
    const char* name;
    std::string bytes;
  };
  auto with = [&native](size_t at, char value) {
    std::string b = native;
    b[at] = value;
    return b;
  };
  const Case cases[] = {
      {"a script", "#!/bin/sh\necho hello\n"},
      {"nothing", ""},
      {"an ELF header cut short", native.substr(0, 40)},
      {"another word size", with(4, native[4] == 2 ? 1 : 2)},
      {"another byte order", with(5, native[5] == 1 ? 2 : 1)},
      {"another machine", with(18, static_cast<char>(native[18] + 1))},
      {"a relocatable object", with(16, 1)},
      {"a PE program", "MZ" + std::string(200, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(rig_.engine->Restart(StreamOf(c.bytes).get()));
    EXPECT_TRUE(rig_.started.empty());
    EXPECT_EQ(testsupport::ReadFileBytes(exe_), "old program");
    EXPECT_FALSE(fs::exists(bin_ / "setup_bkp"));
  }
}

// The restart switches reach the new program whatever its path holds: spaces, and double quotes
// that, read back carelessly, would close a quoted run and let a switch of the path through.
TEST_F(RestartTest, TheSwitchesSurviveAProgramPathWithSpacesAndQuotes) {
  const fs::path odd = dir_.Path() / "a \" -mode=t -d=/etc/passwd \"b";
  fs::create_directories(odd);
  exe_ = (odd / "set \"up\"").string();
  testsupport::WriteFileBytes(exe_, "old program");
  rig_.engine->Typical = false;
  rig_.engine->SetLgID(1050);
  ASSERT_TRUE(rig_.engine->Restart(StreamOf(NativeProgram()).get())) << rig_.engine->RestartFault;
  ASSERT_EQ(rig_.started.size(), 1u);
  const std::string backup = exe_ + "_bkp";
  EXPECT_EQ(rig_.started[0], (std::vector<std::string>{exe_, "-mode=a", "-lg=1050", "-d=" + backup}));
  EXPECT_EQ(testsupport::ReadFileBytes(backup), "old program");

  // The new program reads its own argument vector: Advanced, Croatian, and its own backup goes.
  TWizardRig restarted(false);
  restarted.engine->System.ProgramPath = [this] { return exe_; };
  restarted.engine->Params->Parse(TQvParams::JoinTokens(rig_.started[0]));
  EXPECT_EQ(restarted.engine->Params->Tokens().at(0), exe_);
  EXPECT_EQ(restarted.engine->Params->Value("d"), backup);
  restarted.engine->ReadCommandLine();
  EXPECT_FALSE(restarted.engine->Typical);
  EXPECT_EQ(InstallSession().LanguageID, 1050);
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(testsupport::ReadFileBytes(exe_), NativeProgram());

  // Started by the user from that folder, the program is not taken for a restarted one.
  TWizardRig plain(false);
  plain.engine->Params->Parse(TQvParams::JoinTokens({exe_}));
  EXPECT_FALSE(plain.engine->IsRestarted());
}

TEST(BackupName, TheLinkTakesTheFirstFreeNameAndNeverReplacesOne) {
  testsupport::TempDir dir;
  const std::string exe = (dir.Path() / "setup").string();
  testsupport::WriteFileBytes(exe, "program");
  testsupport::WriteFileBytes(exe + "_bkp", "an older backup");
  fs::create_symlink(dir.Path() / "nowhere", exe + "_bkp1");  // a dangling link is a name too
  std::string backup;
  ASSERT_TRUE(LinkToFreeBackupName(exe, &backup));
  EXPECT_EQ(backup, exe + "_bkp2");
  EXPECT_EQ(testsupport::ReadFileBytes(exe + "_bkp"), "an older backup");
  EXPECT_TRUE(fs::is_symlink(exe + "_bkp1"));
  EXPECT_TRUE(fs::equivalent(exe, backup)) << "the program has a second name, not a copy";
  EXPECT_FALSE(LinkToFreeBackupName((dir.Path() / "missing").string(), &backup));
}

TEST(BackupName, SkipsEveryNameThatIsTaken) {
  testsupport::TempDir dir;
  const std::string exe = (dir.Path() / "setup").string();
  EXPECT_EQ(BackupName(exe), exe + "_bkp");
  testsupport::WriteFileBytes(exe + "_bkp", "");
  fs::create_symlink(dir.Path() / "nowhere", exe + "_bkp1");  // a dangling link is a name too
  EXPECT_EQ(BackupName(exe), exe + "_bkp2");
}

}  // namespace
