/*
 * Checks how sense bytes and failed calls become text. ParseSense extracts the key and codes, the
 * name functions look up single values and return null for those without a text, and
 * DescribeDeviceFailure puts command, status, sense and transport error into one line.
 */
#include "passthrough/sense_text.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "passthrough/device_failure.h"
#include "passthrough/port_errors.h"

namespace quarnell {
namespace {

TEST(SenseText, StandardCodesHaveTheirTextsAndOthersNone) {
  const struct {
    std::uint8_t asc, ascq;
    const char* text;
  } cases[] = {
      {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
      {0x04, 0x01, "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
      {0x20, 0x00, "INVALID COMMAND OPERATION CODE"},
      {0x24, 0x00, "INVALID FIELD IN CDB"},
      {0x25, 0x00, "LOGICAL UNIT NOT SUPPORTED"},
      {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
      {0x3F, 0x01, "MICROCODE HAS BEEN CHANGED"},
      {0x74, 0x71, "LOGICAL UNIT ACCESS NOT AUTHORIZED"},  // the table's last entry
      {0x20, 0x7F, nullptr},
      {0x80, 0x00, nullptr},  // vendor specific
      {0xFF, 0xFF, nullptr},
  };
  for (const auto& c : cases) {
    const char* text = AdditionalSenseText(c.asc, c.ascq);
    // EXPECT_STREQ accepts null on both sides, so the rows without a text need no branch of their
    // own.
    EXPECT_STREQ(text, c.text) << std::hex << int(c.asc) << "/" << int(c.ascq);
  }
  EXPECT_STREQ(SenseKeyName(5), "ILLEGAL REQUEST");
  EXPECT_STREQ(SenseKeyName(6), "UNIT ATTENTION");
  EXPECT_STREQ(SenseKeyName(0xF5), "ILLEGAL REQUEST");  // only the key's four bits count
  EXPECT_STREQ(ScsiStatusName(0x18), "RESERVATION CONFLICT");
  EXPECT_EQ(ScsiStatusName(0x01), nullptr);
}

TEST(SenseText, ParsesFixedAndDescriptorFormatsAndRefusesTheRest) {
  // The fixed format has the key in byte 2 and the two codes in bytes 12 and 13.
  std::uint8_t fixed[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
  auto f = ParseSense(fixed, sizeof fixed);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, 5);
  EXPECT_EQ(f->asc, 0x20);
  EXPECT_TRUE(f->hasCodes);
  f = ParseSense(fixed, 8);  // too short to reach the codes
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->hasCodes);
  // The descriptor format packs the same values into bytes 1 to 3, so ASCQ is the 0x02 in byte 3.
  const std::uint8_t descriptor[8] = {0x72, 0x06, 0x29, 0x02};
  f = ParseSense(descriptor, sizeof descriptor);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->key, 6);
  EXPECT_EQ(f->ascq, 0x02);
  // Response code 0x00 belongs to neither format, so the plausible bytes after it must not be
  // read.
  const std::uint8_t other[4] = {0x00, 0x05, 0x20, 0};
  EXPECT_FALSE(ParseSense(other, sizeof other));
  EXPECT_FALSE(ParseSense(fixed, 0));
}

TEST(DeviceFailure, DescribesStatusSenseAndRefusedCalls) {
  // One failure record is altered step by step, so each check depends on the fields set before it.
  DeviceFailure f;
  EXPECT_EQ(DescribeDeviceFailure(f), "");
  f.present = true;
  f.opcode = 0x3B;
  f.status = 2;
  const std::uint8_t sense[14] = {0x70, 0, 0x05, 0, 0, 0, 0, 6, 0, 0, 0, 0, 0x20, 0x00};
  std::memcpy(f.sense, sense, sizeof sense);
  f.senseLength = sizeof sense;
  EXPECT_EQ(DescribeDeviceFailure(f),
            "command 0x3B: CHECK CONDITION, sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x20/0x00 (INVALID COMMAND "
            "OPERATION CODE)");
  // 0x85 lies in the range from 0x80 up that is left to vendors, so a fixed remark replaces the
  // standard text.
  f.sense[12] = 0x85;
  EXPECT_EQ(DescribeDeviceFailure(f),
            "command 0x3B: CHECK CONDITION, sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x85/0x00 (vendor specific)");
  f.senseLength = 0;
  EXPECT_EQ(DescribeDeviceFailure(f), "command 0x3B: CHECK CONDITION, no usable sense data");
  f.status = 0x08;
  EXPECT_EQ(DescribeDeviceFailure(f), "command 0x3B: BUSY");
  // The status still says BUSY, but a call that failed outranks it and the status is no longer
  // reported.
  f.callFailed = true;
  f.error = ERROR_IO_DEVICE;
  f.transport = "host status DID_ERROR (0x07)";
  const std::string refused = DescribeDeviceFailure(f);
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(refused.rfind("command 0x3B: the call failed: ERROR_IO_DEVICE (1117)", 0), 0u) << refused;
  EXPECT_NE(refused.find("; host status DID_ERROR (0x07)"), std::string::npos) << refused;
}

}  // namespace
}  // namespace quarnell
