/*
 * Runs discovery with an observer that turns each listed controller into a JSON entry and keeps
 * its identity beside it. When discovery has ended, the identities are compared to fill in the
 * other paths. The text form is made from that finished JSON alone.
 */
#include "cli/controller_report.h"

#include "app/controller_entry.h"
#include "app/controller_jobs.h"
#include "cli/console_job.h"
#include "cli/controller_selection.h"
#include "cli/failure_report.h"
#include "cli/run_report.h"
#include "cli/terminal_text.h"
#include "discovery/adapter_table.h"

namespace quarnell {
namespace {

using nlohmann::json;

json OrNull(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// Gives -1 when the device's adapter is not found, so "port" is a number in either case.
int PortOf(const ScsiDevice* device) {
  const ScsiAdapter* adapter = AdapterOf(device);
  return adapter != nullptr ? adapter->PortNumber : -1;
}


// Discovery's texts as chatter, and each controller as a JSON entry.
class ListingObserver : public ConsoleJobObserver {
 public:
  // Both containers belong to the caller and are held by reference, so they must outlive the
  // observer.
  ListingObserver(json& list, std::vector<ControllerIdentity>& identities)
      : ConsoleJobObserver(false), list_(list), identities_(identities) {}
  // Appends to list_ and identities_ together, so one position means the same controller in both.
  // The index counts from 0 and the number shown from 1: index 0 is listed as 1.
  void OnControllerListed(int i, const ScsiDevice& c, const ControllerIdentity& id) override {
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
    // Told right after this controller's queries.
    entry["failure"] = DeviceFailureJson(LastDeviceFailure());
    list_.push_back(std::move(entry));
    identities_.push_back(id);
  }

 private:
  json& list_;
  std::vector<ControllerIdentity>& identities_;
};

}  // namespace

json DescribeControllers() {
  json list = json::array();
  std::vector<ControllerIdentity> identities;
  ListingObserver observer(list, identities);
  DiscoverControllers(observer);
  // Needs a second pass, since another path to a controller may be listed after it.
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
      // Other paths 2 and 5 give "#2, #5".
      for (const json& n : c["other_paths"]) numbers += (numbers.empty() ? "#" : ", #") + std::to_string(n.get<int>());
      out += "    the same controller as " + numbers + "\n";
    }
  }
  return out;
}

}  // namespace quarnell
