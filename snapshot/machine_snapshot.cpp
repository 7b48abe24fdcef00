/*
 * Reads the machine through the port layer into one JSON object, then turns that object into
 * checked text. The order of steps matters: the ports come first, because the DOS-name pass reads
 * lab["ports"] to know which names to leave out, and the controller pass looks up its devices
 * there to add their answers in place. Counts and notes collect in the MachineSnapshot on the way.
 * SnapshotLabText dumps the object and hands the text to the caller's check before returning it.
 */
#include "snapshot/machine_snapshot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "snapshot/lab_file_values.h"
#include "snapshot/snapshot_answers.h"
#include "snapshot/snapshot_registry.h"
#include "discovery/adapter_table.h"
#include "discovery/controller_filter.h"
#include "discovery/dos_device_map.h"
#include "discovery/inquiry_block_reader.h"
#include "passthrough/alloc.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "platform/common/dos_names.h"

namespace quarnell {
namespace {

using Json = nlohmann::ordered_json;


// Vendor, product and revision from inquiry bytes 8-35, each trimmed and
// only their printable characters, for a reader of the file.
std::string InquiryComment(const std::uint8_t* data, std::size_t length) {
  std::string text;
  // The ranges are half open, and length cuts them short: with 20 bytes the product comes from
  // bytes 16-19, and the revision stays empty and is left out.
  for (const auto& [from, to] : {std::pair{8, 16}, std::pair{16, 32}, std::pair{32, 36}}) {
    std::string field;
    for (std::size_t i = from; i < length && i < static_cast<std::size_t>(to); ++i)
      field += data[i] >= 0x20 && data[i] <= 0x7E ? static_cast<char>(data[i]) : ' ';
    while (!field.empty() && field.back() == ' ') field.pop_back();
    while (!field.empty() && field.front() == ' ') field.erase(field.begin());
    if (!field.empty()) text += (text.empty() ? "" : " ") + field;
  }
  return text;
}

Json CapabilitiesJson(const IO_SCSI_CAPABILITIES& c) {
  return {{"max_transfer_length", c.MaximumTransferLength},
          {"maximum_physical_pages", c.MaximumPhysicalPages},
          {"supported_asynchronous_events", c.SupportedAsynchronousEvents},
          {"alignment_mask", c.AlignmentMask},
          {"tagged_queuing", c.TaggedQueuing != 0},
          {"adapter_scans_down", c.AdapterScansDown != 0},
          {"adapter_uses_pio", c.AdapterUsesPio != 0}};
}

// The port's buses and devices from its inquiry-data block, as the lab lays
// them out again: the bus count and initiator IDs from the block's header,
// each record's device on its bus in chain order.
void CopyBuses(const std::uint8_t* block, std::size_t size, Json& port, MachineSnapshot& s) {
  const std::size_t busCount = size > 0 ? block[0] : 0;
  Json buses = Json::array();
  for (std::size_t b = 0; b < busCount; ++b) {
    const std::size_t header = kBusDataOffset + b * sizeof(SCSI_BUS_DATA);
    Json bus = Json::object();
    // A header cut off by the block's end loses only its initiator ID. The bus is still added, so
    // that an index into buses stays the record's bus number.
    if (header + sizeof(SCSI_BUS_DATA) <= size)
      bus["initiator_id"] = block[header + offsetof(SCSI_BUS_DATA, InitiatorBusId)];
    bus["devices"] = Json::array();
    buses.push_back(std::move(bus));
  }
  std::set<std::tuple<int, int, int>> seen;
  WalkInquiryBlock(block, size, [&](const InquiryRecordView& r) {
    // buses has busCount entries, so a record outside them has no place to go and is dropped
    // without a note.
    if (r.bus < 0 || static_cast<std::size_t>(r.bus) >= busCount) return;
    // Duplicates go by the reported address, not by the bus index: two records with the same path,
    // target and LUN on different buses count as one device.
    if (!seen.insert({r.pathId, r.targetId, r.lun}).second) {
      s.notes.push_back("port " + std::to_string(port["port"].get<int>()) + " reports " + std::to_string(r.pathId) +
                        ":" + std::to_string(r.targetId) + ":" + std::to_string(r.lun) +
                        " more than once; the first is kept");
      return;
    }
    Json device = Json::object();
    const std::string comment = InquiryComment(r.data, r.length);
    if (!comment.empty()) device["comment"] = comment;
    // Written only when it differs from the bus index: a record on bus 1 with path 1 gets no
    // path_id, one with path 3 gets 3. FindLabDevice relies on the same default.
    if (r.pathId != r.bus) device["path_id"] = r.pathId;
    device["target_id"] = r.targetId;
    device["lun"] = r.lun;
    if (r.claimed) device["claimed"] = true;
    device["inquiry_hex"] = LabHexText(r.data, r.length);
    buses[static_cast<std::size_t>(r.bus)]["devices"].push_back(std::move(device));
    ++s.devices;
  });
  port["buses"] = std::move(buses);
}

// Every port from 0 until the first that does not open, as discovery finds them.
void CopyPorts(Json& lab, MachineSnapshot& s) {
  lab["ports"] = Json::array();
  for (int n = 0; n < kMaxAdapters; ++n) {
    bool opened = false;
    std::uint32_t error = ERROR_SUCCESS;
    HANDLE handle = nullptr;
    std::size_t size = 0;
    std::uint8_t* block = ReadAdapterInquiryData(n, &handle, &size, &opened, &error);
    if (!opened) break;
    Json port = {{"port", n}};
    // The registry values are copied before the block is looked at, so a port whose inquiry data
    // fails still carries its description.
    CopyPortRegistry(n, port, lab);
    if (block == nullptr) {
      port["inquiry_data_error"] = LabErrorValue(error);
    } else {
      if (IO_SCSI_CAPABILITIES* caps = ReadAdapterCapabilities(handle)) {
        port["capabilities"] = CapabilitiesJson(*caps);
        SafeFree(caps);
      } else {
        const std::uint32_t failed = GetLastError();
        port["capabilities_error"] = LabErrorValue(failed != ERROR_SUCCESS ? failed : ERROR_GEN_FAILURE);
      }
      CopyBuses(block, size, port, s);
      SafeFree(block);
      CloseHandle(handle);
    }
    lab["ports"].push_back(std::move(port));
    ++s.ports;
  }
}

// The DOS names in listing order, but for the ports' own "ScsiN:" names,
// which the lab makes itself. The names discovery looks at are opened and
// asked for their SCSI address, as discovery does.
void CopyDosDevices(Json& lab) {
  std::vector<char> listing;
  std::uint32_t stored = 0;
  // Doubles the buffer while it is too small: from a start of S and a limit of 4S it tries S, 2S
  // and 4S. Another error, or a failure at the last size, is recorded and the DOS names are left
  // out.
  for (std::uint32_t capacity = kDosDeviceListSize; capacity <= kMaxDosDeviceListSize; capacity *= 2) {
    listing.assign(capacity, '\0');
    stored = std::min(QueryDosDeviceA(nullptr, listing.data(), capacity), capacity);
    if (stored > 0) break;
    const std::uint32_t error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || capacity * 2 > kMaxDosDeviceListSize) {
      lab["dos_listing_error"] = LabErrorValue(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
      return;
    }
  }
  // Seeded with the ports' own names, for port 0 the lower-case form of "Scsi0:", and then
  // extended with each listed name, so one set skips both those and repeats that differ only in
  // case.
  std::set<std::string> taken;
  for (const Json& port : lab["ports"]) taken.insert(LowerCase("Scsi" + std::to_string(port["port"].get<int>()) + ":"));
  Json names = Json::array();
  // Names end in a zero and an empty one ends the list: for "C:" and "D:" stored as 7 characters,
  // at goes 0, 3, 6 and stops there. strnlen keeps a last name without its zero inside stored.
  for (std::size_t at = 0; at < stored && listing[at] != '\0';) {
    const std::size_t length = strnlen(listing.data() + at, stored - at);
    const std::string name(listing.data() + at, length);
    at += length + 1;
    if (!taken.insert(LowerCase(name)).second) continue;
    Json entry = {{"name", name}};
    if (IsScsiDosDeviceName(name.c_str())) {
      const std::string path = "\\\\.\\" + name;
      HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) {
        entry["open_error"] = LabErrorValue(GetLastError());
      } else {
        SCSI_ADDRESS address{};
        std::uint32_t returned = 0;
        // The error is read before CloseHandle, which could replace it. ERROR_INVALID_FUNCTION
        // writes nothing: the entry then has neither an address nor an error.
        if (DeviceIoControl(h, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned, nullptr)) {
          entry["address"] = {{"port", address.PortNumber},
                              {"path_id", address.PathId},
                              {"target_id", address.TargetId},
                              {"lun", address.Lun}};
        } else if (const std::uint32_t error = GetLastError(); error != ERROR_INVALID_FUNCTION) {
          entry["address_error"] = LabErrorValue(error);
        }
        CloseHandle(h);
      }
    }
    names.push_back(std::move(entry));
  }
  if (names.size() > 0) lab["dos_devices"] = std::move(names);
}

// Returns the first device at this address, or null. The pointer goes into lab itself, so it holds
// only until the arrays around it change. Ports whose inquiry data failed have no buses and are
// skipped.
Json* FindLabDevice(Json& lab, int port, int path, int target, int lun) {
  for (Json& p : lab["ports"]) {
    if (p["port"] != port || !p.contains("buses")) continue;
    for (std::size_t b = 0; b < p["buses"].size(); ++b)
      for (Json& d : p["buses"][b]["devices"]) {
        const int devicePath = d.contains("path_id") ? d["path_id"].get<int>() : static_cast<int>(b);
        if (devicePath == path && d["target_id"] == target && d["lun"] == lun) return &d;
      }
  }
  return nullptr;
}

}  // namespace

MachineSnapshot TakeMachineSnapshot(const std::string& comment) {
  MachineSnapshot s;
  Json& lab = s.lab;
  lab["comment"] = comment;
  CopyPorts(lab, s);
  CopyDosDevices(lab);
  // The controllers as the tool finds them, each asked what the tool asks it.
  const auto controllers = FindArrayControllers();
  for (int i = 0; i < controllers->GetSize(); ++i) {
    const ScsiDevice* device = controllers->GetAt(i);
    const ScsiAdapter* adapter = AdapterOf(device);
    if (adapter == nullptr) continue;
    Json* labDevice = FindLabDevice(lab, adapter->PortNumber, device->PathId, device->TargetId, device->Lun);
    // A controller that the copied ports do not list gets no answers and is not counted.
    if (labDevice == nullptr) continue;
    CopyControllerAnswers(*device, *labDevice);
    ++s.controllers;
  }
  return s;
}

std::string SnapshotLabText(const MachineSnapshot& snapshot, const LabTextCheck& loadsAsLab, std::string& error) {
  // Texts that are not UTF-8 (a registry value of another code page) cannot
  // go into JSON as they are; their odd bytes become U+FFFD.
  std::string text = snapshot.lab.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
  std::string why;
  // The check sees the very text that is returned, replaced characters and final newline included.
  if (!loadsAsLab(text, why)) {
    error = "the copy would not load as a lab: " + why;
    return "";
  }
  return text;
}

}  // namespace quarnell
