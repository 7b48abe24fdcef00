// A session recorded with --record and replayed with --replay: the replay
// says and exits exactly as the recorded run did, and a run that asks what
// the recording does not hold is stopped and told where.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace {

using quarnell::testing::CliRun;
using quarnell::testing::RunCli;

class RecordReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "quarnell-replay-" + std::to_string(getpid());
    std::system(("mkdir -p " + dir_).c_str());
    image_ = dir_ + "/fw.bin";
    std::ofstream(image_, std::ios::binary) << std::string(65536, 'F');
    // Two controllers, the first refusing the download, and a disk.
    lab_ = dir_ + "/lab.json";
    std::ofstream(lab_) << R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "serial": "SN-A", "controller": {},
       "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "sense_key": 5, "asc": "0x26"}]},
      {"target_id": 1, "type": 12, "product": "QTV7300", "serial": "SN-B", "controller": {}},
      {"target_id": 2, "type": 0, "claimed": true}]}]}]})";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string dir_, image_, lab_;
};

TEST_F(RecordReplay, AReplayPrintsAndExitsByteForByteAsTheRecordedRun) {
  const std::string recording = dir_ + "/session.rec";
  for (const std::string& verb :
       std::vector<std::string>{"devices", "list", "list --json", "flash " + image_ + " --controller 1"}) {
    const CliRun recorded = RunCli("--lab-file " + lab_ + " --record " + recording + " " + verb);
    const CliRun replayed = RunCli("--replay " + recording + " " + verb);
    EXPECT_EQ(replayed.status, recorded.status) << verb << "\n" << replayed.out;
    EXPECT_EQ(replayed.out, recorded.out) << verb;
  }
  // A run that kept a history asked the controllers what it needs; the
  // replay asks the same, with no history named.
  const CliRun kept = RunCli("--lab-file " + lab_ + " --history " + dir_ + "/h.sqlite --record " + dir_ +
                             "/kept.rec flash " + image_ + " --controller 1");
  const CliRun again = RunCli("--replay " + dir_ + "/kept.rec flash " + image_ + " --controller 1");
  EXPECT_EQ(again.status, kept.status) << again.out;
  EXPECT_EQ(again.out, kept.out);
  // The last: a flash the controller refused, and the replay says why.
  const CliRun flash = RunCli("--replay " + recording + " flash " + image_ + " --controller 1");
  EXPECT_EQ(flash.status, 3) << flash.out;
  EXPECT_NE(flash.out.find("sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x26/0x00"), std::string::npos) << flash.out;
}

TEST_F(RecordReplay, TheRecordingHoldsEachCallWithItsWholeAnswer) {
  const std::string recording = dir_ + "/flash.rec";
  const CliRun run = RunCli("--lab-file " + lab_ + " --record " + recording + " flash " + image_ + " --controller 1");
  ASSERT_EQ(run.status, 3) << run.out;
  std::ifstream in(recording);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(nlohmann::json::parse(line)["recording"], "quarnell port calls");
  int seq = 0;
  bool sawDownload = false;
  while (std::getline(in, line)) {
    const auto call = nlohmann::json::parse(line);
    EXPECT_EQ(call["seq"], ++seq);
    ASSERT_TRUE(call["answer"].contains("elapsed_us")) << line;
    if (call.value("cdb", "").rfind("3B-", 0) != 0 && call.value("cdb", "").find("-D2-") == std::string::npos) continue;
    // The refused block: the image's digest, and the sense in the block that came back.
    sawDownload = true;
    EXPECT_EQ(call["direction"], "out");
    EXPECT_EQ(call["transfer_length"], 32768);
    EXPECT_EQ(call["data_out_sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(call["answer"]["ok"], true);
    EXPECT_NE(call["answer"]["out"].get<std::string>().find("7000050000000"), std::string::npos) << line;
  }
  EXPECT_TRUE(sawDownload);
}

TEST_F(RecordReplay, ARunThatLeavesTheRecordingIsStoppedAndToldWhere) {
  const std::string recording = dir_ + "/vpd80.rec";
  ASSERT_EQ(RunCli("--lab-file " + lab_ + " --record " + recording + " diag vpd 80 --device 0:0:1:0").status, 0);
  // The same recording cut short by its last call.
  {
    std::ifstream in(recording);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    lines.pop_back();
    std::ofstream out(dir_ + "/short.rec");
    for (const auto& line : lines) out << line << "\n";
  }
  const std::string other = dir_ + "/other.bin";
  std::ofstream(other, std::ios::binary) << std::string(65536, 'G');
  const struct {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      // another CDB
      {"diag vpd 83 --device 0:0:1:0", 65, "differs from the recording: cdb 12-01-83-00-"},
      // another device
      {"diag vpd 80 --device 0:0:0:0", 65, "differs from the recording: target_id 0 where the recording has 1"},
      // another verb
      {"list", 65, "differs from the recording"},
      // fewer
      {"adapters", 65, "the run ended after call"},
      // the replay takes the machine's place
      {"--lab diag vpd 80 --device 0:0:1:0", 64, "--replay takes the place of the machine"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli("--replay " + recording + " " + c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
  }
  // More calls than the recording holds.
  const CliRun cut = RunCli("--replay " + dir_ + "/short.rec diag vpd 80 --device 0:0:1:0");
  EXPECT_EQ(cut.status, 65) << cut.out;
  EXPECT_NE(cut.out.find("comes after the recording's last call"), std::string::npos) << cut.out;
  // Other image bytes are another call too.
  const std::string flash = dir_ + "/flash.rec";
  RunCli("--lab-file " + lab_ + " --record " + flash + " flash " + image_ + " --controller 2");
  const CliRun run = RunCli("--replay " + flash + " flash " + other + " --controller 2");
  EXPECT_EQ(run.status, 65) << run.out;
  EXPECT_NE(run.out.find("data_out_sha256"), std::string::npos) << run.out;
}

TEST_F(RecordReplay, AFileThatIsNoRecordingIsRefused) {
  const CliRun run = RunCli("--replay " + lab_ + " devices");
  EXPECT_EQ(run.status, 65) << run.out;
  EXPECT_NE(run.out.find("recording " + lab_ + " refused"), std::string::npos) << run.out;
}

}  // namespace
