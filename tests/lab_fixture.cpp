/*
 * Puts a simulated machine behind the port layer for one test and takes it away again. Both UseLab
 * functions end in Install, which wraps the LabBackend in a JournalBackend and installs the
 * journal, so calls are recorded on their way to the lab.
 */
#include "tests/lab_fixture.h"

#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "passthrough/port_layer.h"
#include "platform/lab/lab_file.h"

namespace quarnell::testing {

std::string FixturePath(const std::string& name) { return std::string(QUARNELL_FIXTURES) + "/" + name; }

void LabTest::TearDown() {
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  // A test that never installed a lab has no backend to check for leaks.
  if (backend_) {
    EXPECT_EQ(backend_->OpenHandleCount(), 0u) << "a handle was left open";
    EXPECT_EQ(backend_->OpenKeyCount(), 0u) << "a registry key was left open";
  }
  InstallPortBackend(nullptr);
  journal_.reset();
}

lab::LabBackend& LabTest::UseLab(const std::string& json) {
  lab::LabLoadResult loaded = lab::LoadLabText(json);
  // The failure is recorded but the function goes on with an empty machine, because it must return
  // a valid reference.
  if (!loaded.machine) ADD_FAILURE() << "lab refused: " << loaded.error;
  return Install(loaded.machine ? *loaded.machine : lab::LabMachine{});
}

lab::LabBackend& LabTest::UseLabFixture(const std::string& name) {
  lab::LabLoadResult loaded = lab::LoadLabFile(FixturePath(name));
  if (!loaded.machine) ADD_FAILURE() << "lab refused: " << loaded.error;
  return Install(loaded.machine ? *loaded.machine : lab::LabMachine{});
}

lab::LabBackend& LabTest::Install(lab::LabMachine machine) {
  backend_ = std::make_shared<lab::LabBackend>(std::move(machine));
  journal_ = std::make_shared<JournalBackend>(backend_);
  InstallPortBackend(journal_);
  return *backend_;
}

// Needs an installed lab, since journal_ is null before that.
int LabTest::CountCalls(const std::string& call, const std::string& path) const {
  int n = 0;
  for (const auto& r : journal_->Records())
    if (r["call"] == call && (path.empty() || r.value("path", "") == path)) ++n;
  return n;
}

}  // namespace quarnell::testing
