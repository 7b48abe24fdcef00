// A thread's own objects: made on first use, destroyed when the thread ends,
// in the reverse order of their making.
#include "os/thread_end.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quarnell {
namespace {

std::atomic<int> g_alive{0};

struct Counted {
  Counted() { ++g_alive; }
  ~Counted() { --g_alive; }
  std::string text = std::string(200, 'x');  // on the heap: a use after free shows
};

thread_local Counted* t_first = nullptr;
thread_local Counted* t_second = nullptr;

TEST(ThreadEnd, AThreadsOwnObjectsGoWhenItEndsLatestFirst) {
  std::vector<int> order;
  std::thread([&] {
    EXPECT_EQ(&os::ThreadOwn(t_first), &os::ThreadOwn(t_first));  // made once
    os::ThreadOwn(t_second);
    EXPECT_EQ(g_alive, 2);
    os::AtThreadEnd([](void* o) { static_cast<std::vector<int>*>(o)->push_back(1); }, &order);
    os::AtThreadEnd([](void* o) { static_cast<std::vector<int>*>(o)->push_back(2); }, &order);
  }).join();
  EXPECT_EQ(g_alive, 0);
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace quarnell
