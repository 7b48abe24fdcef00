#include "platform/lab/lab_state.h"

#include <gtest/gtest.h>

#include "tests/allocation_count.h"

namespace quarnell::lab {
namespace {

// A machine of ports x 256 targets x luns controllers.
LabMachine ManyControllers(int ports, int luns) {
  LabMachine machine;
  for (int p = 0; p < ports; ++p) {
    LabPort port;
    port.number = p;
    LabBus bus;
    for (int t = 0; t < 256; ++t)
      for (int l = 0; l < luns; ++l) {
        LabDevice device;
        device.targetId = static_cast<std::uint8_t>(t);
        device.lun = static_cast<std::uint8_t>(l);
        device.controller = LabController{};
        bus.devices.push_back(std::move(device));
      }
    port.buses.push_back(std::move(bus));
    machine.ports.push_back(std::move(port));
  }
  return machine;
}

// The allocations a state load makes, per controller, for a machine of this
// many ports of 256 targets x 4 LUNs.
double AllocationsPerController(int ports) {
  LabMachine machine = ManyControllers(ports, 4);
  nlohmann::json state = LabStateJson(machine);
  for (auto& entry : state["controllers"]) entry["commits"] = 2;
  std::string error;
  const std::size_t before = quarnell::testing::AllocationsSoFar();
  EXPECT_TRUE(ApplyLabState(machine, state, error)) << error;
  const std::size_t made = quarnell::testing::AllocationsSoFar() - before;
  EXPECT_EQ(machine.ports.back().buses[0].devices.back().controller->commits, 2);
  return static_cast<double>(made) / (ports * 256 * 4);
}

TEST(LabState, AStateOfManyControllersLoadsWithTheSameWorkPerController) {
  // Work that grows with the machine for every entry (the look-up built
  // again, or the list or the machine copied, per entry) shows as a count
  // per controller that grows with the machine.
  const double small = AllocationsPerController(1);  // 1024 controllers
  const double large = AllocationsPerController(8);  // 8192 controllers
  EXPECT_GT(small, 0.0);
  EXPECT_LT(large, small * 1.25) << small << " allocations a controller for 1024, " << large << " for 8192";
}

TEST(LabState, AnEntryForAControllerTheLabLacksIsRefusedByPath) {
  LabMachine machine = ManyControllers(1, 1);
  nlohmann::json state = LabStateJson(machine);
  state["controllers"][3]["lun"] = 1;
  std::string error;
  EXPECT_FALSE(ApplyLabState(machine, state, error));
  EXPECT_EQ(error, "/controllers/3: the lab has no controller at port 0, path 0, target 3, LUN 1");
}

}  // namespace
}  // namespace quarnell::lab
