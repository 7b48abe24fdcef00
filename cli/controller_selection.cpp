#include "cli/controller_selection.h"

#include <algorithm>
#include <map>
#include <set>

namespace quarnell {
namespace {

// A controller number written as plain decimal digits; none otherwise.
std::optional<int> Number(const std::string& word) {
  if (word.empty() || word.size() > 6 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoi(word);
}

}  // namespace

std::string ControllerKey(const ControllerIdentity& identity) {
  if (identity.identifier && !identity.identifier->empty()) return "identifier " + *identity.identifier;
  if (identity.serial && !identity.serial->empty()) return "serial " + *identity.serial;
  return "";
}

bool SelectionNeedsIdentities(const std::vector<std::string>& words) {
  if (words.size() > 1) return true;
  return std::any_of(words.begin(), words.end(), [](const std::string& w) { return !Number(w); });
}

std::optional<ControllerSelection> SelectControllers(const std::vector<std::string>& words, int count,
                                                     const std::vector<ControllerIdentity>& identities,
                                                     std::string& error) {
  std::set<int> named;
  for (const std::string& word : words) {
    if (const auto n = Number(word)) {
      if (*n < 1 || *n > count) {
        error = "there is no controller #" + word + " (" + std::to_string(count) + " found; see 'list')";
        return std::nullopt;
      }
      if (!named.insert(*n).second) {
        error = "controller #" + word + " is named twice";
        return std::nullopt;
      }
      continue;
    }
    bool found = false;
    for (int i = 0; i < static_cast<int>(identities.size()); ++i) {
      const ControllerIdentity& id = identities[static_cast<std::size_t>(i)];
      if ((id.serial && *id.serial == word) || (id.identifier && *id.identifier == word)) {
        named.insert(i + 1);
        found = true;
      }
    }
    if (!found) {
      error = "no controller has the serial number or identifier '" + word + "' (see 'list')";
      return std::nullopt;
    }
  }

  ControllerSelection selection;
  std::map<std::string, int> through;  // controller key -> the path used
  for (int n : named) {                // ascending
    const std::string key =
        static_cast<std::size_t>(n) <= identities.size() ? ControllerKey(identities[static_cast<std::size_t>(n - 1)]) : "";
    if (key.empty()) {
      selection.numbers.push_back(n);
      continue;
    }
    const auto [at, first] = through.emplace(key, n);
    if (first) {
      selection.numbers.push_back(n);
    } else {
      selection.notes.push_back("#" + std::to_string(n) + " is another path to the controller of #" +
                                std::to_string(at->second) + " (" + key + "): it is taken once, through #" +
                                std::to_string(at->second) + ", the lowest-numbered of its paths named");
    }
  }
  return selection;
}

std::vector<int> OtherPaths(int index, const std::vector<ControllerIdentity>& identities) {
  std::vector<int> others;
  const std::string key = ControllerKey(identities[static_cast<std::size_t>(index)]);
  if (key.empty()) return others;
  for (int i = 0; i < static_cast<int>(identities.size()); ++i)
    if (i != index && ControllerKey(identities[static_cast<std::size_t>(i)]) == key) others.push_back(i + 1);
  return others;
}

}  // namespace quarnell
