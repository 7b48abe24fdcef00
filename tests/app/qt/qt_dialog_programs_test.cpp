// quarnell and quarnell-lab run as an operator would, with no display:
// --help and --version answer on the console, and a lab file that is missing
// or refused is named with a documented exit status, all before Qt would
// need a display.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include <gtest/gtest.h>

#include "tests/command_run.h"

namespace {

struct ProgramRun {
  int status;
  std::string out;  // standard output and standard error together
};

// env: variables to set (NAME=VALUE ...), after the display's are unset.
ProgramRun RunProgram(const std::string& program, const std::string& args, const std::string& env = "") {
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + env + " " + program + " " + args + " 2>&1";
  const quarnell::testing::CommandRun run = quarnell::testing::RunCommand(command);
  return ProgramRun{run.status, run.out};
}

TEST(DialogPrograms, AnswerWithoutADisplay) {
  const std::string lab = QUARNELL_LAB, host = QUARNELL_HOST, fixtures = QUARNELL_FIXTURES;
  const struct {
    std::string program, args;
    int status;
    std::string says;
  } cases[] = {
      {lab, "--help", 0, "65 when the lab file or the lab state file was read and refused"},
      {lab, "--help", 0, "66 when either is missing, unreadable or not a regular file"},
      {lab, "--version", 0, "Quarnell Version 1.02"},
      {host, "--help", 0, "Qt's own options"},
      {host, "--version", 0, "Quarnell Version 1.02"},
      {lab, "/no/such/lab.json", 66, "quarnell-lab: lab file refused: /no/such/lab.json: cannot be opened"},
      {lab, fixtures + "/bad_lab.json", 65, "quarnell-lab: lab file refused: " + fixtures + "/bad_lab.json: "},
      {lab, "--no-such-option", 64, "--no-such-option"},
      {lab, "one.json two.json", 64, "two.json"},
      {host, "extra", 64, "extra"},
      {lab, "", 69, "quarnell-lab: no display to show the dialog on"},
      {host, "", 69, "quarnell: no display to show the dialog on"},
      {lab, "--help", 0, "--history FILE"},
      {host, "--help", 0, "--history FILE"},
      {lab, "--history /proc/quarnell/h.sqlite", 73, "(choose another with --history FILE)"},
      {lab, "--record /proc/quarnell/calls.rec", 73, "cannot write the recording to /proc/quarnell/calls.rec"},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunProgram(c.program, c.args);
    EXPECT_EQ(run.status, c.status) << c.program << " " << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says), std::string::npos) << c.program << " " << c.args << "\n" << run.out;
  }
}

// A recording, a picture or a lab state made over another file of the run
// would empty it: two options that name one file are refused before
// anything is opened, and the file stays as it was.
TEST(DialogPrograms, RefuseTwoOptionsThatNameOneFile) {
  const std::string lab = QUARNELL_LAB, host = QUARNELL_HOST;
  const std::string dir = ::testing::TempDir() + "quarnell-one-file-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string labFile = dir + "/lab.json", history = dir + "/history.sqlite";
  const std::string roundabout = dir + "/../" + std::filesystem::path(dir).filename().string() + "/history.sqlite";
  const struct {
    std::string program, args, says;
  } cases[] = {
      {lab, labFile + " --record " + labFile, "the lab file " + labFile + " and --record " + labFile},
      {lab, labFile + " --lab-state " + labFile, "the lab file " + labFile + " and --lab-state " + labFile},
      {lab, "--history " + history + " --screenshot " + roundabout,
       "--history " + history + " and --screenshot " + roundabout},
      {host, "--history " + history + " --record " + history, "--history " + history + " and --record " + history},
  };
  for (const auto& c : cases) {
    std::ofstream(labFile) << "{\"ports\": []}";
    std::ofstream(history) << "kept";
    const ProgramRun run = RunProgram(c.program, c.args);
    EXPECT_EQ(run.status, 64) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.says + " name the same file; nothing was opened"), std::string::npos)
        << c.args << "\n" << run.out;
    EXPECT_EQ(std::filesystem::file_size(labFile), 13u) << c.args;
    EXPECT_EQ(std::filesystem::file_size(history), 4u) << c.args;
  }
  std::filesystem::remove_all(dir);
}

// A display that is named but does not answer (an X display with no server,
// a Wayland display where Qt has no Wayland support) is said as such, with
// the no-display status, never as Qt's abort and its advice to reinstall.
TEST(DialogPrograms, SayWhenTheDisplayCannotBeReached) {
  const std::string lab = QUARNELL_LAB, host = QUARNELL_HOST;
  const std::string noServer = "DISPLAY=:9876", noWayland = "WAYLAND_DISPLAY=quarnell-no-such-wayland";
  for (const std::string& program : {lab, host})
    for (const std::string& env : {noServer, noWayland}) {
      const ProgramRun run = RunProgram(program, "", env);
      EXPECT_EQ(run.status, 69) << program << " " << env << "\n" << run.out;
      EXPECT_NE(run.out.find(": the display cannot be reached (" + env + ")"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("Reinstalling"), std::string::npos) << run.out;
    }
}

}  // namespace
