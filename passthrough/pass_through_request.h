// One SCSI command on its way through IOCTL_SCSI_PASS_THROUGH_DIRECT: the
// request block the driver reads and writes (header, filler, sense area),
// its aligned data buffer, and the outcome kept in two parts as the driver
// reports them — the transport (did the call go through, and if not, its
// error number) apart from the device (SCSI status, sense bytes, bytes moved).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "passthrough/scsi_records.h"
#include "passthrough/port_structs.h"

namespace quarnell {

class RepeatedPassThrough;  // passthrough/port_backend.h

constexpr std::size_t kSenseAreaSize = 36;
constexpr std::uint8_t kRequestedSenseLength = 24;
constexpr std::uint32_t kDefaultDataInLength = 512;  // NewDefaultDataInRequest
constexpr std::uint32_t kDefaultDataInBuffer = 1280;
constexpr std::uint32_t kOneShotDefaultLength = 1024;  // ExecuteDataIn without a length

// Seconds; what the request constructors put into TimeOutValue.
inline constexpr std::uint32_t DefaultPassThroughTimeout = 16;

// The driver's outcome of the call itself.
struct PassThroughTransport {
  bool sent;             // the call was made
  bool callSucceeded;    // the driver accepted and completed it
  std::uint32_t error;   // the error number when it did not
  std::uint32_t bytesReturned;  // what the driver said it wrote back
};

struct PassThroughRequest {
  // The block handed to the driver: these first bytes only.
  SCSI_PASS_THROUGH_DIRECT Spt;
  std::uint32_t Filler;
  std::uint8_t SenseBuf[kSenseAreaSize];
  // Kept beside the block, never sent.
  void* DataAllocation;              // what FreeRequest releases behind Spt.DataBuffer
  std::uint32_t DataBufferLength;    // bytes usable at Spt.DataBuffer
  PassThroughTransport Transport;
};
static_assert(offsetof(PassThroughRequest, Filler) == sizeof(SCSI_PASS_THROUGH_DIRECT));
static_assert(offsetof(PassThroughRequest, SenseBuf) == 60);
constexpr std::uint32_t kPassThroughBlockSize = offsetof(PassThroughRequest, DataAllocation);
static_assert(kPassThroughBlockSize == 96);
constexpr std::uint32_t kSenseInfoOffset = offsetof(PassThroughRequest, SenseBuf);

// ExecuteDataIn and ExecuteDataOut return this in place of a status byte
// when the driver refused the call: the device never answered, so there is
// no status to report. GetLastError holds the driver's error number.
constexpr int kPassThroughCallFailed = -1;

// Request-keeping operations: the request is the caller's to read and to
// release with FreeRequest, whatever the outcome. NewDataInRequest builds a
// request with an aligned data buffer of transferLength bytes; the same
// request serves a data-out command, since SendDataOutRequest sets the
// direction to data-out before sending it.
PassThroughRequest* NewDataInRequest(const ScsiDevice* device, std::uint8_t cdbLength,
                                     std::uint32_t transferLength);
PassThroughRequest* NewDefaultDataInRequest(const ScsiDevice* device);
PassThroughRequest* FreeRequest(PassThroughRequest* request);
bool ExecuteNoDataCommand(const std::uint8_t (&cdb)[16], PassThroughRequest** request,
                          const ScsiDevice* device, std::uint32_t timeout);
bool SendDataOutRequest(const std::uint8_t (&cdb)[16], PassThroughRequest* request,
                        const ScsiDevice* device);
bool ExecuteDataInCommand(const std::uint8_t (&cdb)[16], PassThroughRequest** request,
                          const ScsiDevice* device);

// One-shot operations: the SCSI status byte (0-255), or kPassThroughCallFailed.
int ExecuteDataIn(const ScsiDevice* device, const std::uint8_t* cdb, std::uint8_t cdbLength,
                  std::uint32_t timeout, std::uint8_t* data, std::uint32_t* length);
int ExecuteDataOut(const ScsiDevice* device, const std::uint8_t* cdb, std::uint8_t cdbLength,
                   const std::uint8_t* data, std::uint32_t length, std::uint32_t timeout,
                   std::uint8_t* sense, int senseWanted);

// Fills the block's header for a command to the device: its address, the CDB
// length, the direction, the timeout and the sense area; the data buffer and
// the CDB are the caller's.
void AddressRequest(PassThroughRequest* request, const ScsiDevice* device, std::uint8_t cdbLength,
                    std::uint8_t direction, std::uint32_t timeout);

// Sends the request's block on the device's handle and records the
// transport outcome. The lengths the driver wrote back are bounded before
// anyone reads them: SenseInfoLength to what was asked for, and
// DataTransferLength to the length requested.
bool SendPassThrough(PassThroughRequest* request, const ScsiDevice* device);

// One request sent to one device again and again, each send giving what
// SendPassThrough gives (the outcome in the request, a failure noted, the
// last error set). The backend checks and translates the request once when
// it can; otherwise, and under a journal or a recorder, every send goes the
// whole way. The request must stay as it was and outlive this.
class RepeatedRequest {
 public:
  RepeatedRequest(PassThroughRequest* request, const ScsiDevice* device);
  ~RepeatedRequest();
  RepeatedRequest(const RepeatedRequest&) = delete;
  RepeatedRequest& operator=(const RepeatedRequest&) = delete;
  // Sends it once: true when the call went through; the status is in the request.
  bool Send();
  // Sends it up to `times` times (at least once), stopping after a send
  // whose call failed or that did not end GOOD; the request holds the last
  // send's outcome. Returns the sends made: all but the last ended GOOD.
  int SendWhileGood(int times);

 private:
  PassThroughRequest* request_;
  const ScsiDevice* device_;
  std::uint8_t senseAsked_;
  std::uint32_t lengthAsked_;
  std::unique_ptr<RepeatedPassThrough> prepared_;
};

// After a request's call (whose lengths are already bounded): a command that
// did not end with GOOD status becomes this thread's LastDeviceFailure, with
// the transport detail the backend noted during the call. Callers that make
// the call themselves take any stale detail (TakeTransportDetail) before it.
void NoteCommandOutcome(const PassThroughRequest* request, const ScsiDevice* device, bool ok,
                        std::uint32_t error);

}  // namespace quarnell
