// Replays the fuzzers' seeds (fuzz/seeds/TARGET/ and those the build copies
// from the project's own files) and every input that once failed a fuzzer
// (fuzz/regressions/TARGET/) through the same entry points.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/fuzz_entries.h"

namespace {

namespace fs = std::filesystem;

// Runs one fuzz entry point over each stored input of a target. The entries return nothing, so
// apart from the count at the end an input passes by coming back without a crash or a reported
// failure.
void Replay(const std::string& target, void (*entry)(const std::uint8_t*, std::size_t)) {
  int replayed = 0;
  const fs::path dirs[] = {fs::path(QUARNELL_FUZZ_DIR) / "seeds" / target,
                           fs::path(QUARNELL_FUZZ_DIR) / "regressions" / target,
                           fs::path(QUARNELL_BUILT_SEEDS_DIR) / target};
  for (const fs::path& dir : dirs) {
    // A target need not have all three folders, for instance when it has no regressions.
    if (!fs::exists(dir)) continue;
    for (const auto& file : fs::directory_iterator(dir)) {
      std::ifstream in(file.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Names the input file in any failure reported while it is replayed.
      SCOPED_TRACE(file.path().string());
      // An empty file is passed too, with size 0 and a data pointer that may be null, so entries
      // must not read before checking the size.
      entry(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  // Without this, a misspelled target or a wrong folder would pass with nothing replayed.
  EXPECT_GT(replayed, 0) << target;
}

TEST(FuzzInputs, InquiryBlock) { Replay("inquiry_block", quarnell::fuzz::InquiryBlock); }
TEST(FuzzInputs, LabFile) { Replay("lab_file", quarnell::fuzz::LabFile); }
TEST(FuzzInputs, FcAddress) { Replay("fc_address", quarnell::fuzz::FcAddress); }
TEST(FuzzInputs, StateFile) { Replay("state_file", quarnell::fuzz::StateFile); }
TEST(FuzzInputs, CliArguments) { Replay("cli_args", quarnell::fuzz::CliArguments); }
TEST(FuzzInputs, LabDiscovery) {
  ::testing::internal::CaptureStdout();  // the identity queries' console lines
  Replay("lab_discovery", quarnell::fuzz::LabDiscovery);
  ::testing::internal::GetCapturedStdout();
}
TEST(FuzzInputs, LabSnapshot) {
  ::testing::internal::CaptureStdout();
  Replay("lab_snapshot", quarnell::fuzz::LabSnapshot);
  ::testing::internal::GetCapturedStdout();
}
TEST(FuzzInputs, HexDump) {
  ::testing::internal::CaptureStdout();
  // The dump goes to standard output, so it is captured to keep the test log readable.
  Replay("hex_dump", quarnell::fuzz::HexDumpBytes);
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
