#include "passthrough/alloc.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "os/os_process.h"

namespace quarnell {
namespace {

std::atomic<std::size_t> g_allocated{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

std::size_t AllocatedBytes() { return g_allocated.load(); }
std::size_t PeakAllocatedBytes() { return g_peak.load(); }
void ResetPeakAllocatedBytes() { g_peak = g_allocated.load(); }

void FreeAllocation(void* pointer) {
  if (pointer == nullptr) return;
  g_allocated -= os::AllocationSize(pointer);
  std::free(pointer);
}

void ExitOutOfMemory(const char* message) {
  std::fputs(message, stderr);
  std::fflush(stderr);
  std::exit(-1);
}

void* CallocOrExit(std::size_t count, std::size_t size) {
  // calloc(0, n) may return null legitimately; ask for one byte so that a
  // zero-sized request still yields a pointer that can be freed.
  if (count == 0 || size == 0) {
    count = 1;
    size = 1;
  }
  void* memory = std::calloc(count, size);  // calloc checks count * size overflow
  if (memory == nullptr) ExitOutOfMemory("Uable to Allcate Memory\n");
  const std::size_t now = g_allocated += os::AllocationSize(memory);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return memory;
}

}  // namespace quarnell
