#include "support/sandbox.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {
namespace {
fs::path gRoot;
std::atomic<int> gCounter{0};

void SetDir(const char* var, const fs::path& p, mode_t mode) {
  fs::create_directories(p);
  ::chmod(p.c_str(), mode);
  ::setenv(var, p.c_str(), 1);
}
}  // namespace

fs::path InstallSandbox() {
  if (!gRoot.empty()) return gRoot;
  std::string tmpl = (fs::temp_directory_path() / "tervik-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  gRoot = tmpl;
  SetDir("HOME", gRoot / "home", 0700);
  SetDir("XDG_CONFIG_HOME", gRoot / "home/.config", 0700);
  SetDir("XDG_DATA_HOME", gRoot / "home/.local/share", 0700);
  SetDir("XDG_CACHE_HOME", gRoot / "home/.cache", 0700);
  SetDir("XDG_STATE_HOME", gRoot / "home/.local/state", 0700);
  SetDir("XDG_RUNTIME_DIR", gRoot / "run", 0700);
  SetDir("XDG_DATA_DIRS", gRoot / "usr/share", 0755);
  SetDir("XDG_CONFIG_DIRS", gRoot / "etc/xdg", 0755);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return gRoot;
}

fs::path SandboxRoot() {
  return gRoot;
}

void RemoveSandbox() {
  if (gRoot.empty()) return;
  std::error_code ec;
  fs::remove_all(gRoot, ec);
  gRoot.clear();
}

TempDir::TempDir() {
  fs::path base = gRoot.empty() ? fs::temp_directory_path() : gRoot / "tmp";
  fs::create_directories(base);
  for (;;) {
    path_ = base / ("d" + std::to_string(::getpid()) + "-" + std::to_string(gCounter++));
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string SelfExecutable() {
  return fs::read_symlink("/proc/self/exe").string();
}

}  // namespace testsupport
