// Which controllers a raw firmware image may go into. A raw image says
// nothing the tool can check about what it is for, so it is bound by name:
// --model names the controller model it is for, and every selected
// controller of another model is refused before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/controller_jobs.h"

namespace quarnell {

// The supported models as a list for a reader: "A", "B", "C", "D".
std::string SupportedModelsText();

// Checks a --model word before anything is opened: it must name one of the
// supported models exactly. False with the reason in error.
bool CheckModelWord(const std::string& model, std::string& error);

// Before anything is sent to the planned controllers: an exit status (2,
// said on standard error with each refused controller and the model named)
// when the image may not go into all of them; none when it may, or when no
// model is named (model empty).
std::optional<int> RefuseOtherModels(const std::vector<JobController>& plan, const std::string& model);

}  // namespace quarnell
