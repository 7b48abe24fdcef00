/*
 * Runs discovery, planning, flashing and resetting against a lab of two controllers and checks the
 * exact order in which each step is told to its observer. The fixture installs the lab and
 * discovers its controllers before each test. A flash or reset test then passes a plan and a fresh
 * Recorder to the call, and compares the recorded events and outcomes with the returned result.
 * The plan holds device pointers taken from the discovered list, so that list has to outlive the
 * run.
 */
#include "app/controller_jobs.h"

#include <fstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/job_texts.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using Lines = std::vector<std::string>;

// Two controllers that take their downloads and resets; the second refuses
// its reset.
constexpr const char* kLab = R"({"ports": [{"port": 0, "buses": [{"devices": [
  {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S0",
   "controller": {"slot": "primary", "firmware": "FW A"}},
  {"target_id": 1, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S1",
   "controller": {"slot": "secondary", "firmware": "FW B"}, "faults": [
     {"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER", "status": 2, "sense_key": 2, "asc": 4}]}]}]}]})";

// The SHA-256 of the two-block image the tests flash (65,536 bytes of 'F').
constexpr const char* kImageSha256 = "c0258020dcc175789c8ea95afc0cc5f25a5a07296d6395d3bf3b09f85b92b87a";

// Writes down what the run told it, in order; stops the run when the
// given block of the given controller is about to go out.
class Recorder : public JobObserver {
 public:
  void OnStatus(const std::string& text) override { events.push_back("status " + text); }
  void OnControllerStarting(const JobController& c) override {
    current_ = c.number;
    events.push_back("start #" + std::to_string(c.number));
  }
  // k counts from 1, so the first of two blocks is recorded as "1/2"; it is also kept for
  // StopRequested to compare.
  void OnBlock(int number, std::uint32_t k, std::uint32_t n) override {
    block_ = k;
    events.push_back("block #" + std::to_string(number) + " " + std::to_string(k) + "/" + std::to_string(n));
  }
  void OnControllerDone(const ControllerOutcome& o) override {
    outcomes.push_back(o);
    events.push_back("done #" + std::to_string(o.number));
  }
  void OnResult(const std::string& text) override { events.push_back("result " + text); }
  // True once the block before the chosen one has been told: with stopAt {1, 2}, controller 1 has
  // started and block_ is 1, so 1 + 1 matches 2. The default {0, 0} stops nothing, since block_ +
  // 1 is already 1 before the first block.
  bool StopRequested() override { return current_ == stopAt.first && block_ + 1 == stopAt.second; }

  std::pair<int, std::uint32_t> stopAt{0, 0};  // controller number, block
  Lines events;
  std::vector<ControllerOutcome> outcomes;

 private:
  int current_ = 0;
  std::uint32_t block_ = 0;
};

class ControllerJobsTest : public testing::LabTest {
 protected:
  void SetUp() override {
    UseLab(kLab);
    image_ = ::testing::TempDir() + "quarnell-jobs-" + std::to_string(getpid()) + ".bin";
    // The unnamed stream is destroyed at the end of this statement, so the image is flushed and
    // closed before a test reads it.
    std::ofstream(image_, std::ios::binary) << std::string(65536, 'F');
    ::testing::internal::CaptureStdout();  // the device layers' console lines
    list_ = DiscoverControllers(discovery_);
  }
  // Ends the capture begun in SetUp and drops its text; Google Test allows one stdout capture at a
  // time, so leaving it open would break the next test's SetUp.
  void TearDown() override {
    ::testing::internal::GetCapturedStdout();
    std::remove(image_.c_str());
    LabTest::TearDown();
  }
  std::vector<JobController> Plan(const std::vector<int>& numbers) { return PlanJob(numbers, list_.get()); }

  std::string image_;
  Recorder discovery_;
  std::unique_ptr<ControllerList> list_;
};

TEST_F(ControllerJobsTest, DiscoveryTellsTheStepsAndPlanningNamesEachController) {
  EXPECT_EQ(discovery_.events, (Lines{"status Initializing...", "status Searching for Controllers...",
                                      "status 2 Controllers Found", "status Initialization Complete."}));
  // Controller numbers count from 1 and the plan keeps the order asked for: 2 comes first and maps
  // to GetAt(1).
  const std::vector<JobController> plan = Plan({2, 1, 3});
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].device, list_->GetAt(1));
  EXPECT_EQ(plan[0].port, 0);
  EXPECT_EQ(plan[1].device, list_->GetAt(0));
  EXPECT_EQ(plan[2].device, nullptr);  // a number past the list names no controller
  EXPECT_EQ(plan[2].port, -1);
}

TEST_F(ControllerJobsTest, FlashCountsTheBlocksTakenAndTheBytesSentOnce) {
  Recorder r;
  const JobResult job = FlashControllers(image_, Plan({1, 2}), r);
  EXPECT_EQ(job.flashResult, FlashSucceeded);
  EXPECT_FALSE(job.stopped);
  EXPECT_EQ(r.events, (Lines{"status Flashing Controller #1...", "start #1", "block #1 1/2", "block #1 2/2",
                             "done #1", "status Flashing Controller #2...", "start #2", "block #2 1/2",
                             "block #2 2/2", "done #2", "result " + FlashCompletionText(FlashSucceeded, image_)}));
  // Checked before the loop, which would pass without testing anything if no outcome had been
  // recorded.
  ASSERT_EQ(r.outcomes.size(), 2u);
  for (const ControllerOutcome& o : r.outcomes) {
    EXPECT_TRUE(o.succeeded);
    EXPECT_EQ(o.blocksSent, 2u);
    EXPECT_EQ(o.sentSha256, kImageSha256);
    EXPECT_FALSE(o.failure.present);
  }
}

// A stop before a block: the block in flight was the last, the download is
// cancelled, nothing is committed and no further controller is started.
TEST_F(ControllerJobsTest, AStopEndsTheRunAfterTheBlockInFlight) {
  Recorder r;
  r.stopAt = {1, 2};
  const JobResult job = FlashControllers(image_, Plan({1, 2}), r);
  EXPECT_TRUE(job.stopped);
  EXPECT_EQ(job.flashResult, FlashDownloadFailed);
  ASSERT_EQ(r.outcomes.size(), 1u);
  EXPECT_TRUE(r.outcomes[0].stopped);
  EXPECT_EQ(r.outcomes[0].blocksSent, 1u);
  // One block did go out, but a download cut short reports no hash.
  EXPECT_TRUE(r.outcomes[0].sentSha256.empty());
  // Block events such as "block #1 1/2" contain "/2" but not "#2", so the search matches just the
  // second controller's events.
  for (const std::string& e : r.events) EXPECT_EQ(e.find("#2"), std::string::npos) << e;
}

TEST_F(ControllerJobsTest, ResetStopsAtTheFirstFailureAndSaysWhy) {
  Recorder r;
  const JobResult job = ResetControllers(Plan({1, 2}), r);
  EXPECT_FALSE(job.resetSucceeded);
  // This is the controller's number as planned, not its index in the outcomes, where the same
  // controller is at 1.
  EXPECT_EQ(job.failedController, 2);
  EXPECT_TRUE(job.failure.present);
  EXPECT_EQ(r.events, (Lines{"status " + ResettingControllerText(1), "start #1", "done #1",
                             "status " + ResetSucceededText(1), "status " + ResettingControllerText(2), "start #2",
                             "done #2", "result " + ResetFailedText(2)}));
  // The refused controller gets an outcome too, after the one that succeeded.
  ASSERT_EQ(r.outcomes.size(), 2u);
  EXPECT_TRUE(r.outcomes[1].failure.present);
  EXPECT_EQ(r.outcomes[1].resultText, ResetFailedText(2));
}

// Nothing chosen is never a success, and nothing is sent.
TEST_F(ControllerJobsTest, NothingChosenIsNoSuccess) {
  const int before = CountCalls("control");
  ASSERT_GT(before, 0);  // discovery's calls are counted
  Recorder flash, reset;
  EXPECT_EQ(FlashControllers(image_, {}, flash).flashResult, kFlashNothingSelected);
  EXPECT_EQ(flash.events, (Lines{"result " + std::string(kNothingFlashed)}));
  EXPECT_FALSE(ResetControllers({}, reset).resetSucceeded);
  // An empty reset is told through OnStatus, whereas the empty flash above is told through
  // OnResult.
  EXPECT_EQ(reset.events, (Lines{"status " + std::string(kNothingReset)}));
  // Compared with the count taken after discovery, so an unchanged number shows that neither empty
  // run made a control call.
  EXPECT_EQ(CountCalls("control"), before);
}

}  // namespace
}  // namespace quarnell
