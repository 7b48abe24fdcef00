/*
 * Keeps the paths to one controller in step, within a lab and through JSON passed between labs.
 * ForEachPath picks out the devices that carry a given controller id; a device without an id takes
 * no part. ShareControllerState spreads a command's outcome to the other paths, while
 * SharedStateJson and ApplySharedState match entries by id and leave the fields to
 * AddControllerState and ReadControllerState.
 */
#include "platform/lab/lab_shared.h"

#include <chrono>

#include "platform/lab/lab_state.h"

namespace quarnell::lab {
namespace {

using nlohmann::json;

template <typename Machine, typename F>
void ForEachPath(Machine& machine, const std::string& id, F visit) {
  for (auto& port : machine.ports)
    for (auto& bus : port.buses)
      for (auto& device : bus.devices)
        if (device.controllerId == id && device.controller) visit(device);
}

constexpr std::uint8_t kAscPowerOnOrReset = 0x29;

}  // namespace

std::int64_t LabNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ShareControllerState(LabMachine& machine, const LabDevice& device, int resetsBefore) {
  if (!device.controllerId || !device.controller) return;
  // resetsBefore must be read before the command runs: 2 before and 3 after queues unit
  // attentions, 3 and 3 only passes on state and faults.
  const bool reset = device.controller->resets > resetsBefore;
  ForEachPath(machine, *device.controllerId, [&](LabDevice& other) {
    // Compared by address, so device must be the element inside machine and not a copy, or a reset
    // would queue an attention on its own path too.
    if (&other == &device) return;
    other.controller = device.controller;
    other.faults = device.faults;
    if (reset) other.unitAttentions.push_back(LabUnitAttention{kAscPowerOnOrReset, 0});
  });
}

json SharedStateJson(const LabMachine& machine, const json& saved) {
  json out = saved.is_object() && saved.contains("controllers") && saved["controllers"].is_array()
                 ? saved
                 : json{{"controllers", json::array()}};
  json& list = out["controllers"];
  for (const auto& port : machine.ports)
    for (const auto& bus : port.buses)
      for (const auto& device : bus.devices) {
        if (!device.controllerId || !device.controller) continue;
        json entry{{"id", *device.controllerId}};
        AddControllerState(*device.controller, entry);
        bool replaced = false;
        for (json& e : list)
          if (e.is_object() && e.value("id", "") == *device.controllerId) {
            // Replaced whole rather than merged, so that optional keys of an older state, such as
            // download_blocks, do not linger.
            e = entry;
            replaced = true;
          }
        if (!replaced) list.push_back(std::move(entry));
      }
  return out;
}

bool ApplySharedState(LabMachine& machine, const json& state, std::string& error) {
  if (!state.is_object() || !state.contains("controllers") || !state["controllers"].is_array()) {
    error = "/controllers: expected a list";
    return false;
  }
  const json& list = state["controllers"];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string path = "/controllers/" + std::to_string(i);
    const json& e = list[i];
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string()) {
      error = path + "/id: expected a text";
      return false;
    }
    const std::string id = e["id"].get<std::string>();
    bool ok = true;
    ForEachPath(machine, id, [&](LabDevice& d) {
      // An id with no path here never gets to this visitor, so the rest of its entry goes
      // unchecked.
      if (ok) ok = ReadControllerState(e, path, *d.controller, error);
    });
    if (!ok) return false;
  }
  return true;
}

}  // namespace quarnell::lab
