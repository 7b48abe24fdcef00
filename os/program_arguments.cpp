/*
 * Fills the argc/argv pair, from converted copies of the words on Windows and from the caller's
 * own arrays elsewhere.
 */
#include "os/program_arguments.h"

#include "os/os_process.h"

namespace quarnell::os {

#if defined(_WIN32)
ProgramArguments::ProgramArguments(int argc, char** argv) : words_(ProgramWords(argc, argv)) {
  // These pointers stay valid because words_ doesn't change afterwards.
  for (std::string& word : words_) pointers_.push_back(word.data());
  pointers_.push_back(nullptr);
  argc_ = static_cast<int>(words_.size());
  argv_ = pointers_.data();
}
#else
ProgramArguments::ProgramArguments(int argc, char** argv) : argc_(argc), argv_(argv) {}
#endif

}  // namespace quarnell::os
