#include "platform/common/call_notes.h"

#include <utility>

namespace quarnell {
namespace {

thread_local nlohmann::json t_notes = nlohmann::json::object();

}  // namespace

void NoteCall(const std::string& key, nlohmann::json value) { t_notes[key] = std::move(value); }

nlohmann::json TakeCallNotes() { return std::exchange(t_notes, nlohmann::json::object()); }

}  // namespace quarnell
