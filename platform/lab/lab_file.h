// Reading a lab file (JSON) into a LabMachine. A file with a fault is refused
// with a message that names the JSON path and what is wrong there.
#pragma once

#include <optional>
#include <string>

#include "platform/lab/lab_model.h"

namespace quarnell::lab {

struct LabLoadResult {
  std::optional<LabMachine> machine;
  std::string error;  // set when machine is empty
};

LabLoadResult LoadLabText(const std::string& text);
// Reads the lab file at path; a relative shared_state in it is taken as
// lying beside the file (BesideFile).
LabLoadResult LoadLabFile(const std::string& path);
// A path named in the file at `file`: as it is when absolute, else taken
// from the file's folder, by the system's own path rules (on Windows a
// backslash separates and a drive makes a path absolute). UTF-8 text.
std::string BesideFile(const std::string& file, const std::string& named);
// The built-in default lab.
LabMachine DefaultLab();
const char* DefaultLabText();

}  // namespace quarnell::lab
