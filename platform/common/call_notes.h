// What a backend says about the call it is carrying out, beyond what the
// call's buffers show: the device a handle names, the address a command went
// to, why the port driver refused a request, a delay that applied. A wrapper
// that journals calls takes the notes of each call after it returns. Notes
// belong to the calling thread.
//
// Notes are made only while such a wrapper exists (a CallNotesTaker): a run
// without a journal sends every command without building them.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace quarnell {

namespace detail {
extern std::atomic<int> g_callNoteTakers;
}  // namespace detail

// Whether any wrapper takes notes now; callers whose note costs work to
// build ask first. Inline: every command asks.
inline bool CallNotesWanted() { return detail::g_callNoteTakers.load(std::memory_order_relaxed) > 0; }

// Held by a wrapper that takes the notes, for as long as it exists.
class CallNotesTaker {
 public:
  CallNotesTaker();
  ~CallNotesTaker();
  CallNotesTaker(const CallNotesTaker&) = delete;
  CallNotesTaker& operator=(const CallNotesTaker&) = delete;
};

// Sets one note of the call under way (a later value replaces an earlier);
// nothing while no wrapper takes notes.
void SetCallNote(const char* key, nlohmann::json value);
template <class Value>
void NoteCall(const char* key, Value&& value) {
  if (CallNotesWanted()) SetCallNote(key, nlohmann::json(std::forward<Value>(value)));
}
// The notes since the last take, as one object, emptied.
nlohmann::json TakeCallNotes();

}  // namespace quarnell
