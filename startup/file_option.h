// Options that name a file take no empty word: "" names no file, and taken
// as one it would mean no file at all (a history SQLite keeps in memory, a
// journal left out) or files made in the working directory (a lab state's
// lock). The word is refused as a usage error before anything runs.
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace quarnell {

inline CLI::Validator NamesAFile() {
  return CLI::Validator(
      [](std::string& path) { return path.empty() ? std::string("an empty word names no file") : std::string(); },
      "", "");
}

}  // namespace quarnell
