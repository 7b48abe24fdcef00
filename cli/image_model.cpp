/*
 * Binds a raw image to a controller model by comparing names exactly. CheckModelWord vets the word
 * alone and must come first, since RefuseOtherModels compares it with the plan without checking
 * that it is a supported model.
 */
#include "cli/image_model.h"

#include "cli/console_lines.h"
#include "cli/terminal_text.h"
#include "controller/firmware_flash.h"
#include "discovery/controller_filter.h"

namespace quarnell {
namespace {

std::string ModelOf(const JobController& c) {
  const char* model = c.device != nullptr ? ControllerModel(*c.device) : nullptr;
  // This phrase completes the refusal message and is also what the named model is compared with,
  // so a controller without a device or a known model is refused.
  return model != nullptr ? model : "of no supported model";
}

}  // namespace

std::string SupportedModelsText() {
  std::string text;
  for (const char* m : kSupportedModels) text += (text.empty() ? "\"" : ", \"") + std::string(m) + "\"";
  return text;
}

bool CheckModelWord(const std::string& model, std::string& error) {
  for (const char* m : kSupportedModels)
    if (model == m) return true;
  error = "--model: '" + EscapeControls(model) + "' is not a supported model (" + SupportedModelsText() + ")";
  return false;
}

std::optional<int> RefuseOtherModels(const std::vector<JobController>& plan, const std::string& model) {
  if (model.empty()) return std::nullopt;
  bool refused = false;
  for (const JobController& c : plan) {
    if (ModelOf(c) == model) continue;
    PrintError("quarnell-cli: the image is for " + model + ", controller #" + std::to_string(c.number) + " is " +
               ModelOf(c) + ": refused");
    // The loop goes on after a mismatch so that each one is named.
    refused = true;
  }
  if (!refused) return std::nullopt;
  PrintError("quarnell-cli: nothing was sent");
  return FlashInvalidFile;
}

}  // namespace quarnell
