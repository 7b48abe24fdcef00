#include "platform/common/call_notes.h"

#include <atomic>
#include <utility>

#include "os/thread_end.h"

namespace quarnell {
namespace {

// Each thread's own (os::ThreadOwn: made on first use).
thread_local nlohmann::json* t_notes = nullptr;
std::atomic<int> g_takers{0};

}  // namespace

bool CallNotesWanted() { return g_takers.load(std::memory_order_relaxed) > 0; }

CallNotesTaker::CallNotesTaker() { g_takers.fetch_add(1, std::memory_order_relaxed); }

CallNotesTaker::~CallNotesTaker() { g_takers.fetch_sub(1, std::memory_order_relaxed); }

void SetCallNote(const char* key, nlohmann::json value) {
  nlohmann::json& notes = os::ThreadOwn(t_notes);
  if (notes.is_null()) notes = nlohmann::json::object();
  notes[key] = std::move(value);
}

nlohmann::json TakeCallNotes() {
  return t_notes != nullptr && !t_notes->is_null() ? std::exchange(*t_notes, nlohmann::json::object())
                                                   : nlohmann::json::object();
}

}  // namespace quarnell
