/*
 * Builds SCSI pass-through requests, sends them and records how they ended. A request is a
 * zero-filled block with its header addressed to a device, usually with an aligned data buffer
 * attached and a CDB copied in. Single sends go through SendPassThrough, while RepeatedRequest
 * uses a prepared path when the backend offers one; both finish in RecordCall, which bounds the
 * returned lengths, notes failures and sets the last error. The request-keeping functions leave
 * the block with the caller, whereas the one-shot ones copy out the result and free it.
 */
#include "passthrough/pass_through_request.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "passthrough/aligned_buffer.h"
#include "passthrough/alloc.h"
#include "passthrough/byte_order.h"
#include "passthrough/device_failure.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/request_result.h"

namespace quarnell {
namespace {

// A zero-filled block addressed to the device, without data.
PassThroughRequest* NewBlock(const ScsiDevice* device, std::uint8_t cdbLength, std::uint8_t direction,
                             std::uint32_t timeout) {
  auto* r = CallocOrExitAs<PassThroughRequest>(1);
  AddressRequest(r, device, cdbLength, direction, timeout);
  return r;
}

// The two lengths may differ: transferLength is what the driver is asked to move, bufferLength
// what is allocated. The default data-in request asks for 512 bytes but has 1280 behind it.
void AttachBuffer(PassThroughRequest* r, const ScsiDevice* device, std::uint32_t transferLength,
                  std::uint32_t bufferLength) {
  r->Spt.DataBuffer = AllocAlignedBuffer(bufferLength, AlignmentMaskOf(device->Capabilities),
                                         &r->DataAllocation);
  r->DataBufferLength = bufferLength;
  r->Spt.DataTransferLength = transferLength;
}

}  // namespace

// Leaves the CDB, data buffer and transfer length untouched, so these can be set before or after
// it. The address fields are narrowed to one byte each.
void AddressRequest(PassThroughRequest* r, const ScsiDevice* device, std::uint8_t cdbLength,
                    std::uint8_t direction, std::uint32_t timeout) {
  r->Spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  r->Spt.PathId = static_cast<std::uint8_t>(device->PathId);
  r->Spt.TargetId = static_cast<std::uint8_t>(device->TargetId);
  r->Spt.Lun = static_cast<std::uint8_t>(device->Lun);
  r->Spt.CdbLength = cdbLength;
  r->Spt.SenseInfoLength = kRequestedSenseLength;
  r->Spt.DataIn = direction;
  r->Spt.TimeOutValue = timeout;
  r->Spt.SenseInfoOffset = kSenseInfoOffset;
}

void NoteCommandOutcome(const PassThroughRequest* request, const ScsiDevice* device, bool ok,
                        std::uint32_t error) {
  if (IsGood(ok, request)) {
    // A good command leaves the stored failure alone but drops any transport note, so the note
    // cannot attach itself to a later command.
    ClearTransportDetail();
    return;
  }
  std::string transport = TakeTransportDetail();
  DeviceFailure failure;
  failure.present = true;
  failure.pathId = device->PathId;
  failure.targetId = device->TargetId;
  failure.lun = device->Lun;
  failure.opcode = request->Spt.Cdb[0];
  failure.callFailed = !ok;
  failure.error = error;
  failure.transport = std::move(transport);
  // Status and sense are copied only when the call went through; otherwise they keep their zero
  // defaults and the error number tells the story.
  if (ok) {
    failure.status = request->Spt.ScsiStatus;
    failure.senseLength = SenseLengthOf(*request);
    std::memcpy(failure.sense, request->SenseBuf, failure.senseLength);
  }
  SetLastDeviceFailure(failure);
}

namespace {

// After the call: its outcome recorded in the request, the lengths the
// driver wrote back bounded by what was asked, a failure noted.
bool RecordCall(PassThroughRequest* request, const ScsiDevice* device, bool ok, std::uint32_t error,
                std::uint32_t returned, std::uint8_t senseAsked, std::uint32_t lengthAsked) {
  request->Transport = PassThroughTransport{true, ok, error, returned};
  // The driver may write back a larger length than was asked. With 24 sense bytes asked, a
  // reported 252 becomes 24 and a reported 18 stays 18. This must come before NoteCommandOutcome,
  // which reads the sense length.
  request->Spt.SenseInfoLength = std::min(request->Spt.SenseInfoLength, senseAsked);
  request->Spt.DataTransferLength = std::min(request->Spt.DataTransferLength, lengthAsked);
  NoteCommandOutcome(request, device, ok, error);
  // Set last, so that nothing done while recording the outcome can replace the error the caller
  // will read.
  SetLastError(error);
  return ok;
}

}  // namespace

bool SendPassThrough(PassThroughRequest* request, const ScsiDevice* device) {
  // The driver writes its answer into the same block, so the lengths asked for must be saved
  // before the call.
  const std::uint8_t senseAsked = request->Spt.SenseInfoLength;
  const std::uint32_t lengthAsked = request->Spt.DataTransferLength;
  std::uint32_t returned = 0;
  ClearTransportDetail();  // whatever an earlier call left is not this one's
  const bool ok = DeviceIoControl(device->Handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, request,
                                  kPassThroughBlockSize, request, kPassThroughBlockSize, &returned,
                                  nullptr);
  // Read straight after the call, before another function can change the thread's last error.
  const std::uint32_t error = ok ? ERROR_SUCCESS : GetLastError();
  return RecordCall(request, device, ok, error, returned, senseAsked, lengthAsked);
}

// The lengths are remembered here because each send overwrites them in the block. A null prepared_
// means that sends take the ordinary SendPassThrough path.
RepeatedRequest::RepeatedRequest(PassThroughRequest* request, const ScsiDevice* device)
    : request_(request),
      device_(device),
      senseAsked_(request->Spt.SenseInfoLength),
      lengthAsked_(request->Spt.DataTransferLength),
      prepared_(PrepareRepeatedPassThrough(device->Handle, request, kPassThroughBlockSize)) {}

// Defined here because the header only forward-declares RepeatedPassThrough, and unique_ptr needs
// the complete type to delete it.
RepeatedRequest::~RepeatedRequest() = default;

bool RepeatedRequest::Send() {
  SendWhileGood(1);
  return request_->Transport.callSucceeded;
}

int RepeatedRequest::SendWhileGood(int times) {
  // A count of none or less still sends once, on either path: the
  // prepared path counts what is left without a sign.
  times = std::max(times, 1);
  int sent = 0;
  do {
    // The block as it stood when prepared: the last send shrank its lengths.
    request_->Spt.ScsiStatus = 0;
    request_->Spt.SenseInfoLength = senseAsked_;
    request_->Spt.DataTransferLength = lengthAsked_;
    if (prepared_ == nullptr) {
      ++sent;
      if (!IsGood(SendPassThrough(request_, device_), request_)) break;
      // In a do-while loop this jumps to the sent < times test, not to the top of the body.
      continue;
    }
    ClearTransportDetail();
    RepeatedPassThrough::LastSend last;
    // The backend is asked only for the sends still due. If it returns after 2 good sends of 5,
    // the loop goes round again and asks for 3.
    sent += static_cast<int>(
        prepared_->SendWhileGood(request_, kPassThroughBlockSize, static_cast<std::uint32_t>(times - sent), &last));
    RecordCall(request_, device_, last.ok, last.ok ? ERROR_SUCCESS : last.error, last.bytesReturned, senseAsked_,
               lengthAsked_);
    // Only the last send of the run needs checking, since the backend stops at the first one that
    // is not good.
    if (!IsGood(last.ok, request_)) break;
  } while (sent < times);
  return sent;
}

PassThroughRequest* NewDataInRequest(const ScsiDevice* device, std::uint8_t cdbLength,
                                     std::uint32_t transferLength) {
  if (device == nullptr) return nullptr;
  PassThroughRequest* r =
      NewBlock(device, cdbLength, SCSI_IOCTL_DATA_IN, DefaultPassThroughTimeout);
  AttachBuffer(r, device, transferLength, transferLength);
  return r;
}

PassThroughRequest* NewDefaultDataInRequest(const ScsiDevice* device) {
  if (device == nullptr) return nullptr;
  PassThroughRequest* r = NewBlock(device, 16, SCSI_IOCTL_DATA_IN, DefaultPassThroughTimeout);
  AttachBuffer(r, device, kDefaultDataInLength, kDefaultDataInBuffer);
  return r;
}

PassThroughRequest* FreeRequest(PassThroughRequest* request) {
  if (request != nullptr) {
    // The buffer goes first, because its address is kept inside the request. The null result lets
    // a caller clear its own pointer in the same statement.
    SafeFree(request->DataAllocation);
    SafeFree(request);
  }
  return nullptr;
}

bool ExecuteNoDataCommand(const std::uint8_t (&cdb)[16], PassThroughRequest** request,
                          const ScsiDevice* device, std::uint32_t timeout) {
  *request = nullptr;
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // From here on the caller gets the request even if the send fails, and must release it with
  // FreeRequest.
  PassThroughRequest* r = NewBlock(device, 16, SCSI_IOCTL_DATA_UNSPECIFIED, timeout);
  std::memcpy(r->Spt.Cdb, cdb, 16);
  *request = r;
  return SendPassThrough(r, device);
}

bool SendDataOutRequest(const std::uint8_t (&cdb)[16], PassThroughRequest* request,
                        const ScsiDevice* device) {
  if (request == nullptr || device == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // Switches a request built for data-in to data-out; its buffer, transfer length and CDB length
  // stay as they were set.
  request->Spt.DataIn = SCSI_IOCTL_DATA_OUT;
  std::memcpy(request->Spt.Cdb, cdb, 16);
  return SendPassThrough(request, device);
}

bool ExecuteDataInCommand(const std::uint8_t (&cdb)[16], PassThroughRequest** request,
                          const ScsiDevice* device) {
  *request = nullptr;
  if (device == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The transfer length is read from CDB bytes 7 and 8, high byte first: 0x02, 0x00 asks for 512
  // bytes. A command that keeps its length elsewhere does not fit this function.
  PassThroughRequest* r = NewDataInRequest(device, 16, GetBigEndian16(cdb + 7));
  std::memcpy(r->Spt.Cdb, cdb, 16);
  *request = r;
  return SendPassThrough(r, device);
}

int ExecuteDataIn(const ScsiDevice* device, const std::uint8_t* cdb, std::uint8_t cdbLength,
                  std::uint32_t timeout, std::uint8_t* data, std::uint32_t* length) {
  if (device == nullptr || cdb == nullptr || cdbLength == 0 || cdbLength > 16) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kPassThroughCallFailed;
  }
  // Without a length the command still asks for 1024 bytes, but nothing is copied out, because the
  // copy below needs both data and length.
  const std::uint32_t transfer = length != nullptr ? *length : kOneShotDefaultLength;
  PassThroughRequest* r = NewBlock(device, cdbLength, SCSI_IOCTL_DATA_IN, timeout);
  AttachBuffer(r, device, transfer, transfer);
  std::memcpy(r->Spt.Cdb, cdb, cdbLength);

  const bool ok = SendPassThrough(r, device);
  const int status = StatusOf(ok, r);
  if (ok && data != nullptr && length != nullptr) {
    // Status 0 delivers the data and updates *length to the bytes moved. Another status puts sense
    // bytes into data instead and leaves *length unchanged, so the caller must check the result
    // before reading the buffer.
    if (status == 0) {
      *length = r->Spt.DataTransferLength;
      std::memcpy(data, r->Spt.DataBuffer, *length);
    } else {
      // The caller's buffer holds the transfer length; sense never runs past it.
      const std::uint32_t n = std::min<std::uint32_t>(SenseLengthOf(*r), transfer);
      std::memcpy(data, r->SenseBuf, n);
    }
  }
  // Saved before the request holding it is freed, then set again because freeing may disturb the
  // last error.
  const std::uint32_t error = r->Transport.error;
  FreeRequest(r);
  SetLastError(error);
  return status;
}

int ExecuteDataOut(const ScsiDevice* device, const std::uint8_t* cdb, std::uint8_t cdbLength,
                   const std::uint8_t* data, std::uint32_t length, std::uint32_t timeout,
                   std::uint8_t* sense, int senseWanted) {
  // The CDB must fit the block's 16 bytes. Null data is accepted only with a length of 0, for
  // which the copy below is skipped.
  if (device == nullptr || cdb == nullptr || cdbLength == 0 || cdbLength > 16 ||
      (data == nullptr && length > 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kPassThroughCallFailed;
  }
  PassThroughRequest* r = NewBlock(device, cdbLength, SCSI_IOCTL_DATA_OUT, timeout);
  AttachBuffer(r, device, length, length);
  if (length > 0) std::memcpy(r->Spt.DataBuffer, data, length);
  std::memcpy(r->Spt.Cdb, cdb, cdbLength);

  const bool ok = SendPassThrough(r, device);
  const int status = StatusOf(ok, r);
  if (ok && status != 0 && sense != nullptr && senseWanted != 0)
    std::memcpy(sense, r->SenseBuf, SenseLengthOf(*r));
  const std::uint32_t error = r->Transport.error;
  FreeRequest(r);
  SetLastError(error);
  return status;
}

}  // namespace quarnell
