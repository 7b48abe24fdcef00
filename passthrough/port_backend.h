// The machine behind the port layer. One backend is installed at start-up
// (the lab simulation or the real Linux host); device code only ever calls
// the layer's functions and never knows which backend answers.
#pragma once

#include <cstdint>
#include <memory>

#include "passthrough/port_types.h"

namespace quarnell {

// A direct pass-through request checked once and then sent, as it stood
// when it was prepared, as often as the caller likes: a loop of one command
// to one device pays for the handle's look-up, the driver's checks and the
// translation of the request block once, not on every round trip.
class RepeatedPassThrough {
 public:
  // How the last send of a run ended.
  struct LastSend {
    bool ok = false;                 // the call went through
    std::uint32_t error = 0;         // the error number when it did not
    std::uint32_t bytesReturned = 0;
  };
  virtual ~RepeatedPassThrough() = default;
  // Sends the command up to `times` times (at least once), stopping after
  // the first send that fails or ends other than GOOD, and writes the last
  // send's outcome into block, the request block it was prepared from
  // (blockSize bytes), as the IOCTL_SCSI_PASS_THROUGH_DIRECT request does.
  // Returns the sends made; all but the last ended GOOD.
  virtual std::uint32_t SendWhileGood(void* block, std::uint32_t blockSize, std::uint32_t times,
                                      LastSend* last) = 0;
};

class PortBackend {
 public:
  virtual ~PortBackend() = default;

  // Each call reports failure by its result and sets the calling thread's
  // last error (SetLastError) when it fails.
  virtual HANDLE Open(const char* path, std::uint32_t access, std::uint32_t share,
                      std::uint32_t disposition) = 0;
  virtual bool Close(HANDLE handle) = 0;
  virtual bool Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* bytesReturned) = 0;
  // Fills buffer with every DOS device name, each zero-terminated, followed
  // by an empty name; returns the characters stored, 0 on failure.
  virtual std::uint32_t QueryDosDevices(char* buffer, std::uint32_t size) = 0;
  virtual std::uint32_t SetErrorMode(std::uint32_t mode) = 0;
  // Registry: results are error numbers (ERROR_SUCCESS on success).
  virtual std::int32_t OpenRegistryKey(HKEY root, const char* path, std::uint32_t access,
                                       HKEY* key) = 0;
  virtual std::int32_t QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                          std::uint8_t* data, std::uint32_t* size) = 0;
  virtual std::int32_t CloseRegistryKey(HKEY key) = 0;

  // The direct pass-through request in block, prepared for repeated sending
  // through handle; nullptr when the backend has no such path or has any
  // doubt about the request, and each send then goes through Control, which
  // gives the refusal. A backend that wraps another (the journal, the
  // recorder) keeps this default, so it sees every call.
  virtual std::unique_ptr<RepeatedPassThrough> PrepareRepeatedPassThrough(HANDLE /*handle*/,
                                                                          const void* /*block*/,
                                                                          std::uint32_t /*blockSize*/) {
    return nullptr;
  }
};

}  // namespace quarnell
