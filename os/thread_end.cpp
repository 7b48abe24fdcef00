#include "os/thread_end.h"

#include <pthread.h>

#include <mutex>
#include <utility>
#include <vector>

namespace quarnell::os {
namespace {

struct Ends {
  std::vector<std::pair<void (*)(void*), void*>> work;
};

pthread_key_t g_key;
std::once_flag g_keyMade;
// The thread's list, also held here so that it stays reachable while the
// thread runs (the key's value is passed to RunEnds, never read from here
// at the end).
thread_local Ends* t_ends = nullptr;

extern "C" void RunEnds(void* list) {
  auto* ends = static_cast<Ends*>(list);
  for (auto it = ends->work.rbegin(); it != ends->work.rend(); ++it) it->first(it->second);
  delete ends;
}

}  // namespace

void AtThreadEnd(void (*work)(void*), void* argument) {
  std::call_once(g_keyMade, [] { pthread_key_create(&g_key, RunEnds); });
  if (t_ends == nullptr) {
    t_ends = new Ends;
    pthread_setspecific(g_key, t_ends);
  }
  t_ends->work.emplace_back(work, argument);
}

}  // namespace quarnell::os
