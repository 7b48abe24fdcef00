/*
 * Reads an array controller's identity with SCSI queries: INQUIRY pages give the serial number and
 * device identifier, vendor queries the slot and parameter text. VpdPageQuery and VendorQuery
 * build the commands for both the getters and AskIdentityQuery, so a copied answer comes from the
 * same command bytes as a live one. The getters set their output only after status 0 and cut page
 * texts to what the device sent, while AskIdentityQuery returns the answer uninterpreted.
 */
#include "controller/controller_identity.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "passthrough/vendor_command.h"
#include "passthrough/alloc.h"
#include "passthrough/byte_order.h"
#include "passthrough/hex_dash.h"
#include "passthrough/console_sink.h"
#include "passthrough/request_result.h"

namespace quarnell {
namespace {

constexpr std::uint32_t kVpdBufferSize = 1024;

constexpr std::uint8_t kInquiry = 0x12;
// The allocation length goes into the single byte cdb[4], so 255 is the most it can ask for.
constexpr std::uint8_t kVpdAllocation = 0xFF;

// INQUIRY for a vital product data page. *returned is the number of bytes
// the device sent.
int InquireVpdPage(const ScsiDevice* device, std::uint8_t page, std::uint8_t (&data)[kVpdBufferSize],
                   std::uint32_t* returned) {
  const IdentityQuery query = VpdPageQuery(page);
  std::memset(data, 0, sizeof data);
  std::uint32_t length = kVpdBufferSize;
  // length goes in as the buffer's capacity and comes back as the count received; the cap below
  // keeps later parsing inside data.
  const int status = ExecuteDataIn(device, query.cdb, query.cdbLength, kIdentityQueryTimeout, data, &length);
  *returned = std::min(length, kVpdBufferSize);
  return status;
}

// The bytes of a page after its 4-byte header that belong to it: no more
// than its page length (bytes 2-3) says, nor than the device sent. Bytes a
// device sends beyond its page are not part of it.
std::uint32_t PagePayload(const std::uint8_t* data, std::uint32_t returned) {
  // Without this the unsigned subtraction below would wrap for an answer shorter than its header.
  // With a page length of 20 and 12 bytes returned, the payload is 8.
  if (returned <= 4) return 0;
  return std::min<std::uint32_t>(GetBigEndian16(data + 2), returned - 4);
}

}  // namespace

IdentityQuery VpdPageQuery(std::uint8_t page) {
  IdentityQuery q;
  q.cdb[0] = kInquiry;
  q.cdb[1] = 0x01;  // EVPD
  q.cdb[2] = page;
  q.cdb[4] = kVpdAllocation;
  q.cdbLength = 6;
  q.length = kVpdAllocation;
  return q;
}

// One length goes both into the command and into the query, so the device is asked for exactly
// what the caller makes room for.
IdentityQuery VendorQuery(std::uint8_t subOperation) {
  IdentityQuery q;
  BuildVendorCdb(q.cdb, subOperation, kVendorQueryLength);
  q.cdbLength = kVendorCdbLength;
  q.length = kVendorQueryLength;
  return q;
}

IdentityAnswer AskIdentityQuery(const ScsiDevice& device, const IdentityQuery& query) {
  PassThroughRequest* request = NewDataInRequest(&device, query.cdbLength, query.length);
  std::memcpy(request->Spt.Cdb, query.cdb, query.cdbLength);
  request->Spt.TimeOutValue = kIdentityQueryTimeout;
  IdentityAnswer answer;
  answer.callSucceeded = SendPassThrough(request, &device);
  answer.error = request->Transport.error;
  // Status, sense and data are taken only from a call that went through; otherwise they keep their
  // defaults and error tells why.
  if (answer.callSucceeded) {
    answer.status = request->Spt.ScsiStatus;
    // Both copies are capped, sense at its area and data at the length asked for, so a larger
    // reported count cannot read past the buffers.
    const std::size_t senseLength = std::min<std::size_t>(request->Spt.SenseInfoLength, kSenseAreaSize);
    answer.sense.assign(request->SenseBuf, request->SenseBuf + senseLength);
    const auto* data = static_cast<const std::uint8_t*>(request->Spt.DataBuffer);
    answer.data.assign(data, data + std::min(request->Spt.DataTransferLength, query.length));
  }
  FreeRequest(request);
  return answer;
}

bool GetSerialNumber(const ScsiDevice* device, std::string& serial) {
  std::uint8_t data[kVpdBufferSize];
  std::uint32_t returned = 0;
  if (InquireVpdPage(device, 0x80, data, &returned) != 0) return false;
  // The text ends at the first zero byte within the page.
  const char* text = reinterpret_cast<const char*>(data + 4);
  // strnlen stops at the payload's end when the text has no zero byte. An empty page gives an
  // empty serial and still returns true.
  serial.assign(text, strnlen(text, PagePayload(data, returned)));
  return true;
}

bool GetDeviceIdentifier(const ScsiDevice* device, std::string& identifier) {
  std::uint8_t data[kVpdBufferSize];
  std::uint32_t returned = 0;
  if (InquireVpdPage(device, 0x83, data, &returned) != 0) return false;
  // The first designator's identifier, cut where the page ends: bytes the
  // device did not send are not part of it.
  const std::uint32_t payload = PagePayload(data, returned);
  // The designator has its own 4-byte header, whose last byte, data[7], is the identifier's
  // length. If that says 16 but the payload is 12, only 8 bytes are formatted.
  const std::uint32_t length = std::min<std::uint32_t>(data[7], payload > 4 ? payload - 4 : 0);
  char* text = FormatHexDash(data + 8, length);
  identifier = text != nullptr ? text : "";
  SafeFree(text);
  return true;
}

bool GetControllerSlot(const ScsiDevice* device, std::string& slot) {
  const IdentityQuery query = VendorQuery(VENDOR_SENSE_SLOT);
  std::uint8_t data[kVpdBufferSize] = {};
  std::uint32_t length = query.length;
  if (ExecuteDataIn(device, query.cdb, query.cdbLength, kIdentityQueryTimeout, data, &length) != 0) return false;
  // The first zero byte decides, in this order: 0,0 gives "Pri", 1,0 gives "Sec" and 1,1 gives
  // "Unk".
  slot = data[0] == 0 ? "Pri" : data[1] == 0 ? "Sec" : "Unk";
  return true;
}

int SenseControllerParameters(const ScsiDevice* device, PassThroughRequest** request) {
  std::fprintf(ConsoleOut(), "Sense Controller Parameters...\n\n");
  const bool ok = ExecuteDataInCommand(VendorQuery(VENDOR_SENSE_PARAMETERS).cdb, request, device);
  const int status = StatusOf(ok, *request);
  if (status != kStatusGood) std::fprintf(ConsoleOut(), "Sense Controller Parameters failed.\n");
  return status;
}

bool GetControllerParameterText(const ScsiDevice* device, std::string& text) {
  PassThroughRequest* request = nullptr;
  const int status = SenseControllerParameters(device, &request);
  // The request belongs to this function whatever the status, so both paths release it.
  if (status != 0) {
    FreeRequest(request);
    return false;
  }
  // The extra zeroed byte terminates the text even when the device fills the whole field; an
  // earlier zero byte ends it sooner.
  char field[kParameterTextLength + 1] = {};
  std::memcpy(field, static_cast<const std::uint8_t*>(request->Spt.DataBuffer) + kParameterTextOffset,
              kParameterTextLength);
  text = field;
  FreeRequest(request);
  return true;
}

}  // namespace quarnell
