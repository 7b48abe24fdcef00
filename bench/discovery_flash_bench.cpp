// Benchmarks of the device layers on the lab: discovery as the number of
// ports grows, a flash of the largest image with the memory it holds, and
// one pass-through round trip.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "controller/firmware_flash.h"
#include "discovery/adapter_table.h"
#include "discovery/controller_filter.h"
#include "discovery/dos_device_map.h"
#include "passthrough/alloc.h"
#include "passthrough/pass_through_request.h"
#include "passthrough/port_layer.h"
#include "platform/lab/lab_backend.h"
#include "platform/lab/lab_file.h"

namespace {

using namespace quarnell;

// As many 36-byte inquiry records as one bus of a 2048-byte block holds.
constexpr int kDevicesPerPort = (2048 - 12) / 48;

// Leaves the lab installed as the process-wide port backend, so each benchmark that calls this
// ends with InstallPortBackend(nullptr). JSON that does not load ends the whole run with exit code
// 1, as there would be nothing to measure.
std::shared_ptr<lab::LabBackend> InstallLab(const std::string& json) {
  auto loaded = lab::LoadLabText(json);
  if (!loaded.machine) {
    std::fprintf(stderr, "bench lab refused: %s\n", loaded.error.c_str());
    std::exit(1);
  }
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  InstallPortBackend(backend);
  return backend;
}

// Builds the lab text for ports 0 to ports - 1, each with one bus filled to kDevicesPerPort: (2048
// - 12) / 48 = 42 devices. Every fourth target from 0 is a controller entry, so a port has 11 of
// those (0, 4, ... 40) and 31 disks for the filter to pass over.
std::string FullPorts(int ports) {
  std::string json = R"({"ports": [)";
  for (int p = 0; p < ports; ++p) {
    json += (p ? "," : "") + std::string(R"({"port": )") + std::to_string(p) + R"(, "driver": "bench", "description": "Bench", "buses": [{"devices": [)";
    for (int t = 0; t < kDevicesPerPort; ++t)
      json += (t ? "," : "") + std::string(R"({"target_id": )") + std::to_string(t) +
              (t % 4 == 0 ? R"(, "type": 12, "vendor": "QUANTEV", "product": "QTV7300"})"
                          : R"(, "type": 0, "vendor": "LABDISK", "product": "BENCH DISK"})");
    json += "]}]}";
  }
  return json + "]}";
}

void Discovery(benchmark::State& state) {
  const int ports = static_cast<int>(state.range(0));
  auto lab = InstallLab(FullPorts(ports));
  for (auto _ : state) {
    BuildAdapterTable();
    auto controllers = FindArrayControllers();
    benchmark::DoNotOptimize(controllers->GetSize());
    // The tables are cleared with the clock stopped, so the next pass discovers from nothing again
    // and the clearing is not counted as discovery.
    state.PauseTiming();
    ResetAdapterTableForTests();
    ResetDosDeviceMapForTests();
    state.ResumeTiming();
  }
  state.counters["devices"] = ports * kDevicesPerPort;
  state.SetComplexityN(ports);
  InstallPortBackend(nullptr);
}
// Runs with 1, 7, 13 and 19 ports, which is 42, 294, 546 and 798 devices; the time is fitted as
// linear in the port count.
BENCHMARK(Discovery)->DenseRange(1, 19, 6)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// The process id and block count in the name keep parallel runs and different sizes apart. The
// caller removes the file.
std::string Image(std::uint32_t blocks) {
  const std::string path = "/tmp/quarnell-bench-" + std::to_string(getpid()) + "-" + std::to_string(blocks) + ".bin";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string block(kFirmwareBlockSize, 'F');
  for (std::uint32_t i = 0; i < blocks; ++i) out << block;
  return path;
}

void Flash(benchmark::State& state) {
  const auto blocks = static_cast<std::uint32_t>(state.range(0));
  const std::string image = Image(blocks);
  auto lab = InstallLab(R"({"ports": [{"port": 0, "buses": [{"devices": [
    {"target_id": 0, "type": 12, "product": "QTV7300", "controller": {"firmware": "BENCH"}}]}]}]})");
  const ScsiDevice* controller = GetAdapter(0)->Devices[0];
  std::size_t peak = 0;
  // The flash prints its messages; they go to /dev/null, not into the table.
  std::fflush(stdout);
  // Keeps a second descriptor on the real standard output, so that it can be put back once the
  // flashes are done.
  const int saved = dup(STDOUT_FILENO);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, STDOUT_FILENO);
  for (auto _ : state) {
    // What is already held before the flash is subtracted from the peak, so the counter shows only
    // what the flash itself adds.
    const std::size_t before = AllocatedBytes();
    ResetPeakAllocatedBytes();
    if (FlashFirmware(controller, image.c_str()) != FlashSucceeded) state.SkipWithError("flash failed");
    peak = std::max(peak, PeakAllocatedBytes() - before);
  }
  // Must come before the descriptor is put back: messages still buffered would otherwise be
  // written into the results table.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(null);
  state.counters["blocks"] = blocks;
  // The rate is blocks times iterations over the measured time, and kInvert turns it into seconds
  // per block: 10 passes of 16 blocks in 0.32 s give 0.002.
  state.counters["per_block_us"] =
      benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_bytes"] = static_cast<double>(peak);
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  InstallPortBackend(nullptr);
  std::remove(image.c_str());
}
BENCHMARK(Flash)->Arg(2)->Arg(16)->Arg(254)->Unit(benchmark::kMillisecond);

// Times plain file reading, with no lab involved: two full passes over the image, block by block,
// opening and closing included. The image is a whole number of blocks, so the read after the last
// block comes back short and ends the pass.
void ReadImageTwice(benchmark::State& state) {
  const auto blocks = static_cast<std::uint32_t>(state.range(0));
  const std::string image = Image(blocks);
  std::vector<char> buffer(kFirmwareBlockSize);
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      std::FILE* f = std::fopen(image.c_str(), "rb");
      while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) benchmark::DoNotOptimize(buffer.data());
      std::fclose(f);
    }
  }
  std::remove(image.c_str());
}
BENCHMARK(ReadImageTwice)->Arg(254)->Unit(benchmark::kMillisecond);

void InquiryRoundTrip(benchmark::State& state) {
  auto lab = InstallLab(R"({"ports": [{"port": 0, "buses": [{"devices": [{"target_id": 0, "type": 0}]}]}]})");
  const ScsiDevice* disk = GetAdapter(0)->Devices[0];
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
  std::uint8_t data[64];
  for (auto _ : state) {
    // Set afresh for each request, since the call gets its address and may change it. It matches
    // the allocation length in byte 4 of the command and fits the 64-byte buffer.
    std::uint32_t length = 36;
    benchmark::DoNotOptimize(ExecuteDataIn(disk, cdb, 6, 4, data, &length));
  }
  ResetAdapterTableForTests();
  ResetDosDeviceMapForTests();
  InstallPortBackend(nullptr);
}
BENCHMARK(InquiryRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
