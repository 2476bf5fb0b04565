#include "http/low_priority.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace store::http {
namespace {

// The calling thread's priority as the system states it: its niceness on Linux, its thread
// priority on Windows.
int priority() {
#ifdef _WIN32
  return ::GetThreadPriority(::GetCurrentThread());
#else
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
#endif
}

// What a worker started by a thread of `callerPriority` must have.
int workerPriority(int callerPriority) {
#ifdef _WIN32
  (void)callerPriority;
  return THREAD_PRIORITY_LOWEST;
#else
  return std::min(callerPriority + LowPriorityWorkers::kNiceness, 19);
#endif
}

TEST(LowPriorityWorkers, WorkRunsOnAThreadOfLowerPriorityAndItsReplyOrFailureComesBack) {
  LowPriorityWorkers workers;
  const std::thread::id caller = std::this_thread::get_id();
  const int callerPriority = priority();
  std::thread::id ranOn;
  int itsPriority = 0;
  Reply reply = workers.run([&] {
    ranOn = std::this_thread::get_id();
    itsPriority = priority();
    return jsonReply(201, json{{"ok", true}});
  });
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_NE(ranOn, caller);
  EXPECT_EQ(itsPriority, workerPriority(callerPriority));
  EXPECT_EQ(priority(), callerPriority);

  EXPECT_THROW(workers.run([]() -> Reply { throw std::runtime_error("escaped"); }),
               std::runtime_error);
}

TEST(LowPriorityWorkers, IdleWorkersAreReusedAndWorkNeverWaitsForOtherWork) {
  LowPriorityWorkers workers;
  for (int i = 0; i < 5; ++i) workers.run([] { return emptyReply(204); });
  EXPECT_EQ(workers.threads(), 1u);

  // The first piece of work waits for the second: with a fixed set of workers that were all
  // busy, the two would wait for each other for ever.
  std::promise<void> firstStarted, secondRan;
  auto first = std::async(std::launch::async, [&] {
    return workers.run([&] {
      firstStarted.set_value();
      secondRan.get_future().wait();
      return emptyReply(204);
    });
  });
  auto second = std::async(std::launch::async, [&] {
    firstStarted.get_future().wait();
    return workers.run([&] {
      secondRan.set_value();
      return emptyReply(200);
    });
  });
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(first.get().status, 204);
  EXPECT_EQ(second.get().status, 200);
  EXPECT_EQ(workers.threads(), 2u);
}

}  // namespace
}  // namespace store::http
