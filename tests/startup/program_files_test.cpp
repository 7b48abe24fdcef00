// The files an operator names are refused alike by all three programs, each
// fault with the same exit status: an empty word is a usage error found
// before anything runs (64); a lab file, lab state or recording that is
// missing, not a regular file or unreadable is missing input (66); one that
// is read but is no lab or state is refused data (65). The dialog programs
// run with no display: each refusal comes before a display is needed.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/cli/cli_scratch.h"
#include "tests/command_run.h"

namespace {

using quarnell::testing::RunCommand;
using quarnell::testing::TempDir;

const std::string kCli = QUARNELL_CLI, kLab = QUARNELL_LAB, kHost = QUARNELL_HOST;

// Runs a program in folder with no display; its output and errors together.
quarnell::testing::CommandRun RunIn(const std::string& folder, const std::string& program, const std::string& args,
                                  const std::string& prefix = "") {
  return RunCommand("cd " + folder + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + prefix + program +
                    " " + args + " 2>&1 </dev/null");
}

TEST(ProgramFiles, AnEmptyFileWordIsAUsageErrorBeforeAnythingRuns) {
  TempDir dir("empty");
  const struct {
    std::string program, args;
  } cases[] = {
      {kCli, "--lab --history '' list"},
      {kCli, "--lab --history '' flash fw.bin --controller 1"},
      {kCli, "--lab flash '' --controller 1"},
      {kCli, "--lab update '' --controller 1 -y"},
      {kCli, "--lab update '' --controller 1 --dry-run"},
      {kCli, "--history '' history"},
      {kCli, "--lab --lab-state '' list"},
      {kCli, "--lab-file '' list"},
      {kCli, "--lab --journal '' list"},
      {kCli, "--lab --record '' list"},
      {kCli, "--replay '' list"},
      {kLab, "--history ''"},
      {kLab, "--lab-state ''"},
      {kLab, "''"},
      {kLab, "--record ''"},
      {kHost, "--history ''"},
      {kHost, "--record ''"},
  };
  for (const auto& c : cases) {
    const auto run = RunIn(dir.path(), c.program, c.args);
    EXPECT_EQ(run.status, 64) << c.program << " " << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find("an empty word names no file"), std::string::npos) << c.program << " " << c.args << "\n"
                                                                              << run.out;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << c.program << " " << c.args << " left files behind";
  }
}

// The help and the version are each program's answer on standard output:
// one that a full disk did not take is an error, with the system's reason.
TEST(ProgramFiles, AHelpOrVersionThatCannotBeWrittenIsAnErrorInEveryProgram) {
  TempDir dir("answer");
  for (const std::string& program : {kCli, kLab, kHost}) {
    for (const char* args : {"--help", "--version"}) {
      const auto run = RunCommand("cd " + dir.path() + " && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                                  program + " " + args + " 2>&1 >/dev/full </dev/null");
      EXPECT_EQ(run.status, 74) << program << " " << args << "\n" << run.out;
      EXPECT_NE(run.out.find("could not be written to standard output (No space left on device)"), std::string::npos)
          << program << " " << args << "\n" << run.out;
    }
  }
}

TEST(ProgramFiles, ALabOrStateFileThatCannotBeUsedHasOneStatusInEveryProgram) {
  TempDir dir("inputs");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  std::ofstream(dir / "not.json") << "{ not json";
  std::ofstream(dir / "wrong.json") << R"({"controllers": "none"})";
  const std::string refusedLab = std::string(QUARNELL_FIXTURES) + "/bad_lab.json";
  const struct {
    std::string file;
    int status;
    bool asLab, asState;  // refused as a lab file, as a lab state
  } cases[] = {
      {dir / "missing.json", 66, true, false},  // a missing state is a fresh one
      {"/dev/zero", 66, true, true},
      {dir / "fifo", 66, true, true},
      {dir / "folder", 66, true, true},
      {dir / "not.json", 65, true, true},
      {dir / "wrong.json", 65, true, true},
      {refusedLab, 65, true, false},
  };
  for (const auto& c : cases) {
    const std::string runs[][2] = {
        {c.asLab ? kCli : "", "--lab-file " + c.file + " list"},
        {c.asLab ? kLab : "", c.file},
        {c.asState ? kCli : "", "--lab --lab-state " + c.file + " list"},
        {c.asState ? kLab : "", "--lab-state " + c.file},
    };
    for (const auto& [program, args] : runs) {
      if (program.empty()) continue;
      const auto run = RunIn(dir.path(), program, args);
      EXPECT_EQ(run.status, c.status) << program << " " << args << "\n" << run.out;
      EXPECT_NE(run.out.find(c.file), std::string::npos) << program << " " << args << "\n" << run.out;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/zero.lock"));
}

// A file its reader has no right to read is missing input too; only root
// can take the right away from itself (by running as nobody).
TEST(ProgramFiles, AnUnreadableLabOrStateFileIsMissingInput) {
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs root and setpriv";
  TempDir dir("unreadable");
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string file = dir / "secret.json";
  std::ofstream(file) << "{}";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  for (const auto& [program, args] : {std::pair{kCli, "--lab-file " + file + " list"}, std::pair{kLab, file},
                                      std::pair{kCli, "--lab --lab-state " + file + " list"},
                                      std::pair{kLab, "--lab-state " + file}}) {
    const auto run = RunIn(dir.path(), program, args, nobody);
    EXPECT_EQ(run.status, 66) << program << " " << args << "\n" << run.out;
    EXPECT_NE(run.out.find(file), std::string::npos) << run.out;
  }
}

}  // namespace
