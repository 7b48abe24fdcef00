#include "controller/controller_identity.h"

#include <string>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

class ControllerIdentityTest : public testing::LabTest {
 protected:
  const ScsiDevice* Controller(int index) {
    UseLabFixture("identity.json");
    return GetAdapter(0)->Devices[index];
  }
  // The pass-through records the lab journal holds, in order.
  std::vector<nlohmann::json> PassThroughs() {
    std::vector<nlohmann::json> out;
    for (const auto& r : Journal().Records())
      if (r.value("code", "") == "IOCTL_SCSI_PASS_THROUGH_DIRECT") out.push_back(r);
    return out;
  }
};

TEST_F(ControllerIdentityTest, AnsweringControllerGivesEveryTextWithTheRightCommands) {
  const ScsiDevice* c = Controller(0);
  std::string serial, identifier, slot, text;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(GetSerialNumber(c, serial));
  ASSERT_TRUE(GetDeviceIdentifier(c, identifier));
  ASSERT_TRUE(GetControllerParameterText(c, text));
  ASSERT_TRUE(GetControllerSlot(c, slot));
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(serial, "SN-0001");
  EXPECT_EQ(identifier, "01-23-45-67-89-AB-CD-EF");  // 8 bytes: 23 characters
  EXPECT_EQ(text, "ABCDEFGH");                       // cut at the zero byte at 90
  EXPECT_EQ(slot, "Pri");

  const auto sent = PassThroughs();
  ASSERT_EQ(sent.size(), 4u);
  const struct {
    const char* cdb;
    int timeout, length;
  } expected[] = {
      {"12-01-80-00-FF-00", 4, 1024},
      {"12-01-83-00-FF-00", 4, 1024},
      {"27-00-00-00-00-00-64-02-00-00-00-00-00-00-00-00", 16, 512},
      {"27-00-00-00-00-00-66-02-00-00-00-00-00-00-00-00", 4, 512},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i]["cdb"], expected[i].cdb) << i;
    EXPECT_EQ(sent[i]["timeout"], expected[i].timeout) << i;
    EXPECT_EQ(sent[i]["transfer_length"], expected[i].length) << i;
    EXPECT_EQ(sent[i]["direction"], "in") << i;
    EXPECT_EQ(sent[i]["address"], (nlohmann::json{0, 0, 0, 0})) << i;
  }
}

TEST_F(ControllerIdentityTest, SlotsIdentifierLengthsAndFullParameterText) {
  UseLabFixture("identity.json");
  const struct {
    int device;
    const char* slot;
    const char* identifier;
    const char* text;
  } cases[] = {
      {0, "Pri", "01-23-45-67-89-AB-CD-EF", "ABCDEFGH"},
      {1, "Sec", "", "123456789012345678901234"},  // identifier length 0: empty, and success
      {2, "Unk", "00-11-22-33-44-55-66-77-88-99", ""},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    const ScsiDevice* d = GetAdapter(0)->Devices[c.device];
    std::string slot = "x", identifier = "x", text = "x";
    EXPECT_TRUE(GetControllerSlot(d, slot));
    EXPECT_TRUE(GetDeviceIdentifier(d, identifier));
    EXPECT_TRUE(GetControllerParameterText(d, text));
    EXPECT_EQ(slot, c.slot) << c.device;
    EXPECT_EQ(identifier, c.identifier) << c.device;
    EXPECT_EQ(text, c.text) << c.device;
  }
  ::testing::internal::GetCapturedStdout();
}

TEST_F(ControllerIdentityTest, CheckConditionRefusedCallsAndBadStatusAreFailures) {
  // Serial: CHECK CONDITION; identifier and slot: the call is refused (a
  // dead path must not read as an empty identifier and slot "Pri"); the
  // parameters: BUSY.
  const ScsiDevice* c = Controller(3);
  std::string serial = "kept", identifier = "kept", slot = "kept", text = "kept";
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(GetSerialNumber(c, serial));
  EXPECT_FALSE(GetDeviceIdentifier(c, identifier));
  EXPECT_FALSE(GetControllerSlot(c, slot));
  EXPECT_FALSE(GetControllerParameterText(c, text));
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(serial, "kept");
  EXPECT_EQ(identifier, "kept");
  EXPECT_EQ(slot, "kept");
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(printed, "Sense Controller Parameters...\n\nSense Controller Parameters failed.\n");
}

TEST_F(ControllerIdentityTest, SenseControllerParametersHandsTheRequestToTheCaller) {
  const ScsiDevice* c = Controller(1);
  PassThroughRequest* request = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SenseControllerParameters(c, &request), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Sense Controller Parameters...\n\n");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->Spt.DataTransferLength, 512u);
  EXPECT_EQ(static_cast<const std::uint8_t*>(request->Spt.DataBuffer)[82], '1');
  EXPECT_EQ(FreeRequest(request), nullptr);
}

TEST_F(ControllerIdentityTest, IdentityPagesAsDevicesReallySendThem) {
  // Each device: its raw page 0x80, its raw page 0x83 and its slot bytes.
  const std::string designator255 = "01 03 00 FF " + [] {
    std::string s;
    for (int i = 0; i < 255; ++i) s += "AB ";
    return s;
  }();
  const struct {
    const char* page80;
    std::string page83;
    const char* slotHex;
    const char* serial;
    std::string identifier;
    const char* slot;
  } cases[] = {
      // The length byte says 4: the bytes after it are no part of the serial.
      {"00 80 00 04 53 4E 2D 31 58 58 58 58", "00 83 00 08 01 03 00 04 0A 0B 0C 0D", "00 01", "SN-1",
       "0A-0B-0C-0D", "Pri"},
      // The length byte says more than was sent: the text ends where the data ends.
      {"00 80 00 40 53 4E 2D 32", "00 83 00 0C 01 03 00 08 01 02", "00 FF", "SN-2", "01-02", "Pri"},
      // Several designators, a T10 vendor one first: the first one is shown.
      {"00 80 00 05 53 4E 2D 33 00", "00 83 00 14 02 01 00 04 41 42 43 44 01 03 00 08 11 22 33 44 55 66 77 88",
       "01 00", "SN-3", "41-42-43-44", "Sec"},
      // A designator of 255 bytes in a page cut at the allocation length of 255.
      {"00 80 00 00", "00 83 01 03 " + designator255, "01 7F", "", std::string(), "Unk"},
  };
  std::string expected255;
  for (int i = 0; i < 255 - 8; ++i) expected255 += i == 0 ? "AB" : "-AB";
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& c = cases[i];
    UseLab(std::string(R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 0, "type": 12,
      "product": "QTV7300", "vpd_hex": {"0x80": ")") + c.page80 + R"(", "0x83": ")" + c.page83 +
           R"("}, "controller": {"slot_hex": ")" + c.slotHex + R"("}}]}]}]})");
    const ScsiDevice* d = GetAdapter(0)->Devices[0];
    std::string serial, identifier, slot;
    EXPECT_TRUE(GetSerialNumber(d, serial)) << i;
    EXPECT_TRUE(GetDeviceIdentifier(d, identifier)) << i;
    EXPECT_TRUE(GetControllerSlot(d, slot)) << i;
    EXPECT_EQ(serial, c.serial) << i;
    EXPECT_EQ(identifier, i == 3 ? expected255 : c.identifier) << i;
    EXPECT_EQ(slot, c.slot) << i;
    ResetAdapterTableForTests();
  }
}

}  // namespace
}  // namespace quarnell
