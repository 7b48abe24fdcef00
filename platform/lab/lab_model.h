// The simulated machine that a lab file describes: ports with their buses
// and devices, the DOS device namespace, registry values and faults.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "passthrough/sha256.h"
#include "platform/common/registry_map.h"

namespace quarnell::lab {

// A fault injected into the commands a device answers: the first fault that
// matches a command and has uses left decides its outcome.
struct LabFault {
  std::uint8_t opcode = 0;
  std::optional<std::uint8_t> subOperation;  // CDB byte 6 of a vendor command
  std::optional<std::uint8_t> page;          // VPD page of an INQUIRY with EVPD set
  std::optional<std::uint32_t> callError;    // the call itself fails with this error
  bool writesStatus = false;                 // with callError: status and sense reach the block first
  std::uint8_t status = 2;                   // otherwise the command ends with this status
  std::optional<std::uint8_t> senseKey;      // and, when set, this fixed-format sense
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::optional<std::vector<std::uint8_t>> senseBytes;  // or exactly these sense bytes
  std::optional<std::uint8_t> senseLength;   // the sense length reported, whatever was written
  bool reachesDevice = false;                // the device carries the command out first
  std::optional<int> timesLeft;              // absent: every time
  std::optional<std::uint8_t> block;         // only commands whose CDB byte 5 is this block number
  int delayMs = 0;                           // the answer comes this much later
  bool decides = true;                       // false: only a delay, the device then answers
};

struct LabUnitAttention {
  std::uint8_t asc = 0x29;  // power on, reset or bus device reset occurred
  std::uint8_t ascq = 0;
};

// A firmware image as a controller holds it.
struct LabImage {
  std::string label;   // what the parameter text reports
  std::string sha256;  // hex; empty for an image the lab file only names
  std::uint64_t size = 0;
};

// A download in progress: blocks arrive in order, 1 to blockCount. The
// controller keeps what describes the image (size, first bytes, running
// digest), not the image itself, so a lab's memory does not grow with it.
struct LabDownload {
  std::uint8_t blockCount = 0;
  int nextBlock = 1;  // up to blockCount + 1, which is 256 for a 255-block download
  bool bytesLost = false;  // restored from a state file: it can never be committed
  std::uint64_t size = 0;  // bytes received
  std::string head;        // the first bytes received, as many as a label can use
  Sha256 digest;           // of every byte received
};

// What an array controller answers to its vendor sub-operations, and the
// firmware it holds.
struct LabController {
  std::uint8_t slotByte0 = 0;  // 0: primary slot
  std::uint8_t slotByte1 = 0;  // with byte 0 not 0, 0 here: secondary slot
  std::optional<std::vector<std::uint8_t>> slotBytes;  // the slot answer's first bytes, in place of the two
  std::string parameterText;   // at bytes 82-105, when no firmware is named
  std::optional<LabImage> active;   // the running firmware
  std::optional<LabImage> pending;  // committed to flash, active after a reset
  std::optional<LabDownload> download;
  int resets = 0;
  int commits = 0;
  // After a reset the controller answers NOT READY (becoming ready) for this
  // long (the lab file's reset_ms, times the lab's time scale): until
  // downUntilMs, milliseconds since the epoch, so that the paths of one
  // controller and the hosts that share it are down for the same time.
  std::int64_t resetMs = 0;
  std::int64_t downUntilMs = 0;
  // The controller checks an image's label before it commits it, as real
  // controllers check an image's header: a label that does not contain
  // this text is refused at commit. None: any image is committed.
  std::optional<std::string> acceptsImagesFor;
};

struct LabDevice {
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
  bool claimed = false;
  std::vector<std::uint8_t> inquiry;  // the device's standard inquiry data
  std::string dosName;                // the class-driver device that owns it, or empty
  std::optional<std::string> serial;                    // VPD page 0x80
  std::optional<std::vector<std::uint8_t>> identifier;  // first designator of VPD page 0x83
  std::map<std::uint8_t, std::vector<std::uint8_t>> vpdPages;  // whole pages as sent, in place of the lab's own
  std::vector<std::vector<std::uint8_t>> modePages;     // each page from its page-code byte on
  std::optional<LabController> controller;
  // Devices of one lab with the same controller id are paths to one
  // controller: they share its firmware, download, counts, down time and
  // faults (the first such device describes them).
  std::optional<std::string> controllerId;
  std::vector<LabFault> faults;
  // State that commands change.
  std::vector<LabUnitAttention> unitAttentions;  // pending, oldest first
  bool reservedByOther = false;                  // another initiator holds a reservation
  bool reserved = false;                         // this host holds one
};

struct LabBus {
  std::uint8_t initiatorId = 7;
  std::vector<LabDevice> devices;  // the bus's chain, in order
};

// Port limits the lab's port driver checks pass-through requests against.
struct LabCapabilities {
  std::uint32_t maxTransferLength = 0x10000;
  std::uint32_t maximumPhysicalPages = 17;
  std::uint32_t supportedAsynchronousEvents = 0;
  std::uint32_t alignmentMask = 3;
  bool taggedQueuing = true;
  bool adapterScansDown = false;
  bool adapterUsesPio = false;
};

// A fibre-channel miniport on a port: it answers IOCTL_SCSI_MINIPORT
// requests signed "VELQF" (a probe, and a SCSI pass-through).
struct LabMiniport {
  std::uint32_t probeReturnCode = 0;
  std::uint8_t handle[4] = {0x01, 0x00, 0x00, 0x00};  // probe reply bytes 32-35
  std::uint8_t name[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x00, 0x00, 0x01};  // bytes 36-43
  std::uint32_t passThroughReturnCode = 0;
};

struct LabPort {
  int number = 0;
  std::optional<std::string> deviceName;   // registry "DeviceName"
  std::optional<std::string> driver;       // registry "Driver"
  std::optional<std::string> description;  // "DeviceDesc" of the driver's first instance
  std::optional<std::uint32_t> openError;         // opening the port fails with this
  std::optional<std::uint32_t> inquiryDataError;  // IOCTL_SCSI_GET_INQUIRY_DATA fails with this
  std::optional<std::vector<std::uint8_t>> inquiryDataBlock;  // raw answer replacing the layout
  std::optional<LabCapabilities> capabilities;     // absent: the request fails
  std::uint32_t capabilitiesError = 0;             // the error it fails with
  std::vector<LabBus> buses;
  std::optional<LabMiniport> miniport;
};

struct LabAddress {
  std::uint8_t port = 0;
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
};

struct LabDosDevice {
  std::string name;
  std::optional<LabAddress> address;  // what IOCTL_SCSI_GET_ADDRESS answers; absent: it fails
  std::optional<std::uint32_t> openError;
  std::optional<std::uint32_t> addressError;
  std::optional<int> port;  // set for a port's own name "ScsiN:"
};

// Registry values by key path and value name, compared without case.
using LabRegistry = RegistryMap;

// A fault of the image file as a flash reads it (the lab hands it to the
// front end, which reads the file through a faulty reader).
struct LabImageFault {
  bool readError = true;    // a read error on the block; otherwise the file ends after it
  std::uint32_t block = 1;  // counted from 1 in the download
};

struct LabMachine {
  std::vector<LabPort> ports;  // ascending port number
  double timeScale = 1.0;      // the share of each delay and timeout the lab really waits
  std::vector<LabDosDevice> dosDevices;  // the DOS device namespace, in listing order
  std::optional<std::uint32_t> dosListingError;
  LabRegistry registry;
  std::map<std::string, std::uint32_t> registryOpenErrors;  // lower-case key path -> error of opening it
  std::optional<LabImageFault> imageFault;
  // A state file the controllers with a controller id share with the labs of
  // other hosts (a fabric): read at start and written at exit under its lock.
  std::optional<std::string> sharedState;
};

}  // namespace quarnell::lab
