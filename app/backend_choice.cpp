#include "app/backend_choice.h"

#include <fstream>

#include "passthrough/port_layer.h"
#include "platform/lab/lab_file.h"

namespace quarnell {

std::shared_ptr<lab::LabBackend> StartLab(const std::optional<std::string>& labFile,
                                          std::string& error) {
  lab::LabLoadResult loaded =
      labFile ? lab::LoadLabFile(*labFile) : lab::LoadLabText(lab::DefaultLabText());
  if (!loaded.machine) {
    error = "lab file refused: " + loaded.error;
    return nullptr;
  }
  auto backend = std::make_shared<lab::LabBackend>(std::move(*loaded.machine));
  InstallPortBackend(backend);
  return backend;
}

bool WriteLabJournal(const lab::LabBackend& backend, const std::string& path, std::string& error) {
  std::ofstream out(path, std::ios::trunc);
  if (out) backend.Journal().WriteJsonLines(out);
  out.close();
  if (!out) {
    error = "cannot write the journal to " + path;
    return false;
  }
  return true;
}

}  // namespace quarnell
