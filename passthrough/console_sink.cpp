/*
 * Keeps one process-wide choice of console stream in two atomics: a fixed stream, which wins, or a
 * function asked for the stream at each use. With both null, standard output is used. Each setter
 * clears the other choice, and the scoped object saves both so its destructor can restore them.
 */
#include "passthrough/console_sink.h"

#include <atomic>

namespace quarnell {
namespace {

std::atomic<std::FILE*> sink{nullptr};
std::atomic<std::FILE* (*)()> maker{nullptr};

}  // namespace

std::FILE* ConsoleOut() {
  if (std::FILE* stream = sink.load(std::memory_order_acquire)) return stream;
  if (std::FILE* (*make)() = maker.load(std::memory_order_acquire)) return make();
  return stdout;
}

void SetConsoleOut(std::FILE* stream) {
  maker.store(nullptr, std::memory_order_release);
  sink.store(stream, std::memory_order_release);
}

void SetConsoleOutMaker(std::FILE* (*make)()) {
  sink.store(nullptr, std::memory_order_release);
  maker.store(make, std::memory_order_release);
}

ScopedConsoleOut::ScopedConsoleOut(std::FILE* stream)
    : previous_(sink.load(std::memory_order_acquire)), previousMaker_(maker.load(std::memory_order_acquire)) {
  // Flushes the outgoing stream while ConsoleOut still returns it.
  std::fflush(ConsoleOut());
  SetConsoleOut(stream);
}

ScopedConsoleOut::~ScopedConsoleOut() {
  std::fflush(ConsoleOut());
  if (previousMaker_ != nullptr) SetConsoleOutMaker(previousMaker_);
  else SetConsoleOut(previous_);
}

}  // namespace quarnell
