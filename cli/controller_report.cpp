#include "cli/controller_report.h"

#include "cli/console_surface.h"
#include "cli/terminal_text.h"
#include "app/controller_entry.h"
#include "app/job_runner.h"
#include "cli/failure_report.h"
#include "discovery/adapter_table.h"
#include "cli/controller_selection.h"
#include "cli/run_report.h"

namespace quarnell {
namespace {

using nlohmann::json;

json OrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

int PortOf(const ScsiDevice* device) {
  const ScsiAdapter* adapter = AdapterOf(device);
  return adapter != nullptr ? adapter->PortNumber : -1;
}

}  // namespace

json DescribeControllers() {
  json list = json::array();
  std::vector<ControllerIdentity> identities;
  ConsoleSurface surface(false);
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
    const InquiryFields fields = SplitInquiry(c);
    entry["vendor"] = fields.vendor;
    entry["product"] = fields.product;
    entry["revision"] = fields.revision;
    entry["serial"] = OrNull(id.serial);
    entry["identifier"] = OrNull(id.identifier);
    entry["slot"] = OrNull(id.slot);
    entry["parameter_text"] = OrNull(id.parameterText);
    entry["entry"] = FormatControllerEntry(i + 1, id, c.InquiryText);
    // The hook runs on the worker right after this controller's queries.
    entry["failure"] = DeviceFailureJson(LastDeviceFailure());
    list.push_back(std::move(entry));
    identities.push_back(id);
  });
  runner.StartDiscoverJob();
  runner.Wait();
  for (std::size_t i = 0; i < list.size() && i < identities.size(); ++i)
    list[i]["other_paths"] = OtherPaths(static_cast<int>(i), identities);
  return list;
}

std::string FormatControllerEntries(const json& controllers) {
  std::string out;
  for (const json& c : controllers) {
    if (!c.contains("entry")) continue;  // a port left out
    out += EscapeControls(c["entry"].get<std::string>()) + "\n";
    // Another path to the same controller (the same identifier) on a fabric.
    if (c.contains("other_paths") && !c["other_paths"].empty()) {
      std::string numbers;
      for (const json& n : c["other_paths"]) numbers += (numbers.empty() ? "#" : ", #") + std::to_string(n.get<int>());
      out += "    the same controller as " + numbers + "\n";
    }
  }
  return out;
}

}  // namespace quarnell
