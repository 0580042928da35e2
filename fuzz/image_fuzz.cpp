// libFuzzer target: pictures from hostile bytes (see image_entry.h).
#include <cstdio>
#include <cstdlib>

#include "image_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = FuzzImageInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "image fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
