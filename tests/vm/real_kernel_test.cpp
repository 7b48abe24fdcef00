// The tool on a real kernel: Debian's kernel boots under QEMU with
// quarnell-cli inside, against two virtio-scsi HBAs (a disk whose inquiry
// names a supported model, a plain disk) and scsi_debug hosts, rebuilt at run
// time into several topologies (see boot-vm.sh). The guest's console is read
// back here; sysfs is the referee for what exists, sg3_utils' sg_vpd for each
// device's identity and for where each command went.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct Section {
  std::string text;
  int rc = -1;
};

class RealKernelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One log per run: several checkouts may boot their VMs at once.
    const std::string log = ::testing::TempDir() + "quarnell-vm-console-" + std::to_string(getpid()) + ".log";
    const std::string command = std::string(QUARNELL_VM_SCRIPT) + " " + QUARNELL_CLI + " " + log;
    booted_ = std::system(command.c_str()) == 0;
    std::ifstream in(log);
    std::string line, name;
    while (std::getline(in, line)) {
      if (line.rfind("=== BEGIN ", 0) == 0) {
        name = line.substr(10);
        sections_[name] = Section{};
      } else if (line.rfind("=== END ", 0) == 0 && !name.empty()) {
        const std::size_t rc = line.rfind("rc=");
        sections_[name].rc = rc == std::string::npos ? -1 : std::atoi(line.c_str() + rc + 3);
        name.clear();
      } else if (!name.empty()) {
        sections_[name].text += line + "\n";
      }
    }
  }
  void SetUp() override {
    if (!booted_) GTEST_FAIL() << "the VM did not run to its end (see the console log in " << ::testing::TempDir() << ")";
  }
  static const Section& Get(const std::string& name) { return sections_[name]; }
  // The sections whose names start with prefix, by name.
  static std::vector<std::pair<std::string, Section>> WithPrefix(const std::string& prefix) {
    std::vector<std::pair<std::string, Section>> found;
    for (const auto& [name, section] : sections_)
      if (name.rfind(prefix, 0) == 0) found.emplace_back(name, section);
    return found;
  }

  static inline bool booted_ = false;
  static inline std::map<std::string, Section> sections_;
};

// The first designator of a raw VPD page 0x83 dump ("od -tx1"), as hex-dash text.
std::string FirstDesignator(const std::string& od) {
  std::istringstream in(od);
  std::vector<int> bytes;
  std::string token;
  while (in >> token) bytes.push_back(std::stoi(token, nullptr, 16));
  if (bytes.size() < 8) return "";
  const int length = bytes[7];
  std::string text;
  char pair[4];
  for (int i = 0; i < length && 8 + i < static_cast<int>(bytes.size()); ++i) {
    std::snprintf(pair, sizeof pair, i ? "-%02X" : "%02X", bytes[8 + i]);
    text += pair;
  }
  return text;
}

TEST_F(RealKernelTest, ListFindsEveryControllerWithTheIdentityTheKernelReports) {
  const auto devices = nlohmann::json::parse(Get("devices base").text);
  int supported = 0;
  for (const auto& adapter : devices)
    for (const auto& d : adapter["devices"]) {
      const std::string text = d["inquiry_text"];
      if (text.find("QTV7300") != std::string::npos || text.find("BELQUOR CTL-12") != std::string::npos) ++supported;
    }
  const Section& list = Get("list base");
  // Every controller refuses the vendor queries of another make: list names them and exits 1.
  ASSERT_EQ(list.rc, 1) << list.text;
  const auto controllers = nlohmann::json::parse(list.text);
  ASSERT_EQ(supported, 3);
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_NE(controllers[0]["inquiry_text"].get<std::string>().find("QUANTEV QTV7300"), std::string::npos);
  EXPECT_NE(controllers[1]["inquiry_text"].get<std::string>().find("BELQUOR CTL-12"), std::string::npos);
  EXPECT_EQ(devices[0]["devices"][0]["claimed"], true);   // the disk belongs to sd
  EXPECT_EQ(devices[2]["devices"][0]["claimed"], false);  // array controllers have no class driver
  for (const auto& c : controllers) EXPECT_TRUE(c["failure"].is_object()) << c.dump();

  // The referee: serial and first designator of every generic device.
  std::map<std::string, std::string> identifierBySerial;
  for (int sg = 0; sg < 4; ++sg) {
    const std::string node = "sg" + std::to_string(sg);
    const std::string serialText = Get("serial " + node).text;
    const std::size_t at = serialText.find("Unit serial number: ");
    ASSERT_NE(at, std::string::npos) << serialText;
    std::string serial = serialText.substr(at + 20);
    serial = serial.substr(0, serial.find('\n'));
    identifierBySerial[serial] = FirstDesignator(Get("identifier " + node).text);
  }
  for (const auto& c : controllers) {
    ASSERT_TRUE(c["serial"].is_string()) << c.dump();
    const std::string serial = c["serial"];
    if (serial == "QVM0002") continue;
    ASSERT_EQ(identifierBySerial.count(serial), 1u) << serial;
    EXPECT_EQ(c["identifier"], identifierBySerial[serial]) << serial;
  }
  EXPECT_EQ(controllers[0]["serial"], "QVM0001");
}

TEST_F(RealKernelTest, AFreshDeviceShowsItsUnitAttention) {
  const Section& tur = Get("tur");
  EXPECT_EQ(tur.rc, 1) << tur.text;
  EXPECT_NE(tur.text.find("Scsi status: 02h"), std::string::npos) << tur.text;
  EXPECT_NE(tur.text.find(" 000  70 00 06 "), std::string::npos) << tur.text;  // UNIT ATTENTION
}

TEST_F(RealKernelTest, ARunOfTestUnitReadyGoesThroughTheKernel) {
  const Section& repeated = Get("tur repeated");
  EXPECT_EQ(repeated.rc, 0) << repeated.text;
  EXPECT_NE(repeated.text.find("50 TEST UNIT READY commands (50 GOOD)"), std::string::npos) << repeated.text;
}

TEST_F(RealKernelTest, ASessionRecordedOnTheKernelReplaysByteForByte) {
  for (const char* verb : {"devices", "list", "flash"}) {
    const Section& recorded = Get(std::string("recorded ") + verb);
    const Section& replayed = Get(std::string("replayed ") + verb);
    EXPECT_FALSE(recorded.text.empty()) << verb;
    EXPECT_EQ(replayed.rc, recorded.rc) << verb << "\n" << replayed.text;
    EXPECT_EQ(replayed.text, recorded.text) << verb;
  }
  // The flash was refused in the transport, and the replay says so as the kernel did.
  EXPECT_EQ(Get("recorded flash").rc, 3) << Get("recorded flash").text;
  EXPECT_NE(Get("replayed flash").text.find("refused: command 0x"), std::string::npos) << Get("replayed flash").text;
}

TEST_F(RealKernelTest, FlashIsRefusedByBothKindsOfDeviceAndNothingIsCommitted) {
  // The QEMU disk fails the vendor data-out in the transport (a refused
  // call); scsi_debug ends it with CHECK CONDITION. Either way: result 3.
  for (const char* run : {"flash 1", "flash 2"}) {
    const Section& flash = Get(run);
    EXPECT_EQ(flash.rc, 3) << run << "\n" << flash.text;
    EXPECT_NE(flash.text.find("ERROR: Image did not upload properly. FLASH ABORTED!"), std::string::npos) << flash.text;
    EXPECT_NE(flash.text.find("Firmware Download Error!"), std::string::npos) << flash.text;
    EXPECT_EQ(flash.text.find("New firmware will be loaded"), std::string::npos) << flash.text;
    EXPECT_NE(flash.text.find("refused: command 0x"), std::string::npos) << flash.text;  // and why
  }
  EXPECT_NE(Get("flash 2").text.find("sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x20/0x00 (INVALID COMMAND OPERATION CODE)"),
            std::string::npos)
      << Get("flash 2").text;
  const Section& reset = Get("reset 2");
  EXPECT_EQ(reset.rc, 1) << reset.text;
  EXPECT_NE(reset.text.find("Reset Controller failed."), std::string::npos) << reset.text;
  EXPECT_NE(reset.text.find("INVALID COMMAND OPERATION CODE"), std::string::npos) << reset.text;
}

std::string Trim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(by, from)) != std::string::npos; from = at + 1) parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The bytes of the last hex dump in a diag print-out (rows " 000  00 80 ...").
std::vector<int> LastHexDump(const std::string& text) {
  std::vector<int> bytes;
  std::istringstream in(text);
  std::string line;
  bool inDump = false;
  while (std::getline(in, line)) {
    const bool row = line.size() > 6 && line[0] == ' ' && line.compare(4, 2, "  ") == 0 &&
                     std::isxdigit(static_cast<unsigned char>(line[1]));
    if (!row) {
      inDump = false;
      continue;
    }
    if (!inDump && line.compare(1, 3, "000") == 0) bytes.clear();
    inDump = true;
    for (std::size_t at = 6; at + 2 <= line.size() && at < 6 + 16 * 3; at += 3) {
      const std::string pair = line.substr(at, 2);
      if (pair == "  ") break;
      bytes.push_back(std::stoi(pair, nullptr, 16));
    }
  }
  return bytes;
}

// Each topology: the tool shows exactly the devices sysfs has, at the port
// of their host (hosts numbered densely in ascending order), with the
// vendor, product and revision the kernel read; and every device's VPD page
// 0x80 read through the tool by its address equals sg_vpd's from that
// device's own node.
TEST_F(RealKernelTest, EveryTopologyShowsEveryDeviceAndRoutesEachCommandToIt) {
  const struct {
    const char* group;
    std::size_t hosts, devices, controllers;
    bool routed;
  } topologies[] = {
      {"base", 4, 4, 3, true},
      {"cdrom", 4, 6, 1, true},     // CD-ROMs on one host, disks at the same addresses on the next
      {"many", 4, 68, 3, true},     // 64 LUNs before a host of controllers
      {"hosts", 22, 22, 21, false}, // more than 19 hosts
      {"sparse", 21, 21, 21, true}, // host 1 removed
  };
  for (const auto& t : topologies) {
    SCOPED_TRACE(t.group);
    std::vector<int> hostNumbers;
    std::istringstream hostsIn(Get(std::string("hosts ") + t.group).text);
    for (int h; hostsIn >> h;) hostNumbers.push_back(h);
    ASSERT_EQ(hostNumbers.size(), t.hosts);
    const auto adapters = nlohmann::json::parse(Get(std::string("devices ") + t.group).text);
    ASSERT_EQ(adapters.size(), t.hosts);
    std::size_t shown = 0;
    for (const auto& a : adapters) shown += a["devices"].size();
    EXPECT_EQ(shown, t.devices);

    std::istringstream sysfs(Get(std::string("sysfs ") + t.group).text);
    std::size_t listed = 0;
    for (std::string line; std::getline(sysfs, line);) {
      const auto fields = Split(line, '|');
      ASSERT_EQ(fields.size(), 4u) << line;
      const auto address = Split(fields[0], ':');
      const int host = std::stoi(address[0]);
      const auto port = std::find(hostNumbers.begin(), hostNumbers.end(), host) - hostNumbers.begin();
      const auto& adapter = adapters[static_cast<std::size_t>(port)];
      EXPECT_EQ(adapter["port"], port);
      EXPECT_EQ(adapter["name"], "host" + address[0]);
      bool found = false;
      for (const auto& d : adapter["devices"]) {
        if (d["path_id"] != std::stoi(address[1]) || d["target_id"] != std::stoi(address[2]) ||
            d["lun"] != std::stoi(address[3]))
          continue;
        found = true;
        const std::string text = d["inquiry_text"];
        ASSERT_EQ(text.size(), 28u) << text;  // vendor, product and revision: nothing after them
        EXPECT_EQ(Trim(text.substr(0, 8)), Trim(fields[1])) << line;
        EXPECT_EQ(Trim(text.substr(8, 16)), Trim(fields[2])) << line;
        EXPECT_EQ(Trim(text.substr(24, 4)), Trim(fields[3])) << line;
      }
      EXPECT_TRUE(found) << line;
      ++listed;
    }
    EXPECT_EQ(listed, t.devices);

    const auto controllers = nlohmann::json::parse(Get(std::string("list ") + t.group).text);
    EXPECT_EQ(controllers.size(), t.controllers);

    if (!t.routed) continue;
    // The tool's answer per address: "--- device P:C:T:L" and its print-out.
    std::map<std::string, std::string> answers;
    {
      std::istringstream in(Get(std::string("route ") + t.group).text);
      std::string line, address;
      while (std::getline(in, line)) {
        if (line.rfind("--- device ", 0) == 0) {
          address = line.substr(11);
          answers[address];
        } else if (!address.empty()) {
          answers[address] += line + "\n";
        }
      }
    }
    EXPECT_EQ(answers.size(), t.devices);
    const auto referees = WithPrefix(std::string("referee ") + t.group + " ");
    EXPECT_GE(referees.size(), std::min<std::size_t>(t.devices, 8));
    for (const auto& [name, section] : referees) {
      const std::string address = name.substr(name.rfind(' ') + 1);
      if (section.rc != 0 || answers.count(address) != 1) {
        ADD_FAILURE() << name << " (the tool answered " << answers.count(address) << " times)\n" << section.text;
        continue;
      }
      std::istringstream hex(section.text);
      std::vector<int> referee;
      for (std::string token; hex >> token;) referee.push_back(std::stoi(token, nullptr, 16));
      const std::vector<int> tool = LastHexDump(answers[address]);
      EXPECT_GE(referee.size(), 4u) << name << "\n" << section.text;
      EXPECT_TRUE(tool.size() >= referee.size() && std::equal(referee.begin(), referee.end(), tool.begin()))
          << name << "\n" << answers[address] << "--- referee\n" << section.text;
    }
  }
}

TEST_F(RealKernelTest, HbasOfOneDriverAreEachDescribedByTheirOwnDevice) {
  const auto adapters = nlohmann::json::parse(Get("devices base").text);
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_NE(adapters[0]["description"].get<std::string>().find("at 0000:00:04.0"), std::string::npos) << adapters[0];
  EXPECT_NE(adapters[1]["description"].get<std::string>().find("at 0000:00:05.0"), std::string::npos) << adapters[1];
  EXPECT_NE(adapters[2]["description"], adapters[3]["description"]);
}

TEST_F(RealKernelTest, CdRomsKeepToTheirOwnHost) {
  const auto adapters = nlohmann::json::parse(Get("devices cdrom").text);
  ASSERT_EQ(adapters.size(), 4u);
  for (const auto& cd : adapters[2]["devices"]) {
    EXPECT_EQ(cd["device_type"], 5);
    EXPECT_EQ(cd["handle"], "adapter");  // no disk's name
  }
  for (const auto& disk : adapters[3]["devices"]) {
    EXPECT_EQ(disk["device_type"], 0);
    EXPECT_EQ(disk["handle"].get<std::string>().rfind("PhysicalDrive", 0), 0u) << disk;
  }
}

// A controller claimed by the tape driver, whose tape node another program
// holds (the tool's own open of it is refused with EBUSY): every command
// still reaches the device, through its generic node, and the device
// answers it.
TEST_F(RealKernelTest, AClaimedDeviceWhoseNodeIsHeldIsReachedThroughItsGenericNode) {
  ASSERT_NE(Get("tape held").text.find("held /dev/nst0"), std::string::npos) << Get("tape held").text;
  const auto adapters = nlohmann::json::parse(Get("tape devices").text);
  int tapePort = -1;
  nlohmann::json tape;
  for (const auto& a : adapters)
    for (const auto& d : a["devices"])
      if (d["device_type"] == 1) {
        tapePort = a["port"];
        tape = d;
      }
  ASSERT_GE(tapePort, 0) << Get("tape devices").text;
  EXPECT_EQ(tape["claimed"], true) << tape;
  EXPECT_EQ(tape["handle"], "TAPE0") << tape;

  const Section& inquiry = Get("tape inquiry");
  EXPECT_EQ(inquiry.rc, 0) << inquiry.text;
  EXPECT_NE(inquiry.text.find("Scsi status: 00h"), std::string::npos) << inquiry.text;
  EXPECT_NE(inquiry.text.find("BELQUOR"), std::string::npos) << inquiry.text;
  const Section& tur = Get("tape tur");
  EXPECT_NE(tur.text.find("Scsi status: "), std::string::npos) << tur.text;  // the device answered
  EXPECT_EQ(tur.text.find("Error: "), std::string::npos) << tur.text;

  // The vendor queries reach the device, which refuses them as any device
  // of another make does: a refusal with sense, not a call that failed.
  const Section& list = Get("tape list");
  bool seen = false;
  for (const auto& c : nlohmann::json::parse(list.text)) {
    if (c["port"] != tapePort) continue;
    seen = true;
    ASSERT_TRUE(c["failure"].is_object()) << c.dump();
    EXPECT_EQ(c["failure"]["status"], 2) << c.dump();
    EXPECT_FALSE(c["failure"].contains("call_error")) << c.dump();
  }
  EXPECT_TRUE(seen) << list.text;
}

TEST_F(RealKernelTest, ACopyOfTheHostShowsWhatTheHostShows) {
  for (const std::string group : {"base", "many", "sparse"}) {
    SCOPED_TRACE(group);
    EXPECT_EQ(Get("snapshot " + group).rc, 0) << Get("snapshot " + group).text;
    for (const std::string view : {"devices ", "list "}) {
      const Section& host = Get("host " + view + group);
      const Section& copy = Get("copy " + view + group);
      ASSERT_FALSE(host.text.empty()) << view;
      EXPECT_EQ(copy.rc, host.rc) << view;
      EXPECT_EQ(nlohmann::json::parse(copy.text), nlohmann::json::parse(host.text)) << view;
    }
  }
  // The rehearsal meets the refusal the real flash met, and says so with
  // the flash's exit status.
  EXPECT_NE(Get("flash 1").rc, 0);
  EXPECT_EQ(Get("rehearse 1").rc, Get("flash 1").rc) << Get("rehearse 1").text;
  EXPECT_NE(Get("rehearse 1").text.find("Rehearsing on a copy of this host"), std::string::npos) << Get("rehearse 1").text;
}

}  // namespace
