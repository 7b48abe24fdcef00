/*
 * Runs adapter discovery and the DOS name listing on lab machines and checks the traces they
 * leave. The journal test loads a fixture, lets BuildAdapterTable make the calls and only then
 * reads the records, so its checks rest on that one run. The listing test needs no discovery and
 * calls QueryDosDeviceA directly.
 */
#include "platform/lab/lab_backend.h"

#include <sstream>

#include <gtest/gtest.h>

#include "discovery/adapter_table.h"
#include "passthrough/port_layer.h"
#include "tests/lab_fixture.h"

namespace quarnell::lab {
namespace {

class LabBackendTest : public testing::LabTest {};

TEST_F(LabBackendTest, JournalRecordsEveryCallOfADiscoveryRun) {
  UseLabFixture("claims_across_ports.json");
  BuildAdapterTable();
  const auto records = Journal().Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front()["call"], "open");
  EXPECT_EQ(records.front()["path"], "\\\\.\\SCSI0:");
  bool sawInquiry = false, sawAddress = false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Numbering starts at 1 without gaps: the record at index 0 has seq 1, so a lost or reordered
    // record fails here.
    EXPECT_EQ(records[i]["seq"], i + 1);
    if (records[i].value("code", "") == "IOCTL_SCSI_GET_INQUIRY_DATA" && records[i]["ok"] == true)
      sawInquiry = true;
    if (records[i].value("device", "") == "PhysicalDrive4" && records[i]["ok"] == true) {
      EXPECT_EQ(records[i]["address"], (nlohmann::json{0, 0, 0, 0}));
      sawAddress = true;
    }
  }
  EXPECT_TRUE(sawInquiry);
  EXPECT_TRUE(sawAddress);

  std::ostringstream lines;
  Journal().WriteJsonLines(lines);
  std::istringstream in(lines.str());
  std::string line;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    ++count;
  }
  EXPECT_EQ(count, records.size());
}

TEST_F(LabBackendTest, DosListingThatDoesNotFitFailsWithInsufficientBuffer) {
  UseLab(R"({"dos_devices": [{"name": "PhysicalDrive0"}, {"name": "TAPE0"}]})");
  char small[10];
  EXPECT_EQ(QueryDosDeviceA(nullptr, small, sizeof small), 0u);
  EXPECT_EQ(GetLastError(), 122u);
  char list[64];
  const std::uint32_t stored = QueryDosDeviceA(nullptr, list, sizeof list);
  // Each name ends in a NUL and one more ends the list: 15 + 6 + 1 = 22 bytes.
  EXPECT_EQ(std::string(list, stored), std::string("PhysicalDrive0\0TAPE0\0\0", 22));
}

}  // namespace
}  // namespace quarnell::lab
