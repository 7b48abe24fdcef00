/*
 * Builds the block in one forward pass over a zero-filled buffer. The table of buses comes first,
 * then the device records of all buses one after another, joined into one chain per bus by offsets
 * counted from the block's start. Nothing is returned when a record would pass capacity.
 */
#include "platform/common/bus_info_layout.h"

#include <algorithm>

#include "passthrough/byte_order.h"
#include "passthrough/port_structs.h"

namespace quarnell {

std::optional<std::vector<std::uint8_t>> LayOutBusInfo(const std::vector<BusInfoBus>& buses, std::size_t capacity) {
  constexpr std::size_t kRecordAlignment = 4;  // records start on 32-bit boundaries
  // Rounds up to the next multiple of 4: 41 becomes 44, and 44 stays 44.
  auto align = [](std::size_t at) { return (at + kRecordAlignment - 1) & ~(kRecordAlignment - 1); };

  const std::size_t count = buses.size();
  // The number of buses is stored in a single byte.
  if (count > 255) return std::nullopt;
  std::size_t at = align(kBusDataOffset + count * sizeof(SCSI_BUS_DATA));
  if (at > capacity) return std::nullopt;
  std::vector<std::uint8_t> block(capacity, 0);
  block[offsetof(SCSI_ADAPTER_BUS_INFO, NumberOfBuses)] = static_cast<std::uint8_t>(count);

  for (std::size_t b = 0; b < count; ++b) {
    const BusInfoBus& bus = buses[b];
    std::uint8_t* busData = block.data() + kBusDataOffset + b * sizeof(SCSI_BUS_DATA);
    busData[offsetof(SCSI_BUS_DATA, NumberOfLogicalUnits)] =
        static_cast<std::uint8_t>(std::min<std::size_t>(bus.devices.size(), 255));
    busData[offsetof(SCSI_BUS_DATA, InitiatorBusId)] = bus.initiatorId;
    // Points at the field that must receive the next record's offset: first the bus's own, then
    // that of the record just written. The last such field keeps the zero of the fill, which ends
    // the chain, as does that of a bus without devices.
    std::uint8_t* previousNext = busData + offsetof(SCSI_BUS_DATA, InquiryDataOffset);
    for (const BusInfoDevice& device : bus.devices) {
      const std::size_t size = kInquiryRecordHeaderSize + device.inquiry.size();
      if (at + size > capacity) return std::nullopt;
      PutLittleEndian32(previousNext, static_cast<std::uint32_t>(at));
      std::uint8_t* record = block.data() + at;
      record[offsetof(SCSI_INQUIRY_DATA, PathId)] = device.pathId;
      record[offsetof(SCSI_INQUIRY_DATA, TargetId)] = device.targetId;
      record[offsetof(SCSI_INQUIRY_DATA, Lun)] = device.lun;
      record[offsetof(SCSI_INQUIRY_DATA, DeviceClaimed)] = device.claimed ? 1 : 0;
      PutLittleEndian32(record + offsetof(SCSI_INQUIRY_DATA, InquiryDataLength),
                          static_cast<std::uint32_t>(device.inquiry.size()));
      std::copy(device.inquiry.begin(), device.inquiry.end(), record + kInquiryRecordHeaderSize);
      previousNext = record + offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset);
      at = align(at + size);
    }
  }
  return block;
}

}  // namespace quarnell
