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

// INQUIRY for a vital product data page, allocation length 255. *returned
// is the number of bytes the device sent.
int InquireVpdPage(const ScsiDevice* device, std::uint8_t page, std::uint8_t (&data)[kVpdBufferSize],
                   std::uint32_t* returned) {
  const std::uint8_t cdb[6] = {0x12, 0x01, page, 0x00, 0xFF, 0x00};
  std::memset(data, 0, sizeof data);
  std::uint32_t length = kVpdBufferSize;
  const int status = ExecuteDataIn(device, cdb, sizeof cdb, kIdentityQueryTimeout, data, &length);
  *returned = std::min(length, kVpdBufferSize);
  return status;
}

// The bytes of a page after its 4-byte header that belong to it: no more
// than its page length (bytes 2-3) says, nor than the device sent. Bytes a
// device sends beyond its page are not part of it.
std::uint32_t PagePayload(const std::uint8_t* data, std::uint32_t returned) {
  if (returned <= 4) return 0;
  return std::min<std::uint32_t>(GetBigEndian16(data + 2), returned - 4);
}

}  // namespace

bool GetSerialNumber(const ScsiDevice* device, std::string& serial) {
  std::uint8_t data[kVpdBufferSize];
  std::uint32_t returned = 0;
  if (InquireVpdPage(device, 0x80, data, &returned) != 0) return false;
  // The text ends at the first zero byte within the page.
  const char* text = reinterpret_cast<const char*>(data + 4);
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
  const std::uint32_t length = std::min<std::uint32_t>(data[7], payload > 4 ? payload - 4 : 0);
  char* text = FormatHexDash(data + 8, length);
  identifier = text != nullptr ? text : "";
  SafeFree(text);
  return true;
}

bool GetControllerSlot(const ScsiDevice* device, std::string& slot) {
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_SENSE_SLOT, kVendorQueryLength);
  std::uint8_t data[kVpdBufferSize] = {};
  std::uint32_t length = kVendorQueryLength;
  if (ExecuteDataIn(device, cdb, kVendorCdbLength, kIdentityQueryTimeout, data, &length) != 0) return false;
  slot = data[0] == 0 ? "Pri" : data[1] == 0 ? "Sec" : "Unk";
  return true;
}

int SenseControllerParameters(const ScsiDevice* device, PassThroughRequest** request) {
  std::fprintf(ConsoleOut(), "Sense Controller Parameters...\n\n");
  std::uint8_t cdb[16];
  BuildVendorCdb(cdb, VENDOR_SENSE_PARAMETERS, kVendorQueryLength);
  const bool ok = ExecuteDataInCommand(cdb, request, device);
  const int status = StatusOf(ok, *request);
  if (status != kStatusGood) std::fprintf(ConsoleOut(), "Sense Controller Parameters failed.\n");
  return status;
}

bool GetControllerParameterText(const ScsiDevice* device, std::string& text) {
  PassThroughRequest* request = nullptr;
  const int status = SenseControllerParameters(device, &request);
  if (status != 0) {
    FreeRequest(request);
    return false;
  }
  char field[kParameterTextLength + 1] = {};
  std::memcpy(field, static_cast<const std::uint8_t*>(request->Spt.DataBuffer) + kParameterTextOffset,
              kParameterTextLength);
  text = field;
  FreeRequest(request);
  return true;
}

}  // namespace quarnell
