/*
 * Runs the SCSI diagnostic commands against a simulated lab and judges them by the text they
 * print, the CDB bytes that reach the journal and the value they return. The fixture sets up the
 * lab before each test, and the tests pick a device by the behaviour it was given there. A unit
 * attention is gone once reported, so the order of calls inside a test matters. The last test
 * needs no lab and swaps bytes in memory.
 */
#include "diagnostics/diag_commands.h"

#include <string>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "passthrough/alloc.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

class DiagCommandsTest : public testing::LabTest {
 protected:
  // Device 0 has two unit attentions waiting, device 1 answers TEST UNIT READY with sense key 2,
  // and device 2 has the call itself refused. Port 1 has no devices.
  void SetUp() override {
    UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 0, "vendor": "LABDISK", "serial": "D0",
       "unit_attentions": [{"asc": "0x29"}, {"asc": "0x2A"}]},
      {"target_id": 1, "type": 0, "faults": [{"command": "TEST_UNIT_READY", "sense_key": 2, "asc": 4}]},
      {"target_id": 2, "type": 0, "faults": [{"command": "TEST_UNIT_READY", "call_error": "ERROR_IO_DEVICE"}]}]}]},
      {"port": 1}]})");
  }
  const ScsiDevice* Device(int i) { return GetAdapter(0)->Devices[i]; }
  std::vector<std::string> Cdbs() {
    std::vector<std::string> out;
    for (const auto& r : Journal().Records())
      if (r.contains("cdb")) out.push_back(r["cdb"]);
    return out;
  }
  // Captures stdout only, so a test can hold a stderr capture around it. Googletest allows one
  // capturer per stream, so f must not start another for stdout.
  template <typename F>
  std::string Printed(F f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(DiagCommandsTest, TitlesAndCdbs) {
  const struct {
    std::function<void()> run;
    const char* title;
    const char* cdb;
  } cases[] = {
      {[&] { ExecReserve(Device(0), 0x16); }, "ExecReserve( SCSI_RESERVE )\n", "16-00-00-00-00-00"},
      {[&] { ExecReserve(Device(0), 0x17); }, "ExecReserve( SCSI_RELEASE )\n", "17-00-00-00-00-00"},
      {[&] { ExecReserve(Device(0), 0x55); }, "ExecReserve( UNKNOWN TYPE! )\n", "55-00-00-00-00-00"},
      {[&] { ExecuteInquiryModePage(0x80, Device(0)); }, "ExecuteInquiry Mode Page 80h:\n", "12-01-80-00-FF-00"},
      {[&] { ExecuteInquiry(Device(0)); }, "ExecuteInquiry:\n", "12-00-00-00-FF-00"},
      {[&] { RequestSense(Device(0)); }, "RequestSense:\n", "03-00-00-00-FF-00"},
      {[&] { ExecuteReportLuns(Device(0)); }, "ExecuteReportLuns:\n", "A0-00-00-00-00-00-00-00-04-00-00-00"},
      {[&] {
         void* allocation = nullptr;
         std::uint8_t* data = ExecuteModeSense(Device(0), 0x08, &allocation);
         EXPECT_NE(data, nullptr);
         // The page follows the four-byte mode parameter header, so its page code is byte 4.
         EXPECT_EQ(data[4], 0x08);
         // The returned pointer is for reading; the block to release is the one handed back
         // through allocation.
         SafeFree(allocation);
       },
       "ExecuteModeSense:\n", "1A-00-08-00-FF-00"},
  };
  for (const auto& c : cases) {
    const std::size_t before = Cdbs().size();
    const std::string out = Printed(c.run);
    EXPECT_EQ(out.rfind(c.title, 0), 0u) << out;
    // Stops the test if nothing was sent, before back() could read an empty list or an earlier
    // case's CDB.
    ASSERT_EQ(Cdbs().size(), before + 1);
    EXPECT_EQ(Cdbs().back(), c.cdb);
    EXPECT_NE(out.find("Before Call:\n"), std::string::npos);
  }
  for (const auto& r : Journal().Records())
    if (r.contains("cdb")) {
      EXPECT_EQ(r["timeout"], 4);
    }
}

TEST_F(DiagCommandsTest, BeforeCallDumpShowsTheRequestBlock) {
  // The length 1024 (0x400) shows up in both byte orders: little-endian 00 04 00 00 at request
  // bytes 12 to 15, big-endian 00 00 04 00 at bytes 42 to 45, which are CDB bytes 6 to 9.
  const std::string out = Printed([&] { ExecuteReportLuns(Device(0)); });
  // Request bytes 0-15: Length 0x38, CdbLength 0C at byte 6, SenseInfoLength 18h, DataIn 01.
  EXPECT_NE(out.find(" 000  38 00 00 00 00 00 0C 18 01 00 00 00 00 04 00 00"), std::string::npos) << out;
  // The CDB starts at byte 36 (0x24): A0 there, and 04 at byte 44 (0x2C).
  EXPECT_NE(out.find(" 020  3C 00 00 00 A0 00 00 00 00 00 00 00 04 00 00 00"), std::string::npos) << out;
}

TEST_F(DiagCommandsTest, TestUnitReadyResultsAndClearingUnitAttentions) {
  std::string out = Printed([&] { EXPECT_EQ(ExecuteTestUnitReady(Device(1)), 2); });
  EXPECT_NE(out.find("Scsi status: 02h\n\nSense Info"), std::string::npos);
  out = Printed([&] { EXPECT_EQ(ExecuteTestUnitReady(Device(2)), -1); });  // refused: no status to report
  EXPECT_NE(out.find("Error: 1117  "), std::string::npos);

  ::testing::internal::CaptureStderr();
  Printed([&] { EXPECT_TRUE(ClearUnitAttentions(Device(0))); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Cdbs().size(), 2u + 3u);  // two pending, then GOOD

  ::testing::internal::CaptureStderr();
  Printed([&] { EXPECT_FALSE(ClearUnitAttentions(Device(1))); });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Returned 2:\nCan't Clear the Unit Attentions! \nCan't Continue!\n");
  // Device 1 stays at status 2, so the clearing gives up after five commands.
  EXPECT_EQ(Cdbs().size(), 5u + 5u);

  ::testing::internal::CaptureStderr();
  Printed([&] { EXPECT_FALSE(ClearUnitAttentions(Device(2))); });  // a refused call clears nothing
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Returned -1:\nCan't Clear the Unit Attentions! \nCan't Continue!\n");

  const std::size_t sent = Cdbs().size();
  Printed([&] { ClearAdapterUnitAttentions(GetAdapter(1)); });
  EXPECT_EQ(Cdbs().size(), sent);

  // GOOD at once, because ClearUnitAttentions already used up both of this device's unit
  // attentions.
  out = Printed([&] { EXPECT_EQ(ExecuteTestUnitReady(Device(0)), 0); });
  EXPECT_NE(out.find("Data Transferred: 0 Bytes\n\n"), std::string::npos) << out;
  EXPECT_NE(Printed([] { EXPECT_EQ(ExecuteInquiry(nullptr), -1); }).find("No Device Specified.\n\n"), std::string::npos);
}

// Every command of a repeated TEST UNIT READY reaches the device (each one
// is in the journal around the lab) and only GOOD ones are counted.
TEST_F(DiagCommandsTest, RepeatedTestUnitReadyCountsTheGoodOnes) {
  // Five commands go out in each case; device 0 spends two on its unit attentions, which leaves 5
  // - 2 = 3 good.
  const struct {
    int device;
    int good;
  } cases[] = {{0, 3}, {1, 0}, {2, 0}};  // two unit attentions pending; not ready; refused
  for (const auto& c : cases) {
    const std::size_t before = Cdbs().size();
    EXPECT_EQ(RepeatTestUnitReady(Device(c.device), 5), c.good) << c.device;
    const std::vector<std::string> cdbs = Cdbs();
    ASSERT_EQ(cdbs.size(), before + 5) << c.device;
    EXPECT_EQ(cdbs.back(), "00-00-00-00-00-00");
  }
  EXPECT_EQ(RepeatTestUnitReady(nullptr, 5), 0);
}

// On a little-endian host 1024 is stored as 00 04 00 00 and reversed as 00 00 04 00, so the 04
// moves from byte 1 to byte 2. A second call restores the value.
TEST(StoreBigEndian32, ReversesTheBytesInPlace) {
  std::uint32_t value = 1024;
  StoreBigEndian32(&value);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
  EXPECT_EQ(bytes[2], 0x04);
  EXPECT_EQ(bytes[1], 0x00);
  StoreBigEndian32(&value);
  EXPECT_EQ(value, 1024u);
}

}  // namespace
}  // namespace quarnell
