/*
 * Turns a SCSI port control code into the spelling of its constant, by exact match on the whole
 * 32-bit value.
 */
#include "passthrough/port_control_codes.h"

namespace quarnell {

const char* ControlCodeName(std::uint32_t code) {
  switch (code) {
    case IOCTL_SCSI_MINIPORT: return "IOCTL_SCSI_MINIPORT";
    case IOCTL_SCSI_GET_INQUIRY_DATA: return "IOCTL_SCSI_GET_INQUIRY_DATA";
    case IOCTL_SCSI_GET_CAPABILITIES: return "IOCTL_SCSI_GET_CAPABILITIES";
    case IOCTL_SCSI_PASS_THROUGH_DIRECT: return "IOCTL_SCSI_PASS_THROUGH_DIRECT";
    case IOCTL_SCSI_GET_ADDRESS: return "IOCTL_SCSI_GET_ADDRESS";
    case IOCTL_SCSI_RESCAN_BUS: return "IOCTL_SCSI_RESCAN_BUS";
    // Null for any other code, so check before printing.
    default: return nullptr;
  }
}

}  // namespace quarnell
