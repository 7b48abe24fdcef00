// The reliability matrix of a flash run: every step of the run against every
// fault the lab can inject and every fault of the image file, and every kind
// of bad image file. The invariant: no incomplete or other image is ever
// committed (the controller's pending image is either what it was before the
// run or exactly the image file), no failure reads as success (success means
// the image file is pending), a failed download sends no commit and leaves
// the pending image as it was, and a reset reported done leaves the image
// file active. The test prints its cases as a report.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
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

// Four blocks keep the first, a middle and the last one apart. The steps below name block 4 as the
// last, so the two have to change together.
constexpr std::uint32_t kBlocks = 4;
// Marks an image committed before the run. It has to differ from the digest of the test image, or
// "earlier" and "the image" could not be told apart.
constexpr const char* kEarlierSha = "e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0e0";

// The prefix keeps names such as "dir" and "fifo" apart from those the other flash tests create in
// the temporary directory.
std::string Temp(const std::string& name) { return testing::TempPath("matrix-" + name); }

std::string WriteImage(const std::string& path, std::size_t size) { return testing::WriteImage(path, size, "MATRIXFW"); }

std::string Sha(const std::string& path) { return testing::FileSha256(path); }

// Cuts the file when the chosen block is announced, leaving one byte of that block. Block 0
// matches nothing.
class ShrinkAt : public FlashObserver {
 public:
  ShrinkAt(std::string path, std::uint32_t block) : path_(std::move(path)), block_(block) {}
  void OnBlock(std::uint32_t k, std::uint32_t) override {
    // A truncate that fails has to be reported, because the case would otherwise run with an
    // intact file and test no fault.
    if (k == block_ && truncate(path_.c_str(), static_cast<off_t>(k - 1) * kFirmwareBlockSize + 1) != 0) ADD_FAILURE();
  }
  void OnRestart() override {}

 private:
  std::string path_;
  std::uint32_t block_;
};

// What the controller starts the run with.
enum class Start { Clean, StaleSession, PendingHeld };

// What one run left behind, with digests already turned into words, so that Report can compare and
// print it without the lab.
struct Outcome {
  int result = -1;
  std::string printed;
  // True once the commit is in the journal, whether or not the controller accepted it.
  bool commitSent = false;
  std::string pending;  // "none", "earlier", "the image" or "something else"
  int reset = -1;       // -1: no reset sent; else whether it was reported done
  std::string active;   // "old", "the image" or "something else"
};

// Run plays one case on a new lab and sums it up as an Outcome; Report adds a row for it and
// checks the invariant. imageSha_ has to be set before the first Run, since images are recognised
// by it.
class FlashReliabilityTest : public testing::LabTest {
 protected:
  Outcome Run(const std::string& faults, const std::string& image, Start start, FlashObserver* observer,
              ImageReader* reader = nullptr, bool resetAfter = false) {
    // The table may still hold the devices of the previous case, so it goes before the new lab is
    // set up.
    ResetAdapterTableForTests();
    UseLab(R"({"time_scale": 0, "ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {"firmware": "OLD"}, "faults": )" + faults +
           "}]}]}]}");
    // A clean start needs no import: the lab description alone gives an active "OLD" and nothing
    // pending. The other two starts replace that state before the first command.
    if (start != Start::Clean) {
      nlohmann::json entry{{"port", 0}, {"path_id", 0}, {"target_id", 0}, {"lun", 0}, {"active", nullptr},
                           {"pending", nullptr}, {"download_open", false}, {"commits", 0}, {"resets", 0}};
      // The active image is given again because the import describes the whole controller; name()
      // below recognises it by its label.
      entry["active"] = {{"label", "OLD"}, {"sha256", ""}, {"size", 0}};
      if (start == Start::StaleSession) {
        // A run that died midway left a download open.
        entry["download_open"] = true;
        // The session left open expects block 3 of 9, so the run's block 1 does not fit and has to
        // be preceded by a cancel.
        entry["download_blocks"] = 9;
        entry["download_next"] = 3;
      } else {
        entry["pending"] = {{"label", "EARLIER"}, {"sha256", kEarlierSha}, {"size", 65536}};
        entry["commits"] = 1;
      }
      std::string error;
      EXPECT_TRUE(Lab().ImportState({{"controllers", {entry}}}, error)) << error;
    }
    Outcome o;
    ::testing::internal::CaptureStdout();
    const ScsiDevice* device = GetAdapter(0)->Devices[0];
    o.result = FlashFirmware(device, image.c_str(), observer, reader);
    // The reset goes out whatever the flash returned, and both calls print into the same capture.
    if (resetAfter) o.reset = ResetController(device) ? 1 : 0;
    o.printed = ::testing::internal::GetCapturedStdout();
    // Byte 6 is F7 in a commit. With four blocks, neither the block count nor the block number can
    // hold that value, so a plain search is enough.
    for (const auto& r : Journal().Records())
      if (r.value("cdb", "").find("-F7-") != std::string::npos) o.commitSent = true;
    const auto state = Lab().ExportState()["controllers"][0];
    // The digests are compared before the label, so the test image is known by its full content.
    // An image made of other or fewer bytes matches nothing and ends as "something else", which
    // Report rejects.
    auto name = [&](const nlohmann::json& image) -> std::string {
      if (image.is_null()) return "none";
      if (image["sha256"] == imageSha_) return "the image";
      if (image["sha256"] == kEarlierSha) return "earlier";
      if (image["label"] == "OLD") return "old";
      return "something else";
    };
    o.pending = name(state["pending"]);
    o.active = name(state["active"]);
    return o;
  }

  void Report(const std::string& step, const std::string& fault, const Outcome& o, Start start) {
    // Line breaks become bars so that a case stays on one row of the report.
    std::string texts = o.printed;
    for (auto& c : texts)
      if (c == '\n') c = '|';
    // The column widths of 22, 28, 3, 8, 10, 7 and 10 match the header line written by the test.
    report_ << std::left << std::setw(22) << step << std::setw(28) << fault << std::setw(3) << o.result
            << std::setw(8) << (o.commitSent ? "commit" : "-") << std::setw(10) << o.pending
            << std::setw(7) << (o.reset < 0 ? "-" : o.reset ? "done" : "failed") << std::setw(10) << o.active
            << texts << "\n";
    const std::string where = step + " x " + fault;
    // A stale session holds no committed image, so it counts as "none" just like a clean start.
    const std::string pendingBefore = start == Start::PendingHeld ? "earlier" : "none";
    // The invariant.
    EXPECT_NE(o.pending, "something else") << where;
    // Holds for failed runs too. A commit that was carried out but whose answer was lost leaves
    // the image pending with a failure result, and that is allowed.
    EXPECT_TRUE(o.pending == pendingBefore || o.pending == "the image") << where;
    if (o.result == FlashSucceeded) {
      // A reset moves the image from pending to active, so after one it may be found in either
      // place, depending on whether the reset took effect.
      EXPECT_EQ(o.pending == "the image" || (o.reset >= 0 && o.active == "the image"), true) << where;
    }
    // A failed download is held to more than a failed commit: no commit was sent and the pending
    // image is the one from before the run.
    if (o.result == FlashDownloadFailed) {
      EXPECT_FALSE(o.commitSent) << where;
      EXPECT_EQ(o.pending, pendingBefore) << where;
    }
    EXPECT_TRUE(o.active == "old" || o.active == "the image") << where;
    if (o.reset == 1) {
      // A reset reported done must have had its effect: the new image after a successful flash,
      // the old firmware otherwise.
      EXPECT_EQ(o.active, o.result == FlashSucceeded ? "the image" : "old") << where;
    }
    if (o.active == "the image") {
      // The image can become active through a reset alone. The reset may have been reported as
      // failed, as when it was carried out but its answer came too late.
      EXPECT_EQ(o.reset >= 0 && (o.result == FlashSucceeded || o.result == FlashCommitFailed), true) << where;
    }
  }

  std::string imageSha_;
  // Collected here and printed at the end, since standard output is being captured while a case
  // runs.
  std::ostringstream report_;
};

// Ten steps meet fifteen lab faults, and the four steps that name a block also meet four file
// faults: 150 + 16 = 166 runs.
TEST_F(FlashReliabilityTest, EveryStepAgainstEveryFaultKeepsTheInvariant) {
  const std::string image = WriteImage(Temp("image.bin"), kBlocks * kFirmwareBlockSize);
  imageSha_ = Sha(image);
  // The kind decides how a fault gets in: InLab through the lab's fault list, ShortRead through
  // the observer, and the other three through a replacement image reader.
  enum Kind { InLab, ShortRead, ReadError, EndsAfter, ShrinkAfter };
  // The delays are chosen around the timeouts: 20 ms is within them, while 301000 ms is past both
  // the 300 s of a download or commit and the 10 s of a reset. A sense length of 8 ends before
  // byte 12, so that ASC 0x24 must not cause a restart.
  const struct {
    const char* name;
    Kind kind;
    const char* outcome;  // fault fields, for the lab's faults
  } faults[] = {
      {"call refused", InLab, R"("call_error": "ERROR_IO_DEVICE")"},
      {"check condition", InLab, R"("sense_key": 4, "asc": "0x44")"},
      {"ASC 0x24 once", InLab, R"("sense_key": 5, "asc": "0x24", "times": 1)"},
      {"ASC 0x24 twice", InLab, R"("sense_key": 5, "asc": "0x24", "times": 2)"},
      {"ASC 0x24, descriptor", InLab, R"("sense_hex": "72 05 24 00 00 00 00 00", "times": 1)"},
      {"ASC 0x24 past the length", InLab, R"("sense_key": 5, "asc": "0x24", "sense_length": 8, "times": 1)"},
      {"busy", InLab, R"("status": 8)"},
      {"unit attention", InLab, R"("sense_key": 6, "asc": "0x29", "times": 1)"},
      {"answer delayed", InLab, R"("delay_ms": 20)"},
      {"timed out, carried out", InLab, R"("delay_ms": 301000)"},
      {"timed out, not carried out", InLab, R"("delay_ms": 301000, "call_error": "ERROR_SEM_TIMEOUT")"},
      {"carried out, then busy", InLab, R"("reaches_device": true, "status": 8)"},
      {"carried out, then check", InLab, R"("reaches_device": true, "sense_key": 4, "asc": "0x44")"},
      {"carried out, answer lost", InLab, R"("reaches_device": true, "call_error": "ERROR_IO_DEVICE")"},
      {"GOOD written, call refused", InLab, R"("call_error": "ERROR_IO_DEVICE", "writes_status": true)"},
      {"short read", ShortRead, nullptr},
      {"read error (EIO)", ReadError, nullptr},
      {"file ends after it", EndsAfter, nullptr},
      {"file shrinks after it", ShrinkAfter, nullptr},
  };
  // Some steps are reached only after something else went wrong. To re-send block 1, the "before"
  // fault refuses it once, and the next entry then meets the second attempt. The abort's cancel
  // needs block 2 to fail first, and the restart's cancel comes from the stale session.
  const struct {
    const char* name;
    const char* target;   // the faulted command's matching fields
    const char* before;   // faults ahead of it in the list, to reach the step
    std::uint32_t block;  // the block the image faults hit; 0: none
    Start start;
    bool reset;           // a reset follows the flash
  } steps[] = {
      {"block 1", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 1)", "", 1, Start::Clean, false},
      {"middle block", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2)", "", 2, Start::Clean, false},
      {"last block", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 4)", "", 4, Start::Clean, false},
      {"block 1 re-sent", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 1)",
       R"({"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 1, "sense_key": 5,
           "asc": "0x24", "times": 1}, )", 0, Start::Clean, false},
      {"restart's cancel", R"("sub_operation": "VENDOR_CANCEL_DOWNLOAD")", "", 0, Start::StaleSession, false},
      {"abort's cancel", R"("sub_operation": "VENDOR_CANCEL_DOWNLOAD")",
       R"({"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2, "sense_key": 4,
           "asc": "0x44"}, )", 0, Start::Clean, false},
      {"commit", R"("sub_operation": "VENDOR_COMMIT_FLASH")", "", 0, Start::Clean, false},
      {"reset after commit", R"("sub_operation": "VENDOR_RESET_CONTROLLER")", "", 0, Start::Clean, true},
      {"middle, pending held", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2)", "", 2, Start::PendingHeld,
       false},
      {"commit, pending held", R"("sub_operation": "VENDOR_COMMIT_FLASH")", "", 0, Start::PendingHeld, false},
  };
  report_ << "\nstep                  fault                       rc commit  pending   reset  active    printed\n";
  for (const auto& step : steps) {
    for (const auto& fault : faults) {
      if (fault.kind != InLab && step.block == 0) continue;  // no block of the file is read at this step
      const std::string copy = WriteImage(Temp("case.bin"), kBlocks * kFirmwareBlockSize);
      // Built for each case but handed over only for a short read; with block 0 it would do
      // nothing anyway.
      ShrinkAt shrink(copy, step.block);
      // Stays null for lab faults and for the short read, so the run then gets no replacement
      // reader.
      std::unique_ptr<ImageReader> reader;
      if (fault.kind == ReadError)
        reader = std::make_unique<FaultyImageReader>(FaultyImageReader::Fault::ReadError, step.block);
      if (fault.kind == EndsAfter)
        reader = std::make_unique<FaultyImageReader>(FaultyImageReader::Fault::EndsAfter, step.block);
      if (fault.kind == ShrinkAfter) reader = std::make_unique<testing::TruncatingImageReader>(step.block);
      // File faults run with an empty fault list, which keeps a case to a single cause. The
      // "before" text ends in a comma and so joins directly to the fault object that follows.
      const std::string faultList =
          fault.kind != InLab ? "[]"
                            : std::string("[") + step.before + R"({"command": "VENDOR_COMMAND", )" + step.target +
                                  ", " + fault.outcome + "}]";
      const Outcome o = Run(faultList, copy, step.start, fault.kind == ShortRead ? &shrink : nullptr, reader.get(),
                            step.reset);
      Report(step.name, fault.name, o, step.start);
      std::remove(copy.c_str());
    }
  }

  // Image files that are no image: nothing is sent, the controller is untouched.
  const std::string dir = Temp("dir");
  testing::MakeDirectoryAt(dir);
  const std::string fifo = Temp("fifo");
  const bool haveFifo = testing::MakeFifoAt(fifo);
  // The empty file is expected to fail as a download and not as an invalid file; Report then also
  // checks that nothing was committed for it.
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
    // Where no FIFO could be made there is nothing to test, and the case is left out.
    if (f.path == fifo && !haveFifo) continue;
    const Outcome o = Run("[]", f.path, Start::Clean, nullptr);
    Report("image file", f.name, o, Start::Clean);
    EXPECT_EQ(o.result, f.result) << f.name;
    // Stricter than commitSent: a record with any CDB at all, even a cancel, fails the case. The
    // journal belongs to the lab Run has just built, so earlier cases do not show in it.
    for (const auto& r : Journal().Records()) EXPECT_FALSE(r.contains("cdb")) << f.name << ": a command was sent";
    std::remove(f.path.c_str());
  }
  rmdir(dir.c_str());
  std::remove(image.c_str());
  // Written after the last case, so that the whole table comes out in one piece.
  std::cout << report_.str();
}

}  // namespace
}  // namespace quarnell
