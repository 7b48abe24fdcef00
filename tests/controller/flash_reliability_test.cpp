// The reliability matrix of a flash run: every step of the run against every
// fault the lab can inject, and every kind of bad image file. The invariant:
// the controller's pending image is either unchanged or exactly the image
// file, and the run reports success only when it is the image file. The test
// prints its cases as a report.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "controller/firmware_flash.h"
#include "discovery/adapter_table.h"
#include "platform/lab/lab_firmware.h"
#include "tests/controller/test_images.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

constexpr std::uint32_t kBlocks = 4;

std::string Temp(const std::string& name) { return testing::TempPath("matrix-" + name); }

std::string WriteImage(const std::string& path, std::size_t size) { return testing::WriteImage(path, size, "MATRIXFW"); }

std::string Sha(const std::string& path) { return testing::FileSha256(path); }

class ShrinkAt : public FlashObserver {
 public:
  ShrinkAt(std::string path, std::uint32_t block) : path_(std::move(path)), block_(block) {}
  void OnBlock(std::uint32_t k, std::uint32_t) override {
    if (k == block_ && truncate(path_.c_str(), static_cast<off_t>(k - 1) * kFirmwareBlockSize + 1) != 0) ADD_FAILURE();
  }
  void OnRestart() override {}

 private:
  std::string path_;
  std::uint32_t block_;
};

struct Outcome {
  int result = -1;
  std::string printed;
  bool commitSent = false;
  std::string pending;  // "none", "the image" or "something else"
};

class FlashReliabilityTest : public testing::LabTest {
 protected:
  // Runs one flash on a fresh controller; staleSession leaves an earlier
  // download open in it, as a run that died midway does.
  Outcome Run(const std::string& faults, const std::string& image, bool staleSession, FlashObserver* observer) {
    ResetAdapterTableForTests();
    UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {"firmware": "OLD"}, "faults": )" + faults +
           "}]}]}]}");
    if (staleSession) {
      std::string error;
      EXPECT_TRUE(Lab().ImportState(
          {{"controllers", {{{"port", 0}, {"path_id", 0}, {"target_id", 0}, {"lun", 0}, {"active", nullptr},
                             {"pending", nullptr}, {"download_open", true}, {"download_blocks", 9},
                             {"download_next", 3}, {"commits", 0}, {"resets", 0}}}}},
          error));
    }
    Outcome o;
    ::testing::internal::CaptureStdout();
    o.result = FlashFirmware(GetAdapter(0)->Devices[0], image.c_str(), observer);
    o.printed = ::testing::internal::GetCapturedStdout();
    for (const auto& r : Lab().Journal().Records())
      if (r.value("cdb", "").find("-F7-") != std::string::npos) o.commitSent = true;
    const auto pending = Lab().ExportState()["controllers"][0]["pending"];
    o.pending = pending.is_null() ? "none" : pending["sha256"] == imageSha_ ? "the image" : "something else";
    return o;
  }

  void Report(const std::string& step, const std::string& fault, const Outcome& o) {
    std::string texts = o.printed;
    for (auto& c : texts)
      if (c == '\n') c = '|';
    report_ << std::left << std::setw(14) << step << std::setw(24) << fault << std::setw(3) << o.result
            << std::setw(8) << (o.commitSent ? "commit" : "-") << std::setw(10) << o.pending << texts << "\n";
    // The invariant.
    EXPECT_NE(o.pending, "something else") << step << " x " << fault;
    EXPECT_EQ(o.result == FlashSucceeded, o.pending == "the image") << step << " x " << fault;
    if (o.result == FlashDownloadFailed) {
      EXPECT_FALSE(o.commitSent) << step << " x " << fault;
    }
  }

  std::string imageSha_;
  std::ostringstream report_;
};

TEST_F(FlashReliabilityTest, EveryStepAgainstEveryFaultKeepsTheInvariant) {
  const std::string image = WriteImage(Temp("image.bin"), kBlocks * kFirmwareBlockSize);
  imageSha_ = Sha(image);
  const struct {
    const char* name;
    const char* outcome;  // fault fields; null for a short read of the image
  } faults[] = {
      {"call refused", R"("call_error": "ERROR_IO_DEVICE")"},
      {"check condition", R"("sense_key": 4, "asc": "0x44")"},
      {"ASC 0x24 once", R"("sense_key": 5, "asc": "0x24", "times": 1)"},
      {"ASC 0x24 twice", R"("sense_key": 5, "asc": "0x24", "times": 2)"},
      {"busy", R"("status": 8)"},
      {"unit attention", R"("sense_key": 6, "asc": "0x29", "times": 1)"},
      {"answer delayed", R"("delay_ms": 20)"},
      {"short read", nullptr},
  };
  const struct {
    const char* name;
    const char* target;
    std::uint32_t block;  // where a short read happens; 0: none
    bool stale;           // a stale session makes the run send its cancel
  } steps[] = {
      {"block 1", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 1)", 1, false},
      {"middle block", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2)", 2, false},
      {"last block", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 4)", 4, false},
      {"cancel", R"("sub_operation": "VENDOR_CANCEL_DOWNLOAD")", 0, true},
      {"commit", R"("sub_operation": "VENDOR_COMMIT_FLASH")", 0, false},
  };
  report_ << "\nstep          fault                   rc commit  pending   printed\n";
  for (const auto& step : steps) {
    for (const auto& fault : faults) {
      if (fault.outcome == nullptr && step.block == 0) continue;  // no file is read at this step
      const std::string copy = WriteImage(Temp("case.bin"), kBlocks * kFirmwareBlockSize);
      ShrinkAt shrink(copy, step.block);
      const std::string faultList =
          fault.outcome == nullptr ? "[]"
                                   : std::string(R"([{"command": "VENDOR_COMMAND", )") + step.target + ", " +
                                         fault.outcome + "}]";
      Report(step.name, fault.name, Run(faultList, copy, step.stale, fault.outcome == nullptr ? &shrink : nullptr));
      std::remove(copy.c_str());
    }
  }

  // Image files that are no image: nothing is sent, the controller is untouched.
  const std::string dir = Temp("dir");
  mkdir(dir.c_str(), 0700);
  const std::string fifo = Temp("fifo");
  mkfifo(fifo.c_str(), 0600);
  const struct {
    const char* name;
    std::string path;
    int result;
  } files[] = {
      {"missing", Temp("missing.bin"), FlashOpenFailed},
      {"directory", dir, FlashInvalidFile},
      {"FIFO", fifo, FlashInvalidFile},
      {"empty", WriteImage(Temp("empty.bin"), 0), FlashDownloadFailed},
      {"odd size", WriteImage(Temp("odd.bin"), kImageSizeUnit + 512), FlashInvalidFile},
      {"256 blocks", WriteImage(Temp("huge.bin"), 256 * std::size_t{kFirmwareBlockSize}), FlashInvalidFile},
  };
  for (const auto& f : files) {
    const Outcome o = Run("[]", f.path, false, nullptr);
    Report("image file", f.name, o);
    EXPECT_EQ(o.result, f.result) << f.name;
    for (const auto& r : Lab().Journal().Records()) EXPECT_FALSE(r.contains("cdb")) << f.name << ": a command was sent";
    std::remove(f.path.c_str());
  }
  rmdir(dir.c_str());
  std::remove(image.c_str());
  std::cout << report_.str();
}

}  // namespace
}  // namespace quarnell
