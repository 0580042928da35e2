#include "support/sandbox.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "platform/trustedpath.h"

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

// The folder the sandbox is made in. The program keeps its files only below folders that no
// other user can change, from "/" down (platform/trustedpath.h), and the system's temporary
// folder is open to everyone: the sandbox goes to TERVIK_TEST_TMPDIR when that is set, else to
// the temporary folder when it passes that check (TMPDIR of the user's own), else beside the
// test executable, in the build tree, when that passes it; else, for root (a build tree in a
// shared folder), a folder of root's in /var/cache.
fs::path SandboxBase() {
  if (const char* v = std::getenv("TERVIK_TEST_TMPDIR"); v && *v == '/') return v;
  const fs::path tmp = fs::temp_directory_path();
  if (platform::CheckTrustedPath(tmp.string()).Trusted) return tmp;
  const auto ready = [](const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0755);
    return platform::CheckTrustedPath(folder.string()).Trusted;
  };
  const fs::path beside = fs::path(SelfExecutable()).parent_path() / "sandboxes";
  if (ready(beside)) return beside;
  const fs::path system = "/var/cache/tervik-tests";
  if (::geteuid() == 0 && ready(system)) return system;
  return beside;  // every check of a trusted path fails then, and says why
}

fs::path gRuntime;  // XDG_RUNTIME_DIR: short (its sockets' names have a limit), in /tmp

std::string MakeTemp(const fs::path& base) {
  std::string tmpl = (base / "tervik-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
  return tmpl;
}

}  // namespace

fs::path InstallSandbox() {
  if (!gRoot.empty()) return gRoot;
  gRoot = MakeTemp(SandboxBase());
  gRuntime = MakeTemp(fs::temp_directory_path());
  SetDir("HOME", gRoot / "home", 0700);
  SetDir("XDG_CONFIG_HOME", gRoot / "home/.config", 0700);
  SetDir("XDG_DATA_HOME", gRoot / "home/.local/share", 0700);
  SetDir("XDG_CACHE_HOME", gRoot / "home/.cache", 0700);
  SetDir("XDG_STATE_HOME", gRoot / "home/.local/state", 0700);
  SetDir("XDG_RUNTIME_DIR", gRuntime / "run", 0700);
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
  fs::remove_all(gRuntime, ec);
  gRuntime.clear();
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
