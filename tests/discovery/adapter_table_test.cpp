/*
 * Runs the adapter table against simulated SCSI ports and checks what a scan keeps, leaves out and
 * reports. A test describes its machine as JSON through UseLab or UseLabFixture; the first
 * GetAdapterCount or GetAdapter call, or an explicit BuildAdapterTable, then scans the ports
 * upwards from 0 and fills the table. That table and its failure list outlive the call that built
 * them, so tests that load several labs in a loop call ResetAdapterTableForTests at the end of
 * each round. Journal counts of open calls show which ports were tried, and the lab's open handle
 * count shows what was closed.
 */
#include "discovery/adapter_table.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include <gtest/gtest.h>

#include "discovery/adapter_registry.h"
#include "discovery/dos_device_map.h"
#include "passthrough/alloc.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "tests/stub_port_backend.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

using testing::LabTest;

class AdapterTableTest : public LabTest {};

TEST_F(AdapterTableTest, NoPortGivesAnEmptyTableThatIsNotProbedAgain) {
  UseLab("{}");
  EXPECT_EQ(GetAdapterCount(), 0);
  EXPECT_EQ(GetAdapter(0), nullptr);
  EXPECT_EQ(GetAdapterCount(), 0);
  // Three lookups but one open: an empty result is remembered as a finished scan and is not
  // mistaken for a table still to be built.
  EXPECT_EQ(CountCalls("open", "\\\\.\\SCSI0:"), 1);
}

TEST_F(AdapterTableTest, TheFirstMissingPortEndsTheEnumeration) {
  UseLabFixture("ports_0_and_2.json");
  EXPECT_EQ(GetAdapterCount(), 1);
  EXPECT_EQ(GetAdapter(0)->PortNumber, 0);
  EXPECT_STREQ(GetAdapter(0)->Location, "\\\\.\\SCSI0:");
  EXPECT_EQ(GetAdapter(1), nullptr);
  EXPECT_EQ(GetAdapter(-1), nullptr);
  // The scan ended when port 1 could not be opened, so port 2 is not even tried.
  EXPECT_EQ(CountCalls("open", "\\\\.\\SCSI2:"), 0);
}

TEST_F(AdapterTableTest, ChainsGiveDevicesInOrderAndTheArrayGrowsByDoubling) {
  UseLabFixture("chains_and_growth.json");
  const ScsiAdapter* a = GetAdapter(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Buses, 3);
  ASSERT_EQ(a->DeviceCount, 5);
  // The capacity goes from 4 to 8 when the fifth device arrives, leaving three slots spare.
  EXPECT_EQ(a->DeviceCapacity, 8);
  // The order is that of the buses and, within a bus, of the record chain, not of the target
  // numbers: bus 1 gives targets 3, 1, 2. Bus 0 has no devices and adds no entry.
  const struct {
    int bus, path, target, lun;
    const char* product;
  } expected[] = {{1, 1, 3, 0, "FIRST"}, {1, 1, 1, 2, "SECOND"}, {1, 1, 2, 0, "BELQUOR CTL-12"},
                  {2, 2, 0, 0, "FOURTH"}, {2, 2, 6, 0, "FIFTH"}};
  for (int i = 0; i < 5; ++i) {
    const ScsiDevice* d = a->Devices[i];
    EXPECT_EQ(d->Bus, expected[i].bus) << i;
    EXPECT_EQ(d->PathId, expected[i].path) << i;
    EXPECT_EQ(d->TargetId, expected[i].target) << i;
    EXPECT_EQ(d->Lun, expected[i].lun) << i;
    EXPECT_NE(std::strstr(d->InquiryText, expected[i].product), nullptr) << d->InquiryText;
    // No DOS device was claimed for these devices, so they share the adapter's handle. The
    // capabilities pointer is shared in the same way.
    EXPECT_EQ(d->Handle, a->Handle);
    EXPECT_EQ(d->Capabilities, a->Capabilities);
  }
}

TEST_F(AdapterTableTest, InquiryTextIsBytesEightOnFollowedByZeros) {
  UseLabFixture("chains_and_growth.json");
  const ScsiDevice* d = GetAdapter(0)->Devices[2];
  // The text skips the 8 header bytes, so 36 - 8 = 28 characters remain: vendor in 8, product in
  // 16 and revision in 4, blanks between them kept.
  ASSERT_EQ(d->InquiryLength, 36u);
  EXPECT_EQ(std::strlen(d->InquiryText), 28u);
  EXPECT_STREQ(d->InquiryText, "BELQUOR BELQUOR CTL-12  3.04");
  // The text buffer covers the full inquiry length, so the 8 places freed by the skipped header
  // can be read and hold zeros.
  for (int i = 28; i < 36; ++i) EXPECT_EQ(d->InquiryText[i], '\0');
  // The raw copy still starts at byte 0, the device type, which the text leaves out.
  EXPECT_EQ(d->InquiryData[0], 12);
}

TEST_F(AdapterTableTest, RegistryTextsFallBackWhenValuesAreMissing) {
  UseLab(R"({"ports": [
      {"port": 0, "device_name": "\\Device\\ScsiPort0", "driver": "labscsi", "description": "Lab SCSI"},
      {"port": 1},
      {"port": 2, "device_name": "dn", "driver": "orphan"},
      {"port": 3, "driver": "labscsi", "description": "ignored: labscsi's first instance is port 0's"}],
    "registry": {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2": {"DeviceName": "\u0001\u0002"}}})");
  // Port 1 has no values at all: its name is made from the port number, and driver and description
  // become "Unknown". Port 2 has a driver without a description, so just the description falls
  // back.
  ASSERT_EQ(GetAdapterCount(), 4);
  const struct {
    const char* name;
    const char* driver;
    const char* description;
  } expected[] = {{"\\Device\\ScsiPort0", "labscsi", "Lab SCSI"},
                  {"Scsi Port 1", "Unknown", "Unknown"},
                  {"\x01\x02", "orphan", "Unknown"},  // the name is kept exactly as read
                  {"Scsi Port 3", "labscsi", "Lab SCSI"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(GetAdapter(i)->Name, expected[i].name) << i;
    EXPECT_STREQ(GetAdapter(i)->Driver, expected[i].driver) << i;
    EXPECT_STREQ(GetAdapter(i)->Description, expected[i].description) << i;
  }
}

TEST_F(AdapterTableTest, RegistryValuesTooLongOrUnprintableAreHandled) {
  const std::string longValue(300, 'x');
  // 259 characters and the terminating zero fill exactly 260 bytes, the longest value that is
  // still returned.
  UseLab(R"({"registry": {"K": {"Long": ")" + longValue + R"(", "Exact": ")" +
         std::string(259, 'y') + R"(", "Odd": "a\tb  ", "Empty": ""}}})");
  EXPECT_EQ(ReadRegistryString("K", "Long"), nullptr);  // longer than 260 bytes
  char* exact = ReadRegistryString("k", "exact");       // keys and names ignore case
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(std::strlen(exact), 259u);
  // The returned string is an allocated copy that the caller must free.
  SafeFree(exact);
  char* odd = ReadRegistryString("K", "Odd");
  // The tab becomes an underscore and the trailing blanks are cut. Adapter names do not go through
  // this clean-up, as the control characters kept in the test above show.
  EXPECT_STREQ(odd, "a_b");
  SafeFree(odd);
  // An empty value gives null just like a missing one, so a caller cannot tell the two apart.
  EXPECT_EQ(ReadRegistryString("K", "Empty"), nullptr);
  EXPECT_EQ(ReadRegistryString("K", "Missing"), nullptr);
  EXPECT_EQ(ReadRegistryString("NoSuchKey", "Long"), nullptr);
}

// The two words may stand in either order and apart from each other, but their case must match.
// The miniport name is enough alone, and a null description counts as no match.
TEST(FibreChannelTest, NeedsBothWordsOrTheMiniportName) {
  const struct {
    const char* description;
    bool fibre;
  } cases[] = {
      {"Lab Fibre Channel Adapter", true}, {"Channel adapter, Fibre optics", true},
      {"lab fibre channel adapter", false}, {"Fibre adapter", false},
      {"Fibre adapter (zelmport)", true},  {"zelmport", true},
      {nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsFibreChannelAdapter(c.description), c.fibre) << (c.description ? c.description : "(null)");
}

TEST_F(AdapterTableTest, FailedCapabilitiesLeaveNoneInAdapterAndDevices) {
  UseLab(R"({"ports": [{"port": 0, "capabilities_error": "ERROR_INVALID_FUNCTION",
                        "buses": [{"devices": [{"target_id": 0, "type": 0}]}]},
                       {"port": 1, "capabilities": {"max_transfer_length": 4096, "alignment_mask": 7}}]})");
  // A failed capabilities request does not drop the port: adapter and devices are still built, and
  // users of the pointer must expect null.
  EXPECT_EQ(GetAdapter(0)->Capabilities, nullptr);
  EXPECT_EQ(GetAdapter(0)->Devices[0]->Capabilities, nullptr);
  ASSERT_NE(GetAdapter(1)->Capabilities, nullptr);
  EXPECT_EQ(GetAdapter(1)->Capabilities->Length, 24u);
  EXPECT_EQ(GetAdapter(1)->Capabilities->MaximumTransferLength, 4096u);
  EXPECT_EQ(GetAdapter(1)->Capabilities->AlignmentMask, 7u);
}

TEST_F(AdapterTableTest, APortThatFailsToOpenEndsTheEnumeration) {
  UseLab(R"({"ports": [{"port": 0, "open_error": "ERROR_ACCESS_DENIED"}, {"port": 1}]})");
  EXPECT_EQ(GetAdapterCount(), 0);
  // An open refused with an error is treated like a missing port. It ends the scan and leaves no
  // entry in the failure list, which is for ports that did open.
  EXPECT_TRUE(GetPortFailures().empty());
  EXPECT_EQ(CountCalls("open", "\\\\.\\SCSI1:"), 0);
}

// A port that opens but fails its inquiry-data request is left out and
// reported; the ports after it are still read.
TEST_F(AdapterTableTest, APortThatOpensButFailsIsReportedAndTheScanGoesOn) {
  // The lab takes an error as a number or by name; 31 is ERROR_GEN_FAILURE, as checked below.
  UseLab(R"({"ports": [{"port": 0, "inquiry_data_error": 31},
                       {"port": 1, "buses": [{"devices": [{"target_id": 2, "type": 12}]}]},
                       {"port": 2, "inquiry_data_error": "ERROR_IO_DEVICE"}]})");
  ASSERT_EQ(GetAdapterCount(), 1);
  // Index and port number part ways here: port 0 was left out, so index 0 holds port 1. Code that
  // needs the port must read PortNumber.
  EXPECT_EQ(GetAdapter(0)->PortNumber, 1);
  EXPECT_STREQ(GetAdapter(0)->Location, "\\\\.\\SCSI1:");
  EXPECT_EQ(GetAdapter(0)->DeviceCount, 1);
  ASSERT_EQ(GetPortFailures().size(), 2u);
  EXPECT_EQ(GetPortFailures()[0].port, 0);
  EXPECT_EQ(GetPortFailures()[0].error, ERROR_GEN_FAILURE);
  EXPECT_EQ(GetPortFailures()[1].port, 2);
  EXPECT_EQ(GetPortFailures()[1].error, ERROR_IO_DEVICE);
  // Port 1 is in the table and still owns an open handle, so the table has to be released before
  // the count can be zero.
  ResetAdapterTableForTests();
  EXPECT_EQ(Lab().OpenHandleCount(), 0u);  // the failed ports' handles are closed
}

// The answer that does not fit writes nothing and is asked for again with a
// larger block, so a port with many devices keeps every one of them.
TEST_F(AdapterTableTest, InquiryDataThatDoesNotFitIsAskedForAgainWithALargerBlock) {
  // The records alone take 50 * 48 = 2400 and 255 * 48 = 12240 bytes, so the second round needs a
  // far larger block than the first.
  for (const int targets : {50, 255}) {
    std::string devices;
    for (int t = 0; t < targets; ++t)  // records of 48 bytes: 50 need more than 2048, 255 more than 8192
      devices += R"({"target_id": )" + std::to_string(t) + R"(, "type": 0, "product": "T)" + std::to_string(t) + R"("},)";
    // JSON allows no comma after the last element.
    devices.pop_back();
    UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [)" + devices + R"(]}]}, {"port": 1}]})");
    ASSERT_EQ(GetAdapterCount(), 2) << targets;
    const ScsiAdapter* a = GetAdapter(0);
    ASSERT_EQ(a->DeviceCount, targets);
    // The last device is the one to check, since an answer cut short would lose the end of the
    // chain first.
    EXPECT_EQ(a->Devices[targets - 1]->TargetId, targets - 1);
    EXPECT_NE(std::strstr(a->Devices[targets - 1]->InquiryText, ("T" + std::to_string(targets - 1)).c_str()), nullptr);
    EXPECT_TRUE(GetPortFailures().empty());
    // Without this the second round would read the table built for 50 targets.
    ResetAdapterTableForTests();
  }
}

// As a port driver does: an answer that does not fit writes nothing at all.
TEST_F(AdapterTableTest, AnAnswerThatDoesNotFitLeavesTheBufferUntouched) {
  std::string devices;
  for (int t = 0; t < 50; ++t) devices += R"({"target_id": )" + std::to_string(t) + R"(, "type": 0},)";
  devices.pop_back();
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [)" + devices + "]}]}]}");
  HANDLE port = CreateFileA("\\\\.\\SCSI0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(IsUsableHandle(port));
  // The fill pattern makes any write visible, which a zeroed buffer would not. The byte count
  // starts at 7 for the same reason: it must be seen to become 0.
  std::vector<std::uint8_t> block(kAdapterInquiryBlockSize, 0xAA);
  std::uint32_t returned = 7;
  EXPECT_FALSE(DeviceIoControl(port, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, block.data(),
                               static_cast<std::uint32_t>(block.size()), &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 0u);
  EXPECT_EQ(std::count(block.begin(), block.end(), 0xAA), static_cast<long>(block.size()));
  CloseHandle(port);
}

TEST_F(AdapterTableTest, EveryPortIsFoundPastNineteen) {
  std::string ports;
  for (int p = 0; p < 25; ++p) ports += R"({"port": )" + std::to_string(p) + "},";
  ports.pop_back();
  UseLab(R"({"ports": [)" + ports + "]}");
  // The ports have no buses, yet they count as adapters: a port needs an inquiry answer to be
  // kept, not a device.
  ASSERT_EQ(GetAdapterCount(), 25);
  for (int p = 0; p < 25; ++p) EXPECT_EQ(GetAdapter(p)->PortNumber, p);
  EXPECT_EQ(GetAdapter(25), nullptr);
  EXPECT_TRUE(GetPortFailures().empty());
}

// A machine whose every port opens and answers with no buses.
class EndlessPorts : public testing::StubPortBackend {
 public:
  // Counting up before the cast makes the first handle 1, so no port gets a null handle, and the
  // counter doubles as the number of opens.
  HANDLE Open(const char*, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return reinterpret_cast<HANDLE>(++opened);
  }
  bool Control(HANDLE, std::uint32_t code, void*, std::uint32_t, void* out, std::uint32_t outSize,
               std::uint32_t* returned) override {
    // Every other request fails, capabilities included, which does not keep a port out of the
    // table.
    if (code != IOCTL_SCSI_GET_INQUIRY_DATA) return false;
    // Byte 0 of the answer is the bus count, so a block of zeros is a valid answer with no buses.
    std::memset(out, 0, outSize);
    *returned = outSize;
    return true;
  }
  std::uintptr_t opened = 0;
};

TEST(AdapterTableLimit, APortPastTheTablesLimitIsReportedNotDroppedSilently) {
  auto ports = std::make_shared<EndlessPorts>();
  InstallPortBackend(ports);
  EXPECT_EQ(GetAdapterCount(), kMaxAdapters);
  ASSERT_EQ(GetPortFailures().size(), 1u);
  EXPECT_EQ(GetPortFailures()[0].port, kMaxAdapters);
  // The extra port did not fail; ERROR_SUCCESS marks one left out because the table was full.
  EXPECT_EQ(GetPortFailures()[0].error, ERROR_SUCCESS);
  EXPECT_EQ(ports->opened, static_cast<std::uintptr_t>(kMaxAdapters) + 1);  // nothing past the first left out
  // This test has no lab fixture behind it, so it clears the table and the DOS device map itself
  // before another test uses them.
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
}

TEST_F(AdapterTableTest, PreferredAdapterIsFibreChannelOrTheOnlySixBusAdapter) {
  auto port = [](int n, const char* description, int buses) {
    std::string b;
    for (int i = 0; i < buses; ++i) b += "{},";
    if (!b.empty()) b.pop_back();
    // Each port gets a driver name of its own because descriptions are looked up by driver: with a
    // shared name, every port would show the description of the first.
    return R"({"port": )" + std::to_string(n) + R"(, "driver": "d)" + std::to_string(n) +
           R"(", "description": ")" + description + R"(", "buses": [)" + b + "]}";
  };
  // In order: a single six-bus adapter is chosen; two of them are ambiguous and give none; Fibre
  // Channel beats six buses, and the first such port beats a later one; two buses and no Fibre
  // Channel give none.
  const struct {
    std::string ports;
    int expectedPort;  // -1: none
  } cases[] = {
      {port(0, "SCSI", 6) + "," + port(1, "SCSI", 1), 0},
      {port(0, "SCSI", 6) + "," + port(1, "SCSI", 6), -1},
      {port(0, "SCSI", 6) + "," + port(1, "Fibre Channel", 6) + "," + port(2, "zelmport", 0), 1},
      {port(0, "SCSI", 2), -1},
  };
  for (const auto& c : cases) {
    UseLab(R"({"ports": [)" + c.ports + "]}");
    // The search reads just what is already built, unlike GetAdapter, which builds on demand. The
    // reset at the end of each round keeps this true for the next.
    EXPECT_EQ(FindPreferredAdapter(), nullptr) << "must not build the table";
    BuildAdapterTable();
    const ScsiAdapter* preferred = FindPreferredAdapter();
    EXPECT_EQ(preferred ? preferred->PortNumber : -1, c.expectedPort) << c.ports;
    ResetAdapterTableForTests();
  }
}

TEST_F(AdapterTableTest, ReleaseClosesEveryHandleItOwns) {
  UseLabFixture("claims_across_ports.json");
  BuildAdapterTable();
  EXPECT_TRUE(RescanAdapterBus(GetAdapter(0)));
  EXPECT_FALSE(RescanAdapterBus(nullptr));
  EXPECT_EQ(ReleaseAdapter(nullptr), 0);
  // Both resets are needed: handles claimed by devices go with the adapter table, while unclaimed
  // ones still belong to the DOS device map.
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  EXPECT_EQ(Lab().OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace quarnell
