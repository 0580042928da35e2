//===- support/child.h - Helper processes started by tests -*- C++ -*-===//
//
// A test executable can run itself as a helper process: `SELF --child NAME args...` calls the
// entry registered under NAME (TERVIK_CHILD_ENTRY) instead of the tests.
//===----------------------------------------------------------------------===//
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using ChildEntry = int (*)(const std::vector<std::string>& args);

struct ChildEntryRegistrar {
  ChildEntryRegistrar(const char* name, ChildEntry entry);
};

#define TERVIK_CHILD_ENTRY(name, fn) \
  static ::testsupport::ChildEntryRegistrar childEntry_##fn(name, fn)

// Starts this executable as `--child name args...`; answers the pid (or -1).
pid_t SpawnChild(const std::string& name, const std::vector<std::string>& args);
// Waits for the child; answers its exit status, or -1 when it did not end within timeoutMs
// (it is then killed).
int WaitChild(pid_t pid, int timeoutMs);

}  // namespace testsupport
