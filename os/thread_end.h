// A thread's own objects that need destroying when the thread ends.
// MinGW-w64 frees a thread_local object's storage before it runs the
// object's destructor (emulated TLS), so a thread_local with a destructor
// crashes there at thread exit, now and then. Such an object is kept behind a
// thread_local pointer instead, made on first use, and deleted when its
// thread ends through the threads library's own per-thread keys.
#pragma once

namespace quarnell::os {

// Calls work(argument) when the calling thread ends (the latest registered
// first). The program's main thread ends with the program: nothing is called
// for it.
void AtThreadEnd(void (*work)(void*), void* argument);

// The calling thread's object that slot (a thread_local pointer) points to,
// made on first use and deleted when the thread ends.
template <typename T>
T& ThreadOwn(T*& slot) {
  if (slot == nullptr) {
    slot = new T();
    AtThreadEnd([](void* object) { delete static_cast<T*>(object); }, slot);
  }
  return *slot;
}

}  // namespace quarnell::os
