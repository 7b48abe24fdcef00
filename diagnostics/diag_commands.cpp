/*
 * Builds standard SCSI commands, sends each to one device and prints the exchange. A command first
 * goes through Begin, which prints the title and turns a null device away, then through Send,
 * which allocates the data buffer and makes the call, and then Finish releases that buffer and
 * copies the outcome out. Mode sense skips Finish when it has data, because the buffer then passes
 * to its caller. The repeated TEST UNIT READY takes another path: it keeps one request for its
 * whole life and prints nothing.
 */
#include "diagnostics/diag_commands.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "diagnostics/diag_print.h"
#include "passthrough/aligned_buffer.h"
#include "passthrough/alloc.h"
#include "passthrough/device_failure.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_layer.h"
#include "passthrough/request_result.h"
#include "passthrough/console_sink.h"

namespace quarnell {
namespace {

// Goes into the one-byte allocation length of the six-byte CDBs, asking the device for at most 255
// bytes, well within the 1024-byte buffer.
constexpr std::uint8_t kAllocation255 = 0xFF;

struct Sent {
  DiagOutcome outcome;
  std::uint8_t* data = nullptr;  // aligned data buffer
  void* allocation = nullptr;    // behind it
};

// Builds the request in local storage, prints it, sends it and prints the
// outcome. The data buffer stays allocated for the caller to release.
Sent Send(const ScsiDevice* device, std::initializer_list<std::uint8_t> cdb, std::uint32_t transferLength) {
  Sent sent;
  PassThroughRequest request{};
  // The driver needs the buffer aligned to the adapter's mask, so data may lie inside the
  // allocation; only the allocation pointer may be freed.
  sent.data = AllocAlignedBuffer(kDiagDataBufferSize, AlignmentMaskOf(device->Capabilities), &sent.allocation);
  AddressRequest(&request, device, static_cast<std::uint8_t>(cdb.size()), SCSI_IOCTL_DATA_IN, kDiagTimeout);
  // Status passes 0 here, so its commands have a buffer attached but expect no data.
  request.Spt.DataTransferLength = transferLength;
  request.Spt.DataBuffer = sent.data;
  std::copy(cdb.begin(), cdb.end(), request.Spt.Cdb);

  std::fprintf(ConsoleOut(), "Before Call:\n");
  HexDump(reinterpret_cast<const std::uint8_t*>(&request), kPassThroughBlockSize);
  // SendPassThrough bounds what the driver wrote back before it is printed.
  const bool ok = SendPassThrough(&request, device);
  const std::uint32_t error = request.Transport.error;
  const std::uint32_t returned = request.Transport.bytesReturned;
  PrintRequestResultAndData(ok ? 1 : 0, returned, &request, kPassThroughBlockSize);
  const int status = StatusOf(ok, &request);
  // A refused call leaves status 0 here, which reads like GOOD, so callers have to look at
  // callSucceeded first.
  sent.outcome = DiagOutcome{ok, error, static_cast<std::uint8_t>(ok ? status : 0), returned};
  return sent;
}

// The command's own steps before sending: its title and the device.
bool Begin(const ScsiDevice* device, const char* title) {
  std::fprintf(ConsoleOut(), "%s", title);
  PrintDevice(device);
  return device != nullptr;
}

// The result arrives by value, already worked out from sent, so releasing the buffer cannot affect
// it. Without an outcome pointer the details are dropped.
int Finish(Sent& sent, int result, DiagOutcome* outcome) {
  SafeFree(sent.allocation);
  if (outcome != nullptr) *outcome = sent.outcome;
  return result;
}

int BytesReturned(const ScsiDevice* device, std::initializer_list<std::uint8_t> cdb, DiagOutcome* outcome) {
  Sent sent = Send(device, cdb, kDiagDataBufferSize);
  return Finish(sent, static_cast<int>(sent.outcome.bytesReturned), outcome);
}

// A refused call has no status: it gives kPassThroughCallFailed, never the
// 0 that the untouched request would read as.
int Status(const ScsiDevice* device, std::initializer_list<std::uint8_t> cdb, DiagOutcome* outcome) {
  Sent sent = Send(device, cdb, 0);
  return Finish(sent, sent.outcome.callSucceeded ? sent.outcome.status : kPassThroughCallFailed, outcome);
}

}  // namespace

// CDB byte 1 is sent as 0. Targets since SCSI-3 take the LUN from the
// transport, not from this byte; and a LUN number written into it would set
// its bit 0, the DESC bit, asking for descriptor-format sense that these
// print-outs (and the callers reading byte 12) do not expect.
int RequestSense(const ScsiDevice* device, DiagOutcome* outcome) {
  // Without a device nothing is sent and the caller's outcome keeps whatever it held.
  if (!Begin(device, "RequestSense:\n")) return -1;
  return BytesReturned(device, {0x03, 0x00, 0x00, 0x00, kAllocation255, 0x00}, outcome);
}

int ExecuteInquiry(const ScsiDevice* device, DiagOutcome* outcome) {
  if (!Begin(device, "ExecuteInquiry:\n")) return -1;
  return BytesReturned(device, {0x12, 0x00, 0x00, 0x00, kAllocation255, 0x00}, outcome);
}

int ExecuteInquiryModePage(std::uint8_t page, const ScsiDevice* device, DiagOutcome* outcome) {
  char title[64];
  std::snprintf(title, sizeof title, "ExecuteInquiry Mode Page %02xh:\n", page);
  if (!Begin(device, title)) return -1;
  // Byte 1 is 01h, the EVPD bit, so byte 2 selects a vital product data page, not a mode page.
  return BytesReturned(device, {0x12, 0x01, page, 0x00, kAllocation255, 0x00}, outcome);
}

int ExecuteReportLuns(const ScsiDevice* device, DiagOutcome* outcome) {
  if (!Begin(device, "ExecuteReportLuns:\n")) return -1;
  std::uint32_t allocation = kDiagDataBufferSize;
  // The CDB wants the length most significant byte first: 1024 is 00000400h, so bytes 6 to 9
  // become 00 00 04 00.
  StoreBigEndian32(&allocation);
  std::uint8_t length[4];
  std::memcpy(length, &allocation, sizeof length);
  return BytesReturned(device, {0xA0, 0, 0, 0, 0, 0, length[0], length[1], length[2], length[3], 0, 0}, outcome);
}

int ExecuteTestUnitReady(const ScsiDevice* device, DiagOutcome* outcome) {
  if (!Begin(device, "ExecuteTestUnitReady:\n")) return -1;
  return Status(device, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, outcome);
}

TestUnitReadyLoop::TestUnitReadyLoop(const ScsiDevice* device) {
  if (device == nullptr) return;
  // The CDB stays all zeros from the member's initializer, and six zero bytes are TEST UNIT READY.
  AddressRequest(&request_, device, 6, SCSI_IOCTL_DATA_UNSPECIFIED, kDiagTimeout);
  // Receives the address of request_, which is one reason the loop cannot be copied. Being
  // declared after request_, repeated_ is also destroyed before it.
  repeated_ = std::make_unique<RepeatedRequest>(&request_, device);
}

TestUnitReadyLoop::~TestUnitReadyLoop() = default;

int TestUnitReadyLoop::Run(int count) {
  if (repeated_ == nullptr) return 0;
  int good = 0;
  for (int sent = 0; sent < count;) {
    const int run = repeated_->SendWhileGood(count - sent);
    sent += run;
    // A run counts the command that ended it, so one that did not end GOOD has one good command
    // fewer. For count 10, a run of 4 ending badly adds 3, then a clean run of 6 brings the total
    // to 9. The loop relies on each run sending at least one command.
    good += IsGood(request_.Transport.callSucceeded, &request_) ? run : run - 1;
  }
  return good;
}

int RepeatTestUnitReady(const ScsiDevice* device, int count) { return TestUnitReadyLoop(device).Run(count); }

int ExecReserve(const ScsiDevice* device, std::uint8_t operationCode, DiagOutcome* outcome) {
  // The name serves only the title; the operation code is sent as given, whichever it is.
  const char* name = operationCode == SCSI_RESERVE   ? "SCSI_RESERVE"
                     : operationCode == SCSI_RELEASE ? "SCSI_RELEASE"
                                                     : "UNKNOWN TYPE!";
  char title[64];
  std::snprintf(title, sizeof title, "ExecReserve( %s )\n", name);
  if (!Begin(device, title)) return -1;
  return Status(device, {operationCode, 0x00, 0x00, 0x00, 0x00, 0x00}, outcome);
}

std::uint8_t* ExecuteModeSense(const ScsiDevice* device, std::uint8_t page, void** allocation, DiagOutcome* outcome) {
  *allocation = nullptr;
  if (!Begin(device, "ExecuteModeSense:\n")) return nullptr;
  // The page goes into byte 2 whole, so its top two bits act as the page control field that
  // chooses current, changeable, default or saved values.
  Sent sent = Send(device, {0x1A, 0x00, page, 0x00, kAllocation255, 0x00}, kDiagDataBufferSize);
  if (outcome != nullptr) *outcome = sent.outcome;
  // The test is on bytes returned, not on the SCSI status, so a caller that needs GOOD has to
  // check the outcome. With no bytes the buffer is freed here and *allocation stays null.
  if (sent.outcome.bytesReturned == 0) {
    SafeFree(sent.allocation);
    return nullptr;
  }
  *allocation = sent.allocation;
  return sent.data;
}

bool ClearUnitAttentions(const ScsiDevice* device) {
  int status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    // A target reports a pending unit attention by failing the command and clears it in doing so,
    // hence the repeats. A refused call (-1) uses up an attempt too.
    status = ExecuteTestUnitReady(device);
    if (status == 0) return true;
  }
  std::fprintf(stderr, "Returned %d:\nCan't Clear the Unit Attentions! \nCan't Continue!\n", status);
  return false;
}

void ClearAdapterUnitAttentions(const ScsiAdapter* adapter) {
  if (adapter == nullptr) return;
  // Each device gets its own five attempts; one that stays unready does not keep the rest from
  // being tried.
  for (std::int32_t i = 0; i < adapter->DeviceCount; ++i) ClearUnitAttentions(adapter->Devices[i]);
}

void StoreBigEndian32(std::uint32_t* value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, value, sizeof bytes);
  std::swap(bytes[0], bytes[3]);
  std::swap(bytes[1], bytes[2]);
  std::memcpy(value, bytes, sizeof bytes);
}

}  // namespace quarnell
