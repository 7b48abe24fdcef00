// A backend that answers nothing but control requests, for tests that play a
// driver themselves: they override Control and leave the rest to this.
#pragma once

#include "passthrough/port_backend.h"
#include "passthrough/port_errors.h"

namespace quarnell::testing {

class StubPortBackend : public PortBackend {
 public:
  HANDLE Open(const char*, std::uint32_t, std::uint32_t, std::uint32_t) override { return nullptr; }
  bool Close(HANDLE) override { return true; }
  std::uint32_t QueryDosDevices(char*, std::uint32_t) override { return 0; }
  std::uint32_t SetErrorMode(std::uint32_t mode) override { return mode; }
  std::int32_t OpenRegistryKey(HKEY, const char*, std::uint32_t, HKEY*) override {
    return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  }
  std::int32_t QueryRegistryValue(HKEY, const char*, std::uint32_t*, std::uint8_t*, std::uint32_t*) override {
    return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  }
  std::int32_t CloseRegistryKey(HKEY) override { return 0; }
};

}  // namespace quarnell::testing
