//===- support/sandbox.h - A private HOME for the test process -*- C++ -*-===//
//
// The test main points HOME and every XDG folder into a fresh temporary folder before any test
// runs (one that no other user can change from "/" down, as the program requires of the folders
// it keeps files in: see SandboxBase in sandbox.cpp; XDG_RUNTIME_DIR stays in /tmp, short), so nothing a test writes reaches the real user's files, registry or menus. Child
// processes started by a test inherit the sandbox through the environment.
//===----------------------------------------------------------------------===//
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Sets HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR
// (mode 0700) to folders below a new temporary root; answers that root.
std::filesystem::path InstallSandbox();
std::filesystem::path SandboxRoot();
void RemoveSandbox();

// A fresh empty folder below the sandbox, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The path of the running test executable (for tests that start themselves as a child).
std::string SelfExecutable();

}  // namespace testsupport
