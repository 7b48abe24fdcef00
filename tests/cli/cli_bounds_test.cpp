// quarnell-cli where an input has no end or a device no patience: images
// that are devices, a controller that raises unit attentions without end,
// an answer to the reset question that never ends, a journal that takes no
// writes; and what a run counts and names when the image changes under it
// or the controllers are named twice.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"
#include "tests/cli/cli_scratch.h"

namespace {

using quarnell::testing::CliRun;
using quarnell::testing::MakeImage;
using quarnell::testing::RunCli;
using quarnell::testing::TempDir;

const std::string kFixtures = QUARNELL_FIXTURES;
const std::string kLimit = "timeout 900 ";  // a run that would never return fails instead of hanging the suite

// The journal may be read while the CLI is still writing it, so a half-written line must not
// throw: the parse then yields a discarded value, which callers skip with is_object(). A journal
// that does not exist gives no records.
std::vector<nlohmann::json> Records(const std::string& journal) {
  std::vector<nlohmann::json> records;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line, nullptr, false));
  return records;
}

// Commands in the journal whose CDB starts with prefix.
int Count(const std::string& journal, const std::string& prefix, bool goodOnly = false) {
  int n = 0;
  // rfind at position 0 is a starts-with test, so an empty prefix counts every command. A record
  // without a status reads as -1 and is not taken for GOOD.
  for (const auto& r : Records(journal))
    if (r.is_object() && r.value("cdb", "").rfind(prefix, 0) == 0 && (!goodOnly || r.value("status", -1) == 0)) ++n;
  return n;
}

const std::string kTestUnitReady = "00-00-00-00-00-00";
const std::string kIdentityRead = "12-01-";   // INQUIRY for a VPD page

// Download blocks the journal shows; only those answered GOOD when asked.
int Blocks(const std::string& journal, bool goodOnly) {
  int n = 0;
  for (const auto& r : Records(journal)) {
    const std::string cdb = r.is_object() ? r.value("cdb", "") : "";
    // Each CDB byte takes three characters ("27-"), so byte 6 starts at 6 * 3 = 18. The opcode is
    // tested first because substr(18) would throw on a six-byte CDB of another command, whose text
    // is only 17 characters long.
    n += cdb.rfind("27-", 0) == 0 && cdb.substr(18, 2) == "D2" && (!goodOnly || r.value("status", -1) == 0);
  }
  return n;
}

TEST(CliBounds, AnImageThatIsNoRegularFileIsRefusedBeforeItIsReadEvenWithAHistory) {
  TempDir dir("bounds");
  // Opening a FIFO for reading blocks until a writer comes, and none does here; the two devices
  // never reach an end. A run that tried to read any of them would hit the time limit, and its
  // exit status would not be 2.
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string& image : {std::string("/dev/zero"), std::string("/dev/urandom"), dir / "fifo"}) {
    for (const std::string verb : {"flash", "update --yes"}) {
      const CliRun run = RunCli("--lab --history " + dir / "h.sqlite" + " " + verb + " " + image + " --controller 1",
                                true, kLimit);
      EXPECT_EQ(run.status, 2) << verb << " " << image << "\n" << run.out;
      EXPECT_NE(run.out.find("not a regular file"), std::string::npos) << verb << " " << image << "\n" << run.out;
    }
  }
}

TEST(CliBounds, TheReadyWaitPacesAControllerThatRaisesUnitAttentionsWithoutEnd) {
  TempDir dir("bounds");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  const std::string lab = dir / "lab.json", journal = dir / "calls.jsonl";
  // The fault has no "times", so each TEST UNIT READY is answered with sense key 6, UNIT
  // ATTENTION, and the controller never becomes ready. The update can only end by running out its
  // one second of --wait.
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "SN-1",
       "controller": {"slot": "primary"},
       "faults": [{"command": "TEST_UNIT_READY", "sense_key": 6, "asc": "0x29"}]}]}]}]})";
  const CliRun run =
      RunCli("--lab-file " + lab + " --journal " + journal + " --json update " + image + " --yes --controller 1 --wait 1",
             false);
  EXPECT_EQ(run.status, 7) << run.out;
  const auto out = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(out.is_array()) << run.out;
  // 8 cleared at once; after them the pauses (0.5 s, then 1 s) leave room
  // for at most two more within the second the wait may take.
  const int sent = Count(journal, kTestUnitReady);
  // Eight at once and two after the pauses make ten; the bound leaves room for one more.
  EXPECT_LE(sent, 11) << "unit attentions cleared without pause";
  // No TEST UNIT READY gets any other answer, so attempts, cleared unit attentions and journal
  // records must all be the same number.
  EXPECT_EQ(out[0]["ready_attempts"], sent);
  EXPECT_EQ(out[0]["unit_attentions_cleared"], sent);
}

TEST(CliBounds, EndlessInputToTheResetQuestionIsNoAnswer) {
  TempDir dir("bounds");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  // /dev/zero delivers NUL bytes and never a newline, so code that reads up to the end of a line
  // would not return. Both verbs have to give up and treat it as a refusal, exit code 6.
  for (const std::string& verb : {std::string("reset --controller 1"), "update " + image + " --controller 1"}) {
    const std::string journal = dir / "calls.jsonl";
    const CliRun run = RunCli("--lab --journal " + journal + " " + verb + " < /dev/zero", true, kLimit);
    EXPECT_EQ(run.status, 6) << verb << "\n" << run.out;
    // Both verbs write to the same journal name, which is not removed in between; that does no
    // harm, since zero is expected after each.
    EXPECT_EQ(Count(journal, "27-00-00-00-00-00-40"), 0) << verb << ": a reset was sent";
    EXPECT_EQ(Blocks(journal, false), 0) << verb << ": a block was sent";
  }
}

TEST(CliBounds, AJournalThatTakesNoWritesIsRefusedBeforeAnythingIsSent) {
  TempDir dir("bounds");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  const std::string state = dir / "state.json";
  // /dev/full can be opened, but writes to it fail for want of space, so a successful open proves
  // nothing about the journal. The lab state file serves as the witness: it must not come into
  // being.
  const CliRun run = RunCli("--lab --lab-state " + state + " --journal /dev/full flash " + image + " --controller 1");
  EXPECT_EQ(run.status, 73) << run.out;
  EXPECT_NE(run.out.find("/dev/full: it is a character device"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Flashing"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(state)) << "the run went on";
}

TEST(CliBounds, WaitIsPlainDecimalSeconds) {
  TempDir dir("bounds");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  // The inner quotes are for the shell: the program receives an empty word and a 5 with a leading
  // space. 0 and 3601 are plain decimal and are refused for their range.
  for (const char* word : {"0x10", "1e2", "+5", "0", "3601", "''", "' 5'"}) {
    const std::string journal = dir / "calls.jsonl";
    // Commands left by the previous word would otherwise be counted against this one.
    std::filesystem::remove(journal);
    const CliRun run =
        RunCli("--lab --journal " + journal + " update " + image + " --controller 1 --wait " + word);
    EXPECT_EQ(run.status, 64) << word << "\n" << run.out;
    EXPECT_NE(run.out.find("--wait"), std::string::npos) << word << "\n" << run.out;
    EXPECT_EQ(Count(journal, ""), 0) << word << ": commands were sent";
  }
}

TEST(CliBounds, AControllerNamedByNumberAndSerialIsTakenOnceInEitherOrder) {
  TempDir dir("bounds");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  // The serial belongs to controller #1. Two different names for it are merged, while the same
  // word given twice is a usage error.
  const struct {
    std::string words;
    int status;
    std::string says;
  } cases[] = {
      {"OV7A-1000231,1", 0, "#1 flashed"},
      {"1,OV7A-1000231", 0, "#1 flashed"},
      {"1,1", 64, "'1' is named twice"},
      {"OV7A-1000231,OV7A-1000231", 64, "'OV7A-1000231' is named twice"},
      {"OV7A-1000231,99", 64, "there is no controller #99"},
  };
  for (const auto& c : cases) {
    const std::string journal = dir / "calls.jsonl";
    std::filesystem::remove(journal);
    const CliRun run = RunCli("--lab --journal " + journal + " flash " + image + " --controller " + c.words);
    EXPECT_EQ(run.status, c.status) << c.words << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.words << "\n" << run.out;
    // A flash sends this command once per controller, after however many blocks, so a count of 2
    // would mean that the controller was flashed once for each of its names.
    EXPECT_EQ(Count(journal, "27-00-00-00-00-00-F7"), c.status == 0 ? 1 : 0) << c.words;
    // A usage error reads no identity first.
    if (c.status == 64) {
      // In the last row the serial comes first, yet no identity may be read: the number 99 has to
      // be rejected before any serial is looked up.
      EXPECT_EQ(Count(journal, kIdentityRead), 0) << c.words;
    }
  }
}

TEST(CliBounds, AnImageChangedMidRunIsRecordedWithEveryBlockTakenAndItsReason) {
  TempDir dir("bounds");
  const std::string image = MakeImage(dir / "fw.bin", 8);
  const std::string journal = dir / "calls.jsonl", history = dir / "h.sqlite";
  const std::string command = kLimit + QUARNELL_CLI + " --lab-file " + kFixtures + "/slow_download.json --journal " +
                              journal + " --history " + history + " --json flash " + image +
                              " --controller 1 2>/dev/null";
  // popen returns while the CLI is still running, which lets the loop below watch the journal. Two
  // recorded blocks out of eight show that the download is under way when the image is rewritten.
  FILE* run = popen(command.c_str(), "r");
  while (Blocks(journal, false) < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {  // rewritten in place: the same size, other bytes
    // Opening with in and out together does not truncate, so the file keeps its length of 8 *
    // 32768 = 262144 bytes throughout and only the content differs. Leaving the braces closes the
    // file and flushes the new bytes.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    const std::string other(8 * 32768, '\x55');
    file.write(other.data(), other.size());
  }
  std::string out;
  char buffer[4096];
  // The pipe is drained to its end before pclose, which waits for the CLI to exit; a full pipe
  // would otherwise hold up the run.
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, run)) > 0;) out.append(buffer, got);
  const int raw = pclose(run);
  // A run ended by a signal has no exit code and shows as -1.
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 3);
  // The run's report and its history row both say why it failed.
  const auto report = nlohmann::json::parse(out, nullptr, false);
  ASSERT_TRUE(report.is_array() && report.size() == 1) << out;
  EXPECT_EQ(report[0]["reason"], "the image file changed during the download") << out;
  const CliRun rows = RunCli("--history " + history + " history --json", false);
  const auto list = nlohmann::json::parse(rows.out, nullptr, false);
  ASSERT_TRUE(list.is_array() && list.size() == 1) << rows.out;
  // The history has to agree with the device's side of the story, the blocks answered GOOD in the
  // journal.
  EXPECT_EQ(list[0]["blocks_sent"], Blocks(journal, true)) << rows.out;
  // The change happens after about two blocks, yet all eight are sent: the run fails at the end of
  // the download, not at the first altered block.
  EXPECT_EQ(list[0]["blocks_sent"], 8) << rows.out;
  EXPECT_EQ(list[0]["reason"], "the image file changed during the download") << rows.out;
}

}  // namespace
