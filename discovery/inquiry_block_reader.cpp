#include "discovery/inquiry_block_reader.h"

#include <algorithm>
#include <vector>

#include "passthrough/byte_order.h"
#include "passthrough/port_structs.h"

namespace quarnell {

int WalkInquiryBlock(const std::uint8_t* block, std::size_t size,
                     void (*visit)(void* context, const InquiryRecordView& record), void* context) {
  if (block == nullptr || size < kBusDataOffset) return 0;
  int skipped = 0;
  const unsigned buses = block[offsetof(SCSI_ADAPTER_BUS_INFO, NumberOfBuses)];
  // The records each bus's chain has passed, a bit for each offset: a chain
  // that comes back to one loops.
  std::vector<std::uint8_t> visited(size / 8 + 1);
  for (unsigned b = 0; b < buses; ++b) {
    const std::size_t busAt = kBusDataOffset + b * sizeof(SCSI_BUS_DATA);
    if (busAt + sizeof(SCSI_BUS_DATA) > size) {  // the bus list runs past the block
      skipped += static_cast<int>(buses - b);
      break;
    }
    if (b > 0) std::fill(visited.begin(), visited.end(), 0);
    std::uint32_t offset =
        GetLittleEndian32(block + busAt + offsetof(SCSI_BUS_DATA, InquiryDataOffset));
    while (offset != 0) {
      const std::uint8_t bit = static_cast<std::uint8_t>(1u << (offset % 8));
      if (offset >= size || size - offset < kInquiryRecordHeaderSize || (visited[offset / 8] & bit) != 0) {
        ++skipped;  // the chain leaves the block or loops: the rest of it is lost
        break;
      }
      visited[offset / 8] |= bit;
      const std::uint8_t* record = block + offset;
      const std::uint32_t length =
          GetLittleEndian32(record + offsetof(SCSI_INQUIRY_DATA, InquiryDataLength));
      const std::uint32_t next =
          GetLittleEndian32(record + offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset));
      if (length > size - offset - kInquiryRecordHeaderSize) {
        ++skipped;  // its data would run past the block; the chain goes on
      } else {
        InquiryRecordView view{};
        view.bus = static_cast<std::int32_t>(b);
        view.pathId = record[offsetof(SCSI_INQUIRY_DATA, PathId)];
        view.targetId = record[offsetof(SCSI_INQUIRY_DATA, TargetId)];
        view.lun = record[offsetof(SCSI_INQUIRY_DATA, Lun)];
        view.claimed = record[offsetof(SCSI_INQUIRY_DATA, DeviceClaimed)] != 0;
        view.length = length;
        view.data = record + kInquiryRecordHeaderSize;
        visit(context, view);
      }
      offset = next;
    }
  }
  return skipped;
}

}  // namespace quarnell
