// The stream the device layers write their console lines to (progress,
// errors and print-outs): standard output unless the caller chooses another,
// so a front end can keep those lines off a report it prints itself.
#pragma once

#include <cstdio>

namespace quarnell {

std::FILE* ConsoleOut();
// Sets the stream for every thread; null restores standard output.
void SetConsoleOut(std::FILE* stream);
// Sets, for every thread, a function that gives the stream each time a line
// is written (making it the first time): a front end whose runs mostly
// write no such line makes its stream only when one comes.
void SetConsoleOutMaker(std::FILE* (*make)());

// Sends the console lines to a stream for the lifetime of the object.
class ScopedConsoleOut {
 public:
  explicit ScopedConsoleOut(std::FILE* stream);
  ~ScopedConsoleOut();
  ScopedConsoleOut(const ScopedConsoleOut&) = delete;
  ScopedConsoleOut& operator=(const ScopedConsoleOut&) = delete;

 private:
  std::FILE* previous_;
  std::FILE* (*previousMaker_)();
};

}  // namespace quarnell
