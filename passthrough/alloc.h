// Allocation routines shared by every device layer.
#pragma once

#include <cstddef>

namespace quarnell {

// Zero-filled allocation of count * size bytes that never returns null.
// When memory runs out (or count * size overflows) it writes the
// out-of-memory line to standard error and ends the process with -1.
void* CallocOrExit(std::size_t count, std::size_t size);

// Typed convenience over CallocOrExit.
template <typename T>
T* CallocOrExitAs(std::size_t count) {
  return static_cast<T*>(CallocOrExit(count, sizeof(T)));
}

// Releases memory obtained from CallocOrExit.
void FreeAllocation(void* pointer);

// Releases a pointer that is not null and always returns null, so that the
// caller clears its own pointer in the same statement: p = SafeFree(p);
template <typename T>
T* SafeFree(T* pointer) {
  if (pointer != nullptr) FreeAllocation(const_cast<void*>(static_cast<const void*>(pointer)));
  return nullptr;
}

// Bytes allocated through CallocOrExit and not yet released, and the most
// there were since the last reset: the measure of what the device layers
// hold at once.
std::size_t AllocatedBytes();
std::size_t PeakAllocatedBytes();
void ResetPeakAllocatedBytes();

// Ends the process after writing message to standard error (exit code -1).
[[noreturn]] void ExitOutOfMemory(const char* message);

}  // namespace quarnell
