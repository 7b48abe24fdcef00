// Compile-time proof that the port layer's structures, control codes and
// numbers are the system's own: every structure's size and every field's
// offset and size against the SDK's headers, for the pointer size this unit
// is compiled for (the build compiles it for 64-bit Windows, and for 32-bit
// Windows without linking).
//
// The layer names its constants as the system does, and the system's headers
// make those names macros. This unit is the one place where both are in
// sight: the layer's values are taken under names of their own before the
// system's headers are included, and compared after.
#include <cstddef>
#include <cstdint>

#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_structs.h"
#include "passthrough/port_types.h"

namespace ours {
using namespace quarnell;
// These copies carry the layer's values past the includes below. After them the same spelling
// expands to the system's macro, and a direct comparison would set the system's value against
// itself.
constexpr std::uint32_t kIoctlMiniport = IOCTL_SCSI_MINIPORT;
constexpr std::uint32_t kIoctlInquiryData = IOCTL_SCSI_GET_INQUIRY_DATA;
constexpr std::uint32_t kIoctlCapabilities = IOCTL_SCSI_GET_CAPABILITIES;
constexpr std::uint32_t kIoctlPassThroughDirect = IOCTL_SCSI_PASS_THROUGH_DIRECT;
constexpr std::uint32_t kIoctlAddress = IOCTL_SCSI_GET_ADDRESS;
constexpr std::uint32_t kIoctlRescan = IOCTL_SCSI_RESCAN_BUS;
// The order matters, as entries are compared by position with kSdkErrors. A new error number must
// be added to both lists at the same place.
constexpr std::uint32_t kErrors[] = {
    ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
    ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_READY, ERROR_CRC, ERROR_BAD_LENGTH,
    ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_NOT_SUPPORTED, ERROR_DEV_NOT_EXIST,
    ERROR_INVALID_PARAMETER, ERROR_SEM_TIMEOUT, ERROR_INSUFFICIENT_BUFFER, ERROR_BUSY, ERROR_MORE_DATA,
    ERROR_MR_MID_NOT_FOUND, ERROR_IO_DEVICE, ERROR_BUS_RESET, ERROR_DEVICE_NOT_CONNECTED, ERROR_TIMEOUT};
// Values of several kinds share one list because the comparison needs only their numbers. Its
// order must match kSdkFlags.
constexpr std::uint32_t kFlags[] = {GENERIC_READ, GENERIC_WRITE, FILE_SHARE_READ, FILE_SHARE_WRITE, OPEN_EXISTING,
                                    SEM_FAILCRITICALERRORS, SEM_NOOPENFILEERRORBOX, KEY_READ, KEY_ALL_ACCESS,
                                    REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD,
                                    SCSI_IOCTL_DATA_OUT, SCSI_IOCTL_DATA_IN, SCSI_IOCTL_DATA_UNSPECIFIED};
// A reinterpret_cast is not allowed in a constant expression, so the two handles cannot be
// constexpr or take part in a static_assert. SdkHandlesAgree compares them at run time instead.
const auto kHandleInvalid = reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE);
const auto kLocalMachine = reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE);
}  // namespace ours

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

namespace {

// The names repeat those of kErrors, but here they expand to the system's macros, so this list
// holds the SDK's numbers.
constexpr std::uint32_t kSdkErrors[] = {
    ERROR_SUCCESS, ERROR_INVALID_FUNCTION, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
    ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_READY, ERROR_CRC, ERROR_BAD_LENGTH,
    ERROR_GEN_FAILURE, ERROR_SHARING_VIOLATION, ERROR_NOT_SUPPORTED, ERROR_DEV_NOT_EXIST,
    ERROR_INVALID_PARAMETER, ERROR_SEM_TIMEOUT, ERROR_INSUFFICIENT_BUFFER, ERROR_BUSY, ERROR_MORE_DATA,
    ERROR_MR_MID_NOT_FOUND, ERROR_IO_DEVICE, ERROR_BUS_RESET, ERROR_DEVICE_NOT_CONNECTED, ERROR_TIMEOUT};
// The direction values at the end come from ntddscsi.h, so this list has to follow that include as
// well as windows.h.
constexpr std::uint32_t kSdkFlags[] = {GENERIC_READ, GENERIC_WRITE, FILE_SHARE_READ, FILE_SHARE_WRITE,
                                       OPEN_EXISTING, SEM_FAILCRITICALERRORS, SEM_NOOPENFILEERRORBOX, KEY_READ,
                                       KEY_ALL_ACCESS, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
                                       REG_MULTI_SZ, REG_QWORD, SCSI_IOCTL_DATA_OUT, SCSI_IOCTL_DATA_IN,
                                       SCSI_IOCTL_DATA_UNSPECIFIED};

// N is deduced from both arrays, so lists of different lengths do not compile at all: a name added
// to one list only is caught before any value is compared.
template <std::size_t N>
constexpr bool Same(const std::uint32_t (&a)[N], const std::uint32_t (&b)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A failure here says only that some pair differs, not which one; the entries have to be compared
// by hand to find it.
static_assert(Same(ours::kErrors, kSdkErrors), "an error number differs from the system's");
static_assert(Same(ours::kFlags, kSdkFlags), "an access, sharing, registry or direction value differs");
// Each control code has an assertion of its own, so the failing line names the code that differs.
static_assert(ours::kIoctlMiniport == IOCTL_SCSI_MINIPORT);
static_assert(ours::kIoctlInquiryData == IOCTL_SCSI_GET_INQUIRY_DATA);
static_assert(ours::kIoctlCapabilities == IOCTL_SCSI_GET_CAPABILITIES);
static_assert(ours::kIoctlPassThroughDirect == IOCTL_SCSI_PASS_THROUGH_DIRECT);
static_assert(ours::kIoctlAddress == IOCTL_SCSI_GET_ADDRESS);
static_assert(ours::kIoctlRescan == IOCTL_SCSI_RESCAN_BUS);

// A structure: the same size and alignment.
#define SAME_STRUCT(T)                                          \
  static_assert(sizeof(quarnell::T) == sizeof(::T), #T " size"); \
  static_assert(alignof(quarnell::T) == alignof(::T), #T " alignment")
// A field: the same offset and size.
#define SAME_FIELD(T, f)                                                           \
  static_assert(offsetof(quarnell::T, f) == offsetof(::T, f), #T "." #f " offset"); \
  static_assert(sizeof(quarnell::T::f) == sizeof(::T::f), #T "." #f " size")

// The size and alignment check catches a difference in trailing padding, which the field checks
// alone would miss.
SAME_STRUCT(SCSI_PASS_THROUGH);
SAME_FIELD(SCSI_PASS_THROUGH, Length);
SAME_FIELD(SCSI_PASS_THROUGH, ScsiStatus);
SAME_FIELD(SCSI_PASS_THROUGH, PathId);
SAME_FIELD(SCSI_PASS_THROUGH, TargetId);
SAME_FIELD(SCSI_PASS_THROUGH, Lun);
SAME_FIELD(SCSI_PASS_THROUGH, CdbLength);
SAME_FIELD(SCSI_PASS_THROUGH, SenseInfoLength);
SAME_FIELD(SCSI_PASS_THROUGH, DataIn);
SAME_FIELD(SCSI_PASS_THROUGH, DataTransferLength);
SAME_FIELD(SCSI_PASS_THROUGH, TimeOutValue);
// This field is as wide as a pointer, so its offset depends on the target: the fields before it
// end at byte 20, where it starts on 32-bit Windows, while 64-bit alignment moves it to 24.
SAME_FIELD(SCSI_PASS_THROUGH, DataBufferOffset);
SAME_FIELD(SCSI_PASS_THROUGH, SenseInfoOffset);
SAME_FIELD(SCSI_PASS_THROUGH, Cdb);

// This structure differs from the previous one in carrying a real pointer instead of an offset to
// the data. It is checked separately, as agreement of one proves nothing about the other.
SAME_STRUCT(SCSI_PASS_THROUGH_DIRECT);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, Length);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, ScsiStatus);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, PathId);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, TargetId);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, Lun);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, CdbLength);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SenseInfoLength);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, DataIn);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, DataTransferLength);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, TimeOutValue);
// The replay backend copies the caller's address out of and into the block at this offset, so a
// shift here would damage neighbouring fields.
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, DataBuffer);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, SenseInfoOffset);
SAME_FIELD(SCSI_PASS_THROUGH_DIRECT, Cdb);

// Two single bytes come before a four-byte offset, so two bytes of padding follow them: the offset
// stands at 4 and the size is 8.
SAME_STRUCT(SCSI_BUS_DATA);
SAME_FIELD(SCSI_BUS_DATA, NumberOfLogicalUnits);
SAME_FIELD(SCSI_BUS_DATA, InitiatorBusId);
SAME_FIELD(SCSI_BUS_DATA, InquiryDataOffset);

SAME_STRUCT(SCSI_ADAPTER_BUS_INFO);
SAME_FIELD(SCSI_ADAPTER_BUS_INFO, NumberOfBuses);
// BusData is declared with one element but stands for as many as there are buses. Its offset is
// where the first starts, and the size of SCSI_BUS_DATA gives the step to the next.
SAME_FIELD(SCSI_ADAPTER_BUS_INFO, BusData);

SAME_STRUCT(SCSI_INQUIRY_DATA);
SAME_FIELD(SCSI_INQUIRY_DATA, PathId);
SAME_FIELD(SCSI_INQUIRY_DATA, TargetId);
SAME_FIELD(SCSI_INQUIRY_DATA, Lun);
SAME_FIELD(SCSI_INQUIRY_DATA, DeviceClaimed);
SAME_FIELD(SCSI_INQUIRY_DATA, InquiryDataLength);
SAME_FIELD(SCSI_INQUIRY_DATA, NextInquiryDataOffset);
// The inquiry bytes start at 12 although the structure's size is 16, because the one-byte array is
// padded. Code that walks these records must use the field's offset, not the size.
SAME_FIELD(SCSI_INQUIRY_DATA, InquiryData);

// Five four-byte fields and three single bytes make 23, which alignment rounds up to 24.
SAME_STRUCT(IO_SCSI_CAPABILITIES);
SAME_FIELD(IO_SCSI_CAPABILITIES, Length);
SAME_FIELD(IO_SCSI_CAPABILITIES, MaximumTransferLength);
SAME_FIELD(IO_SCSI_CAPABILITIES, MaximumPhysicalPages);
SAME_FIELD(IO_SCSI_CAPABILITIES, SupportedAsynchronousEvents);
SAME_FIELD(IO_SCSI_CAPABILITIES, AlignmentMask);
SAME_FIELD(IO_SCSI_CAPABILITIES, TaggedQueuing);
SAME_FIELD(IO_SCSI_CAPABILITIES, AdapterScansDown);
SAME_FIELD(IO_SCSI_CAPABILITIES, AdapterUsesPio);

// One four-byte length and four single bytes fill 8 bytes with no padding, so a field of the wrong
// width would show in the size or in a later offset.
SAME_STRUCT(SCSI_ADDRESS);
SAME_FIELD(SCSI_ADDRESS, Length);
SAME_FIELD(SCSI_ADDRESS, PortNumber);
SAME_FIELD(SCSI_ADDRESS, PathId);
SAME_FIELD(SCSI_ADDRESS, TargetId);
SAME_FIELD(SCSI_ADDRESS, Lun);

SAME_STRUCT(SRB_IO_CONTROL);
SAME_FIELD(SRB_IO_CONTROL, HeaderLength);
// The signature is a fixed array of 8 bytes. The size check on this field guards its length, and
// the offset of Timeout, at 12, confirms it.
SAME_FIELD(SRB_IO_CONTROL, Signature);
SAME_FIELD(SRB_IO_CONTROL, Timeout);
SAME_FIELD(SRB_IO_CONTROL, ControlCode);
SAME_FIELD(SRB_IO_CONTROL, ReturnCode);
SAME_FIELD(SRB_IO_CONTROL, Length);

}  // namespace

// The two handles the layer names are the system's values too.
namespace quarnell::windows_host {
// Returns true only when both handles match. On 64-bit Windows the system sign-extends the
// registry root's 32-bit value, so a layer value widened with zeros would differ here.
bool SdkHandlesAgree() {
  return ours::kHandleInvalid == reinterpret_cast<std::uintptr_t>(INVALID_HANDLE_VALUE) &&
         ours::kLocalMachine == reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE);
}
}  // namespace quarnell::windows_host
