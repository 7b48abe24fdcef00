// Standard SCSI commands for diagnostics: each sends one command to one
// device and prints everything about it (title, device, the request before
// the call, the outcome with status, sense and data).
#pragma once

#include <cstdint>
#include <memory>

#include "passthrough/pass_through_request.h"
#include "passthrough/scsi_records.h"

namespace quarnell {

constexpr std::uint32_t kDiagTimeout = 4;            // seconds
constexpr std::uint32_t kDiagDataBufferSize = 1024;  // bytes
constexpr std::uint8_t SCSI_RESERVE = 0x16;
constexpr std::uint8_t SCSI_RELEASE = 0x17;

// What a command's call came to, for callers that want more than its result.
struct DiagOutcome {
  bool callSucceeded = false;
  std::uint32_t error = 0;  // when the call was refused
  std::uint8_t status = 0;  // when it was not
  std::uint32_t bytesReturned = 0;
};

// Results as the commands define them: bytes returned by the call, or the
// SCSI status (kPassThroughCallFailed, -1, when the call was refused). A null
// device prints "No Device Specified." and gives -1.
int RequestSense(const ScsiDevice* device, DiagOutcome* outcome = nullptr);
int ExecuteInquiry(const ScsiDevice* device, DiagOutcome* outcome = nullptr);
int ExecuteInquiryModePage(std::uint8_t page, const ScsiDevice* device, DiagOutcome* outcome = nullptr);
int ExecuteReportLuns(const ScsiDevice* device, DiagOutcome* outcome = nullptr);
int ExecuteTestUnitReady(const ScsiDevice* device, DiagOutcome* outcome = nullptr);
int ExecReserve(const ScsiDevice* device, std::uint8_t operationCode, DiagOutcome* outcome = nullptr);
// The data buffer when the call reported bytes (the caller releases it with
// SafeFree(*allocation)), else null.
std::uint8_t* ExecuteModeSense(const ScsiDevice* device, std::uint8_t page, void** allocation,
                               DiagOutcome* outcome = nullptr);

// TEST UNIT READY sent again and again to one device, quietly, through one
// request block, as sg_turs keeps one, prepared once for repeated sending
// (RepeatedRequest): preparing may open the device's node, Run only sends.
class TestUnitReadyLoop {
 public:
  explicit TestUnitReadyLoop(const ScsiDevice* device);
  ~TestUnitReadyLoop();
  TestUnitReadyLoop(const TestUnitReadyLoop&) = delete;
  TestUnitReadyLoop& operator=(const TestUnitReadyLoop&) = delete;
  // Sends it count times: the number of commands that came back GOOD (none
  // without a device).
  int Run(int count);

 private:
  PassThroughRequest request_{};
  std::unique_ptr<RepeatedRequest> repeated_;
};

// TestUnitReadyLoop(device).Run(count).
int RepeatTestUnitReady(const ScsiDevice* device, int count);

// TEST UNIT READY up to five times until one reports GOOD; false, with a
// message on standard error, when none did.
bool ClearUnitAttentions(const ScsiDevice* device);
void ClearAdapterUnitAttentions(const ScsiAdapter* adapter);

// Reverses the four bytes of a 32-bit value in place: a number in the
// machine's little-endian order ends up most significant byte first.
void StoreBigEndian32(std::uint32_t* value);

}  // namespace quarnell
