/*
 * Fills a caller's output buffer for port queries and writes a port's registry values. The three
 * answer functions test the buffer before touching it and set *bytesReturned only on success, so a
 * caller that wants 0 after a failure sets it beforehand.
 */
#include "platform/common/port_answers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "passthrough/byte_order.h"
#include "passthrough/port_errors.h"
#include "passthrough/registry_keys.h"

namespace quarnell {

std::uint32_t AnswerCapabilities(const PortCapabilities& c, void* out, std::uint32_t outSize,
                                 std::uint32_t* bytesReturned) {
  if (out == nullptr || outSize < sizeof(IO_SCSI_CAPABILITIES)) return ERROR_INSUFFICIENT_BUFFER;
  auto* bytes = static_cast<std::uint8_t*>(out);
  // The returned size covers the whole struct, including the padding after its last byte field;
  // zeroing first keeps old buffer contents out of it.
  std::memset(bytes, 0, sizeof(IO_SCSI_CAPABILITIES));
  PutLittleEndian32(bytes + offsetof(IO_SCSI_CAPABILITIES, Length), sizeof(IO_SCSI_CAPABILITIES));
  PutLittleEndian32(bytes + offsetof(IO_SCSI_CAPABILITIES, MaximumTransferLength), c.maxTransferLength);
  PutLittleEndian32(bytes + offsetof(IO_SCSI_CAPABILITIES, MaximumPhysicalPages), c.maximumPhysicalPages);
  PutLittleEndian32(bytes + offsetof(IO_SCSI_CAPABILITIES, SupportedAsynchronousEvents),
                      c.supportedAsynchronousEvents);
  PutLittleEndian32(bytes + offsetof(IO_SCSI_CAPABILITIES, AlignmentMask), c.alignmentMask);
  bytes[offsetof(IO_SCSI_CAPABILITIES, TaggedQueuing)] = c.taggedQueuing;
  bytes[offsetof(IO_SCSI_CAPABILITIES, AdapterScansDown)] = c.adapterScansDown;
  bytes[offsetof(IO_SCSI_CAPABILITIES, AdapterUsesPio)] = c.adapterUsesPio;
  *bytesReturned = sizeof(IO_SCSI_CAPABILITIES);
  return ERROR_SUCCESS;
}

std::uint32_t AnswerScsiAddress(const PortAddress& a, void* out, std::uint32_t outSize,
                                std::uint32_t* bytesReturned) {
  if (out == nullptr || outSize < sizeof(SCSI_ADDRESS)) return ERROR_INSUFFICIENT_BUFFER;
  auto* bytes = static_cast<std::uint8_t*>(out);
  PutLittleEndian32(bytes + offsetof(SCSI_ADDRESS, Length), sizeof(SCSI_ADDRESS));
  bytes[offsetof(SCSI_ADDRESS, PortNumber)] = a.port;
  bytes[offsetof(SCSI_ADDRESS, PathId)] = a.pathId;
  bytes[offsetof(SCSI_ADDRESS, TargetId)] = a.targetId;
  bytes[offsetof(SCSI_ADDRESS, Lun)] = a.lun;
  *bytesReturned = sizeof(SCSI_ADDRESS);
  return ERROR_SUCCESS;
}

std::uint32_t AnswerInquiryData(const std::vector<BusInfoBus>& buses, void* out, std::uint32_t outSize,
                                std::uint32_t* bytesReturned) {
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  // The copy below has no bound of its own, so the block must not be longer than the outSize given
  // here.
  const auto block = LayOutBusInfo(buses, outSize);
  if (!block) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(block->begin(), block->end(), static_cast<std::uint8_t*>(out));
  *bytesReturned = outSize;
  return ERROR_SUCCESS;
}

std::uint32_t PassThroughBytesReturned(const SCSI_PASS_THROUGH_DIRECT& done) {
  // Counts from the start of the block, so a gap between header and sense is included: offset 56
  // with 18 sense bytes gives 74.
  return done.SenseInfoLength > 0 ? done.SenseInfoOffset + done.SenseInfoLength
                                  : static_cast<std::uint32_t>(sizeof(SCSI_PASS_THROUGH_DIRECT));
}

// Each absent optional ends the work early: without a driver only the port key and its DeviceName
// are written, and without a description no enumeration entry is made. Order of calls matters,
// since the first port of a driver takes number "0".
void AddPortRegistry(RegistryMap& registry, const PortRegistryEntry& e) {
  const std::string portKey = DeviceMapPortKey(e.port);
  registry.AddKey(portKey);
  if (e.deviceName) registry.Set(portKey, "DeviceName", *e.deviceName);
  if (!e.driver) return;
  registry.Set(portKey, "Driver", *e.driver);
  if (!e.description) return;
  const std::string enumKey = DriverEnumKey(*e.driver);
  int number = 0;
  // With "0" and "1" already set, everyInstance writes "2"; otherwise a set "0" ends the call, and
  // this port's DeviceDesc is not written either.
  if (e.everyInstance)
    while (registry.HasValue(enumKey, std::to_string(number))) ++number;
  else if (registry.HasValue(enumKey, "0"))
    return;
  registry.Set(enumKey, std::to_string(number), e.instance);
  registry.Set(DeviceInstanceKey(e.instance), "DeviceDesc", *e.description);
}

}  // namespace quarnell
