// The tool on a real kernel: Debian's kernel boots under QEMU with
// quarnell-cli inside, against a virtio-scsi disk whose inquiry names a
// supported model and two scsi_debug hosts of array controllers. The guest's
// console is read back here; sg3_utils' sg_vpd is the referee for identity.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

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
    const std::string log = ::testing::TempDir() + "quarnell-vm-console.log";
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
  const auto devices = nlohmann::json::parse(Get("devices").text);
  int supported = 0;
  for (const auto& adapter : devices)
    for (const auto& d : adapter["devices"]) {
      const std::string text = d["inquiry_text"];
      if (text.find("QTV7300") != std::string::npos || text.find("BELQUOR CTL-12") != std::string::npos) ++supported;
    }
  const Section& list = Get("list");
  ASSERT_EQ(list.rc, 0) << list.text;
  const auto controllers = nlohmann::json::parse(list.text);
  ASSERT_EQ(supported, 3);
  ASSERT_EQ(controllers.size(), 3u);
  EXPECT_NE(controllers[0]["inquiry_text"].get<std::string>().find("QUANTEV QTV7300"), std::string::npos);
  EXPECT_NE(controllers[1]["inquiry_text"].get<std::string>().find("BELQUOR CTL-12"), std::string::npos);
  EXPECT_EQ(devices[0]["devices"][0]["claimed"], true);   // the disk belongs to sd
  EXPECT_EQ(devices[1]["devices"][0]["claimed"], false);  // array controllers have no class driver

  // The referee: serial and first designator of every generic device.
  std::map<std::string, std::string> identifierBySerial;
  for (int sg = 0; sg < 3; ++sg) {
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

TEST_F(RealKernelTest, FlashIsRefusedByBothKindsOfDeviceAndNothingIsCommitted) {
  // The QEMU disk fails the vendor data-out in the transport (a refused
  // call); scsi_debug ends it with CHECK CONDITION. Either way: result 3.
  for (const char* run : {"flash 1", "flash 2"}) {
    const Section& flash = Get(run);
    EXPECT_EQ(flash.rc, 3) << run << "\n" << flash.text;
    EXPECT_NE(flash.text.find("ERROR: Image did not upload properly. FLASH ABORTED!"), std::string::npos) << flash.text;
    EXPECT_NE(flash.text.find("Firmware Download Error!"), std::string::npos) << flash.text;
    EXPECT_EQ(flash.text.find("New firmware will be loaded"), std::string::npos) << flash.text;
  }
}

}  // namespace
