#include "app/qt/qt_beep.h"

#include <dlfcn.h>

#include <cstdint>

#include <QApplication>

#include "app/window_surface.h"

namespace quarnell {

namespace {

// libcanberra is looked up when the program runs, not linked: a host without
// it (or without a sound server) still gets the bell.
class EventSounds {
  using PlayFunction = int (*)(void*, std::uint32_t, ...);

 public:
  EventSounds() {
    void* library = dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    using Create = int (*)(void**);
    auto create = reinterpret_cast<Create>(dlsym(library, "ca_context_create"));
    play_ = reinterpret_cast<PlayFunction>(dlsym(library, "ca_context_play"));
    if (create == nullptr || play_ == nullptr || create(&context_) != 0) context_ = nullptr;
  }
  // True when the sound was handed to the sound server.
  bool Sound(const char* eventId) {
    return context_ != nullptr && play_(context_, 0, "event.id", eventId, nullptr) == 0;
  }

 private:
  void* context_ = nullptr;
  PlayFunction play_ = nullptr;
};

}  // namespace

const char* BeepSoundName(unsigned type) { return type == MB_ICONWARNING ? "dialog-warning" : "bell"; }

void PlayBeep(unsigned type) {
  static EventSounds sounds;
  if (!sounds.Sound(BeepSoundName(type))) QApplication::beep();
}

}  // namespace quarnell
