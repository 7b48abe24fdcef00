/*
 * Runs flash and reset jobs through the dialog's job runner and checks the rows they leave in the
 * run history. SetUp opens a fresh database, attaches a DialogHistory to the runner and discovers
 * the lab's two controllers; a test then selects controllers on the fake surface, runs a job to
 * its end and reads the rows back. The recorder writes to the history while jobs run, so the job
 * must be finished before either is destroyed.
 */
#include "history/dialog_history.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "passthrough/sha256.h"
#include "tests/app/fake_surface.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

// Two controllers; the second refuses its downloads and resets.
constexpr const char* kLab = R"({"ports": [{"port": 0, "buses": [{"devices": [
  {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S0",
   "identifier_hex": "01 02 03 04", "controller": {"slot": "primary", "firmware": "FW A"}},
  {"target_id": 1, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S1",
   "controller": {"slot": "secondary", "firmware": "FW B"}, "faults": [
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "call_error": "ERROR_IO_DEVICE"},
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER", "status": 2, "sense_key": 2,
      "asc": 4}]}]}]}]})";

std::string ShaOf(const std::string& bytes) {
  return Sha256Of(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class DialogHistoryTest : public testing::LabTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = ::testing::TempDir() + "quarnell-dialog-history-" + std::to_string(getpid());
    std::filesystem::remove_all(dir_);
    std::string error;
    // Must come before WriteImage: the folder was just removed, and opening the history is what
    // creates it again.
    history_ = RunHistory::Open(dir_ + "/history.sqlite", error);
    ASSERT_NE(history_, nullptr) << error;
    image_ = dir_ + "/fw.bin";
    WriteImage('F');
    UseLab(kLab);
    // Built here and not as a plain member because it needs the open history. Recording errors are
    // collected so that a test can require that there were none.
    recorder_.emplace(*history_, [this](const std::string& text) { errors_.push_back(text); });
    recorder_->Attach(runner_);
    // Discovery has to run first, since the selections in the tests are indexes into the
    // controllers it finds.
    Run([&] { return runner_.StartDiscoverJob(); });
    // The flash job takes its image path from this control.
    surface_.SetWindowText(1003, image_);
  }
  void TearDown() override {
    // A job still running could write to the recorder and the history closed below.
    runner_.Wait();
    // Closed before its folder goes: an open file cannot be removed on Windows.
    recorder_.reset();
    history_.reset();
    std::filesystem::remove_all(dir_);
    testing::LabTest::TearDown();
  }
  // The size stays the same whatever the fill, so two images differ in their digest alone.
  void WriteImage(char fill) { std::ofstream(image_, std::ios::binary) << std::string(65536, fill); }
  template <typename Start>
  void Run(Start start) {
    ::testing::internal::CaptureStdout();
    // The job runs in the background; the start call just tells whether it was accepted.
    ASSERT_TRUE(start());
    runner_.Wait();
    ::testing::internal::GetCapturedStdout();
  }

  std::string dir_, image_;
  std::unique_ptr<RunHistory> history_;
  std::vector<std::string> errors_;
  testing::FakeSurface surface_;
  std::optional<DialogHistory> recorder_;
  CJobRunner runner_{&surface_};  // ends (and waits for its job) first
};

TEST_F(DialogHistoryTest, AFlashThatStopsAtTheSecondControllerRecordsBothAsTheyEnded) {
  surface_.Select({0, 1});
  Run([&] { return runner_.StartFlashJob(); });
  ASSERT_EQ(runner_.LastFlashResult(), FlashDownloadFailed);
  const auto rows = history_->Rows();
  ASSERT_EQ(rows.size(), 2u);
  const struct {
    std::string serial;
    int target;
    bool succeeded;
    int result;
    std::uint32_t blocks;
    std::string resultText;
    // S1 refuses its first block, so it ends with 0 blocks sent and a reason, while S0 keeps its
    // success with both blocks of the 65536-byte image.
    bool reason;
  } want[] = {
      {"S0", 0, true, FlashSucceeded, 2, "Firmware Flashing Was Successful!", false},
      {"S1", 1, false, FlashDownloadFailed, 0, "Firmware Download Error!", true},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const HistoryRow& r = rows[i];
    SCOPED_TRACE(want[i].serial);
    EXPECT_EQ(r.start.action, "flash");
    EXPECT_EQ(r.start.face, "dialog");
    EXPECT_EQ(r.start.controller.serial, want[i].serial);
    EXPECT_EQ(r.start.controller.port, 0);
    EXPECT_EQ(r.start.controller.targetId, want[i].target);
    EXPECT_EQ(r.start.imageSize, 65536u);
    EXPECT_EQ(r.start.imageSha256, ShaOf(std::string(65536, 'F')));
    ASSERT_TRUE(r.finish.has_value());
    EXPECT_EQ(r.finish->succeeded, want[i].succeeded);
    EXPECT_EQ(r.finish->result, want[i].result);
    EXPECT_EQ(r.finish->blocksSent, want[i].blocks);
    // rfind from position 0 tests for a prefix, so further text may follow the expected words.
    EXPECT_EQ(r.finish->resultText.rfind(want[i].resultText, 0), 0u) << r.finish->resultText;
    EXPECT_EQ(r.finish->reason.has_value(), want[i].reason);
    if (r.finish->reason) {
      EXPECT_NE(r.finish->reason->find("ERROR_IO_DEVICE"), std::string::npos) << *r.finish->reason;
    }
  }
  EXPECT_TRUE(errors_.empty());
}

TEST_F(DialogHistoryTest, AnImageRewrittenAfterItsDigestIsRecordedAsTheBytesThatWentOut) {
  // Runs after the row is started and before the flash reads the file.
  runner_.SetFlashObserverFactory([this](int) {
    // The row already holds the digest of the 'F' image at this point. The factory is used for its
    // timing alone and supplies no observer.
    WriteImage('G');
    return std::unique_ptr<FlashObserver>();
  });
  surface_.Select({0});
  Run([&] { return runner_.StartFlashJob(); });
  ASSERT_EQ(runner_.LastFlashResult(), FlashSucceeded);
  const auto rows = history_->Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The digest must be that of the bytes sent, so the one taken at the start has to be replaced.
  // The size cannot show this, being equal for both images.
  EXPECT_EQ(rows[0].start.imageSha256, ShaOf(std::string(65536, 'G')));
  EXPECT_EQ(rows[0].start.imageSize, 65536u);
}

TEST_F(DialogHistoryTest, ResetsAreRecordedAndAFailedOneNeverReadsAsDone) {
  surface_.Select({0, 1});
  Run([&] { return runner_.StartResetJob(); });
  // One failed controller makes the whole job fail, though the first one was reset and its own row
  // says so.
  ASSERT_FALSE(runner_.LastResetSucceeded());
  const auto rows = history_->Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const HistoryRow& r : rows) {
    EXPECT_EQ(r.start.action, "reset");
    EXPECT_EQ(r.start.face, "dialog");
    // A reset has no image, so digest and block count are absent; a block count of 0 would read
    // like a flash that sent nothing.
    EXPECT_FALSE(r.start.imageSha256.has_value());
    ASSERT_TRUE(r.finish.has_value());
    EXPECT_FALSE(r.finish->blocksSent.has_value());
  }
  EXPECT_TRUE(rows[0].finish->succeeded);
  EXPECT_EQ(rows[0].finish->result, 0);
  // The text numbers controllers from 1, while the selection counts from 0.
  EXPECT_EQ(rows[0].finish->resultText, "Reset Controller #1 Successful");
  EXPECT_FALSE(rows[1].finish->succeeded);
  EXPECT_EQ(rows[1].finish->result, 1);
  EXPECT_TRUE(rows[1].finish->reason.has_value());
}

}  // namespace
}  // namespace quarnell
