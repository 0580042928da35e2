// The authoring guide's complete example, taken from the document itself (docs/
// package-authoring.md): built with xpack (strict: no warnings), installed with its component
// by `xinstall run`, and removed by the command its uninstall entry names, which must leave
// nothing of it behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "framework/qvregistry.h"
#include "install/fileitems.h"
#include "install/uninstall.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "support/run.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::RunProgram;
using testsupport::TProgramResult;
using testsupport::WriteFileBytes;

// The first ```xml block after the heading, without its fences.
std::string ExampleOf(const std::string& Document, const std::string& Heading) {
  // The heading must stand on a line of its own.
  size_t at = Document.find("\n" + Heading + "\n");
  if (at == std::string::npos) return {};
  size_t begin = Document.find("```xml\n", at);
  if (begin == std::string::npos) return {};
  // Skips the 7 characters of the opening fence and its newline.
  begin += 7;
  size_t end = Document.find("\n```", begin);
  if (end == std::string::npos) return {};
  // The +1 keeps the newline before the closing fence, so the script ends with one. Any miss
  // returns an empty string, and the test then fails at the "<objects>" check.
  return Document.substr(begin, end - begin + 1);
}

std::string ReadValue(const std::string& Key, const std::string& Name) {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  // Distinct markers for a missing key and a missing value make a failed comparison show which one
  // is absent.
  if (!registry.OpenKeyReadOnly(Key)) return "<no key>";
  return registry.ReadStringDef(Name, "<no value>");
}

bool KeyExists(const std::string& Key) {
  TQvRegistry registry(platform::RegAccess::Read);
  registry.RootKey = platform::HKEY_CURRENT_USER;
  return registry.OpenKeyReadOnly(Key);
}

TEST(AuthoringGuideTest, TheCompleteExampleInstallsAndUninstalls) {
  const std::string script =
      ExampleOf(ReadFileBytes(PACKAGE_AUTHORING_DOC), "## A complete example");
  ASSERT_NE(script.find("<objects>"), std::string::npos) << "no example in the guide";

  // The payload folder the guide lists; the uninstaller is the build's own.
  testsupport::TempDir work;
  const fs::path payload = work.Path() / "payload";
  // Builds the payload layout the example expects: bin, data and art folders.
  fs::create_directories(payload / "bin");
  fs::create_directories(payload / "data");
  fs::create_directories(payload / "art");
  WriteFileBytes(payload / "bin" / "tervik", "#!/bin/sh\necho tervik\n");
  // Adds owner read, write and execute so the installed script can run.
  fs::permissions(payload / "bin" / "tervik", fs::perms::owner_all, fs::perm_options::add);
  fs::copy_file(UNINSTALL_PATH, payload / "bin" / "tervik-uninstall");
  WriteFileBytes(payload / "data" / "holidays.txt", "2026-12-25 Christmas Day\n");
  WriteFileBytes(payload / "art" / "top.png", "\x89PNG\r\n\x1A\n the top image");
  WriteFileBytes(work.Path() / "tervik.xml", script);
  const fs::path package = work.Path() / "tervik.pkg";

  TProgramResult built =
      RunProgram({XPACK_PATH, "build", (work.Path() / "tervik.xml").string(), "-o",
                  package.string(), "--payload", payload.string(), "--strict"});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  // With --strict, any warning would appear on standard error, so an empty stream shows the
  // example is warning-free.
  EXPECT_EQ(built.err, "") << "the example draws warnings";

  TProgramResult installed =
      RunProgram({XINSTALL_PATH, "run", package.string(), "--components", "1", "--yes"});
  ASSERT_EQ(installed.exitCode, 0) << installed.err;

  // The install folder is expected under HOME, with a trailing slash for joining names.
  const std::string folder = std::string(std::getenv("HOME")) + "/Programs/Tervik Calendar/";
  for (const char* name : {"tervik", "tervik-uninstall", "data/holidays.txt", "license.txt",
                           "uninstall.log"})
    EXPECT_TRUE(fs::is_regular_file(folder + name)) << name;
  EXPECT_EQ(ReadFileBytes(folder + "license.txt"), "Tervik Calendar is free for private use.");
  EXPECT_EQ(ReadValue("Software\\Tervik\\Calendar", "InstallFolder"), folder);
  EXPECT_TRUE(fs::is_directory(SpecialFolderPath(platform::CSIDL_PROGRAMS) + "Tervik Calendar"));

  const std::string entry = std::string(kUninstallKey) + "\\TervikCalendar";
  const std::string command = ReadValue(entry, "UninstallString");
  // The uninstall command quotes both the program path and the log path passed as /file:.
  EXPECT_EQ(command, "\"" + folder + "tervik-uninstall\" /file:\"" + folder + "uninstall.log\"");
  std::vector<std::string> argv = platform::SplitCommandLine(command);
  ASSERT_EQ(argv.size(), 2u) << command;
  // The command line splits into the program and its /file: argument. --yes is appended so removal
  // runs without prompting.
  argv.push_back("--yes");
  TProgramResult removed = RunProgram(argv);
  ASSERT_EQ(removed.exitCode, 0) << removed.err;

  // After removal, the folder, the program group and both registry keys must all be gone.
  EXPECT_FALSE(fs::exists(folder)) << "the install folder is left";
  EXPECT_FALSE(fs::exists(SpecialFolderPath(platform::CSIDL_PROGRAMS) + "Tervik Calendar"))
      << "the Start-menu group is left";
  EXPECT_FALSE(KeyExists("Software\\Tervik\\Calendar"));
  EXPECT_FALSE(KeyExists(entry));
}

}  // namespace
