#include "passthrough/console_sink.h"

#include <atomic>

namespace quarnell {
namespace {

std::atomic<std::FILE*> sink{nullptr};

}  // namespace

std::FILE* ConsoleOut() {
  std::FILE* stream = sink.load(std::memory_order_acquire);
  return stream != nullptr ? stream : stdout;
}

void SetConsoleOut(std::FILE* stream) { sink.store(stream, std::memory_order_release); }

ScopedConsoleOut::ScopedConsoleOut(std::FILE* stream) : previous_(sink.load(std::memory_order_acquire)) {
  std::fflush(ConsoleOut());
  SetConsoleOut(stream);
}

ScopedConsoleOut::~ScopedConsoleOut() {
  std::fflush(ConsoleOut());
  SetConsoleOut(previous_);
}

}  // namespace quarnell
