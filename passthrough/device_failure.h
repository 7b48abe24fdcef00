// The last command on this thread that a device refused, kept so that a
// front end can say why an operation failed without every layer between it
// and the pass-through carrying the reason. The pass-through layer sets it
// for each command that does not end with GOOD status; a command that ends
// GOOD leaves it as it is, so a caller clears it before the operation it
// wants to explain.
#pragma once

#include <cstdint>
#include <string>

namespace quarnell {

struct DeviceFailure {
  bool present = false;
  std::int32_t pathId = 0, targetId = 0, lun = 0;
  std::uint8_t opcode = 0;       // the command's operation code
  bool callFailed = false;       // the driver refused or could not complete the call
  std::uint32_t error = 0;       // its error number, when it did
  std::string transport;         // the host's own word on it (host or driver status), or empty
  std::uint8_t status = 0;       // the SCSI status, when the call completed
  std::uint8_t sense[36] = {};   // the sense bytes the device returned
  std::uint8_t senseLength = 0;
};

const DeviceFailure& LastDeviceFailure();
void ClearLastDeviceFailure();
void SetLastDeviceFailure(const DeviceFailure& failure);

// Backends call this while they carry out a call they then fail, to say what
// the host reported (for example "host status DID_ERROR (0x07)"); the
// pass-through layer takes it into the failure record of that call.
void NoteTransportDetail(std::string detail);
// The detail noted since the last call of this, emptied.
std::string TakeTransportDetail();
// Drops whatever detail an earlier call left, without taking it.
void ClearTransportDetail();

// One line: what the command came to and why, e.g. "command 0x3B: CHECK
// CONDITION, sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x20/0x00 (INVALID
// COMMAND OPERATION CODE)" or "command 0x00: the call failed: ERROR_SEM_TIMEOUT
// (121)". Empty when no failure is present.
std::string DescribeDeviceFailure(const DeviceFailure& failure);

}  // namespace quarnell
