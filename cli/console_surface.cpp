/*
 * Turns window calls into console output: status texts become chatter lines, and message boxes go
 * to standard output or to chatter, as the constructor was told. Box texts are kept and the path
 * is remembered, because both decide whether a status text is printed or left to its box.
 */
#include "cli/console_surface.h"

#include <cstdio>

#include "app/dialog_resources.h"
#include "app/job_texts.h"
#include "cli/console_lines.h"
#include "controller/firmware_flash.h"

namespace quarnell {

// The completion texts are rebuilt from path_, so a status is recognised even when it arrives
// before its box.
bool ConsoleSurface::ShownByABox(const std::string& text) const {
  if (!boxes_.empty() && boxes_.back() == text) return true;
  for (int result : {int{FlashSucceeded}, int{FlashOpenFailed}, int{FlashInvalidFile}, int{FlashDownloadFailed},
                     int{FlashCommitFailed}, -1})
    if (text == FlashCompletionText(result, path_)) return true;
  return false;
}

void ConsoleSurface::SetWindowText(int id, const std::string& text) {
  if (id == IDC_FIRMWARE_PATH) path_ = text;
  if (id != IDC_STATUS || ShownByABox(text)) return;
  std::fflush(stdout);
  EndChatterLine();
  std::fprintf(ChatterStream(), "%s\n", text.c_str());
  std::fflush(ChatterStream());
}

std::string ConsoleSurface::GetWindowText(int id) { return id == IDC_FIRMWARE_PATH ? path_ : std::string(); }

int ConsoleSurface::MessageBox(const std::string& text, const std::string&, unsigned type) {
  boxes_.push_back(text);
  EndChatterLine();
  std::FILE* out = boxesToStdout_ ? stdout : ChatterStream();
  std::fprintf(out, "%s\n", text.c_str());
  std::fflush(out);
  // A console has no one to ask here; questions are settled before a job starts.
  return (type & MB_OKCANCEL) != 0 ? IDCANCEL : IDOK;
}

}  // namespace quarnell
