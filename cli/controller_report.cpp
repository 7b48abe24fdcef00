#include "cli/controller_report.h"

#include "cli/console_redirect.h"
#include "cli/console_surface.h"
#include "app/controller_entry.h"
#include "app/job_runner.h"
#include "cli/failure_report.h"
#include "discovery/adapter_table.h"

namespace quarnell {
namespace {

using nlohmann::json;

json OrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

int PortOf(const ScsiDevice* device) {
  for (std::int32_t i = 0; ScsiAdapter* a = GetAdapter(i); ++i)
    for (std::int32_t d = 0; d < a->DeviceCount; ++d)
      if (a->Devices[d] == device) return a->PortNumber;
  return -1;
}

}  // namespace

json DescribeControllers() {
  json list = json::array();
  ConsoleSurface surface(stderr, stderr);
  CJobRunner runner(&surface);
  runner.SetControllerListedHook([&](int i, const ScsiDevice& c, const ControllerIdentity& id) {
    json entry;
    entry["number"] = i + 1;
    entry["port"] = PortOf(&c);
    entry["bus"] = c.Bus;
    entry["path_id"] = c.PathId;
    entry["target_id"] = c.TargetId;
    entry["lun"] = c.Lun;
    entry["inquiry_text"] = c.InquiryText;
    entry["serial"] = OrNull(id.serial);
    entry["identifier"] = OrNull(id.identifier);
    entry["slot"] = OrNull(id.slot);
    entry["parameter_text"] = OrNull(id.parameterText);
    entry["entry"] = FormatControllerEntry(i + 1, id, c.InquiryText);
    // The hook runs on the worker right after this controller's queries.
    entry["failure"] = DeviceFailureJson(LastDeviceFailure());
    list.push_back(std::move(entry));
  });
  StdoutToStderr progressAside;  // the queries' console lines stay off the report
  runner.StartDiscoverJob();
  runner.Wait();
  return list;
}

std::string FormatControllerEntries(const json& controllers) {
  std::string out;
  for (const json& c : controllers)
    if (c.contains("entry")) out += c["entry"].get<std::string>() + "\n";
  return out;
}

}  // namespace quarnell
