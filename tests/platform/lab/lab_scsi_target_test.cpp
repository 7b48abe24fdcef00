/*
 * Sends SCSI commands to simulated devices and checks the status, sense and data they return. A
 * test loads a lab, takes a device from the adapter table and passes CDBs to Send, or builds a
 * request by hand where the transfer itself is tested. The devices keep state between commands:
 * unit attentions are used up, faults count down and a reset affects other paths. The order of the
 * commands within a test therefore matters, and an added one can change later answers.
 */
#include "platform/lab/lab_scsi_target.h"

#include <cstring>

#include <gtest/gtest.h>

#include "controller/firmware_flash.h"
#include "discovery/adapter_table.h"
#include "passthrough/alloc.h"
#include "passthrough/byte_order.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "tests/lab_fixture.h"

namespace quarnell::lab {
namespace {

class LabTargetTest : public testing::LabTest {
 protected:
  // The index follows the order of the JSON list, not the LUN: 1 is LUN 5, 2 is the reserved LUN 3
  // and 3 is target 4 with its faults. Tests take further devices of the same lab from GetAdapter,
  // since another call here would load the lab anew.
  const ScsiDevice* Target(int index) {
    UseLab(R"({"ports": [{"port": 0, "capabilities": {"max_transfer_length": 4096, "alignment_mask": 7},
      "buses": [{"devices": [
        {"target_id": 2, "lun": 0, "type": 0, "unit_attentions": [{"asc": "0x29"}, {"asc": "0x2A", "ascq": 1}]},
        {"target_id": 2, "lun": 5, "type": 0},
        {"target_id": 2, "lun": 3, "type": 0, "reserved_by_other": true},
        {"target_id": 4, "type": 0, "faults": [
          {"command": "TEST_UNIT_READY", "sense_key": 2, "asc": 4, "ascq": 1, "times": 1},
          {"command": "TEST_UNIT_READY", "call_error": "ERROR_BUS_RESET", "times": 1}]}]}]}]})");
    return GetAdapter(0)->Devices[index];
  }
  // Sends a 6- to 12-byte CDB with data in; the status, or -1.
  int Send(const ScsiDevice* d, std::initializer_list<std::uint8_t> cdb, std::uint8_t* data = nullptr,
           std::uint32_t length = 0) {
    // Short CDBs are padded with zeros to 16 bytes; the length passed on is still that of the
    // list.
    std::uint8_t bytes[16] = {};
    std::copy(cdb.begin(), cdb.end(), bytes);
    std::uint32_t n = length;
    std::uint8_t scratch[1024];
    // Without a buffer the caller wants only the status, so scratch stands in for it and no length
    // is passed.
    return ExecuteDataIn(d, bytes, static_cast<std::uint8_t>(cdb.size()), 4, data ? data : scratch,
                         data ? &n : nullptr);
  }
};

TEST_F(LabTargetTest, UnitAttentionsAreReportedOnceInOrder) {
  const ScsiDevice* d = Target(0);
  // On CHECK CONDITION (status 2) the data buffer receives the sense: byte 2 holds the sense key,
  // byte 12 the additional sense code and byte 13 its qualifier.
  std::uint8_t sense[64] = {};
  // INQUIRY never reports a unit attention.
  EXPECT_EQ(Send(d, {0x12, 0, 0, 0, 36, 0}), 0);
  EXPECT_EQ(Send(d, {0x00, 0, 0, 0, 0, 0}, sense, 64), 2);
  EXPECT_EQ(sense[2], 0x06);
  EXPECT_EQ(sense[12], 0x29);
  // REQUEST SENSE returns the next one and clears it.
  std::uint8_t data[64] = {};
  EXPECT_EQ(Send(d, {0x03, 0, 0, 0, 18, 0}, data, 64), 0);
  EXPECT_EQ(data[2], 0x06);
  EXPECT_EQ(data[12], 0x2A);
  EXPECT_EQ(data[13], 0x01);
  // Both attentions are now used up, one by a failed command and one by REQUEST SENSE, so the
  // device is ready.
  EXPECT_EQ(Send(d, {0x00, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Send(d, {0x03, 0, 0, 0, 18, 0}, data, 64), 0);
  EXPECT_EQ(data[2], 0x00);  // NO SENSE
}

TEST_F(LabTargetTest, PathsOfOneControllerShareItsFaultsAndItsReset) {
  UseLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller_id": "A", "controller": {"firmware": "OLD"},
     "faults": [{"command": "TEST_UNIT_READY", "sense_key": 4, "times": 1}]},
    {"target_id": 1, "type": 12, "product": "QTV7300", "controller_id": "A"},
    {"target_id": 2, "type": 12, "product": "QTV7300", "controller": {"firmware": "OLD"}}]}]}]})");
  const ScsiDevice* first = GetAdapter(0)->Devices[0];
  const ScsiDevice* second = GetAdapter(0)->Devices[1];
  const ScsiDevice* other = GetAdapter(0)->Devices[2];
  std::uint8_t sense[64] = {};
  // The fault the first path describes is the controller's: used once through
  // the second path, it is used up for the first.
  EXPECT_EQ(Send(second, {0x00, 0, 0, 0, 0, 0}, sense, 64), 2);
  EXPECT_EQ(sense[2], 0x04);
  EXPECT_EQ(Send(first, {0x00, 0, 0, 0, 0, 0}), 0);
  // A reset through the first path reaches the second as a unit attention,
  // not the path it came through, nor another controller.
  ASSERT_TRUE(ResetController(first));
  EXPECT_EQ(Send(first, {0x00, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Send(other, {0x00, 0, 0, 0, 0, 0}), 0);
  // Clears the sense left by the earlier fault, so the checks below can only pass on newly written
  // bytes.
  std::memset(sense, 0, sizeof sense);
  EXPECT_EQ(Send(second, {0x00, 0, 0, 0, 0, 0}, sense, 64), 2);
  EXPECT_EQ(sense[2], 0x06);
  EXPECT_EQ(sense[12], 0x29);
  // The reset left a single unit attention on this path, and the command before has consumed it.
  EXPECT_EQ(Send(second, {0x00, 0, 0, 0, 0, 0}), 0);
}

TEST_F(LabTargetTest, ReportLunsListsTheLunsAtTheTarget) {
  const ScsiDevice* d = Target(0);
  std::uint8_t data[64] = {};
  EXPECT_EQ(Send(d, {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 0}, data, 64), 0);
  // The list length leaves out the 8-byte header: three LUNs of 8 bytes each make 24. Entries
  // start at 8, 16 and 24 with the LUN in their second byte, in ascending order although the lab
  // lists 0, 5, 3. The device at target 4 is not counted.
  EXPECT_EQ(GetBigEndian32(data), 24u);
  EXPECT_EQ(data[8 + 1], 0);
  EXPECT_EQ(data[16 + 1], 3);
  EXPECT_EQ(data[24 + 1], 5);
}

TEST_F(LabTargetTest, ModeSenseReservationsAndUnknownCommands) {
  const ScsiDevice* d = Target(1);
  std::uint8_t data[255] = {};
  EXPECT_EQ(Send(d, {0x1A, 0, 0x08, 0, 255, 0}, data, 255), 0);
  // The length byte does not count itself, so the 4-byte header adds 3. Page code 0x3F below asks
  // for all pages, which adds another 12 bytes.
  EXPECT_EQ(data[0], 3 + 20);   // mode data length: header rest and the caching page
  EXPECT_EQ(data[4], 0x08);
  EXPECT_EQ(Send(d, {0x1A, 0, 0x3F, 0, 255, 0}, data, 255), 0);
  EXPECT_EQ(data[0], 3 + 20 + 12);
  // A page the device lacks gives 0x24, invalid field in CDB; the unknown opcode 0xC1 further down
  // gives 0x20, invalid command operation code.
  EXPECT_EQ(Send(d, {0x1A, 0, 0x19, 0, 255, 0}, data, 255), 2);
  EXPECT_EQ(data[12], 0x24);
  EXPECT_EQ(Send(d, {0x16, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Send(d, {0x17, 0, 0, 0, 0, 0}), 0);
  EXPECT_EQ(Send(d, {0xC1, 0, 0, 0, 0, 0}, data, 64), 2);
  EXPECT_EQ(data[12], 0x20);

  const ScsiDevice* held = GetAdapter(0)->Devices[2];
  EXPECT_EQ(Send(held, {0x16, 0, 0, 0, 0, 0}), 0x18);  // RESERVATION CONFLICT
  EXPECT_EQ(Send(held, {0x00, 0, 0, 0, 0, 0}), 0x18);
  // INQUIRY is answered even while another initiator holds the reservation.
  EXPECT_EQ(Send(held, {0x12, 0, 0, 0, 36, 0}), 0);
}

// Both faults match the same command and apply once each, in the order listed. The first command
// gets sense, the second fails as a call and so has no SCSI status, and the third reaches the
// device.
TEST_F(LabTargetTest, FaultsApplyTheirCountThenTheDeviceAnswers) {
  const ScsiDevice* d = Target(3);
  std::uint8_t sense[64] = {};
  EXPECT_EQ(Send(d, {0x00, 0, 0, 0, 0, 0}, sense, 64), 2);
  EXPECT_EQ(sense[2], 0x02);
  EXPECT_EQ(sense[12], 0x04);
  EXPECT_EQ(sense[13], 0x01);
  EXPECT_EQ(Send(d, {0x00, 0, 0, 0, 0, 0}), kPassThroughCallFailed);
  EXPECT_EQ(GetLastError(), ERROR_BUS_RESET);
  EXPECT_EQ(Send(d, {0x00, 0, 0, 0, 0, 0}), 0);
}

TEST_F(LabTargetTest, PortDriverRefusesMisalignedAndOversizedTransfers) {
  const ScsiDevice* d = Target(1);
  auto send = [&](std::uint32_t length, std::size_t misalign) {
    PassThroughRequest* r = NewDataInRequest(d, 6, length);
    // Moving the start forward and shortening the length by the same amount keeps the transfer
    // inside the allocated buffer: 64 bytes shifted by 4 leave 60.
    r->Spt.DataBuffer = static_cast<std::uint8_t*>(r->Spt.DataBuffer) + misalign;
    r->Spt.DataTransferLength = length - static_cast<std::uint32_t>(misalign);
    const std::uint8_t cdb[16] = {0x12, 0, 0, 0, 36, 0};
    std::memcpy(r->Spt.Cdb, cdb, 16);
    const bool ok = SendPassThrough(r, d);
    // Read before FreeRequest, as the error is stored in the request.
    const std::uint32_t error = r->Transport.error;
    FreeRequest(r);
    return ok ? ERROR_SUCCESS : error;
  };
  EXPECT_EQ(send(64, 0), ERROR_SUCCESS);
  EXPECT_EQ(send(64, 4), ERROR_INVALID_PARAMETER);  // mask 7 wants 8-byte alignment
  EXPECT_EQ(send(8192, 0), ERROR_INVALID_PARAMETER);  // past 4096 bytes
  int refusals = 0;
  for (const auto& r : Journal().Records())
    if (r.contains("refused")) ++refusals;
  // The aligned 64-byte transfer adds no refusal; the other two add one each.
  EXPECT_EQ(refusals, 2);
}

}  // namespace
}  // namespace quarnell::lab
