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
LabLoadResult LoadLabFile(const std::string& path);
// The built-in default lab.
LabMachine DefaultLab();
const char* DefaultLabText();

}  // namespace quarnell::lab
