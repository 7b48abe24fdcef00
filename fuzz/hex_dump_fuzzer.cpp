// libFuzzer target: see fuzz_entries.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_entries.h"

// The dump goes to standard output; the fuzzer needs none of it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  return std::freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnell::fuzz::HexDumpBytes(data, size);
  return 0;
}
