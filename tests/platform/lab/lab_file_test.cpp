#include "platform/lab/lab_file.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/lab_fixture.h"

namespace quarnell::lab {
namespace {

TEST(LabFile, RefusesAFaultNamingItsPathAndWhatIsWrong) {
  const struct {
    const char* json;
    const char* message;
  } cases[] = {
      {"{", "not valid JSON"},
      {R"({"ports": [{"port": 8E5555}]})", "not valid JSON"},  // a number past a double's range
      {"[]", "/: expected an object"},
      {R"({"prots": []})", "/prots: unknown key"},
      {R"({"ports": [{"port": 0}, {"port": 0}]})", "/ports/1/port: port 0 is given twice"},
      {R"({"ports": [{"port": -1}]})", "/ports/0/port: expected a whole number from 0 to 255"},
      {R"({"ports": [{}]})", "/ports/0/port: missing"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 256, "type": 0}]}]}]})",
       "/ports/0/buses/0/devices/0/target_id: expected a whole number from 0 to 255"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1}]}]}]})",
       "/ports/0/buses/0/devices/0/type: missing"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 0, "vendor": "TOO LONG VENDOR"}]}]}]})",
       "/ports/0/buses/0/devices/0/vendor: longer than its 8-byte inquiry field"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "inquiry_hex": "0G"}]}]}]})",
       "/ports/0/buses/0/devices/0/inquiry_hex: 'G' is not a hex digit"},
      {R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 1, "type": 0}, {"target_id": 1, "type": 0}]}]}]})",
       "/ports/0/buses/0/devices/1: a second device at the same path_id, target_id and lun"},
      {R"({"ports": [{"port": 0, "open_error": "ERROR_NOPE"}]})",
       "/ports/0/open_error: unknown error name \"ERROR_NOPE\""},
      {R"({"ports": [{"port": 0, "capabilities": {"alignment_mask": 6}}]})",
       "/ports/0/capabilities/alignment_mask: must be one less than a power of two"},
      {R"({"ports": [{"port": 0, "capabilities": {"alignment_mask": 4294967295}}]})",
       "/ports/0/capabilities/alignment_mask: must be one less than a power of two, at most the page size"},
      {R"({"ports": [{"port": 0, "capabilities": {"alignment_mask": 8191}}]})",
       "/ports/0/capabilities/alignment_mask: must be one less than a power of two, at most the page size"},
      {R"({"dos_devices": [{"name": "TAPE0"}, {"name": "tape0"}]})",
       "/dos_devices: the DOS name \"tape0\" is used twice"},
      {R"({"dos_devices": [{"name": "TAPE0", "address": {"port": 0, "path_id": 0, "target_id": 1}}]})",
       "/dos_devices/0/address/lun: missing"},
      {R"({"registry": {"K": {"V": 3}}})", "/registry/K/V: expected a text"},
  };
  for (const auto& c : cases) {
    const LabLoadResult result = LoadLabText(c.json);
    EXPECT_FALSE(result.machine.has_value()) << c.json;
    EXPECT_NE(result.error.find(c.message), std::string::npos)
        << c.json << "\n  said: " << result.error << "\n  want: " << c.message;
  }
}

TEST(LabFile, AMissingFileIsNamed) {
  const LabLoadResult result = LoadLabFile("/nonexistent/lab.json");
  EXPECT_FALSE(result.machine.has_value());
  EXPECT_NE(result.error.find("/nonexistent/lab.json: cannot be opened"), std::string::npos);
}

TEST(LabFile, TheDefaultLabAndTheDocumentedExampleLoad) {
  EXPECT_NO_THROW(DefaultLab());
  const LabLoadResult example = LoadLabFile(testing::FixturePath("../../docs/lab-example.json"));
  EXPECT_TRUE(example.machine.has_value()) << example.error;
}

TEST(LabFile, BuildsStandardInquiryDataFromTheFields) {
  const LabLoadResult result = LoadLabText(R"({"ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 4, "qualifier": 1, "type": 1, "vendor": "LABTAPE", "product": "LT-400", "revision": "01"}]}]}]})");
  ASSERT_TRUE(result.machine) << result.error;
  const auto& inquiry = result.machine->ports[0].buses[0].devices[0].inquiry;
  ASSERT_EQ(inquiry.size(), 36u);
  EXPECT_EQ(inquiry[0], 0x21);  // qualifier 1, type 1
  EXPECT_EQ(inquiry[1], 0x80);  // tapes are removable
  EXPECT_EQ(inquiry[4], 31);
  EXPECT_EQ(std::string(inquiry.begin() + 8, inquiry.end()), "LABTAPE LT-400          01  ");
  EXPECT_EQ(result.machine->ports[0].buses[0].devices[0].pathId, 0);  // path defaults to the bus index
}

}  // namespace
}  // namespace quarnell::lab
