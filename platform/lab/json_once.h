// Parsing the JSON of a lab or lab-state file so that every key counts: an
// object that names a key twice is refused (a plain parse keeps the last
// and drops the first without a word), with the JSON pointer of the second.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quarnell::lab {

// The document; none, with error set, when the text is no valid JSON ("not
// valid JSON: ...") or names a key twice ("/ports/0/serial: named twice in
// one object").
std::optional<nlohmann::json> ParseJsonOnce(const std::string& text, std::string& error);

}  // namespace quarnell::lab
