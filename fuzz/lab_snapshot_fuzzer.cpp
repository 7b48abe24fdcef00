// libFuzzer target: see fuzz_entries.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_entries.h"

// Passes each input on unchanged; a failed check traps inside LabSnapshot.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarnell::fuzz::LabSnapshot(data, size);
  return 0;
}
