// The main of every test executable: a sandboxed HOME for the whole process, then gtest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "framework/mainthread.h"
#include "support/sandbox.h"

namespace testsupport {
// Tests that start this executable again as a helper process register the helper's entry here.
int RunChildEntry(int argc, char** argv);
}  // namespace testsupport

int main(int argc, char** argv) {
  // A child started by a test keeps the parent's sandbox (inherited through the environment).
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
    return testsupport::RunChildEntry(argc, argv);
  }
  testsupport::InstallSandbox();
  InitMainThreadDispatch();  // as the application core does at start-up
  ::testing::InitGoogleMock(&argc, argv);
  int rc = RUN_ALL_TESTS();
  testsupport::RemoveSandbox();
  return rc;
}
