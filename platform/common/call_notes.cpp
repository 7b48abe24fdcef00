/*
 * Keeps each thread's notes in a JSON object of its own, made when the first note is set, beside
 * one count of takers shared by all threads, which NoteCall checks before it builds a note.
 */
#include "platform/common/call_notes.h"

#include <atomic>
#include <utility>

#include "os/thread_end.h"

namespace quarnell {
namespace {

// Each thread's own (os::ThreadOwn: made on first use).
thread_local nlohmann::json* t_notes = nullptr;

}  // namespace

namespace detail {
std::atomic<int> g_callNoteTakers{0};
}  // namespace detail

CallNotesTaker::CallNotesTaker() { detail::g_callNoteTakers.fetch_add(1, std::memory_order_relaxed); }

CallNotesTaker::~CallNotesTaker() { detail::g_callNoteTakers.fetch_sub(1, std::memory_order_relaxed); }

void SetCallNote(const char* key, nlohmann::json value) {
  nlohmann::json& notes = os::ThreadOwn(t_notes);
  if (notes.is_null()) notes = nlohmann::json::object();
  notes[key] = std::move(value);
}

nlohmann::json TakeCallNotes() {
  // Leaves an empty object behind, so notes do not carry over into the next take.
  return t_notes != nullptr && !t_notes->is_null() ? std::exchange(*t_notes, nlohmann::json::object())
                                                   : nlohmann::json::object();
}

}  // namespace quarnell
