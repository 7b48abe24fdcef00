#include "cli/console_surface.h"

#include "app/dialog_resources.h"

namespace quarnell {

void ConsoleSurface::SetWindowText(int id, const std::string& text) {
  if (id == IDC_FIRMWARE_PATH) path_ = text;
  if (id != IDC_STATUS) return;
  std::fflush(stdout);
  std::fprintf(status_, "%s\n", text.c_str());
  std::fflush(status_);
}

std::string ConsoleSurface::GetWindowText(int id) { return id == IDC_FIRMWARE_PATH ? path_ : std::string(); }

int ConsoleSurface::MessageBox(const std::string& text, const std::string&, unsigned type) {
  std::fflush(stdout);
  std::fprintf(boxes_, "%s\n", text.c_str());
  std::fflush(boxes_);
  // A console has no one to ask here; questions are settled before a job starts.
  return (type & MB_OKCANCEL) != 0 ? IDCANCEL : IDOK;
}

}  // namespace quarnell
