#include "platform/lab/lab_state.h"

#include <chrono>

#include <gtest/gtest.h>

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

TEST(LabState, AStateOfManyControllersLoadsInLinearTime) {
  LabMachine machine = ManyControllers(10, 16);  // 40960 controllers
  nlohmann::json state = LabStateJson(machine);
  for (auto& entry : state["controllers"]) entry["commits"] = 2;
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  ASSERT_TRUE(ApplyLabState(machine, state, error)) << error;
  const auto took = std::chrono::steady_clock::now() - start;
  // One pass over the machine per entry took minutes; a look-up per entry
  // takes well under a second, even under a sanitizer.
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(machine.ports[9].buses[0].devices.back().controller->commits, 2);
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
