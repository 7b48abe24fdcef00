// What a backend says about the call it is carrying out, beyond what the
// call's buffers show: the device a handle names, the address a command went
// to, why the port driver refused a request, a delay that applied. A wrapper
// that journals calls takes the notes of each call after it returns. Notes
// belong to the calling thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace quarnell {

// Sets one note of the call under way (a later value replaces an earlier).
void NoteCall(const std::string& key, nlohmann::json value);
// The notes since the last take, as one object, emptied.
nlohmann::json TakeCallNotes();

}  // namespace quarnell
