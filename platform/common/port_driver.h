// The port driver of a modelled machine, written once for every backend that
// models one: it issues handles and registry keys, routes each control
// request by its code and by what the handle names (a port's own name
// "ScsiN:" or a class-driver device), checks a direct pass-through as a port
// driver checks it, and answers the DOS device listing, the error mode and
// the registry. A backend derives from it, gives its machine's topology
// through the hooks below and carries out one CDB; the driver holds its lock
// around every hook. A backend that forwards to a real port driver derives
// from PortBackend instead.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "passthrough/port_backend.h"
#include "passthrough/port_errors.h"
#include "platform/common/port_answers.h"
#include "platform/common/registry_map.h"

namespace quarnell {

// One name of the machine's DOS device namespace, as the driver routes it.
struct DriverName {
  std::string name;                    // "Scsi0:", "PhysicalDrive0", "CdRom0"
  std::optional<int> port;             // set for a port's own name
  std::optional<PortAddress> address;  // a class-driver device's own address: its commands go there
};

// What a port checks a pass-through request against.
struct PortLimits {
  std::uint32_t maxTransferLength = 0x10000;
  std::uint32_t alignmentMask = 0;
};

class ModelledPortDriver : public PortBackend {
 public:
  HANDLE Open(const char* path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition) final;
  bool Close(HANDLE handle) final;
  bool Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
               std::uint32_t outSize, std::uint32_t* bytesReturned) final;
  std::uint32_t QueryDosDevices(char* buffer, std::uint32_t size) final;
  std::uint32_t SetErrorMode(std::uint32_t mode) final;
  std::int32_t OpenRegistryKey(HKEY root, const char* path, std::uint32_t access, HKEY* key) final;
  std::int32_t QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size) final;
  std::int32_t CloseRegistryKey(HKEY key) final;
  // Checks the request as Control does, once; the backend's PrepareCdb
  // builds what sends it.
  std::unique_ptr<RepeatedPassThrough> PrepareRepeatedPassThrough(HANDLE handle, const void* block,
                                                                  std::uint32_t blockSize) final;

  // Handles and registry keys still open: a clean run leaves none it did not hand out.
  std::size_t OpenHandleCount() const;
  std::size_t OpenKeyCount() const;
  std::uint32_t ErrorMode() const;

 protected:
  // The DOS device namespace, in listing order.
  virtual std::size_t NameCount() const = 0;
  virtual DriverName Name(std::size_t index) const = 0;
  // The error the whole listing fails with, ERROR_SUCCESS when it does not.
  virtual std::uint32_t ListingError() const { return ERROR_SUCCESS; }
  // Opening name index as the handle the driver will issue when it succeeds:
  // ERROR_SUCCESS, or the error the open fails with. The backend keeps what
  // the handle needs until CloseName.
  virtual std::uint32_t OpenName(std::size_t index, std::uintptr_t handle) = 0;
  virtual void CloseName(std::uintptr_t /*handle*/) {}
  // IOCTL_SCSI_GET_ADDRESS on a class-driver device: ERROR_SUCCESS with
  // *address set, or the error. By default the name's own address.
  virtual std::uint32_t AddressRequest(std::size_t index, PortAddress* address);

  // A port's requests: each ERROR_SUCCESS or the error the call fails with.
  virtual std::uint32_t InquiryData(int port, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) = 0;
  virtual std::uint32_t Capabilities(int port, PortCapabilities* capabilities) = 0;
  virtual std::uint32_t Rescan(int port) = 0;
  virtual PortLimits Limits(int port) = 0;
  // IOCTL_SCSI_MINIPORT on a handle to name index; by default the request is
  // not supported.
  virtual std::uint32_t Miniport(std::size_t index, void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t* bytesReturned);

  // One CDB of a direct pass-through that passed the driver's checks, for the
  // device at `at`, sent through the handle. block is the caller's request
  // (the header, then its sense area), blockSize bytes; the backend writes
  // the status, the bytes moved and the sense into it. ERROR_SUCCESS when the
  // command completed, else the error the call fails with.
  virtual std::uint32_t ExecuteCdb(std::uintptr_t handle, const PortAddress& at, void* block,
                                   std::uint32_t blockSize) = 0;
  // A request that passed the driver's checks, prepared to be sent again and
  // again as ExecuteCdb would send it, or nullptr (the default): each send
  // then goes through Control. What it returns must not depend on the handle
  // staying open, nor on the driver's lock, which its sends do not take.
  virtual std::unique_ptr<RepeatedPassThrough> PrepareCdb(std::uintptr_t /*handle*/, const PortAddress& /*at*/,
                                                          const void* /*block*/, std::uint32_t /*blockSize*/) {
    return nullptr;
  }

  // The registry the machine shows, and an error that opening a key fails
  // with although it may exist (ERROR_SUCCESS: none).
  virtual const RegistryMap& Registry() const = 0;
  virtual std::uint32_t RegistryOpenError(const std::string& /*path*/) const { return ERROR_SUCCESS; }

  // Held around every call into the hooks; a backend takes it for its own
  // entry points that read or change the machine.
  std::mutex& Lock() const { return lock_; }

 private:
  // What an open handle names, resolved once when it is opened: the
  // machine's names stay as they were loaded.
  struct OpenedName {
    std::size_t index = 0;
    DriverName name;
  };
  OpenedName* FindOpened(std::uintptr_t handle);
  // Where a pass-through through name goes; nullopt when the name takes none.
  static std::optional<PortAddress> PassThroughAddress(const DriverName& name, const SCSI_PASS_THROUGH_DIRECT& spt);
  bool PassThrough(std::uintptr_t handle, const DriverName& name, void* in, std::uint32_t inSize, void* out,
                   std::uint32_t outSize, std::uint32_t* bytesReturned);
  bool PortRequest(int port, std::uint32_t code, void* out, std::uint32_t outSize, std::uint32_t* bytesReturned);

  mutable std::mutex lock_;
  HandleIssuer issuer_;
  HandleTable<OpenedName> handles_;
  // The handle the last request named: a loop of commands through one
  // handle finds it without a look-up.
  std::uintptr_t lastHandle_ = 0;
  OpenedName* lastOpened_ = nullptr;
  HandleTable<std::string> keys_;     // key -> key path
  std::uint32_t errorMode_ = 0;
};

}  // namespace quarnell
