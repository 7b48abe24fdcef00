// The program's words as UTF-8, whatever code page the system uses
// (ProgramWords), held as the argc/argv pair that option parsers take.
#pragma once

#include <string>
#include <vector>

namespace quarnell::os {

class ProgramArguments {
 public:
  ProgramArguments(int argc, char** argv);
  ProgramArguments(const ProgramArguments&) = delete;
  ProgramArguments& operator=(const ProgramArguments&) = delete;

  int argc() const { return static_cast<int>(words_.size()); }
  // Null-terminated, as the C library's.
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

}  // namespace quarnell::os
