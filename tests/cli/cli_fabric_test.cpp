// One controller seen through several paths of a lab and through the labs of
// several hosts (a fabric), as quarnell-cli meets it: a flash through one
// path is seen through the other, a reset through one path takes every path
// down for the same time, and two hosts that update the same controller
// conflict.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/command_run.h"

namespace {

using nlohmann::json;

std::string Scratch() {
  static const std::string dir = [] {
    const std::string d = ::testing::TempDir() + "quarnell-fabric-" + std::to_string(getpid());
    std::system(("mkdir -p " + d).c_str());
    return d;
  }();
  return dir;
}

quarnell::testing::CommandRun Cli(const std::string& args) {
  return quarnell::testing::RunCommand(std::string(QUARNELL_CLI) + " -q " + args + " 2>&1 </dev/null");
}

json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return json::parse(in);
}

std::string Image(const std::string& name, const std::string& head) {
  const std::string path = Scratch() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t i = 0; i < 65536; ++i) out.put(i < head.size() ? head[i] : '\0');
  return path;
}

// Controller A behind two paths (targets 0 and 1) of one port, down for
// resetMs after a reset; with shared, its state lives in fabric.json beside
// the lab, which other hosts' labs name too.
std::string PathLab(const std::string& name, int resetMs, bool shared) {
  const std::string lab = Scratch() + "/" + name;
  const std::string path = R"("type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "SN-A",
     "identifier_hex": "50 06 0B 00 00 00 00 0A", "controller_id": "A")";
  std::ofstream(lab) << R"({)" << (shared ? R"("shared_state": "fabric.json", )" : "")
                     << R"("ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, )" << path << R"(, "controller": {"firmware": "OLD", "reset_ms": )" << resetMs << R"(}},
    {"target_id": 1, )" << path << R"(}]}]}]})";
  return lab;
}

TEST(LabFabric, TwoPathsShareOneControllersFirmwareResetAndDownTime) {
  const std::string state = Scratch() + "/paths-state.json";
  std::remove(state.c_str());
  const std::string image = Image("paths.bin", "QTV FW 5.00");
  // Down for ten minutes after a reset: long enough that both paths are
  // seen down, and never waited for.
  const std::string lab = "--lab-file " + PathLab("paths.json", 600000, false) + " --lab-state " + state;
  ASSERT_EQ(Cli(lab + " flash " + image + " --controller 1").status, 0);
  ASSERT_EQ(Cli(lab + " reset --controller 1 -y").status, 0);
  const json saved = ReadJson(state);
  ASSERT_EQ(saved["controllers"].size(), 2u);
  for (const json& path : saved["controllers"]) {
    EXPECT_EQ(path["active"]["label"], "QTV FW 5.00") << "the flash through #1 is seen through #2";
    EXPECT_EQ(path["commits"], 1);
    EXPECT_EQ(path["resets"], 1);
    EXPECT_EQ(path["down_until_ms"], saved["controllers"][0]["down_until_ms"]) << "down for the same time";
  }
  for (const char* device : {"0:0:0:0", "0:0:1:0"}) {
    const auto tur = Cli(lab + " diag tur --device " + device);
    EXPECT_EQ(tur.status, 1) << device << " is down after the reset through #1: " << tur.out;
    EXPECT_NE(tur.out.find("0x04/0x01"), std::string::npos) << tur.out;
  }

  const auto list = Cli("--json --lab-file " + PathLab("paths.json", 600000, false) + " list");
  const json entries = json::parse(list.out);
  EXPECT_EQ(entries[0]["other_paths"], json::array({2})) << "list shows them together";
}

TEST(LabFabric, HostsSharingAControllerSeeEachOthersUpdateAndConflict) {
  const std::string dir = Scratch() + "/fabric";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir + "/h1 " + dir + "/h2").c_str());
  const std::string image = Image("fabric.bin", "QTV FW 6.00");
  std::string labs[2];
  for (int h = 0; h < 2; ++h) {
    labs[h] = dir + "/h" + std::to_string(h + 1) + "/lab.json";
    std::ofstream(labs[h]) << R"({"shared_state": "../fabric.json", "ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": )" << h + 3 << R"(, "type": 12, "vendor": "QUANTEV", "product": "QTV7300", "serial": "SN-F",
       "controller_id": "F", "controller": {"firmware": "OLD"}}]}]}]})";
  }
  const std::string update = " update -y " + image + " --controller 1 --wait 5";
  const auto first = Cli("--lab-file " + labs[0] + update);
  EXPECT_EQ(first.status, 0) << first.out;
  const auto seen = Cli("--json --lab-file " + labs[1] + " list");
  EXPECT_NE(seen.out.find("\"parameter_text\": \"QTV FW 6.00\""), std::string::npos) << seen.out;
  // The second host's update of the same controller flashes what it runs
  // already: it comes back with the text it had, a failure (exit 8).
  const auto second = Cli("--lab-file " + labs[1] + update);
  EXPECT_EQ(second.status, 8) << second.out;
  EXPECT_NE(second.out.find("came back with the firmware text it had before"), std::string::npos) << second.out;
  const json fabric = ReadJson(dir + "/fabric.json");
  ASSERT_EQ(fabric["controllers"].size(), 1u);
  EXPECT_EQ(fabric["controllers"][0]["id"], "F");
  EXPECT_EQ(fabric["controllers"][0]["commits"], 2) << "flashed once by each host";
}

}  // namespace
