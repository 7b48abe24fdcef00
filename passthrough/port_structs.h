// The published structures of the SCSI port interface (little-endian,
// natural alignment; the 64-bit layout, and the 32-bit one where a pointer
// sits in the structure). Device and driver bytes are read
// through the byte-order helpers at the offsets asserted here; the structs
// themselves are used only for requests built in our own aligned memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnell {

// Where a pointer-sized field moves the fields after it: 64-bit first.
constexpr std::size_t ByPointerSize(std::size_t with64, std::size_t with32) {
  return sizeof(void*) == 8 ? with64 : with32;
}

// Header of a buffered pass-through request: the data follow the header in
// the same buffer, DataBufferOffset bytes from its start.
struct SCSI_PASS_THROUGH {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  std::uintptr_t DataBufferOffset;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};
static_assert(offsetof(SCSI_PASS_THROUGH, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH, PathId) == 3);
static_assert(offsetof(SCSI_PASS_THROUGH, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH, Lun) == 5);
static_assert(offsetof(SCSI_PASS_THROUGH, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == ByPointerSize(24, 20));
static_assert(offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == ByPointerSize(32, 24));
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == ByPointerSize(36, 28));
static_assert(sizeof(SCSI_PASS_THROUGH) == ByPointerSize(56, 44));

// Header of a direct pass-through request: one CDB, a data buffer that the
// driver moves data to or from, and where in the request the sense bytes go.
struct SCSI_PASS_THROUGH_DIRECT {
  std::uint16_t Length;
  std::uint8_t ScsiStatus;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t CdbLength;
  std::uint8_t SenseInfoLength;
  std::uint8_t DataIn;
  std::uint32_t DataTransferLength;
  std::uint32_t TimeOutValue;
  void* DataBuffer;
  std::uint32_t SenseInfoOffset;
  std::uint8_t Cdb[16];
};
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus) == 2);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, PathId) == 3);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TargetId) == 4);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Lun) == 5);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, CdbLength) == 6);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength) == 7);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataIn) == 8);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, TimeOutValue) == 16);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == ByPointerSize(24, 20));
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset) == ByPointerSize(32, 24));
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, Cdb) == ByPointerSize(36, 28));
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == ByPointerSize(56, 44));

// One device in an adapter's inquiry-data block; InquiryData runs on for
// InquiryDataLength bytes. NextInquiryDataOffset counts from the block start,
// 0 ends the bus's chain.
struct SCSI_INQUIRY_DATA {
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
  std::uint8_t DeviceClaimed;
  std::uint32_t InquiryDataLength;
  std::uint32_t NextInquiryDataOffset;
  std::uint8_t InquiryData[1];
};
static_assert(offsetof(SCSI_INQUIRY_DATA, DeviceClaimed) == 3);
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryDataLength) == 4);
static_assert(offsetof(SCSI_INQUIRY_DATA, NextInquiryDataOffset) == 8);
static_assert(offsetof(SCSI_INQUIRY_DATA, InquiryData) == 12);
constexpr std::size_t kInquiryRecordHeaderSize = offsetof(SCSI_INQUIRY_DATA, InquiryData);

// One bus of an adapter: where its chain of inquiry records starts.
struct SCSI_BUS_DATA {
  std::uint8_t NumberOfLogicalUnits;
  std::uint8_t InitiatorBusId;
  std::uint32_t InquiryDataOffset;
};
static_assert(offsetof(SCSI_BUS_DATA, InitiatorBusId) == 1);
static_assert(offsetof(SCSI_BUS_DATA, InquiryDataOffset) == 4);
static_assert(sizeof(SCSI_BUS_DATA) == 8);

// Head of the answer to IOCTL_SCSI_GET_INQUIRY_DATA: NumberOfBuses entries
// of BusData follow.
struct SCSI_ADAPTER_BUS_INFO {
  std::uint8_t NumberOfBuses;
  SCSI_BUS_DATA BusData[1];
};
static_assert(offsetof(SCSI_ADAPTER_BUS_INFO, BusData) == 4);
constexpr std::size_t kBusDataOffset = offsetof(SCSI_ADAPTER_BUS_INFO, BusData);
constexpr std::size_t kAdapterInquiryBlockSize = 2048;

// Answer to IOCTL_SCSI_GET_CAPABILITIES.
struct IO_SCSI_CAPABILITIES {
  std::uint32_t Length;
  std::uint32_t MaximumTransferLength;
  std::uint32_t MaximumPhysicalPages;
  std::uint32_t SupportedAsynchronousEvents;
  std::uint32_t AlignmentMask;
  std::uint8_t TaggedQueuing;
  std::uint8_t AdapterScansDown;
  std::uint8_t AdapterUsesPio;
};
static_assert(offsetof(IO_SCSI_CAPABILITIES, MaximumTransferLength) == 4);
static_assert(offsetof(IO_SCSI_CAPABILITIES, AlignmentMask) == 16);
static_assert(offsetof(IO_SCSI_CAPABILITIES, TaggedQueuing) == 20);
static_assert(offsetof(IO_SCSI_CAPABILITIES, AdapterUsesPio) == 22);
static_assert(sizeof(IO_SCSI_CAPABILITIES) == 24);

// Answer to IOCTL_SCSI_GET_ADDRESS on a class-driver device.
struct SCSI_ADDRESS {
  std::uint32_t Length;
  std::uint8_t PortNumber;
  std::uint8_t PathId;
  std::uint8_t TargetId;
  std::uint8_t Lun;
};
static_assert(offsetof(SCSI_ADDRESS, PortNumber) == 4);
static_assert(offsetof(SCSI_ADDRESS, Lun) == 7);
static_assert(sizeof(SCSI_ADDRESS) == 8);

// Header of a miniport request (IOCTL_SCSI_MINIPORT); Length payload bytes follow.
struct SRB_IO_CONTROL {
  std::uint32_t HeaderLength;
  std::uint8_t Signature[8];
  std::uint32_t Timeout;
  std::uint32_t ControlCode;
  std::uint32_t ReturnCode;
  std::uint32_t Length;
};
static_assert(offsetof(SRB_IO_CONTROL, Signature) == 4);
static_assert(offsetof(SRB_IO_CONTROL, Timeout) == 12);
static_assert(offsetof(SRB_IO_CONTROL, ControlCode) == 16);
static_assert(offsetof(SRB_IO_CONTROL, ReturnCode) == 20);
static_assert(offsetof(SRB_IO_CONTROL, Length) == 24);
static_assert(sizeof(SRB_IO_CONTROL) == 28);

}  // namespace quarnell
