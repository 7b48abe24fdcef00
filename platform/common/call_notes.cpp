#include "platform/common/call_notes.h"

#include <atomic>
#include <utility>

namespace quarnell {
namespace {

thread_local nlohmann::json t_notes = nlohmann::json::object();
std::atomic<int> g_takers{0};

}  // namespace

bool CallNotesWanted() { return g_takers.load(std::memory_order_relaxed) > 0; }

CallNotesTaker::CallNotesTaker() { g_takers.fetch_add(1, std::memory_order_relaxed); }

CallNotesTaker::~CallNotesTaker() { g_takers.fetch_sub(1, std::memory_order_relaxed); }

void SetCallNote(const char* key, nlohmann::json value) { t_notes[key] = std::move(value); }

nlohmann::json TakeCallNotes() { return std::exchange(t_notes, nlohmann::json::object()); }

}  // namespace quarnell
