// Which controllers a flash or reset acts on. The operator names them by the
// number 'list' shows, by unit serial number or by device identifier. On a
// multipath fabric one controller is seen through several paths (entries
// with the same device identifier, or the same serial where the identifier
// is missing); a run acts on each controller once, through the
// lowest-numbered of its paths that was named, and says so. A word may say
// what it names: "serial:SN", "identifier:ID", "number:N"; a bare word of
// digits is a number, so an all-digit serial is named as "serial:0123".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/controller_entry.h"
#include "app/controller_jobs.h"
#include "discovery/controller_filter.h"

namespace quarnell {

// The key that tells a controller's paths apart from other controllers':
// its identifier, else its serial; empty when neither is known (such an
// entry is a controller of its own).
std::string ControllerKey(const ControllerIdentity& identity);

struct ControllerSelection {
  std::vector<int> numbers;         // ascending, one path a controller
  std::vector<std::string> notes;   // one line for each path left out, saying why
};

// words: what --controller gave; identities: entry i's identity (only read
// when a word is not a number or more than one entry is named). None, with
// the reason in error, when a word names no controller.
std::optional<ControllerSelection> SelectControllers(const std::vector<std::string>& words, int count,
                                                     const std::vector<ControllerIdentity>& identities,
                                                     std::string& error);

// Checks the words before anything is sent: each comma-separated piece must be
// a controller number (plain decimal digits, 1 to 99999) or a serial number
// or identifier; an empty piece, one that is almost a number (a sign,
// blanks, a 0x prefix, more digits than any list has), or one given twice,
// is refused by name. Different words that reach one controller (its
// number and its serial) take it once.
bool CheckControllerWords(const std::vector<std::string>& words, std::string& error);
// Every number among the words names one of count controllers; checked as
// soon as the list is found, before any identity is read.
bool CheckControllerNumbers(const std::vector<std::string>& words, int count, std::string& error);

// Whether resolving the words needs the controllers' identities.
bool SelectionNeedsIdentities(const std::vector<std::string>& words);

// Every controller found, and the run planned on those the words name.
struct NamedControllers {
  std::unique_ptr<ControllerList> list;
  std::vector<JobController> plan;  // one path a controller, ascending: the list's order
};

// Finds every controller and plans the run on those the words name, asking
// for identities only when the words need them; says on standard error
// which paths it left out. None, after saying what is wrong, when a word
// names no controller.
std::optional<NamedControllers> FindNamedControllers(const std::vector<std::string>& words);

// The other entries (numbers) that are paths to entry index's controller.
std::vector<int> OtherPaths(int index, const std::vector<ControllerIdentity>& identities);

}  // namespace quarnell
