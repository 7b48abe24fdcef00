/*
 * Turns backend calls into lookups in two handle tables and calls to the machine's hooks. Open
 * matches a path to a name index and stores it under a new handle; Control finds that entry again
 * and routes by control code, then by whether the name is a port or a device. Hooks give back
 * error numbers, which become a false result with the last error set, while the registry calls
 * return the number itself. Each public method holds one non-recursive mutex throughout, so a hook
 * that calls a public method or takes Lock() would lock it twice.
 */
#include "platform/common/port_driver.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "passthrough/port_control_codes.h"
#include "passthrough/port_layer.h"
#include "passthrough/port_structs.h"
#include "platform/common/call_notes.h"
#include "platform/common/dos_names.h"
#include "platform/common/pass_through_checks.h"

namespace quarnell {
namespace {

std::uintptr_t Id(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Returns false so that a caller can set the last error and leave in one statement.
bool Fail(std::uint32_t error) {
  SetLastError(error);
  return false;
}

// Turns a hook's error number into the call's result; on success the thread's last error is left
// as it was.
bool Answer(std::uint32_t error) { return error == ERROR_SUCCESS || Fail(error); }

// Made into JSON only where a journal takes the note.
std::array<std::uint8_t, 4> AddressNote(const PortAddress& a) { return {a.port, a.pathId, a.targetId, a.lun}; }

}  // namespace

// Access, share and disposition play no part in the result. A path that yields no DOS name fails
// with ERROR_PATH_NOT_FOUND, a name the machine does not have with ERROR_FILE_NOT_FOUND.
HANDLE ModelledPortDriver::Open(const char* path, std::uint32_t /*access*/, std::uint32_t /*share*/,
                                std::uint32_t /*disposition*/) {
  std::lock_guard guard(lock_);
  const std::optional<std::string> wanted = DosNameFromPath(path);
  if (!wanted) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::size_t count = NameCount();
  // The first match in listing order wins, and its index is what the hooks later receive, so
  // indexes must keep their meaning while handles are open.
  for (std::size_t i = 0; i < count; ++i) {
    DriverName name = Name(i);
    if (!SameIgnoringCase(name.name, *wanted)) continue;
    // A failed open uses up no handle number.
    if (const std::uint32_t error = OpenName(i, issuer_.Peek()); error != ERROR_SUCCESS) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    lastOpened_ = nullptr;  // the table's entries may move
    // Add draws the same number that Peek showed to OpenName, because the lock is still held and
    // nothing draws from the issuer in between.
    return reinterpret_cast<HANDLE>(handles_.Add(issuer_, OpenedName{i, std::move(name)}));
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

bool ModelledPortDriver::Close(HANDLE handle) {
  std::lock_guard guard(lock_);
  // Erasing comes first, so an unknown handle or a second close fails here and CloseName is not
  // called for it.
  if (!handles_.Erase(Id(handle))) return Fail(ERROR_INVALID_HANDLE);
  lastOpened_ = nullptr;  // the table's entries may have moved
  CloseName(Id(handle));
  return true;
}

// Remembers the last entry found by its address. That address is good only while handles_ is
// unchanged, so whatever adds or erases an entry must clear lastOpened_, as Open and Close do. A
// failed look-up leaves the remembered entry in place.
ModelledPortDriver::OpenedName* ModelledPortDriver::FindOpened(std::uintptr_t handle) {
  if (lastOpened_ != nullptr && lastHandle_ == handle) return lastOpened_;
  OpenedName* opened = handles_.Find(handle);
  if (opened != nullptr) {
    lastHandle_ = handle;
    lastOpened_ = opened;
  }
  return opened;
}

bool ModelledPortDriver::Control(HANDLE handle, std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                 std::uint32_t outSize, std::uint32_t* bytesReturned) {
  std::lock_guard guard(lock_);
  *bytesReturned = 0;
  // The entry and the references taken from it stay good to the end of the call, since Open and
  // Close wait for the lock.
  const OpenedName* opened = FindOpened(Id(handle));
  if (opened == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const std::size_t index = opened->index;
  const DriverName& name = opened->name;
  NoteCall("device", name.name);
  // These two codes are tested before the split between ports and devices because both kinds of
  // handle may send them. After the split a port's handle goes to PortRequest, where
  // IOCTL_SCSI_GET_ADDRESS ends in ERROR_INVALID_FUNCTION.
  if (code == IOCTL_SCSI_PASS_THROUGH_DIRECT)
    return PassThrough(Id(handle), name, in, inSize, out, outSize, bytesReturned);
  if (code == IOCTL_SCSI_MINIPORT) return Answer(Miniport(index, in, inSize, out, outSize, bytesReturned));
  if (name.port) return PortRequest(*name.port, code, out, outSize, bytesReturned);
  if (code != IOCTL_SCSI_GET_ADDRESS) return Fail(ERROR_INVALID_FUNCTION);
  PortAddress address;
  if (const std::uint32_t error = AddressRequest(index, &address); error != ERROR_SUCCESS) return Fail(error);
  if (const std::uint32_t error = AnswerScsiAddress(address, out, outSize, bytesReturned); error != ERROR_SUCCESS)
    return Fail(error);
  // Noted only once the answer is written, so a failed query leaves no address note.
  NoteCall("address", AddressNote(address));
  return true;
}

// Asks the Name hook again rather than using the opened entry, as it is given only the index. A
// name without an address fails as a function it does not have.
std::uint32_t ModelledPortDriver::AddressRequest(std::size_t index, PortAddress* address) {
  const std::optional<PortAddress> own = Name(index).address;
  if (!own) return ERROR_INVALID_FUNCTION;
  *address = *own;
  return ERROR_SUCCESS;
}

std::uint32_t ModelledPortDriver::Miniport(std::size_t, void*, std::uint32_t, void*, std::uint32_t, std::uint32_t*) {
  return ERROR_NOT_SUPPORTED;
}

bool ModelledPortDriver::PortRequest(int port, std::uint32_t code, void* out, std::uint32_t outSize,
                                     std::uint32_t* bytesReturned) {
  switch (code) {
    case IOCTL_SCSI_GET_INQUIRY_DATA: return Answer(InquiryData(port, out, outSize, bytesReturned));
    case IOCTL_SCSI_GET_CAPABILITIES: {
      PortCapabilities capabilities;
      // The limits go into a local struct first, so a hook that fails leaves the caller's buffer
      // untouched.
      if (const std::uint32_t error = Capabilities(port, &capabilities); error != ERROR_SUCCESS) return Fail(error);
      return Answer(AnswerCapabilities(capabilities, out, outSize, bytesReturned));
    }
    case IOCTL_SCSI_RESCAN_BUS: return Answer(Rescan(port));
    default: return Fail(ERROR_INVALID_FUNCTION);
  }
}

// For port 1 with path 0, target 3 and LUN 0 in the header the result is {1, 0, 3, 0}. On a
// device's handle the header's path, target and LUN are ignored.
std::optional<PortAddress> ModelledPortDriver::PassThroughAddress(const DriverName& name,
                                                                 const SCSI_PASS_THROUGH_DIRECT& spt) {
  if (name.port) return PortAddress{static_cast<std::uint8_t>(*name.port), spt.PathId, spt.TargetId, spt.Lun};
  return name.address;
}

// Makes the same checks as PassThrough, with blockSize as the output size, but a refusal is only
// nullptr: no last error is set and no note is made. Sending the request through Control then
// reports the reason.
std::unique_ptr<RepeatedPassThrough> ModelledPortDriver::PrepareRepeatedPassThrough(HANDLE handle,
                                                                                   const void* block,
                                                                                   std::uint32_t blockSize) {
  constexpr std::uint32_t kHeaderSize = sizeof(SCSI_PASS_THROUGH_DIRECT);
  if (block == nullptr || blockSize < kHeaderSize) return nullptr;
  std::lock_guard guard(lock_);
  const OpenedName* opened = FindOpened(Id(handle));
  if (opened == nullptr) return nullptr;
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, block, kHeaderSize);
  const std::optional<PortAddress> address = PassThroughAddress(opened->name, spt);
  if (!address) return nullptr;
  const PortLimits limits = Limits(address->port);
  if (CheckPassThrough(spt, blockSize, limits.maxTransferLength, limits.alignmentMask) != nullptr) return nullptr;
  return PrepareCdb(Id(handle), *address, block, blockSize);
}

// A direct pass-through as a port driver takes it: the request block is
// checked (sizes, CDB length, sense area inside the buffer, data buffer
// alignment and the adapter's maximum transfer), the command goes to the
// addressed device (a port's handle names it by path, target and LUN; a
// class-driver device's handle is the device), and the byte count covers the
// sense the block then holds.
bool ModelledPortDriver::PassThrough(std::uintptr_t handle, const DriverName& name, void* in, std::uint32_t inSize,
                                     void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  constexpr std::uint32_t kHeaderSize = sizeof(SCSI_PASS_THROUGH_DIRECT);
  if (in == nullptr || out == nullptr || inSize < kHeaderSize || outSize < kHeaderSize) {
    NoteCall("refused", "request buffer missing or shorter than the header");
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // From here on only out is used. With an inSize of 80 and an outSize of 100, 80 bytes are copied
  // and the last 20 keep what the caller had there; both sizes are known to hold the header.
  if (in != out) std::memcpy(out, in, std::min(inSize, outSize));
  SCSI_PASS_THROUGH_DIRECT spt;
  std::memcpy(&spt, out, kHeaderSize);

  const std::optional<PortAddress> to = PassThroughAddress(name, spt);
  if (!to) return Fail(ERROR_INVALID_FUNCTION);
  const PortAddress address = *to;
  NoteCall("address", AddressNote(address));
  // The limits are those of the port in the resolved address, so a device's handle is held to its
  // own adapter's limits.
  const PortLimits limits = Limits(address.port);
  if (const char* why = CheckPassThrough(spt, outSize, limits.maxTransferLength, limits.alignmentMask)) {
    NoteCall("refused", why);
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (const std::uint32_t error = ExecuteCdb(handle, address, out, outSize); error != ERROR_SUCCESS)
    return Fail(error);
  // The header is read again because ExecuteCdb writes its results into the block; spt still holds
  // the values from before the command, and the byte count needs the sense length left afterwards.
  SCSI_PASS_THROUGH_DIRECT done;
  std::memcpy(&done, out, kHeaderSize);
  *bytesReturned = PassThroughBytesReturned(done);
  return true;
}

std::uint32_t ModelledPortDriver::QueryDosDevices(char* buffer, std::uint32_t size) {
  std::lock_guard guard(lock_);
  // Asked before any name is gathered, so a listing error gives 0 with the buffer untouched.
  if (const std::uint32_t error = ListingError(); error != ERROR_SUCCESS) {
    SetLastError(error);
    return 0;
  }
  std::vector<std::string> names;
  const std::size_t count = NameCount();
  for (std::size_t i = 0; i < count; ++i) names.push_back(Name(i).name);
  return WriteDosDeviceList(names, buffer, size);
}

std::uint32_t ModelledPortDriver::SetErrorMode(std::uint32_t mode) {
  std::lock_guard guard(lock_);
  // Gives back the mode that was set before, which is 0 on the first call.
  return std::exchange(errorMode_, mode);
}

std::uint32_t ModelledPortDriver::ErrorMode() const {
  std::lock_guard guard(lock_);
  return errorMode_;
}

std::int32_t ModelledPortDriver::OpenRegistryKey(HKEY root, const char* path, std::uint32_t /*access*/, HKEY* key) {
  std::lock_guard guard(lock_);
  if (root != HKEY_LOCAL_MACHINE) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  // This hook is asked before the key is looked up, so its error also hides whether the key
  // exists. *key is written only on success.
  if (const std::uint32_t error = RegistryOpenError(path); error != ERROR_SUCCESS)
    return static_cast<std::int32_t>(error);
  if (!Registry().HasKey(path)) return static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND);
  *key = reinterpret_cast<HKEY>(keys_.Add(issuer_, path));
  return static_cast<std::int32_t>(ERROR_SUCCESS);
}

std::int32_t ModelledPortDriver::QueryRegistryValue(HKEY key, const char* name, std::uint32_t* type,
                                                    std::uint8_t* data, std::uint32_t* size) {
  std::lock_guard guard(lock_);
  // A key stands for its path alone, so each query reads the registry as it is now, not as it was
  // when the key was opened.
  const std::string* path = keys_.Find(Id(key));
  if (path == nullptr) return static_cast<std::int32_t>(ERROR_INVALID_HANDLE);
  return Registry().Query(*path, name, type, data, size);
}

std::int32_t ModelledPortDriver::CloseRegistryKey(HKEY key) {
  std::lock_guard guard(lock_);
  // Handles and keys share one issuer but not one table, so a device handle passed here is not
  // found and gives ERROR_INVALID_HANDLE.
  return static_cast<std::int32_t>(keys_.Erase(Id(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
}

std::size_t ModelledPortDriver::OpenHandleCount() const {
  std::lock_guard guard(lock_);
  return handles_.Size();
}

std::size_t ModelledPortDriver::OpenKeyCount() const {
  std::lock_guard guard(lock_);
  return keys_.Size();
}

}  // namespace quarnell
