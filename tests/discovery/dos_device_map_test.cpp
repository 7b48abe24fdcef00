#include "discovery/dos_device_map.h"

#include <string>

#include <gtest/gtest.h>

#include "diagnostics/diag_commands.h"
#include "discovery/adapter_table.h"
#include "passthrough/alloc.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_types.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using testing::LabTest;

std::string HandleName(HANDLE h) {
  char* name = GetDosDeviceName(h);
  std::string result = name ? name : "(none)";
  SafeFree(name);
  return result;
}

TEST(DosDeviceNameFilter, AcceptsScsiKindsAndTheColonRule) {
  const struct {
    const char* name;
    bool accepted;
  } cases[] = {
      {"Scsi0:", true},        {"TAPE0", true},      {"PhysicalDrive12", true}, {"DISK3", true},
      {"Scanner1", true},      {"FibreArray0", true}, {"ABCDE:", true},         {"ABCD:", false},
      {"COM1", false},         {"C:", false},        {"scsi0", false},          {"ABCDEF:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsScsiDosDeviceName(c.name), c.accepted) << c.name;
}

TEST(DeviceKindName, TakesTheWholeInquiryByte) {
  EXPECT_STREQ(DeviceKindName(0), "PhysicalDrive");
  EXPECT_STREQ(DeviceKindName(5), "PhysicalDrive");
  EXPECT_STREQ(DeviceKindName(1), "TAPE");
  EXPECT_STREQ(DeviceKindName(12), "FibreArray");
  EXPECT_STREQ(DeviceKindName(0x20), "UNKNOWN");  // peripheral qualifier bits included
  EXPECT_STREQ(DeviceKindName(3), "UNKNOWN");
}

class DosDeviceMapTest : public LabTest {};

TEST_F(DosDeviceMapTest, ClaimsMatchTheWholeAddressPortIncludedAndTheKind) {
  UseLabFixture("claims_across_ports.json");
  BuildAdapterTable();
  ASSERT_EQ(GetAdapterCount(), 2);
  const ScsiAdapter* p0 = GetAdapter(0);
  const ScsiAdapter* p1 = GetAdapter(1);
  // Port 0 is built first, but the first PhysicalDrive entry at 0/0/0 names
  // port 1: each disk takes the entry of its own port.
  EXPECT_EQ(HandleName(p0->Devices[0]->Handle), "PhysicalDrive4");
  EXPECT_EQ(HandleName(p1->Devices[0]->Handle), "PhysicalDrive5");
  // Type 12 looks only for FibreArray names.
  EXPECT_EQ(HandleName(p0->Devices[1]->Handle), "FibreArray0");
  // Inquiry byte 0x20 (qualifier 1) searches for UNKNOWN.
  EXPECT_EQ(HandleName(p0->Devices[2]->Handle), "DISKUNKNOWN0");
  // The DOS device whose address request failed has the zero address, so
  // the disk at target 3 finds no match and keeps the adapter's handle.
  EXPECT_EQ(p0->Devices[3]->Handle, p0->Handle);
  // A second claim for a taken kind and address finds nothing.
  EXPECT_EQ(ClaimDosDevice(12, 0, 0, 1, 0), nullptr);
  // The PhysicalDrive9 entry at port 0, 0/1/0 is free for a disk there, and
  // for no disk at that path, target and LUN on another port.
  EXPECT_EQ(ClaimDosDevice(0, 1, 0, 1, 0), nullptr);
  HANDLE spare = ClaimDosDevice(0, 0, 0, 1, 0);
  EXPECT_EQ(HandleName(spare), "PhysicalDrive9");
  CloseHandle(spare);  // claimed by the test, so no device will close it
}

// Every command of every device reaches that device: the lab journals the
// address each pass-through arrived at.
TEST_F(DosDeviceMapTest, CdRomsNeverTakeTheNamesOfDisksOnAnotherPort) {
  UseLabFixture("cdroms_before_disks.json");
  BuildAdapterTable();
  ASSERT_EQ(GetAdapterCount(), 2);
  const ScsiAdapter* cds = GetAdapter(0);
  const ScsiAdapter* disks = GetAdapter(1);
  ASSERT_EQ(cds->DeviceCount, 3);
  ASSERT_EQ(disks->DeviceCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cds->Devices[i]->Handle, cds->Handle) << i;  // no PhysicalDrive on port 0
    EXPECT_EQ(HandleName(disks->Devices[i]->Handle), "PhysicalDrive" + std::to_string(i));
  }
  for (const ScsiAdapter* a : {cds, disks}) {
    for (int i = 0; i < a->DeviceCount; ++i) {
      const ScsiDevice* d = a->Devices[i];
      ExecuteTestUnitReady(d);
      nlohmann::json last;
      for (const auto& r : Journal().Records())
        if (r.contains("address")) last = r["address"];
      EXPECT_EQ(last, nlohmann::json({a->PortNumber, d->PathId, d->TargetId, d->Lun}))
          << "port " << a->PortNumber << " device " << i;
    }
  }
}

TEST_F(DosDeviceMapTest, ClosingReleasesUnclaimedHandlesAndEndsTheMap) {
  UseLabFixture("claims_across_ports.json");
  BuildAdapterTable();
  const std::size_t before = Lab().OpenHandleCount();
  const int entries = GetDosDeviceCount();
  int unclaimedOpen = 0;
  for (int i = 0; i < entries; ++i) {
    const DosDeviceEntry* e = GetDosDeviceEntry(i);
    if (!e->Claimed && IsUsableHandle(e->Handle)) ++unclaimedOpen;
  }
  ASSERT_GT(unclaimedOpen, 0);
  HANDLE claimed = GetAdapter(0)->Devices[0]->Handle;

  CloseDosDevices();
  EXPECT_EQ(Lab().OpenHandleCount(), before - static_cast<std::size_t>(unclaimedOpen));
  EXPECT_EQ(ClaimDosDevice(0, 0, 0, 1, 0), nullptr);
  EXPECT_EQ(GetDosDeviceName(claimed), nullptr);
  EXPECT_EQ(GetDosDeviceCount(), entries);  // entries and names remain
  CloseDosDevices();                        // a second close does nothing
  EXPECT_EQ(Lab().OpenHandleCount(), before - static_cast<std::size_t>(unclaimedOpen));
}

TEST_F(DosDeviceMapTest, FailedListingLeavesTheMapEmptyForGood) {
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
              {"target_id": 0, "type": 0, "claimed": true, "dos_name": "PhysicalDrive0"}]}]}],
            "dos_listing_error": "ERROR_GEN_FAILURE"})");
  BuildAdapterTable();
  EXPECT_EQ(GetDosDeviceCount(), 0);
  EXPECT_EQ(GetAdapter(0)->Devices[0]->Handle, GetAdapter(0)->Handle);
  EXPECT_EQ(ClaimDosDevice(0, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(CountCalls("query_dos_devices"), 1);  // never listed again
}

// A listing longer than the first buffer (a current Windows host's often
// is) is asked for again in a larger one, and the claimed disk behind it
// still gets its class-driver handle (its name comes last in the listing).
TEST_F(DosDeviceMapTest, AListingLongerThanTheFirstBufferIsReadWhole) {
  std::string names;
  for (int i = 0; i < 200; ++i) names += R"({"name": "GLOBALROOT-LONG-NAME-)" + std::string(40, 'X') + std::to_string(i) + R"("},)";
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
              {"target_id": 0, "type": 0, "claimed": true, "dos_name": "PhysicalDrive0"}]}]}],
            "dos_devices": [)" + names.substr(0, names.size() - 1) + "]}");
  BuildAdapterTable();
  EXPECT_EQ(HandleName(GetAdapter(0)->Devices[0]->Handle), "PhysicalDrive0");
  std::vector<std::uint32_t> sizes;
  for (const auto& r : Journal().Records())
    if (r["call"] == "query_dos_devices") sizes.push_back(r["size"]);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{kDosDeviceListSize, 2 * kDosDeviceListSize}));
}

TEST_F(DosDeviceMapTest, OpensUnderQuietErrorModeAndRestoresIt) {
  UseLab(R"({"dos_devices": [{"name": "TAPE0", "open_error": "ERROR_NOT_READY"}]})");
  ScanDosDevices();
  ASSERT_EQ(GetDosDeviceCount(), 1);
  const DosDeviceEntry* e = GetDosDeviceEntry(0);
  EXPECT_EQ(e->Handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(e->Address.Length, 0u);
  EXPECT_EQ(Lab().ErrorMode(), 0u);
  std::vector<std::uint32_t> modes;
  for (const auto& r : Journal().Records())
    if (r["call"] == "set_error_mode") modes.push_back(r["mode"]);
  EXPECT_EQ(modes, (std::vector<std::uint32_t>{SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, 0}));
  // An entry whose open failed has no address of its own: it matches no
  // device, not even one at the zero address, and stays unclaimed.
  EXPECT_EQ(ClaimDosDevice(1, 0, 0, 0, 0), nullptr);
  EXPECT_EQ(GetDosDeviceEntry(0)->Claimed, 0);
}

TEST_F(DosDeviceMapTest, KeepsTheFirstHundredAndSkipsNamesTooLongToOpen) {
  std::string names;
  names += R"({"name": "PhysicalDrive)" + std::string(260, 'X') + R"("},)";
  for (int i = 0; i < 105; ++i) names += R"({"name": "DISK)" + std::to_string(i) + R"("},)";
  names.pop_back();
  UseLab(R"({"dos_devices": [)" + names + "]}");
  ScanDosDevices();
  ASSERT_EQ(GetDosDeviceCount(), kMaxDosDevices);
  EXPECT_STREQ(GetDosDeviceEntry(0)->Name, "DISK0");
  EXPECT_STREQ(GetDosDeviceEntry(99)->Name, "DISK99");
  EXPECT_EQ(CountCalls("open", "\\\\.\\DISK100"), 0);
}

}  // namespace
}  // namespace quarnell
