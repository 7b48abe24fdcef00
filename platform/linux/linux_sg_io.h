// A direct pass-through request carried out through the kernel's SG_IO: the
// request block translated to an sg_io_hdr and the outcome translated back.
// A command the kernel did not complete (a host or driver error, a timeout)
// makes the call fail with an error number, as a port driver refuses it; it
// never reads as a status.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "passthrough/port_backend.h"
#include "passthrough/port_structs.h"

namespace quarnell::linux_host {

// Runs SG_IO on fd: 0 on success, else the errno of the failure.
using SgIoFunction = std::function<int(int fd, sg_io_hdr_t* header)>;
SgIoFunction RealSgIo();
// The system call itself, which RealSgIo wraps.
int SgIoCall(int fd, sg_io_hdr_t* header);

// "host status DID_ERROR (0x07)", "driver status DRIVER_TIMEOUT (0x06)".
std::string HostStatusText(unsigned hostStatus);
std::string DriverStatusText(unsigned driverStatus);

// The error number a failed system call stands for.
std::uint32_t ErrorFromErrno(int error);

// Fills header from the request (CDB copied into cdb, sense to senseBuffer).
void BuildSgIoHeader(const SCSI_PASS_THROUGH_DIRECT& spt, std::uint8_t (&cdb)[16], std::uint8_t* senseBuffer,
                     std::uint8_t senseSize, sg_io_hdr_t& header);

// Writes the outcome back into the request and sense area; false, with
// *error set, when the command did not complete.
bool ReadSgIoResult(const sg_io_hdr_t& header, const std::uint8_t* senseBuffer, SCSI_PASS_THROUGH_DIRECT& spt,
                    std::uint8_t* senseArea, std::uint32_t* error);

// The whole pass-through on fd: request is the caller's block of outSize bytes.
bool SgIoPassThrough(int fd, const SgIoFunction& sgIo, void* request, std::uint32_t outSize, std::uint32_t* error);

// A request translated into an sg_io_hdr once and sent as often as asked on
// a descriptor of its own, which it closes: the handle it came through may
// be closed meanwhile without its number coming to name another file.
class RepeatedSgIo final : public RepeatedPassThrough {
 public:
  // Takes fd; nullptr (fd closed) when the block's sense area does not fit
  // blockSize, a request SgIoPassThrough refuses.
  static std::unique_ptr<RepeatedSgIo> Prepare(int fd, SgIoFunction sgIo, const void* block,
                                               std::uint32_t blockSize);
  ~RepeatedSgIo() override;
  RepeatedSgIo(const RepeatedSgIo&) = delete;
  RepeatedSgIo& operator=(const RepeatedSgIo&) = delete;
  std::uint32_t SendWhileGood(void* block, std::uint32_t blockSize, std::uint32_t times, LastSend* last) override;

 private:
  RepeatedSgIo(int fd, SgIoFunction sgIo, const SCSI_PASS_THROUGH_DIRECT& spt, std::uint32_t blockSize);

  int fd_;
  SgIoFunction sgIo_;
  // The plain function sgIo_ holds, when it holds one (the system call):
  // each send calls it without the wrapper.
  int (*direct_)(int, sg_io_hdr_t*) = nullptr;
  SCSI_PASS_THROUGH_DIRECT spt_;  // the request as prepared
  std::uint32_t blockSize_;
  std::uint8_t cdb_[16] = {};
  std::uint8_t sense_[255] = {};
  bool senseWritten_ = false;  // by the last send, which did not end GOOD
  sg_io_hdr_t header_;  // as prepared; each run sends a copy
};

}  // namespace quarnell::linux_host
