#include "platform/linux/linux_sg_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "passthrough/device_failure.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_types.h"
#include "platform/common/port_answers.h"

namespace quarnell::linux_host {
namespace {

// Host (transport) status values that mean the command never completed.
constexpr int kDidTimeOut = 0x03;
constexpr int kDidNoConnect = 0x01, kDidBadTarget = 0x04;
constexpr int kDidBusBusy = 0x02, kDidReset = 0x08;
// Driver status: the low four bits; only "sense available" is a completion.
constexpr int kDriverTimeout = 0x06, kDriverSense = 0x08;
constexpr std::uint32_t kDefaultTimeoutMs = 60000;

// The kernel's names for host (transport) status values, by value.
constexpr const char* kHostStatusNames[] = {
    "DID_OK",          "DID_NO_CONNECT",         "DID_BUS_BUSY",         "DID_TIME_OUT",
    "DID_BAD_TARGET",  "DID_ABORT",              "DID_PARITY",           "DID_ERROR",
    "DID_RESET",       "DID_BAD_INTR",           "DID_PASSTHROUGH",      "DID_SOFT_ERROR",
    "DID_IMM_RETRY",   "DID_REQUEUE",            "DID_TRANSPORT_DISRUPTED", "DID_TRANSPORT_FAILFAST",
    "DID_TARGET_FAILURE", "DID_NEXUS_FAILURE",   "DID_ALLOC_FAILURE",    "DID_MEDIUM_ERROR",
    "DID_TRANSPORT_MARGINAL",
};
constexpr const char* kDriverStatusNames[] = {
    "DRIVER_OK",    "DRIVER_BUSY",    "DRIVER_SOFT",    "DRIVER_MEDIA", "DRIVER_ERROR",
    "DRIVER_INVALID", "DRIVER_TIMEOUT", "DRIVER_HARD",  "DRIVER_SENSE",
};

std::string StatusText(const char* kind, unsigned value, const char* const* names, std::size_t count) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", value);
  const std::string name = value < count ? names[value] : "unknown";
  return std::string(kind) + " " + name + " (" + hex + ")";
}

template <typename T>
void WriteField(void* block, std::size_t offset, T value) {
  std::memcpy(static_cast<std::uint8_t*>(block) + offset, &value, sizeof value);
}

bool SenseAreaFits(const SCSI_PASS_THROUGH_DIRECT& spt, std::uint32_t blockSize) {
  return spt.SenseInfoLength == 0 || std::uint64_t{spt.SenseInfoOffset} + spt.SenseInfoLength <= blockSize;
}

// The outcome of the SG_IO call (failed: its errno, 0 when it went through)
// written back into spt and the caller's request block.
bool SgIoOutcome(int failed, const sg_io_hdr_t& header, const std::uint8_t* sense, SCSI_PASS_THROUGH_DIRECT& spt,
                 void* request, std::uint32_t* error) {
  if (failed != 0) {
    NoteTransportDetail(std::string("SG_IO failed: ") + std::strerror(failed));
    *error = ErrorFromErrno(failed);
    return false;
  }
  std::uint8_t* senseArea = static_cast<std::uint8_t*>(request) + spt.SenseInfoOffset;
  if (!ReadSgIoResult(header, sense, spt, senseArea, error)) return false;
  std::memcpy(request, &spt, sizeof spt);
  return true;
}

}  // namespace

std::string HostStatusText(unsigned hostStatus) {
  return StatusText("host status", hostStatus, kHostStatusNames, std::size(kHostStatusNames));
}

std::string DriverStatusText(unsigned driverStatus) {
  return StatusText("driver status", driverStatus, kDriverStatusNames, std::size(kDriverStatusNames));
}

int SgIoCall(int fd, sg_io_hdr_t* header) { return ioctl(fd, SG_IO, header) < 0 ? errno : 0; }

SgIoFunction RealSgIo() { return SgIoCall; }

std::uint32_t ErrorFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENODEV:
    case ENXIO: return ERROR_DEV_NOT_EXIST;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case EFAULT: return ERROR_INVALID_PARAMETER;
    case EBUSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case ENOTTY:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_IO_DEVICE;
  }
}

void BuildSgIoHeader(const SCSI_PASS_THROUGH_DIRECT& spt, std::uint8_t (&cdb)[16], std::uint8_t* senseBuffer,
                     std::uint8_t senseSize, sg_io_hdr_t& header) {
  std::memset(&header, 0, sizeof header);
  std::memcpy(cdb, spt.Cdb, sizeof cdb);
  header.interface_id = 'S';
  header.cmd_len = spt.CdbLength;
  header.cmdp = cdb;
  header.dxfer_len = spt.DataTransferLength;
  header.dxferp = spt.DataBuffer;
  if (spt.DataTransferLength == 0 || spt.DataIn == SCSI_IOCTL_DATA_UNSPECIFIED) {
    header.dxfer_direction = SG_DXFER_NONE;
    header.dxfer_len = 0;
    header.dxferp = nullptr;
  } else {
    header.dxfer_direction = spt.DataIn == SCSI_IOCTL_DATA_IN ? SG_DXFER_FROM_DEV : SG_DXFER_TO_DEV;
  }
  header.mx_sb_len = senseSize;
  header.sbp = senseBuffer;
  const std::uint64_t ms = std::uint64_t{spt.TimeOutValue} * 1000;
  header.timeout = spt.TimeOutValue == 0 ? kDefaultTimeoutMs : static_cast<unsigned>(std::min<std::uint64_t>(ms, 0xFFFFFFFFu));
}

bool ReadSgIoResult(const sg_io_hdr_t& header, const std::uint8_t* senseBuffer, SCSI_PASS_THROUGH_DIRECT& spt,
                    std::uint8_t* senseArea, std::uint32_t* error) {
  if (header.host_status != 0) {
    NoteTransportDetail(HostStatusText(header.host_status));
    switch (header.host_status) {
      case kDidTimeOut: *error = ERROR_SEM_TIMEOUT; break;
      case kDidNoConnect:
      case kDidBadTarget: *error = ERROR_DEVICE_NOT_CONNECTED; break;
      case kDidBusBusy:
      case kDidReset: *error = ERROR_BUS_RESET; break;
      default: *error = ERROR_IO_DEVICE; break;
    }
    return false;
  }
  const int driver = header.driver_status & 0x0F;
  if (driver == kDriverTimeout) {
    NoteTransportDetail(DriverStatusText(static_cast<unsigned>(driver)));
    *error = ERROR_SEM_TIMEOUT;
    return false;
  }
  if (driver != 0 && driver != kDriverSense) {
    NoteTransportDetail(DriverStatusText(static_cast<unsigned>(driver)));
    *error = ERROR_IO_DEVICE;
    return false;
  }
  spt.ScsiStatus = header.status;
  const std::uint8_t sense = std::min<std::uint8_t>(header.sb_len_wr, spt.SenseInfoLength);
  if (sense > 0) std::memcpy(senseArea, senseBuffer, sense);
  spt.SenseInfoLength = sense;
  const std::int64_t moved = std::int64_t{spt.DataTransferLength} - std::max(header.resid, 0);
  spt.DataTransferLength = static_cast<std::uint32_t>(std::clamp<std::int64_t>(moved, 0, spt.DataTransferLength));
  return true;
}

bool SgIoPassThrough(int fd, const SgIoFunction& sgIo, void* request, std::uint32_t outSize, std::uint32_t* error) {
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, request, sizeof spt);
  std::uint8_t cdb[16];
  // Only the part the device may write is cleared: no more is read back.
  std::uint8_t sense[255];
  std::memset(sense, 0, spt.SenseInfoLength);
  sg_io_hdr_t header;
  BuildSgIoHeader(spt, cdb, sense, spt.SenseInfoLength, header);
  // Checked before the command goes: a refusal after it would report a
  // command the device carried out as one it never saw.
  if (!SenseAreaFits(spt, outSize)) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  return SgIoOutcome(sgIo(fd, &header), header, sense, spt, request, error);
}

std::unique_ptr<RepeatedSgIo> RepeatedSgIo::Prepare(int fd, SgIoFunction sgIo, const void* block,
                                                    std::uint32_t blockSize) {
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, block, sizeof spt);
  if (!SenseAreaFits(spt, blockSize)) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RepeatedSgIo>(new RepeatedSgIo(fd, std::move(sgIo), spt, blockSize));
}

RepeatedSgIo::RepeatedSgIo(int fd, SgIoFunction sgIo, const SCSI_PASS_THROUGH_DIRECT& spt, std::uint32_t blockSize)
    : fd_(fd), sgIo_(std::move(sgIo)), spt_(spt), blockSize_(blockSize) {
  if (auto* const* plain = sgIo_.target<int (*)(int, sg_io_hdr_t*)>()) direct_ = *plain;
  BuildSgIoHeader(spt_, cdb_, sense_, spt_.SenseInfoLength, header_);
}

RepeatedSgIo::~RepeatedSgIo() { ::close(fd_); }

std::uint32_t RepeatedSgIo::SendWhileGood(void* block, std::uint32_t blockSize, std::uint32_t times,
                                          LastSend* last) {
  *last = LastSend{};
  if (blockSize < blockSize_) {  // its sense area would not fit
    last->error = ERROR_INVALID_PARAMETER;
    return 1;
  }
  // The sense buffer starts cleared after a send that may have written into
  // it: a device that claims more sense than it wrote shows zeros, never an
  // earlier command's sense. (Within a run only the last send may write it.)
  if (senseWritten_) {
    std::memset(sense_, 0, spt_.SenseInfoLength);
    senseWritten_ = false;
  }
  // The run sends a copy of the header and its CDB from the stack, with the
  // descriptor and the call at hand: a round trip touches no memory but its
  // own frame, as a bare loop of the call does. (Under emulation every page a
  // round trip touches is looked up again after each system call.)
  sg_io_hdr_t header = header_;
  std::uint8_t cdb[sizeof cdb_];
  std::memcpy(cdb, cdb_, sizeof cdb);
  header.cmdp = cdb;
  const int fd = fd_;
  int (*const direct)(int, sg_io_hdr_t*) = direct_;
  std::uint32_t sent = 0;
  do {
    ++sent;
    // What the kernel writes back starts cleared, as in a header built afresh.
    header.status = header.host_status = header.driver_status = 0;
    header.sb_len_wr = 0;
    header.resid = 0;
    const int failed = direct != nullptr ? direct(fd, &header) : sgIo_(fd, &header);
    if (failed != 0 || header.status != 0 || header.host_status != 0 || header.driver_status != 0 ||
        header.sb_len_wr != 0 || header.resid != 0) {
      senseWritten_ = true;
      SCSI_PASS_THROUGH_DIRECT spt = spt_;
      last->ok = SgIoOutcome(failed, header, sense_, spt, block, &last->error);
      if (last->ok) last->bytesReturned = PassThroughBytesReturned(spt);
      return sent;
    }
  } while (sent < times);
  // GOOD, all of it moved, no sense: of the block only the status and the
  // sense length change from the request as prepared.
  WriteField(block, offsetof(SCSI_PASS_THROUGH_DIRECT, ScsiStatus), std::uint8_t{0});
  WriteField(block, offsetof(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength), std::uint8_t{0});
  WriteField(block, offsetof(SCSI_PASS_THROUGH_DIRECT, DataTransferLength), spt_.DataTransferLength);
  last->ok = true;
  last->bytesReturned = sizeof(SCSI_PASS_THROUGH_DIRECT);
  return sent;
}

}  // namespace quarnell::linux_host
