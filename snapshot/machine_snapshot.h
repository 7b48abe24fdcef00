// A copy of the machine behind the port layer as a lab file: its ports with
// their capabilities, buses and devices (inquiry data as reported, claimed
// or not), the registry values that describe the ports, the DOS device names
// with the addresses they report, and each array controller's answers to the
// identity queries. No firmware contents are read. Run on a lab of the real
// host, it lets an operator rehearse a run on `--lab-file`; run on a lab, it
// gives a lab that lists the same.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnell {

struct MachineSnapshot {
  nlohmann::ordered_json lab;
  // What could not be copied as it is, one text each (for the operator).
  std::vector<std::string> notes;
  int ports = 0, devices = 0, controllers = 0;
};

// Reads the machine through the installed port backend. comment goes into
// the lab's "comment".
MachineSnapshot TakeMachineSnapshot(const std::string& comment);

// Whether lab-file text loads as a lab; false, with why set, when not. The
// programs pass the lab's own loader, chosen at start-up.
using LabTextCheck = std::function<bool(const std::string& text, std::string& why)>;

// The snapshot as lab-file text, loaded back as a lab to be sure it is one;
// empty, with error set, when the lab would refuse it.
std::string SnapshotLabText(const MachineSnapshot& snapshot, const LabTextCheck& loadsAsLab, std::string& error);

}  // namespace quarnell
