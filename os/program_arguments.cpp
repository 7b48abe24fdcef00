#include "os/program_arguments.h"

#include "os/os_process.h"

namespace quarnell::os {

ProgramArguments::ProgramArguments(int argc, char** argv) : words_(ProgramWords(argc, argv)) {
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
}

}  // namespace quarnell::os
