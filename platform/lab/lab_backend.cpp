#include "platform/lab/lab_backend.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>

#include "passthrough/alloc.h"
#include "passthrough/byte_order.h"
#include "passthrough/fc_miniport_layout.h"
#include "passthrough/hex_dash.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"
#include "platform/common/bus_info_layout.h"
#include "platform/common/dos_names.h"
#include "platform/common/pass_through_checks.h"
#include "platform/lab/lab_shared.h"
#include "platform/lab/lab_scsi_target.h"
#include "platform/lab/lab_state.h"

namespace quarnell::lab {
namespace {

using nlohmann::json;

std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

json ErrorJson(std::uint32_t error) {
  const char* name = ErrorName(error);
  return name ? json(name) : json(error);
}

json CodeJson(std::uint32_t code) {
  const char* name = ControlCodeName(code);
  return name ? json(name) : json(code);
}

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
  char* text = FormatHexDash(cdb, length);
  std::string result = text != nullptr ? text : "";
  SafeFree(text);
  return result;
}

}  // namespace

LabBackend::LabBackend(LabMachine machine) : machine_(std::move(machine)) {}

bool LabBackend::Fail(json& record, std::uint32_t error) {
  record["ok"] = false;
  record["error"] = ErrorJson(error);
  journal_.Add(record);
  quarnell::SetLastError(error);
  return false;
}

LabDevice* LabBackend::FindDevice(const LabAddress& address, std::vector<std::uint8_t>* lunsAtTarget) {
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

// The port driver's side of a direct pass-through: the request block is
// checked as a port driver checks it (sizes, CDB length, sense area inside the
// buffer, data buffer alignment and the adapter's maximum transfer), handed
// to the addressed device, and its status, sense and byte count written back.
bool LabBackend::PassThrough(const LabDosDevice& opened, void* in, std::uint32_t inSize, void* out,
                             std::uint32_t outSize, std::uint32_t* bytesReturned, json& record) {
  constexpr std::uint32_t kHeaderSize = sizeof(SCSI_PASS_THROUGH_DIRECT);
  if (in == nullptr || out == nullptr || inSize < kHeaderSize || outSize < kHeaderSize) {
    record["refused"] = "request buffer missing or shorter than the header";
    return Fail(record, ERROR_INVALID_PARAMETER);
  }
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, in, kHeaderSize);
  record["cdb"] = CdbText(spt.Cdb, std::min<std::uint8_t>(spt.CdbLength, 16));
  record["direction"] = spt.DataIn == SCSI_IOCTL_DATA_IN    ? "in"
                        : spt.DataIn == SCSI_IOCTL_DATA_OUT ? "out"
                                                            : "none";
  record["transfer_length"] = spt.DataTransferLength;
  record["timeout"] = spt.TimeOutValue;

  LabAddress address;
  if (opened.port) {
    address = LabAddress{static_cast<std::uint8_t>(*opened.port), spt.PathId, spt.TargetId, spt.Lun};
  } else if (opened.address) {
    address = *opened.address;  // a class-driver device knows its own address
  } else {
    return Fail(record, ERROR_INVALID_FUNCTION);
  }
  record["address"] = {address.port, address.pathId, address.targetId, address.lun};

  const LabPort* port = FindPort(address.port);
  const LabCapabilities limits = port && port->capabilities ? *port->capabilities : LabCapabilities{};
  if (const char* why = CheckPassThrough(spt, outSize, limits.maxTransferLength, limits.alignmentMask)) {
    record["refused"] = why;
    return Fail(record, ERROR_INVALID_PARAMETER);
  }

  std::vector<std::uint8_t> luns;
  LabDevice* device = FindDevice(address, &luns);
  if (device == nullptr) return Fail(record, ERROR_DEV_NOT_EXIST);

  LabCommand command;
  command.cdb = spt.Cdb;
  command.cdbLength = spt.CdbLength;
  command.dataIn = spt.DataIn == SCSI_IOCTL_DATA_IN;
  command.dataOut = spt.DataIn == SCSI_IOCTL_DATA_OUT;
  command.data = static_cast<std::uint8_t*>(spt.DataBuffer);
  command.length = spt.DataTransferLength;
  const int resetsBefore = device->controller ? device->controller->resets : 0;
  const LabCommandResult result = ExecuteLabCommand(*device, luns, command);
  ShareControllerState(machine_, *device, resetsBefore);  // the other paths to its controller
  if (!result.carriedOut) record["carried_out"] = false;
  // A port driver waits no longer than the request's timeout (0: no limit):
  // an answer that comes later is lost and the call fails, whatever the
  // device did with the command meanwhile.
  const std::uint64_t timeoutMs = std::uint64_t{spt.TimeOutValue} * 1000;
  const bool timedOut = timeoutMs != 0 && static_cast<std::uint64_t>(result.delayMs) > timeoutMs;
  const std::uint64_t waitedMs = timedOut ? timeoutMs : static_cast<std::uint64_t>(result.delayMs);
  if (result.delayMs > 0) {
    record["delay_ms"] = result.delayMs;
    const auto realMs = static_cast<std::int64_t>(static_cast<double>(waitedMs) * machine_.timeScale);
    if (realMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(realMs));
  }
  if (timedOut) {
    record["timed_out"] = true;
    return Fail(record, ERROR_SEM_TIMEOUT);
  }
  if (result.callError && !result.writesStatus) return Fail(record, *result.callError);

  spt.ScsiStatus = result.status;
  spt.DataTransferLength = result.transferred;
  const auto written =
      static_cast<std::uint8_t>(std::min<std::size_t>(result.sense.size(), spt.SenseInfoLength));
  if (written > 0)
    std::memcpy(static_cast<std::uint8_t*>(out) + spt.SenseInfoOffset, result.sense.data(), written);
  spt.SenseInfoLength = result.senseLength ? std::min(*result.senseLength, spt.SenseInfoLength) : written;
  std::memcpy(out, &spt, kHeaderSize);
  if (!result.sense.empty()) {
    record["sense_length"] = spt.SenseInfoLength;
    if (result.sense.size() > 13 && (result.sense[0] & 0x7F) <= 0x71) {
      record["sense_key"] = result.sense[2] & 0x0F;
      record["asc"] = result.sense[12];
      record["ascq"] = result.sense[13];
    } else {
      record["sense"] = CdbText(result.sense.data(), result.sense.size());
    }
  }
  if (result.callError) {
    // The driver wrote the status into the block and then refused the call.
    record["status"] = result.status;
    return Fail(record, *result.callError);
  }
  *bytesReturned = PassThroughBytesReturned(spt);

  record["ok"] = true;
  record["status"] = result.status;
  record["transferred"] = spt.DataTransferLength;
  journal_.Add(record);
  return true;
}

// The fibre-channel miniport of a port: it checks the request's header and
// signature, answers the probe with the lab file's reply values, and carries
// out a pass-through on the device named by the request's path, target and
// LUN bytes (the LUN is the second value of the caller's address text).
bool LabBackend::Miniport(const LabDosDevice& opened, void* in, std::uint32_t inSize, void* out,
                          std::uint32_t outSize, std::uint32_t* bytesReturned, json& record) {
  const std::optional<int> portNumber = opened.port ? opened.port
                                        : opened.address ? std::optional<int>(opened.address->port)
                                                         : std::nullopt;
  const LabPort* port = portNumber ? FindPort(*portNumber) : nullptr;
  if (port == nullptr || !port->miniport) return Fail(record, ERROR_INVALID_FUNCTION);
  constexpr std::uint32_t kHeader = sizeof(SRB_IO_CONTROL);
  if (in == nullptr || out == nullptr || inSize < kHeader || outSize < inSize) {
    record["refused"] = "request buffer missing or shorter than the header";
    return Fail(record, ERROR_INVALID_PARAMETER);
  }
  auto* bytes = static_cast<std::uint8_t*>(in);
  if (std::memcmp(bytes + offsetof(SRB_IO_CONTROL, Signature), kFcSignature, 8) != 0) {
    record["refused"] = "signature is not VELQF";
    return Fail(record, ERROR_INVALID_FUNCTION);
  }
  const std::uint32_t length = GetLittleEndian32(bytes + offsetof(SRB_IO_CONTROL, Length));
  if (GetLittleEndian32(bytes + offsetof(SRB_IO_CONTROL, HeaderLength)) != kHeader ||
      std::uint64_t{kHeader} + length > inSize) {
    record["refused"] = "header length or payload length does not fit the buffer";
    return Fail(record, ERROR_INVALID_PARAMETER);
  }
  const LabMiniport& m = *port->miniport;
  const std::uint32_t control = GetLittleEndian32(bytes + offsetof(SRB_IO_CONTROL, ControlCode));
  record["control_code"] = control;
  record["length"] = length;
  if (bytes != out) std::memcpy(out, in, inSize);
  auto* reply = static_cast<std::uint8_t*>(out);
  if (control == kFcProbeControlCode) {
    if (length != kFcProbeSize - kHeader) return Fail(record, ERROR_INVALID_PARAMETER);
    PutLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode), m.probeReturnCode);
    std::memcpy(reply + kFcProbeReplyHandle, m.handle, 4);
    std::memcpy(reply + kFcProbeReplyName, m.name, 8);
    *bytesReturned = static_cast<std::uint32_t>(kFcProbeSize);
    record["ok"] = true;
    record["return_code"] = m.probeReturnCode;
    journal_.Add(record);
    return true;
  }
  if (control != CSMI_FC_SCSI3_PASSTHRU || length < kFcPayloadOverhead) return Fail(record, ERROR_INVALID_PARAMETER);
  if (std::memcmp(reply + kFcHandleOffset, m.handle, 4) != 0) {
    PutLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode), 3);  // not a handle this miniport gave
    record["ok"] = true;
    record["return_code"] = 3;
    journal_.Add(record);
    return true;
  }
  const std::uint8_t cdbLength = reply[kFcCdbLengthOffset];
  if (cdbLength == 0 || cdbLength > 16 || GetLittleEndian32(reply + kFcDirectionOffset) != 1)
    return Fail(record, ERROR_INVALID_PARAMETER);
  const LabAddress address{static_cast<std::uint8_t>(port->number), reply[kFcPathOffset], reply[kFcTargetOffset],
                           reply[kFcLunOffset]};
  record["address"] = {address.port, address.pathId, address.targetId, address.lun};
  record["cdb"] = CdbText(reply + kFcCdbOffset, cdbLength);
  std::vector<std::uint8_t> luns;
  LabDevice* device = FindDevice(address, &luns);
  if (device == nullptr) return Fail(record, ERROR_DEV_NOT_EXIST);
  LabCommand command;
  command.cdb = reply + kFcCdbOffset;
  command.cdbLength = cdbLength;
  command.dataIn = true;
  command.data = reply + kFcDataOffset;
  command.length = length - kFcPayloadOverhead;
  const int resetsBefore = device->controller ? device->controller->resets : 0;
  const LabCommandResult result = ExecuteLabCommand(*device, luns, command);
  ShareControllerState(machine_, *device, resetsBefore);  // the other paths to its controller
  if (result.callError) return Fail(record, *result.callError);
  reply[kFcStatusOffset] = result.status;
  const auto senseCount = static_cast<std::uint8_t>(std::min<std::size_t>(result.sense.size(), kFcSenseSize));
  reply[kFcSenseCountOffset] = senseCount;
  std::copy_n(result.sense.begin(), senseCount, reply + kFcSenseOffset);
  PutLittleEndian32(reply + offsetof(SRB_IO_CONTROL, ReturnCode), m.passThroughReturnCode);
  *bytesReturned = result.transferred;  // the data bytes the device sent
  record["ok"] = true;
  record["status"] = result.status;
  record["transferred"] = result.transferred;
  journal_.Add(record);
  return true;
}

const LabPort* LabBackend::FindPort(int number) const {
  for (const LabPort& p : machine_.ports)
    if (p.number == number) return &p;
  return nullptr;
}

HANDLE LabBackend::Open(const char* path, std::uint32_t access, std::uint32_t /*share*/,
                        std::uint32_t /*disposition*/) {
  std::lock_guard guard(lock_);
  json record{{"call", "open"}, {"path", path}, {"access", access}};
  const std::optional<std::string> name = DosNameFromPath(path);
  if (!name) {
    Fail(record, ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  for (std::size_t i = 0; i < machine_.dosDevices.size(); ++i) {
    const LabDosDevice& d = machine_.dosDevices[i];
    if (LowerCase(d.name) != *name) continue;
    if (d.openError) {
      Fail(record, *d.openError);
      return INVALID_HANDLE_VALUE;
    }
    const std::uintptr_t id = handles_.Add(issuer_, i);
    record["ok"] = true;
    record["handle"] = id;
    journal_.Add(record);
    return reinterpret_cast<HANDLE>(id);
  }
  Fail(record, ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

bool LabBackend::Close(HANDLE handle) {
  std::lock_guard guard(lock_);
  json record{{"call", "close"}, {"handle", Id(handle)}};
  if (!handles_.Erase(Id(handle))) return Fail(record, ERROR_INVALID_HANDLE);
  record["ok"] = true;
  journal_.Add(record);
  return true;
}

bool LabBackend::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize,
                         void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  std::lock_guard guard(lock_);
  *bytesReturned = 0;
  json record{{"call", "control"}, {"handle", Id(handle)}, {"code", CodeJson(code)}};
  const std::size_t* found = handles_.Find(Id(handle));
  if (found == nullptr) return Fail(record, ERROR_INVALID_HANDLE);
  const LabDosDevice& device = machine_.dosDevices[*found];
  record["device"] = device.name;
  if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
    return PassThrough(device, in, inSize, out, outSize, bytesReturned, record);
  if (code == IOCTL_SCSI_MINIPORT) return Miniport(device, in, inSize, out, outSize, bytesReturned, record);
  if (device.port) {
    const LabPort* port = FindPort(*device.port);
    return PortControl(*port, code, out, outSize, bytesReturned, record);
  }
  return DosDeviceControl(device, code, out, outSize, bytesReturned, record);
}

bool LabBackend::PortControl(const LabPort& port, std::uint32_t code, void* out,
                             std::uint32_t outSize, std::uint32_t* bytesReturned, json& record) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  switch (code) {
    case IOCTL_SCSI_GET_INQUIRY_DATA: {
      if (port.inquiryDataError) return Fail(record, *port.inquiryDataError);
      if (bytes == nullptr) return Fail(record, ERROR_INVALID_PARAMETER);
      if (port.inquiryDataBlock) {
        const auto& raw = *port.inquiryDataBlock;
        if (raw.size() > outSize) return Fail(record, ERROR_INSUFFICIENT_BUFFER);
        std::memset(bytes, 0, outSize);
        std::copy(raw.begin(), raw.end(), bytes);
      } else {
        const std::uint32_t error = AnswerInquiryData(BusInfoOf(port), bytes, outSize, bytesReturned);
        if (error != ERROR_SUCCESS) return Fail(record, error);
        break;
      }
      *bytesReturned = outSize;
      break;
    }
    case IOCTL_SCSI_GET_CAPABILITIES: {
      if (!port.capabilities)
        return Fail(record, port.capabilitiesError ? port.capabilitiesError : ERROR_INVALID_FUNCTION);
      const LabCapabilities& c = *port.capabilities;
      const PortCapabilities answer{c.maxTransferLength, c.maximumPhysicalPages, c.supportedAsynchronousEvents,
                                    c.alignmentMask, c.taggedQueuing, c.adapterScansDown, c.adapterUsesPio};
      const std::uint32_t error = AnswerCapabilities(answer, bytes, outSize, bytesReturned);
      if (error != ERROR_SUCCESS) return Fail(record, error);
      break;
    }
    case IOCTL_SCSI_RESCAN_BUS:
      break;
    default:
      return Fail(record, ERROR_INVALID_FUNCTION);
  }
  record["ok"] = true;
  journal_.Add(record);
  return true;
}

bool LabBackend::DosDeviceControl(const LabDosDevice& device, std::uint32_t code, void* out,
                                  std::uint32_t outSize, std::uint32_t* bytesReturned,
                                  json& record) {
  if (code != IOCTL_SCSI_GET_ADDRESS) return Fail(record, ERROR_INVALID_FUNCTION);
  if (device.addressError) return Fail(record, *device.addressError);
  if (!device.address) return Fail(record, ERROR_INVALID_FUNCTION);
  const LabAddress& at = *device.address;
  const std::uint32_t error = AnswerScsiAddress({at.port, at.pathId, at.targetId, at.lun}, out, outSize, bytesReturned);
  if (error != ERROR_SUCCESS) return Fail(record, error);
  record["ok"] = true;
  record["address"] = {device.address->port, device.address->pathId, device.address->targetId,
                       device.address->lun};
  journal_.Add(record);
  return true;
}

std::uint32_t LabBackend::QueryDosDevices(char* buffer, std::uint32_t size) {
  std::lock_guard guard(lock_);
  json record{{"call", "query_dos_devices"}, {"size", size}};
  if (machine_.dosListingError) {
    Fail(record, *machine_.dosListingError);
    return 0;
  }
  std::vector<std::string> names;
  for (const LabDosDevice& d : machine_.dosDevices) names.push_back(d.name);
  const std::uint32_t stored = WriteDosDeviceList(names, buffer, size);
  if (stored == 0) {
    Fail(record, GetLastError());
    return 0;
  }
  record["ok"] = true;
  record["names"] = names.size();
  journal_.Add(record);
  return stored;
}

std::uint32_t LabBackend::SetErrorMode(std::uint32_t mode) {
  std::lock_guard guard(lock_);
  const std::uint32_t previous = errorMode_;
  errorMode_ = mode;
  journal_.Add(json{{"call", "set_error_mode"}, {"mode", mode}, {"previous", previous}});
  return previous;
}

std::uint32_t LabBackend::ErrorMode() const {
  std::lock_guard guard(lock_);
  return errorMode_;
}

std::int32_t LabBackend::OpenRegistryKey(HKEY root, const char* path, std::uint32_t access,
                                         HKEY* key) {
  std::lock_guard guard(lock_);
  json record{{"call", "reg_open"}, {"key", path}, {"access", access}};
  auto fail = [&](std::uint32_t error) {
    record["ok"] = false;
    record["error"] = ErrorJson(error);
    journal_.Add(record);
    return static_cast<std::int32_t>(error);
  };
  if (root != HKEY_LOCAL_MACHINE) return fail(ERROR_INVALID_HANDLE);
  const auto denied = machine_.registryOpenErrors.find(LowerCase(path != nullptr ? path : ""));
  if (denied != machine_.registryOpenErrors.end()) return fail(denied->second);
  if (!machine_.registry.HasKey(path)) return fail(ERROR_FILE_NOT_FOUND);
  const std::uintptr_t id = keys_.Add(issuer_, path);
  *key = reinterpret_cast<HKEY>(id);
  record["ok"] = true;
  record["handle"] = id;
  journal_.Add(record);
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

std::int32_t LabBackend::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                            std::uint8_t* data, std::uint32_t* size) {
  std::lock_guard guard(lock_);
  json record{{"call", "reg_query"}, {"handle", Id(key)}, {"value", name ? name : ""}};
  auto finish = [&](std::uint32_t error) {
    record["ok"] = error == ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) record["error"] = ErrorJson(error);
    journal_.Add(record);
    return static_cast<std::int32_t>(error);
  };
  const std::string* found = keys_.Find(Id(key));
  if (found == nullptr) return finish(ERROR_INVALID_HANDLE);
  return finish(static_cast<std::uint32_t>(machine_.registry.Query(*found, name, type, data, size)));
}

std::int32_t LabBackend::CloseRegistryKey(HKEY key) {
  std::lock_guard guard(lock_);
  json record{{"call", "reg_close"}, {"handle", Id(key)}};
  const bool ok = keys_.Erase(Id(key));
  record["ok"] = ok;
  journal_.Add(record);
  return static_cast<std::int32_t>(ok ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

json LabBackend::ExportState() const {
  std::lock_guard guard(lock_);
  return LabStateJson(machine_);
}

bool LabBackend::ImportState(const json& state, std::string& error) {
  std::lock_guard guard(lock_);
  LabMachine updated = machine_;  // all or nothing
  if (!ApplyLabState(updated, state, error)) return false;
  machine_ = std::move(updated);
  return true;
}

json LabBackend::ExportSharedState(const json& saved) const {
  std::lock_guard guard(lock_);
  return SharedStateJson(machine_, saved);
}

bool LabBackend::ImportSharedState(const json& state, std::string& error) {
  std::lock_guard guard(lock_);
  LabMachine updated = machine_;  // all or nothing
  if (!ApplySharedState(updated, state, error)) return false;
  machine_ = std::move(updated);
  return true;
}

std::size_t LabBackend::OpenHandleCount() const {
  std::lock_guard guard(lock_);
  return handles_.Size();
}

std::size_t LabBackend::OpenKeyCount() const {
  std::lock_guard guard(lock_);
  return keys_.Size();
}

}  // namespace quarnell::lab
