/*
 * Puts port and device failures into words and JSON. The port side starts from the list
 * GetPortFailures returns: PortFailuresJson and ReportPortFailures walk that same list and take
 * both the location and the reason from the same two helpers, so the JSON and the error lines
 * agree. DeviceFailureJson stands apart and describes the one failure it is handed.
 */
#include "cli/failure_report.h"

#include <optional>

#include "discovery/adapter_table.h"
#include "passthrough/port_errors.h"
#include "passthrough/sense_text.h"

namespace quarnell {
namespace {

using nlohmann::json;

json OrNull(const char* text) { return text != nullptr ? json(text) : json(nullptr); }

}  // namespace

std::string PortLocation(std::int32_t port) { return "\\\\.\\SCSI" + std::to_string(port) + ":"; }

std::string PortFailureReason(const PortFailure& f) {
  // ERROR_SUCCESS marks a port the full table had no room for, so it is tested before any error
  // name is looked up.
  if (f.error == ERROR_SUCCESS)
    return "left out: the adapter table holds " + std::to_string(kMaxAdapters) +
           " ports; this one and any after it were not read";
  const char* name = ErrorName(f.error);
  const char* text = ErrorText(f.error);
  // A code with neither a name nor a text, say 1234, ends as "error (1234)".
  return "its inquiry-data request failed: " + std::string(name != nullptr ? name : "error") + " (" +
         std::to_string(f.error) + ")" + (text != nullptr ? ", " + std::string(text) : "");
}

json DeviceFailureJson(const DeviceFailure& f) {
  if (!f.present) return nullptr;
  json j;
  j["opcode"] = f.opcode;
  j["text"] = DescribeDeviceFailure(f);
  // When the call itself failed, the object ends here without the status and sense keys, so a
  // reader has to look for call_error first.
  if (f.callFailed) {
    j["call_error"] = f.error;
    j["call_error_name"] = OrNull(ErrorName(f.error));
    j["transport"] = f.transport.empty() ? json(nullptr) : json(f.transport);
    return j;
  }
  j["status"] = f.status;
  j["status_name"] = OrNull(ScsiStatusName(f.status));
  if (const std::optional<SenseFields> sense = ParseSense(f.sense, f.senseLength)) {
    j["sense_key"] = sense->key;
    j["sense_key_name"] = SenseKeyName(sense->key);
    if (sense->hasCodes) {
      j["asc"] = sense->asc;
      j["ascq"] = sense->ascq;
      j["asc_text"] = OrNull(AdditionalSenseText(sense->asc, sense->ascq));
    }
  }
  return j;
}

json PortFailuresJson() {
  json list = json::array();
  for (const PortFailure& f : GetPortFailures())
    list.push_back({{"port", f.port},
                    {"location", PortLocation(f.port)},
                    {"error", f.error == ERROR_SUCCESS ? json(nullptr) : OrNull(ErrorName(f.error))},
                    {"reason", PortFailureReason(f)}});
  return list;
}

int ReportPortFailures(std::string& lines) {
  int n = 0;
  for (const PortFailure& f : GetPortFailures()) {
    lines += "quarnell-cli: port " + std::to_string(f.port) + " (" + PortLocation(f.port) + ") was left out: " +
             PortFailureReason(f) + '\n';
    ++n;
  }
  return n;
}

}  // namespace quarnell
