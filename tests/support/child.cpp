/*
 * Lets a test executable run itself as a helper process. Static registrars put named entries into
 * a map. SpawnChild starts this same executable as `SELF --child NAME args...`. In the child, main
 * hands argv to RunChildEntry, which looks the name up and calls the entry with the remaining
 * arguments. WaitChild polls the child until it ends or its time runs out.
 */
#include "support/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "support/sandbox.h"

extern char** environ;

namespace testsupport {
namespace {
// A function-local static, so the map exists before the first registrar runs during static
// initialization, whatever order the files are initialized in.
std::map<std::string, ChildEntry>& Entries() {
  static std::map<std::string, ChildEntry> entries;
  return entries;
}
}  // namespace

ChildEntryRegistrar::ChildEntryRegistrar(const char* name, ChildEntry entry) {
  // A second entry under the same name replaces the first.
  Entries()[name] = entry;
}

int RunChildEntry(int argc, char** argv) {
  // argv[0] is the executable, argv[1] "--child" and argv[2] the entry's name; fewer than three
  // answers 2.
  if (argc < 3) return 2;
  auto it = Entries().find(argv[2]);
  if (it == Entries().end()) {
    std::fprintf(stderr, "unknown child entry %s\n", argv[2]);
    return 2;
  }
  std::vector<std::string> args(argv + 3, argv + argc);
  return it->second(args);
}

pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args) {
  std::string self = SelfExecutable();
  std::vector<std::string> all = {self, "--child", name};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int WaitChild(pid_t pid, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal answers 128 plus its number, so SIGKILL (9) gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace testsupport
