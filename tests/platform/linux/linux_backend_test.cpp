#include "platform/linux/linux_backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "controller/controller_identity.h"
#include "discovery/adapter_table.h"
#include "discovery/dos_device_map.h"
#include "passthrough/device_failure.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/port_control_codes.h"
#include "passthrough/port_errors.h"
#include "passthrough/port_layer.h"
#include "passthrough/request_result.h"
#include "platform/common/journal_backend.h"
#include "tests/allocation_count.h"

namespace quarnell::linux_host {
namespace {

namespace fs = std::filesystem;

// A sysfs fixture: sparse host numbers (2, 7, 9), a host without devices
// (9), a claimed disk and an unclaimed array controller on host 2 behind a
// PCI device, and a tape on a fibre-channel host (7).
class SysfsFixture {
 public:
  // standard: the tree above; otherwise an empty one the test fills.
  explicit SysfsFixture(bool standard = true)
      : root_(fs::temp_directory_path() / ("quarnell-sysfs-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    if (!standard) return;
    const std::string pci = "sys/devices/pci0000:00/0000:00:04.0";
    Write(pci + "/vendor", "0x1af4\n");
    Write(pci + "/device", "0x1004\n");
    Write(pci + "/class", "0x010000\n");
    Host(2, "virtio_scsi", pci + "/virtio1/host2");
    Host(7, "lpfc", "sys/devices/pci0000:00/0000:00:05.0/host7");
    fs::create_directories(root_ / "sys/class/fc_host/host7");
    Host(9, "scsi_debug", "sys/devices/pseudo_0/adapter0/host9");
    Write("sys/class/scsi_host/host2/max_sectors", "1024\n");
    Write("sys/class/scsi_host/host7/max_sectors", "2048\n");
    Device("2:0:0:0", 0x00, "QEMU", "QEMU HARDDISK", "sd", "sg0");
    Write("sys/bus/scsi/devices/2:0:0:0/block/sda/queue/max_hw_sectors_kb", "512\n");
    Write("sys/bus/scsi/devices/2:0:0:0/block/sda/queue/dma_alignment", "3\n");
    Device("2:0:1:0", 0x0C, "QUANTEV", "QTV7300", "", "sg1");
    Device("7:1:3:2", 0x01, "LABTAPE", "LT-400", "st", "sg2");
    fs::create_directories(root_ / "sys/bus/scsi/devices/7:1:3:2/scsi_tape/st0");
    fs::create_directories(root_ / "sys/bus/scsi/devices/7:1:3:2/scsi_tape/st0a");
    fs::create_directories(root_ / "sys/bus/scsi/devices/host2");
    fs::create_directories(root_ / "sys/bus/scsi/devices/target2:0:0");
    // Names that are no device's address: too short, too long, not decimal.
    for (const char* name : {"2:0:2", "2:0:3:0:1", "2:0:4:0x", "2::5:0"})
      fs::create_directories(root_ / "sys/bus/scsi/devices" / name);
    for (const char* node : {"dev/sda", "dev/nst0", "dev/sg0", "dev/sg1", "dev/sg2"}) Write(node, "");
  }
  ~SysfsFixture() { fs::remove_all(root_); }
  std::string Root() const { return root_.string(); }
  void Write(const std::string& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  void PciDevice(const std::string& path, const std::string& vendor, const std::string& device) {
    Write(path + "/vendor", vendor + "\n");
    Write(path + "/device", device + "\n");
    Write(path + "/class", "0x010400\n");
  }
  void Host(int n, const std::string& procName, const std::string& devicePath) {
    const std::string name = "host" + std::to_string(n);
    fs::create_directories(root_ / devicePath);
    fs::create_directories(root_ / "sys/class/scsi_host" / name);
    Write("sys/class/scsi_host/" + name + "/proc_name", procName + "\n");
    fs::create_symlink(fs::relative(root_ / devicePath, root_ / "sys/class/scsi_host" / name),
                       root_ / "sys/class/scsi_host" / name / "device");
  }
  void Device(const std::string& address, int type, const std::string& vendor, const std::string& product,
              const std::string& driver, const std::string& sg, const std::string& block = "sda",
              std::size_t inquiryLength = 36) {
    const std::string dir = "sys/bus/scsi/devices/" + address;
    std::string inquiry(inquiryLength, ' ');
    inquiry[0] = static_cast<char>(type);
    inquiry[1] = inquiry[2] = inquiry[5] = inquiry[6] = inquiry[7] = 0;
    inquiry[3] = 2;
    inquiry[4] = 31;
    inquiry.replace(8, vendor.size(), vendor);
    inquiry.replace(16, product.size(), product);
    inquiry.replace(32, 4, "7300");
    if (inquiryLength > 36) inquiry.replace(36, 8, "20210520");  // vendor-specific bytes after the revision
    Write(dir + "/inquiry", inquiry);
    fs::create_directories(root_ / dir / "scsi_generic" / sg);
    if (!driver.empty()) {
      fs::create_directories(root_ / "sys/bus/scsi/drivers" / driver);
      fs::create_symlink(root_ / "sys/bus/scsi/drivers" / driver, root_ / dir / "driver");
    }
    if (driver == "sd" || driver == "sr") fs::create_directories(root_ / dir / "block" / block);
  }

 private:
  fs::path root_;
};

// The kernel's answer for CHECK CONDITION with 18 bytes of fixed-format
// sense: the sense key and the ASC.
int CheckCondition(sg_io_hdr_t* h, std::uint8_t key, std::uint8_t asc) {
  h->status = 2;
  h->driver_status = 0x08;
  h->sb_len_wr = 18;
  h->sbp[0] = 0x70;
  h->sbp[2] = key;
  h->sbp[12] = asc;
  return 0;
}

struct SgCall {
  int fd;
  std::string cdb;
  int direction;
  unsigned length;
  unsigned timeout;
};

class LinuxBackendTest : public ::testing::Test {
 protected:
  explicit LinuxBackendTest(bool standard = true) : fixture_(standard) {}
  // sgIo: the device as the test gives it; by default each call is kept in
  // calls_ and answered by answer_.
  void Install(SgIoFunction sgIo = nullptr) {
    if (!sgIo)
      sgIo = [this](int fd, sg_io_hdr_t* h) {
          std::string cdb;
          for (int i = 0; i < h->cmd_len; ++i) cdb += std::to_string(h->cmdp[i]) + " ";
          calls_.push_back({fd, cdb, h->dxfer_direction, h->dxfer_len, h->timeout});
          return answer_ ? answer_(h) : 0;
        };
    backend_ = std::make_shared<LinuxBackend>(
        fixture_.Root(), std::move(sgIo),
        [this](const std::string& path, int) {
          opened_.push_back(path.substr(fixture_.Root().size() + 1));
          if (refuseOpen_) return -EACCES;
          if (nodeGone_) return -ENXIO;
          if (opened_.back() == busyNode_) return -EBUSY;
          const int fd = 100 + static_cast<int>(opened_.size());
          nodeOf_[fd] = opened_.back();
          return fd;
        },
        [this](const std::string&) { return refuseOpen_ ? -EACCES : 0; });
    InstallPortBackend(backend_);
  }
  void TearDown() override {
    ResetAdapterTableForTests();
    ResetDosDeviceMapForTests();
    InstallPortBackend(nullptr);
  }

  SysfsFixture fixture_;
  std::shared_ptr<LinuxBackend> backend_;
  std::vector<SgCall> calls_;
  std::vector<std::string> opened_;
  std::map<int, std::string> nodeOf_;  // the path each descriptor was opened for
  std::function<int(sg_io_hdr_t*)> answer_;
  bool refuseOpen_ = false;
  bool nodeGone_ = false;  // the rights are there, the open fails
  std::string busyNode_;   // a node another program holds: its open gets EBUSY
};

TEST_F(LinuxBackendTest, HostsBecomeDensePortsDescribedFromSysfs) {
  Install();
  ASSERT_EQ(GetAdapterCount(), 3);
  const ScsiAdapter* virtio = GetAdapter(0);
  EXPECT_STREQ(virtio->Name, "host2");
  EXPECT_STREQ(virtio->Driver, "virtio_scsi");
  EXPECT_STREQ(virtio->Description, "SCSI adapter, PCI 1af4:1004 at 0000:00:04.0");
  EXPECT_FALSE(virtio->IsFibreChannel);
  ASSERT_NE(virtio->Capabilities, nullptr);
  EXPECT_EQ(virtio->Capabilities->MaximumTransferLength, 512u * 1024);  // the disk's queue limit
  EXPECT_EQ(virtio->Capabilities->AlignmentMask, 3u);
  ASSERT_EQ(virtio->DeviceCount, 2);
  EXPECT_TRUE(virtio->Devices[0]->Claimed);
  EXPECT_FALSE(virtio->Devices[1]->Claimed);
  EXPECT_EQ(std::string(virtio->Devices[1]->InquiryText), "QUANTEV QTV7300" + std::string(9, ' ') + "7300");
  char* disk = GetDosDeviceName(virtio->Devices[0]->Handle);
  EXPECT_STREQ(disk, "PhysicalDrive0");
  std::free(disk);

  const ScsiAdapter* fc = GetAdapter(1);
  EXPECT_TRUE(fc->IsFibreChannel);
  EXPECT_STREQ(fc->Description, "Fibre Channel adapter, 0000:00:05.0");
  EXPECT_EQ(fc->Buses, 2);  // channel 1 is the second bus
  EXPECT_EQ(fc->Capabilities->MaximumTransferLength, 2048u * 512);
  EXPECT_EQ(fc->Capabilities->AlignmentMask, kDefaultAlignmentMask);
  ASSERT_EQ(fc->DeviceCount, 1);
  EXPECT_EQ(fc->Devices[0]->Bus, 1);
  EXPECT_EQ(fc->Devices[0]->PathId, 1);
  EXPECT_EQ(fc->Devices[0]->Lun, 2);
  char* tape = GetDosDeviceName(fc->Devices[0]->Handle);
  EXPECT_STREQ(tape, "TAPE0");
  std::free(tape);

  EXPECT_EQ(GetAdapter(2)->DeviceCount, 0);
  EXPECT_STREQ(GetAdapter(2)->Description, "SCSI adapter, adapter0");
  // Discovery opened no device's node: a class-driver device's own node is
  // opened when the first command goes through its name, and kept.
  EXPECT_EQ(opened_, std::vector<std::string>{});
  for (int i = 0; i < 2; ++i) {
    PassThroughRequest* r = nullptr;
    const std::uint8_t tur[16] = {};
    ASSERT_TRUE(ExecuteNoDataCommand(tur, &r, fc->Devices[0], 4));
    FreeRequest(r);
  }
  EXPECT_EQ(opened_, std::vector<std::string>{"dev/nst0"});
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(nodeOf_[calls_[1].fd], "dev/nst0");
}

// A class-driver device whose own node will not open (a tape another
// program holds) is reached as its port would reach it, through its generic
// node, from the first command on; only when that will not open either does
// the command fail, and the next one tries again.
TEST_F(LinuxBackendTest, AClaimedDeviceWhoseNodeWillNotOpenFallsBackToItsGenericNode) {
  Install();
  const ScsiDevice* tape = GetAdapter(1)->Devices[0];
  const std::uint8_t tur[16] = {};
  PassThroughRequest* r = nullptr;
  busyNode_ = "dev/nst0";
  for (int i = 0; i < 2; ++i) {
    r = nullptr;
    EXPECT_TRUE(ExecuteNoDataCommand(tur, &r, tape, 4));
    FreeRequest(r);
  }
  EXPECT_EQ(opened_, (std::vector<std::string>{"dev/nst0", "dev/sg2"}));
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(nodeOf_[calls_[0].fd], "dev/sg2");
  EXPECT_EQ(nodeOf_[calls_[1].fd], "dev/sg2");
  TearDown();

  Install();
  tape = GetAdapter(1)->Devices[0];
  opened_.clear();
  calls_.clear();
  nodeGone_ = true;
  r = nullptr;
  EXPECT_FALSE(ExecuteNoDataCommand(tur, &r, tape, 4));
  FreeRequest(r);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(opened_, (std::vector<std::string>{"dev/nst0", "dev/sg2"}));
  nodeGone_ = false;
  busyNode_.clear();
  r = nullptr;
  EXPECT_TRUE(ExecuteNoDataCommand(tur, &r, tape, 4));
  FreeRequest(r);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(nodeOf_[calls_[0].fd], "dev/nst0");
}

TEST_F(LinuxBackendTest, PassThroughGoesToTheDevicesGenericNodeAndBack) {
  Install();
  const ScsiDevice* controller = GetAdapter(0)->Devices[1];
  answer_ = [](sg_io_hdr_t* h) {
    std::memset(h->dxferp, 'S', h->dxfer_len);
    h->resid = static_cast<int>(h->dxfer_len) - 12;
    h->status = 0;
    return 0;
  };
  std::string serial;
  ASSERT_TRUE(GetSerialNumber(controller, serial));
  EXPECT_EQ(serial, "SSSSSSSS");  // bytes 4 to 11 of the 12 moved
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].cdb, "18 1 128 0 255 0 ");
  EXPECT_EQ(calls_[0].direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(calls_[0].length, 1024u);
  EXPECT_EQ(calls_[0].timeout, 4000u);
  EXPECT_EQ(opened_.back(), "dev/sg1");
}

// A command that goes through costs no heap allocation on its way from the
// caller's request block to the device's node and back: nothing is built
// for a journal that is not there, nothing is copied into strings.
TEST_F(LinuxBackendTest, AGoodCommandAllocatesNothingOnItsWay) {
  int sent = 0;
  Install([&sent](int, sg_io_hdr_t* h) {
    ++sent;
    h->status = 0;
    return 0;
  });
  const ScsiDevice* controller = GetAdapter(0)->Devices[1];
  const std::uint8_t testUnitReady[16] = {};
  PassThroughRequest* request = nullptr;
  ASSERT_TRUE(ExecuteNoDataCommand(testUnitReady, &request, controller, 4));  // opens the node
  const std::size_t before = testing::AllocationsSoFar();
  for (int i = 0; i < 100; ++i) {
    request->Spt.SenseInfoLength = kRequestedSenseLength;
    ASSERT_TRUE(IsGood(SendPassThrough(request, controller), request));
  }
  EXPECT_EQ(testing::AllocationsSoFar() - before, 0u);
  EXPECT_EQ(sent, 101);
  FreeRequest(request);
}

TEST_F(LinuxBackendTest, StatusSenseAndIncompleteCommandsTranslate) {
  Install();
  const ScsiDevice* controller = GetAdapter(0)->Devices[1];
  const struct {
    const char* what;
    std::function<int(sg_io_hdr_t*)> answer;
    bool ok;
    std::uint32_t error;
    std::uint8_t status;
    std::uint8_t sense;
  } cases[] = {
      {"check condition with sense",
       [](sg_io_hdr_t* h) { return CheckCondition(h, 0, 0x20); }, true, 0, 2, 18},
      {"busy without sense", [](sg_io_hdr_t* h) { h->status = 8; return 0; }, true, 0, 8, 0},
      {"more sense than asked for",
       [](sg_io_hdr_t* h) {
         h->status = 2;
         h->sb_len_wr = 200;
         return 0;
       },
       true, 0, 2, 24},
      {"transport timeout", [](sg_io_hdr_t* h) { h->host_status = 0x03; return 0; }, false, ERROR_SEM_TIMEOUT, 0, 0},
      {"host error", [](sg_io_hdr_t* h) { h->host_status = 0x07; return 0; }, false, ERROR_IO_DEVICE, 0, 0},
      {"bus reset", [](sg_io_hdr_t* h) { h->host_status = 0x08; return 0; }, false, ERROR_BUS_RESET, 0, 0},
      {"no connection", [](sg_io_hdr_t* h) { h->host_status = 0x01; return 0; }, false, ERROR_DEVICE_NOT_CONNECTED, 0, 0},
      {"driver timeout", [](sg_io_hdr_t* h) { h->driver_status = 0x06; return 0; }, false, ERROR_SEM_TIMEOUT, 0, 0},
      {"ioctl refused", [](sg_io_hdr_t*) { return EPERM; }, false, ERROR_ACCESS_DENIED, 0, 0},
  };
  for (const auto& c : cases) {
    answer_ = c.answer;
    std::uint8_t cdb[16] = {0x27, 0, 0, 0, 0, 0, 0xD3};
    PassThroughRequest* r = nullptr;
    EXPECT_EQ(ExecuteNoDataCommand(cdb, &r, controller, 300), c.ok) << c.what;
    EXPECT_EQ(calls_.back().direction, SG_DXFER_NONE) << c.what;
    EXPECT_EQ(calls_.back().timeout, 300000u) << c.what;
    if (c.ok) {
      EXPECT_EQ(r->Spt.ScsiStatus, c.status) << c.what;
      EXPECT_EQ(r->Spt.SenseInfoLength, c.sense) << c.what;
    } else {
      EXPECT_EQ(r->Transport.error, c.error) << c.what;
      EXPECT_EQ(r->Spt.ScsiStatus, 0) << c.what;
    }
    FreeRequest(r);
  }
  // A data-out block goes out as such, with the length it carries.
  answer_ = nullptr;
  PassThroughRequest* r = NewDataInRequest(controller, 16, 32768);
  std::uint8_t cdb[16] = {0x27, 0, 0, 0, 2, 1, 0xD2, 0x80};
  EXPECT_TRUE(SendDataOutRequest(cdb, r, controller));
  EXPECT_EQ(calls_.back().direction, SG_DXFER_TO_DEV);
  EXPECT_EQ(calls_.back().length, 32768u);
  EXPECT_EQ(r->Spt.DataTransferLength, 32768u);
  FreeRequest(r);
}

// What the host said about a command it did not complete reaches the
// thread's failure record, for the operator to read.
TEST_F(LinuxBackendTest, RefusedCommandsCarryTheHostsWordOnThem) {
  Install();
  const ScsiDevice* controller = GetAdapter(0)->Devices[1];
  const struct {
    std::function<int(sg_io_hdr_t*)> answer;
    const char* transport;
  } cases[] = {
      {[](sg_io_hdr_t* h) { h->host_status = 0x07; return 0; }, "host status DID_ERROR (0x07)"},
      {[](sg_io_hdr_t* h) { h->host_status = 0x03; return 0; }, "host status DID_TIME_OUT (0x03)"},
      {[](sg_io_hdr_t* h) { h->host_status = 0x40; return 0; }, "host status unknown (0x40)"},
      {[](sg_io_hdr_t* h) { h->driver_status = 0x06; return 0; }, "driver status DRIVER_TIMEOUT (0x06)"},
      {[](sg_io_hdr_t*) { return ENODEV; }, "SG_IO failed: No such device"},
  };
  for (const auto& c : cases) {
    answer_ = c.answer;
    const std::uint8_t cdb[16] = {0x27, 0, 0, 0, 0, 0, 0xD3};
    PassThroughRequest* r = nullptr;
    ClearLastDeviceFailure();
    EXPECT_FALSE(ExecuteNoDataCommand(cdb, &r, controller, 4));
    FreeRequest(r);
    const DeviceFailure& f = LastDeviceFailure();
    ASSERT_TRUE(f.present) << c.transport;
    EXPECT_TRUE(f.callFailed);
    EXPECT_EQ(f.opcode, 0x27);
    EXPECT_EQ(f.targetId, 1);
    EXPECT_EQ(f.transport, c.transport);
  }
  // A command that ends GOOD leaves the record as it was; one the device
  // refuses replaces it, with no transport detail left over.
  answer_ = nullptr;
  const std::uint8_t tur[16] = {};
  PassThroughRequest* r = nullptr;
  EXPECT_TRUE(ExecuteNoDataCommand(tur, &r, controller, 4));
  FreeRequest(r);
  EXPECT_EQ(LastDeviceFailure().opcode, 0x27);
  answer_ = [](sg_io_hdr_t* h) { return CheckCondition(h, 0x05, 0x20); };
  EXPECT_TRUE(ExecuteNoDataCommand(tur, &r, controller, 4));
  FreeRequest(r);
  EXPECT_EQ(DescribeDeviceFailure(LastDeviceFailure()),
            "command 0x00: CHECK CONDITION, sense key ILLEGAL REQUEST (0x5), ASC/ASCQ 0x20/0x00 (INVALID COMMAND "
            "OPERATION CODE)");
  EXPECT_EQ(LastDeviceFailure().transport, "");
}

// A request prepared once and sent again and again comes to what sending it
// afresh each time comes to, whatever the kernel answers, through a
// descriptor of its own that is opened once. A request the driver refuses
// is not prepared: each send gives the refusal and none reaches the node.
TEST_F(LinuxBackendTest, ARepeatedRequestComesToWhatEachSingleSendComesTo) {
  Install();
  const ScsiDevice* controller = GetAdapter(0)->Devices[1];
  std::uint8_t singleData[64], repeatedData[64];
  const auto build = [&](PassThroughRequest& r, std::uint8_t* data, std::uint32_t length) {
    r = PassThroughRequest{};
    AddressRequest(&r, controller, 6, SCSI_IOCTL_DATA_IN, 30);
    const std::uint8_t inquiry[6] = {0x12, 0, 0, 0, 64, 0};
    std::memcpy(r.Spt.Cdb, inquiry, sizeof inquiry);
    r.Spt.DataBuffer = data;
    r.Spt.DataTransferLength = length;
  };
  // Everything a caller may read after the call, and what went to the node.
  const auto outcome = [&](bool ok, const PassThroughRequest& r) {
    std::string text = std::to_string(ok) + " error " + std::to_string(r.Transport.error) + " returned " +
                       std::to_string(r.Transport.bytesReturned) + " last " + std::to_string(GetLastError()) +
                       " status " + std::to_string(r.Spt.ScsiStatus) + " moved " +
                       std::to_string(r.Spt.DataTransferLength) + " sense";
    for (int i = 0; ok && i < SenseLengthOf(r); ++i) text += " " + std::to_string(r.SenseBuf[i]);
    text += " | " + DescribeDeviceFailure(LastDeviceFailure()) + " | " + LastDeviceFailure().transport;
    const SgCall& sent = calls_.back();
    return text + " | sent " + sent.cdb + std::to_string(sent.direction) + " " + std::to_string(sent.length) + " " +
           std::to_string(sent.timeout);
  };
  PassThroughRequest single, repeatedBlock;
  build(single, singleData, 64);
  ASSERT_TRUE(SendPassThrough(&single, controller));  // the handle's node is open from here on
  const std::size_t opens = opened_.size();
  build(repeatedBlock, repeatedData, 64);
  RepeatedRequest repeated(&repeatedBlock, controller);
  ASSERT_EQ(opened_.size(), opens + 1);
  EXPECT_EQ(opened_.back(), "dev/sg1");

  const std::function<int(sg_io_hdr_t*)> answers[] = {
      nullptr,  // GOOD, all of it moved
      [](sg_io_hdr_t* h) { h->resid = 20; return 0; },
      [](sg_io_hdr_t* h) { return CheckCondition(h, 0x06, 0x29); },
      [](sg_io_hdr_t* h) { h->status = 8; return 0; },
      [](sg_io_hdr_t* h) { h->status = 2; h->sb_len_wr = 200; return 0; },
      [](sg_io_hdr_t* h) { h->host_status = 0x07; return 0; },
      [](sg_io_hdr_t* h) { h->driver_status = 0x06; return 0; },
      [](sg_io_hdr_t*) { return ENODEV; },
      nullptr,  // GOOD again after all that
  };
  for (std::size_t i = 0; i < std::size(answers); ++i) {
    answer_ = answers[i];
    build(single, singleData, 64);
    ClearLastDeviceFailure();
    const std::string once = outcome(SendPassThrough(&single, controller), single);
    const int singleFd = calls_.back().fd;
    ClearLastDeviceFailure();
    const std::string again = outcome(repeated.Send(), repeatedBlock);
    EXPECT_EQ(again, once) << "answer " << i;
    EXPECT_NE(calls_.back().fd, singleFd) << "answer " << i;
  }
  EXPECT_EQ(opened_.size(), opens + 1);

  // A run of sends stops after the first that does not end GOOD, and the
  // block holds that one's outcome.
  int goodLeft = 3;
  answer_ = [&](sg_io_hdr_t* h) { return goodLeft-- > 0 ? 0 : CheckCondition(h, 0x02, 0); };
  std::size_t before = calls_.size();
  ClearLastDeviceFailure();
  EXPECT_EQ(repeated.SendWhileGood(10), 4);
  EXPECT_EQ(calls_.size(), before + 4);
  EXPECT_EQ(repeatedBlock.Spt.ScsiStatus, 2);
  EXPECT_EQ(repeatedBlock.SenseBuf[2], 0x02);
  EXPECT_EQ(LastDeviceFailure().status, 2);
  answer_ = nullptr;
  before = calls_.size();
  EXPECT_EQ(repeated.SendWhileGood(5), 5);
  EXPECT_EQ(calls_.size(), before + 5);
  EXPECT_TRUE(IsGood(repeatedBlock.Transport.callSucceeded, &repeatedBlock));
  EXPECT_EQ(repeatedBlock.Spt.DataTransferLength, 64u);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

  const std::size_t sent = calls_.size();
  build(repeatedBlock, repeatedData, 0x7FFFFFFF);  // beyond what the host moves in one command
  RepeatedRequest refused(&repeatedBlock, controller);
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(refused.Send());
    EXPECT_EQ(repeatedBlock.Transport.error, ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(calls_.size(), sent);
  EXPECT_EQ(opened_.size(), opens + 1);
}

// However many sends a run asks for, it makes at least one and never more
// than asked, whether the backend prepared the command (its own loop) or
// every send goes the whole way (here under a journal, which prepares
// nothing): a count of none or less sends once.
TEST_F(LinuxBackendTest, ARunOfSendsIsBoundedOnBothPaths) {
  Install();
  const ScsiDevice* controller = GetAdapter(0)->Devices[1];
  const std::shared_ptr<PortBackend> journal = std::make_shared<JournalBackend>(backend_);
  const struct {
    int times;
    int sent;
  } cases[] = {{-7, 1}, {-1, 1}, {0, 1}, {1, 1}, {3, 3}};
  for (const bool prepared : {true, false}) {
    InstallPortBackend(prepared ? std::static_pointer_cast<PortBackend>(backend_) : journal);
    for (const auto& c : cases) {
      std::uint8_t data[64];
      PassThroughRequest r{};
      AddressRequest(&r, controller, 6, SCSI_IOCTL_DATA_IN, 30);
      r.Spt.Cdb[0] = 0x12;
      r.Spt.Cdb[4] = 64;
      r.Spt.DataBuffer = data;
      r.Spt.DataTransferLength = sizeof data;
      RepeatedRequest repeated(&r, controller);
      int goodLeft = 1000;  // a device that would answer GOOD far past any bound
      answer_ = [&](sg_io_hdr_t*) { return goodLeft-- > 0 ? 0 : ENODEV; };
      const std::size_t before = calls_.size();
      EXPECT_EQ(repeated.SendWhileGood(c.times), c.sent) << c.times << (prepared ? " prepared" : " plain");
      EXPECT_EQ(calls_.size() - before, static_cast<std::size_t>(c.sent)) << c.times << (prepared ? " prepared" : " plain");
    }
  }
  InstallPortBackend(backend_);
}

TEST_F(LinuxBackendTest, WithoutRightsToTheNodesItSaysSo) {
  refuseOpen_ = true;
  Install();
  EXPECT_NE(backend_->AccessProblem().find("Cannot open /dev/sg0: permission denied"), std::string::npos)
      << backend_->AccessProblem();
  refuseOpen_ = false;
  EXPECT_EQ(backend_->AccessProblem(), "");
}

TEST_F(LinuxBackendTest, MiniportIsNotSupportedAndRescanWritesTheScanAttribute) {
  Install();
  ASSERT_EQ(GetAdapterCount(), 3);
  std::uint8_t probe[44] = {};
  std::uint32_t returned = 0;
  EXPECT_FALSE(DeviceIoControl(GetAdapter(1)->Handle, IOCTL_SCSI_MINIPORT, probe, 44, probe, 44, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_TRUE(RescanAdapterBus(GetAdapter(1)));
  std::ifstream scan(fixture_.Root() + "/sys/class/scsi_host/host7/scan");
  std::string text;
  std::getline(scan, text);
  EXPECT_EQ(text, "- - -");
}

// Two HBAs of one driver, two scsi_debug hosts, CD-ROMs on one host and disks
// at the same channel, target and LUN on the next, and inquiry attributes
// longer than the standard 36 bytes.
class LinuxSanTest : public LinuxBackendTest {
 protected:
  LinuxSanTest() : LinuxBackendTest(false) {
    const std::string a = "sys/devices/pci0000:00/0000:00:03.0", b = "sys/devices/pci0000:00/0000:00:04.0";
    fixture_.PciDevice(a, "0x1000", "0x005b");
    fixture_.PciDevice(b, "0x1000", "0x005b");
    fixture_.Host(0, "megaraid_sas", a + "/host0");
    fixture_.Host(3, "megaraid_sas", b + "/host3");
    fixture_.Host(4, "scsi_debug", "sys/devices/pseudo_0/adapter0/host4");
    fixture_.Host(5, "scsi_debug", "sys/devices/pseudo_0/adapter1/host5");
    for (int lun = 0; lun < 2; ++lun) {
      const std::string l = std::to_string(lun);
      fixture_.Device("4:0:0:" + l, 0x05, "LABCD", "CD-ROM " + l, "sr", "sg" + l, "sr" + l, 96);
      fixture_.Device("5:0:0:" + l, 0x00, "LABDISK", "DISK " + l, "sd", "sg" + std::to_string(2 + lun),
                      std::string("sd") + static_cast<char>('a' + lun), 96);
    }
    for (const char* node : {"dev/sr0", "dev/sr1", "dev/sda", "dev/sdb", "dev/sg0", "dev/sg1", "dev/sg2", "dev/sg3"})
      fixture_.Write(node, "");
  }
};

TEST_F(LinuxSanTest, EachHostIsDescribedByItsOwnParentDevice) {
  Install();
  ASSERT_EQ(GetAdapterCount(), 4);
  const char* expected[] = {"SCSI adapter, PCI 1000:005b at 0000:00:03.0", "SCSI adapter, PCI 1000:005b at 0000:00:04.0",
                            "SCSI adapter, adapter0", "SCSI adapter, adapter1"};
  for (int port = 0; port < 4; ++port) EXPECT_STREQ(GetAdapter(port)->Description, expected[port]) << port;
}

TEST_F(LinuxSanTest, RecordsCarryTheStandardInquiryDataOnly) {
  Install();
  const ScsiDevice* cd = GetAdapter(2)->Devices[0];
  EXPECT_EQ(cd->InquiryLength, 36u);
  EXPECT_STREQ(cd->InquiryText, "LABCD   CD-ROM 0        7300");
  // An answer that does not fit the caller's buffer writes nothing.
  HANDLE port = CreateFileA("\\\\.\\SCSI2:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(IsUsableHandle(port));
  std::uint8_t block[64];
  std::memset(block, 0xAA, sizeof block);
  std::uint32_t returned = 0;
  EXPECT_FALSE(DeviceIoControl(port, IOCTL_SCSI_GET_INQUIRY_DATA, nullptr, 0, block, sizeof block, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::count(std::begin(block), std::end(block), 0xAA), 64);
  CloseHandle(port);
}

TEST_F(LinuxSanTest, CdRomsHaveTheirOwnNamesAndNeverTakeTheDisksOfAnotherHost) {
  Install();
  const ScsiAdapter* cds = GetAdapter(2);
  const ScsiAdapter* disks = GetAdapter(3);
  ASSERT_EQ(cds->DeviceCount, 2);
  ASSERT_EQ(disks->DeviceCount, 2);
  char list[512] = {};
  const std::uint32_t stored = QueryDosDeviceA(nullptr, list, sizeof list);
  std::string all(list, stored);
  EXPECT_NE(all.find(std::string("CdRom0\0CdRom1\0", 14)), std::string::npos);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cds->Devices[i]->Handle, cds->Handle) << i;  // no PhysicalDrive name on the CD-ROMs' host
    char* name = GetDosDeviceName(disks->Devices[i]->Handle);
    EXPECT_STREQ(name, ("PhysicalDrive" + std::to_string(i)).c_str());
    std::free(name);
  }
  // A command to each device reaches that device's own node: the CD-ROMs'
  // through their generic nodes (by the port's handle), the disks' through
  // the disks' own nodes taken over by claiming.
  const char* nodes[2][2] = {{"dev/sg0", "dev/sg1"}, {"dev/sda", "dev/sdb"}};
  int k = 0;
  for (const ScsiAdapter* a : {cds, disks}) {
    for (int i = 0; i < 2; ++i) {
      calls_.clear();
      PassThroughRequest* r = nullptr;
      const std::uint8_t tur[16] = {};
      ASSERT_TRUE(ExecuteNoDataCommand(tur, &r, a->Devices[i], 4));
      FreeRequest(r);
      ASSERT_EQ(calls_.size(), 1u);
      EXPECT_EQ(nodeOf_[calls_[0].fd], nodes[k][i]) << "port " << a->PortNumber << " device " << i;
    }
    ++k;
  }
}

}  // namespace
}  // namespace quarnell::linux_host
