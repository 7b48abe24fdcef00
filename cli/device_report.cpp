/*
 * Describes the adapter table as JSON or as text, each form walking GetAdapter from index 0 until
 * it returns null. Both name a device's handle through HandleName. The text form also escapes
 * control characters in the adapter and device texts, and ends with a line for each port that was
 * left out.
 */
#include "cli/device_report.h"

#include <cstdio>

#include "cli/failure_report.h"
#include "cli/terminal_text.h"
#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "passthrough/alloc.h"

namespace quarnell {
namespace {

using nlohmann::json;

// A device on the adapter's own handle is answered before any lookup. Otherwise the name found is
// copied into the result before its buffer is released, and a null name gives "class driver".
std::string HandleName(const ScsiAdapter& adapter, const ScsiDevice& device) {
  if (device.Handle == adapter.Handle) return "adapter";
  char* name = GetDosDeviceName(device.Handle);
  std::string result = name != nullptr ? name : "class driver";
  SafeFree(name);
  return result;
}

json DescribeDevice(const ScsiAdapter& adapter, const ScsiDevice& device) {
  json d;
  d["bus"] = device.Bus;
  d["path_id"] = device.PathId;
  d["target_id"] = device.TargetId;
  d["lun"] = device.Lun;
  d["claimed"] = device.Claimed;
  d["inquiry_text"] = device.InquiryText != nullptr ? device.InquiryText : "";
  // The low five bits of the first inquiry byte are the peripheral device type, and the upper
  // three are the qualifier: 0x05 gives 5, 0x7F gives 31. Without inquiry data there is no type to
  // read, hence null.
  d["device_type"] = device.InquiryLength > 0 ? json(device.InquiryData[0] & 0x1F) : json(nullptr);
  d["handle"] = HandleName(adapter, device);
  return d;
}

}  // namespace

json DescribeAdapters() {
  json adapters = json::array();
  for (std::int32_t i = 0; ScsiAdapter* adapter = GetAdapter(i); ++i) {
    json a;
    a["port"] = adapter->PortNumber;
    a["location"] = adapter->Location;
    a["name"] = adapter->Name;
    a["driver"] = adapter->Driver;
    a["description"] = adapter->Description;
    a["buses"] = adapter->Buses;
    a["fibre_channel"] = adapter->IsFibreChannel;
    // The key is written even when the capabilities are unknown, so each adapter has the same
    // fields.
    if (adapter->Capabilities != nullptr)
      a["capabilities"] = {{"max_transfer_length", adapter->Capabilities->MaximumTransferLength},
                           {"alignment_mask", adapter->Capabilities->AlignmentMask}};
    else
      a["capabilities"] = nullptr;
    a["devices"] = json::array();
    for (std::int32_t d = 0; d < adapter->DeviceCount; ++d)
      a["devices"].push_back(DescribeDevice(*adapter, *adapter->Devices[d]));
    adapters.push_back(std::move(a));
  }
  return adapters;
}

// The text is made from the table itself: a run that prints it builds no
// JSON document (on an emulated machine every run pays for the code it
// executes, JSON's included).
std::string FormatAdapterTable() {
  std::string out;
  char line[512];
  for (std::int32_t i = 0; const ScsiAdapter* a = GetAdapter(i); ++i) {
    // The strings EscapeControls returns live until the end of this statement, so their c_str()
    // pointers hold for the whole call.
    std::snprintf(line, sizeof line, "%s  %s  driver %s  \"%s\"%s\n", EscapeControls(a->Location).c_str(),
                  EscapeControls(a->Name).c_str(), EscapeControls(a->Driver).c_str(),
                  EscapeControls(a->Description).c_str(), a->IsFibreChannel ? "  (fibre channel)" : "");
    out += line;
    if (a->Capabilities == nullptr) {
      std::snprintf(line, sizeof line, "    %d bus(es); capabilities not available\n", a->Buses);
    } else {
      std::snprintf(line, sizeof line, "    %d bus(es); max transfer %u bytes, alignment mask 0x%X\n", a->Buses,
                    a->Capabilities->MaximumTransferLength, a->Capabilities->AlignmentMask);
    }
    out += line;
    for (std::int32_t n = 0; n < a->DeviceCount; ++n) {
      const ScsiDevice& d = *a->Devices[n];
      // A dash keeps the column filled when there is no inquiry data.
      const std::string type = d.InquiryLength > 0 ? std::to_string(d.InquiryData[0] & 0x1F) : "-";
      std::snprintf(line, sizeof line, "    bus %d  path %d  target %2d  lun %d  type %2s  %-7s  %-14s  %s\n", d.Bus,
                    d.PathId, d.TargetId, d.Lun, type.c_str(), d.Claimed ? "claimed" : "",
                    EscapeControls(HandleName(*a, d)).c_str(),
                    EscapeControls(d.InquiryText != nullptr ? d.InquiryText : "").c_str());
      out += line;
    }
  }
  for (const PortFailure& f : GetPortFailures()) {
    std::snprintf(line, sizeof line, "%s  left out: %s\n", PortLocation(f.port).c_str(),
                  PortFailureReason(f).c_str());
    out += line;
  }
  // Ports left out count as output too: if no adapter was found but a port failed, the failure
  // lines are returned and not this message.
  return out.empty() ? "No SCSI adapters found.\n" : out;
}

}  // namespace quarnell
