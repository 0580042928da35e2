// libFuzzer target around one entry function: FUZZ_ENTRY (declared in FUZZ_HEADER) answers an
// empty text for a handled input, or what broke; a complaint aborts the run with the input kept.
#include <cstdio>
#include <cstdlib>

#include FUZZ_HEADER

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string broken = FUZZ_ENTRY(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, FUZZ_NAME " fuzz: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
