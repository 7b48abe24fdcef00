/*
 * Runs FlashFirmware and ResetController against a simulated controller described as lab JSON, and
 * compares the return code, the printed text, the vendor commands in the lab's journal and the
 * controller state the lab exports. A test writes an image file, builds the lab with Controller(),
 * which also plants the faults, and then runs the flash with stdout captured. Trace() and State()
 * read the lab that Controller() set up, so they come after it. Observers and a reader passed to
 * FlashFirmware spoil the image file at a chosen moment; tests that build several labs drop the
 * adapter table between them.
 */
#include "controller/firmware_flash.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "platform/lab/lab_firmware.h"
#include "tests/controller/test_images.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using testing::FileSha256;
using testing::TempPath;

// Hands back the path of the file written, and the caller removes it. The content depends on the
// size and not on the name, which lets the fault matrix compare digests across two files.
std::string WriteImage(const std::string& name, std::size_t n) { return testing::WriteImage(TempPath(name), n); }

std::string ImageSha(const std::string& path) { return FileSha256(path); }

// Truncates the image just before block k is read: the file shrinks mid-run.
class ShrinkBefore : public FlashObserver {
 public:
  // Block numbers start at 1, as in the traces, so a k of 0 would match no block and leave the
  // file alone.
  ShrinkBefore(std::string path, std::uint32_t k) : path_(std::move(path)), k_(k) {}
  void OnBlock(std::uint32_t k, std::uint32_t) override {
    if (k == k_) {
      // Keeps the k-1 blocks already sent and 100 bytes of block k, so the read of block k starts
      // well and comes up short. For k = 2 the file ends 100 bytes into its second block.
      EXPECT_EQ(truncate(path_.c_str(), static_cast<off_t>(k - 1) * kFirmwareBlockSize + 100), 0);
    }
  }
  void OnRestart() override {}

 private:
  std::string path_;
  std::uint32_t k_;
};

// Holds one lab with a single controller per Controller() call. The device pointer comes out of
// the adapter table, so the loops fetch a new one after ResetAdapterTableForTests().
class FlashTest : public testing::LabTest {
 protected:
  // The faults argument is the text of a JSON array, pasted as it is into the device description;
  // the default is an empty list. A missing bracket or comma in it spoils the whole lab
  // description.
  const ScsiDevice* Controller(const std::string& faults = "[]") {
    UseLab(R"({"time_scale": 0, "ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300",
       "controller": {"firmware": "OLD FW 1.00"}, "faults": )" + faults + "}]}]}]}");
    return GetAdapter(0)->Devices[0];
  }
  // The vendor commands that reached the controller: B<n> for a download
  // block, C for cancel, F for the commit, R for reset.
  std::string Trace() {
    // In the journal's text a CDB byte takes three characters, two hex digits and a dash, so byte
    // i starts at offset 3*i. Offset 18 is byte 6, the sub-operation, and offset 15 is byte 5, the
    // block number. "27-00-00-00-02-01-D2-80-..." therefore gives D2 and 01, which becomes B1.
    std::string trace;
    for (const auto& r : Journal().Records()) {
      const std::string cdb = r.value("cdb", "");
      // Records without a CDB read as an empty string and drop out here too, before substr could
      // throw on a text that is too short.
      if (cdb.rfind("27-", 0) != 0) continue;
      const std::string sub = cdb.substr(18, 2);
      const int block = std::stoi(cdb.substr(15, 2), nullptr, 16);
      // R is the fallback for whatever is not D2, D3 or F7, so another vendor sub-operation sent
      // during a run would show up as R as well.
      std::string token = sub == "D2" ? "B" + std::to_string(block) : sub == "D3" ? "C" : sub == "F7" ? "F" : "R";
      trace += (trace.empty() ? "" : " ") + token;
    }
    return trace;
  }
  // A copy of the state at the moment of the call; take it again after another command has been
  // sent.
  nlohmann::json State() { return Lab().ExportState()["controllers"][0]; }
};

// These texts are compared whole with the captured output, so a change of one space or line break
// in the tool's messages fails the tests.
constexpr const char* kCommitted = "New firmware will be loaded when controller is reset (choice N)\n\n";
constexpr const char* kAborted = "ERROR: Image did not upload properly. FLASH ABORTED!\n\nFlash Firmware failed.\n";
// Printed alone when the commit call itself fails or times out, and for an empty file. It is also
// the last line of kAborted.
constexpr const char* kCallFailed = "Flash Firmware failed.\n";
// Stands for a commit that was answered with a bad status. The matrix expects a cancel after it (F
// C), while a commit whose call was refused ends at F.
constexpr const char* kTrashed = "Error Flashing Firmware. ROMs may be trashed!\n\n";

// Crosses four steps of a run with six faults. The commit has no short read, so 23 of the 24 cells
// are run.
TEST_F(FlashTest, FaultMatrixNeverCommitsAnIncompleteImage) {
  const std::string image = WriteImage("matrix.bin", 4 * kFirmwareBlockSize);
  // The digest comes from a file that stays intact, because the copy that is flashed may be
  // truncated during the case. Both have the same size and so the same bytes.
  const std::string sha = ImageSha(image);
  const struct Fault {
    const char* name;
    const char* outcome;  // fault fields, or "short read"
  } faults[] = {
      {"call refused", R"("call_error": "ERROR_IO_DEVICE")"},
      {"check condition", R"("sense_key": 4, "asc": "0x44")"},
      {"ASC 0x24 once", R"("sense_key": 5, "asc": "0x24", "times": 1)"},
      {"ASC 0x24 twice", R"("sense_key": 5, "asc": "0x24", "times": 2)"},
      {"busy", R"("status": 8)"},
      {"short read", nullptr},
  };
  // The target fields tie a lab fault to one command, and block tells ShrinkBefore where to cut.
  // The commit's 0 goes unused, since its short read cell is skipped.
  const struct Step {
    const char* name;
    const char* target;  // fault matching fields
    std::uint32_t block;
  } steps[] = {
      {"block 1", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 1)", 1},
      {"middle block", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2)", 2},
      {"last block", R"("sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 4)", 4},
      {"commit", R"("sub_operation": "VENDOR_COMMIT_FLASH")", 0},
  };
  // Result 0 is success, 3 a failed download and 4 a failed commit. ASC 0x24 on block 1 earns one
  // cancel and restart: once gives "B1 C B1 B2 B3 B4 F", twice gives "B1 C B1 C". On a later block
  // it aborts at once. A block that cannot be read in full is not sent, but the cancel still is,
  // hence the lone "C" for block 1.
  struct Expected {
    int result;
    const char* printed;
    const char* trace;
  };
  // [step][fault]
  const Expected expected[4][6] = {
      {{3, kAborted, "B1 C"}, {3, kAborted, "B1 C"}, {0, kCommitted, "B1 C B1 B2 B3 B4 F"},
       {3, kAborted, "B1 C B1 C"}, {3, kAborted, "B1 C"}, {3, kAborted, "C"}},
      {{3, kAborted, "B1 B2 C"}, {3, kAborted, "B1 B2 C"}, {3, kAborted, "B1 B2 C"},
       {3, kAborted, "B1 B2 C"}, {3, kAborted, "B1 B2 C"}, {3, kAborted, "B1 C"}},
      {{3, kAborted, "B1 B2 B3 B4 C"}, {3, kAborted, "B1 B2 B3 B4 C"}, {3, kAborted, "B1 B2 B3 B4 C"},
       {3, kAborted, "B1 B2 B3 B4 C"}, {3, kAborted, "B1 B2 B3 B4 C"}, {3, kAborted, "B1 B2 B3 C"}},
      {{4, kCallFailed, "B1 B2 B3 B4 F"}, {4, kTrashed, "B1 B2 B3 B4 F C"}, {4, kTrashed, "B1 B2 B3 B4 F C"},
       {4, kTrashed, "B1 B2 B3 B4 F C"}, {4, kTrashed, "B1 B2 B3 B4 F C"}, {-1, nullptr, nullptr}},
  };
  for (int s = 0; s < 4; ++s) {
    for (int f = 0; f < 6; ++f) {
      const Expected& want = expected[s][f];
      if (want.printed == nullptr) continue;  // a commit reads no file
      SCOPED_TRACE(std::string(steps[s].name) + " x " + faults[f].name);
      // A new copy for each case, since a short read leaves the last one truncated.
      const std::string copy = WriteImage("case.bin", 4 * kFirmwareBlockSize);
      const bool shortRead = faults[f].outcome == nullptr;
      // Joins target and outcome into one fault object. Middle block with busy becomes
      // [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2,
      // "status": 8}]. A short read needs a faultless controller, so that the file is the one
      // thing that goes wrong.
      const ScsiDevice* c = Controller(
          shortRead ? "[]"
                    : std::string(R"([{"command": "VENDOR_COMMAND", )") + steps[s].target + ", " +
                          faults[f].outcome + "}]");
      ShrinkBefore shrink(copy, steps[s].block);
      ::testing::internal::CaptureStdout();
      const int result = FlashFirmware(c, copy.c_str(), shortRead ? &shrink : nullptr);
      const std::string printed = ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(result, want.result);
      EXPECT_EQ(printed, want.printed);
      EXPECT_EQ(Trace(), want.trace);
      // The invariant: the controller's pending image is the whole image
      // file exactly when the run reports success, and nothing otherwise.
      const nlohmann::json state = State();
      if (result == 0) {
        // Must come before the lookup below: indexing a null value of a const json object throws.
        ASSERT_TRUE(state["pending"].is_object());
        EXPECT_EQ(state["pending"]["sha256"], sha);
      } else {
        EXPECT_TRUE(state["pending"].is_null());
      }
      // Even a successful flash leaves the old firmware active; it takes a reset to switch.
      EXPECT_EQ(state["active"]["label"], "OLD FW 1.00");
      // Drops the table built from this case's lab, so that the next case gets its device from its
      // own lab.
      ResetAdapterTableForTests();
      std::remove(copy.c_str());
    }
  }
  std::remove(image.c_str());
}

// Checks that a refusal happens before the first command, so not even a cancel is expected.
TEST_F(FlashTest, FilesThatAreNoImageAreRefusedBeforeAnythingIsSent) {
  const std::string dir = TempPath("dir");
  testing::MakeDirectoryAt(dir);
  const std::string fifo = TempPath("fifo");
  const bool haveFifo = testing::MakeFifoAt(fifo);
  // 65537 is one byte over 64KB. 256 blocks make 128 units of 64KB, one over the limit of 127. The
  // empty file passes both size checks, as 0 is a multiple of 64KB, and fails as a download (3)
  // rather than as an invalid file (2).
  const struct {
    std::string path;
    int result;
    const char* printed;
  } cases[] = {
      {TempPath("missing.bin"), 1, ""},
      {WriteImage("odd.bin", 65537), 2, "\nFile size is not a multiple of 64KB"},
      {WriteImage("huge.bin", 256 * std::size_t{kFirmwareBlockSize}), 2, "\nFile is larger than 127 x 64KB"},
      {dir, 2, "\nFile is not a regular file"},
      {fifo, 2, "\nFile is not a regular file"},
      {WriteImage("empty.bin", 0), 3, "Flash Firmware failed.\n"},
  };
  // One lab serves the whole list, so the journal adds up: a command sent for one file would fail
  // the trace check of the files after it too.
  const ScsiDevice* c = Controller();
  for (const auto& k : cases) {
    if (k.path == fifo && !haveFifo) continue;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FlashFirmware(c, k.path.c_str()), k.result) << k.path;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), k.printed) << k.path;
    EXPECT_EQ(Trace(), "") << k.path;
    std::remove(k.path.c_str());
  }
  rmdir(dir.c_str());
}

// One 64KB unit is two download blocks, which makes this the shortest complete run: two blocks and
// the commit.
TEST_F(FlashTest, TheSmallestImageGoesOutAsTwoNumberedBlocks) {
  const std::string image = WriteImage("two.bin", kImageSizeUnit);
  const ScsiDevice* c = Controller();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str()), FlashSucceeded);
  ::testing::internal::GetCapturedStdout();
  std::vector<std::string> cdbs;
  std::vector<int> timeouts;
  for (const auto& r : Journal().Records())
    if (r.contains("cdb")) {
      cdbs.push_back(r["cdb"]);
      timeouts.push_back(r["timeout"]);
      // The CDB has just been added, so the size is the number of the current command: 1 and 2 are
      // the blocks and carry data out, 3 is the commit and carries none.
      EXPECT_EQ(r["direction"], cdbs.size() <= 2 ? "out" : "none");
    }
  ASSERT_EQ(cdbs.size(), 3u);
  // Byte 4 holds 02 in both downloads, the number of blocks in the image, while byte 5 counts 01,
  // 02. The commit below has zero in both.
  EXPECT_EQ(cdbs[0], "27-00-00-00-02-01-D2-80-00-00-00-00-00-00-00-00");
  EXPECT_EQ(cdbs[1], "27-00-00-00-02-02-D2-80-00-00-00-00-00-00-00-00");
  EXPECT_EQ(cdbs[2], "27-00-00-00-00-00-F7-00-00-00-00-00-00-00-00-00");
  EXPECT_EQ(timeouts, (std::vector<int>{300, 300, 300}));
  EXPECT_EQ(State()["pending"]["sha256"], ImageSha(image));
  EXPECT_EQ(State()["pending"]["label"], "LAB FIRMWARE 9.99");
  std::remove(image.c_str());
}

TEST_F(FlashTest, AStaleDownloadSessionIsCancelledAndTheRunRestartsOnce) {
  // A run that died midway left a session open: the controller refuses the
  // next block 1 with ASC 0x24 until it is cancelled.
  const std::string image = WriteImage("stale.bin", 2 * kFirmwareBlockSize);
  const ScsiDevice* c = Controller();
  std::string error;
  // Import after Controller(), because the state belongs to the lab that call creates. The open
  // session expects block 4 of 9, so the refusal of block 1 comes from the controller's own state
  // and no fault is planted.
  ASSERT_TRUE(Lab().ImportState(
      {{"controllers", {{{"port", 0}, {"path_id", 0}, {"target_id", 0}, {"lun", 0}, {"active", nullptr},
                         {"pending", nullptr}, {"download_open", true}, {"download_blocks", 9},
                         {"download_next", 4}, {"commits", 0}, {"resets", 0}}}}},
      error))
      << error;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str()), FlashSucceeded);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kCommitted);
  EXPECT_EQ(Trace(), "B1 C B1 B2 F");
  EXPECT_EQ(State()["pending"]["sha256"], ImageSha(image));
  std::remove(image.c_str());
}

TEST_F(FlashTest, ResetMakesThePendingImageActiveAndReportsFailure) {
  const std::string image = WriteImage("reset.bin", kImageSizeUnit);
  // Both faults match the reset and last for one use. The first reset is refused as a call, the
  // second gets a CHECK CONDITION, and the third meets no fault.
  const ScsiDevice* c = Controller(R"([{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER",
                                       "call_error": "ERROR_SEM_TIMEOUT", "times": 1},
                                      {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER",
                                       "status": 2, "sense_key": 2, "asc": 4, "times": 1}])");
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(FlashFirmware(c, image.c_str()), FlashSucceeded);
  ::testing::internal::GetCapturedStdout();
  for (int attempt = 0; attempt < 2; ++attempt) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(ResetController(c));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Reset Controller ...\n\nReset Controller failed.\n");
  }
  // Neither failed reset reached the point of switching firmware, and the count of 1 checked
  // further down confirms that they were not counted.
  EXPECT_EQ(State()["active"]["label"], "OLD FW 1.00");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ResetController(c));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Reset Controller ...\n\n\n\nReset Controller completes successfully.  \nPress any key ...\n");
  EXPECT_EQ(State()["active"]["sha256"], ImageSha(image));
  EXPECT_EQ(State()["resets"], 1);
  // Twenty characters cover bytes 0 to 6, seven pairs of digits and six dashes, which is just
  // enough to include the reset's sub-operation 40. The refused attempt is in the journal as well,
  // so three timeouts are expected.
  std::string timeouts;
  for (const auto& r : Journal().Records())
    if (r.value("cdb", "").substr(0, 20) == "27-00-00-00-00-00-40") timeouts += std::to_string(r["timeout"].get<int>()) + " ";
  EXPECT_EQ(timeouts, "10 10 10 ");
  std::remove(image.c_str());
}

TEST_F(FlashTest, TheSenseAsSentDecidesTheRestart) {
  // Block 1 refused once, with sense of each shape.
  const std::string image = WriteImage("sense.bin", 2 * kFirmwareBlockSize);
  // In fixed format the additional sense code is byte 12, so it takes 13 returned bytes to reach
  // it and 12 are one too few. The fault strikes block 1, the one place where a restart is
  // possible, so the trace shows how the sense was read.
  const struct {
    const char* fault;
    int result;
    const char* trace;
  } cases[] = {
      // descriptor format: the additional sense code is byte 2
      {R"("sense_hex": "72 05 24 00 00 00 00 00")", 0, "B1 C B1 B2 F"},
      {R"("sense_key": 5, "asc": "0x24")", 0, "B1 C B1 B2 F"},
      // 13 bytes of fixed-format sense reach the additional sense code
      {R"("sense_key": 5, "asc": "0x24", "sense_length": 13)", 0, "B1 C B1 B2 F"},
      // the sense returned stops before byte 12, whatever the stale byte there says
      {R"("sense_key": 5, "asc": "0x24", "sense_length": 12)", 3, "B1 C"},
      {R"("sense_hex": "70 00 05 00 00 00 00 0A 00 00 00 00")", 3, "B1 C"},
      // no CHECK CONDITION: the sense is not read
      {R"("status": 8, "sense_key": 5, "asc": "0x24")", 3, "B1 C"},
      // GOOD written into the block, and yet the call failed
      {R"("call_error": "ERROR_IO_DEVICE", "writes_status": true)", 3, "B1 C"},
  };
  for (const auto& k : cases) {
    // With "times": 1 the block sent again after the cancel goes through, so a restart ends in
    // success and no restart ends in "B1 C".
    const ScsiDevice* c = Controller(std::string(R"([{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK",
                                                     "block": 1, "times": 1, )") + k.fault + "}]");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(FlashFirmware(c, image.c_str()), k.result) << k.fault;
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, k.result == 0 ? kCommitted : kAborted) << k.fault;
    EXPECT_EQ(Trace(), k.trace) << k.fault;
    ResetAdapterTableForTests();
  }
  std::remove(image.c_str());
}

TEST_F(FlashTest, ACommitAndAResetThatTimeOutAreFailuresThoughCarriedOut) {
  // The controller takes both, but the answers come after the timeouts
  // (300 s and 10 s): the run reports failure, and the lab's state shows
  // what really happened.
  const std::string image = WriteImage("late.bin", kImageSizeUnit);
  // Each delay is one millisecond past the timeout of its command, and there is no call_error, so
  // the controller still carries the command out.
  const ScsiDevice* c = Controller(R"([
    {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_COMMIT_FLASH", "delay_ms": 300001},
    {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER", "delay_ms": 10001}])");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str()), FlashCommitFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kCallFailed);
  // A failed commit does not prove that nothing was committed: the image is pending although the
  // run returned FlashCommitFailed.
  EXPECT_EQ(State()["pending"]["sha256"], ImageSha(image));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ResetController(c));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(State()["active"]["sha256"], ImageSha(image));
  std::remove(image.c_str());
}

// Rewrites the whole image file with other bytes of the same size just
// before block k is sent, and notes the digest the run reports as sent.
class RewriteBefore : public FlashObserver {
 public:
  // With k = 0 no block matches and the file stays as it is; the observer then just records the
  // digest.
  RewriteBefore(std::string path, std::uint32_t k) : path_(std::move(path)), k_(k) {}
  void OnBlock(std::uint32_t k, std::uint32_t n) override {
    if (k != k_) return;
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);  // in place: the same file
    const std::string head = "REWRITTEN FIRMWARE 2.00";
    // Padding with zeros to n whole blocks keeps the file size, so no read comes up short and the
    // change shows in the content alone. The stream closes on return, which puts the bytes in the
    // file before the run goes on.
    out << head << std::string(std::size_t{n} * kFirmwareBlockSize - head.size(), '\0');
  }
  void OnRestart() override {}
  // Stays empty when the run reports no digest, which is how the test sees that a failed download
  // reported none.
  void OnSent(const std::string& sha256) override { sent_ = sha256; }
  std::string sent_;

 private:
  std::string path_;
  std::uint32_t k_;
};

TEST_F(FlashTest, AnImageRewrittenDuringTheDownloadIsNeverCommittedMixed) {
  const std::string image = WriteImage("rewritten.bin", 4 * kFirmwareBlockSize);
  const ScsiDevice* c = Controller();
  // Blocks 1 and 2 have gone out with the old content when the file changes. The trace shows that
  // the change is caught after block 4, with a cancel in the place of the commit.
  RewriteBefore rewrite(image, 3);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str(), &rewrite), FlashDownloadFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string("Image file changed during the download.\n") + kAborted);
  EXPECT_EQ(Trace(), "B1 B2 B3 B4 C");
  EXPECT_TRUE(State()["pending"].is_null());
  EXPECT_FALSE(State()["download_open"]);
  EXPECT_EQ(rewrite.sent_, "");

  // The file as it is now goes out whole, and the digest reported is that
  // of the bytes sent.
  RewriteBefore none(image, 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str(), &none), FlashSucceeded);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(none.sent_, ImageSha(image));
  EXPECT_EQ(State()["pending"]["sha256"], ImageSha(image));
  EXPECT_EQ(State()["pending"]["label"], "REWRITTEN FIRMWARE 2.00");
  std::remove(image.c_str());
}

TEST_F(FlashTest, ACancelThatFailsOnTheAbortPathIsReported) {
  const std::string image = WriteImage("cancel.bin", 2 * kFirmwareBlockSize);
  // Block 2 fails and so does the cancel that should clean up after it. Neither fault has a
  // "times" limit.
  const ScsiDevice* c = Controller(R"([
    {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "block": 2, "sense_key": 4, "asc": "0x44"},
    {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_CANCEL_DOWNLOAD", "call_error": "ERROR_IO_DEVICE"}])");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str()), FlashDownloadFailed);
  // This is kAborted with the warning about the cancel between its two lines, so the constant
  // cannot be used here.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "ERROR: Image did not upload properly. FLASH ABORTED!\n\n"
            "Cancel Download failed: the controller may still hold an open download session.\n"
            "Flash Firmware failed.\n");
  EXPECT_EQ(Trace(), "B1 B2 C");
  EXPECT_TRUE(State()["download_open"]);  // left open, as reported
  EXPECT_TRUE(State()["pending"].is_null());
  std::remove(image.c_str());
}

// An image file that cannot be read while it is checked.
class UnreadableImage : public FileImageReader {
 public:
  // Fails from the first call on, before a block is sent. A read that fails during the download
  // ends in a cancel instead; here no session was begun and the trace stays empty.
  bool Read(std::uint8_t*, std::size_t) override { return false; }
};

TEST_F(FlashTest, AnImageThatCannotBeReadBeforeTheDownloadSendsNothing) {
  const std::string image = WriteImage("unreadable.bin", 2 * kFirmwareBlockSize);
  const ScsiDevice* c = Controller();
  UnreadableImage reader;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(FlashFirmware(c, image.c_str(), nullptr, &reader), FlashOpenFailed);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\nFile cannot be read");
  EXPECT_EQ(Trace(), "");
  std::remove(image.c_str());
}

}  // namespace
}  // namespace quarnell
