// quarnell-cli on an operator's worst day: files that are not what they
// seem, runs that share a state file, runs that are killed, words that are
// almost numbers, devices whose texts would drive the terminal, and a run
// over several controllers that stops midway.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace {

using quarnell::testing::CliRun;
using quarnell::testing::RunCli;

const std::string kFixtures = QUARNELL_FIXTURES;
// A run that would wait forever (a FIFO opened for reading) fails instead; the
// limit catches a hang, not slowness, and is far beyond any busy machine.
const std::string kLimit = "timeout 900 ";

// A new directory for one test, removed with all it holds when the object goes out of scope. Pass
// it by reference: a copy would remove the same directory when it ends.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the name it chose over the six X, so it needs a buffer it may change.
    std::string pattern = ::testing::TempDir() + "quarnell-hostile-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  // The owner's rights come back first, because rm run by an ordinary user cannot empty a
  // directory that this user may not write or enter.
  ~TempDir() { std::system(("chmod -R u+rwx " + path_ + " 2>/dev/null; rm -rf " + path_).c_str()); }
  const std::string& path() const { return path_; }
  // Division binds tighter than addition, so "--lab-state " + dir / "x.json" + " list" joins the
  // path first and needs no brackets.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// An image of blocks x 32 KB (an even number of blocks).
std::string MakeImage(const TempDir& dir, int blocks) {
  // The name is fixed, so a second image in the same directory replaces the first.
  const std::string path = dir / "fw.bin";
  std::ofstream out(path, std::ios::binary);
  const std::string head = "QTV FW 07.02";
  // The first 12 bytes are the version text, and from there byte i is the low byte of i * 7: byte
  // 12 is 84. Two blocks make 65536 bytes.
  for (int i = 0; i < blocks * 32768; ++i)
    out.put(i < static_cast<int>(head.size()) ? head[i] : static_cast<char>((i * 7) & 0xFF));
  return path;
}

// A missing or broken file gives a discarded value and no exception, so callers test is_object()
// before they look inside.
nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(CliHostile, LabAndStateFilesThatAreNoRegularFilesOrNameAKeyTwiceAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "subdir").c_str(), 0700), 0);
  {  // a sparse file one byte past the bound
    const int fd = open((dir / "huge.json").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // 64 shifted left by 20 is 67108864, and one byte more is the smallest size over the bound.
    // ftruncate sets the size without writing data, so the file costs next to no disk space.
    ASSERT_EQ(ftruncate(fd, (off_t{64} << 20) + 1), 0);
    close(fd);
  }
  // The message names the place as a JSON pointer: /controllers/0/commits is the key commits in
  // the first element of controllers.
  std::ofstream(dir / "twice.json") << R"({"controllers": [{"port": 1, "commits": 1, "commits": 2}]})";
  // Not a regular file: missing input (66); read and refused: refused data (65).
  const struct {
    std::string args, says;
    int status;
  } cases[] = {
      {"--lab --lab-state " + dir / "twice.json" + " list", "/controllers/0/commits: named twice in one object", 65},
      {"--lab-file " + dir / "twice.json" + " list", "/controllers/0/commits: named twice in one object", 65},
      {"--lab-file /dev/zero list", "/dev/zero: is a character device, not a regular file", 66},
      {"--lab-file /dev/urandom list", "/dev/urandom: is a character device", 66},
      {"--lab-file " + dir / "fifo" + " list", "fifo: is a FIFO, not a regular file", 66},
      {"--lab-file " + dir / "huge.json" + " list", "is larger than 64 MiB", 65},
      {"--lab --lab-state /dev/zero list", "/dev/zero refused: it is a character device", 66},
      {"--lab --lab-state /dev/full list", "/dev/full refused: it is a character device", 66},
      {"--lab --lab-state " + dir / "fifo" + " list", "fifo refused: it is a FIFO", 66},
      {"--lab --lab-state " + dir / "subdir" + " list", "subdir refused: it is a directory", 66},
      {"--lab --lab-state " + dir / "huge.json" + " list", "is larger than 64 MiB", 65},
  };
  for (const auto& c : cases) {
    // /dev/zero never ends and a FIFO without a writer blocks on opening, so a run that tried to
    // read one would not come back by itself.
    const CliRun run = RunCli(c.args, true, kLimit);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
  }
  // Some cases above give /dev/zero as the state file, and a lock for it would have this name.
  // access returns nonzero when there is no such file.
  EXPECT_NE(access("/dev/zero.lock", F_OK), 0) << "a lock file was made beside a device";
}

// Every file a run reads or writes is a regular file (or, written, a pipe):
// a device is refused before anything is sent, with the status a missing
// file (read) or an unwritable one (written) gets. On Windows the devices
// are names, in any folder and with any extension.
TEST(CliHostile, RunFilesThatNameADeviceAreRefusedBeforeAnythingIsSent) {
  TempDir dir;
  const std::string image = MakeImage(dir, 2);
#if defined(QUARNELL_CLI_IS_WINDOWS)
  // The single quotes are for the shell, which would otherwise take the backslashes of a device
  // path as escapes.
  const std::vector<std::string> devices = {"NUL", "nul", "CON", "COM1", "LPT1.json", "'\\\\.\\NUL'",
                                            "'\\\\.\\COM1'", dir / "nul.json", dir / "Aux"};
#else
  const std::vector<std::string> devices = {"/dev/null", "/dev/zero"};
#endif
  const struct {
    std::string args;  // the device in place of @
    int status;
  } cases[] = {
      {"--lab-file @ list", 66},
      {"--lab --lab-state @ list", 66},
      {"--lab --lab-state @ flash " + image + " --controller 1", 66},
      {"--replay @ list", 66},
      {"--lab --history @ flash " + image + " --controller 1", 73},
      {"--lab --journal @ flash " + image + " --controller 1", 73},
      {"--lab --record @ flash " + image + " --controller 1", 73},
  };
  for (const std::string& device : devices) {
    for (const auto& c : cases) {
      std::string args = c.args;
      // Only the first @ is replaced. It stands before the image path in each case that has one,
      // so an @ in the temporary directory's name does no harm. A case without the mark would make
      // replace throw.
      args.replace(args.find('@'), 1, device);
      const CliRun run = RunCli(args + " </dev/null", true, kLimit);
      EXPECT_EQ(run.status, c.status) << args << "\n" << run.out;
      // The names /dev/null and /dev/zero do not contain this word, so there it has to come from
      // the message itself.
      EXPECT_NE(run.out.find("device"), std::string::npos) << args << "\n" << run.out;
      EXPECT_EQ(run.out.find("Flashing Controller"), std::string::npos) << args << "\n" << run.out;
    }
  }
}

TEST(CliHostile, AStateThatCannotBeWrittenStopsTheFlashBeforeAnythingIsSent) {
  TempDir dir;
  const std::string image = MakeImage(dir, 2);
  const std::string journal = dir / "calls.jsonl";
  // The scratch directory exists but no-such-dir does not, so neither the state nor anything
  // beside it can be made.
  const CliRun run = RunCli("--lab --lab-state " + dir / "no-such-dir/state.json" + " --journal " + journal +
                            " flash " + image + " --controller 1");
  EXPECT_EQ(run.status, 73) << run.out;
  EXPECT_NE(run.out.find("no-such-dir/state.json"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("No such file or directory"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Flashing Controller"), std::string::npos) << run.out;
  std::ifstream calls(journal);
  // A journal that was never made fails good(), and an empty one gives EOF at the first peek. Both
  // pass, and a single byte in the journal fails the test.
  EXPECT_FALSE(calls.good() && calls.peek() != EOF) << "commands were sent";
}

TEST(CliHostile, StateFilesTheUserMayNotReachSayWhatFailed) {
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir;
  // Opened to everyone, so that a refusal comes from the entry under test and not from the
  // directory around it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir / "closed").c_str(), 0700), 0);  // only root may enter
  {
    std::ofstream((dir / "unreadable.json").c_str()) << R"({"controllers": []})";
  }
  ASSERT_EQ(chmod((dir / "unreadable.json").c_str(), 0), 0);
  // Others may enter this directory but make nothing in it. The missing state is therefore no read
  // error, and the run fails only when it has to create a file: 73, not 66.
  ASSERT_EQ(mkdir((dir / "readonly").c_str(), 0555), 0);
  const std::string nobody = kLimit + "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  // A state that cannot be read is missing input (66); one that cannot be
  // written, or locked, beside cannot be made (73).
  const struct {
    std::string state, says;
    int status;
  } cases[] = {
      {dir / "closed/state.json", "Permission denied", 66},
      {dir / "unreadable.json", "cannot be opened: Permission denied", 66},
      {dir / "readonly/state.json", "Permission denied", 73},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli("--lab --lab-state " + c.state + " list", true, nobody);
    EXPECT_EQ(run.status, c.status) << c.state << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.state << "\n" << run.out;
    // A file that could not be opened must not be reported as one with bad contents, which would
    // send the operator to the wrong cause.
    EXPECT_EQ(run.out.find("not valid JSON"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("(1) "), std::string::npos) << "the run went on:\n" << run.out;
  }
}

// Starts the command in the background; its output goes to out.
FILE* Start(const std::string& args) {
  // Returns while the command is still running, which lets callers overlap several runs. Each
  // result has to go to Finish, which reads the output and closes the pipe.
  return popen((kLimit + QUARNELL_CLI + " " + args + " 2>&1").c_str(), "r");
}

// Reads to the end of the output before pclose, so the run is not stuck on a full pipe while it is
// waited for. The text is appended to out. A run ended by a signal gives -1.
int Finish(FILE* run, std::string& out) {
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, run)) > 0) out.append(buffer, n);
  const int raw = pclose(run);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(CliHostile, TwoFlashesOnOneStateFileBothKeepTheirCommit) {
  TempDir dir;
  const std::string image = MakeImage(dir, 4);  // 4 blocks of 150 ms: the runs overlap
  const std::string state = dir / "state.json";
  const std::string lab = "--lab-file " + kFixtures + "/slow_download.json --lab-state " + state + " ";
  FILE* first = Start(lab + "flash " + image + " --controller 1");
  FILE* second = Start(lab + "flash " + image + " --controller 2");
  std::string out1, out2;
  EXPECT_EQ(Finish(first, out1), 0) << out1;
  EXPECT_EQ(Finish(second, out2), 0) << out2;
  const nlohmann::json saved = ReadJson(state);
  ASSERT_TRUE(saved.is_object()) << "state not valid JSON";
  // Had one run saved a state it read before the other's commit, that commit would be overwritten
  // and one of the two entries would fall short.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(saved["controllers"][i]["commits"], 1) << saved.dump(2);
    EXPECT_FALSE(saved["controllers"][i]["pending"].is_null()) << saved.dump(2);
  }
}

TEST(CliHostile, EightListRunsOnOneStateFileAllSucceed) {
  TempDir dir;
  const std::string args = "--lab --lab-state " + dir / "state.json" + " list";
  std::vector<FILE*> runs;
  // All eight are started before any is waited for, so that they meet on the state file. Finishing
  // each one inside this loop would run them one after another.
  for (int i = 0; i < 8; ++i) runs.push_back(Start(args));
  for (FILE* run : runs) {
    std::string out;
    EXPECT_EQ(Finish(run, out), 0) << out;
  }
  EXPECT_TRUE(ReadJson(dir / "state.json").is_object());
  int leftovers = 0;  // no temporary file is left behind
  // Six question marks match the random ending that mkstemp gives a name, but not the four letters
  // of state.json.lock. ls succeeds only when a file matches, so each pattern adds at most 1.
  for (const char* pattern : {"/state.json.??????", "/state.json.tmp"})
    leftovers += std::system(("ls " + dir.path() + pattern + " >/dev/null 2>&1").c_str()) == 0;
  EXPECT_EQ(leftovers, 0);
}

// A last line without its newline is returned as well, so reading a journal while a run still
// writes it can give half a record at the end.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Counts the records whose cdb starts with "27-" and whose direction is "out". A line that does
// not parse is skipped without an exception, so a half-written record does not count yet.
int DownloadRecords(const std::vector<std::string>& lines) {
  int n = 0;
  for (const auto& line : lines) {
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (record.is_object() && record.value("cdb", "").rfind("27-", 0) == 0 && record.value("direction", "") == "out")
      ++n;
  }
  return n;
}

TEST(CliHostile, AKilledFlashLeavesTheRecordOfEveryCallItMade) {
  TempDir dir;
  // At least 4.8 seconds of download, which leaves ample time to see two blocks on record and send
  // the signal midway.
  const std::string image = MakeImage(dir, 32);  // 32 blocks of 150 ms
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    const std::string journal = dir / ("calls-" + std::to_string(sig) + ".jsonl");
    // fork and exec make the child's process id that of the program itself. Through popen a shell
    // and the timeout command would stand between, and the signal might not reach the program.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string labFile = kFixtures + "/slow_download.json";
      execl(QUARNELL_CLI, QUARNELL_CLI, "--lab-file", labFile.c_str(), "--journal", journal.c_str(), "flash",
            image.c_str(), "--controller", "1", static_cast<char*>(nullptr));
      // Reached only when execl failed. _exit skips the exit handlers and buffered output that the
      // child inherited from the test process.
      _exit(127);
    }
    // Until two blocks are on record, or the run ended before it could be
    // killed (which the checks below report).
    int raw = 0;
    // Set inside the loop condition: waitpid with WNOHANG returns 0 while the child runs and its
    // id once it has ended. When two records are there already, the condition stops short of
    // asking.
    bool ended = false;
    while (DownloadRecords(Lines(journal)) < 2 && !(ended = waitpid(child, &raw, WNOHANG) == child))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A child that ended by itself has been collected already, so its id may no longer be
    // signalled or waited for.
    if (!ended) {
      // The wait after the signal blocks until the child is gone and fills raw. For SIGTERM the
      // status expected below is 128 + 15 = 143, for SIGINT 128 + 2 = 130.
      kill(child, sig);
      waitpid(child, &raw, 0);
    }
    // SIGKILL ends it where it is; the others let it stop cleanly.
    if (sig == SIGKILL) EXPECT_TRUE(WIFSIGNALED(raw)) << "signal " << sig;
    else EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 128 + sig) << "signal " << sig << ": " << raw;
    // Read again now that nobody writes any more. From here on a half-written line is a failure,
    // even after SIGKILL, and the two records seen before the signal must still be there.
    const std::vector<std::string> lines = Lines(journal);
    EXPECT_GE(DownloadRecords(lines), 2) << "signal " << sig << ": " << lines.size() << " lines";
    for (const auto& line : lines)
      EXPECT_TRUE(nlohmann::json::parse(line, nullptr, false).is_object()) << "signal " << sig << ": " << line;
  }
}

TEST(CliHostile, WordsThatAreAlmostNumbersAreRefusedByName) {
  TempDir dir;
  const std::string image = MakeImage(dir, 2);
  // The word is the exact piece the message must quote: '256' out of 0:0:256:0, but the whole of
  // 0:0:0, which has a part too few. 4294967297 is 2 to the 32nd plus 1, so a parser that cut it
  // to 32 bits would take it for 1.
  const struct {
    std::string args, word;
  } cases[] = {
      {"flash " + image + " --controller 1,,2", "''"},
      {"flash " + image + " --controller 0x1", "'0x1'"},
      {"flash " + image + " --controller +1", "'+1'"},
      {"flash " + image + " --controller ' 1'", "' 1'"},
      {"flash " + image + " --controller 1,", "''"},
      {"reset --yes --controller 4294967297", "'4294967297'"},
      {"diag tur --device 4294967297:0:0:0", "'4294967297'"},
      {"diag tur --device 0:0:0:+0", "'+0'"},
      {"diag tur --device 0:0:256:0", "'256'"},
      {"diag tur --device 0:0:0", "'0:0:0'"},
      {"diag tur --device ' 0:0:0:0'", "' 0'"},
      {"diag fc-passthrough 0000 +1+200000024+0 --device 1:0:0:0", "'+1+200000024+0'"},
      {"diag fc-passthrough 0000 0x12 --device 1:0:0:0", "'0x12'"},
      {"diag fc-passthrough 0000 120 --device 1:0:0:0", "'120'"},
      {"diag fc-passthrough 0000 '' --device 1:0:0:0", "''"},
      {"diag fc-passthrough 0000 00112233445566778899AABBCCDDEEFF00 --device 1:0:0:0",
       "'00112233445566778899AABBCCDDEEFF00'"},
      {"diag fc-passthrough zz 1200 --device 1:0:0:0", "'zz'"},
      {"diag fc-passthrough '0 100' 1200 --device 1:0:0:0", "'0 100'"},
      {"diag fc-passthrough 12345 1200 --device 1:0:0:0", "'12345'"},
  };
  for (const auto& c : cases) {
    const std::string journal = dir / "calls.jsonl";
    const CliRun run = RunCli("--lab --journal " + journal + " " + c.args);
    // 64 is the usage error of sysexits.h, apart from the 65 and 66 that stand for bad or missing
    // input files.
    EXPECT_EQ(run.status, 64) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.word), std::string::npos) << c.args << "\n" << run.out;
    EXPECT_EQ(DownloadRecords(Lines(journal)), 0);
    for (const auto& line : Lines(journal))  // nothing reached a device
      EXPECT_EQ(line.find("\"call\":\"control\""), std::string::npos) << c.args << "\n" << line;
  }
}

TEST(CliHostile, DeviceTextsReachTheTerminalWithTheirControlCharactersEscaped) {
  for (const char* verb : {"list", "devices", "adapters", "diag inquiry --device 0:0:0:0"}) {
    const CliRun run = RunCli("--lab-file " + kFixtures + "/hostile_texts.json " + verb, false);
    EXPECT_EQ(run.status, 0) << verb << "\n" << run.out;
    EXPECT_NE(run.out.find("\\x1B"), std::string::npos) << verb << "\n" << run.out;
    // The newline is the only control character let through; even a tab fails. The cast matters
    // where char is signed, since bytes from 0x80 up would be negative there and fail as if below
    // 0x20.
    for (char c : run.out)
      ASSERT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << verb << ": raw control character "
                                                                       << int(c) << " in\n" << run.out;
  }
  const CliRun list = RunCli("--lab-file " + kFixtures + "/hostile_texts.json list", false);
  // The doubled backslashes look for the escape written out as visible text, not for the ESC byte
  // itself.
  EXPECT_NE(list.out.find("\\x1B[2J\\x1B[HCLEARED"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("SN\\x1B]0;owned\\x07"), std::string::npos) << list.out;
  const CliRun json = RunCli("--lab-file " + kFixtures + "/hostile_texts.json list --json", false);
  // Here the literal holds real ESC bytes. The escaping for the terminal must not get into the
  // JSON value, which has to parse back to the device's own text.
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["parameter_text"], "\x1B[2J\x1B[HCLEARED");
}

// True when text holds a C1 control: U+0080-U+009F in UTF-8, or a byte of
// 0x80-0x9F that is part of no valid UTF-8 sequence.
bool HasRawC1(const std::string& text) {
  // C2 9B returns true as U+009B, and a lone 9B returns true as a stray byte. E2 82 9B is one
  // well-formed character and is skipped whole, although its last byte lies in the range.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) continue;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    // Skip a well-formed sequence; whatever is left is a stray byte.
    int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // Each following byte must have the form 10xxxxxx. One that does not, or the end of the text,
    // sets length to 0, which ends this loop and marks the first byte as stray.
    for (int k = 1; k < length; ++k)
      if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) length = 0;
    if (length == 0) {
      if (c <= 0x9F) return true;
      continue;
    }
    // One less than the length, because the for loop adds the last step itself.
    i += length - 1;
  }
  return false;
}

TEST(CliHostile, C1ControlsInDeviceTextsAreEscapedInEveryVerb) {
  TempDir dir;
  const std::string image = MakeImage(dir, 2);
  const std::string lab = "--lab-file " + kFixtures + "/c1_texts.json ";
  // The space at the end belongs to the name given to the operator, and the shell drops it. It
  // keeps the option apart from whatever follows.
  const std::string history = " --history " + dir / "h.sqlite ";
  // The order counts: the update case writes the row that the history case after it reads, as does
  // the JSON history run at the end. A control in UTF-8 shows as two escapes, \xC2\x9B, and a
  // stray byte as one, \x9B.
  const struct {
    std::string args, shows;
  } cases[] = {
      {"list", "SN\\xC2\\x9B2J\\xC2\\x9D0;owned\\xC2\\x9C"},
      {"list", "FW \\x9B31m 01"},
      {"devices", "DISK\\x9B2J"},
      {"adapters", "DISK\\x9B2J"},
      {"diag inquiry --device 0:0:1:0", "DISK\\x9B2J"},
      {"diag inquiry --device 0:0:0:0", "QTV\\xC2\\x9B"},
      {"update " + image + " --yes --controller 1" + history, "\"FW \\x9B31m 01\" -> \"QTV FW 07.02"},
      {"history" + history, "SN\\xC2\\x9B2J"},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(lab + c.args);
    EXPECT_FALSE(HasRawC1(run.out)) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.shows), std::string::npos) << c.args << "\n" << run.out;
  }
  const CliRun json = RunCli(lab + "list --json", false);
  EXPECT_FALSE(HasRawC1(json.out)) << json.out;
  EXPECT_NE(json.out.find("SN\\u009b2J"), std::string::npos) << json.out;
  EXPECT_EQ(nlohmann::json::parse(json.out)[0]["serial"], "SN\u009b2J\u009d0;owned\u009c");
  const CliRun rows = RunCli(lab + "history --json" + history, false);
  EXPECT_FALSE(HasRawC1(rows.out)) << rows.out;
}

TEST(CliHostile, ARunOverSeveralControllersNeverHidesWhatItCommitted) {
  TempDir dir;
  const std::string image = MakeImage(dir, 4);
  const std::string lab = "--lab-file " + kFixtures + "/hostile_texts.json ";
  // 5 means that one controller failed after or before another committed, 3 that the only one
  // named failed, and 0 that all committed. In "3,1" the failing #3 is named first, yet #1 is
  // still flashed.
  const struct {
    const char* controllers;
    int status;
    std::vector<std::string> says;
  } cases[] = {
      // Taken in the list's order: #3 fails at block 2 after #1 and #2 committed
      {"2,3,1", 5,
       {"Firmware Download Error!", "#1 flashed", "#2 flashed", "#3 failed: Firmware Download Error!",
        "2 of 3 controllers committed the new firmware"}},
      {"3,1", 5, {"#1 flashed", "#3 failed", "1 of 2 controllers committed the new firmware"}},
      {"3", 3, {"#3 failed: Firmware Download Error!"}},
      {"1,2", 0, {"Firmware Flashing Was Successful!"}},
  };
  for (const auto& c : cases) {
    const CliRun run = RunCli(lab + "flash " + image + " --controller " + c.controllers);
    EXPECT_EQ(run.status, c.status) << c.controllers << "\n" << run.out;
    // Each text is looked for by itself, so the order in which they appear in the output is not
    // checked.
    for (const auto& text : c.says) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
  // update follows the same rule: a failure after another controller's
  // commit is never "nothing was committed".
  const struct {
    // The statuses are those of flash, but the lines say "updated" where flash says "flashed". All
    // three cases include the failing #3.
    const char* controllers;
    int status;
    std::vector<std::string> says;
  } updates[] = {
      {"3,1", 5, {"#1 updated", "#3 failed", "1 of 2 controllers committed the new firmware"}},
      {"2,3,1", 5, {"#1 updated", "#2 updated", "2 of 3 controllers committed the new firmware"}},
      {"3", 3, {"#3 failed"}},
  };
  for (const auto& c : updates) {
    const CliRun run = RunCli(lab + "update " + image + " --yes --wait 5 --controller " + c.controllers);
    EXPECT_EQ(run.status, c.status) << c.controllers << "\n" << run.out;
    for (const auto& text : c.says) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
  }
}

}  // namespace
