/*
 * Builds SRB_IO_CONTROL requests in flat byte buffers and exchanges them with a miniport driver,
 * each buffer serving as both input and output. The pass-through first probes the device, since
 * its own request needs the handle and name bytes of the probe's reply, then lays the caller's
 * address and CDB into the request and copies data or sense back out. No state is kept between
 * calls: the outcome travels in the returned struct and in the last-error value.
 */
#include "diagnostics/fc_passthrough.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "passthrough/byte_order.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"

namespace quarnell {
namespace {

// Writes each number byte by byte at its structure offset, so the buffer needs no alignment. The
// length passed in goes to the Length field as it stands; the probe passes its buffer size less
// this header.
void FillHeader(std::uint8_t* request, std::uint32_t timeout, std::uint32_t controlCode, std::uint32_t length) {
  PutLittleEndian32(request + offsetof(SRB_IO_CONTROL, HeaderLength), sizeof(SRB_IO_CONTROL));
  std::memcpy(request + offsetof(SRB_IO_CONTROL, Signature), kFcSignature, sizeof kFcSignature);
  PutLittleEndian32(request + offsetof(SRB_IO_CONTROL, Timeout), timeout);
  PutLittleEndian32(request + offsetof(SRB_IO_CONTROL, ControlCode), controlCode);
  PutLittleEndian32(request + offsetof(SRB_IO_CONTROL, ReturnCode), 0);
  PutLittleEndian32(request + offsetof(SRB_IO_CONTROL, Length), length);
}

// Gives -1 for anything that is no hexadecimal digit, the terminating zero included, which is what
// stops ParseFcAddress at the end of the text. 'b' and 'B' both give 1 + 10 = 11.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

}  // namespace

int ProbeFcPassThrough(const ScsiDevice* device, std::uint8_t (&reply)[kFcProbeSize]) {
  // Cleared before the null check, so a caller with no device still gets a defined, all-zero
  // reply.
  std::memset(reply, 0, sizeof reply);
  if (device == nullptr) return static_cast<int>(ERROR_INVALID_PARAMETER);
  reply[kFcProbePathByte] = static_cast<std::uint8_t>(device->PathId);
  reply[kFcProbeTargetByte] = static_cast<std::uint8_t>(device->TargetId);
  reply[kFcProbeLunByte] = static_cast<std::uint8_t>(device->Lun);
  FillHeader(reply, kFcProbeTimeout, kFcProbeControlCode, kFcProbeSize - sizeof(SRB_IO_CONTROL));
  std::uint32_t returned = 0;
  if (!DeviceIoControl(device->Handle, IOCTL_SCSI_MINIPORT, reply, kFcProbeSize, reply, kFcProbeSize, &returned,
                       nullptr))
    return static_cast<int>(GetLastError());
  // The call itself can succeed while the miniport rejects the request; that verdict is in the
  // header's ReturnCode, which FillHeader had set to 0.
  const std::uint32_t code = GetLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode));
  return code == 0 || code == 1 ? 0 : -1;
}

bool IsFcPassThroughSupported(const ScsiDevice* device) {
  std::uint8_t reply[kFcProbeSize];
  return ProbeFcPassThrough(device, reply) == 0;
}

// A number ends at two digits or at the first other character: "ABC" gives 0xAB and 0x0C, "1 2F"
// gives 0x01 and 0x2F.
void ParseFcAddress(const char* text, std::uint8_t* first, std::uint8_t* second) {
  std::uint8_t* values[2] = {first, second};
  *first = 0;
  *second = 0;
  const char* at = text != nullptr ? text : "";
  for (std::uint8_t* value : values) {
    while (*at == ' ' || *at == '\t' || *at == '\n') ++at;
    int digits = 0, number = 0;
    while (digits < 2 && HexDigit(*at) >= 0) {
      number = number * 16 + HexDigit(*at);
      ++at;
      ++digits;
    }
    // Also reached on a character that is neither blank nor digit: "5,6" gives 0x05 and 0x00.
    if (digits == 0) return;  // the text supplies no more numbers
    *value = static_cast<std::uint8_t>(number);
  }
}

FcPassThroughResult FcScsi3PassThrough(const ScsiDevice* device, std::string address, const std::uint8_t* cdb,
                                       std::int32_t cdbLength, std::uint32_t timeout, std::uint8_t* data,
                                       std::uint32_t* length) {
  // Starts out as CallRefused, so the failure paths below only have to fill in the error number.
  FcPassThroughResult result;
  if (device == nullptr || length == nullptr || *length > kFcMaxDataLength || cdb == nullptr || cdbLength < 1 ||
      cdbLength > 16) {
    result.error = ERROR_INVALID_PARAMETER;
    SetLastError(result.error);
    return result;
  }
  std::uint8_t* request = static_cast<std::uint8_t*>(std::calloc(kFcPassThroughSize, 1));
  if (request == nullptr) {
    std::fputs("Unable to allocate memory for SCSI pass through buffer.\n", stderr);
    std::exit(-1);
  }
  // The caller's data length reaches the miniport only through this Length field; the buffer
  // handed over has a fixed size.
  FillHeader(request, timeout, CSMI_FC_SCSI3_PASSTHRU, *length + kFcPayloadOverhead);

  std::uint8_t probe[kFcProbeSize];
  if (ProbeFcPassThrough(device, probe) != 0)
    std::fputs("CSMI_FC_SCSI3_PASSTHRU not supported for this device!\n", stderr);

  request[kFcPathOffset] = static_cast<std::uint8_t>(device->PathId);
  request[kFcTargetOffset] = static_cast<std::uint8_t>(device->TargetId);
  std::memcpy(request + kFcHandleOffset, probe + kFcProbeReplyHandle, 4);
  std::memcpy(request + kFcNameOffset, probe + kFcProbeReplyName, 8);
  std::memcpy(request + kFcCdbOffset, cdb, static_cast<std::size_t>(cdbLength));
  request[kFcCdbLengthOffset] = static_cast<std::uint8_t>(cdbLength);
  PutLittleEndian32(request + kFcDirectionOffset, 1);  // data comes from the device
  // Has to follow the copy of the name: the first number replaces the first of its eight bytes,
  // the second becomes the LUN byte.
  ParseFcAddress(address.c_str(), request + kFcNameOffset, request + kFcLunOffset);

  std::uint32_t returned = 0;
  const bool ok = DeviceIoControl(device->Handle, IOCTL_SCSI_MINIPORT, request,
                                  static_cast<std::uint32_t>(kFcPassThroughSize), request,
                                  static_cast<std::uint32_t>(kFcPassThroughSize), &returned, nullptr);
  if (!ok) {
    result.error = GetLastError();
    // Without a data buffer *length keeps the caller's value, here and after a successful call.
    if (data != nullptr) *length = 0;  // nothing came back
  } else {
    result.status = request[kFcStatusOffset];
    result.outcome = result.status == 0 ? FcOutcome::Completed : FcOutcome::DeviceStatus;
    // Copies are bounded by the area they come from and by the caller's
    // length, whatever counts the miniport wrote.
    std::uint32_t count;
    const std::uint8_t* from;
    if (result.status == 0) {
      count = std::min({*length, returned, kFcMaxDataLength});
      from = request + kFcDataOffset;
    } else {
      // With room for 64 bytes and a sense count of 18, at most 18 bytes are copied.
      count = std::min<std::uint32_t>({*length, request[kFcSenseCountOffset], static_cast<std::uint32_t>(kFcSenseSize)});
      from = request + kFcSenseOffset;
    }
    if (data != nullptr) {
      std::memcpy(data, from, count);
      *length = count;
    }
  }
  std::free(request);
  // Set after the free, so that the last-error value matches result.error on return. It is 0 for a
  // non-zero device status too, which shows only in status and outcome.
  SetLastError(result.error);
  return result;
}

}  // namespace quarnell
