// quarnell-cli told to stop, or losing its standard output, in the middle of
// a flash: the download is stopped and cancelled, the state saved, the run
// recorded, no temporary file left; and the files of one run never overwrite
// one another.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// Holds the fixture folder without a trailing slash, so file names are appended with their own, as
// in "/slow_download.json".
const std::string kFixtures = QUARNELL_FIXTURES;

// A file that cannot be opened reads as an empty string, so the polling loops may call this before
// the child has created its file. Parsing that empty text with exceptions off gives a value that
// is not an object, which the tests then assert on.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child may still be writing when this reads, so the last line can be half a record. Parsing
// with exceptions off turns such a line into a discarded value in the vector instead of ending the
// test; callers must check is_object() before they read a field.
std::vector<nlohmann::json> Records(const std::string& journal) {
  std::vector<nlohmann::json> records;
  std::ifstream in(journal);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line, nullptr, false));
  return records;
}

// The vendor sub-operations the journal shows, in order ("D2" a block, "D3" a
// cancel, "F7" a commit).
std::vector<std::string> VendorCalls(const std::string& journal) {
  std::vector<std::string> calls;
  for (const auto& r : Records(journal)) {
    // value() throws on anything but an object, so a half-written line is treated here as a record
    // without a command.
    const std::string cdb = r.is_object() ? r.value("cdb", "") : "";
    // The command bytes are two hex digits each, joined by dashes, so byte n starts at character
    // 3n. The sub-operation is byte 6, at character 18: "27-00-00-00-00-00-D2" gives "D2". The
    // text needs 20 characters to hold that byte whole.
    if (cdb.rfind("27-", 0) == 0 && cdb.size() >= 20) calls.push_back(cdb.substr(18, 2));
  }
  return calls;
}

// Counts the files that share the given name plus a further suffix, which is how a temporary file
// beside it would show. The directory is listed afresh at each call, so call it after the child
// has ended.
int Leftovers(const TempDir& dir, const std::string& name) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string file = entry.path().filename().string();
    // For "state.json" this counts "state.json.x1" but neither "state.json" itself, which lacks
    // the second dot, nor "state.json.lock", which may stay behind.
    if (file.rfind(name + ".", 0) == 0 && file != name + ".lock") ++n;
  }
  return n;
}

// A child running quarnell-cli with the given arguments; standard output to
// stdoutFd (-1: /dev/null), standard error to a file.
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd, const std::string& errFile) {
  // The parent returns at once with the child's id and must reap it, through AwaitWhileRunning or
  // ExitStatus. The lines below run in the child alone. stdoutFd stays the caller's to close.
  const pid_t child = fork();
  if (child != 0) return child;
  const int null = open("/dev/null", O_RDWR);
  dup2(stdoutFd >= 0 ? stdoutFd : null, 1);
  // Truncating matters where several cases share one error file: text from an earlier run must not
  // satisfy a later search.
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(err, 2);
  dup2(null, 0);
  std::vector<char*> argv{const_cast<char*>(QUARNELL_CLI)};
  // These pointers lead into the strings of args, which outlive them here because execv replaces
  // the process before the function could return.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(QUARNELL_CLI, argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and buffered output copied from
  // the test process, which would otherwise run or be written twice.
  _exit(127);
}

// Blocks until the child ends and reaps it, so it may be called once for a child, and not after
// AwaitWhileRunning returned false. Death by a signal is moved above 1000 to keep it apart from an
// exit status: a child killed by SIGTERM (15) gives 1015, one that handled it and exited gives
// 143.
int ExitStatus(pid_t child) {
  int raw = 0;
  waitpid(child, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
}

// Waits until what = true while the child runs; false (the child reaped, its
// status in status) when it ended first.
template <typename What>
bool AwaitWhileRunning(pid_t child, int& status, What what) {
  // The condition is tested before the child, so one that already holds wins even if the child has
  // ended. There is no time limit: the loop ends when the condition holds or the child does.
  while (!what()) {
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, and its id once it has ended and been
    // reaped.
    if (waitpid(child, &raw, WNOHANG) == child) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1000 + WTERMSIG(raw);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Counts the block downloads journaled so far; a journal not yet created counts as none. The tests
// use it to time a signal to the middle of a flash.
bool HasBlocks(const std::string& journal, std::size_t n) {
  std::size_t blocks = 0;
  for (const auto& c : VendorCalls(journal)) blocks += c == "D2";
  return blocks >= n;
}

// Each case flashes two controllers, waits for two journaled blocks, sends its signal and then
// reads the journal, the saved state, the history and the error text. The expected status is 128
// plus the signal number, so SIGINT (2) gives 130.
TEST(CliStop, AStopSignalDuringAFlashCancelsSavesRecordsAndCleansUp) {
  TempDir dir("stop");
  const std::string image = MakeImage(dir / "fw.bin", 32);  // 32 blocks of 150 ms
  const struct {
    int signal, status;
    const char* name;
    const char* verb;  // update's flash stops as flash does, with the same text
  } cases[] = {{SIGINT, 130, "SIGINT", "flash"},
               {SIGTERM, 143, "SIGTERM", "flash"},
               {SIGHUP, 129, "SIGHUP", "flash"},
               {SIGTERM, 143, "SIGTERM", "update"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb);
    // SIGTERM appears twice, so the verb is needed to keep the names apart. Every case then starts
    // without a journal, state or history of its own, and the counts below belong to one run.
    const std::string run = std::string(c.name) + "-" + c.verb;
    const std::string journal = dir / (run + ".jsonl"), state = dir / (run + ".json"),
                      history = dir / (run + ".sqlite"), err = dir / "err.txt";
    std::vector<std::string> args = {"--lab-file", kFixtures + "/slow_download.json", "--lab-state", state, "--journal",
                                     journal,      "--history", history, c.verb, image, "--controller", "1,2"};
    // The child's standard input is /dev/null, so nobody could answer a question from update.
    if (std::string(c.verb) == "update") args.push_back("--yes");
    const pid_t child = Spawn(args, -1, err);
    int status = 0;
    // Two blocks in, 30 of the first controller's 32 remain, about 4.5 seconds at 150 ms a block.
    // That leaves ample time for the signal beside a poll of 20 ms.
    ASSERT_TRUE(AwaitWhileRunning(child, status, [&] { return HasBlocks(journal, 2); }))
        << c.name << ": ended first with " << status << "\n" << Slurp(err);
    kill(child, c.signal);
    EXPECT_EQ(ExitStatus(child), c.status) << c.name << "\n" << Slurp(err);
    // Other vendor sub-operations in the journal are dropped, so the last entry tells how the
    // download itself ended.
    std::vector<std::string> firmware;  // blocks, cancels and commits, in order
    for (const auto& call : VendorCalls(journal))
      if (call == "D2" || call == "D3" || call == "F7") firmware.push_back(call);
    ASSERT_FALSE(firmware.empty());
    EXPECT_EQ(firmware.back(), "D3") << c.name << ": the last firmware command is no cancel";
    // A complete download would be 32 blocks and one closing command, 33 in all. Fewer, with a
    // cancel at the end, means that at least one block was not sent.
    EXPECT_LT(firmware.size(), 33u) << c.name << ": the download went on";
    const nlohmann::json saved = nlohmann::json::parse(Slurp(state), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << c.name << ": no state saved";
    for (const auto& controller : saved["controllers"]) {
      // The fallback values, true here and -1 below, are the failing ones, so a field absent from
      // the saved state fails the test instead of passing unnoticed.
      EXPECT_EQ(controller.value("download_open", true), false) << saved.dump(2);
      EXPECT_EQ(controller.value("commits", -1), 0) << saved.dump(2);
    }
    EXPECT_EQ(Leftovers(dir, run + ".json"), 0) << c.name << ": a temporary state file is left";
    // A separate run reads the history back, which shows that the row reached the file. Standard
    // error is left out so that the output parses as JSON.
    const CliRun rows = RunCli("--history " + history + " history --json", false);
    const auto list = nlohmann::json::parse(rows.out, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 1) << c.name << "\n" << rows.out;  // #2 was never started
    EXPECT_EQ(list[0]["state"], "failed") << rows.out;
    EXPECT_EQ(list[0]["result_text"], std::string("cancelled by ") + c.name +
                                          ": the download was stopped after the block in flight and cancelled; "
                                          "nothing was committed")
        << rows.out;
    EXPECT_NE(Slurp(err).find(std::string("stopped by ") + c.name), std::string::npos) << Slurp(err);
  }
}

// The first signal arrives during a slow block, where the run has to wait before it can cancel.
// The second must end it without that wait, so the journal may hold no cancel.
TEST(CliStop, ASecondSignalEndsTheRunAtOnceAndRemovesTheTemporaryState) {
  TempDir dir("stop");
  const std::string image = MakeImage(dir / "fw.bin", 32);
  const std::string journal = dir / "calls.jsonl", state = dir / "state.json", lab = dir / "lab.json";
  {  // each block takes long enough that the first signal is still waiting on one when the second comes
    std::string text = Slurp(kFixtures + "/slow_download.json");
    // The 15 is the length of the text being replaced. The fixture must keep that exact spelling,
    // spacing included: otherwise find returns npos and replace throws.
    text.replace(text.find("\"delay_ms\": 150"), 15, "\"delay_ms\": 3000");
    std::ofstream(lab) << text;
  }
  const pid_t child = Spawn({"--lab-file", lab, "--lab-state", state, "--journal", journal, "flash", image,
                             "--controller", "1"},
                            -1, dir / "err.txt");
  int status = 0;
  ASSERT_TRUE(AwaitWhileRunning(child, status, [&] { return HasBlocks(journal, 1); })) << status;
  kill(child, SIGINT);
  // The second signal once the first was taken (two sent at once may arrive as one).
  ASSERT_TRUE(AwaitWhileRunning(child, status, [&] {
    return Slurp(dir / "err.txt").find("a second signal stops at once") != std::string::npos;
  })) << status;
  kill(child, SIGINT);
  // A status of 130, not 1002, shows that the program exited by itself and was not killed by the
  // signal, which is what gave it the chance to remove its temporary file.
  EXPECT_EQ(ExitStatus(child), 130);
  for (const auto& c : VendorCalls(journal)) EXPECT_NE(c, "D3") << "the second signal waited for the cancel";
  EXPECT_EQ(Leftovers(dir, "state.json"), 0) << "a temporary state file is left";
}

// A run waiting for another run's lock (its lab state, or the shared state
// its lab names) ends at the first stop signal, with nothing written.
TEST(CliStop, AStopSignalEndsAWaitForALockedState) {
  TempDir dir("stop");
  // The relative name fabric.json is expected to resolve beside the lab file, which is why the
  // second case below holds the lock of that path. Its own state, own.json, stays free, so the
  // wait can only concern the shared one.
  const std::string sharedLab = dir / "shared-lab.json";
  std::ofstream(sharedLab) << R"({"shared_state": "fabric.json", "ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "SN-A",
     "controller_id": "A", "controller": {}}]}]}]})";
  const struct {
    std::vector<std::string> args;
    std::string held;  // the file whose lock another run holds
  } cases[] = {
      {{"--lab", "--lab-state", dir / "state.json", "list"}, dir / "state.json"},
      {{"--lab-file", sharedLab, "--lab-state", dir / "own.json", "list"}, dir / "fabric.json"},
  };
  for (const auto& c : cases) {
    // An flock belongs to the open file description, so the program's own open of the lock file
    // has to wait even though this process is its parent. O_CLOEXEC keeps this descriptor out of
    // the program once it is executed.
    const int lock = open((c.held + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    // Each case has its own error file. The child truncates it only after the fork, so with a
    // shared one the poll below could match the previous child's waiting message and send the
    // signal too early.
    const std::string err = dir / ("err-" + std::filesystem::path(c.held).filename().string());
    const pid_t child = Spawn(c.args, -1, err);
    int status = 0;
    ASSERT_TRUE(AwaitWhileRunning(child, status, [&] {
      return Slurp(err).find("waiting for another run") != std::string::npos;
    })) << status << "\n" << Slurp(err);
    kill(child, SIGTERM);
    EXPECT_EQ(ExitStatus(child), 143) << Slurp(err);
    EXPECT_NE(Slurp(err).find("stopped by SIGTERM"), std::string::npos) << Slurp(err);
    // The lock is released only after the child has ended, so the child cannot have obtained it
    // and gone on to write.
    close(lock);
    for (const auto& name : {"state.json", "own.json", "fabric.json"}) {
      EXPECT_FALSE(std::filesystem::exists(dir / name)) << name << " was written";
      EXPECT_EQ(Leftovers(dir, name), 0) << "a temporary file is left beside " << name;
    }
  }
}

// The pipe has no reader from the start, so the run's results cannot be delivered. The run must
// still finish, save its state and only then report the failure through its status and standard
// error.
TEST(CliStop, AClosedStandardOutputIsAnErrorOnlyAfterTheRunIsSaved) {
  TempDir dir("stop");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  const struct {
    std::vector<std::string> args;
  } cases[] = {
      {{"flash", image, "--controller", "1", "--json"}},
      {{"flash", image, "--controller", "1"}},
      {{"list"}},
  };
  for (const auto& c : cases) {
    const std::string state = dir / "state.json", err = dir / "err.txt";
    // Without this, a state left by the previous case could pass for a saved one, and its commit
    // would be added to the count of 1 expected below.
    std::filesystem::remove(state);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // nobody reads: every write fails
    std::vector<std::string> args{"--lab", "--lab-state", state};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const pid_t child = Spawn(args, fds[1], err);
    close(fds[1]);
    // Writing to a pipe without a reader raises SIGPIPE, whose default is to kill the process;
    // that would show here as 1013. The 74 requires an ordinary exit.
    EXPECT_EQ(ExitStatus(child), 74) << c.args[0] << "\n" << Slurp(err);
    EXPECT_NE(Slurp(err).find("could not be written to standard output"), std::string::npos) << Slurp(err);
    const auto saved = nlohmann::json::parse(Slurp(state), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << "the state was not saved";
    if (c.args[0] == "flash") {
      EXPECT_EQ(saved["controllers"][0]["commits"], 1) << saved.dump(2);
    }
    EXPECT_EQ(Leftovers(dir, "state.json"), 0);
  }
}

// A full disk takes no results: every verb that writes them says so with
// the system's reason and the same status, after its run was saved.
TEST(CliStop, AFullDiskIsAnErrorOnlyAfterTheRunIsSaved) {
  TempDir dir("stop");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  // All the verbs share one state and one history, so their effects add up across the loop and are
  // checked once after it.
  const std::string state = dir / "state.json", history = dir / "h.sqlite";
  const std::string verbs[] = {"list",
                               "list --json",
                               "devices",
                               "flash " + image + " --controller 1 --json",
                               "history",
                               "snapshot",
                               "adapters",
                               "diag tur --device 1:0:0:0",
                               "diag inquiry --device all",
                               "reset --controller 1 --yes",
                               "flash " + image + " --controller 1"};
  for (const auto& verb : verbs) {
    // The order of the redirections matters: standard error goes to the captured pipe first, then
    // standard output alone moves to /dev/full, where every write fails for lack of space. RunCli
    // does not fit, because it appends its own 2>&1 last and would send the messages to /dev/full
    // too.
    const auto run = quarnell::testing::RunCommand(std::string(QUARNELL_CLI) + " --lab --lab-state " + state +
                                                   " --history " + history + " " + verb + " 2>&1 >/dev/full");
    EXPECT_EQ(run.status, 74) << verb << "\n" << run.out;
    EXPECT_NE(run.out.find("the results could not be written to standard output"), std::string::npos)
        << verb << "\n" << run.out;
    EXPECT_NE(run.out.find("(No space left on device)"), std::string::npos) << verb << "\n" << run.out;
  }
  const auto saved = nlohmann::json::parse(Slurp(state), nullptr, false);
  ASSERT_TRUE(saved.is_object()) << "the state was not saved";
  // Two of the verbs flash controller 1, once with --json and once without, hence two commits.
  EXPECT_EQ(saved["controllers"][0]["commits"], 2) << saved.dump(2);
  EXPECT_NE(RunCli("--history " + history + " history --json", false).out.find("succeeded"), std::string::npos);
}

// The help and the version are results too: one that standard output did
// not take is an error, whichever way the command line asked for it.
TEST(CliStop, AHelpOrVersionThatCannotBeWrittenIsAnError) {
  // The list covers the long and short options, alone, after another option, and after a verb.
  for (const char* args : {"--help", "--version", "-V", "--lab --version", "flash --help", "--lab list --help"}) {
    const auto run = quarnell::testing::RunCommand(std::string(QUARNELL_CLI) + " " + args + " 2>&1 >/dev/full");
    EXPECT_EQ(run.status, 74) << args << "\n" << run.out;
    EXPECT_NE(run.out.find("could not be written to standard output (No space left on device)"), std::string::npos)
        << args << "\n" << run.out;
  }
}

TEST(CliStop, FilesOfOneRunThatAreOneFileAreRefusedBeforeAnyIsWritten) {
  TempDir dir("stop");
  const std::string image = MakeImage(dir / "fw.bin", 2);
  const std::string lab = dir / "lab.json";
  // A copy, since the cases name the lab file as an output too, and a failing run could overwrite
  // the fixture.
  std::filesystem::copy_file(kFixtures + "/slow_download.json", lab);
  std::ofstream(dir / "h.db") << "a history";
  std::filesystem::create_symlink(image, dir / "link.bin");
  // A hard link has a path of its own and nothing to resolve, so comparing names cannot reveal it;
  // the file's identity has to be compared.
  ASSERT_EQ(link(lab.c_str(), (dir / "hard.json").c_str()), 0);
  // The folder must exist for "sub/../new.jsonl" to resolve. That case names a file that does not
  // exist yet, so there is no file identity to compare, only the path.
  std::filesystem::create_directory(dir / "sub");
  const struct {
    // kept is the file the refused run must leave as it was. In the entries below, / binds tighter
    // than +, so a path is joined before it is added to the arguments.
    std::string args, kept;
  } cases[] = {
      {"--lab --journal " + dir / "h.db" + " --history " + dir / "h.db" + " flash " + image + " --controller 1",
       dir / "h.db"},
      {"--lab-file " + lab + " --journal " + lab + " list", lab},
      {"--lab --journal " + image + " flash " + image + " --controller 1", image},
      {"--lab --journal " + dir / "link.bin" + " flash " + image + " --controller 1", image},
      {"--lab-file " + lab + " --lab-state " + dir / "hard.json" + " list", lab},
      {"--lab --lab-state " + image + " update " + image + " --controller 1", image},
      {"--lab-file " + lab + " --history " + lab + " history", lab},
      {"--lab --journal " + dir / "sub/../new.jsonl" + " --lab-state " + dir / "new.jsonl" + " list",
       dir / "new.jsonl"},
  };
  for (const auto& c : cases) {
    const std::string before = Slurp(c.kept);
    // Slurp gives the same empty text for an absent file and an empty one. Recording existence as
    // well catches a refused run that created new.jsonl without writing to it.
    const bool existed = std::filesystem::exists(c.kept);
    const CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, 64) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find("name the same file"), std::string::npos) << c.args << "\n" << run.out;
    EXPECT_EQ(std::filesystem::exists(c.kept), existed) << c.args;
    EXPECT_EQ(Slurp(c.kept), before) << c.args;
  }
}

// bench-tur's loop stops at the first stop signal, not after all its
// commands, and gives no figure. Every command goes through the journal on
// the lab, which shows when the loop has begun.
TEST(CliStop, AStopSignalEndsARunOfTestUnitReady) {
  TempDir dir("stop-tur");
  const std::string journal = dir / "journal.jsonl";
  const std::string out = dir / "out.txt";
  // Standard output goes to a file here because the test has to show that it stayed empty.
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const pid_t child = Spawn({"--lab", "--journal", journal, "bench-tur", "--count", "1000000", "--device", "0:0:1:0"},
                            outFd, dir / "err.txt");
  close(outFd);
  // TEST UNIT READY is a command of six zero bytes. The whole journal is read again at each call,
  // and a half-written last line is not counted.
  const auto turs = [&] {
    std::size_t n = 0;
    for (const auto& r : Records(journal)) n += r.is_object() && r.value("cdb", "") == "00-00-00-00-00-00";
    return n;
  };
  int status = 0;
  // Ten commands show that the loop is under way; the count of a million keeps it busy long enough
  // for the signal to arrive inside it.
  ASSERT_TRUE(AwaitWhileRunning(child, status, [&] { return turs() >= 10; })) << status;
  kill(child, SIGINT);
  EXPECT_EQ(ExitStatus(child), 130);
  EXPECT_LT(turs(), 1000000u);
  EXPECT_EQ(Slurp(out), "");
  EXPECT_NE(Slurp(dir / "err.txt").find("quarnell-cli: stopped by SIGINT"), std::string::npos) << Slurp(dir / "err.txt");
}

}  // namespace
