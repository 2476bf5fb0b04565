#include "http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

namespace store::http {
namespace {

TEST(WorkerPool, WorkHandedInOneAtATimeStaysOnTheThreadIdleLast) {
  WorkerPool pool(16);
  std::set<std::thread::id> served;
  for (int i = 0; i < 100; ++i) {
    std::promise<std::thread::id> done;
    pool.enqueue([&] { done.set_value(std::this_thread::get_id()); });
    served.insert(done.get_future().get());
    // Time for the worker to wait again before the next connection comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Threads taking turns would have used all sixteen.
  EXPECT_LE(served.size(), 3u);
  pool.shutdown();
}

TEST(WorkerPool, EveryThreadServesWhenAllAreNeededAtOnce) {
  WorkerPool pool(4);
  std::latch together(4);
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    pool.enqueue([&] {
      together.arrive_and_wait();  // returns only once four run side by side
      ++finished;
    });
  }
  // More than there are threads: they wait their turn.
  for (int i = 0; i < 20; ++i) pool.enqueue([&] { ++finished; });
  pool.shutdown();
  EXPECT_EQ(finished.load(), 24);
}

TEST(WorkerPool, ShutdownRunsWhatWasQueuedFirst) {
  std::atomic<int> finished{0};
  {
    WorkerPool pool(2);
    for (int i = 0; i < 50; ++i) {
      pool.enqueue([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++finished;
      });
    }
    pool.shutdown();
    EXPECT_EQ(finished.load(), 50);
  }
  EXPECT_EQ(finished.load(), 50);
}

}  // namespace
}  // namespace store::http
