#include "app/win32/win32_run_paths.h"

#include <filesystem>
#include <system_error>

#include "app/win32/win32_window.h"

namespace quarnell::win32 {

// The system's own resolution (GetFullPathNameW), on the UTF-16 text: it
// also folds "." and ".." and takes a drive's own current folder for "D:x".
std::string AbsolutePath(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(Wide(path)), error);
  return error ? path : Narrow(full.wstring());
}

void ResolveFileOptions(CLI::App& cli) {
  for (CLI::Option* option : cli.get_options()) {
    if (option->get_type_name().rfind("FILE", 0) != 0) continue;  // "FILE", and "FILE:..." with a check named
    option->transform(CLI::Validator(
        [](std::string& value) {
          value = AbsolutePath(value);
          return std::string();
        },
        "", ""));
  }
}

}  // namespace quarnell::win32
