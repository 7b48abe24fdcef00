// quarnell-cli's conventions as a shell user meets them: exit codes, what
// goes to standard output and what to standard error, and the texts that
// tell what happened.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/command_run.h"

namespace {

// One finished run. The two streams are kept separate because many checks here are about which of
// them a text went to.
struct Split {
  int status = -1;
  std::string out, err;
};

// Made on first use and shared by all tests of the process; the process id keeps test programs
// running side by side apart. Files stay there from test to test, which is why tests delete a
// state or history file before they rely on its absence.
std::string Scratch() {
  static const std::string dir = [] {
    const std::string d = ::testing::TempDir() + "quarnell-conventions-" + std::to_string(getpid());
    std::system(("mkdir -p " + d).c_str());
    return d;
  }();
  return dir;
}

// Runs the CLI with standard output and standard error kept apart.
Split RunSplit(const std::string& args) {
  // Every run writes to this one file, and the shell empties it at the start of each, so runs must
  // follow one another and not overlap.
  const std::string err = Scratch() + "/stderr";
  // The arguments go through the shell as they stand. Cases can therefore carry their own quotes
  // and redirections, such as '' for an empty word or < /dev/null for an input that is at its end.
  const std::string command = std::string(QUARNELL_CLI) + " " + args + " 2>" + err;
  const quarnell::testing::CommandRun ran = quarnell::testing::RunCommand(command);
  Split run;
  run.status = ran.status;
  run.out = ran.out;
  std::ifstream in(err);
  std::stringstream text;
  text << in.rdbuf();
  run.err = text.str();
  return run;
}

// Writes head at the start of the file and fills the rest with a fixed pattern: with head "X",
// byte 0 is 'X', byte 1 is 13 and byte 20 is 260 & 0xFF = 4. A head longer than size is cut off.
// An older file of the same name is replaced.
std::string Image(const std::string& name, std::size_t size, const std::string& head) {
  const std::string path = Scratch() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < size; ++i) out.put(i < head.size() ? head[i] : static_cast<char>((i * 13) & 0xFF));
  return path;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliConventions, CommandLinesExitCodesAndStreams) {
  // 4096 bytes is no multiple of 64 KB (65536), which makes this the invalid image of the last
  // row.
  const std::string small = Image("small.bin", 4096, "X");
  // Each row lists texts that a stream must contain and texts it must not; an empty list checks
  // nothing. Among the exit codes, 64 stands for a wrong command line, 66 for a sysfs root that
  // cannot be read, 6 for a cancelled reset and 2 for a bad image.
  const struct Case {
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> outHas, outLacks, errHas, errLacks;
  } cases[] = {
      {"version", "--version", 0, {"quarnell-cli "}, {}, {}, {}},
      {"short version", "-V", 0, {"quarnell-cli "}, {}, {}, {}},
      {"unknown verb named", "lst", 64, {}, {}, {"unknown command 'lst'"}, {"A subcommand is required"}},
      {"unknown option without a verb named", "--bogus", 64, {}, {}, {"--bogus"}, {"A subcommand is required"}},
      {"unknown option after a global option named", "--lab --bogus", 64, {}, {}, {"--bogus"}, {}},
      {"no verb at all", "--lab", 64, {}, {}, {"A subcommand is required"}, {}},
      {"help names the program and placeholders", "--help", 0,
       {"Usage: quarnell-cli [OPTIONS]", "--lab-file FILE", "--sysfs-root DIR"}, {"TEXT", "bench-tur", "/app/"}, {}, {}},
      {"list: entries on stdout, chatter on stderr", "--lab list", 0, {"(1) ", "(4) "}, {"Initializing..."},
       {"Initializing...", "Sense Controller Parameters..."}, {}},
      {"global options after the verb", "list --lab --json", 0, {"\"serial\""}, {"Initializing"}, {}, {}},
      {"quiet drops the chatter", "--lab --quiet list", 0, {"(1) "}, {}, {}, {"Initializing...", "Sense Controller"}},
      {"cancelled reset has its own code and names the controllers", "--lab reset --controller 2,1 < /dev/null", 6,
       {"Reset Controller(s) Cancelled."}, {}, {"#1  ", "#2  ", "no terminal to ask on"}, {"Reset Controller ...", "[y/N]"}},
      {"reset: no prompt for a key", "--lab reset --controller 1 -y", 0, {"#1 reset"}, {"Press any key"}, {},
       {"Press any key"}},
      {"assume-yes", "--lab reset --controller 1 --assume-yes", 0, {"#1 reset"}, {}, {}, {}},
#if !defined(QUARNELL_CLI_IS_WINDOWS)  // Linux reads sysfs under the root
      {"a sysfs root that is not there is no empty host", "--sysfs-root /nonexistent-root devices", 66, {},
       {"No SCSI adapters"}, {"/nonexistent-root/sys: No such file or directory"}, {}},
      {"a sysfs root with no sys/ is no empty host", "--sysfs-root /proc/self/fdinfo list", 66, {}, {},
       {"has no folder sys/"}, {}},
#else  // and Windows refuses it
      {"a sysfs root means nothing on Windows", "--sysfs-root 'C:\\' devices", 64, {}, {"No SCSI adapters"},
       {"--sysfs-root: Windows has no sysfs"}, {}},
      {"nor on a lab", "--lab --sysfs-root / list", 64, {}, {"(1) "}, {"--sysfs-root: Windows has no sysfs"}, {}},
#endif
      {"an empty sysfs root names nothing", "--sysfs-root '' devices", 64, {}, {}, {"an empty word"}, {}},
      {"bad image: completion once, on its own line", "--lab flash " + small + " --controller 1", 2,
       {"Invalid File: " + small + "\n", "#1 failed: Invalid File"}, {}, {"File size is not a multiple of 64KB\n"},
       {"Invalid File"}},
  };
  for (const Case& c : cases) {
    // All rows share the same checks below, so only this name tells which row a failure belongs
    // to.
    SCOPED_TRACE(c.name);
    const Split run = RunSplit(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const auto& s : c.outHas) EXPECT_TRUE(Has(run.out, s)) << "stdout lacks " << s << ":\n" << run.out;
    for (const auto& s : c.outLacks) EXPECT_FALSE(Has(run.out, s)) << "stdout has " << s << ":\n" << run.out;
    for (const auto& s : c.errHas) EXPECT_TRUE(Has(run.err, s)) << "stderr lacks " << s << ":\n" << run.err;
    for (const auto& s : c.errLacks) EXPECT_FALSE(Has(run.err, s)) << "stderr has " << s << ":\n" << run.err;
  }
}

TEST(CliConventions, FlashTakesTheListOrderAndSummarisesEveryController) {
  // Two blocks of 32768 bytes make exactly 64 KB, the smallest size the image check lets through.
  const std::string image = Image("fw.bin", 2 * 32768, "ORVANTIS FW 06.01");
  const std::string state = Scratch() + "/order.json";
  // A state kept from an earlier run would replace the lab's own starting point.
  std::remove(state.c_str());
  // The numbers are given out of order on purpose: 3,1,2 has to be worked through as 1, 2, 3.
  const Split run = RunSplit("--lab --lab-state " + state + " flash " + image + " --controller 3,1,2");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto first = run.err.find("Flashing Controller #1...");
  const auto third = run.err.find("Flashing Controller #3...");
  ASSERT_NE(first, std::string::npos) << run.err;
  EXPECT_LT(first, third) << run.err;
  EXPECT_TRUE(Has(run.out, "Firmware Flashing Was Successful!")) << run.out;
  // One string for all three lines, so that their order and the absence of anything between them
  // are checked as well.
  EXPECT_TRUE(Has(run.out, "#1 flashed\n#2 flashed\n#3 flashed\n")) << run.out;
  EXPECT_FALSE(Has(run.err, "Firmware Flashing Was Successful!")) << "the completion text is shown once";
}

TEST(CliConventions, FlashJsonIsAloneOnStdoutAndTellsEachController) {
  // Controller #2 refuses its commit: #1 is flashed, #3 is never tried.
  const std::string lab = Scratch() + "/commit-fails.json";
  // Only the commit of the second controller fails, with sense key 4. Its blocks are still
  // accepted, so the failure comes at the last step of its flash, when #1 is already finished.
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "OLD"}},
    {"target_id": 1, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "OLD"},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_COMMIT_FLASH", "sense_key": 4, "asc": "0x44"}]},
    {"target_id": 2, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "OLD"}}]}]}]})";
  const std::string image = Image("fw2.bin", 2 * 32768, "QTV FW 2.00");
  const Split run = RunSplit("--lab-file " + lab + " --json flash " + image + " --controller 1,2,3");
  EXPECT_EQ(run.status, 5) << "a run that committed #1 before #2 failed" << run.err;
  // This form of parse throws on anything that is not JSON, so a stray progress line on standard
  // output fails the test.
  const auto results = nlohmann::json::parse(run.out);  // nothing but JSON on stdout
  // Every controller named on the command line gets an entry, including the one that was never
  // reached.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0]["state"], "flashed");
  // 2 * 32768 bytes are sent as two blocks.
  EXPECT_EQ(results[0]["blocks_sent"], 2);
  EXPECT_EQ(results[1]["state"], "failed");
  EXPECT_EQ(results[1]["result"], 4);
  EXPECT_EQ(results[1]["result_text"], "Error During Firmware Flash Process!");
  EXPECT_EQ(results[2]["state"], "not attempted");
  // Null rather than a number, since any number could be read as the outcome of an attempt.
  EXPECT_TRUE(results[2]["result"].is_null());
}

}  // namespace

namespace {

// --json is kept by every verb --help names for it (JSON alone on standard
// output) and refused by the print-outs, which have none to give.
TEST(CliConventions, JsonIsGivenByTheVerbsTheHelpNamesAndRefusedByTheOthers) {
  const std::string help = RunSplit("--help").out;
  const std::string image = Image("json.bin", 65536, "QTV FW 2.00");
  // All rows share this history, so when its turn comes the history verb reads what the flash and
  // reset rows have recorded.
  const std::string history = Scratch() + "/json-history.sqlite";
  // takesJson is held against two things, the --json line of --help and what the verb really does,
  // so the help text cannot drift away from the program.
  const struct {
    std::string verb, args;
    bool takesJson;
  } cases[] = {
      {"devices", "", true},
      {"list", "", true},
      {"flash", image + " --controller 1", true},
      {"reset", "--controller 1 --yes", true},
      {"update", image + " --controller 1 --yes --dry-run", true},
      {"history", "", true},
      {"adapters", "", false},
      {"diag", "inquiry --device 1:0:0:0", false},
  };
  for (const auto& c : cases) {
    const Split run = RunSplit("--lab --history " + history + " --json " + c.verb + " " + c.args);
    const std::size_t at = help.find("--json"), end = help.find('\n', at);
    const std::string line = help.substr(at, end - at);
    // The comma or semicolon after the verb makes sure that it is matched as an entry of the list
    // and not as the beginning of a longer word.
    const bool named = Has(line, c.verb + ",") || Has(line, c.verb + ";");
    EXPECT_EQ(named, c.takesJson) << c.verb << " in --help:\n" << line;
    if (c.takesJson) {
      EXPECT_EQ(run.status, 0) << c.verb << "\n" << run.err;
      // Empty output is discarded by the parser too, so a verb that prints nothing fails here.
      EXPECT_FALSE(nlohmann::json::parse(run.out, nullptr, false).is_discarded()) << c.verb << "\n" << run.out;
    } else {
      EXPECT_EQ(run.status, 64) << c.verb << "\n" << run.out << run.err;
      EXPECT_TRUE(Has(run.err, "--json: '" + c.verb + "' prints for reading only")) << run.err;
      EXPECT_EQ(run.out, "") << c.verb;
    }
  }
}

TEST(CliHistory, AFlashKilledMidwayLeavesARowThatNeverReadsAsDone) {
  const std::string lab = Scratch() + "/slow.json";
  // Every block is delayed by 3 seconds. The image of 2 * 65536 bytes is four blocks, about 12
  // seconds of download, which leaves time to find the row and kill the run before it finishes.
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "OLD"},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_DOWNLOAD_BLOCK", "delay_ms": 3000}]}]}]}]})";
  const std::string image = Image("slow.bin", 2 * 65536, "QTV FW 3.00");
  const std::string history = Scratch() + "/killed.sqlite";
  std::remove(history.c_str());
  // The shell script below runs the flash in the background and polls the same history from a
  // second process until a row with started_at shows up. kill -9 gives the CLI no chance to tidy
  // up, so what remains is what it wrote before the download ended. The closing "true" hides the
  // status of the killed job, and system() returns 0.
  const std::string cli = std::string(QUARNELL_CLI) + " --lab-file " + lab + " --history " + history;
  // Started in the background, killed once its row is written (however long
  // that takes; a run that ends first leaves a finished row, which fails).
  ASSERT_EQ(std::system((cli + " -q flash " + image + " --controller 1 >/dev/null 2>&1 & pid=$!; "
                         "while kill -0 $pid 2>/dev/null; do " + std::string(QUARNELL_CLI) + " --history " + history +
                         " history --json 2>/dev/null | grep -q started_at && break; sleep 0.05; done; "
                         "kill -9 $pid; wait $pid 2>/dev/null; true")
                            .c_str()),
            0);
  const Split run = RunSplit("--history " + history + " history --json");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = nlohmann::json::parse(run.out);
  ASSERT_EQ(rows.size(), 1u) << run.out << run.err;
  // The row is written at the start and completed at the end. A run that dies in between leaves
  // its end time and result null, and the state has to say so.
  EXPECT_EQ(rows[0]["state"], "started, not finished");
  EXPECT_TRUE(rows[0]["finished_at"].is_null());
  EXPECT_TRUE(rows[0]["result"].is_null());
  // The image's size is known before the first block goes out, so even the unfinished row carries
  // it.
  EXPECT_EQ(rows[0]["image_size"], 2 * 65536);
  const std::string text = RunSplit("--history " + history + " history").out;
  EXPECT_TRUE(Has(text, "started, not finished")) << text;
  // The quote closes the firmware text read before the flash; the question mark stands where the
  // text after it would be.
  EXPECT_TRUE(Has(text, "\" -> ?")) << "no empty parameter after an unfinished run: " << text;
  EXPECT_FALSE(Has(text, "-> \"\"")) << text;
}

TEST(CliHistory, AFlashRowReadsAsOneLineWithSingleSpaces) {
  const std::string history = Scratch() + "/one-line.sqlite";
  std::remove(history.c_str());
  const std::string image = Image("one-line.bin", 65536, "ORVANTIS FW 06.01");
  // A lab run is recorded here because --history is given.
  ASSERT_EQ(RunSplit("--lab --history " + history + " -q flash " + image + " --controller 1").status, 0);
  const std::string text = RunSplit("--history " + history + " history").out;
  // The completion text and the image hash must stand on the same line, with one space after
  // "Successful!" and two before "image".
  EXPECT_TRUE(Has(text, "succeeded: Firmware Flashing Was Successful! Power-Cycle the controller(s) for the change "
                        "to take effect.  image sha256:"))
      << text;
}

TEST(CliHistory, LabRunsAreRecordedOnlyWhenAskedAndAnUnwritableHistoryStopsTheRun) {
  const std::string state = Scratch() + "/history-state.json";
  std::remove(state.c_str());
  // No folder can be created under /proc, not even by root, so this history cannot be opened
  // whoever runs the test. The reset must then stop with 73, the code also used for a journal that
  // takes no writes.
  const Split refused = RunSplit("--lab --lab-state " + state + " --history /proc/quarnell/h.sqlite reset --controller 1 -y");
  EXPECT_EQ(refused.status, 73);
  EXPECT_TRUE(Has(refused.err, "choose another with --history FILE")) << refused.err;
  EXPECT_FALSE(Has(refused.err, "Reseting Controller")) << "nothing may be sent";

  const Split lab = RunSplit("--lab reset --controller 1 -y");  // no --history: nothing recorded
  ASSERT_EQ(lab.status, 0);
  // No run has written to this file. Reading such a history says that there are no runs instead of
  // failing.
  const Split none = RunSplit("--history " + Scratch() + "/never.sqlite history");
  EXPECT_TRUE(Has(none.out, "No runs recorded")) << none.out;
}

TEST(CliHistory, AFailedResetRecordsWhyTheDeviceRefused) {
  const std::string lab = Scratch() + "/refusing.json";
  // Status 2 is CHECK CONDITION and sense key 2 is NOT READY, the words that the recorded reason
  // must contain.
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "controller": {"firmware": "OLD"},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER", "status": 2,
                 "sense_key": 2, "asc": 4}]}]}]}]})";
  const std::string history = Scratch() + "/refused.sqlite";
  std::remove(history.c_str());
  const Split reset = RunSplit("--lab-file " + lab + " --history " + history + " -q reset --controller 1 -y");
  // Only a failed reset has a reason to record, so a reset that went through would make the rest
  // meaningless.
  ASSERT_NE(reset.status, 0) << reset.err;
  const Split run = RunSplit("--history " + history + " history --json");
  ASSERT_EQ(run.status, 0) << run.err;
  const auto rows = nlohmann::json::parse(run.out);
  ASSERT_EQ(rows.size(), 1u) << run.out;
  EXPECT_EQ(rows[0]["state"], "failed");
  EXPECT_EQ(rows[0]["face"], "cli");
  // Checked before get<std::string>(), which throws on a null reason.
  ASSERT_TRUE(rows[0]["reason"].is_string()) << run.out;
  EXPECT_TRUE(Has(rows[0]["reason"].get<std::string>(), "NOT READY")) << run.out;
}

}  // namespace

namespace {

TEST(CliMultipath, TwoPathsOfOneControllerAreFlashedOnceAndListedTogether) {
  const std::string lab = std::string(QUARNELL_FIXTURES) + "/multipath.json";
  const Split list = RunSplit("--lab-file " + lab + " --json list");
  ASSERT_EQ(list.status, 0) << list.err;
  const auto entries = nlohmann::json::parse(list.out);
  ASSERT_EQ(entries.size(), 4u);
  // Entries are numbered from 1, so entries[0] is #1 and entries[2] is #3. The two point at each
  // other, so the link can be followed from either path.
  EXPECT_EQ(entries[0]["other_paths"], nlohmann::json::array({3}));
  EXPECT_EQ(entries[2]["other_paths"], nlohmann::json::array({1}));
  EXPECT_TRUE(entries[1]["other_paths"].empty());
  EXPECT_TRUE(entries[3]["other_paths"].empty()) << "no identity, no grouping";

  const std::string image = Image("mp.bin", 65536, "QTV FW 4.00");
  const std::string state = Scratch() + "/multipath-state.json";
  // Three ways to name the same controller: by the numbers of both its paths, by serial and by its
  // identifier. Each has to end in a single flash.
  const struct {
    const char* name;
    std::string controllers;
  } namings[] = {{"by number, both paths", "3,1"}, {"by serial", "SN-A"}, {"by identifier", "50-06-0B-00-00-00-00-0A"}};
  for (const auto& n : namings) {
    SCOPED_TRACE(n.name);
    // Commits add up in the saved state, so each naming must start without one for the total below
    // to be 1.
    std::remove(state.c_str());
    const Split run = RunSplit("--lab-file " + lab + " --lab-state " + state + " flash " + image + " --controller " +
                               n.controllers);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Has(run.out, "#1 flashed\n")) << run.out;
    // "3,1" names the second path first, yet the controller is reported under its lowest number.
    // The note about #3 goes to standard error, which the run further down checks.
    EXPECT_FALSE(Has(run.out, "#3")) << run.out;
    std::ifstream in(state);
    const auto saved = nlohmann::json::parse(in);
    int commits = 0;
    // Added up over all saved controllers, so a second flash shows wherever it was recorded;
    // flashing once per path would give 2.
    for (const auto& c : saved["controllers"]) commits += c["commits"].get<int>();
    EXPECT_EQ(commits, 1) << "one download and commit into the controller";
  }
  const Split both = RunSplit("--lab-file " + lab + " flash " + image + " --controller 1,3");
  EXPECT_TRUE(Has(both.err, "#3 is another path to the controller of #1")) << both.err;
  // A serial that no controller has is a usage error, and the message repeats the word so that a
  // typing mistake can be seen.
  const Split unknown = RunSplit("--lab-file " + lab + " flash " + image + " --controller SN-Z");
  EXPECT_EQ(unknown.status, 64);
  EXPECT_TRUE(Has(unknown.err, "'SN-Z'")) << unknown.err;
}

}  // namespace

namespace {

TEST(CliUpdate, ProvesEachControllerCameBackWithNewFirmware) {
  const std::string lab = Scratch() + "/update.json";
  // Controller #n is target n-1, and each fails or succeeds in its own way. #1 raises two unit
  // attentions and then answers, #2 answers its commit GOOD without taking the image, #3 stays NOT
  // READY, and #4 answers the read of its parameters with status 8, BUSY.
  std::ofstream(lab) << R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S0", "controller": {"firmware": "OLD"},
     "faults": [{"command": "TEST_UNIT_READY", "sense_key": 6, "asc": "0x29", "times": 2}]},
    {"target_id": 1, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S1", "controller": {"firmware": "OLD"},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_COMMIT_FLASH", "status": 0}]},
    {"target_id": 2, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S2", "controller": {"firmware": "OLD"},
     "faults": [{"command": "TEST_UNIT_READY", "sense_key": 2, "asc": "0x04", "ascq": 1}]},
    {"target_id": 3, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "S3", "controller": {"firmware": "OLD"},
     "faults": [{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_SENSE_PARAMETERS", "status": 8}]}]}]}]})";
  const std::string image = Image("update.bin", 65536, "QTV FW 9.00");
  // Exit code 7 means that the controller did not come back in time, 8 that it came back but no
  // change of firmware could be shown. A GOOD answer to the commit is not enough for success.
  const struct {
    const char* name;
    const char* controller;
    int status;
    const char* state;
    const char* text;
  } cases[] = {
      {"comes back, unit attentions cleared", "1", 0, "updated", "#1 updated: \"OLD\" -> \"QTV FW 9.00\""},
      {"commit answered GOOD that changed nothing", "2", 8, "failed", "came back with the firmware text it had"},
      {"never comes back", "3", 7, "failed", "did not answer TEST UNIT READY within 1 s"},
      {"firmware text unreadable: no change proven", "4", 8, "failed", "no change is proven"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No --lab-state is given, so each run starts from the lab file again. That is why the second
    // run of a row still finds "OLD" after the first has updated the controller.
    const std::string args = "--lab-file " + lab + " update --yes " + image + " --wait 1 --controller " + c.controller;
    const Split text = RunSplit(args);
    EXPECT_EQ(text.status, c.status) << text.err;
    EXPECT_TRUE(Has(text.out, c.text)) << text.out;
    const Split json = RunSplit("--json " + args);
    const auto results = nlohmann::json::parse(json.out);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["state"], c.state);
    // #4 never lets its firmware text be read, so there is no "before" to compare. The std::string
    // is needed because == on two char pointers compares addresses.
    if (std::string(c.controller) != "4") {
      EXPECT_EQ(results[0]["before"]["parameter_text"], "OLD");
    }
    EXPECT_EQ(results[0]["changed"], c.status == 0);
  }
  const Split first = RunSplit("--json --lab-file " + lab + " update -y " + image + " --controller 1");
  // The fault raises two, and the check is a lower bound, so further unit attentions, such as one
  // after a reset, do not break it.
  EXPECT_GE(nlohmann::json::parse(first.out)[0]["unit_attentions_cleared"].get<int>(), 2) << first.out;
}

TEST(CliUpdate, ADryRunChangesNothingAndOnTheHostRunsOnACopy) {
  const std::string state = Scratch() + "/dry-state.json";
  std::remove(state.c_str());
  const std::string image = Image("dry.bin", 65536, "ORVANTIS FW 07.00");
  // The rehearsal runs the whole plan and reports "#1 updated" like a real update, so the missing
  // state file is the sign that nothing was kept.
  const Split dry = RunSplit("--lab --lab-state " + state + " update --dry-run " + image + " --controller 1");
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_TRUE(Has(dry.out, "#1 updated")) << dry.out;
  EXPECT_FALSE(std::ifstream(state).good()) << "a rehearsal writes no lab state";
  // On the host the plan runs on a copy of it (here a host without SCSI
  // hosts, so the copy has no controller #1), and nothing is recorded.
  const std::string root = Scratch() + "/empty-host";
  // sys/ has to exist: without it the CLI would stop with 66 before planning anything. Left empty,
  // it describes a host that has no adapters.
  ASSERT_EQ(std::system(("mkdir -p " + root + "/sys " + root + "/dev").c_str()), 0);
  const std::string history = Scratch() + "/dry-history.sqlite";
  std::remove(history.c_str());
  const Split host = RunSplit("--sysfs-root " + root + " --history " + history + " update --dry-run " + image +
                              " --controller 1");
  // The plan gets as far as looking up the controller on the copy and fails there, as any unknown
  // controller number does.
  EXPECT_EQ(host.status, 64);
  EXPECT_TRUE(Has(host.err, "Rehearsing on a copy of this host")) << host.err;
  EXPECT_TRUE(Has(host.err, "there is no controller #1")) << host.err;
  // The history file was named on the command line, so its absence shows that the rehearsal did
  // not even create it.
  EXPECT_FALSE(std::ifstream(history).good()) << "a rehearsal records nothing";
}

}  // namespace
