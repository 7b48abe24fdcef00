#include "controller/controller_identity.h"

#include <cstdio>
#include <cstring>

#include "controller/vendor_command.h"
#include "passthrough/alloc.h"
#include "passthrough/hex_dash.h"
#include "passthrough/console_sink.h"

namespace quarnell {
namespace {

constexpr std::uint32_t kVpdBufferSize = 1024;
constexpr std::uint16_t kVendorQueryLength = 512;

// INQUIRY for a vital product data page, allocation length 255.
int InquireVpdPage(const ScsiDevice* device, std::uint8_t page, std::uint8_t (&data)[kVpdBufferSize]) {
  const std::uint8_t cdb[6] = {0x12, 0x01, page, 0x00, 0xFF, 0x00};
  std::memset(data, 0, sizeof data);
  std::uint32_t length = kVpdBufferSize;
  return ExecuteDataIn(device, cdb, sizeof cdb, kIdentityQueryTimeout, data, &length);
}

}  // namespace

bool GetSerialNumber(const ScsiDevice* device, std::string& serial) {
  std::uint8_t data[kVpdBufferSize];
  if (InquireVpdPage(device, 0x80, data) != 0) return false;
  // The buffer was zero-filled, so the text ends where the returned data ends.
  const char* text = reinterpret_cast<const char*>(data + 4);
  serial.assign(text, strnlen(text, kVpdBufferSize - 4));
  return true;
}

bool GetDeviceIdentifier(const ScsiDevice* device, std::string& identifier) {
  std::uint8_t data[kVpdBufferSize];
  if (InquireVpdPage(device, 0x83, data) != 0) return false;
  const std::uint8_t length = data[7];  // 8 + 255 stays inside the 1024-byte buffer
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
  if (!ok || *request == nullptr || (*request)->Spt.ScsiStatus != 0)
    std::fprintf(ConsoleOut(), "Sense Controller Parameters failed.\n");
  if (!ok || *request == nullptr) return kPassThroughCallFailed;
  return (*request)->Spt.ScsiStatus;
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
