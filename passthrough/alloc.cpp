#include "passthrough/alloc.h"

#include <cstdio>
#include <cstdlib>

namespace quarnell {

void FreeAllocation(void* pointer) { std::free(pointer); }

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
  return memory;
}

}  // namespace quarnell
