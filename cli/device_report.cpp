#include "cli/device_report.h"

#include <cstdio>

#include "cli/terminal_text.h"
#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "passthrough/alloc.h"

namespace quarnell {
namespace {

using nlohmann::json;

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

std::string FormatAdapters(const json& adapters) {
  std::string out;
  char line[512];
  if (adapters.empty()) return "No SCSI adapters found.\n";
  for (const json& a : adapters) {
    if (a.contains("left_out")) {
      std::snprintf(line, sizeof line, "%s  left out: %s\n", a["location"].get<std::string>().c_str(),
                    a["reason"].get<std::string>().c_str());
      out += line;
      continue;
    }
    std::snprintf(line, sizeof line, "%s  %s  driver %s  \"%s\"%s\n",
                  EscapeControls(a["location"].get<std::string>()).c_str(), EscapeControls(a["name"].get<std::string>()).c_str(),
                  EscapeControls(a["driver"].get<std::string>()).c_str(),
                  EscapeControls(a["description"].get<std::string>()).c_str(),
                  a["fibre_channel"].get<bool>() ? "  (fibre channel)" : "");
    out += line;
    if (a["capabilities"].is_null()) {
      std::snprintf(line, sizeof line, "    %d bus(es); capabilities not available\n",
                    a["buses"].get<int>());
    } else {
      std::snprintf(line, sizeof line, "    %d bus(es); max transfer %u bytes, alignment mask 0x%X\n",
                    a["buses"].get<int>(),
                    a["capabilities"]["max_transfer_length"].get<unsigned>(),
                    a["capabilities"]["alignment_mask"].get<unsigned>());
    }
    out += line;
    for (const json& d : a["devices"]) {
      const std::string type = d["device_type"].is_null() ? "-" : std::to_string(d["device_type"].get<int>());
      std::snprintf(line, sizeof line, "    bus %d  path %d  target %2d  lun %d  type %2s  %-7s  %-14s  %s\n",
                    d["bus"].get<int>(), d["path_id"].get<int>(), d["target_id"].get<int>(),
                    d["lun"].get<int>(), type.c_str(), d["claimed"].get<bool>() ? "claimed" : "",
                    EscapeControls(d["handle"].get<std::string>()).c_str(),
                    EscapeControls(d["inquiry_text"].get<std::string>()).c_str());
      out += line;
    }
  }
  return out;
}

}  // namespace quarnell
