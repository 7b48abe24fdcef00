// Runs quarnell-cli as an operator or a script would and checks what it says.
#include <sys/wait.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace {

using quarnell::testing::CliRun;
using quarnell::testing::RunCli;

// Standard error is left out so that the output parses as JSON. The size is asserted before the
// adapters are indexed, since the checks after it rely on adapters 0 and 1 being there.
TEST(Cli, DevicesJsonDescribesTheDefaultLab) {
  const CliRun run = RunCli("--lab devices --json", false);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto adapters = nlohmann::json::parse(run.out);
  ASSERT_EQ(adapters.size(), 3u);
  const auto& fc = adapters[1];
  EXPECT_EQ(fc["port"], 1);
  EXPECT_EQ(fc["location"], "\\\\.\\SCSI1:");
  EXPECT_EQ(fc["fibre_channel"], true);
  EXPECT_EQ(fc["capabilities"]["alignment_mask"], 7);
  // Matches are counted over all adapters, one for each model name found in a device's inquiry
  // text. The check asks for at least three, so the lab may gain controllers without breaking it.
  int controllers = 0;
  for (const auto& a : adapters)
    for (const auto& d : a["devices"])
      for (const char* model : {"ORVANTIS-A 7000", "QTV7300", "BELQUOR CTL-12", "BQ-X7200"})
        if (d["inquiry_text"].get<std::string>().find(model) != std::string::npos) ++controllers;
  EXPECT_GE(controllers, 3);
  const auto& disk = adapters[0]["devices"][0];
  EXPECT_EQ(disk["claimed"], true);
  EXPECT_EQ(disk["handle"], "PhysicalDrive0");
  EXPECT_EQ(disk["device_type"], 0);
  EXPECT_EQ(adapters[0]["devices"][3]["handle"], "adapter");  // CdRom0 is no SCSI name
}

// The message must hold the path of the faulty value within the lab file: first port, first bus,
// second device, its lun. Indexes count from 0. RunCli joins both output streams, so the text may
// arrive on either.
TEST(Cli, RefusesABadLabFileNamingTheFault) {
  const CliRun run = RunCli(std::string("--lab-file ") + QUARNELL_FIXTURES + "/bad_lab.json devices");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.out.find("/ports/0/buses/0/devices/1/lun"), std::string::npos) << run.out;
}

TEST(Cli, OnTheHostWithoutRightsToTheDevicesItSaysSo) {
  // A host with one device whose generic node only root may open, run as
  // an unprivileged user.
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  // The process id keeps the trees of test programs running at the same time apart.
  const std::string root = "/tmp/quarnell-cli-sysfs-" + std::to_string(getpid());
  const std::string dev = root + "/sys/bus/scsi/devices/0:0:0:0";
  // The order of the chmod calls matters. The recursive a+rX lets the other user walk and read the
  // tree, but it also adds read permission to sg0, so the mode 600 has to be set again at the end;
  // otherwise the open would not be refused.
  ASSERT_EQ(std::system(("mkdir -p " + root + "/sys/class/scsi_host/host0 " + dev + "/scsi_generic/sg0 " + root +
                         "/dev && touch " + root + "/dev/sg0 && chmod 600 " + root + "/dev/sg0 && chmod -R a+rX " +
                         root + " && chmod 600 " + root + "/dev/sg0")
                            .c_str()),
            0);
  // Dropping the user and group is not enough: supplementary groups inherited from root could
  // still grant access, so they are cleared too. The redirection brings the error text into the
  // pipe.
  const std::string command = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(QUARNELL_CLI) +
                              " --sysfs-root " + root + " list 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  // pclose returns the raw wait status, from which the exit code must be extracted. A program
  // killed by a signal counts as -1 below and so cannot match 77.
  const int raw = pclose(pipe);
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 77) << out;
  EXPECT_NE(out.find("Cannot open /dev/sg0: permission denied"), std::string::npos) << out;
  // A device that could not be opened must not be reported as if the host had no controllers.
  EXPECT_EQ(out.find("No Controllers Found!"), std::string::npos) << out;
  std::system(("rm -rf " + root).c_str());
}

// Only the first record is examined: it must be complete JSON on its own line and describe the
// opening of a port, ahead of any command. A parse error throws and so fails the test.
TEST(Cli, WritesTheJournalAsJsonLines) {
  const std::string journal = ::testing::TempDir() + "quarnell-journal.jsonl";
  const CliRun run = RunCli("--lab --journal " + journal + " devices");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("BELQUOR CTL-12"), std::string::npos) << run.out;
  FILE* f = std::fopen(journal.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // The first record must fit in this buffer. fgets would cut a longer one, and the cut text would
  // not parse.
  char line[4096];
  ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
  std::fclose(f);
  EXPECT_EQ(nlohmann::json::parse(line)["call"], "open");
}

}  // namespace

namespace {

// Checks the identity fields as scripts receive them and the finished list line as an operator
// sees it. The line is compared whole, so its spacing counts, including the double space before
// the vendor.
TEST(Cli, ListJsonShowsEveryControllerOfTheDefaultLabWithItsIdentity) {
  const CliRun run = RunCli("--lab list --json", false);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto controllers = nlohmann::json::parse(run.out);
  ASSERT_EQ(controllers.size(), 4u);
  // Controllers that lack one of these values must still carry a string for it: a null would fail
  // here.
  for (const auto& c : controllers) {
    for (const char* field : {"serial", "identifier", "slot", "parameter_text"})
      EXPECT_TRUE(c[field].is_string()) << field << " of " << c.dump();
  }
  // Numbers start at 1 while array positions start at 0, so controllers[0] is the one that
  // --controller 1 selects.
  EXPECT_EQ(controllers[0]["number"], 1);
  EXPECT_EQ(controllers[0]["port"], 1);
  EXPECT_EQ(controllers[1]["slot"], "Sec");
  EXPECT_EQ(controllers[0]["entry"],
            "(1) 50-06-0B-00-00-C2-62-31 OV7A-1000231  ORVANTISORVANTIS-A 7000 0520 (Pri) ORVANTIS FW 05.20");
}

}  // namespace

namespace {

// Three separate processes flash, reset and list. Nothing but the state file links them, so the
// firmware text seen by the last run shows that the earlier ones saved their results and that it
// loaded them.
TEST(Cli, FlashResetListAcrossThreeRunsShowsTheNewFirmware) {
  const std::string dir = ::testing::TempDir() + "quarnell-cli-" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string image = dir + "/fw.bin", state = dir + "/state.json";
  {
    std::FILE* f = std::fopen(image.c_str(), "wb");
    const std::string head = "ORVANTIS FW 06.01";
    // The image is 4 * 32768 = 131072 bytes, which is the four blocks the progress text counts
    // below. The version text sits at offset 0 and the rest is a repeating pattern.
    for (int i = 0; i < 4 * 32768; ++i)
      std::fputc(i < static_cast<int>(head.size()) ? head[i] : (i * 13) & 0xFF, f);
    std::fclose(f);
  }
  // A state left in the folder would carry its own firmware and reset count, and the check for
  // exactly one reset would fail.
  std::remove(state.c_str());
  // The trailing space lets each run append its verb directly.
  const std::string lab = "--lab --lab-state " + state + " ";

  // The controllers are named out of order on purpose: the messages must still use the right
  // number for each.
  CliRun run = RunCli(lab + "flash " + image + " --controller 2,1");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Flashing Controller #2...\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Firmware Flashing Was Successful!"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Controller #1: block 4 of 4"), std::string::npos) << run.out;

  run = RunCli(lab + "reset --controller 1,2 --yes");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("Reset Controller #2 Successful"), std::string::npos) << run.out;

  run = RunCli(lab + "list --json", false);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto controllers = nlohmann::json::parse(run.out);
  EXPECT_EQ(controllers[0]["parameter_text"], "ORVANTIS FW 06.01");
  EXPECT_EQ(controllers[1]["parameter_text"], "ORVANTIS FW 06.01");
  // Controller 3 was not named in either run, so its text must differ. This catches a flash that
  // reaches more controllers than were asked for.
  EXPECT_NE(controllers[2]["parameter_text"], "ORVANTIS FW 06.01");

  std::ifstream in(state);
  const auto saved = nlohmann::json::parse(in);
  // The expected digest comes from the system's sha256sum, independent of the program under test.
  // Its output is 64 hex digits followed by the file name, hence the first 64 characters below. If
  // the command cannot run, the text stays empty and the comparison fails.
  const CliRun sha = [&] {
    CliRun r{0, ""};
    FILE* p = popen(("sha256sum " + image).c_str(), "r");
    char buffer[128] = {};
    if (p != nullptr && std::fgets(buffer, sizeof buffer, p) != nullptr) r.out = buffer;
    if (p != nullptr) pclose(p);
    return r;
  }();
  EXPECT_EQ(saved["controllers"][0]["active"]["sha256"], sha.out.substr(0, 64));
  EXPECT_EQ(saved["controllers"][0]["resets"], 1);
  // The reset must have stayed with the two controllers named, just as the flash did.
  EXPECT_EQ(saved["controllers"][2]["resets"], 0);
}

// Two failures that a script has to tell apart: an image that cannot be opened gives the flash
// result 1, a wrong command line gives 64. The second run has both faults, and the answer names
// the controller, so the number is judged before the image is opened.
TEST(Cli, FlashExitsWithTheFlashResultAndItsText) {
  const CliRun missing = RunCli("--lab flash /nonexistent/fw.bin --controller 1");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("Error Attempting to Open /nonexistent/fw.bin"), std::string::npos) << missing.out;
  const CliRun noSuch = RunCli("--lab flash /nonexistent/fw.bin --controller 9");
  EXPECT_EQ(noSuch.status, 64);
  EXPECT_NE(noSuch.out.find("no controller #9"), std::string::npos) << noSuch.out;
}

TEST(Cli, TheLabFilesImageFaultAbortsTheFlashAndCommitsNothing) {
  const std::string dir = ::testing::TempDir() + "quarnell-cli-fault-" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string image = dir + "/fw.bin", labFile = dir + "/lab.json", journal = dir + "/calls.jsonl";
  {
    // Both streams are closed at the end of this block, which flushes them. Without it the program
    // could read a short image or an incomplete lab file.
    std::ofstream out(image, std::ios::binary);
    out << std::string(4 * 32768, 'F');
    std::ofstream lab(labFile);
    // The image on disk is whole, with four blocks. The read error at block 3 comes from the lab
    // file, so the failure strikes at a known point.
    lab << R"({"image_fault": {"kind": "read_error", "block": 3}, "ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {}}]}]}]})";
  }
  const CliRun run = RunCli("--lab-file " + labFile + " --journal " + journal + " flash " + image + " --controller 1");
  EXPECT_EQ(run.status, 3) << run.out;
  EXPECT_NE(run.out.find("FLASH ABORTED!"), std::string::npos) << run.out;
  // Blocks 1 and 2 went out, then the cancel; no commit.
  std::ifstream in(journal);
  std::string line, subs;
  while (std::getline(in, line)) {
    const auto record = nlohmann::json::parse(line);
    const std::string cdb = record.value("cdb", "");
    // As the bytes are written with dashes between them, character 18 starts the seventh byte, the
    // sub-operation: "27-00-00-00-00-00-D2" adds "D2 ".
    if (cdb.rfind("27-", 0) == 0) subs += cdb.substr(18, 2) + " ";
  }
  // Block 3 is the one that could not be read, so two downloads are sent and the cancel follows
  // directly. Comparing the whole sequence also rules out a commit anywhere in it.
  EXPECT_EQ(subs, "D2 D2 D3 ");
  // The image, not the controller, failed it: the report and the history say why.
  const std::string history = dir + "/h.sqlite";
  // A second run repeats the fault with a history and JSON output. The first run did not name this
  // history, so exactly one row is expected in it below.
  const CliRun json = RunCli("--lab-file " + labFile + " --history " + history + " --json flash " + image +
                                 " --controller 1",
                             false);
  // Parsing with exceptions off turns unexpected output into a value that is not an array, so the
  // assertion below can print what the program said.
  const auto results = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(results.is_array() && results.size() == 1) << json.out;
  EXPECT_EQ(results[0]["reason"], "the image file could not be read at block 3") << json.out;
  const auto rows = nlohmann::json::parse(RunCli("--history " + history + " history --json", false).out, nullptr, false);
  ASSERT_TRUE(rows.is_array() && rows.size() == 1) << rows;
  EXPECT_EQ(rows[0]["reason"], "the image file could not be read at block 3") << rows;
  // update's flash says it the same way.
  const CliRun update = RunCli("--lab-file " + labFile + " --json update " + image + " --controller 1 --yes", false);
  EXPECT_EQ(update.status, 3) << update.out;
  const auto updated = nlohmann::json::parse(update.out, nullptr, false);
  ASSERT_TRUE(updated.is_array() && updated.size() == 1) << update.out;
  EXPECT_EQ(updated[0]["reason"], "the image file could not be read at block 3") << update.out;
  std::system(("rm -rf " + dir).c_str());
}

// Reading from /dev/null meets the end of input at once, so the question gets no answer. That must
// count as a refusal with its own status, and no reset may have begun.
TEST(Cli, ResetWithoutConfirmationIsCancelled) {
  const CliRun run = RunCli("--lab reset --controller 1 < /dev/null");
  EXPECT_EQ(run.status, 6);
  EXPECT_NE(run.out.find("Reset Controller(s) Cancelled."), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Reset Controller ..."), std::string::npos) << run.out;
}

}  // namespace

namespace {

// The diag table pairs each command with its exit status and a piece of its output. Success gives
// 0, a device answering with a SCSI error gives 1, the failed probe gives 2, and a wrong device
// address or command name gives 64.
TEST(Cli, AdaptersAndDiagExitWithTheCommandsOutcome) {
  const CliRun adapters = RunCli("--lab adapters", false);
  EXPECT_EQ(adapters.status, 0);
  EXPECT_NE(adapters.out.find("Location:         \\\\.\\SCSI2:\n"), std::string::npos) << adapters.out;
  EXPECT_NE(adapters.out.find("IsFibreChannel:   Y\n"), std::string::npos);

  // Some expected figures follow from the SCSI formats. The LUN list has an 8-byte header and 8
  // bytes an entry, so 24 bytes mean two units. The passed-through 12000000FF00 is an INQUIRY for
  // up to 255 bytes, so a product name comes back; six zero bytes are TEST UNIT READY, which
  // returns no data.
  const struct {
    const char* args;
    int status;
    const char* printed;
  } cases[] = {
      {"diag tur --device 0:0:0:0", 0, "ExecuteTestUnitReady:\n"},
      {"diag vpd 80 --device 1:0:0:0", 0, "OV7A-1000231"},
      {"diag mode-sense 3F --device 0:0:1:0", 0, "ExecuteModeSense:\n"},
      {"diag luns --device 1:0:0:0", 0, "Data Transferred: 24 Bytes"},
      {"diag reserve --device 0:0:0:0", 0, "ExecReserve( SCSI_RESERVE )"},
      {"diag release --device 0:0:0:0", 0, "ExecReserve( SCSI_RELEASE )"},
      {"diag sense --device 0:0:0:0", 0, "RequestSense:\n"},
      {"diag inquiry --device 2:1:2:0", 0, "QUANTEV QTV7300"},
      {"diag clear-ua --device 0:0:4:0", 0, "ExecuteTestUnitReady:\n"},
      {"diag vpd 83 --device 0:0:0:0", 1, "Scsi status: 02h"},
      {"diag fc-probe --device 1:0:0:0", 0, "ProbeFcPassThrough: 0"},
      {"diag fc-probe --device 0:0:0:0", 2, "ProbeFcPassThrough: 1"},
      {"diag fc-passthrough 0001 000000000000 --device 1:0:0:0", 0, "Completed: 0 bytes"},
      {"diag fc-passthrough 0000 12000000FF00 --device 1:0:1:0", 0, "ORVANTIS-A 7000"},
      {"diag tur --device 9:0:0:0", 64, "no device at 9:0:0:0"},
      {"diag frob --device 0:0:0:0", 64, "unknown diag command 'frob'"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(std::string("--lab ") + c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    // The text need only occur somewhere in the output, so a command may print more around it
    // without breaking its case.
    EXPECT_NE(run.out.find(c.printed), std::string::npos) << c.args << "\n" << run.out;
  }
}

}  // namespace

namespace {

// Ends with a space so that a verb can be appended directly. The lab it names has controllers and
// a port that refuse certain requests.
const std::string kRefusing = std::string("--lab-file ") + QUARNELL_FIXTURES + "/refusing_controllers.json ";

// Each failure keeps its own text and adds the reason the device or the
// transport gave, on standard error.
TEST(Cli, SaysWhyADeviceRefusedBesideTheUsualTexts) {
  const std::string dir = ::testing::TempDir() + "quarnell-refuse-" + std::to_string(getpid());
  std::system(("mkdir -p " + dir).c_str());
  const std::string image = dir + "/fw.bin";
  {
    std::FILE* f = std::fopen(image.c_str(), "wb");
    // The 65536 bytes make two blocks of 32 KB. The content does not matter here, because the
    // controller refuses the upload.
    for (int i = 0; i < 65536; ++i) std::fputc(i & 0xFF, f);
    std::fclose(f);
  }
  // said lists the texts that must all appear; an empty list means that the output must not
  // mention a refusal at all. The texts ending in "0x" leave the command's code open. For
  // "--device all", the headings of both devices are required, which shows that the first refusal
  // does not end the run.
  const struct {
    std::string args;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      {"flash " + image + " --controller 1", 3,
       {"ERROR: Image did not upload properly", "controller #1 refused: command 0x",
        "CHECK CONDITION, sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x20/0x00 (INVALID COMMAND OPERATION CODE)"}},
      {"reset --controller 2 --yes", 1,
       {"Reset Controller failed.", "controller #2 refused: command 0x", "the call failed: ERROR_SEM_TIMEOUT (121)"}},
      {"diag vpd 80 --device 1:0:0:0", 0, {}},
      {"diag vpd 81 --device all", 1,
       {"--- device 1:0:0:0\nExecuteInquiry Mode Page 81h:", "--- device 1:0:1:0\nExecuteInquiry Mode Page 81h:",
        "the device refused: command 0x12"}},
      {"diag vpd 81 --device 1:0:0:0", 1,
       {"the device refused: command 0x12: CHECK CONDITION, sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x24/0x00 (INVALID FIELD IN CDB)"}},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(kRefusing + c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    for (const std::string& text : c.said) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    if (c.said.empty()) {
      EXPECT_EQ(run.out.find("refused"), std::string::npos) << run.out;
    }
  }
  // With --json, standard output carries the outcome and the reason alone,
  // one object a controller.
  CliRun run = RunCli(kRefusing + "flash " + image + " --controller 1 --json", false);
  EXPECT_EQ(run.status, 3);
  auto report = nlohmann::json::parse(run.out);
  // The result in the report is the same number as the exit status, so a script may use either.
  EXPECT_EQ(report[0]["result"], 3);
  EXPECT_EQ(report[0]["state"], "failed");
  EXPECT_EQ(report[0]["failure"]["sense_key_name"], "ILLEGAL REQUEST");
  EXPECT_EQ(report[0]["failure"]["asc_text"], "INVALID COMMAND OPERATION CODE");
  EXPECT_NE(report[0]["reason"].get<std::string>().find("INVALID COMMAND OPERATION CODE"), std::string::npos);
  // One controller resets and the other fails. The status reports the failure while the array
  // keeps one entry for each in the order asked, so a script can tell which one went through.
  run = RunCli(kRefusing + "reset --controller 1,2 --yes --json", false);
  EXPECT_EQ(run.status, 1);
  report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report[0]["state"], "reset");
  EXPECT_EQ(report[1]["state"], "failed");
  EXPECT_EQ(report[1]["result_text"], "Reset Controller #2 Failed!.");
  EXPECT_EQ(report[1]["failure"]["call_error_name"], "ERROR_SEM_TIMEOUT");
}

// A partial failure must not cost the rest of the results: the output stays complete and
// parseable, the entry that failed carries its reason, and the exit status is 1.
TEST(Cli, ListAndDevicesNameWhatFailedAndExitNonZero) {
  CliRun run = RunCli(std::string("--lab-file ") + QUARNELL_FIXTURES + "/identity.json list --json", false);
  EXPECT_EQ(run.status, 1) << run.out;
  auto controllers = nlohmann::json::parse(run.out);
  ASSERT_EQ(controllers.size(), 4u);
  // The controllers that answered carry a null failure, so one controller's error must not spill
  // over to its neighbours.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(controllers[i]["failure"].is_null()) << i;
  EXPECT_EQ(controllers[3]["failure"]["call_error_name"], "ERROR_SEM_TIMEOUT");  // its last refused query
  // The same lab in the plain form. Standard error is joined this time, because the warning may be
  // written there.
  run = RunCli(std::string("--lab-file ") + QUARNELL_FIXTURES + "/identity.json list");
  EXPECT_NE(run.out.find("controller #4 (port 0, path 0, target 3, LUN 0) failed a query: command 0x"),
            std::string::npos)
      << run.out;

  // A port that opens but cannot report its devices is named, and the ports
  // after it are still read.
  run = RunCli(kRefusing + "devices --json", false);
  EXPECT_EQ(run.status, 1);
  const auto adapters = nlohmann::json::parse(run.out);
  // Both ports are reported. The one that could be read comes first, and the one left out follows
  // it although its number is lower, so an entry has to be identified by its port and not by its
  // position.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0]["port"], 1);
  EXPECT_EQ(adapters[0]["devices"].size(), 2u);
  EXPECT_EQ(adapters[1]["port"], 0);
  EXPECT_EQ(adapters[1]["left_out"], true);
  EXPECT_EQ(adapters[1]["error"], "ERROR_IO_DEVICE");
  // Standard error is left out again, so this shows that the plain devices output itself names the
  // port that was left out.
  run = RunCli(kRefusing + "devices", false);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\\\\.\\SCSI0:  left out: its inquiry-data request failed: ERROR_IO_DEVICE"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\\\\.\\SCSI1:  Scsi Port 1"), std::string::npos) << run.out;
  run = RunCli(kRefusing + "list --json", false);
  EXPECT_EQ(run.status, 1);
  controllers = nlohmann::json::parse(run.out);
  // Three entries, of which the last stands for the port that was left out. A script counting
  // controllers has to skip entries marked left_out.
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_EQ(controllers[2]["left_out"], true);
  // For the plain list the message is looked for with standard error joined, unlike the devices
  // run above.
  run = RunCli(kRefusing + "list");
  EXPECT_NE(run.out.find("port 0 (\\\\.\\SCSI0:) was left out: its inquiry-data request failed: ERROR_IO_DEVICE"),
            std::string::npos)
      << run.out;
}

}  // namespace
