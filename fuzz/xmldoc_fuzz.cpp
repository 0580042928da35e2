// libFuzzer target: XML object documents from hostile bytes (see xmldoc_entry.h).
#include <cstdio>
#include <cstdlib>

#include "xmldoc_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = FuzzXmlDocInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "xmldoc fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
