// quarnell-cli snapshot: a copy of the machine as a lab file, on which the
// tool must find and list exactly what it finds and lists on the machine.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/cli/cli_run.h"

namespace {

using quarnell::testing::CliRun;
using quarnell::testing::RunCli;

const std::string kFixtures = QUARNELL_FIXTURES;

std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "quarnell-snapshot-" + std::to_string(getpid()) + "-" + name;
}

// The snapshot written to a file; the test fails when the verb does.
std::string Snapshot(const std::string& machine, const std::string& name) {
  const std::string path = TempPath(name);
  const auto run = quarnell::testing::RunCommand(std::string(QUARNELL_CLI) + " " + machine + " snapshot 2>&1 >" + path);
  EXPECT_EQ(run.status, 0) << run.out;
  return path;
}

std::string WithoutItsComment(const std::string& path) {
  std::ifstream in(path);
  nlohmann::json lab = nlohmann::json::parse(in);
  lab.erase("comment");
  return lab.dump(1);
}

TEST(Snapshot, TheCopyOfALabShowsWhatTheLabShows) {
  const char* labs[] = {"--lab",
                        "--lab-file " QUARNELL_SOURCE "/docs/lab-example.json",
                        "--lab-file " QUARNELL_FIXTURES "/multipath.json",
                        "--lab-file " QUARNELL_FIXTURES "/hostile_texts.json",
                        "--lab-file " QUARNELL_FIXTURES "/chains_and_growth.json",
                        "--lab-file " QUARNELL_FIXTURES "/claims_across_ports.json",
                        "--lab-file " QUARNELL_FIXTURES "/refusing_controllers.json",
                        "--lab-file " QUARNELL_FIXTURES "/snapshot_edges.json"};
  int n = 0;
  for (const std::string machine : labs) {
    SCOPED_TRACE(machine);
    const std::string copy = Snapshot(machine, std::to_string(++n) + ".json");
    // JSON on standard output, and the text views with what they say on
    // standard error (a port left out, a query refused), with their status.
    for (const std::string verb : {"devices --json", "list --json"}) {
      const CliRun original = RunCli(machine + " " + verb, false);
      const CliRun copied = RunCli("--lab-file " + copy + " " + verb, false);
      EXPECT_EQ(copied.status, original.status) << verb;
      EXPECT_EQ(copied.out, original.out) << verb;
    }
    for (const std::string verb : {"devices", "list", "adapters"}) {
      const CliRun original = RunCli(machine + " " + verb);
      const CliRun copied = RunCli("--lab-file " + copy + " " + verb);
      EXPECT_EQ(copied.status, original.status) << verb;
      EXPECT_EQ(copied.out, original.out) << verb;
    }
    // The copy of the copy is the copy: nothing was left out or changed.
    const std::string again = Snapshot("--lab-file " + copy, std::to_string(n) + "-again.json");
    EXPECT_EQ(WithoutItsComment(again), WithoutItsComment(copy));
    std::remove(copy.c_str());
    std::remove(again.c_str());
  }
}

TEST(Snapshot, ARehearsalOnTheCopyUpdatesTheCopyOnly) {
  const std::string copy = Snapshot("--lab", "rehearsal.json");
  const std::string image = TempPath("image.bin");
  {
    std::ofstream out(image, std::ios::binary);
    out << "QTV7300 FW 7.40" << std::string(1, '\0');
    out << std::string(65536 - 16, '\x5A');
  }
  const CliRun run = RunCli("--lab-file " + copy + " update " + image + " --controller 4 --dry-run --json", false);
  ASSERT_EQ(run.status, 0) << run.out;
  const auto report = nlohmann::json::parse(run.out);
  EXPECT_EQ(report[0]["before"]["parameter_text"], "QTV7300 FW 7.31") << run.out;
  EXPECT_EQ(report[0]["after"]["parameter_text"], "QTV7300 FW 7.40") << run.out;
  // A copy holds no firmware and no run changes the file.
  const std::string listed = RunCli("--lab-file " + copy + " list --json", false).out;
  EXPECT_NE(listed.find("QTV7300 FW 7.31"), std::string::npos) << listed;
  // A device that does not know the vendor command refuses the download on
  // the copy as it does on the machine.
  const std::string example = "--lab-file " QUARNELL_SOURCE "/docs/lab-example.json";
  const std::string exampleCopy = Snapshot(example, "example.json");
  const CliRun original = RunCli(example + " flash " + image + " --controller 3");
  const CliRun copied = RunCli("--lab-file " + exampleCopy + " flash " + image + " --controller 3");
  EXPECT_NE(original.status, 0) << original.out;
  EXPECT_EQ(copied.status, original.status) << copied.out;
  EXPECT_EQ(copied.out, original.out);
  std::remove(copy.c_str());
  std::remove(exampleCopy.c_str());
  std::remove(image.c_str());
}

TEST(Snapshot, OnTheHostItCopiesWhatIsThereAndRehearsesOnTheCopy) {
  // A host without SCSI hosts: an empty copy, and a rehearsal that finds no
  // controller in it rather than touching the host.
  const std::string root = TempPath("root");
  ASSERT_EQ(std::system(("mkdir -p " + root + "/sys " + root + "/dev").c_str()), 0);
  const CliRun copy = RunCli("--sysfs-root " + root + " snapshot", false);
  ASSERT_EQ(copy.status, 0) << copy.out;
  EXPECT_EQ(nlohmann::json::parse(copy.out)["ports"], nlohmann::json::array());
  const CliRun rehearsal = RunCli("--sysfs-root " + root + " update /dev/null --controller 1 --dry-run");
  EXPECT_EQ(rehearsal.status, 64) << rehearsal.out;
  EXPECT_NE(rehearsal.out.find("Rehearsing on a copy of this host"), std::string::npos) << rehearsal.out;
  EXPECT_NE(rehearsal.out.find("there is no controller #1 (0 found"), std::string::npos) << rehearsal.out;
  std::system(("rm -rf " + root).c_str());
}

TEST(Snapshot, AFailedWriteIsAnError) {
  const auto run = quarnell::testing::RunCommand(std::string(QUARNELL_CLI) + " --lab snapshot 2>&1 >/dev/full");
  EXPECT_EQ(run.status, 74);
  EXPECT_NE(run.out.find("could not be written to standard output (No space left on device)"), std::string::npos)
      << run.out;
}

}  // namespace
