// The version searches of the install script over real files carrying version notes and real
// registry values in the sandboxed HOME.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/qvregistry.h"
#include "install/script.h"
#include "install/session.h"
#include "install/sysitems.h"
#include "platform/registry.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSearchKey[] = "Software\\TervikTest\\Search";

// A minimal little-endian ELF64 file whose one note section carries our version note.
std::string VersionedFile(const FileVersion& v) {
  std::string b(0x68 + 2 * 64, '\0');
  auto put = [&b](size_t at, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
  };
  b.replace(0, 7,
            "\x7f"
            "ELF\x02\x01\x01");
  put(0x10, 2, 2);     // executable
  put(0x12, 62, 2);    // machine
  put(0x14, 1, 4);     // version
  put(0x28, 0x68, 8);  // section table offset
  put(0x34, 64, 2);    // header size
  put(0x3A, 64, 2);    // section entry size
  put(0x3C, 2, 2);     // section count
  // The note at 0x40: name size, descriptor size, type, "Tervik\0" padded to 8, four numbers.
  put(0x40, 7, 4);
  put(0x44, 16, 4);
  put(0x48, 1, 4);
  b.replace(0x4C, 6, "Tervik");
  const uint32_t parts[] = {v.Major, v.Minor, v.Release, v.Build};
  for (int i = 0; i < 4; ++i) put(0x54 + 4 * i, parts[i], 4);
  // Section 1 (after the null section at 0x68): SHT_NOTE over the note.
  const size_t s = 0x68 + 64;
  put(s + 4, 7, 4);
  put(s + 0x18, 0x40, 8);
  put(s + 0x20, 0x24, 8);
  put(s + 0x30, 4, 8);
  return b;
}

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSession() = TXInstallSession{};
    script_ = New<TXInstall>();
    DeleteKeys();
  }
  void TearDown() override {
    InstallSession() = TXInstallSession{};
    DeleteKeys();
  }
  static void DeleteKeys() {
    TQvRegistry reg;
    reg.DeleteKey("Software\\TervikTest");
  }

  // A file with the given version (text) in a subfolder of the temporary folder; "" version
  // means a file without a version note. Answers the folder with its trailing "/".
  std::string Product(const std::string& sub, const std::string& name, const std::string& version) {
    const fs::path folder = dir_.Path() / sub;
    fs::create_directories(folder);
    testsupport::WriteFileBytes(folder / name, version.empty()
                                                   ? std::string("no version here")
                                                   : VersionedFile(FileVersion::FromText(version)));
    return folder.string() + "/";
  }

  template <class T>
  T* Add(const std::string& fileName, TXUISearchOptions find, const std::string& from,
         const std::string& to) {
    auto item = New<T>();
    item->FileName = fileName;
    item->Find = find;
    item->FromVersion = from;
    item->ToVersion = to;
    T* raw = item.get();
    script_->Items->Add(item.release());
    return raw;
  }

  static void WriteValue(uint32_t root, const std::string& key, const std::string& name,
                         const std::string& value) {
    TQvRegistry reg;
    reg.RootKey = root;
    ASSERT_TRUE(reg.OpenKey(key, true));
    ASSERT_TRUE(reg.WriteString(name, value));
  }

  testsupport::TempDir dir_;
  TXOwn<TXInstall> script_;
};

TEST_F(SearchTest, FolderSearchLooksForTheFileNameInTheFolderGiven) {
  const std::string folder = Product("app", "prog", "5.3.0.100");
  Add<TXUIFolderSearchVersionItem>("/somewhere/else/prog", optfOld, "5.0.0.0", "5.9.0.200");

  EXPECT_TRUE(script_->FindVersionIn(folder, optfOld));
  // Without the trailing delimiter too.
  EXPECT_TRUE(script_->FindVersionIn(folder.substr(0, folder.size() - 1), optfOld));
  // Another kind, another folder.
  EXPECT_FALSE(script_->FindVersionIn(folder, optfReinstall));
  EXPECT_FALSE(script_->IsReinstallIn(folder));
  EXPECT_FALSE(script_->FindVersionIn((dir_.Path() / "empty").string(), optfOld));
}

TEST_F(SearchTest, FindVersionInTestsTheRangeBuildFirst) {
  struct Case {
    const char *version, *from, *to;
    bool found;
  };
  const Case cases[] = {
      {"5.3.0.100", "5.0.0.0", "5.9.0.200", true},
      {"5.3.0.100", "5.3.0.100", "5.3.0.100", true},  // both ends belong to the range
      {"5.3.0.100", "5.0.0.0", "9.9.9.99", false},    // build compared first: above the range
      {"6.0.0.99", "5.3.0.100", "9.0.0.200", false},  // below: its build is lower
      {"4.0.0.150", "5.0.0.100", "5.0.0.200", true},  // a lower major inside the builds
      {"", "", "", true},                             // an empty range holds only 0.0.0.0
      {"1.0.0.0", "", "", false},
      {"0.0.0.1", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " in " + c.from + ".." + c.to);
    script_ = New<TXInstall>();
    const std::string folder = Product(std::string("v") + c.version, "prog", c.version);
    auto* item = Add<TXUIFolderSearchVersionItem>("prog", optfReinstall, c.from, c.to);
    item->Options = optcBuild;
    EXPECT_EQ(script_->IsReinstallIn(folder), c.found);
    item->Options = optcVersion;
    EXPECT_EQ(script_->IsReinstallIn(folder), c.found);
  }
}

TEST_F(SearchTest, RegistrySearchItemsInFindVersionInUseTheirWholeFileName) {
  const std::string folder = Product("reg/bin", "prog", "2.0.0.0");
  Add<TXUIRegSearchVersionItem>("bin/prog", optfReinstall, "1.0.0.0", "3.0.0.0");
  EXPECT_TRUE(script_->IsReinstallIn((dir_.Path() / "reg").string()));
  EXPECT_FALSE(script_->IsReinstallIn(folder));
}

TEST_F(SearchTest, RegistryValuesAreReducedToThePathTheyName) {
  const std::string d = Product("installed", "prog", "1.5.0.0");
  struct Case {
    const char* what;
    std::string value;
  };
  const Case cases[] = {
      {"-f\" marker", "\"/x/uninst\" -f\"" + d + "undo.log\" /q"},
      {"-f\" before /file:\"", "-f\"" + d + "a\" /file:\"/x/b\""},
      {"/file:\" marker", "\"/x/uninst\" /file:\"" + d + "undo.log\""},
      {"\"/UNINST= marker", "\"/x/uninst\" \"/UNINST=" + d + "undo.log\""},
      {"space and quote", "\"/x/a b\" \"" + d + "x\""},
      {"quoted path", "\"" + d + "prog\""},
      {"plain path", d + "prog"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.value);
    const std::string key = std::string(kSearchKey) + "\\" + std::to_string(n++);
    WriteValue(platform::HKEY_CURRENT_USER, key, "UninstallString", c.value);
    script_ = New<TXInstall>();
    auto* item = Add<TXUIRegSearchVersionItem>("prog", optfOld, "1.0.0.0", "2.0.0.0");
    item->KeyName = key;
    item->ValueName = "UninstallString";
    InstallSession().OldFolder = "stale";
    script_->SearchInstalledVersions();
    EXPECT_EQ(InstallSession().OldFolder, d);
    EXPECT_EQ(InstallSession().OldVersion, "1.5.0.0");
    EXPECT_EQ(InstallSession().ReinstallFolder, "");
  }
}

TEST_F(SearchTest, SearchInstalledVersionsTakesTheFirstMatchOfEachKind) {
  const std::string old1 = Product("old1", "prog", "1.0.0.10");
  const std::string old2 = Product("old2", "prog", "1.0.0.20");
  const std::string current = Product("current", "prog", "2.0.0.30");
  const std::string machine = Product("machine", "prog", "2.0.0.40");
  InstallSession().InstallFolder = current;

  // Registry items under HKEY_LOCAL_MACHINE read the user's values.
  WriteValue(platform::HKEY_CURRENT_USER, kSearchKey, "Path", "\"" + machine + "prog\"");

  Add<TXUIFolderSearchVersionItem>(old1 + "prog", optfOld, "1.0.0.15", "1.0.0.99");  // too old
  Add<TXUIFolderSearchVersionItem>(old2 + "prog", optfOld, "1.0.0.0", "1.0.0.99");
  Add<TXUIFolderSearchVersionItem>(old1 + "prog", optfOld, "1.0.0.0", "1.0.0.99");  // too late
  auto* fromRegistry = Add<TXUIRegSearchVersionItem>("prog", optfReinstall, "2.0.0.0", "2.0.0.99");
  fromRegistry->RootID = platform::HKEY_LOCAL_MACHINE;
  fromRegistry->KeyName = kSearchKey;
  fromRegistry->ValueName = "Path";
  auto* viaMacro =
      Add<TXUIFolderSearchVersionItem>("<install>prog", optfReinstall, "0", "9.9.9.99");

  script_->SearchInstalledVersions();
  EXPECT_EQ(InstallSession().OldFolder, old2);
  EXPECT_EQ(InstallSession().OldVersion, "1.0.0.20");
  EXPECT_EQ(InstallSession().ReinstallFolder, machine);
  // Items after the first match of their kind are not looked at (nor expanded).
  EXPECT_EQ(viaMacro->FileName, "<install>prog");
  EXPECT_EQ(fromRegistry->RootID, platform::HKEY_LOCAL_MACHINE);

  // Without the registry value, the next reinstall item finds the product through its macro.
  TQvRegistry reg;
  ASSERT_TRUE(reg.OpenKey(kSearchKey, false));
  ASSERT_TRUE(reg.DeleteValue("Path"));
  script_->SearchInstalledVersions();
  EXPECT_EQ(InstallSession().ReinstallFolder, current);
  EXPECT_EQ(viaMacro->FileName, current + "prog");
  EXPECT_EQ(InstallSession().OldFolder, old2);
}

TEST_F(SearchTest, NothingFoundLeavesTheSessionFoldersEmpty) {
  InstallSession().OldFolder = "/stale/";
  InstallSession().OldVersion = "1.2.3.4";
  InstallSession().ReinstallFolder = "/stale/";
  auto* reg = Add<TXUIRegSearchVersionItem>("prog", optfOld, "0", "9");
  reg->KeyName = std::string(kSearchKey) + "\\Missing";
  reg->ValueName = "UninstallString";
  Add<TXUIFolderSearchVersionItem>((dir_.Path() / "none" / "prog").string(), optfReinstall, "0",
                                   "9");
  script_->SearchInstalledVersions();
  EXPECT_EQ(InstallSession().OldFolder, "");
  EXPECT_EQ(InstallSession().OldVersion, "");
  EXPECT_EQ(InstallSession().ReinstallFolder, "");
}

}  // namespace
