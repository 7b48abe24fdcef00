// Test fixture: installs a fresh lab per test and returns discovery's
// process-wide table and map to "not built" afterwards.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/common/journal_backend.h"
#include "platform/lab/lab_backend.h"

namespace quarnell::testing {

class LabTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Installs the lab the JSON text describes; fails the test when it is refused.
  lab::LabBackend& UseLab(const std::string& json);
  // The same for a file under tests/fixtures.
  lab::LabBackend& UseLabFixture(const std::string& name);
  lab::LabBackend& Lab() { return *backend_; }
  // The journal around the lab: one record for every call that reached it.
  JournalBackend& Journal() { return *journal_; }
  // How many journal records have this "call" (and this "path", when given).
  int CountCalls(const std::string& call, const std::string& path = "") const;

  lab::LabBackend& Install(lab::LabMachine machine);

  std::shared_ptr<lab::LabBackend> backend_;
  std::shared_ptr<JournalBackend> journal_;
};

std::string FixturePath(const std::string& name);

}  // namespace quarnell::testing
