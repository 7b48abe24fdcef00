// The instructions a TEST UNIT READY costs between the request block and the
// SG_IO call, on the Linux backend: COUNT commands to one device of a small
// sysfs tree, each sent as quarnell-cli bench-tur sends it, with the SG_IO
// call answered GOOD at once in place of the kernel. scripts/bench runs it
// under callgrind, counting inside TestUnitReadyLoop::Run only, and divides by COUNT.
//   quarnell_bench_tur_path DIR COUNT   (DIR: a scratch folder it fills)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "diagnostics/diag_commands.h"
#include "discovery/adapter_table.h"
#include "passthrough/port_layer.h"
#include "platform/linux/linux_backend.h"

namespace fs = std::filesystem;
using namespace quarnell;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const fs::path root = argv[1];
  const int count = std::atoi(argv[2]);
  const fs::path device = root / "sys/bus/scsi/devices/0:0:0:0";
  fs::create_directories(root / "sys/class/scsi_host/host0");
  fs::create_directories(device / "scsi_generic/sg0");
  fs::create_directories(root / "dev");
  std::ofstream(root / "dev/sg0").flush();
  std::string inquiry(36, ' ');
  inquiry[0] = 0x0C;
  inquiry[1] = inquiry[2] = inquiry[5] = inquiry[6] = inquiry[7] = 0;
  inquiry[3] = 2;
  inquiry[4] = 31;
  std::ofstream(device / "inquiry", std::ios::binary) << inquiry;

  // The kernel's part: GOOD, no sense, nothing moved.
  // A plain function, as the real system call is: the backend calls it
  // directly.
  int (*good)(int, sg_io_hdr_t*) = [](int, sg_io_hdr_t* h) {
    h->status = 0;
    h->host_status = 0;
    h->driver_status = 0;
    h->sb_len_wr = 0;
    h->resid = 0;
    return 0;
  };
  InstallPortBackend(std::make_shared<linux_host::LinuxBackend>(root.string(), good));
  const ScsiDevice* target = FindDeviceAt(0, 0, 0, 0);
  if (target == nullptr) {
    std::fprintf(stderr, "tur_path: no device 0:0:0:0 under %s\n", argv[1]);
    return 1;
  }
  TestUnitReadyLoop loop(target);
  const int goodCount = loop.Run(count);
  InstallPortBackend(nullptr);
  std::printf("%d of %d GOOD\n", goodCount, count);
  return goodCount == count ? 0 : 1;
}
