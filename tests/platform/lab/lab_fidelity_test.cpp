// The answers a lab device gives as real devices and port drivers give them:
// timeouts, answers after the data was taken, sense of every shape, a call
// that fails after writing the block, raw identity pages and registry values
// of other types.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "discovery/adapter_registry.h"
#include "discovery/adapter_table.h"
#include "passthrough/alloc.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "tests/lab_fixture.h"

namespace quarnell {
namespace {

class LabFidelityTest : public testing::LabTest {
 protected:
  const ScsiDevice* Device(const std::string& faults, const std::string& extra = "") {
    UseLab(R"({"time_scale": 0, "ports": [{"port": 0, "buses": [{"devices": [
      {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {}, "faults": )" + faults + "}]}]}]" +
           extra + "}");
    return GetAdapter(0)->Devices[0];
  }
  // TEST UNIT READY with the given timeout, the request kept for inspection.
  bool Tur(const ScsiDevice* d, std::uint32_t timeout, PassThroughRequest** request) {
    const std::uint8_t cdb[16] = {};
    return ExecuteNoDataCommand(cdb, request, d, timeout);
  }
  nlohmann::json LastPassThrough() {
    nlohmann::json last;
    for (const auto& r : Journal().Records())
      if (r.contains("cdb")) last = r;
    return last;
  }
};

TEST_F(LabFidelityTest, AnAnswerLaterThanTheTimeoutFailsTheCallAsTheDriverWould) {
  const ScsiDevice* d = Device(R"([{"command": "TEST_UNIT_READY", "delay_ms": 5000}])");
  PassThroughRequest* r = nullptr;
  EXPECT_FALSE(Tur(d, 4, &r));  // 5 s answer, 4 s timeout
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(LastPassThrough()["timed_out"], true);
  r = FreeRequest(r);
  EXPECT_TRUE(Tur(d, 6, &r));  // within the timeout: GOOD, only late
  EXPECT_EQ(r->Spt.ScsiStatus, 0);
  EXPECT_FALSE(LastPassThrough().contains("timed_out"));
  FreeRequest(r);
}

TEST_F(LabFidelityTest, SenseOfEveryShapeReachesTheBlockAsSent) {
  const struct {
    const char* fault;
    int status;
    int senseLength;
    int byte2, byte12;  // sense bytes 2 and 12 in the block, the latter maybe beyond the length
  } cases[] = {
      // short sense: fewer bytes than the 24 asked
      {R"("sense_hex": "70 00 05 00 00 00 00 00")", 2, 8, 0x05, 0},
      // descriptor format: the additional sense code at byte 2
      {R"("sense_hex": "72 05 24 00 00 00 00 00")", 2, 8, 0x24, 0},
      // fixed sense whose length stops before byte 12, with a stale byte there
      {R"("sense_key": 5, "asc": "0x24", "sense_length": 8)", 2, 8, 0x05, 0x24},
      // a status other than CHECK CONDITION, with chosen sense
      {R"("status": 8, "sense_key": 5, "asc": "0x24")", 8, 18, 0x05, 0x24},
      {R"("status": 8)", 8, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const ScsiDevice* d = Device(std::string(R"([{"command": "TEST_UNIT_READY", )") + c.fault + "}]");
    PassThroughRequest* r = nullptr;
    ASSERT_TRUE(Tur(d, 4, &r)) << c.fault;
    EXPECT_EQ(r->Spt.ScsiStatus, c.status) << c.fault;
    EXPECT_EQ(r->Spt.SenseInfoLength, c.senseLength) << c.fault;
    EXPECT_EQ(r->SenseBuf[2], c.byte2) << c.fault;
    EXPECT_EQ(r->SenseBuf[12], c.byte12) << c.fault;
    FreeRequest(r);
    ResetAdapterTableForTests();
  }
}

TEST_F(LabFidelityTest, ACallRefusedAfterTheStatusWasWrittenIsAFailedCall) {
  const ScsiDevice* d = Device(R"([{"command": "TEST_UNIT_READY", "call_error": "ERROR_IO_DEVICE",
                                    "writes_status": true, "sense_key": 4, "asc": "0x44"}])");
  PassThroughRequest* r = nullptr;
  EXPECT_FALSE(Tur(d, 4, &r));
  EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
  EXPECT_EQ(r->Spt.ScsiStatus, 2);  // written, and yet the call failed
  EXPECT_EQ(r->SenseBuf[12], 0x44);
  FreeRequest(r);
  // The one-shot operations report the failed call, not the status in the block.
  const std::uint8_t cdb[6] = {};
  std::uint8_t data[64];
  std::uint32_t length = sizeof data;
  EXPECT_EQ(ExecuteDataIn(d, cdb, 6, 4, data, &length), kPassThroughCallFailed);
}

TEST_F(LabFidelityTest, AFaultThatReachesTheDeviceLetsItActFirst) {
  // The reset is carried out, its answer replaced by BUSY; without
  // reaches_device the reset never happens.
  for (const bool reaches : {true, false}) {
    const ScsiDevice* d = Device(std::string(R"([{"command": "VENDOR_COMMAND", "sub_operation": "VENDOR_RESET_CONTROLLER",
                                    "status": 8, "reaches_device": )") + (reaches ? "true" : "false") + "}]");
    std::uint8_t cdb[16] = {0x27, 0, 0, 0, 0, 0, 0x40};
    PassThroughRequest* r = nullptr;
    ASSERT_TRUE(ExecuteNoDataCommand(cdb, &r, d, 10));
    EXPECT_EQ(r->Spt.ScsiStatus, 8);
    FreeRequest(r);
    EXPECT_EQ(Lab().ExportState()["controllers"][0]["resets"], reaches ? 1 : 0);
    EXPECT_EQ(LastPassThrough().contains("carried_out"), !reaches);
    ResetAdapterTableForTests();
  }
}

TEST_F(LabFidelityTest, RegistryValuesOfOtherTypesAndKeysThatCannotBeOpened) {
  UseLab(R"({"ports": [{"port": 0}, {"port": 1}, {"port": 2}],
    "registry": {
      "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 0": {"DeviceName": {"binary_hex": "41 42 01"}, "Driver": {"dword": 65}},
      "HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 1": {"DeviceName": {"expand_sz": "\\Device\\Exp1"},
                                                  "Driver": {"multi_sz": ["multi", "second"]}},
      "K": {"Q": {"qword": 1}}},
    "registry_open_errors": {"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port 2": "ERROR_ACCESS_DENIED"}})");
  ASSERT_EQ(GetAdapterCount(), 3);
  // Numbers and binary values are no names: the texts fall back.
  EXPECT_STREQ(GetAdapter(0)->Name, "Scsi Port 0");
  EXPECT_STREQ(GetAdapter(0)->Driver, "Unknown");
  // Text types are read as text (a list up to its first entry).
  EXPECT_STREQ(GetAdapter(1)->Name, "\\Device\\Exp1");
  EXPECT_STREQ(GetAdapter(1)->Driver, "multi");
  // A key that cannot be opened falls back too, and the journal tells it
  // apart from a missing value.
  EXPECT_STREQ(GetAdapter(2)->Name, "Scsi Port 2");
  EXPECT_EQ(ReadRegistryString("K", "Q"), nullptr);
  bool denied = false, missing = false;
  for (const auto& r : Journal().Records()) {
    if (r["call"] == "reg_open" && r.value("error", "") == "ERROR_ACCESS_DENIED") denied = true;
    if (r["call"] == "reg_query" && r.value("error", "") == "ERROR_FILE_NOT_FOUND") missing = true;
  }
  EXPECT_TRUE(denied);
  EXPECT_FALSE(missing);  // every value asked for above exists
  std::uint32_t type = 0, size = 8;
  std::uint8_t bytes[8] = {};
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "K", 0, KEY_READ, &key), 0);
  EXPECT_EQ(RegQueryValueExA(key, "Q", nullptr, &type, bytes, &size), 0);
  EXPECT_EQ(type, REG_QWORD);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(bytes[0], 1);
  RegCloseKey(key);
}

}  // namespace
}  // namespace quarnell
