/*
 * Exercises the Fibre Channel path that carries SCSI commands inside miniport control calls. The
 * address parser is checked alone, the probe and the pass-through run against a lab controller
 * with a disk at LUN 1, and a stub that overstates its counts shows how far copies may go. The
 * length variable holds the caller's room on entry and can come back smaller, so the tests set it
 * again before they reuse it.
 */
#include "diagnostics/fc_passthrough.h"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "passthrough/byte_order.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "tests/lab_fixture.h"
#include "tests/stub_port_backend.h"

namespace quarnell {
namespace {

TEST(ParseFcAddress, ReadsTwoValuesOfAtMostTwoHexDigits) {
  // A value ends after two hex digits or at another character: "12345" gives 12 and 34 and drops
  // the 5, while "1g2" gives 01 and then 00, because the second value would start at the g. The
  // space in "ab CD" is skipped.
  const struct {
    const char* text;
    int first, second;
  } cases[] = {{"0001", 0x00, 0x01}, {"7", 0x07, 0x00},   {"", 0, 0},        {"12345", 0x12, 0x34},
               {"ab CD", 0xAB, 0xCD}, {"zz", 0, 0},       {nullptr, 0, 0},   {"1g2", 0x01, 0x00}};
  for (const auto& c : cases) {
    // Starting from 9 shows that both outputs are written even for null or empty text.
    std::uint8_t a = 9, b = 9;
    ParseFcAddress(c.text, &a, &b);
    EXPECT_EQ(a, c.first) << (c.text ? c.text : "(null)");
    EXPECT_EQ(b, c.second) << (c.text ? c.text : "(null)");
  }
}

class FcLabTest : public testing::LabTest {
 protected:
  // The miniport text is pasted into the JSON before "buses", so it must be empty or end with a
  // comma. Index 0 is the controller, index 1 the disk with the faults.
  const ScsiDevice* Device(const char* miniport, int index = 0) {
    UseLab(std::string(R"({"ports": [{"port": 0, "description": "Lab Fibre Channel", )") + miniport +
           R"("buses": [{"devices": [
             {"target_id": 3, "lun": 0, "type": 12, "product": "QTV7300", "serial": "FC3"},
             {"target_id": 3, "lun": 1, "type": 0, "vendor": "LABDISK",
              "faults": [{"command": "TEST_UNIT_READY", "sense_key": 6, "asc": "0x29"},
                         {"command": "REPORT_LUNS", "call_error": "ERROR_BUS_RESET"}]}]}]}]})");
    return GetAdapter(0)->Devices[index];
  }
};

TEST_F(FcLabTest, ProbeAcceptsReturnCodesZeroAndOne) {
  // The result takes three forms: 0 for an accepted probe, -1 for a return code that is not
  // accepted, and the error code when the call itself fails, here for want of a miniport entry.
  const struct {
    const char* miniport;
    int result;
  } cases[] = {{R"("miniport": {"probe_return_code": 1}, )", 0},
               {R"("miniport": {"probe_return_code": 5}, )", -1},
               {"", static_cast<int>(ERROR_INVALID_FUNCTION)}};
  for (const auto& c : cases) {
    std::uint8_t reply[kFcProbeSize];
    EXPECT_EQ(ProbeFcPassThrough(Device(c.miniport), reply), c.result) << c.miniport;
    // The next case sets up another lab, so the table built from this one is dropped first.
    ResetAdapterTableForTests();
  }
  std::uint8_t reply[kFcProbeSize];
  ASSERT_EQ(ProbeFcPassThrough(Device(R"("miniport": {"reply_handle_hex": "0A 0B 0C 0D"}, )"), reply), 0);
  EXPECT_EQ(std::memcmp(reply + 4, "VELQF\0\0\0", 8), 0);
  // The reply opens with the 28-byte SRB_IO_CONTROL header: its own length at 0, the timeout at
  // 12, the payload length at 24. Bytes 29 and 32 below therefore lie in the payload.
  EXPECT_EQ(GetLittleEndian32(reply), 28u);
  EXPECT_EQ(GetLittleEndian32(reply + 12), 180u);
  EXPECT_EQ(GetLittleEndian32(reply + 24), 16u);
  EXPECT_EQ(reply[29], 3);  // the device's target
  EXPECT_EQ(reply[32], 0x0A);
}

TEST_F(FcLabTest, PassThroughTellsDataSenseAndRefusalApart) {
  const ScsiDevice* controller = Device(R"("miniport": {}, )");
  const std::uint8_t inquiry[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
  std::uint8_t data[64] = {};
  std::uint32_t length = sizeof data;
  FcPassThroughResult r = FcScsi3PassThrough(controller, "0000", inquiry, 6, 10, data, &length);
  EXPECT_EQ(r.outcome, FcOutcome::Completed);
  // Page 80h has a four-byte header before the serial number: 4 + 3 = 7 bytes.
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + 4, 3), "FC3");

  // The address's second value names the LUN: 0001 reaches LUN 1, whose
  // TEST UNIT READY ends with 18 bytes of sense; 8 fit the caller's length.
  const std::uint8_t tur[6] = {};
  length = 8;
  r = FcScsi3PassThrough(controller, "0001", tur, 6, 10, data, &length);
  EXPECT_EQ(r.outcome, FcOutcome::DeviceStatus);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(data[2], 0x06);

  const std::uint8_t luns[12] = {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0};
  length = 64;
  r = FcScsi3PassThrough(controller, "0001", luns, 12, 10, data, &length);
  EXPECT_EQ(r.outcome, FcOutcome::CallRefused);
  EXPECT_EQ(r.error, ERROR_BUS_RESET);
  EXPECT_EQ(length, 0u);

  // Without a data buffer the request still says the caller's length.
  length = 100;
  r = FcScsi3PassThrough(controller, "0000", inquiry, 6, 10, nullptr, &length);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(Journal().Records().back()["length"], 220);

  // Lengths past the data area and CDBs past 16 bytes are refused unsent.
  const std::size_t sent = Journal().Records().size();
  length = kFcMaxDataLength + 1;
  EXPECT_EQ(FcScsi3PassThrough(controller, "", inquiry, 6, 10, data, &length).error, ERROR_INVALID_PARAMETER);
  length = 8;
  EXPECT_EQ(FcScsi3PassThrough(controller, "", inquiry, 17, 10, data, &length).error, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Journal().Records().size(), sent);
}

// A miniport that writes back counts far past the request's areas.
class OverreportingMiniport : public testing::StubPortBackend {
 public:
  // Changed by the test between calls: 0 makes the pass-through deliver data, 2 makes it deliver
  // sense.
  std::uint8_t status = 0;
  bool Control(HANDLE, std::uint32_t code, void* in, std::uint32_t size, void*, std::uint32_t,
               std::uint32_t* returned) override {
    EXPECT_EQ(code, IOCTL_SCSI_MINIPORT);
    auto* b = static_cast<std::uint8_t*>(in);
    if (size == kFcProbeSize) return true;
    b[kFcStatusOffset] = status;
    b[kFcSenseCountOffset] = 255;
    // Different fill bytes for sense and data show which area a copy came from.
    std::memset(b + kFcSenseOffset, 0x5E, kFcSenseSize);
    std::memset(b + kFcDataOffset, 0xDA, kFcMaxDataLength);
    *returned = 0xFFFFFFFFu;
    return true;
  }
};

TEST(FcScsi3PassThrough, CopiesAreBoundedByTheAreaAndTheCallersLength) {
  auto miniport = std::make_shared<OverreportingMiniport>();
  InstallPortBackend(miniport);
  ScsiDevice device{};
  const std::uint8_t cdb[6] = {0x12};
  std::uint8_t data[100] = {};
  // Ten bytes of data lie beyond the stated 90, so a copy that ran on would show at data[90].
  std::uint32_t length = 90;
  EXPECT_EQ(FcScsi3PassThrough(&device, "", cdb, 6, 4, data, &length).outcome, FcOutcome::Completed);
  EXPECT_EQ(length, 90u);
  EXPECT_EQ(data[89], 0xDA);
  EXPECT_EQ(data[90], 0);
  miniport->status = 2;
  length = 90;
  // Without this, the 0xDA left by the first call would still be at data[60].
  std::memset(data, 0, sizeof data);
  EXPECT_EQ(FcScsi3PassThrough(&device, "", cdb, 6, 4, data, &length).outcome, FcOutcome::DeviceStatus);
  // Now the sense area is the tighter bound: 60 bytes, though 255 are claimed and 90 would fit.
  EXPECT_EQ(length, kFcSenseSize);
  EXPECT_EQ(data[59], 0x5E);
  EXPECT_EQ(data[60], 0);
  // Takes the stub out so that it does not stay installed for later tests.
  InstallPortBackend(nullptr);
}

}  // namespace
}  // namespace quarnell
