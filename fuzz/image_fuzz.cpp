// libFuzzer target: pictures from hostile bytes (see image_entry.h).
#include <cstdio>
#include <cstdlib>

#include "image_entry.h"

// The platform readers' warnings about broken pictures are expected here by the thousand.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_LOGGING_RULES", "qt.gui.imageio*=false", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = FuzzImageInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "image fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
