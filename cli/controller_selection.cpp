/*
 * Resolves the operator's words to controller numbers in stages: split at commas, read an optional
 * prefix, check, then match against the list and the identities. The checks need no identities, so
 * FindNamedControllers can refuse a number past the list before it queries any device.
 * SelectControllers runs both checks itself, gathers the numbers in an ordered set and keeps one
 * path for each controller key. Numbers count from 1 in words, notes and results, while the
 * identities are indexed from 0.
 */
#include "cli/controller_selection.h"

#include <algorithm>
#include <utility>
#include <map>
#include <set>

#include "cli/console_lines.h"
#include "cli/terminal_text.h"

namespace quarnell {
namespace {

// A controller number written as plain decimal digits; none otherwise.
std::optional<int> Number(const std::string& word) {
  // The limit of six digits keeps std::stoi within the range of int, so it cannot throw. Leading
  // zeros are accepted: "007" gives 7.
  if (word.empty() || word.size() > 6 || !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoi(word);
}

// Empty pieces are kept so that the check can refuse them: "1,,2" gives "1", "" and "2".
std::vector<std::string> Pieces(const std::vector<std::string>& words) {
  std::vector<std::string> pieces;
  for (const std::string& word : words) {
    std::size_t from = 0;
    for (std::size_t comma; (comma = word.find(',', from)) != std::string::npos; from = comma + 1)
      pieces.push_back(word.substr(from, comma - from));
    pieces.push_back(word.substr(from));
  }
  return pieces;
}

// A word that says what it names: "serial:SN", "identifier:ID", "number:N".
struct Named {
  enum Kind { Any, Serial, Identifier, Number } kind = Any;
  std::string value;
};

Named Parse(const std::string& word) {
  // Prefixes are matched exactly, case included, and what follows may be empty: "serial:" gives
  // Serial with an empty value, which CheckControllerWords refuses. A word without a prefix is
  // kept whole as Any.
  for (const auto& [prefix, kind] : {std::pair{"serial:", Named::Serial}, std::pair{"identifier:", Named::Identifier},
                                     std::pair{"number:", Named::Number}}) {
    const std::string p = prefix;
    if (word.compare(0, p.size(), p) == 0) return {kind, word.substr(p.size())};
  }
  return {Named::Any, word};
}

// Catches slips that would otherwise be looked up as a serial or identifier: "+3", "0x1F", "1 2"
// and "123456" count as almost a number, while "12345" and "AB12" do not.
bool AlmostANumber(const std::string& word) {
  if (word.empty()) return true;
  const bool digits = std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) return word.size() > 5;
  if (word[0] == '+' || word[0] == '-') return true;
  if (word.size() > 1 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) return true;
  return std::any_of(word.begin(), word.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

}  // namespace

bool CheckControllerWords(const std::vector<std::string>& words, std::string& error) {
  std::set<std::string> seen;
  for (const std::string& word : Pieces(words)) {
    const Named named = Parse(word);
    // The same word twice (a number however it is written) is a slip of the
    // operator's; different words that reach one controller (its number and
    // its serial) take it once.
    const auto number = named.kind == Named::Number || named.kind == Named::Any ? Number(named.value) : std::nullopt;
    // Numbers are compared by value and other words by their text, so "2", "02" and "number:2" all
    // become "#2", and the second of them is refused.
    if (!seen.insert(number ? "#" + std::to_string(*number) : word).second) {
      error = "--controller: '" + word + "' is named twice";
      return false;
    }
    if (named.kind == Named::Serial || named.kind == Named::Identifier) {
      if (!named.value.empty()) continue;
      error = "--controller: '" + word + "' names no " + (named.kind == Named::Serial ? "serial" : "identifier");
      return false;
    }
    if (named.kind == Named::Number) {
      if (Number(named.value)) continue;
      error = "--controller: '" + word + "' is not a controller number (1 to 99999)";
      return false;
    }
    if (!AlmostANumber(word)) continue;
    error = "--controller: '" + word + "' is not a controller number (1 to 99999), serial number or identifier";
    // Of the words that get here, only a bare one of six or more digits is given this hint.
    if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; }))
      error += "; an all-digit serial is named as serial:" + word;
    return false;
  }
  return true;
}

bool CheckControllerNumbers(const std::vector<std::string>& words, int count, std::string& error) {
  for (const std::string& piece : Pieces(words)) {
    const Named name = Parse(piece);
    const auto n = name.kind == Named::Number || name.kind == Named::Any ? Number(name.value) : std::nullopt;
    // Zero gets past CheckControllerWords and is refused here. Words that are not numbers pass,
    // and with a count of 0 every number is refused.
    if (n && (*n < 1 || *n > count)) {
      error = "there is no controller #" + name.value + " (" + std::to_string(count) + " found; see 'list')";
      return false;
    }
  }
  return true;
}

// The kind is part of the key, so a serial and an identifier with the same text never match each
// other.
std::string ControllerKey(const ControllerIdentity& identity) {
  if (identity.identifier && !identity.identifier->empty()) return "identifier " + *identity.identifier;
  if (identity.serial && !identity.serial->empty()) return "serial " + *identity.serial;
  return "";
}

bool SelectionNeedsIdentities(const std::vector<std::string>& words) {
  const std::vector<std::string> pieces = Pieces(words);
  // Two pieces may name two paths to one controller, which only the identities can show, so even
  // plain numbers need them here. A single number does not.
  if (pieces.size() > 1) return true;
  return std::any_of(pieces.begin(), pieces.end(), [](const std::string& w) {
    const Named named = Parse(w);
    return named.kind != Named::Number && (named.kind != Named::Any || !Number(w));
  });
}

std::optional<ControllerSelection> SelectControllers(const std::vector<std::string>& words, int count,
                                                     const std::vector<ControllerIdentity>& identities,
                                                     std::string& error) {
  // Words come as given or joined by commas ("1,2"); every piece must name
  // something.
  if (!CheckControllerWords(words, error) || !CheckControllerNumbers(words, count, error)) return std::nullopt;
  std::set<int> named;
  for (const std::string& piece : Pieces(words)) {
    const Named name = Parse(piece);
    const std::string& word = name.value;
    const auto n = name.kind == Named::Number || name.kind == Named::Any ? Number(word) : std::nullopt;
    if (n) {
      named.insert(*n);
      continue;
    }
    bool found = false;
    // Does not stop at the first match: several paths share one serial or identifier, and all of
    // them are gathered here to be reduced to one below.
    for (int i = 0; i < static_cast<int>(identities.size()); ++i) {
      const ControllerIdentity& id = identities[static_cast<std::size_t>(i)];
      // A bare word may match either field, a prefixed one only its own.
      const bool serial = name.kind != Named::Identifier && id.serial && *id.serial == word;
      const bool identifier = name.kind != Named::Serial && id.identifier && *id.identifier == word;
      if (serial || identifier) {
        named.insert(i + 1);
        found = true;
      }
    }
    if (!found) {
      error = name.kind == Named::Serial       ? "--controller: no controller has the serial number '" + word + "' (see 'list')"
              : name.kind == Named::Identifier ? "--controller: no controller has the identifier '" + word + "' (see 'list')"
                                               : "--controller: no controller has the number, serial number or identifier '" +
                                                     word + "' (see 'list')";
      return std::nullopt;
    }
  }

  ControllerSelection selection;
  std::map<std::string, int> through;  // controller key -> the path used
  for (int n : named) {                // ascending
    // The identities may be empty when a single number was named; the key is then empty and the
    // number is taken as it stands.
    const std::string key =
        static_cast<std::size_t>(n) <= identities.size() ? ControllerKey(identities[static_cast<std::size_t>(n - 1)]) : "";
    if (key.empty()) {
      selection.numbers.push_back(n);
      continue;
    }
    // The set runs in ascending order, so the lowest path claims the key. If #2 and #5 share one,
    // 2 is selected and 5 only adds a note.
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

std::optional<NamedControllers> FindNamedControllers(const std::vector<std::string>& words) {
  auto all = FindArrayControllers();
  std::string error;
  // A number past the list is a usage error found before any identity is read.
  if (!CheckControllerNumbers(words, all->GetSize(), error)) {
    PrintError("quarnell-cli: " + error);
    return std::nullopt;
  }
  std::vector<ControllerIdentity> identities;
  // One identity is read for each entry, in list order, so that position i stands for controller i
  // + 1.
  if (SelectionNeedsIdentities(words))
    for (int i = 0; i < all->GetSize(); ++i) identities.push_back(QueryControllerIdentity(*all->GetAt(i)));
  const auto selection = SelectControllers(words, all->GetSize(), identities, error);
  if (!selection) {
    PrintError("quarnell-cli: " + error);
    return std::nullopt;
  }
  for (const std::string& note : selection->notes) PrintError("quarnell-cli: " + EscapeControls(note));
  NamedControllers named;
  // The plan is made while all still holds the list. Moving the pointer afterwards leaves the list
  // itself in place.
  named.plan = PlanJob(selection->numbers, all.get());
  named.list = std::move(all);
  return named;
}

// The index must lie within identities. An entry without a key gets no other paths; otherwise all
// unidentified controllers would count as one.
std::vector<int> OtherPaths(int index, const std::vector<ControllerIdentity>& identities) {
  std::vector<int> others;
  const std::string key = ControllerKey(identities[static_cast<std::size_t>(index)]);
  if (key.empty()) return others;
  for (int i = 0; i < static_cast<int>(identities.size()); ++i)
    if (i != index && ControllerKey(identities[static_cast<std::size_t>(i)]) == key) others.push_back(i + 1);
  return others;
}

}  // namespace quarnell
