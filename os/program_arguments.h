// The program's words as UTF-8, whatever code page the system uses
// (ProgramWords), held as the argc/argv pair that option parsers take. On
// POSIX systems the words are already the bytes given, so the C library's
// own pair is used as it is.
#pragma once

#include <string>
#include <vector>

namespace quarnell::os {

class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return argc_; }
  // Null-terminated, as the C library's.
  char** argv() { return argv_; }

 private:
#if defined(_WIN32)
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
#endif
  int argc_ = 0;
  char** argv_ = nullptr;
};

}  // namespace quarnell::os
