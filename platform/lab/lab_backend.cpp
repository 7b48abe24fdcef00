/*
 * Answers port calls from a machine described in memory: machine_ supplies the device names,
 * ports, devices, registry and the errors they are set to fail with. An error set for a name or
 * port takes precedence over the modelled answer. SCSI commands come in two ways, as a
 * pass-through block in ExecuteCdb and as a fibre-channel miniport request in Miniport; both find
 * the device, run ExecuteLabCommand on it and then pass controller changes on with
 * ShareControllerState. NoteCall adds details of a call for the journal along the way. The exports
 * and imports at the end take Lock() to read or replace the machine as a whole.
 */
#include "platform/lab/lab_backend.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "passthrough/alloc.h"
#include "passthrough/byte_order.h"
#include "passthrough/fc_miniport_layout.h"
#include "passthrough/hex_dash.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_structs.h"
#include "platform/common/bus_info_layout.h"
#include "platform/common/call_notes.h"
#include "platform/common/dos_names.h"
#include "platform/lab/lab_shared.h"
#include "platform/lab/lab_scsi_target.h"
#include "platform/lab/lab_state.h"

namespace quarnell::lab {
namespace {

using nlohmann::json;

// Keeps the order of buses and devices, and a bus with no devices still gets its entry.
std::vector<BusInfoBus> BusInfoOf(const LabPort& port) {
  std::vector<BusInfoBus> buses;
  for (const LabBus& bus : port.buses) {
    BusInfoBus b;
    b.initiatorId = bus.initiatorId;
    for (const LabDevice& d : bus.devices) b.devices.push_back({d.pathId, d.targetId, d.lun, d.claimed, d.inquiry});
    buses.push_back(std::move(b));
  }
  return buses;
}

// A CDB as the journal shows it: "12-00-00-00-24-00".
std::string CdbText(const std::uint8_t* cdb, std::size_t length) {
  // The formatted text is allocated and may be null, so it is copied into a string and freed here;
  // null gives an empty string.
  char* text = FormatHexDash(cdb, length);
  std::string result = text != nullptr ? text : "";
  SafeFree(text);
  return result;
}

// Made into JSON only where a journal takes the note.
std::array<std::uint8_t, 4> AddressNote(const PortAddress& a) { return {a.port, a.pathId, a.targetId, a.lun}; }

}  // namespace

LabBackend::LabBackend(LabMachine machine) : machine_(std::move(machine)) {}

std::size_t LabBackend::NameCount() const { return machine_.dosDevices.size(); }

// The index is not checked: it must be below NameCount(). This holds for the other methods that
// take an index too.
DriverName LabBackend::Name(std::size_t index) const {
  const LabDosDevice& d = machine_.dosDevices[index];
  DriverName name{d.name, d.port, std::nullopt};
  if (d.address) name.address = PortAddress{d.address->port, d.address->pathId, d.address->targetId, d.address->lun};
  return name;
}

std::uint32_t LabBackend::ListingError() const { return machine_.dosListingError.value_or(ERROR_SUCCESS); }

// A name opens unless it has an openError of its own.
std::uint32_t LabBackend::OpenName(std::size_t index, std::uintptr_t) {
  return machine_.dosDevices[index].openError.value_or(ERROR_SUCCESS);
}

// Without an error set for this name, the base class works out the address.
std::uint32_t LabBackend::AddressRequest(std::size_t index, PortAddress* address) {
  if (const auto& error = machine_.dosDevices[index].addressError) return *error;
  return ModelledPortDriver::AddressRequest(index, address);
}

// The pointer leads into machine_ and is good only until an import replaces the machine. Null
// means there is no such port.
const LabPort* LabBackend::FindPort(int number) const {
  for (const LabPort& p : machine_.ports)
    if (p.number == number) return &p;
  return nullptr;
}

// The search goes on after the device is found, because the caller also needs every LUN at the
// target. With LUNs 3, 0 and 1 there and LUN 1 addressed, the list ends as 0, 1, 3. The list is
// only added to, so it must be empty on entry, and it is filled even when the LUN itself is
// missing and the result is null.
LabDevice* LabBackend::FindDevice(const PortAddress& address, std::vector<std::uint8_t>* lunsAtTarget) {
  LabDevice* found = nullptr;
  for (LabPort& p : machine_.ports) {
    if (p.number != address.port) continue;
    for (LabBus& bus : p.buses)
      for (LabDevice& d : bus.devices) {
        if (d.pathId != address.pathId || d.targetId != address.targetId) continue;
        lunsAtTarget->push_back(d.lun);
        if (d.lun == address.lun) found = &d;
      }
  }
  std::sort(lunsAtTarget->begin(), lunsAtTarget->end());
  return found;
}

// A port can fail outright, answer with a raw block as given, or have its answer laid out from its
// buses, tried in that order.
std::uint32_t LabBackend::InquiryData(int number, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  const LabPort* port = FindPort(number);
  if (port == nullptr) return ERROR_INVALID_FUNCTION;
  if (port->inquiryDataError) return *port->inquiryDataError;
  if (out == nullptr) return ERROR_INVALID_PARAMETER;
  if (!port->inquiryDataBlock) return AnswerInquiryData(BusInfoOf(*port), out, outSize, bytesReturned);
  const auto& raw = *port->inquiryDataBlock;
  if (raw.size() > outSize) return ERROR_INSUFFICIENT_BUFFER;
  // The raw block may be shorter than the buffer: 40 bytes in a buffer of 64 leave 24 zeros after
  // them, and the count returned is 64.
  std::memset(out, 0, outSize);
  std::copy(raw.begin(), raw.end(), static_cast<std::uint8_t*>(out));
  *bytesReturned = outSize;
  return ERROR_SUCCESS;
}

std::uint32_t LabBackend::Capabilities(int number, PortCapabilities* capabilities) {
  const LabPort* port = FindPort(number);
  if (port == nullptr) return ERROR_INVALID_FUNCTION;
  // A capabilitiesError of 0 means none was set, so a general error stands in; returning the 0
  // would read as success with nothing filled in.
  if (!port->capabilities) return port->capabilitiesError ? port->capabilitiesError : ERROR_INVALID_FUNCTION;
  const LabCapabilities& c = *port->capabilities;
  *capabilities = PortCapabilities{c.maxTransferLength, c.maximumPhysicalPages, c.supportedAsynchronousEvents,
                                   c.alignmentMask,     c.taggedQueuing,        c.adapterScansDown,
                                   c.adapterUsesPio};
  return ERROR_SUCCESS;
}

// The devices come from the machine's description, so there is nothing to search for, and any port
// number succeeds.
std::uint32_t LabBackend::Rescan(int) { return ERROR_SUCCESS; }

// This cannot report an error, so an unknown port or one without capabilities gets the limits of a
// default LabCapabilities.
PortLimits LabBackend::Limits(int number) {
  const LabPort* port = FindPort(number);
  const LabCapabilities limits = port && port->capabilities ? *port->capabilities : LabCapabilities{};
  return PortLimits{limits.maxTransferLength, limits.alignmentMask};
}

// The device's side of a direct pass-through: the command goes to the
// addressed device, and its status, sense and byte count are written back.
std::uint32_t LabBackend::ExecuteCdb(std::uintptr_t, const PortAddress& at, void* block, std::uint32_t) {
  SCSI_PASS_THROUGH_DIRECT spt;
  // Work is done on a local copy, which is aligned whatever the block's address is. The caller's
  // structure stays as it was until the copy is written back near the end.
  std::memcpy(&spt, block, sizeof spt);
  std::vector<std::uint8_t> luns;
  LabDevice* device = FindDevice(at, &luns);
  if (device == nullptr) return ERROR_DEV_NOT_EXIST;

  LabCommand command;
  // Points into the local copy, which therefore has to outlive the command.
  command.cdb = spt.Cdb;
  command.cdbLength = spt.CdbLength;
  // A request that names neither direction leaves both flags false.
  command.dataIn = spt.DataIn == SCSI_IOCTL_DATA_IN;
  command.dataOut = spt.DataIn == SCSI_IOCTL_DATA_OUT;
  command.data = static_cast<std::uint8_t*>(spt.DataBuffer);
  command.length = spt.DataTransferLength;
  // Taken before the command runs, so that a reset made by this command can be told from earlier
  // ones.
  const int resetsBefore = device->controller ? device->controller->resets : 0;
  const LabCommandResult result = ExecuteLabCommand(*device, luns, command);
  ShareControllerState(machine_, *device, resetsBefore);  // the other paths to its controller
  if (!result.carriedOut) NoteCall("carried_out", false);
  // A port driver waits no longer than the request's timeout (0: no limit):
  // an answer that comes later is lost and the call fails, whatever the
  // device did with the command meanwhile.
  const std::uint64_t timeoutMs = std::uint64_t{spt.TimeOutValue} * 1000;
  // An answer exactly at the limit is in time: with a timeout of 2 seconds, 2000 ms passes and
  // 2001 ms fails after waiting 2000. The product is formed in 64 bits because a large timeout in
  // milliseconds would overflow 32.
  const bool timedOut = timeoutMs != 0 && static_cast<std::uint64_t>(result.delayMs) > timeoutMs;
  const std::uint64_t waitedMs = timedOut ? timeoutMs : static_cast<std::uint64_t>(result.delayMs);
  if (result.delayMs > 0) {
    NoteCall("delay_ms", result.delayMs);
    // The scale changes only the real sleep: 2000 ms at scale 0.5 sleeps 1000 ms, and at 0 not at
    // all. The timeout decision and the noted delay use the unscaled time.
    const auto realMs = static_cast<std::int64_t>(static_cast<double>(waitedMs) * machine_.timeScale);
    if (realMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
  }
  if (timedOut) {
    NoteCall("timed_out", true);
    return ERROR_SEM_TIMEOUT;
  }
  // An error without writesStatus leaves the block untouched; with it, the status is written first
  // and the error returned further down.
  if (result.callError && !result.writesStatus) return *result.callError;

  spt.ScsiStatus = result.status;
  spt.DataTransferLength = result.transferred;
  // The sense is cut to the room the caller gave: 18 bytes fit whole in 32, but only 8 of them go
  // into 8.
  const auto written = static_cast<std::uint8_t>(std::min<std::size_t>(result.sense.size(), spt.SenseInfoLength));
  if (written > 0)
    std::memcpy(static_cast<std::uint8_t*>(block) + spt.SenseInfoOffset, result.sense.data(), written);
  // SenseInfoLength still holds the caller's room here, which caps a reported length. With 18
  // bytes written and a set length of 0, the caller is told 0 and the journal notes 18.
  spt.SenseInfoLength = result.senseLength ? std::min(*result.senseLength, spt.SenseInfoLength) : written;
  // A length reported in place of the bytes written: the journal shows the bytes.
  if (spt.SenseInfoLength != written) NoteCall("sense_written", written);
  // Status, byte count and sense length reach the caller only with this copy.
  std::memcpy(block, &spt, sizeof spt);
  // The driver wrote the status into the block and then refused the call.
  if (result.callError) {
    NoteCall("status_written", true);
    return *result.callError;
  }
  return ERROR_SUCCESS;
}

// The fibre-channel miniport of a port: it checks the request's header and
// signature, answers the probe with the lab file's reply values, and carries
// out a pass-through on the device named by the request's path, target and
// LUN bytes (the LUN is the second value of the caller's address text).
std::uint32_t LabBackend::Miniport(std::size_t index, void* in, std::uint32_t inSize, void* out,
                                   std::uint32_t outSize, std::uint32_t* bytesReturned) {
  const LabDosDevice& opened = machine_.dosDevices[index];
  // The port comes from the opened name, either directly or through its device address; a name
  // with neither has no miniport to ask.
  const LabPort* port = opened.port      ? FindPort(*opened.port)
                        : opened.address ? FindPort(opened.address->port)
                                         : nullptr;
  if (port == nullptr || !port->miniport) return ERROR_INVALID_FUNCTION;
  constexpr std::uint32_t kHeader = sizeof(SRB_IO_CONTROL);
  // The output must be at least as large as the input, since the whole request is copied into it
  // and answered there.
  if (in == nullptr || out == nullptr || inSize < kHeader || outSize < inSize) {
    NoteCall("refused", "request buffer missing or shorter than the header");
    return ERROR_INVALID_PARAMETER;
  }
  auto* bytes = static_cast<std::uint8_t*>(in);
  if (std::memcmp(bytes + offsetof(SRB_IO_CONTROL, Signature), kFcSignature, 8) != 0) {
    NoteCall("refused", "signature is not VELQF");
    return ERROR_INVALID_FUNCTION;
  }
  const std::uint32_t length = GetLittleEndian32(bytes + offsetof(SRB_IO_CONTROL, Length));
  // Added in 64 bits so that a huge length cannot wrap: 0xFFFFFFF0 plus the 28-byte header would
  // come to 12 in 32 bits and pass.
  if (GetLittleEndian32(bytes + offsetof(SRB_IO_CONTROL, HeaderLength)) != kHeader ||
      std::uint64_t{kHeader} + length > inSize) {
    NoteCall("refused", "header length or payload length does not fit the buffer");
    return ERROR_INVALID_PARAMETER;
  }
  const LabMiniport& m = *port->miniport;
  const std::uint32_t control = GetLittleEndian32(bytes + offsetof(SRB_IO_CONTROL, ControlCode));
  NoteCall("control_code", control);
  NoteCall("length", length);
  // The caller may use one buffer for both, and then the request is already in place. From here
  // on, fields are read from and written to the reply.
  if (bytes != out) std::memcpy(out, in, inSize);
  auto* reply = static_cast<std::uint8_t*>(out);
  if (control == kFcProbeControlCode) {
    if (length != kFcProbeSize - kHeader) return ERROR_INVALID_PARAMETER;
    PutLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode), m.probeReturnCode);
    std::memcpy(reply + kFcProbeReplyHandle, m.handle, 4);
    std::memcpy(reply + kFcProbeReplyName, m.name, 8);
    *bytesReturned = static_cast<std::uint32_t>(kFcProbeSize);
    NoteCall("return_code", m.probeReturnCode);
    return ERROR_SUCCESS;
  }
  // The minimum length also keeps the data length computed below from wrapping under zero.
  if (control != CSMI_FC_SCSI3_PASSTHRU || length < kFcPayloadOverhead) return ERROR_INVALID_PARAMETER;
  // A wrong handle is reported in the header's ReturnCode while the call itself succeeds, so a
  // caller has to check both.
  if (std::memcmp(reply + kFcHandleOffset, m.handle, 4) != 0) {
    PutLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode), 3);  // not a handle this miniport gave
    NoteCall("return_code", 3);
    return ERROR_SUCCESS;
  }
  const std::uint8_t cdbLength = reply[kFcCdbLengthOffset];
  // The CDB must be 1 to 16 bytes long, and the only direction value accepted is 1, which is then
  // run as data coming in.
  if (cdbLength == 0 || cdbLength > 16 || GetLittleEndian32(reply + kFcDirectionOffset) != 1)
    return ERROR_INVALID_PARAMETER;
  const PortAddress address{static_cast<std::uint8_t>(port->number), reply[kFcPathOffset], reply[kFcTargetOffset],
                            reply[kFcLunOffset]};
  NoteCall("address", AddressNote(address));
  NoteCall("cdb", CdbText(reply + kFcCdbOffset, cdbLength));
  std::vector<std::uint8_t> luns;
  LabDevice* device = FindDevice(address, &luns);
  if (device == nullptr) return ERROR_DEV_NOT_EXIST;
  LabCommand command;
  command.cdb = reply + kFcCdbOffset;
  command.cdbLength = cdbLength;
  command.dataIn = true;
  // The device writes its data straight into the reply, limited to what the payload holds beyond
  // its fixed part.
  command.data = reply + kFcDataOffset;
  command.length = length - kFcPayloadOverhead;
  const int resetsBefore = device->controller ? device->controller->resets : 0;
  const LabCommandResult result = ExecuteLabCommand(*device, luns, command);
  ShareControllerState(machine_, *device, resetsBefore);  // the other paths to its controller
  if (result.callError) return *result.callError;
  reply[kFcStatusOffset] = result.status;
  // Sense beyond the reply's fixed area is dropped, and the count tells how many bytes were kept.
  const auto senseCount = static_cast<std::uint8_t>(std::min<std::size_t>(result.sense.size(), kFcSenseSize));
  reply[kFcSenseCountOffset] = senseCount;
  std::copy_n(result.sense.begin(), senseCount, reply + kFcSenseOffset);
  PutLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode), m.passThroughReturnCode);
  *bytesReturned = result.transferred;  // the data bytes the device sent
  NoteCall("status", result.status);
  NoteCall("transferred", result.transferred);
  return ERROR_SUCCESS;
}

const RegistryMap& LabBackend::Registry() const { return machine_.registry; }

// The path is lowered before the lookup, so the map's keys must be in lower case to be found.
// ERROR_SUCCESS means no error was set for this path.
std::uint32_t LabBackend::RegistryOpenError(const std::string& path) const {
  const auto denied = machine_.registryOpenErrors.find(LowerCase(path));
  return denied != machine_.registryOpenErrors.end() ? denied->second : ERROR_SUCCESS;
}

json LabBackend::ExportState() const {
  std::lock_guard guard(Lock());
  return LabStateJson(machine_);
}

bool LabBackend::ImportState(const json& state, std::string& error) {
  std::lock_guard guard(Lock());
  LabMachine updated = machine_;  // all or nothing
  if (!ApplyLabState(updated, state, error)) return false;
  // Reached only once the whole state has been applied to the copy; a failure part way leaves
  // machine_ as it was.
  machine_ = std::move(updated);
  return true;
}

json LabBackend::ExportSharedState(const json& saved) const {
  std::lock_guard guard(Lock());
  return SharedStateJson(machine_, saved);
}

// Follows the same copy-then-replace order as ImportState, but applies only the shared state.
bool LabBackend::ImportSharedState(const json& state, std::string& error) {
  std::lock_guard guard(Lock());
  LabMachine updated = machine_;  // all or nothing
  if (!ApplySharedState(updated, state, error)) return false;
  machine_ = std::move(updated);
  return true;
}

}  // namespace quarnell::lab
