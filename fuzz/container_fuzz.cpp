// libFuzzer target: containers from hostile bytes (see container_entry.h).
#include <cstdio>
#include <cstdlib>

#include "container_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = FuzzContainerInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "container fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
